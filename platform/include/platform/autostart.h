// Start with the desktop session: an XDG autostart entry
// $XDG_CONFIG_HOME/autostart/<name>.desktop that runs one program.
#pragma once

#include <string>
#include <string_view>

namespace platform {

std::string autostart_entry_path(std::string_view name);
// Writes the entry (atomically) with the program as the quoted Exec command.
bool write_autostart_entry(std::string_view name, std::string_view program_path);
// True when no entry is left.
bool remove_autostart_entry(std::string_view name);
bool autostart_entry_exists(std::string_view name);

// The program path as one quoted argument of a desktop entry's Exec key,
// escaped for both the Exec quoting and the string value rules. Empty for a
// path that cannot be written there (relative, or with a line break).
std::string desktop_exec_quote(std::string_view program_path);

}  // namespace platform
