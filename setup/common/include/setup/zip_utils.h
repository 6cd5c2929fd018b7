// Zip archives on minizip/zlib, and storing a file as a program's resource.
// Results: 0 success; 512 when the target folder cannot be made or the archive
// not opened or created; 513 when an entry would land outside the target
// folder or is a link; any other value is minizip's own code (or errno).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

inline constexpr int kZipOpenFailed = 512;
inline constexpr int kZipEntryRefused = 513;

// What stopped an extraction: the entry (or the folder) it failed at, empty
// when the archive itself was at fault, and why (the system's text for its
// error, or why the entry was refused).
struct zip_failure {
    std::string entry;
    std::string reason;
};

// Extracts every entry in archive order into `target_folder` (made with its
// parents when missing; a link as the folder is refused), keeping executable
// bits; stops at the first failure, which `failure` describes when given.
int ExtractZipToDir(const std::string& zip_path, const std::string& target_folder,
                    zip_failure* failure = nullptr);
int ExtractMemZipToDir(const void* data, std::size_t size, const std::string& target_folder,
                       zip_failure* failure = nullptr);
// The same into a folder already open (see OpenInstallFolder). For every
// user: files the archive holds become 0644 (0755 with any executable bit)
// and its folders 0755, whatever modes it carries.
int ExtractMemZipToDirAt(const void* data, std::size_t size, int target_folder,
                         zip_failure* failure = nullptr, bool for_every_user = false);
// The paths below the target folder that extracting the archive writes, in
// archive order, folders ending in "/"; nothing when the archive is unreadable
// or any entry would be refused.
std::optional<std::vector<std::string>> MemZipEntryPaths(const void* data, std::size_t size);

// Resident name of the entry inside the target folder: "a\\b" and "a/b" name
// the same file; empty for a name that is absolute or climbs out ("..").
std::string SafeEntryPath(const std::string& entry_name);

// The file's bytes (exactly its size); nothing with errno set on failure.
std::optional<std::string> ReadWholeFile(const std::string& path, std::uint64_t* size);

namespace ZipUtils {

// Packs `source_folder` (ending with "/") into archive_folder + archive_name.
// Entries are named by their paths below the source, with `prefix` and "/" in
// front when given, folders as their own entries ending in "/"; names are
// walked in sorted order. `open_archive` continues an archive already open
// (a zipFile); without it the archive is created and closed here. A source
// that cannot be read adds nothing.
int CompressDirToZip(const std::string& source_folder, const std::string& archive_name,
                     const std::string& archive_folder, const std::string& prefix = {},
                     void* open_archive = nullptr);

// Stores the bytes of `source_file` as resource (type, id) of the program
// `target_program`, in its appended payload (64-bit sizes). False with errno
// set when a path or the type is missing or a step failed.
bool UpdateResFile(const std::string& source_file, const std::string& target_program, const std::string& type,
                   unsigned id);

}  // namespace ZipUtils
