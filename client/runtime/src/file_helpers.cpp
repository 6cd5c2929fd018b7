#include "runtime/file_helpers.h"

#include "fd_guard.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "runtime/text.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>

namespace {

// Written and removed again to learn whether a folder takes new files.
constexpr const char* probe_file_name = "75A74BB9-B813-4474-896A-AEC9DFAD0E19";

struct dir_guard {
    DIR* dir;
    ~dir_guard() {
        if (dir) closedir(dir);
    }
};

bool is_directory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string home_folder() {
    if (const char* home = std::getenv("HOME"); home && *home == '/') return home;
    struct passwd pw {};
    struct passwd* found = nullptr;
    char buf[4096];
    if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_dir &&
        *found->pw_dir == '/') {
        return found->pw_dir;
    }
    return {};
}

// $XDG_DATA_HOME, or ~/.local/share when it is unset or not absolute.
std::string app_data_folder() {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') return xdg;
    const std::string home = home_folder();
    return home.empty() ? std::string() : home + "/.local/share";
}

std::string last_part(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ascii_lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// Runs a short-lived helper to its end and collects its standard output
// (at most 64 KiB). Returns the exit status, or -1 when it could not run.
int run_and_capture(const std::string& program, const std::vector<std::string>& args, std::string& output) {
    output.clear();
    int out_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0) return -1;
    fd_guard read_end(out_pipe[0]);
    fd_guard write_end(out_pipe[1]);
    platform::process helper = platform::spawn_process(
        program, args, {.working_folder = {}, .quiet = true, .stdout_fd = write_end.fd});
    write_end.reset();
    if (!helper.valid()) return -1;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(read_end.fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (output.size() < 65536) output.append(buf, static_cast<std::size_t>(n));
    }
    return helper.wait().value_or(-1);
}

// An opener reads an argument that starts with "-" as an option.
std::string as_operand(const std::string& target) {
    return target.starts_with("-") ? "./" + target : target;
}

// file:// address of an absolute path; every byte but unreserved ones and "/"
// is escaped, so the text also sits safely inside a D-Bus string literal.
std::string file_uri(const std::string& absolute_path) {
    return "file://" + url_encode(absolute_path, "/");
}

std::string absolute_path(const std::string& path) {
    if (path.starts_with("/")) return path;
    char buf[PATH_MAX];
    if (!getcwd(buf, sizeof buf)) return {};
    return std::string(buf) + "/" + path;
}

struct icon_kind_entry {
    std::string_view kind;
    std::vector<std::string_view> keys;
};

const std::vector<icon_kind_entry>& icon_table() {
    static const std::vector<icon_kind_entry> table = {
        {"VideoType", {"mp4", "avi", "rmvb", "mkv", "rm", "mov", "mpeg", "mpg", "wmv", "flv"}},
        {"VideoType_Disabled", {"swf", "3gp", "dat", "f4v"}},
        {"ImgType", {"jpg", "png", "bmp", "gif", "jpeg", "heic", "heif"}},
        {"TxtType", {"txt"}},
        {"CodeType", {"h", "c", "hpp", "cpp", "java", "py", "php", "js", "vbs"}},
        {"PlainTextType",
         {"xml", "ini", "html", "htm", "bat", "jsp", "asp", "aspx", "css", "xhtml", "dhtml", "sh", "log"}},
        {"RtfType", {"rtf"}},
        {"WordType", {"doc", "docx"}},
        {"XlsType", {"xls", "xlsx"}},
        {"PptType", {"ppt", "pptx"}},
        {"PdfType", {"pdf"}},
        {"PlainTextType_Disabled", {"numbers", "pages", "key", "chm"}},
        {"MusicType",
         {"mp3", "ogg", "wav", "m4a", "wma", "ape", "acc", "amr", "mid", "flac", "voc", "mmf", "m4r", "aif",
          "svx", "snd"}},
        {"Apps", {"exe", "msi", "dll", "com", "dmg", "app", "apk", "ipa"}},
        {"RarType", {"rar", "zip", "7z", "jar", "gz", "tar", "bz2"}},
        {"FolderType", {"folder"}},
        {"FolderLockType", {"folder_lock"}},
    };
    return table;
}

std::string icon_kind(const std::string& extension) {
    const std::string key = ascii_lower(extension);
    for (const auto& entry : icon_table()) {
        if (std::find(entry.keys.begin(), entry.keys.end(), key) != entry.keys.end())
            return std::string(entry.kind);
    }
    return "UnknownType";
}

