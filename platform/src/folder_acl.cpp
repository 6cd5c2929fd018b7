#include "platform/folder_acl.h"

#include <fcntl.h>
#include <linux/posix_acl.h>
#include <linux/posix_acl_xattr.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>

#include "unique_fd.h"

namespace platform {

namespace {

uint32_t little_endian(const unsigned char* bytes, std::size_t count) {
    uint32_t value = 0;
    for (std::size_t i = count; i-- > 0;) value = value << 8 | bytes[i];
    return value;
}

// The attribute through whichever way the descriptor allows: an O_PATH
// descriptor takes no fgetxattr, but its /proc link does; without /proc the
// folder is opened for reading. -1 with errno set when none works.
ssize_t get_acl(int fd, const char* name, void* buffer, std::size_t size) {
    char link[32];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::getxattr(link, name, buffer, size);
    if (n >= 0 || (errno != ENOENT && errno != ENOTDIR)) return n;
    const detail::unique_fd opened(::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!opened.valid()) return -1;
    return ::fgetxattr(opened.get(), name, buffer, size);
}

}  // namespace

folder_acl parse_folder_acl(std::string_view value) {
    folder_acl acl;
    acl.unreadable = true;
    const auto* bytes = reinterpret_cast<const unsigned char*>(value.data());
    const std::size_t size = value.size();
    constexpr std::size_t header = sizeof(posix_acl_xattr_header), entry = sizeof(posix_acl_xattr_entry);
    if (size <= header || (size - header) % entry != 0 || little_endian(bytes, 4) != POSIX_ACL_XATTR_VERSION)
        return acl;
    struct named {
        unsigned tag, perm;
        uint32_t id;
    };
    std::vector<named> entries;
    int owners = 0, group_objs = 0, others = 0, masks = 0;
    unsigned mask = 0, group_obj = 0, other = 0;
    for (std::size_t at = header; at < size; at += entry) {
        const unsigned tag = little_endian(bytes + at, 2), perm = little_endian(bytes + at + 2, 2);
        const uint32_t id = little_endian(bytes + at + 4, 4);
        switch (tag) {
            case ACL_USER_OBJ:
                ++owners;
                break;
            case ACL_GROUP_OBJ:
                ++group_objs;
                group_obj = perm;
                break;
            case ACL_OTHER:
                ++others;
                other = perm;
                break;
            case ACL_MASK:
                ++masks;
                mask = perm;
                break;
            case ACL_USER:
            case ACL_GROUP:
                entries.push_back({tag, perm, id});
                break;
            default:
                return acl;
        }
    }
    // The kernel keeps exactly these; anything else says the value is not
    // what this reader takes it for.
    if (owners != 1 || group_objs != 1 || others != 1 || masks > 1 || (masks == 0 && !entries.empty()))
        return acl;
    // Without a mask (an ACL of the owner, group and others alone) nothing is masked.
    if (masks == 0) mask = ACL_READ | ACL_WRITE | ACL_EXECUTE;
    acl.unreadable = false;
    acl.present = true;
    acl.group_writes = (group_obj & mask & ACL_WRITE) != 0;
    acl.other_writes = (other & ACL_WRITE) != 0;
    for (const named& e : entries) {
        if ((e.perm & mask & ACL_WRITE) == 0) continue;
        if (e.tag == ACL_USER)
            acl.writing_users.push_back(static_cast<uid_t>(e.id));
        else
            acl.writing_groups.push_back(static_cast<gid_t>(e.id));
    }
    return acl;
}

folder_acl read_folder_acl(int fd, acl_kind kind) {
    const char* name = kind == acl_kind::access ? "system.posix_acl_access" : "system.posix_acl_default";
    // Room for well over a hundred entries: the one call most folders need.
    std::array<char, 1024> room;
    ssize_t n = get_acl(fd, name, room.data(), room.size());
    if (n >= 0) return parse_folder_acl(std::string_view(room.data(), static_cast<std::size_t>(n)));
    int error = errno;
    // A longer ACL is sized by the kernel's answer, and asked again if it grows meanwhile.
    for (int attempt = 0; error == ERANGE && attempt < 4; ++attempt) {
        n = get_acl(fd, name, nullptr, 0);
        if (n < 0) {
            error = errno;
            break;
        }
        std::string buffer(static_cast<std::size_t>(n), '\0');
        n = get_acl(fd, name, buffer.data(), buffer.size());
        if (n >= 0) return parse_folder_acl(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
        error = errno;
    }
    folder_acl none;
    // No ACL, or a file system that keeps none (or no extended attributes at all).
    if (error == ENODATA || error == EOPNOTSUPP || error == ENOSYS) return none;
    none.unreadable = true;
    return none;
}

}  // namespace platform
