#include "setup/file_helpers.h"

#include "platform/folders.h"
#include "setup/debug_log.h"
#include "setup/zip_utils.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

namespace {

std::optional<std::string> parent_path(std::string_view path, int line) {
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos) {
        const int saved = errno;
        DbgPrintA("ASSERT FAILURE: File '%s', Line #%u.\n", __FILE__, static_cast<unsigned>(line));
        errno = saved;
        return std::nullopt;
    }
    return std::string(path.substr(0, slash + 1));
}

std::string strip_slashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

unsigned delete_tree(const std::string& folder) {
    const std::string base = strip_slashes(folder);
    // A link to a folder goes as a link; what it points to is not ours.
    struct stat self {};
    if (::lstat(base.c_str(), &self) == 0 && S_ISLNK(self.st_mode)) return ForceDeleteFile(base);
    DIR* dir = ::opendir(base.c_str());
    if (!dir) return static_cast<unsigned>(errno);
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    for (const auto& name : names) {
        const std::string path = base + "/" + name;
        struct stat st {};
        unsigned result = 0;
        if (::lstat(path.c_str(), &st) != 0)
            result = static_cast<unsigned>(errno);
        else if (S_ISDIR(st.st_mode))
            result = delete_tree(path);
        else
            result = ForceDeleteFile(path);
        if (result != 0) return result;
    }
    return ::rmdir(base.c_str()) == 0 ? 0 : static_cast<unsigned>(errno);
}

std::string real_path(const std::string& path) {
    char buffer[PATH_MAX];
    return ::realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

}  // namespace

std::optional<std::string> GetParentPathA(std::string_view path) {
    return parent_path(path, __LINE__);
}
std::optional<std::string> GetParentPathW(std::string_view path) {
    return parent_path(path, __LINE__);
}

unsigned ForceDeleteFile(const std::string& path) {
    if (::unlink(path.c_str()) == 0) return 0;
    if (errno != EACCES && errno != EPERM) return static_cast<unsigned>(errno);
    // What stands in the way on Linux is the folder's write permission.
    const auto parent = strip_slashes(path.substr(0, path.rfind('/') + 1));
    struct stat st {};
    if (!parent.empty() && ::stat(parent.c_str(), &st) == 0)
        ::chmod(parent.c_str(), st.st_mode | S_IWUSR | S_IXUSR);
    return ::unlink(path.c_str()) == 0 ? 0 : static_cast<unsigned>(errno);
}
unsigned ForceDeleteFileA(const std::string& path) {
    return ForceDeleteFile(path);
}

unsigned ForceDeleteDirectory(const std::string& path) {
    return delete_tree(path);
}
unsigned ForceDeleteDirectoryA(const std::string& path) {
    return delete_tree(path);
}

bool IsProtectedFolder(const std::string& folder) {
    if (folder.empty() || folder[0] != '/') return true;
    const std::string resolved = real_path(folder);
    // A folder that does not exist cannot be deleted anyway; judge the text.
    const std::string path = resolved.empty() ? strip_slashes(folder) : resolved;
    if (path == "/") return true;
    static const std::array<const char*, 24> system = {
        "/bin",    "/boot",  "/dev", "/etc", "/home", "/lib",       "/lib32",     "/lib64",
        "/libx32", "/media", "/mnt", "/opt", "/proc", "/root",      "/run",       "/sbin",
        "/srv",    "/sys",   "/tmp", "/usr", "/var",  "/usr/local", "/usr/share", "/var/tmp"};
    for (const char* s : system)
        if (path == s) return true;
    // Every first-level folder of /usr and /var belongs to the system.
    for (const char* top : {"/usr/", "/var/"})
        if (path.rfind(top, 0) == 0 && path.find('/', std::strlen(top)) == std::string::npos) return true;
    std::vector<std::string> homes;
    if (const char* home = std::getenv("HOME"); home && *home == '/') homes.push_back(real_path(home));
    ::setpwent();
    while (passwd* pw = ::getpwent())
        if (pw->pw_dir && *pw->pw_dir == '/') homes.push_back(real_path(pw->pw_dir));
    ::endpwent();
    using platform::special_folder;
    for (auto which : {special_folder::app_data, special_folder::config, special_folder::desktop,
                       special_folder::downloads, special_folder::programs, special_folder::temp})
        homes.push_back(real_path(platform::get_special_folder(which)));
    return std::find(homes.begin(), homes.end(), path) != homes.end();
}

