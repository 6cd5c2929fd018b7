#include "transfer/local_names.h"

#include <sys/stat.h>

bool is_safe_local_name(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    // "\" is an ordinary byte of a Linux file name: it separates nothing, so a
    // name holding it is written as it stands and the user finds the file under
    // the name the service shows.
    return name.find_first_of(std::string("/\0", 2)) == std::string::npos;
}

std::string join_local_path(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    if (folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

std::string numbered_name(const std::string& name, unsigned n) {
    std::string number = "(" + std::to_string(n) + ")";
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return name + number;
    return name.substr(0, dot) + number + name.substr(dot);
}

bool local_path_exists(const std::string& path) {
    struct stat st;
    return !path.empty() && ::lstat(path.c_str(), &st) == 0;
}