// Whether the opened folder takes new files: a probe file is made and removed again.
bool probe_writable_at(int dir) {
    const int probe =
        ::openat(dir, probe_file_name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (probe < 0) return false;
    ::close(probe);
    ::unlinkat(dir, probe_file_name, 0);
    return true;
}

// The folder, created when missing, as the path the system knows it by when it
// takes new files; empty otherwise, with the system's error in why. Links at or
// above it are the user's own (/home -> /var/home, a linked ~/.local/share) and
// are followed here, once: paths built on the result hold no link but one
// planted below it, which the client's own files refuse.
std::string usable_data_folder(const std::string& folder, int& why) {
    create_directories(folder, 0700);
    // Made again only to learn why it could not be made.
    const int made = ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST ? 0 : errno;
    fd_guard dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd < 0) {
        why = made != 0 ? made : errno;
        return {};
    }
    if (!probe_writable_at(dir.fd)) {
        why = errno;
        return {};
    }
    char buf[PATH_MAX];
    const std::string self = "/proc/self/fd/" + std::to_string(dir.fd);
    const ssize_t n = ::readlink(self.c_str(), buf, sizeof buf - 1);
    if (n > 0 && buf[0] == '/') return std::string(buf, static_cast<std::size_t>(n));
    return ::realpath(folder.c_str(), buf) ? std::string(buf) : std::string();
}

}  // namespace

uint64_t get_file_size(const std::string& path) {
    if (path.empty()) return 0;
    // Non-blocking so that a named pipe cannot hold the caller.
    fd_guard file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file.fd < 0) return 0;
    struct stat st {};
    if (fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    return static_cast<uint64_t>(st.st_size);
}

bool path_exists(const std::string& path) {
    return !path.empty() && ::access(path.c_str(), F_OK) == 0;
}

bool probe_writable_folder(const std::string& folder) {
    if (folder.empty()) return false;
    const fd_guard dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return dir.fd >= 0 && probe_writable_at(dir.fd);
}

void create_directories(const std::string& path, mode_t mode) {
    std::string current = path.starts_with("/") ? "/" : "";
    std::size_t start = 0;
    while (start <= path.size()) {
        auto slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        if (slash > start) {
            if (!current.empty() && current.back() != '/') current.push_back('/');
            current.append(path, start, slash - start);
            if (!is_directory(current)) ::mkdir(current.c_str(), mode);
        }
        start = slash + 1;
    }
}

std::string get_downloads_folder() {
    const std::string home = home_folder();
    std::string reported;
    if (run_and_capture("xdg-user-dir", {"DOWNLOAD"}, reported) == 0) {
        while (!reported.empty() && (reported.back() == '\n' || reported.back() == '\r')) reported.pop_back();
        while (reported.size() > 1 && reported.back() == '/') reported.pop_back();
        // xdg-user-dir falls back to the home folder for a folder nobody set.
        if (reported.starts_with("/") && reported != home && reported.find('\n') == std::string::npos) {
            return reported;
        }
    }
    if (const char* env = std::getenv("XDG_DOWNLOAD_DIR"); env && *env == '/') return env;
    return home.empty() ? std::string() : home + "/Downloads";
}

std::string find_data_directory(const std::string& app_data_folder, const std::string& program_folder,
                                int* why) {
    // The user knows the folder under the application data, not the fallback:
    // its error is the one told.
    int app_error = 0, program_error = ENOENT;
    if (!app_data_folder.empty())
        if (std::string found = usable_data_folder(app_data_folder + "/Orlo", app_error); !found.empty())
            return found;
    std::string found =
        program_folder.empty() ? std::string() : usable_data_folder(program_folder + "/Data", program_error);
    if (found.empty() && why) *why = app_error != 0 ? app_error : program_error;
    return found;
}

std::string get_data_directory(int* why) {
    static std::mutex cache_mutex;
    static std::string cached;
    std::lock_guard<std::mutex> guard(cache_mutex);
    if (cached.empty()) cached = find_data_directory(app_data_folder(), platform::program_folder(), why);
    return cached;
}

std::string app_data_directory() {
    const std::string app = app_data_folder();
    char buf[PATH_MAX];
    if (app.empty() || !::realpath((app + "/Orlo").c_str(), buf) || !is_directory(buf)) return {};
    return buf;
}

std::string user_folder_name(int32_t user_id) {
    return std::to_string(user_id);
}

std::string user_data_folder(int32_t user_id) {
    const std::string data = get_data_directory();
    return data.empty() ? std::string() : data + "/" + user_folder_name(user_id);
}

std::string thumbnail_cache_folder(int32_t user_id) {
    const std::string user = user_data_folder(user_id);
    return user.empty() ? std::string() : user + "/Cache/Small";
}