bool IsRemovableProductFolder(const std::string& folder) {
    if (IsProtectedFolder(folder)) return false;
    struct stat st {};
    const std::string base = strip_slashes(folder);
    if (::lstat(base.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    const std::string marker = base + "/" + kProductMarkerFile;
    return ::lstat(marker.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool WriteProductMarker(const std::string& folder) {
    const std::string base = strip_slashes(folder);
    std::string partial;
    for (std::size_t pos = 1; pos <= base.size(); ++pos) {
        if (pos == base.size() || base[pos] == '/') {
            partial = base.substr(0, pos);
            if (::mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) return false;
        }
    }
    const std::string marker = base + "/" + kProductMarkerFile;
    int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    static const char text[] = "Veltra_Cloud\n";
    const bool ok = ::write(fd, text, sizeof text - 1) == static_cast<ssize_t>(sizeof text - 1);
    return ::close(fd) == 0 && ok;
}

namespace {

constexpr std::string_view kWholeFolder = "/**";

bool ends_with(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// A manifest line as it may be used: below the folder, never the marker or the
// manifest itself; empty when refused.
std::string checked_line(const std::string& line) {
    const bool whole = ends_with(line, kWholeFolder);
    const std::string base = whole ? line.substr(0, line.size() - kWholeFolder.size()) : line;
    const std::string safe = SafeEntryPath(base);
    if (safe.empty() || safe != base) return {};
    if (safe == kProductMarkerFile || safe == kInstallManifestFile) return {};
    return whole ? safe + std::string(kWholeFolder) : safe;
}

// The first component of a manifest path.
std::string top_name(const std::string& path) {
    return path.substr(0, path.find('/'));
}

// True when every folder on the way from `base` to `relative` is a real
// folder, not a link: what is removed stays inside the install folder.
bool parents_are_real_folders(const std::string& base, const std::string& relative) {
    std::string path = base;
    for (std::size_t slash = relative.find('/'); slash != std::string::npos && slash + 1 < relative.size();
         slash = relative.find('/', slash + 1)) {
        path = base + "/" + relative.substr(0, slash);
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    }
    return true;
}

std::size_t depth(const std::string& path) {
    std::string p = ends_with(path, kWholeFolder) ? path.substr(0, path.size() - 3) : path;
    if (!p.empty() && p.back() == '/') p.pop_back();
    return static_cast<std::size_t>(std::count(p.begin(), p.end(), '/'));
}

}  // namespace

bool WriteInstallManifest(const std::string& folder, const std::vector<std::string>& paths) {
    const std::string base = strip_slashes(folder);
    std::vector<std::string> lines = ReadInstallManifest(base).value_or(std::vector<std::string>());
    std::set<std::string> seen(lines.begin(), lines.end());
    auto add = [&](const std::string& line) {
        if (!line.empty() && seen.insert(line).second) lines.push_back(line);
    };
    for (const auto& path : paths) {
        const std::string line = checked_line(path);
        if (line.empty()) continue;
        for (auto slash = line.find('/'); slash != std::string::npos && slash + 1 < line.size();
             slash = line.find('/', slash + 1))
            if (line.compare(slash, kWholeFolder.size(), kWholeFolder) != 0) add(line.substr(0, slash + 1));
        add(line);
    }
    const std::string target = base + "/" + kInstallManifestFile;
    const std::string partial = target + ".part";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        for (const auto& line : lines) out << line << '\n';
        out.flush();
        if (!out) return false;
    }
    return ::rename(partial.c_str(), target.c_str()) == 0;
}

std::optional<std::vector<std::string>> ReadInstallManifest(const std::string& folder) {
    std::ifstream in(strip_slashes(folder) + "/" + kInstallManifestFile, std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        const std::string checked = checked_line(line);
        if (!checked.empty()) lines.push_back(checked);
    }
    return lines;
}

std::vector<std::string> ForeignEntries(const std::string& folder) {
    const std::string base = strip_slashes(folder);
    std::set<std::string> ours;
    if (IsRemovableProductFolder(base))
        for (const auto& line : ReadInstallManifest(base).value_or(std::vector<std::string>()))
            ours.insert(top_name(line));
    std::vector<std::string> foreign;
    DIR* dir = ::opendir(base.c_str());
    if (!dir) return foreign;
    while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == ".." || name == kProductMarkerFile || name == kInstallManifestFile)
            continue;
        if (!ours.count(name)) foreign.push_back(name);
    }
    ::closedir(dir);
    std::sort(foreign.begin(), foreign.end());
    return foreign;
}

unsigned RemoveInstalledFiles(const std::string& folder, const std::string& keep, bool* others_left) {
    const std::string base = strip_slashes(folder);
    if (others_left) *others_left = false;
    auto manifest = ReadInstallManifest(base);
    if (!manifest) return ENOENT;
    // Deepest first, so a folder is empty of our files when its turn comes.
    std::stable_sort(manifest->begin(), manifest->end(),
                     [](const std::string& a, const std::string& b) { return depth(a) > depth(b); });
    unsigned first_error = 0;
    auto note = [&](unsigned error) {
        if (error && !first_error) first_error = error;
    };
    for (const auto& line : *manifest) {
        if (!keep.empty() && (line == keep || top_name(line) == keep)) continue;
        const bool whole = ends_with(line, kWholeFolder);
        std::string relative = whole ? line.substr(0, line.size() - kWholeFolder.size()) : line;
        const bool folder_line = whole || relative.back() == '/';
        if (relative.back() == '/') relative.pop_back();
        if (!parents_are_real_folders(base, relative)) continue;
        const std::string path = base + "/" + relative;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) continue;  // already gone
        if (!S_ISDIR(st.st_mode)) {
            // A file, or a link that stands where the manifest has a folder.
            const unsigned r = ForceDeleteFile(path);
            if (r != ENOENT) note(r);
        } else if (whole) {
            note(ForceDeleteDirectory(path));
        } else if (folder_line && ::rmdir(path.c_str()) != 0 && errno != ENOTEMPTY && errno != EEXIST &&
                   errno != ENOENT) {
            note(static_cast<unsigned>(errno));
        }
    }
    if (keep.empty()) {
        if (first_error == 0) {
            ForceDeleteFile(base + "/" + kInstallManifestFile);
            ForceDeleteFile(base + "/" + kProductMarkerFile);
        }
        if (::rmdir(base.c_str()) != 0 && others_left) *others_left = errno == ENOTEMPTY || errno == EEXIST;
        return first_error;
    }
    if (others_left) {
        for (const auto& name : ForeignEntries(base))
            if (name != keep) *others_left = true;
        // Entries of ours that could not go are no one else's; they count as errors above.
    }
    return first_error;
}

unsigned GetFileTimesW(const std::string& path, file_time* creation, file_time* access, file_time* write) {
    struct statx sx {};
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_ATIME | STATX_MTIME | STATX_CTIME, &sx) != 0)
        return static_cast<unsigned>(errno);
    auto put = [](file_time* out, const struct statx_timestamp& t) {
        if (out) *out = {t.tv_sec, static_cast<long>(t.tv_nsec)};
    };
    // Without a birth time the change time is the nearest the file system offers.
    put(creation, (sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_ctime);
    put(access, sx.stx_atime);
    put(write, sx.stx_mtime);
    return 0;
}
unsigned GetFileTimesA(const std::string& path, file_time* creation, file_time* access, file_time* write) {
    return GetFileTimesW(path, creation, access, write);
}

