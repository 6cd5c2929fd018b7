/*
 * Finds the user's standard folders (data, config, desktop, downloads, applications, temp,
 * runtime) from the XDG base-directory variables and user-dirs.dirs, and finds the running
 * program's own path. get_special_folder first decides whose folders these are: for a root process
 * started through pkexec or sudo, the invoking user's home comes from the password database and
 * that user's XDG variables are ignored; otherwise HOME is used, or the home of the real uid when
 * HOME is unset. An empty string means no folder was found.
 */
#include "platform/folders.h"

#include "unique_fd.h"

#include <pwd.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <vector>

namespace platform {
namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// Sizes the buffer from sysconf, or 16384 bytes when there is no limit; gives an empty string when
// the lookup fails or finds no entry or no home.
std::string home_of(uid_t uid) {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd pw{};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) != 0 || !found || !found->pw_dir) return {};
    return found->pw_dir;
}

// Keeps a lone "/": "/home/u//" becomes "/home/u", and "/" stays "/".
std::string strip_slash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// An XDG base variable counts only when it is absolute; a root process acting
// for another user ignores its own environment.
std::string base_dir(const char* variable, const char* fallback, bool own_user, const std::string& home) {
    if (own_user) {
        std::string v = env(variable);
        if (!v.empty() && v[0] == '/') return strip_slash(v);
    }
    return home.empty() ? std::string() : home + fallback;
}

// Reads user-dirs.dirs from the config folder; when the file or the entry is missing, malformed or
// relative, the result is home plus the default name.
std::string user_dir(const char* name, const char* fallback, bool own_user, const std::string& home) {
    std::string config = base_dir("XDG_CONFIG_HOME", "/.config", own_user, home);
    std::string text;
    if (!config.empty() && detail::read_file(config + "/user-dirs.dirs", text)) {
        std::string dir = user_dir_from_config(text, home, name);
        if (!dir.empty()) return strip_slash(dir);
    }
    return home.empty() ? std::string() : home + fallback;
}

}  // namespace

// Only when the effective uid is root. PKEXEC_UID is checked before SUDO_UID, and a value counts
// only when it is all digits and not 0. Example: "1000" gives 1000, while "0" or "12x" moves on to
// the next variable.
std::optional<uid_t> invoking_user() {
    if (::geteuid() != 0) return std::nullopt;
    for (const char* variable : {"PKEXEC_UID", "SUDO_UID"}) {
        std::string v = env(variable);
        if (v.empty()) continue;
        char* end = nullptr;
        unsigned long uid = std::strtoul(v.c_str(), &end, 10);
        if (end && *end == '\0' && uid != 0) return static_cast<uid_t>(uid);
    }
    return std::nullopt;
}

// The first line whose key matches (after leading blanks) decides the result. The value must be
// quoted, and a leading $HOME is replaced by home. Example: XDG_DOWNLOAD_DIR="$HOME/Downloads"
// with home /home/u gives /home/u/Downloads.
std::string user_dir_from_config(std::string_view text, std::string_view home, std::string_view name) {
    std::string key = "XDG_" + std::string(name) + "_DIR=";
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        if (line.substr(0, key.size()) != key) continue;
        std::string_view value = line.substr(key.size());
        // A trailing carriage return is dropped so files with CRLF line ends still match.
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r'))
            value.remove_suffix(1);
        if (value.size() < 2 || value.front() != '"' || value.back() != '"') return {};
        value = value.substr(1, value.size() - 2);
        std::string out;
        if (value.substr(0, 5) == "$HOME") {
            if (home.empty()) return {};
            out = std::string(home) + std::string(value.substr(5));
        } else {
            out = std::string(value);
        }
        // Anything that does not end up absolute, such as a relative value or an empty one, counts
        // as no setting.
        if (out.empty() || out[0] != '/') return {};
        // "$HOME/" alone means the folder is switched off: the home itself.
        return out;
    }
    return {};
}

std::string get_special_folder(special_folder which) {
    auto acting = invoking_user();
    bool own_user = !acting.has_value();
    std::string home = own_user ? env("HOME") : home_of(*acting);
    // When HOME is unset, the password database's home for the real uid is used instead.
    if (own_user && home.empty()) home = home_of(::getuid());
    home = strip_slash(home);

    switch (which) {
        case special_folder::app_data:
            return base_dir("XDG_DATA_HOME", "/.local/share", own_user, home);
        case special_folder::config:
            return base_dir("XDG_CONFIG_HOME", "/.config", own_user, home);
        case special_folder::desktop:
            return user_dir("DESKTOP", "/Desktop", own_user, home);
        case special_folder::downloads:
            return user_dir("DOWNLOAD", "/Downloads", own_user, home);
        case special_folder::programs: {
            std::string data = base_dir("XDG_DATA_HOME", "/.local/share", own_user, home);
            return data.empty() ? std::string() : data + "/applications";
        }
        case special_folder::temp: {
            std::string t = env("TMPDIR");
            return (!t.empty() && t[0] == '/') ? strip_slash(t) : std::string("/tmp");
        }
        case special_folder::runtime: {
            // XDG_RUNTIME_DIR is honoured only for the own user and only when it is absolute.
            std::string r = own_user ? env("XDG_RUNTIME_DIR") : std::string();
            if (!r.empty() && r[0] == '/') return strip_slash(r);
            uid_t uid = own_user ? ::getuid() : *acting;
            std::string run = "/run/user/" + std::to_string(uid);
            // /run/user/<uid> is used only when it is a directory this process can write;
            // otherwise the temp folder is used.
            if (detail::is_directory(run) && ::access(run.c_str(), W_OK) == 0) return run;
            return get_special_folder(special_folder::temp);
        }
    }
    return {};
}

std::string program_path() {
    char buf[PATH_MAX];
    // readlink does not add a terminator, so the returned length builds the string; an empty
    // string means failure.
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    return std::string(buf, static_cast<std::size_t>(n));
}

std::string program_folder() {
    std::string path = program_path();
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    // A program directly under the root folder gives "/".
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string file_version() {
    return VELTRA_FILE_VERSION;
}

}  // namespace platform
