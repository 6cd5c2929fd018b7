#include "setup/file_helpers.h"

#include "platform/folder_acl.h"
#include "platform/folders.h"
#include "platform/users.h"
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
#include <functional>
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

unsigned last_error() {
    return static_cast<unsigned>(errno);
}

// Leaves the result in errno too: callers of the public helpers read it there.
unsigned with_errno(unsigned result) {
    if (result) errno = static_cast<int>(result);
    return result;
}

std::string real_path(const std::string& path) {
    char buffer[PATH_MAX];
    return ::realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

// A folder named by the caller's path; links on the way are followed, as the
// path is the caller's choice. Without the right to read it, a descriptor
// that still serves the *at calls.
setup_fd open_folder(const std::string& path, bool follow_last = true) {
    const int nofollow = follow_last ? 0 : O_NOFOLLOW;
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | nofollow);
    if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC | nofollow);
    return setup_fd(fd);
}

// The folder and the last name of a path; false when there is no name.
bool split_path(const std::string& path, std::string& folder, std::string& name) {
    const std::string p = strip_slashes(path);
    const auto slash = p.rfind('/');
    folder = slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
    name = slash == std::string::npos ? p : p.substr(slash + 1);
    return !name.empty() && name != "/";
}

}  // namespace

setup_fd OpenFolderAt(int dir, const std::string& name) {
    return setup_fd(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

unsigned DeleteEntryAt(int dir, const std::string& name) {
    if (::unlinkat(dir, name.c_str(), 0) == 0) return 0;
    if (errno != EACCES && errno != EPERM) return last_error();
    // What stands in the way on Linux is the folder's write permission.
    struct stat st {};
    if (::fstat(dir, &st) == 0) ::fchmod(dir, st.st_mode | S_IWUSR | S_IXUSR);
    return ::unlinkat(dir, name.c_str(), 0) == 0 ? 0 : last_error();
}

std::optional<std::vector<std::string>> FolderNamesAt(int dir) {
    // A descriptor of its own: the walk's position is not shared with `dir`.
    const int copy = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (copy < 0) return std::nullopt;
    DIR* listing = ::fdopendir(copy);
    if (!listing) {
        ::close(copy);
        return std::nullopt;
    }
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(listing)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        names.emplace_back(entry->d_name);
    }
    ::closedir(listing);
    return names;
}

unsigned DeleteTreeAt(int dir, const std::string& name) {
    setup_fd folder = OpenFolderAt(dir, name);
    if (!folder) {
        const unsigned error = last_error();
        // A link to a folder goes as a link; what it points to is not ours.
        struct stat st {};
        if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
            return DeleteEntryAt(dir, name);
        return error;
    }
    auto names = FolderNamesAt(folder.get());
    if (!names) return last_error();
    for (const auto& entry : *names) {
        struct stat st {};
        unsigned result = 0;
        if (::fstatat(folder.get(), entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            result = last_error();
        else if (S_ISDIR(st.st_mode))
            result = DeleteTreeAt(folder.get(), entry);
        else
            result = DeleteEntryAt(folder.get(), entry);
        if (result != 0) return result;
    }
    return ::unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0 ? 0 : last_error();
}

unsigned WriteFileAt(int dir, const std::string& name, const std::string& bytes, unsigned mode) {
    const std::string partial = name + ".part";
    for (const std::string* n : {&name, &partial}) {
        struct stat st {};
        if (::fstatat(dir, n->c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode))
            return with_errno(S_ISLNK(st.st_mode) ? ELOOP : EEXIST);
    }
    // A file left by an earlier attempt goes by its name: whatever else it is
    // linked to is not touched.
    if (::unlinkat(dir, partial.c_str(), 0) != 0 && errno != ENOENT) return last_error();
    setup_fd out(::openat(dir, partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!out) return last_error();
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(out.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return last_error();
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(out.get()) != 0 || ::close(out.release()) != 0) return last_error();
    return ::renameat(dir, partial.c_str(), dir, name.c_str()) == 0 ? 0 : last_error();
}

std::optional<std::string> GetParentPathA(std::string_view path) {
    return parent_path(path, __LINE__);
}
std::optional<std::string> GetParentPathW(std::string_view path) {
    return parent_path(path, __LINE__);
}

unsigned ForceDeleteFile(const std::string& path) {
    std::string folder, name;
    if (!split_path(path, folder, name)) return with_errno(EINVAL);
    setup_fd dir = open_folder(folder);
    if (!dir) return last_error();
    return with_errno(DeleteEntryAt(dir.get(), name));
}
unsigned ForceDeleteFileA(const std::string& path) {
    return ForceDeleteFile(path);
}

unsigned ForceDeleteDirectory(const std::string& path) {
    std::string folder, name;
    if (!split_path(path, folder, name)) return with_errno(EINVAL);
    setup_fd dir = open_folder(folder);
    if (!dir) return last_error();
    return with_errno(DeleteTreeAt(dir.get(), name));
}
unsigned ForceDeleteDirectoryA(const std::string& path) {
    return ForceDeleteDirectory(path);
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

namespace {

bool has_marker_at(int dir) {
    struct stat st {};
    return ::fstatat(dir, kProductMarkerFile, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

// The install folder itself, never a link: what is removed stays inside it.
setup_fd open_product_folder(const std::string& folder) {
    return open_folder(strip_slashes(folder), false);
}

}  // namespace

bool IsRemovableProductFolder(const std::string& folder) {
    if (IsProtectedFolder(folder)) return false;
    setup_fd dir = open_product_folder(folder);
    return dir && has_marker_at(dir.get());
}

bool MakeFolderPath(const std::string& folder, std::string* failed_at) {
    const std::string base = strip_slashes(folder);
    for (std::size_t pos = 1; pos <= base.size(); ++pos) {
        if (pos != base.size() && base[pos] != '/') continue;
        const std::string part = base.substr(0, pos);
        struct stat st {};
        if (::mkdir(part.c_str(), 0755) == 0) continue;
        if (errno == EEXIST && ::stat(part.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        if (errno == EEXIST) errno = ENOTDIR;
        if (failed_at) *failed_at = part;
        return false;
    }
    return true;
}

namespace {

// What a descriptor stands for, for the log.
std::string fd_path(int fd) {
    char buffer[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

bool trusted_owner(uid_t owner) {
    return owner == 0 || owner == ::geteuid() || platform::unmapped_owner(owner);
}

// The installing user's private group (a desktop's umask 002 makes folders
// writable for it): the user belongs to it and no one else does, by the
// group's members or as their primary group. A group the databases do not
// know may have anyone in it.
bool private_group_of_installer(gid_t gid) {
    const std::string name = platform::user_name(::geteuid());
    const std::vector<std::string> members = platform::group_members(gid);
    return !name.empty() && !members.empty() &&
           std::all_of(members.begin(), members.end(), [&](const std::string& m) { return m == name; });
}

// The users and groups an ACL names with write, the installing user, root
// and the user's private group aside.
bool names_others(const platform::folder_acl& acl) {
    return std::any_of(acl.writing_users.begin(), acl.writing_users.end(),
                       [](uid_t uid) { return !trusted_owner(uid); }) ||
           std::any_of(acl.writing_groups.begin(), acl.writing_groups.end(),
                       [](gid_t gid) { return !private_group_of_installer(gid); });
}

// Whether someone other than the installing user (and root) can write the
// folder, by its mode bits or by its ACL, whose mask the group bits then are.
bool others_can_write(const struct stat& st, const platform::folder_acl& acl) {
    if (acl.unreadable || (st.st_mode & S_IWOTH)) return true;
    const bool group_writes = acl.present ? acl.group_writes : (st.st_mode & S_IWGRP) != 0;
    if (group_writes && !private_group_of_installer(st.st_gid)) return true;
    return names_others(acl);
}

// Whether someone other than the installing user (and root) could write
// what is made in the folder: it takes the folder's default ACL as its own
// ACL, the umask aside, and a package's modes (or the client's, which makes
// its folders beside the program) may ask for every write bit; the owning
// group's entry speaks for the group what is made gets.
bool others_can_write_made(const struct stat& st, const platform::folder_acl& made) {
    if (made.unreadable || made.other_writes) return true;
    const gid_t group = (st.st_mode & S_ISGID) ? st.st_gid : ::getegid();
    if (made.group_writes && !private_group_of_installer(group)) return true;
    return names_others(made);
}

// Checks `dir` and every folder above it up to "/", reached through ".."
// from the descriptor, so what is checked is where the folder really lies
// whatever its path said. `dir` is the install folder itself, or (before
// anything is made) the deepest folder above it that is there, both folders
// the install makes things in (`makes_in_dir`), or a folder holding a link.
install_folder_refusal check_folder_chain(int dir, bool is_install_folder, bool makes_in_dir,
                                          std::string& which, int& error) {
    setup_fd current(::openat(dir, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    for (bool first = true;; first = false) {
        struct stat st {};
        if (!current || ::fstat(current.get(), &st) != 0) {
            error = errno;
            return install_folder_refusal::cannot_make;
        }
        if (!trusted_owner(st.st_uid)) {
            which = fd_path(current.get());
            return install_folder_refusal::foreign_owner;
        }
        const bool sticky = (st.st_mode & S_ISVTX) != 0 && !(first && is_install_folder);
        // Whoever else can write a folder on the way can put a program of
        // their own where the install's menu entries lead; for a user's own
        // install as for root's.
        if ((!sticky && others_can_write(st, platform::read_folder_acl(current.get()))) ||
            (first && makes_in_dir &&
             others_can_write_made(
                 st, platform::read_folder_acl(current.get(), platform::acl_kind::default_for_new)))) {
            which = fd_path(current.get());
            return install_folder_refusal::others_can_write;
        }
        setup_fd up(::openat(current.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        struct stat above {};
        if (!up || ::fstat(up.get(), &above) != 0) {
            error = errno;
            which = fd_path(current.get());
            return install_folder_refusal::cannot_make;
        }
        if (above.st_dev == st.st_dev && above.st_ino == st.st_ino) return install_folder_refusal::none;
        current = std::move(up);
    }
}

// A link on the way to the install folder is followed by name at every start
// of the program: its owner could re-point it, and whoever can write the
// folder holding it could replace it. So it must be this user's or root's,
// the folder holding it must pass the chain rule, and so must each link its
// target names in turn. `holder` holds the link `name`, which `path` names;
// `links` counts the links followed, as the kernel does.
install_folder_refusal check_link_on_the_way(int holder, const std::string& name, const std::string& path,
                                             const struct stat& st, int& links, std::string& which,
                                             int& error) {
    if (!trusted_owner(st.st_uid)) {
        which = path;
        return install_folder_refusal::foreign_owner;
    }
    if (const auto why = check_folder_chain(holder, false, false, which, error);
        why != install_folder_refusal::none)
        return why;
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlinkat(holder, name.c_str(), target.data(), target.size());
    // Past as many links as the kernel follows, the path leads nowhere and
    // opening it fails later.
    if (n <= 0 || ++links > 40) return install_folder_refusal::none;
    target.resize(static_cast<std::size_t>(n));
    setup_fd current(target[0] == '/' ? ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)
                                      : ::openat(holder, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    std::stringstream parts(target);
    for (std::string part; current && std::getline(parts, part, '/');) {
        if (part.empty() || part == ".") continue;
        struct stat entry {};
        // What is missing or no folder fails the open of the path later.
        if (::fstatat(current.get(), part.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0)
            return install_folder_refusal::none;
        if (S_ISLNK(entry.st_mode)) {
            const std::string above = fd_path(current.get());
            const std::string path = (above == "/" ? "" : above) + "/" + part;
            if (const auto why = check_link_on_the_way(current.get(), part, path, entry, links, which, error);
                why != install_folder_refusal::none)
                return why;
        }
        current = setup_fd(::openat(current.get(), part.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    }
    return install_folder_refusal::none;
}

}  // namespace

opened_install_folder OpenInstallFolder(const std::string& folder) {
    opened_install_folder result;
    auto refuse = [&](install_folder_refusal why, const std::string& at, int error) {
        result.dir = setup_fd();
        result.refusal = why;
        result.failed_at = at;
        result.error = error;
        return std::move(result);
    };
    const std::string base = strip_slashes(folder);
    if (base.empty() || base[0] != '/' || base == "/")
        return refuse(install_folder_refusal::cannot_make, base, EINVAL);
    std::vector<std::string> names;
    std::stringstream parts(base);
    for (std::string part; std::getline(parts, part, '/');)
        if (!part.empty()) names.push_back(part);

    // The folders above are the user's choice and may be links (/home to
    // /var/home); where they really lie is checked from the descriptors.
    setup_fd dir(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    std::string so_far;
    bool checked = false;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string above = so_far.empty() ? "/" : so_far;
        so_far += "/" + names[i];
        struct stat st {};
        // A folder made here is not the user's own link: one planted under its
        // name before it is opened is refused, not followed.
        bool made = false;
        if (::fstatat(dir.get(), names[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            made = true;
            if (errno != ENOENT) return refuse(install_folder_refusal::cannot_make, so_far, errno);
            // The first folder to be made: what lies above it must be fit first.
            if (!checked) {
                checked = true;
                std::string at;
                int error = 0;
                if (const auto why = check_folder_chain(dir.get(), false, true, at, error);
                    why != install_folder_refusal::none)
                    return refuse(why, at.empty() ? above : at, error);
            }
            if (::mkdirat(dir.get(), names[i].c_str(), 0755) == 0) {
                // Root's install is for every user, who must reach it whatever root's umask.
                if (::geteuid() == 0) ::fchmodat(dir.get(), names[i].c_str(), 0755, AT_SYMLINK_NOFOLLOW);
            } else if (errno != EEXIST) {
                return refuse(install_folder_refusal::cannot_make, so_far, errno);
            }
        }
        if (i + 1 == names.size()) break;
        if (!made && S_ISLNK(st.st_mode)) {
            std::string at;
            int error = 0, links = 0;
            if (const auto why = check_link_on_the_way(dir.get(), names[i], so_far, st, links, at, error);
                why != install_folder_refusal::none)
                return refuse(why, at.empty() ? so_far : at, error);
        }
        setup_fd next(::openat(dir.get(), names[i].c_str(),
                               O_PATH | O_DIRECTORY | O_CLOEXEC | (made ? O_NOFOLLOW : 0)));
        if (!next) return refuse(install_folder_refusal::cannot_make, so_far, errno);
        dir = std::move(next);
    }
    // The entry itself, a link as a link; what it is decides, not a second look by name.
    setup_fd entry(::openat(dir.get(), names.back().c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!entry || ::fstat(entry.get(), &st) != 0)
        return refuse(install_folder_refusal::cannot_make, base, errno);
    if (S_ISLNK(st.st_mode)) return refuse(install_folder_refusal::link, base, ELOOP);
    if (!S_ISDIR(st.st_mode)) return refuse(install_folder_refusal::cannot_make, base, ENOTDIR);
    setup_fd opened(::openat(entry.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!opened) return refuse(install_folder_refusal::cannot_make, base, errno);
    std::string at;
    int error = 0;
    if (const auto why = check_folder_chain(opened.get(), true, true, at, error);
        why != install_folder_refusal::none)
        return refuse(why, at.empty() ? base : at, error);
    if (::faccessat(opened.get(), ".", W_OK | X_OK, AT_EACCESS) != 0)
        return refuse(install_folder_refusal::cannot_make, base, errno);
    result.dir = std::move(opened);
    return result;
}

bool WriteProductMarkerAt(int dir) {
    return WriteFileAt(dir, kProductMarkerFile, "Veltra_Cloud\n", 0644) == 0;
}

bool WriteProductMarker(const std::string& folder) {
    const std::string base = strip_slashes(folder);
    if (!MakeFolderPath(base)) return false;
    setup_fd dir = open_folder(base, false);
    return dir && WriteProductMarkerAt(dir.get());
}

namespace {

constexpr std::string_view kWholeFolder = "/**";
// More than any product lists; a larger manifest is no manifest of ours.
constexpr off_t kManifestLimit = 4 << 20;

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

std::size_t depth(const std::string& path) {
    std::string p = ends_with(path, kWholeFolder) ? path.substr(0, path.size() - 3) : path;
    if (!p.empty() && p.back() == '/') p.pop_back();
    return static_cast<std::size_t>(std::count(p.begin(), p.end(), '/'));
}

// The manifest of the open folder, read without following a link; only a
// plain file of a sane size counts.
std::optional<std::vector<std::string>> read_manifest_at(int dir) {
    setup_fd in(::openat(dir, kInstallManifestFile, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!in || ::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kManifestLimit)
        return std::nullopt;
    // Whoever else could write into the folder does not decide what goes.
    if (st.st_uid != ::geteuid() && st.st_uid != 0) return std::nullopt;
    std::string text(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::read(in.get(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    text.resize(done);
    std::vector<std::string> lines;
    std::istringstream stream(text);
    std::string line;
    while (std::getline(stream, line)) {
        const std::string checked = checked_line(line);
        if (!checked.empty()) lines.push_back(checked);
    }
    return lines;
}

// The folder that holds `relative` (a manifest path without its trailing "/"),
// opened below `base` one folder at a time without following a link; the last
// name goes to `leaf`. Nothing when a folder on the way is missing or no folder.
setup_fd open_parent_below(int base, const std::string& relative, std::string& leaf) {
    setup_fd dir(::openat(base, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::size_t start = 0;
    for (auto slash = relative.find('/'); slash != std::string::npos; slash = relative.find('/', start)) {
        dir = OpenFolderAt(dir.get(), relative.substr(start, slash - start));
        if (!dir) return dir;
        start = slash + 1;
    }
    leaf = relative.substr(start);
    return dir;
}

}  // namespace

bool WriteInstallManifest(const std::string& folder, const std::vector<std::string>& paths) {
    setup_fd dir = open_folder(strip_slashes(folder), false);
    return dir && WriteInstallManifestAt(dir.get(), paths);
}

bool WriteInstallManifestAt(int dir, const std::vector<std::string>& paths) {
    // Exactly what this install writes: lines of a manifest found in the
    // folder are no one's word, and a folder that is there already is not the
    // install's to remove.
    std::vector<std::string> lines;
    std::set<std::string> seen;
    auto add = [&](const std::string& line) {
        if (!line.empty() && seen.insert(line).second) lines.push_back(line);
    };
    auto made_here = [&](const std::string& folder_line) {
        struct stat st {};
        return ::fstatat(dir, folder_line.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0;
    };
    for (const auto& path : paths) {
        const std::string line = checked_line(path);
        if (line.empty()) continue;
        for (auto slash = line.find('/'); slash != std::string::npos && slash + 1 < line.size();
             slash = line.find('/', slash + 1))
            if (line.compare(slash, kWholeFolder.size(), kWholeFolder) != 0 &&
                made_here(line.substr(0, slash)))
                add(line.substr(0, slash + 1));
        if (line.back() == '/' && !made_here(line.substr(0, line.size() - 1))) continue;
        add(line);
    }
    std::string text;
    for (const auto& line : lines) text += line + '\n';
    return WriteFileAt(dir, kInstallManifestFile, text, 0644) == 0;
}

std::optional<std::vector<std::string>> ReadInstallManifest(const std::string& folder) {
    setup_fd dir = open_folder(strip_slashes(folder));
    if (!dir || !has_marker_at(dir.get())) return std::nullopt;
    return read_manifest_at(dir.get());
}

std::vector<std::string> ForeignEntries(const std::string& folder,
                                        const std::optional<std::vector<std::string>>& manifest) {
    std::vector<std::string> foreign;
    setup_fd dir = open_folder(strip_slashes(folder));
    if (!dir) return foreign;
    std::set<std::string> ours;
    for (const auto& line : manifest.value_or(std::vector<std::string>())) ours.insert(top_name(line));
    for (const auto& name : FolderNamesAt(dir.get()).value_or(std::vector<std::string>())) {
        if (name == kProductMarkerFile || name == kInstallManifestFile) continue;
        if (!ours.count(name)) foreign.push_back(name);
    }
    std::sort(foreign.begin(), foreign.end());
    return foreign;
}

namespace {

std::vector<std::string> split_parts(const std::string& relative) {
    std::vector<std::string> parts;
    std::stringstream stream(relative);
    for (std::string part; std::getline(stream, part, '/');)
        if (!part.empty()) parts.push_back(part);
    return parts;
}

bool all_digits(const std::string& text, std::size_t from = 0, std::size_t count = std::string::npos) {
    const std::string part = text.substr(from, count);
    return !part.empty() &&
           std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "Orlo_YYYY_MM_DD_HH_MM_SS.dmp", as the client names its crash dumps.
bool is_dump_name(const std::string& name) {
    static const std::string pattern = "Orlo_####_##_##_##_##_##.dmp";
    if (name.size() != pattern.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i)
        if (pattern[i] == '#' ? !all_digits(name, i, 1) : name[i] != pattern[i]) return false;
    return true;
}

// A database of the client with the files SQLite keeps beside it.
bool is_database(const std::string& name, const std::string& base) {
    for (const char* suffix : {"", "-journal", "-wal", "-shm"})
        if (name == base + suffix) return true;
    return false;
}

// The folders of the client's data layout below "Data" (a user's folder is
// named by the user id).
bool is_client_folder(const std::string& client, const std::vector<std::string>& parts) {
    if (client != "Data" || parts.empty() || parts.size() > 3) return false;
    if (parts.size() == 1)
        return parts[0] == "Global" || parts[0] == "Log" || parts[0] == "Dump" || all_digits(parts[0]);
    if (!all_digits(parts[0]) || parts[1] != "Cache") return false;
    return parts.size() == 2 || parts[2] == "Small" || parts[2] == "Big";
}

bool is_client_file(const std::string& client, const std::vector<std::string>& parts) {
    if (client == "Dump") return parts.size() == 1 && is_dump_name(parts[0]);
    if (client != "Data" || parts.size() < 2) return false;
    const std::string& name = parts.back();
    if (parts.size() == 2) {
        if (parts[0] == "Global") return is_database(name, "global_storage");
        if (parts[0] == "Log") return name == "Veltra_Cloud.log" || name == "Veltra_Cloud.log.1";
        if (parts[0] == "Dump") return is_dump_name(name);
        return all_digits(parts[0]) &&
               (is_database(name, "local_storage") || is_database(name, "tasks_info") || name == "icon.jpg" ||
                name == "ad.png");
    }
    // Thumbnails and previews: the cache holds only what the client put there.
    return parts.size() == 4 && is_client_folder(client, {parts[0], parts[1], parts[2]});
}

// Removes the client's own files below the open folder `dir` of the client
// folder `client` (`parts` is where `dir` lies below it), and the folders of
// its layout once empty. Nothing else is touched.
void clean_client_folder(int dir, const std::string& client, const std::vector<std::string>& parts,
                         const std::function<void(unsigned)>& note) {
    for (const auto& name : FolderNamesAt(dir).value_or(std::vector<std::string>())) {
        std::vector<std::string> below = parts;
        below.push_back(name);
        struct stat st {};
        if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISDIR(st.st_mode)) {
            if (is_client_file(client, below)) note(DeleteEntryAt(dir, name));
        } else if (is_client_folder(client, below)) {
            if (setup_fd sub = OpenFolderAt(dir, name)) clean_client_folder(sub.get(), client, below, note);
            ::unlinkat(dir, name.c_str(), AT_REMOVEDIR);  // stays while someone else's files are in it
        }
    }
}

}  // namespace

bool IsClientMadeFile(const std::string& client, const std::string& relative) {
    return is_client_file(client, split_parts(relative));
}

unsigned RemoveInstalledFiles(const std::string& folder, const std::string& keep,
                              std::vector<std::string>* kept) {
    const std::string base = strip_slashes(folder);
    if (kept) kept->clear();
    setup_fd dir = open_product_folder(base);
    if (!dir) return last_error();
    std::optional<std::vector<std::string>> manifest;
    if (has_marker_at(dir.get())) manifest = read_manifest_at(dir.get());
    if (!manifest) return ENOENT;
    // What the product holds in the folder: its files, its folders (and those
    // that hold its files), and the folders the client fills.
    std::set<std::string> our_files, our_folders, client_folders;
    for (const auto& line : *manifest) {
        const bool whole = ends_with(line, kWholeFolder);
        const std::string relative = whole ? line.substr(0, line.size() - kWholeFolder.size()) : line;
        // Only the client's own folders are filled by the client; another line
        // ending in "/**" names no more than its folder.
        if (whole && (relative == "Dump" || relative == "Data")) client_folders.insert(relative);
        if (whole || relative.back() == '/')
            our_folders.insert(whole ? relative : relative.substr(0, relative.size() - 1));
        else
            our_files.insert(relative);
        for (auto slash = relative.find('/'); slash != std::string::npos && slash + 1 < relative.size();
             slash = relative.find('/', slash + 1))
            our_folders.insert(relative.substr(0, slash));
    }
    // Deepest first, so a folder is empty of our files when its turn comes.
    std::stable_sort(manifest->begin(), manifest->end(),
                     [](const std::string& a, const std::string& b) { return depth(a) > depth(b); });
    unsigned first_error = 0;
    auto note = [&](unsigned error) {
        if (error && error != ENOENT && !first_error) first_error = error;
    };
    for (const auto& line : *manifest) {
        if (!keep.empty() && (line == keep || top_name(line) == keep)) continue;
        const bool whole = ends_with(line, kWholeFolder);
        std::string relative = whole ? line.substr(0, line.size() - kWholeFolder.size()) : line;
        const bool folder_line = whole || relative.back() == '/';
        if (relative.back() == '/') relative.pop_back();
        std::string leaf;
        setup_fd parent = open_parent_below(dir.get(), relative, leaf);
        if (!parent) continue;  // a folder on the way is gone or a link: nothing below it is ours
        struct stat st {};
        if (::fstatat(parent.get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // already gone
        if (!S_ISDIR(st.st_mode)) {
            // A file, or a link that stands where the manifest has a folder.
            note(DeleteEntryAt(parent.get(), leaf));
            continue;
        }
        if (client_folders.count(relative)) {
            if (setup_fd client = OpenFolderAt(parent.get(), leaf))
                clean_client_folder(client.get(), relative, {}, note);
        }
        if (folder_line && ::unlinkat(parent.get(), leaf.c_str(), AT_REMOVEDIR) != 0 && errno != ENOTEMPTY &&
            errno != EEXIST && errno != ENOENT)
            note(last_error());
    }
    if (kept) {
        // Below folders of ours each entry of someone else's; their own folders whole.
        std::function<void(int, const std::string&, const std::string&)> walk =
            [&](int at, const std::string& prefix, const std::string& client) {
                for (const auto& name : FolderNamesAt(at).value_or(std::vector<std::string>())) {
                    const std::string relative = prefix + name;
                    if (prefix.empty() &&
                        (name == keep || name == kProductMarkerFile || name == kInstallManifestFile))
                        continue;
                    const std::string below =
                        client.empty() ? std::string() : relative.substr(client.size() + 1);
                    struct stat st {};
                    if (::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
                    if (S_ISDIR(st.st_mode)) {
                        const bool ours = our_folders.count(relative) ||
                                          (!client.empty() && is_client_folder(client, split_parts(below)));
                        setup_fd sub = ours ? OpenFolderAt(at, name) : setup_fd();
                        if (sub)
                            walk(sub.get(), relative + "/",
                                 client_folders.count(relative) ? relative : client);
                        else
                            kept->push_back(relative + "/");
                    } else if (!our_files.count(relative) &&
                               (client.empty() || !is_client_file(client, split_parts(below)))) {
                        kept->push_back(relative);
                    }
                }
            };
        walk(dir.get(), "", "");
        std::sort(kept->begin(), kept->end());
    }
    if (keep.empty()) {
        if (first_error == 0) {
            DeleteEntryAt(dir.get(), kInstallManifestFile);
            DeleteEntryAt(dir.get(), kProductMarkerFile);
        }
        ::rmdir(base.c_str());  // stays while anything else is in it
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