std::string preview_cache_folder(int32_t user_id) {
    const std::string user = user_data_folder(user_id);
    return user.empty() ? std::string() : user + "/Cache/Big";
}

std::string file_name_of_path(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(slash + 1);
}

bool split_file_path(const std::string& path, std::string& folder, std::string& name) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return false;
    folder = slash == 0 ? std::string("/") : path.substr(0, slash);
    name = path.substr(slash + 1);
    return true;
}

std::string leaf_name_of_path(const std::string& path) {
    return file_name_of_path(path);
}

std::string file_stem_of_path(const std::string& path) {
    const std::string name = last_part(path);
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(0, dot);
}

std::string file_extension(const std::string& path) {
    // Only the last part: a dot in a folder name is no extension.
    const std::string name = last_part(path);
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

bool is_image_extension(const std::string& extension) {
    static const char* const images[] = {"jpg", "png", "bmp", "gif", "jpeg", "heic", "heif"};
    return std::any_of(std::begin(images), std::end(images), [&](const char* e) { return extension == e; });
}

bool is_image_extension_safe(const std::string& extension) {
    try {
        return is_image_extension(extension);
    } catch (...) {
        return false;
    }
}

bool is_safe_path_name(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    return name.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos;
}

std::string safe_join_path(const std::string& folder, const std::string& name) {
    if (folder.empty() || !is_safe_path_name(name)) return {};
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

bool is_plain_absolute_path(const std::string& path) {
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) return false;
    std::size_t start = 1;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string_view part(path.data() + start, end - start);
        if (part == "." || part == "..") return false;
        start = end + 1;
    }
    return true;
}

std::string contained_file_path(const std::string& folder, const std::string& name) {
    if (name.empty() || name == "." || name == ".." ||
        name.find_first_of(std::string_view("/\0", 2)) != std::string::npos)
        return {};
    if (!is_plain_absolute_path(folder)) return {};
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

namespace {

// The chosen folder's own name for path: what follows folder and its "/",
// empty where path does not lie below folder.
std::string below_folder(const std::string& folder, const std::string& path) {
    const std::string base = folder.ends_with("/") ? folder : folder + "/";
    if (!path.starts_with(base) || path.size() == base.size()) return {};
    return path.substr(base.size());
}

}  // namespace

int open_beneath_by_parts(int dir, const std::string& relative, int flags) {
    // No link is followed at all: a link in the folder, leading in or out,
    // fails the open, which never sends anything from outside.
    if (relative.empty() || relative.starts_with("/")) {
        errno = EXDEV;
        return -1;
    }
    fd_guard at(::dup(dir));
    if (at.fd < 0) return -1;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = relative.find('/', start);
        const std::string part =
            relative.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (part == "..") {
            errno = EXDEV;
            return -1;
        }
        if (end == std::string::npos)
            return part.empty() ? (errno = EISDIR, -1) : ::openat(at.fd, part.c_str(), flags | O_NOFOLLOW);
        if (!part.empty() && part != ".") {
            const int next = ::openat(at.fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (next < 0) return -1;
            ::close(at.fd);
            at.fd = next;
        }
        start = end + 1;
    }
}

namespace {

// relative opened below the folder open as dir, never leaving it.
int open_beneath_at(int dir, const std::string& relative, int flags) {
    open_how how{};
    how.flags = static_cast<uint64_t>(flags);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    long fd = -1;
    // The kernel gives up on a rename under the folder during the lookup;
    // asked again, it finds the folder as it is now.
    for (int tries = 0; tries < 8; ++tries) {
        fd = ::syscall(SYS_openat2, dir, relative.c_str(), &how, sizeof how);
        if (fd >= 0 || errno != EAGAIN) break;
    }
    if (fd >= 0) return static_cast<int>(fd);
    // Kernels before 5.6, and sandboxes whose filter refuses the call.
    if (errno != ENOSYS && errno != EPERM) return -1;
    return open_beneath_by_parts(dir, relative, flags);
}

}  // namespace

int open_file_beneath(const std::string& folder, const std::string& path, int flags) {
    if (folder.empty()) return ::open(path.c_str(), flags);
    const std::string relative = below_folder(folder, path);
    if (relative.empty()) {
        errno = EXDEV;
        return -1;
    }
    // The chosen folder itself, and the folders above it, are the user's and
    // followed where they are links.
    const fd_guard dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd < 0) return -1;
    return open_beneath_at(dir.fd, relative, flags);
}

