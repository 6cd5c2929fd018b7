// The client's logger: stderr, and a rotating file once log_set_file was called.
// Log what failed and why with the routed message name or API path; never a
// token, password hash, key or cookie.
#pragma once

#include <string>
#include <string_view>

enum class log_level { debug = 0, info = 1, warning = 2, error = 3 };

void log_set_level(log_level level);
// Starts writing to path as well (an empty path stops it); the file is rotated
// to path + ".1" past 4 MiB. Neither the file nor its folder is reached through
// a link in their place.
void log_set_file(const std::string& path);
void log_write(log_level level, std::string_view text);

inline void log_debug(std::string_view text) {
    log_write(log_level::debug, text);
}
inline void log_info(std::string_view text) {
    log_write(log_level::info, text);
}
inline void log_warning(std::string_view text) {
    log_write(log_level::warning, text);
}
inline void log_error(std::string_view text) {
    log_write(log_level::error, text);
}
