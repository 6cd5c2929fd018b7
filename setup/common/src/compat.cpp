/*
 * Writes "1" under this program's path in the current user's persisted Compatibility Assistant
 * key, only if that key exists and the path is 1–260 characters.
 */
#include "setup/compat.h"

#include "platform/folders.h"
#include "platform/registry.h"

bool SuppressCompatAssistant() {
    static const char* key =
        "Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Compatibility Assistant\\Persisted";
    if (!platform::registry_key_exists(platform::registry_hive::current_user, key)) return false;
    const std::string self = platform::program_path();
    if (self.empty() || self.size() > 260) return false;
    return platform::registry_write_value(platform::registry_hive::current_user, key, self, "1");
}