namespace {

// One folder of a walk, opened as dir (which this takes), listed as prefix;
// chosen is the folder the walk began at, open as the walk's first dir, and
// below is this folder's own path below it ("" for the chosen folder).
bool walk_folder(int dir, const std::string& folder, const std::string& prefix, int chosen,
                 const std::string& below, std::map<std::string, std::vector<std::string>>& out,
                 std::vector<std::string>* left_out) {
    const fd_guard owned(dir);
    // Its files are uploaded by their paths later: a path longer than any the
    // system opens is a folder that cannot be listed, though its descriptor could.
    if (folder.size() >= PATH_MAX) return false;
    std::vector<std::string> files, folders, skipped;
    const std::string base = folder.ends_with("/") ? folder : folder + "/";
    {
        // Its own descriptor, so the listing's buffer goes before the folders below are walked.
        const int listed = ::dup(dir);
        dir_guard listing{listed < 0 ? nullptr : ::fdopendir(listed)};
        if (!listing.dir) {
            if (listed >= 0) ::close(listed);
            return false;
        }
        while (const dirent* entry = readdir(listing.dir)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            struct stat st {};
            if (fstatat(dir, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (S_ISDIR(st.st_mode)) {
                folders.push_back(name);
            } else if (S_ISREG(st.st_mode)) {
                files.push_back(name);
            } else if (S_ISLNK(st.st_mode)) {
                // A link counts as the file it leads to only where that is a
                // regular file inside the chosen folder: the rest of the disk is
                // not the user's to send from here. Judged by the opener the
                // upload reads the file with, so the two always agree.
                const fd_guard led_to(open_beneath_at(chosen, below + name, O_PATH | O_CLOEXEC));
                struct stat target {};
                const bool inside =
                    led_to.fd >= 0 && ::fstat(led_to.fd, &target) == 0 && S_ISREG(target.st_mode);
                (inside ? files : skipped).push_back(name);
            } else {
                skipped.push_back(name);
            }
        }
    }
    std::sort(files.begin(), files.end());
    std::sort(folders.begin(), folders.end());
    std::sort(skipped.begin(), skipped.end());
    if (left_out)
        for (const auto& name : skipped) left_out->push_back(prefix + "/" + name);
    bool complete = true;
    for (const auto& name : folders) {
        // Opened from this folder without following a link: a folder swapped
        // for one since it was looked at is not walked into.
        const int sub = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0 ||
            !walk_folder(sub, base + name, prefix + "/" + name, chosen, below + name + "/", out, left_out))
            complete = false;
    }
    std::vector<std::string>& list = out[prefix];
    list.clear();
    for (const auto& name : files) list.push_back(base + name);
    return complete;
}

}  // namespace

bool list_files_recursive(const std::string& folder, const std::string& prefix,
                          std::map<std::string, std::vector<std::string>>& out,
                          std::vector<std::string>* left_out) {
    try {
        // The chosen folder itself, and the folders above it, are the user's
        // and followed where they are links.
        const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0) return false;
        return walk_folder(dir, folder, prefix, dir, "", out, left_out);
    } catch (...) {
        return false;
    }
}

void shell_open(const std::string& path) {
    if (path.empty()) return;
    platform::open_with_desktop(as_operand(path));
}

bool shell_execute_open(const std::string& target) {
    if (target.empty()) return false;
    return platform::open_with_desktop(as_operand(target));
}

void show_in_explorer(const std::string& path) {
    if (!path_exists(path)) return;
    const std::string full = absolute_path(path);
    if (full.empty()) return;
    const std::vector<std::string> call = {"call",
                                           "--session",
                                           "--timeout",
                                           "5",
                                           "--dest",
                                           "org.freedesktop.FileManager1",
                                           "--object-path",
                                           "/org/freedesktop/FileManager1",
                                           "--method",
                                           "org.freedesktop.FileManager1.ShowItems",
                                           "['" + file_uri(full) + "']",
                                           ""};
    if (platform::run_process("gdbus", call, {.working_folder = {}, .quiet = true}) == 0) return;
    // No file manager on the bus: open the folder that holds the item.
    std::string parent = full.substr(0, full.rfind('/'));
    if (parent.empty()) parent = "/";
    platform::open_with_desktop(parent);
}

std::string file_icon_small(const std::string& extension) {
    return "file='res\\Common\\FileType\\Small\\" + icon_kind(extension) + ".png' dest='8,14,28,34'";
}

std::string file_icon_middle(const std::string& extension) {
    return "file='res\\Common\\FileType\\Middle\\" + icon_kind(extension) + ".png' dest='8,16,38,46'";
}

std::string file_icon_big(const std::string& extension) {
    return "res\\Common\\FileType\\Big\\" + icon_kind(extension) + ".png";
}