unsigned SetFileTimesW(const std::string& path, const file_time*, const file_time* access,
                       const file_time* write) {
    timespec times[2];
    times[0] = access ? timespec{access->seconds, access->nanoseconds} : timespec{0, UTIME_OMIT};
    times[1] = write ? timespec{write->seconds, write->nanoseconds} : timespec{0, UTIME_OMIT};
    return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0 ? 0 : static_cast<unsigned>(errno);
}
unsigned SetFileTimesA(const std::string& path, const file_time* creation, const file_time* access,
                       const file_time* write) {
    return SetFileTimesW(path, creation, access, write);
}

unsigned ReadAtOffset(int fd, std::uint64_t offset, std::uint32_t count, void* buffer, std::uint32_t* done) {
    if (done) *done = 0;
    const ssize_t n = ::pread(fd, buffer, count, static_cast<off_t>(offset));
    if (n < 0) return static_cast<unsigned>(errno);
    if (done) *done = static_cast<std::uint32_t>(n);
    return 0;
}

unsigned WriteAtOffset(int fd, std::uint64_t offset, std::uint32_t count, const void* buffer,
                       std::uint32_t* done) {
    if (done) *done = 0;
    const ssize_t n = ::pwrite(fd, buffer, count, static_cast<off_t>(offset));
    if (n < 0) return static_cast<unsigned>(errno);
    if (done) *done = static_cast<std::uint32_t>(n);
    return 0;
}

unsigned ReadAtOffsetChunked(int fd, std::uint32_t chunk, std::uint64_t offset, std::uint64_t total,
                             void* buffer, std::uint64_t* done) {
    std::uint64_t moved = 0;
    if (done) *done = 0;
    while (moved < total) {
        const auto step = static_cast<std::uint32_t>(std::min<std::uint64_t>(total - moved, chunk));
        std::uint32_t got = 0;
        if (unsigned r = ReadAtOffset(fd, offset + moved, step, static_cast<char*>(buffer) + moved, &got))
            return r;
        moved += got;
        if (done) *done = moved;
        if (got < step) break;
    }
    return 0;
}

unsigned WriteAtOffsetChunked(int fd, std::uint32_t chunk, std::uint64_t offset, std::uint64_t total,
                              const void* buffer, std::uint64_t* done) {
    std::uint64_t moved = 0;
    if (done) *done = 0;
    while (moved < total) {
        const auto step = static_cast<std::uint32_t>(std::min<std::uint64_t>(total - moved, chunk));
        std::uint32_t put = 0;
        if (unsigned r =
                WriteAtOffset(fd, offset + moved, step, static_cast<const char*>(buffer) + moved, &put))
            return r;
        moved += put;
        if (done) *done = moved;
        if (put < step) break;
    }
    return 0;
}

unsigned LockVolume(int fd) {
    return ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : static_cast<unsigned>(errno);
}
unsigned UnlockVolume(int fd) {
    return ::flock(fd, LOCK_UN) == 0 ? 0 : static_cast<unsigned>(errno);
}
unsigned DismountVolume(int) {
    return EOPNOTSUPP;
}
