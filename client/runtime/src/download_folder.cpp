#include "runtime/download_folder.h"

#include "platform/users.h"
#include "runtime/file_helpers.h"
#include "runtime/md5.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <functional>
#include <utility>
#include <vector>

namespace {

std::string without_trailing_slash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// The part of folder below root ("" for root itself); false when folder is
// not root and does not lie below it.
bool path_below(const std::string& root, const std::string& folder, std::string& below) {
    const std::string r = without_trailing_slash(root);
    const std::string f = without_trailing_slash(folder);
    if (f == r) {
        below.clear();
        return true;
    }
    const std::string prefix = r == "/" ? r : r + "/";
    if (f.compare(0, prefix.size(), prefix) != 0) return false;
    below = f.substr(prefix.size());
    return true;
}

// Makes path and the folders above it that are missing, by name, adding
// those it made to made (when given), the outermost first.
void make_folders(const std::string& path, std::vector<std::string>* made) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) == 0) return;
    const std::size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0) make_folders(path.substr(0, slash), made);
    if (::mkdir(path.c_str(), made_folder_mode) == 0 && made) made->push_back(path);
}

bool is_plain_name(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

}  // namespace

std::string download_folder_of(const std::string& save_path, const std::string& folder) {
    std::string below;
    if (!save_path.empty() && is_plain_absolute_path(save_path) && path_below(save_path, folder, below))
        return without_trailing_slash(save_path);
    return folder;
}

