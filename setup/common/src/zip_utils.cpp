/*
 * Extracts zip archives, from a file or from memory, into a target folder, and builds archives
 * from a folder tree with minizip. Extraction opens the target once and reaches everything through
 * descriptors. Entry by entry in archive order, it cleans the name with SafeEntryPath, opens or
 * makes each folder level with openat while refusing links and files in the way, and replaces an
 * existing file instead of writing through it. It stops at the first failing entry and leaves
 * earlier ones in place. The result is nonzero on failure, and when a zip_failure is given it also
 * receives the entry and a reason. Compression walks folders in name order and stores Unix modes
 * and times.
 */
#include "setup/zip_utils.h"

#include "platform/mem_zip.h"
#include "setup/debug_log.h"
#include "setup/file_helpers.h"
#include "setup/payload.h"

#include <dirent.h>
#include <fcntl.h>
#include <minizip/zip.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

// An empty folder becomes "/".
std::string with_slash(std::string folder) {
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

// Creates each prefix with mode 0755. Existing parts are accepted, and the final stat checks that
// the whole path is a folder.
bool make_folders(const std::string& folder) {
    const std::string path = with_slash(folder);
    for (std::size_t pos = 1; pos < path.size(); ++pos) {
        if (path[pos] != '/') continue;
        const std::string part = path.substr(0, pos);
        if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Says what stopped the extraction, when the caller asked.
int fail(zip_failure* failure, int result, const std::string& entry, const std::string& reason) {
    // failure may be null. The result is passed through so callers can return fail(...) directly.
    if (failure) *failure = {entry, reason};
    return result;
}

int fail_errno(zip_failure* failure, const std::string& entry) {
    // errno is read first, before building strings can change it.
    const int error = errno;
    return fail(failure, error, entry, std::strerror(error));
}

// Opens the folders of `relative` below `root` one by one, making the missing
// ones; an existing part that is not a real folder (a link, a file) is
// refused, so nothing written later can be led outside the root. The folder
// that holds the last name goes to `out`.
int open_folders_below(int root, const std::string& relative, setup_fd& out, zip_failure* failure,
                       bool for_every_user) {
    // root is duplicated through "." so the loop can replace dir freely while the caller's root
    // stays open. For "a/b/c", folders a and b are opened, and "c" is left to the caller.
    setup_fd dir(::openat(root, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return fail_errno(failure, relative);
    std::size_t start = 0;
    for (auto slash = relative.find('/'); slash != std::string::npos; slash = relative.find('/', start)) {
        const std::string name = relative.substr(start, slash - start);
        const std::string so_far = relative.substr(0, slash);
        start = slash + 1;
        // EEXIST is accepted here. OpenFolderAt then shows whether the existing name really is a
        // folder.
        if (::mkdirat(dir.get(), name.c_str(), 0755) != 0 && errno != EEXIST)
            return fail_errno(failure, so_far);
        setup_fd next = OpenFolderAt(dir.get(), name);
        // ENOTDIR or ELOOP is taken to mean a file or a link is in the way.
        if (!next && (errno == ENOTDIR || errno == ELOOP))
            return fail(failure, kZipEntryRefused, so_far, "a link or a file stands where a folder goes");
        if (!next) return fail_errno(failure, so_far);
        // Existing folders are set to 0755 too, so earlier modes or the umask cannot hide them
        // from other users.
        if (for_every_user && ::fchmod(next.get(), 0755) != 0) return fail_errno(failure, so_far);
        dir = std::move(next);
    }
    out = std::move(dir);
    return 0;
}

int extract_current(platform::mem_zip_reader& zip, int root, zip_failure* failure, bool for_every_user) {
    platform::mem_zip_entry info;
    int r = zip.current(info);
    if (r != 0) {
        DbgPrintA("zip entry refused: unreadable header or a name of %zu bytes or more\n",
                  platform::kMemZipNameLimit);
        return fail(failure, r, {}, "an entry's header is unreadable or its name too long");
    }
    const std::string& name = info.name;
    // An empty result means the name was refused.
    const std::string relative = SafeEntryPath(name);
    if (relative.empty()) {
        DbgPrintA("zip entry [%s] refused: outside the target folder\n", name.c_str());
        return fail(failure, kZipEntryRefused, name, "its name leads outside the folder");
    }
    const unsigned mode = info.mode;
    // Mode bits are trusted only from Unix-made entries, so only those can be refused as links.
    if (info.made_on_unix && S_ISLNK(mode)) {
        DbgPrintA("zip entry [%s] refused: a link\n", name.c_str());
        return fail(failure, kZipEntryRefused, name, "a link");
    }
    // A folder is either named with a trailing slash or marked as a directory by a Unix mode.
    const bool folder = relative.back() == '/' || (info.made_on_unix && S_ISDIR(mode));
    setup_fd parent;
    // A folder entry only has its folders opened or made. Nothing is written, and the descriptor
    // is dropped.
    if (folder)
        return open_folders_below(root, relative.back() == '/' ? relative : relative + "/", parent, failure,
                                  for_every_user);
    if (int made = open_folders_below(root, relative, parent, failure, for_every_user)) return made;

    // rfind gives npos for a top-level name, and npos + 1 is 0. So "a/b.txt" gives "b.txt", and
    // "x" gives "x".
    const std::string leaf = relative.substr(relative.rfind('/') + 1);
    struct stat st {};
    if (::fstatat(parent.get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        // Replaced, not written through: a running program or a link stays untouched.
        if (S_ISDIR(st.st_mode))
            return fail(failure, kZipEntryRefused, relative, "a folder stands where it goes");
        // Unlinking makes the O_EXCL open below create a fresh file instead of truncating the old
        // one.
        if (::unlinkat(parent.get(), leaf.c_str(), 0) != 0) return fail_errno(failure, relative);
    }
    // Unix permission bits are used when any are set, and 0644 otherwise. Mode 0100750 gives 0750,
    // which becomes 0755 for every user. 0600 becomes 0644.
    unsigned perms = (info.made_on_unix && (mode & 0777)) ? (mode & 0777) : 0644;
    // Whatever the package was built from: every user reads it, and runs its programs.
    if (for_every_user) perms = (perms & 0111) ? 0755 : 0644;
    setup_fd out(
        ::openat(parent.get(), leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, perms));
    if (!out) return fail_errno(failure, relative);
    const int fd = out.get();
    int write_error = 0;
    int result = zip.read_current(
        [&](const char* data, std::size_t n) {
            // Loops over partial writes and retries on EINTR. Returning false stops read_current.
            for (std::size_t done = 0; done < n;) {
                const ssize_t w = ::write(fd, data + done, n - done);
                if (w < 0) {
                    if (errno == EINTR) continue;
                    write_error = errno;
                    return false;
                }
                done += static_cast<std::size_t>(w);
            }
            return true;
        },
        UINT64_MAX);
    // A write error takes precedence over damaged data. A partly written file stays on disk in
    // either case.
    if (write_error)
        result = fail(failure, write_error, relative, std::strerror(write_error));
    else if (result)
        fail(failure, result, relative, "its data in the archive is damaged");
    ::fchmod(fd, perms);  // the umask does not get to drop executable bits
    // The descriptor is taken out of out and closed here, so a close error can be reported, but
    // only when nothing failed earlier.
    if (::close(out.release()) != 0 && !result) result = fail_errno(failure, relative);
    return result;
}

// Everything below the target is reached through its one descriptor.
int extract_all_at(const void* data, std::size_t size, int root, zip_failure* failure,
                   bool for_every_user = false) {
    auto zip = platform::mem_zip_reader::open(data, size);
    if (!zip) return fail(failure, kZipOpenFailed, {}, "the archive cannot be read");
    int result = 0;
    // Entries are visited with first() and then next(). An empty archive returns 0.
    for (std::uint64_t i = 0; i < zip->entry_count(); ++i) {
        result = i == 0 ? zip->first() : zip->next();
        if (result != 0) return fail(failure, result, {}, "the archive's list of entries is damaged");
        result = extract_current(*zip, root, failure, for_every_user);
        if (result != 0) break;
    }
    return result;
}

int extract_all(const void* data, std::size_t size, const std::string& target_folder, zip_failure* failure) {
    std::string failed_at;
    // MakeFolderPath names the part that failed, but the code returned is kZipOpenFailed rather
    // than errno.
    if (!MakeFolderPath(target_folder, &failed_at)) {
        fail_errno(failure, failed_at);
        return kZipOpenFailed;
    }
    // The folders above the target are the caller's choice; the target
    // itself is no link.
    std::string target = target_folder;
    while (target.size() > 1 && target.back() == '/') target.pop_back();
    // Trailing slashes were stripped above because a path ending in '/' resolves through a link,
    // which O_NOFOLLOW would then not refuse.
    setup_fd root(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!root) {
        fail_errno(failure, target_folder);
        return kZipOpenFailed;
    }
    return extract_all_at(data, size, root.get(), failure);
}

// A directory entry's name together with its lstat result, gathered so entries can be sorted
// before any is added.
struct walk_entry {
    std::string name;
    struct stat st;
};

int add_file(zipFile zip, const std::string& entry_name, const std::string& source, const struct stat& st) {
    zip_fileinfo info{};
    std::tm local{};
    ::localtime_r(&st.st_mtime, &local);
    info.tmz_date = {static_cast<uInt>(local.tm_sec),  static_cast<uInt>(local.tm_min),
                     static_cast<uInt>(local.tm_hour), static_cast<uInt>(local.tm_mday),
                     static_cast<uInt>(local.tm_mon),  static_cast<uInt>(local.tm_year + 1900)};
    // The Unix mode goes in the high 16 bits of the external attributes, where extraction reads it
    // back.
    info.external_fa = static_cast<uLong>(st.st_mode & 0xffff) << 16;
    const bool folder = S_ISDIR(st.st_mode);
    // Zip64 is used only for files of 0xffffffff bytes or more, and never for folders.
    const int zip64 = !folder && static_cast<std::uint64_t>(st.st_size) >= 0xffffffffULL;
    // Made on Unix (3), so the mode in the external attributes is read back.
    int r =
        zipOpenNewFileInZip4_64(zip, entry_name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                folder ? 0 : Z_DEFLATED, folder ? 0 : Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS,
                                DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, (3 << 8) | 45, 0, zip64);
    if (r != ZIP_OK) return r;
    int result = 0;
    // Folder entries are stored with no data and no compression.
    if (!folder) {
        int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            result = errno;
        } else {
            std::vector<char> buffer(1 << 20);
            while (true) {
                ssize_t n = ::read(fd, buffer.data(), buffer.size());
                if (n < 0) {
                    if (errno == EINTR) continue;
                    result = errno;
                    break;
                }
                if (n == 0) break;
                result = zipWriteInFileInZip(zip, buffer.data(), static_cast<unsigned>(n));
                if (result != ZIP_OK) break;
            }
            ::close(fd);
        }
    }
    // The entry is closed even after a read error so the archive stays consistent. The first error
    // wins.
    const int closed = zipCloseFileInZip(zip);
    return result ? result : closed;
}

// An unreadable folder adds nothing and still returns 0. lstat means links are not followed, and
// names it fails on are skipped.
int compress_walk(const std::string& source_folder, const std::string& prefix, zipFile zip) {
    const std::string source = with_slash(source_folder);
    DIR* dir = ::opendir(source.c_str());
    if (!dir) return 0;
    std::vector<walk_entry> entries;
    while (dirent* d = ::readdir(dir)) {
        if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
        walk_entry e{d->d_name, {}};
        if (::lstat((source + e.name).c_str(), &e.st) == 0) entries.push_back(std::move(e));
    }
    ::closedir(dir);
    // Sorting by name makes the entry order independent of readdir order.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    for (const auto& e : entries) {
        // With prefix "app", the file "bin/x" is stored as "app/bin/x".
        const std::string entry_name = prefix.empty() ? e.name : prefix + "/" + e.name;
        int r = 0;
        if (S_ISDIR(e.st.st_mode)) {
            // A folder's own entry, with a trailing slash, is written before its contents.
            r = add_file(zip, entry_name + "/", source + e.name, e.st);
            if (r == 0) r = compress_walk(source + e.name + "/", entry_name, zip);
        } else if (S_ISREG(e.st.st_mode)) {
            r = add_file(zip, entry_name, source + e.name, e.st);
        } else {
            // Links and devices are no part of a product; extraction refuses them anyway.
            DbgPrintA("CompressDirToZip skips [%s%s]: not a file\n", source.c_str(), e.name.c_str());
        }
        if (r != 0) return r;
    }
    return 0;
}

}  // namespace

// Turns backslashes into slashes, then refuses with "" any name that is empty, absolute, holds a
// NUL, has a drive letter or has a ".." part. Empty and "." parts are dropped. "./a//b" gives
// "a/b", "a/b/" keeps its slash, and "x\..\y" is refused.
std::string SafeEntryPath(const std::string& entry_name) {
    std::string name = entry_name;
    std::replace(name.begin(), name.end(), '\\', '/');
    if (name.empty() || name[0] == '/' || name.find('\0') != std::string::npos) return {};
    if (name.size() >= 2 && name[1] == ':') return {};  // a drive letter
    std::string out;
    std::size_t start = 0;
    // Runs once past the last slash so the final part is seen, even when it is empty.
    while (start <= name.size()) {
        auto slash = name.find('/', start);
        const bool last = slash == std::string::npos;
        const std::string part = name.substr(start, last ? std::string::npos : slash - start);
        if (part == "..") return {};
        if (!part.empty() && part != ".") {
            out += part;
            if (!last) out += '/';
        }
        if (last) break;
        start = slash + 1;
    }
    return out;
}

int ExtractZipToDir(const std::string& zip_path, const std::string& target_folder, zip_failure* failure) {
    std::string failed_at;
    if (!MakeFolderPath(target_folder, &failed_at)) {
        fail_errno(failure, failed_at);
        return kZipOpenFailed;
    }
    // ReadWholeFile leaves errno set, so fail_errno reports why the archive could not be read.
    const auto bytes = ReadWholeFile(zip_path, nullptr);
    if (!bytes) {
        fail_errno(failure, zip_path);
        return kZipOpenFailed;
    }
    return extract_all(bytes->data(), bytes->size(), target_folder, failure);
}

int ExtractMemZipToDir(const void* data, std::size_t size, const std::string& target_folder,
                       zip_failure* failure) {
    return extract_all(data, size, target_folder, failure);
}

// The caller's descriptor becomes the root and stays open. Only this path can ask for files
// readable by every user.
int ExtractMemZipToDirAt(const void* data, std::size_t size, int target_folder, zip_failure* failure,
                         bool for_every_user) {
    return extract_all_at(data, size, target_folder, failure, for_every_user);
}

// Lists the cleaned paths in archive order, adding a slash to Unix folders. Any unreadable entry
// or refused name makes the whole result nullopt. Links are not checked here.
std::optional<std::vector<std::string>> MemZipEntryPaths(const void* data, std::size_t size) {
    auto zip = platform::mem_zip_reader::open(data, size);
    if (!zip) return std::nullopt;
    std::vector<std::string> paths;
    for (std::uint64_t i = 0; i < zip->entry_count(); ++i) {
        platform::mem_zip_entry info;
        if ((i == 0 ? zip->first() : zip->next()) != 0 || zip->current(info) != 0) return std::nullopt;
        std::string relative = SafeEntryPath(info.name);
        if (relative.empty()) return std::nullopt;
        if (info.made_on_unix && S_ISDIR(info.mode) && relative.back() != '/') relative += '/';
        paths.push_back(std::move(relative));
    }
    return paths;
}

// size receives the fstat size even if reading fails later. A short read ends the loop, so a file
// that shrank fails with EIO, and a file that grew is read only up to its stat size.
std::optional<std::string> ReadWholeFile(const std::string& path, std::uint64_t* size) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int e = errno;
        ::close(fd);
        errno = e;
        return std::nullopt;
    }
    const auto total = static_cast<std::uint64_t>(st.st_size);
    if (size) *size = total;
    std::string bytes;
    bytes.resize(total);
    std::uint64_t done = 0;
    while (done < total) {
        const auto step = static_cast<std::size_t>(std::min<std::uint64_t>(total - done, 1 << 20));
        const ssize_t n = ::read(fd, bytes.data() + done, step);
        // An interrupted read is retried without counting anything.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int e = errno;
            ::close(fd);
            errno = e;
            return std::nullopt;
        }
        done += static_cast<std::uint64_t>(n);
        if (static_cast<std::size_t>(n) < step) break;
    }
    ::close(fd);
    if (done != total) {
        errno = EIO;
        return std::nullopt;
    }
    return bytes;
}

