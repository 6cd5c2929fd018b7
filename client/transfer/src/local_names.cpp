#include "transfer/local_names.h"

#include "runtime/download_folder.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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

bool local_name_fits(const std::string& folder, const std::string& name, std::size_t reserve) {
    long name_max = NAME_MAX;
    std::string probe = folder.empty() ? std::string("/") : folder;
    for (;;) {
        errno = 0;
        const long limit = ::pathconf(probe.c_str(), _PC_NAME_MAX);
        if (limit > 0) {
            name_max = limit;
            break;
        }
        if (errno != ENOENT || probe == "/") break;
        const auto slash = probe.find_last_of('/');
        if (slash == std::string::npos) break;
        probe = slash == 0 ? std::string("/") : probe.substr(0, slash);
    }
    if (name.size() + reserve > static_cast<std::size_t>(name_max)) return false;
    return join_local_path(folder, name).size() + reserve < PATH_MAX;
}

void make_local_folders(const std::string& root, const std::string& path, std::vector<std::string>& made) {
    const download_folder made_to(root, path, true, &made);
}

void remove_made_folders(const std::vector<std::string>& made) {
    // rmdir removes only an empty folder and never follows a link.
    for (auto it = made.rbegin(); it != made.rend(); ++it) ::rmdir(it->c_str());
}
