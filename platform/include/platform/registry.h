// A small stand-in for the registry: per-hive folders of keys, each key a
// folder holding its values in one text file that is replaced atomically.
//
// HKLM lives in /etc/Veltra_Cloud, HKCU in $XDG_CONFIG_HOME/Veltra_Cloud
// (~/.config/Veltra_Cloud). VELTRA_PLATFORM_ROOT, when set, holds both as
// "HKLM" and "HKCU" (tests). Key paths use "\" between their parts; parts and
// value names compare without regard to ASCII case, as the registry does.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

enum class registry_hive { local_machine, current_user };

std::string registry_hive_folder(registry_hive hive);

bool registry_key_exists(registry_hive hive, std::string_view key);
// Creates the key with all missing parents; true when it exists afterwards.
bool registry_create_key(registry_hive hive, std::string_view key);
// Nothing when the key or the value is missing or cannot be read.
std::optional<std::string> registry_read_value(registry_hive hive, std::string_view key,
                                               std::string_view name);
// Creates the key when missing.
bool registry_write_value(registry_hive hive, std::string_view key, std::string_view name,
                          std::string_view value);
// True when the value existed and is gone.
bool registry_delete_value(registry_hive hive, std::string_view key, std::string_view name);
// Removes the key with its values when it has no sub-keys, then every parent
// key left without values or sub-keys, and the hive's folder when it is empty.
// True when the key is gone.
bool registry_delete_key(registry_hive hive, std::string_view key);

}  // namespace platform