namespace ZipUtils {

int CompressDirToZip(const std::string& source_folder, const std::string& archive_name,
                     const std::string& archive_folder, const std::string& prefix, void* open_archive) {
    // Its result is ignored; a missing folder shows up as zipOpen64 failing.
    make_folders(archive_folder);
    zipFile zip = static_cast<zipFile>(open_archive);
    // A caller may pass an archive that is already open, so several folders can go into one
    // archive under different prefixes. That archive is left open for the caller to close.
    const bool own = zip == nullptr;
    if (own) {
        zip = zipOpen64((with_slash(archive_folder) + archive_name).c_str(), APPEND_STATUS_CREATE);
        if (!zip) return kZipOpenFailed;
    }
    int result = compress_walk(source_folder, prefix, zip);
    if (own) {
        const int closed = zipClose(zip, nullptr);
        // A close error is reported only when the walk itself succeeded.
        if (!result) result = closed;
    }
    return result;
}

bool UpdateResFile(const std::string& source_file, const std::string& target_program, const std::string& type,
                   unsigned id) {
    if (source_file.empty() || target_program.empty() || type.empty()) {
        errno = EINVAL;
        return false;
    }
    std::uint64_t size = 0;
    auto bytes = ReadWholeFile(source_file, &size);
    if (!bytes) return false;
    // The whole file is passed as the payload, and a nonzero result is stored in errno.
    const int r = setup::set_payload_resource(target_program, type, id, *bytes);
    if (r != 0) errno = r;
    return r == 0;
}

}  // namespace ZipUtils
