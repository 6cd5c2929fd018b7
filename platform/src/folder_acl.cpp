#include "platform/folder_acl.h"

#include <fcntl.h>
#include <linux/posix_acl.h>
#include <linux/posix_acl_xattr.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "unique_fd.h"

namespace platform {

namespace {

constexpr const char* kAccessAcl = "system.posix_acl_access";

uint32_t little_endian(const unsigned char* bytes, std::size_t count) {
    uint32_t value = 0;
    for (std::size_t i = count; i-- > 0;) value = value << 8 | bytes[i];
    return value;
}

// The attribute through whichever way the descriptor allows: an O_PATH
// descriptor takes no fgetxattr, its /proc link does, and without /proc the
// folder is opened for reading. -1 with errno set when none works.
ssize_t get_acl(int fd, void* buffer, std::size_t size) {
    ssize_t n = ::fgetxattr(fd, kAccessAcl, buffer, size);
    if (n >= 0 || errno != EBADF) return n;
    n = ::getxattr(("/proc/self/fd/" + std::to_string(fd)).c_str(), kAccessAcl, buffer, size);
    if (n >= 0 || (errno != ENOENT && errno != ENOTDIR)) return n;
    const detail::unique_fd opened(::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!opened.valid()) return -1;
    return ::fgetxattr(opened.get(), kAccessAcl, buffer, size);
}

// The ACL from its extended attribute as the kernel gives it.
folder_acl parse_folder_acl(const void* data, std::size_t size) {
    folder_acl acl;
    const auto* bytes = static_cast<const unsigned char*>(data);
    constexpr std::size_t header = sizeof(posix_acl_xattr_header), entry = sizeof(posix_acl_xattr_entry);
    if (size < header || (size - header) % entry != 0 || little_endian(bytes, 4) != POSIX_ACL_XATTR_VERSION) {
        acl.unreadable = true;
        return acl;
    }
    // Without a mask (an ACL of the mode bits alone) nothing is masked.
    unsigned mask = ACL_READ | ACL_WRITE | ACL_EXECUTE, group_obj = 0;
    struct named {
        unsigned tag, perm;
        uint32_t id;
    };
    std::vector<named> entries;
    for (std::size_t at = header; at < size; at += entry) {
        const unsigned tag = little_endian(bytes + at, 2), perm = little_endian(bytes + at + 2, 2);
        const uint32_t id = little_endian(bytes + at + 4, 4);
        if (tag == ACL_MASK)
            mask = perm;
        else if (tag == ACL_GROUP_OBJ)
            group_obj = perm;
        else if (tag == ACL_USER || tag == ACL_GROUP)
            entries.push_back({tag, perm, id});
    }
    acl.present = true;
    acl.group_writes = (group_obj & mask & ACL_WRITE) != 0;
    for (const named& e : entries) {
        if ((e.perm & mask & ACL_WRITE) == 0) continue;
        if (e.tag == ACL_USER)
            acl.writing_users.push_back(static_cast<uid_t>(e.id));
        else
            acl.writing_groups.push_back(static_cast<gid_t>(e.id));
    }
    return acl;
}

}  // namespace

folder_acl read_folder_acl(int fd) {
    folder_acl none;
    int error = 0;
    // Sized by the kernel's answer; an ACL that grows meanwhile is asked again.
    for (int attempt = 0; attempt < 4; ++attempt) {
        const ssize_t wanted = get_acl(fd, nullptr, 0);
        if (wanted < 0) {
            error = errno;
            break;
        }
        std::string buffer(static_cast<std::size_t>(wanted), '\0');
        const ssize_t n = get_acl(fd, buffer.data(), buffer.size());
        if (n >= 0) return parse_folder_acl(buffer.data(), static_cast<std::size_t>(n));
        error = errno;
        if (error != ERANGE) break;
    }
    // No ACL, or a file system that keeps none (or no extended attributes at all).
    if (error == ENODATA || error == EOPNOTSUPP || error == ENOSYS) return none;
    none.unreadable = true;
    return none;
}

}  // namespace platform
