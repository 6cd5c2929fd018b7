// Where a window's skin files come from: a folder on disk, or a zip archive held
// in memory (the setup programs carry their skin inside their own payload).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace uikit {

class skin_source {
public:
    virtual ~skin_source() = default;
    // Bytes of a file named relative to the source; "\" and "/" both separate.
    // Names that climb out of the source ("..") are refused.
    virtual std::optional<std::string> read(std::string_view name) const = 0;
    // Identity used to share decoded images between windows of one source.
    virtual std::string key() const = 0;
};

// Folder source; `root` is an absolute folder.
std::shared_ptr<skin_source> folder_skin_source(std::string root);
// Zip archive in memory; nullptr when the bytes are no readable zip.
std::shared_ptr<skin_source> zip_skin_source(std::string zip_bytes);

// "a\\b/../c" -> "a/b/../c" with separators normalised and a leading "./" dropped;
// empty when the name is absolute or contains a ".." part.
std::string normalise_skin_name(std::string_view name);

// Folder of the running program, with a trailing "/".
std::string program_folder();

}  // namespace uikit
