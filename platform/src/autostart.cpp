/*
 * Writes, removes and checks a desktop-entry file in the user's config "autostart" folder so the
 * program is started at login. autostart_entry_path builds "<config>/autostart/<name>.desktop",
 * and each other function gives false when that path is empty. desktop_exec_quote turns the
 * program path into a value for the Exec key through two layers of escaping.
 */
#include "platform/autostart.h"

#include "platform/folders.h"
#include "unique_fd.h"

#include <unistd.h>

#include <cerrno>

namespace platform {

// Only absolute paths are taken. Example: /a$b becomes "/a\$b" in the first pass, then "/a\\$b"
// once the second pass doubles the backslash.
std::string desktop_exec_quote(std::string_view path) {
    if (path.empty() || path[0] != '/') return {};
    // Exec quoting: inside double quotes, ", `, $ and \ take a backslash; a
    // literal % is written %%.
    std::string quoted = "\"";
    for (char c : path) {
        // A newline, carriage return or NUL cannot be written in an Exec value, so the whole path
        // is refused.
        if (c == '\n' || c == '\r' || c == '\0') return {};
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    // The string value rule then doubles every backslash.
    std::string value;
    for (char c : quoted) {
        if (c == '\\') value += '\\';
        value += c;
    }
    return value;
}

std::string autostart_entry_path(std::string_view name) {
    std::string config = get_special_folder(special_folder::config);
    // A name with a slash would lead out of the autostart folder, so it is refused.
    if (config.empty() || name.empty() || name.find('/') != std::string_view::npos) return {};
    return config + "/autostart/" + std::string(name) + ".desktop";
}

bool write_autostart_entry(std::string_view name, std::string_view program_path) {
    std::string path = autostart_entry_path(name);
    std::string exec = desktop_exec_quote(program_path);
    if (path.empty() || exec.empty()) return false;
    std::string text =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=" +
        std::string(name) +
        "\n"
        "Exec=" +
        exec +
        "\n"
        "X-GNOME-Autostart-enabled=true\n";
    return detail::write_file_atomic(path, text, 0644);
}

bool remove_autostart_entry(std::string_view name) {
    std::string path = autostart_entry_path(name);
    if (path.empty()) return false;
    // A missing entry counts as removed, so removing twice still gives true.
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

bool autostart_entry_exists(std::string_view name) {
    std::string path = autostart_entry_path(name);
    return !path.empty() && detail::path_exists(path);
}

}  // namespace platform
