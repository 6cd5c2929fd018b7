/*
 * Stores registry-style keys and named values as folders and files. key_folder maps each key path
 * to a folder under the hive's root, and the key's values live in one text file there, one escaped
 * name=value pair per line. Reads load the whole file and pick a value by name without regard to
 * ASCII case. Writes and deletes take the key's lock file, reload the list, change it in memory
 * and store it back through an atomic replace. Deleting a key removes its files and folder, then
 * any emptied parent folders up to the hive root.
 */
#include "platform/registry.h"

#include "unique_fd.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>
#include <vector>

namespace platform {
namespace {

using detail::unique_fd;

constexpr const char* values_file = ".values";
constexpr const char* lock_file = ".lock";

// An unset variable and one set to the empty string both give an empty string, and callers treat
// that as absent.
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

std::string config_home() {
    std::string xdg = env("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored in favour of HOME. With neither usable the result is
    // empty, which leaves the current-user hive without a folder.
    if (!xdg.empty() && xdg[0] == '/') return xdg;
    std::string home = env("HOME");
    return home.empty() ? std::string() : home + "/.config";
}

char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Equality ignores ASCII case only, so "Path" and "PATH" name the same value; bytes outside A-Z
// must match exactly.
bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// The key's folder, or empty when the key path holds a part that could leave
// the hive ("..", "/", NUL) or is empty.
std::string key_folder(registry_hive hive, std::string_view key) {
    std::string root = registry_hive_folder(hive);
    if (root.empty()) return {};
    std::string out = root;
    std::size_t pos = 0;
    // The <= lets the last part be checked: the text after the final backslash, or the whole key
    // when there is none. A trailing backslash gives an empty last part and rejects the key.
    // Example: root /r and key Soft\App give /r/soft/app.
    while (pos <= key.size()) {
        std::size_t next = key.find('\\', pos);
        if (next == std::string_view::npos) next = key.size();
        std::string_view part = key.substr(pos, next - pos);
        // Any part starting with a dot is rejected, not only "..". This also keeps a sub-key from
        // taking the name of the .values or .lock file.
        if (part.empty() || part[0] == '.') return {};
        out += '/';
        for (char c : part) {
            if (c == '/' || c == '\0') return {};
            // Parts are lowercased, so keys, like value names, match without regard to ASCII case.
            out += lower(c);
        }
        pos = next + 1;
    }
    return out;
}

unsigned folder_mode(registry_hive hive) {
    // The current user's keys are private to their owner; machine keys may be read by all.
    return hive == registry_hive::current_user ? 0700 : 0755;
}

// '=' is written as \e, so the first '=' on a stored line always separates name from value.
// Escaped newlines keep each pair on one line.
std::string escape(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '=':
                out += "\\e";
                break;
            case '\0':
                out += "\\0";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string unescape(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        switch (text[++i]) {
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 'e':
                out += '=';
                break;
            case '0':
                out += '\0';
                break;
            default:
                out += text[i];
        }
    }
    return out;
}

using value_list = std::vector<std::pair<std::string, std::string>>;

// Returns false only when the file cannot be read, as with a key whose values were never stored.
// Lines without '=' are skipped, and pairs are appended in file order.
bool load_values(const std::string& folder, value_list& out) {
    std::string text;
    if (!detail::read_file(folder + "/" + values_file, text)) return false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + pos, end - pos);
        auto eq = line.find('=');
        if (eq != std::string_view::npos)
            out.emplace_back(unescape(line.substr(0, eq)), unescape(line.substr(eq + 1)));
        pos = end + 1;
    }
    return true;
}

bool store_values(registry_hive hive, const std::string& folder, const value_list& values) {
    std::string text;
    // Each pair ends with a newline. An empty list writes an empty file rather than removing it.
    for (const auto& [name, value] : values) text += escape(name) + "=" + escape(value) + "\n";
    return detail::write_file_atomic(folder + "/" + values_file, text,
                                     hive == registry_hive::current_user ? 0600 : 0644);
}

// Serialises read-modify-write cycles of one key between threads and processes.
class key_lock {
public:
    // The lock lasts as long as the object: unique_fd's destructor closes the descriptor, which
    // releases the flock. If opening or locking fails, locked() stays false and callers give up.
    explicit key_lock(const std::string& folder)
        : fd_(::open((folder + "/" + lock_file).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        if (fd_.valid()) locked_ = ::flock(fd_.get(), LOCK_EX) == 0;
    }
    bool locked() const { return locked_; }

private:
    unique_fd fd_;
    bool locked_ = false;
};

}  // namespace

std::string registry_hive_folder(registry_hive hive) {
    std::string root = env("VELTRA_PLATFORM_ROOT");
    // With the root variable set, both hives sit side by side under it, in HKLM and HKCU folders.
    if (!root.empty()) return root + (hive == registry_hive::local_machine ? "/HKLM" : "/HKCU");
    if (hive == registry_hive::local_machine) return "/etc/Veltra_Cloud";
    std::string config = config_home();
    return config.empty() ? std::string() : config + "/Veltra_Cloud";
}

bool registry_key_exists(registry_hive hive, std::string_view key) {
    std::string folder = key_folder(hive, key);
    return !folder.empty() && detail::is_directory(folder);
}

bool registry_create_key(registry_hive hive, std::string_view key) {
    std::string folder = key_folder(hive, key);
    return !folder.empty() && detail::make_folders(folder, folder_mode(hive));
}

std::optional<std::string> registry_read_value(registry_hive hive, std::string_view key,
                                               std::string_view name) {
    std::string folder = key_folder(hive, key);
    value_list values;
    // A key without a values file reads as having no values.
    if (folder.empty() || !load_values(folder, values)) return std::nullopt;
    for (auto& [n, v] : values)
        if (same_name(n, name)) return std::move(v);
    return std::nullopt;
}

bool registry_write_value(registry_hive hive, std::string_view key, std::string_view name,
                          std::string_view value) {
    std::string folder = key_folder(hive, key);
    // The key's folders are created first, so a value can be written to a key that was never
    // created.
    if (folder.empty() || !detail::make_folders(folder, folder_mode(hive))) return false;
    key_lock lock(folder);
    if (!lock.locked()) return false;
    value_list values;
    // A failed load leaves the list empty, so a missing values file simply starts a new one.
    load_values(folder, values);
    bool replaced = false;
    for (auto& [n, v] : values) {
        // Every pair with a matching name is updated, and the stored spelling of the name is kept.
        if (same_name(n, name)) {
            v = std::string(value);
            replaced = true;
        }
    }
    if (!replaced) values.emplace_back(std::string(name), std::string(value));
    return store_values(hive, folder, values);
}

bool registry_delete_value(registry_hive hive, std::string_view key, std::string_view name) {
    std::string folder = key_folder(hive, key);
    if (folder.empty() || !detail::is_directory(folder)) return false;
    key_lock lock(folder);
    if (!lock.locked()) return false;
    value_list values;
    if (!load_values(folder, values)) return false;
    auto before = values.size();
    std::erase_if(values, [&](const auto& item) { return same_name(item.first, name); });
    // Returns false when no value had the name, and the file is left untouched.
    if (values.size() == before) return false;
    return store_values(hive, folder, values);
}

bool registry_delete_key(registry_hive hive, std::string_view key) {
    const std::string folder = key_folder(hive, key);
    if (folder.empty() || !detail::is_directory(folder)) return false;
    {
        // The values file is removed while the lock is held, so it cannot go while a writer holds
        // the key. The lock file is unlinked only after the block's end releases the lock.
        key_lock lock(folder);
        if (!lock.locked()) return false;
        ::unlink((folder + "/" + values_file).c_str());
    }
    ::unlink((folder + "/" + lock_file).c_str());
    // A key with sub-keys stays (its values are gone); so do parents in use.
    if (::rmdir(folder.c_str()) != 0) return false;
    const std::string root = registry_hive_folder(hive);
    // Walks up one folder at a time while the path is longer than the root. Example: with root /r
    // and folder /r/a/b, it tries /r/a and then stops at /r.
    for (std::string parent = folder.substr(0, folder.rfind('/')); parent.size() > root.size();
         parent = parent.substr(0, parent.rfind('/'))) {
        value_list values;
        // A parent that still holds values is itself a key, so the walk stops there.
        if (load_values(parent, values) && !values.empty()) break;
        ::unlink((parent + "/" + values_file).c_str());
        ::unlink((parent + "/" + lock_file).c_str());
        if (::rmdir(parent.c_str()) != 0) break;
    }
    ::rmdir(root.c_str());  // only when nothing else is kept there
    // Returns true once the key's own folder is gone, whether or not any parent or the root could
    // be removed.
    return true;
}

}  // namespace platform
