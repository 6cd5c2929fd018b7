// File and folder helpers of the setup programs. Results are errno values,
// 0 for success. Paths are absolute and use "/".
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The path up to and including its last "/". Without one: nothing, the
// assertion line on the debugger output, errno kept.
std::optional<std::string> GetParentPathA(std::string_view path);
std::optional<std::string> GetParentPathW(std::string_view path);

// Deletes a file (or a symbolic link, never its target). When the folder
// refuses it, the folder is made writable for its owner and it is tried once more.
unsigned ForceDeleteFileA(const std::string& path);
unsigned ForceDeleteFile(const std::string& path);
// Deletes a folder tree depth first, links as links; stops at the first
// entry that stays and returns its error. No safety check of its own: callers
// go through IsRemovableProductFolder first.
unsigned ForceDeleteDirectoryA(const std::string& path);
unsigned ForceDeleteDirectory(const std::string& path);

// The file of that name inside a folder the installer made; without it a
// folder is never deleted.
inline constexpr const char* kProductMarkerFile = ".Veltra_Cloud.install";
// True when `folder` may be deleted: absolute, carries the product marker, and
// is neither /, a home folder, a special folder of the user nor a system folder.
bool IsRemovableProductFolder(const std::string& folder);
// A folder that must never be deleted, marker or not.
bool IsProtectedFolder(const std::string& folder);
// Writes the marker into the folder (created with its parents when missing).
bool WriteProductMarker(const std::string& folder);

// Beside the marker: what an install put into the folder, one path below it a
// line, folders ending in "/". A folder the client fills on its own (crash
// dumps) ends in "/**" and goes with its content. Nothing else in the folder
// is the product's: an uninstall never touches it.
inline constexpr const char* kInstallManifestFile = ".Veltra_Cloud.manifest";
// Writes the paths, each folder that holds one included, merged with a
// manifest already there (so a repeated install forgets nothing). Replaced
// atomically.
bool WriteInstallManifest(const std::string& folder, const std::vector<std::string>& paths);
// The manifest's paths; nothing when it is missing. Lines that would lead
// outside the folder are dropped.
std::optional<std::vector<std::string>> ReadInstallManifest(const std::string& folder);
// Top-level names in the folder that no install of the product put there
// (the marker and the manifest aside). Empty for a missing folder.
std::vector<std::string> ForeignEntries(const std::string& folder);
// Removes what the manifest names, deepest first, except the top-level entry
// `keep` (the running uninstaller); folders only when empty, nothing through a
// link. Without `keep` the marker, the manifest and the folder itself go too,
// the folder only when empty. `others_left` tells whether entries that are
// not the product's stay. Returns the first error (ENOENT without a manifest).
unsigned RemoveInstalledFiles(const std::string& folder, const std::string& keep, bool* others_left);

struct file_time {
    std::int64_t seconds = 0;
    long nanoseconds = 0;
};
// Creation time (birth time where the file system keeps one), last access, last write.
unsigned GetFileTimesA(const std::string& path, file_time* creation, file_time* access, file_time* write);
unsigned GetFileTimesW(const std::string& path, file_time* creation, file_time* access, file_time* write);
// Access and write times are set; Linux cannot set a creation time, which is ignored.
unsigned SetFileTimesA(const std::string& path, const file_time* creation, const file_time* access,
                       const file_time* write);
unsigned SetFileTimesW(const std::string& path, const file_time* creation, const file_time* access,
                       const file_time* write);

// One read or write at a 64-bit offset; `done` is set to 0 first.
unsigned ReadAtOffset(int fd, std::uint64_t offset, std::uint32_t count, void* buffer, std::uint32_t* done);
unsigned WriteAtOffset(int fd, std::uint64_t offset, std::uint32_t count, const void* buffer,
                       std::uint32_t* done);
// In steps of at most `chunk` bytes; a short step ends the loop with 0 (end of file).
unsigned ReadAtOffsetChunked(int fd, std::uint32_t chunk, std::uint64_t offset, std::uint64_t total,
                             void* buffer, std::uint64_t* done);
unsigned WriteAtOffsetChunked(int fd, std::uint32_t chunk, std::uint64_t offset, std::uint64_t total,
                              const void* buffer, std::uint64_t* done);

// An exclusive hold on an open volume (block device) against other holders;
// dismounting is not the business of a desktop program here (EOPNOTSUPP).
unsigned LockVolume(int fd);
unsigned UnlockVolume(int fd);
unsigned DismountVolume(int fd);