download_folder::download_folder(const std::string& root, const std::string& folder, bool make_missing,
                                 std::vector<std::string>* made) {
    std::string below;
    if (!is_plain_absolute_path(root) || !is_plain_absolute_path(folder) || !path_below(root, folder, below))
        return;
    // The download folder itself is the user's choice, made as the engine
    // would make it, through whatever links the user put above it.
    if (make_missing) make_folders(without_trailing_slash(root), made);
    int current = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (current < 0) {
        if (errno == ENOENT) state = status::missing;
        return;
    }
    const std::string base = without_trailing_slash(root);
    std::size_t start = 0;
    while (start < below.size()) {
        std::size_t end = below.find('/', start);
        if (end == std::string::npos) end = below.size();
        const std::string part = below.substr(start, end - start);
        start = end + 1;
        if (part.empty()) continue;
        // Made where missing; a link made meanwhile is found below and refused.
        if (make_missing && ::mkdirat(current, part.c_str(), made_folder_mode) == 0 && made)
            made->push_back((base == "/" ? std::string() : base) + "/" + below.substr(0, end));
        // O_PATH with O_NOFOLLOW opens a link itself: what it is decides.
        const int next = ::openat(current, part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        const int error = errno;
        ::close(current);
        if (next < 0) {
            if (error == ENOENT) state = status::missing;
            return;
        }
        struct stat st {};
        if (::fstat(next, &st) != 0 || !S_ISDIR(st.st_mode)) {
            ::close(next);
            return;
        }
        current = next;
    }
    fd = current;
    state = status::opened;
}

download_folder::~download_folder() {
    if (fd >= 0) ::close(fd);
}

download_folder::entry download_folder::look(const std::string& name) const {
    if (!is_plain_name(name)) return entry::other;
    if (fd < 0) return missing() ? entry::missing : entry::other;
    struct stat st {};
    if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? entry::missing : entry::other;
    if (S_ISREG(st.st_mode)) return entry::regular;
    return S_ISDIR(st.st_mode) ? entry::folder : entry::other;
}

bool download_folder::remove(const std::string& name) const {
    return fd >= 0 && is_plain_name(name) && ::unlinkat(fd, name.c_str(), 0) == 0;
}

// ---------------------------------------------------------------- who may change the folder

namespace {

// A group whose only member is this user (the private group many desktops
// give each user) lets no one else write.
bool holds_others(gid_t group, const user_facts& users) {
    const std::vector<std::string> members = users.group_members(group);
    if (members.empty() || users.user_name.empty()) return true;
    return std::any_of(members.begin(), members.end(),
                       [&](const std::string& name) { return name != users.user_name; });
}

// The deepest folder of path that is there, opened, and its path; -1 when
// none can be.
int open_nearest_folder(std::string path, std::string& nearest) {
    for (;;) {
        const int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        nearest = path;
        if (fd >= 0 || errno != ENOENT || path == "/") return fd;
        const std::size_t slash = path.rfind('/');
        path = slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
    }
}

}  // namespace

download_folder_trust judge_download_folder(const std::vector<folder_facts>& chain, std::size_t own,
                                            const user_facts& users) {
    // The users and groups an ACL names with write, this user and root aside.
    const auto names_others = [&](const platform::folder_acl& acl) {
        return std::any_of(acl.writing_users.begin(), acl.writing_users.end(),
                           [&](uid_t uid) { return uid != users.user && !users.system_owner(uid); }) ||
               std::any_of(acl.writing_groups.begin(), acl.writing_groups.end(),
                           [&](gid_t gid) { return holds_others(gid, users); });
    };
    for (std::size_t i = 0; i < chain.size(); ++i) {
        const folder_facts& f = chain[i];
        if (f.owner != users.user && !users.system_owner(f.owner))
            return download_folder_trust::foreign_owner;
        // With an ACL the group bits are its mask; the owning group's own
        // entry says what the group may do.
        const bool group_writes = f.acl.present ? f.acl.group_writes : (f.mode & S_IWGRP) != 0;
        const bool others_write = f.acl.unreadable || (f.mode & S_IWOTH) != 0 ||
                                  (group_writes && holds_others(f.group, users)) || names_others(f.acl);
        // The sticky bit keeps others from renaming what is in a folder, not
        // from putting names of their own into it.
        if (others_write && (i < own || (f.mode & S_ISVTX) == 0))
            return download_folder_trust::others_can_write;
        if (i >= own) continue;
        // What the client and the engine make here asks for every write bit
        // and takes the default ACL's entries as they are, its owning group's
        // entry for the group that what is made gets.
        const platform::folder_acl& made = f.default_acl;
        const gid_t made_group = (f.mode & S_ISGID) != 0 ? f.group : users.group;
        if (made.unreadable || made.other_writes || (made.group_writes && holds_others(made_group, users)) ||
            names_others(made))
            return download_folder_trust::others_can_write;
    }
    return download_folder_trust::trusted;
}

const user_facts& system_user_facts() {
    static const user_facts facts = [] {
        user_facts f;
        f.user = ::geteuid();
        f.user_name = platform::user_name(f.user);
        f.group = ::getegid();
        f.system_owner = [](uid_t uid) { return uid == 0 || platform::unmapped_owner(uid); };
        f.group_members = platform::group_members;
        return f;
    }();
    return facts;
}

namespace {

// The chain check_download_folder judges; false when there is none to judge.
bool read_folder_chain(const std::string& root, const std::string& folder,
                       download_folder_memo::chain& chain) {
    if (!is_plain_absolute_path(folder)) return false;
    struct stat root_st {};
    const bool root_there = is_plain_absolute_path(root) && ::stat(root.c_str(), &root_st) == 0;
    std::string nearest;
    const int leaf = open_nearest_folder(without_trailing_slash(folder), nearest);
    if (leaf < 0) return false;
    std::vector<std::pair<dev_t, ino_t>> seen;
    // Where the download folder is missing, the folder that will hold it is judged as it.
    chain.own = 1;
    const auto walk_up = [&](int current, bool first) {
        // The first walk starts in the folders the client makes things in,
        // up to the download folder where it is there, else in the one that
        // will hold it.
        bool makes_here = first;
        for (;;) {
            struct stat st {};
            if (::fstat(current, &st) != 0) break;
            if (std::find(seen.begin(), seen.end(), std::make_pair(st.st_dev, st.st_ino)) != seen.end())
                break;
            seen.emplace_back(st.st_dev, st.st_ino);
            chain.facts.push_back(
                {st.st_uid, st.st_gid, st.st_mode, platform::read_folder_acl(current),
                 makes_here ? platform::read_folder_acl(current, platform::acl_kind::default_for_new)
                            : platform::folder_acl{}});
            chain.identities.push_back({st.st_dev, st.st_ino});
            if (first && root_there && st.st_dev == root_st.st_dev && st.st_ino == root_st.st_ino) {
                chain.own = chain.facts.size();
                makes_here = false;
            }
            if (!root_there) makes_here = false;
            const int up = ::openat(current, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
            struct stat above {};
            if (up < 0 || ::fstat(up, &above) != 0 ||
                (above.st_dev == st.st_dev && above.st_ino == st.st_ino)) {
                if (up >= 0) ::close(up);
                break;
            }
            ::close(current);
            current = up;
        }
        ::close(current);
    };
    // Where the folder really lies, then where each folder named on the way
    // lies: a link on the way is followed by name at every open, so the
    // folder that holds it must be safe too, and so must the names in its
    // target; and the link itself is its owner's to re-point.
    walk_up(leaf, true);
    int links = 0;
    const std::function<void(const std::string&)> judge_way = [&](const std::string& path) {
        for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
            const std::string named = path.substr(0, slash);
            struct stat st {};
            if (::lstat(named.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
                chain.link_owners.push_back(st.st_uid);
                std::string target(PATH_MAX, '\0');
                const ssize_t n = ::readlink(named.c_str(), target.data(), target.size());
                // Past as many links as the kernel follows, the path leads nowhere.
                if (n > 0 && ++links <= 40) {
                    target.resize(static_cast<std::size_t>(n));
                    judge_way(target[0] == '/' ? target : named.substr(0, named.rfind('/')) + "/" + target);
                }
            }
            if (slash == std::string::npos) return;
            if (const int on_way = ::open(named.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); on_way >= 0)
                walk_up(on_way, false);
        }
    };
    judge_way(nearest);
    return true;
}

// The rule over a chain read from the disk: its folders, then the links on
// the way, which only this user and root may own.
download_folder_trust judge_chain(const download_folder_memo::chain& chain, const user_facts& users) {
    const download_folder_trust trust = judge_download_folder(chain.facts, chain.own, users);
    if (trust != download_folder_trust::trusted) return trust;
    for (const uid_t owner : chain.link_owners)
        if (owner != users.user && !users.system_owner(owner)) return download_folder_trust::foreign_owner;
    return trust;
}

}  // namespace

download_folder_trust check_download_folder(const std::string& root, const std::string& folder) {
    return system_download_folder_memo().check(root, folder);
}

download_folder_trust check_download_folder(const std::string& root, const std::string& folder,
                                            const user_facts& users) {
    download_folder_memo::chain chain;
    if (!read_folder_chain(root, folder, chain)) return download_folder_trust::trusted;
    return judge_chain(chain, users);
}

download_folder_memo::download_folder_memo(const user_facts& users,
                                           std::function<platform::database_state()> databases)
    : users(users), databases(std::move(databases)) {}

download_folder_memo& system_download_folder_memo() {
    static download_folder_memo memo(system_user_facts());
    return memo;
}

download_folder_trust download_folder_memo::check(const std::string& root, const std::string& folder) {
    chain read;
    if (!read_folder_chain(root, folder, read)) return download_folder_trust::trusted;
    // The state before judging: a verdict is never kept under a state
    // newer than the groups it was judged by.
    const platform::database_state state = databases();
    {
        std::lock_guard<std::mutex> guard(lock);
        if (state != judged_in) {
            verdicts.clear();
            judged_in = state;
        }
        for (const verdict& v : verdicts)
            if (v.judged == read) return v.trust;
    }
    // Judged without the lock: the databases may be slow to answer.
    const download_folder_trust trust = judge_chain(read, users);
    std::lock_guard<std::mutex> guard(lock);
    ++judgements;
    if (state != judged_in) return trust;
    // A few download folders are in use at a time; the oldest verdict makes room.
    if (verdicts.size() >= 32) verdicts.erase(verdicts.begin());
    verdicts.push_back({std::move(read), trust});
    return trust;
}

std::size_t download_folder_memo::judged() const {
    std::lock_guard<std::mutex> guard(lock);
    return judgements;
}

namespace {

// The identity text of a file from its statx record and, where it could be
// opened, its descriptor (for the inode generation).
std::string identity_text(const struct statx& st, int file) {
    // An inode number freed by a deleted file is soon given to a new one: the
    // birth time tells the two apart where the file system records it.
    std::string text = std::to_string(st.stx_dev_major) + ":" + std::to_string(st.stx_dev_minor) + ":" +
                       std::to_string(st.stx_ino);
    if (st.stx_mask & STATX_BTIME)
        text += ":" + std::to_string(st.stx_btime.tv_sec) + "." + std::to_string(st.stx_btime.tv_nsec);
    // Two files made within one clock tick share a birth time; the generation
    // number the file system draws for each new inode still differs.
    if (file >= 0) {
        struct stat opened {};
        unsigned int generation = 0;
        if (::fstat(file, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_ino == st.stx_ino &&
            ::ioctl(file, FS_IOC_GETVERSION, &generation) == 0)
            text += ":" + std::to_string(generation);
    }
    return text;
}

constexpr unsigned identity_mask =
    STATX_TYPE | STATX_INO | STATX_SIZE | STATX_BTIME | STATX_MTIME | STATX_CTIME;

// The change time in ns, which the system sets at every change of the file
// and no program can set back; -1 where unknown.
int64_t change_time_of(const struct statx& st) {
    return (st.stx_mask & STATX_CTIME)
               ? static_cast<int64_t>(st.stx_ctime.tv_sec) * 1000000000 + st.stx_ctime.tv_nsec
               : -1;
}

file_state state_of(const struct statx& st) {
    file_state state;
    if (st.stx_mask & STATX_SIZE) state.size = static_cast<int64_t>(st.stx_size);
    if (st.stx_mask & STATX_MTIME)
        state.modified_ns = static_cast<int64_t>(st.stx_mtime.tv_sec) * 1000000000 + st.stx_mtime.tv_nsec;
    return state;
}

}  // namespace

std::string download_folder::identity(const std::string& name, file_state* state, int64_t* changed_ns) const {
    if (fd < 0 || !is_plain_name(name)) return {};
    struct statx st {};
    if (::statx(fd, name.c_str(), AT_SYMLINK_NOFOLLOW, identity_mask, &st) != 0 ||
        !(st.stx_mask & STATX_TYPE) || !S_ISREG(st.stx_mode) || !(st.stx_mask & STATX_INO))
        return {};
    if (state) *state = state_of(st);
    if (changed_ns) *changed_ns = change_time_of(st);
    const int file = ::openat(fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    std::string text = identity_text(st, file);
    if (file >= 0) ::close(file);
    return text;
}

int64_t download_folder::owner(const std::string& name) const {
    struct stat st {};
    if (fd < 0 || !is_plain_name(name) || ::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode))
        return -1;
    return st.st_uid;
}

std::string descriptor_identity(int fd, file_state* state, int64_t* changed_ns) {
    struct statx st {};
    if (fd < 0 || ::statx(fd, "", AT_EMPTY_PATH, identity_mask, &st) != 0 || !(st.stx_mask & STATX_TYPE) ||
        !S_ISREG(st.stx_mode) || !(st.stx_mask & STATX_INO))
        return {};
    if (state) *state = state_of(st);
    if (changed_ns) *changed_ns = change_time_of(st);
    return identity_text(st, fd);
}

std::string download_folder::create(const std::string& name, file_state* state, int* error,
                                    int64_t* changed_ns) const {
    if (error) *error = EINVAL;
    if (fd < 0 || !is_plain_name(name)) return {};
    // 0666 as the engine asks: the user's umask decides, as for its own files.
    const int file =
        ::openat(fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
    if (file < 0) {
        if (error) *error = errno;
        return {};
    }
    struct statx st {};
    std::string text;
    if (::statx(file, "", AT_EMPTY_PATH, identity_mask, &st) == 0 && (st.stx_mask & STATX_INO)) {
        text = identity_text(st, file);
        if (state) *state = state_of(st);
        if (changed_ns) *changed_ns = change_time_of(st);
    }
    if (error) *error = text.empty() ? EIO : 0;
    ::close(file);
    return text;
}

namespace {

// The regular file at the name in the folder, opened for reading (never
// through a link, never blocking on a pipe); -1 otherwise.
int open_regular_at(int folder, const std::string& name) {
    const int file =
        ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (file < 0) return -1;
    struct stat st {};
    if (::fstat(file, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(file);
        return -1;
    }
    return file;
}

// Reads what pread gives of length bytes at offset into out at at, and moves
// at past what it read; false on an error.
bool read_at(int file, int64_t offset, std::size_t length, std::string& out, std::size_t& at) {
    std::size_t got = 0;
    while (got < length) {
        const ssize_t n =
            ::pread(file, out.data() + at + got, length - got, offset + static_cast<int64_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    at += got;
    return true;
}

// The sample of an open regular file (see download_folder::sample_digest),
// read into one buffer of its full length.
std::string sample_of_open_file(int file) {
    constexpr int64_t edge = 64 * 1024, block = 4096, blocks = 32;
    struct stat st {};
    if (::fstat(file, &st) != 0 || !S_ISREG(st.st_mode)) return {};
    const int64_t size = st.st_size;
    // Overlapping parts where the file is shorter than the sample's span.
    std::string sample(static_cast<std::size_t>(size <= 2 * edge ? size : 2 * edge + blocks * block), '\0');
    std::size_t at = 0;
    bool read = true;
    if (size <= 2 * edge) {
        read = read_at(file, 0, static_cast<std::size_t>(size), sample, at);
    } else {
        read = read_at(file, 0, edge, sample, at);
        const int64_t step = (size - 2 * edge) / (blocks + 1);
        for (int64_t i = 1; read && i <= blocks; ++i)
            read = read_at(file, edge + i * step, block, sample, at);
        read = read && read_at(file, size - edge, edge, sample, at);
    }
    if (!read) return {};
    sample.resize(at);
    return sample.empty() ? std::string(md5_of_nothing) : md5_string(sample);
}

}  // namespace

std::string download_folder::sample_digest(const std::string& name) const {
    if (fd < 0 || !is_plain_name(name)) return {};
    const int file = open_regular_at(fd, name);
    if (file < 0) return {};
    std::string digest = sample_of_open_file(file);
    ::close(file);
    return digest;
}

std::string descriptor_sample_digest(int fd) {
    if (fd < 0) return {};
    // Read through a descriptor of its own: the one given may be open for writing only.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    const int file = ::open(self.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (file < 0) return {};
    struct stat given {
    }, opened{};
    std::string digest;
    if (::fstat(fd, &given) == 0 && ::fstat(file, &opened) == 0 && given.st_dev == opened.st_dev &&
        given.st_ino == opened.st_ino)
        digest = sample_of_open_file(file);
    ::close(file);
    return digest;
}

bool download_folder::zeros(const std::string& name) const {
    if (fd < 0 || !is_plain_name(name)) return false;
    const int file = open_regular_at(fd, name);
    if (file < 0) return false;
    std::vector<char> buffer(1 << 20);
    bool zero = true;
    for (off_t at = 0; zero;) {
        const off_t data = ::lseek(file, at, SEEK_DATA);
        // No data after at: the rest is a hole.
        if (data < 0) {
            zero = errno == ENXIO;
            break;
        }
        const ssize_t n = ::pread(file, buffer.data(), buffer.size(), data);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            zero = n == 0;
            break;
        }
        zero = std::all_of(buffer.begin(), buffer.begin() + n, [](char c) { return c == 0; });
        at = data + n;
    }
    ::close(file);
    return zero;
}

std::string download_folder::head(const std::string& name, std::size_t max) const {
    if (fd < 0 || !is_plain_name(name)) return {};
    const int file = open_regular_at(fd, name);
    if (file < 0) return {};
    std::string bytes(max, '\0');
    std::size_t got = 0;
    if (read_at(file, 0, max, bytes, got))
        bytes.resize(got);
    else
        bytes.clear();
    ::close(file);
    return bytes;
}
