// Access and default ACLs for tests, set through their extended attributes in
// the kernel's own format, so no ACL tools are needed.
#pragma once

#include <sys/xattr.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

struct access_acl {
    unsigned owner = 7, group = 5, other = 5;
    unsigned mask = 7;  // written only with named entries, as the kernel wants
    std::vector<std::pair<uint32_t, unsigned>> users, groups;  // id and rwx bits
};

// An ACL naming these users and groups, with the mask and the owning group's bits given.
inline access_acl acl_naming(std::vector<std::pair<uint32_t, unsigned>> users,
                             std::vector<std::pair<uint32_t, unsigned>> groups, unsigned mask = 7,
                             unsigned group = 5) {
    access_acl a;
    a.users = std::move(users);
    a.groups = std::move(groups);
    a.mask = mask;
    a.group = group;
    return a;
}

// The ACL as the kernel keeps it in its extended attribute.
inline std::string acl_value(access_acl acl) {
    std::string bytes;
    const auto put = [&](uint32_t value, int size) {
        for (int i = 0; i < size; ++i) bytes.push_back(static_cast<char>(value >> (8 * i) & 0xff));
    };
    const auto entry = [&](unsigned tag, unsigned perm, uint32_t id) {
        put(tag, 2);
        put(perm, 2);
        put(id, 4);
    };
    constexpr uint32_t undefined = 0xffffffff;
    std::sort(acl.users.begin(), acl.users.end());
    std::sort(acl.groups.begin(), acl.groups.end());
    put(2, 4);  // the version
    entry(0x01, acl.owner, undefined);
    for (const auto& [id, perm] : acl.users) entry(0x02, perm, id);
    entry(0x04, acl.group, undefined);
    for (const auto& [id, perm] : acl.groups) entry(0x08, perm, id);
    if (!acl.users.empty() || !acl.groups.empty()) entry(0x10, acl.mask, undefined);
    entry(0x20, acl.other, undefined);
    return bytes;
}

// 0, or errno: EOPNOTSUPP where the file system keeps no ACLs. The mode's
// group bits become the mask.
inline int set_access_acl(const std::string& path, const access_acl& acl) {
    const std::string bytes = acl_value(acl);
    return ::setxattr(path.c_str(), "system.posix_acl_access", bytes.data(), bytes.size(), 0) == 0 ? 0
                                                                                                   : errno;
}

// The default ACL of a folder, which what is made in it takes; 0 or errno.
inline int set_default_acl(const std::string& folder, const access_acl& acl) {
    const std::string bytes = acl_value(acl);
    return ::setxattr(folder.c_str(), "system.posix_acl_default", bytes.data(), bytes.size(), 0) == 0 ? 0
                                                                                                      : errno;
}

}  // namespace test_support
