/*
 * Implements the small file helpers: whole-file reads, replace-by-rename writes and folder
 * creation. Reads and writes interrupted by a signal are retried.
 */
#include "unique_fd.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

namespace platform::detail {

bool read_file(const std::string& path, std::string& out) {
    unique_fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return false;
    std::string data;
    char buf[8192];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) break;
        data.append(buf, static_cast<std::size_t>(n));
    }
    // out changes only when the whole file was read.
    out = std::move(data);
    return true;
}

bool write_file_atomic(const std::string& path, const std::string& content, unsigned mode) {
    auto slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
    std::string temp =
        (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + ".tmp.XXXXXX";
    if (!make_folders(folder)) return false;
    unique_fd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (!fd.valid()) return false;
    // mkostemp creates the file with mode 0600, so the requested mode is set before any content is
    // written.
    bool ok = ::fchmod(fd.get(), static_cast<mode_t>(mode)) == 0;
    std::size_t done = 0;
    while (ok && done < content.size()) {
        ssize_t n = ::write(fd.get(), content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            ok = false;
        else
            done += static_cast<std::size_t>(n);
    }
    ok = ok && ::fsync(fd.get()) == 0;
    // The file is closed before the rename. On any failure the temporary file is removed and the
    // target keeps its old content.
    fd.reset();
    ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

bool is_directory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool path_exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

bool make_folders(const std::string& path, unsigned mode) {
    if (path.empty()) return false;
    if (is_directory(path)) return true;
    // Creates each prefix that ends before a slash, then the whole path: "/r/a" makes /r and then
    // /r/a. Folders that already exist keep their mode.
    for (std::size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos != path.size() && path[pos] != '/') continue;
        std::string part = path.substr(0, pos);
        if (::mkdir(part.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) return false;
    }
    // EEXIST may come from a plain file, so the final result is checked again.
    return is_directory(path);
}

}  // namespace platform::detail
