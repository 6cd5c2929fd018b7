// File and folder helpers of the setup programs. Results are errno values,
// 0 for success. Paths are absolute and use "/".
#pragma once

#include <unistd.h>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A descriptor, closed when it goes.
class setup_fd {
public:
    explicit setup_fd(int fd = -1) : fd_(fd) {}
    ~setup_fd() { reset(); }
    setup_fd(setup_fd&& other) noexcept : fd_(other.release()) {}
    setup_fd& operator=(setup_fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = other.release();
        }
        return *this;
    }
    setup_fd(const setup_fd&) = delete;
    setup_fd& operator=(const setup_fd&) = delete;
    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    explicit operator bool() const { return fd_ >= 0; }

private:
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int fd_;
};

// Work inside a folder that was opened once: every name is taken relative to
// its descriptor and a link is never followed, so nothing reaches outside it
// however the folder's content changes meanwhile.
//
// The folder `name` of `dir`; invalid (errno set) when it is missing or not a
// folder, a link to one included.
setup_fd OpenFolderAt(int dir, const std::string& name);
// Deletes the entry (a link as a link); when the folder refuses, it is made
// writable for its owner and it is tried once more.
unsigned DeleteEntryAt(int dir, const std::string& name);
// Deletes the entry with everything below it, depth first, links as links;
// stops at the first entry that stays and returns its error.
unsigned DeleteTreeAt(int dir, const std::string& name);
// The names in the folder, "." and ".." aside.
std::optional<std::vector<std::string>> FolderNamesAt(int dir);
// Writes the file through "<name>.part", renamed over it; a link or anything
// but a plain file under either name is refused (ELOOP, EEXIST), never written
// through.
unsigned WriteFileAt(int dir, const std::string& name, const std::string& bytes, unsigned mode);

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

// Makes the folder with every missing parent; on failure (errno set) the
// path it stopped at goes to `failed_at`.
bool MakeFolderPath(const std::string& folder, std::string* failed_at = nullptr);

// Why a folder to install into is refused.
enum class install_folder_refusal {
    none,
    cannot_make,       // it cannot be made, opened or written (`error` says why)
    link,              // the folder itself is a symbolic link
    foreign_owner,     // it, a folder above it or a link on the way belongs to another user (root aside)
    others_can_write,  // others can write it or a folder above it
};
struct opened_install_folder {
    setup_fd dir;  // valid exactly when nothing is refused
    install_folder_refusal refusal = install_folder_refusal::none;
    std::string failed_at;  // the folder the refusal is about
    int error = 0;
};
// The folder an install goes into, made with its missing parents and opened
// once, never through a link: every write of the install goes through this
// descriptor, so a folder renamed or swapped for a link meanwhile takes
// nothing elsewhere. The folder and every folder above it, found from the
// descriptor by "..", must belong to root or to this user, and no one else
// may write them either, by the mode bits or by a user or group the folder's
// ACL names (a group that is the user's private group aside), except a
// folder above that has the sticky bit (as /tmp): there others add entries
// of their own but cannot rename or remove the user's, so the folder below
// stays where it is. The folder itself never counts as sticky: others could
// put their own folders where the product's go. Nor may the default ACL of
// the folder, or of the folder above it where it is still to be made, let
// others write what is made there. A link on the way above it, followed by
// name at every start of the program, must be this user's or root's, and the
// folder holding it must pass the same rule. Nothing is made below a folder
// that is refused.
opened_install_folder OpenInstallFolder(const std::string& folder);

// The file of that name inside a folder the installer made; without it a
// folder is never deleted.
inline constexpr const char* kProductMarkerFile = ".Veltra_Cloud.install";
// True when `folder` may be deleted: absolute, carries the product marker, and
// is neither /, a home folder, a special folder of the user nor a system folder.
bool IsRemovableProductFolder(const std::string& folder);
// A folder that must never be deleted, marker or not.
bool IsProtectedFolder(const std::string& folder);
// Writes the marker into the folder (created with its parents when missing;
// a link as the folder is refused).
bool WriteProductMarker(const std::string& folder);
// Writes the marker into the open folder.
bool WriteProductMarkerAt(int dir);

// Beside the marker: what an install put into the folder, one path below it a
// line, folders ending in "/". A folder the client fills on its own ("Dump",
// and "Data" when it had to keep its data beside the program) ends in "/**":
// of its content only the files the client names go (crash dumps, its
// databases, logs and caches), and the folder once empty. Nothing else in the
// folder is the product's: an uninstall never touches it.
inline constexpr const char* kInstallManifestFile = ".Veltra_Cloud.manifest";
// Writes the paths, with each folder that holds one and that the install
// makes (a folder already there is not the install's). Exactly these: a
// manifest found in the folder adds nothing. Replaced atomically, never
// through a link, and never into a folder that is a link.
bool WriteInstallManifest(const std::string& folder, const std::vector<std::string>& paths);
// The same into the open folder.
bool WriteInstallManifestAt(int dir, const std::vector<std::string>& paths);
// The manifest's paths; nothing when the folder lacks the marker, or the
// manifest is missing, a link, no plain file, or written by neither this user
// nor root (someone else's word on what may go). Lines that would lead outside
// the folder are dropped. Whether an install wrote it at all is the caller's
// judgement: the install record must name the folder.
std::optional<std::vector<std::string>> ReadInstallManifest(const std::string& folder);
// Top-level names in the folder that `manifest` (an install's own, see
// above) does not list, the marker and the manifest aside; without one every
// name. Empty for a missing folder.
std::vector<std::string> ForeignEntries(const std::string& folder,
                                        const std::optional<std::vector<std::string>>& manifest);
// True for a file the client itself makes in the folder it fills (`client`,
// "Dump" or "Data"), named by its path below that folder.
bool IsClientMadeFile(const std::string& client, const std::string& relative);
// Removes what the manifest names, deepest first, except the top-level entry
// `keep` (the running uninstaller); folders only when empty, nothing through a
// link. Without `keep` the marker, the manifest and the folder itself go too,
// the folder only when empty. `kept` receives what stays that is not the
// product's, below the folder and sorted (a folder of someone else's as one
// entry ending in "/"). Returns the first error (ENOENT without a manifest).
unsigned RemoveInstalledFiles(const std::string& folder, const std::string& keep,
                              std::vector<std::string>* kept);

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
