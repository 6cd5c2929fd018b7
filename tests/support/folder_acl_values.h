// ACLs as the folder rule reads them, for tests of the rule and its reader.
#pragma once

#include "platform/folder_acl.h"

#include <sys/types.h>

#include <utility>
#include <vector>

namespace test_support {

// An ACL whose entries let these users and groups write (with the owning
// group's and others' write where asked).
inline platform::folder_acl writing_acl(std::vector<uid_t> users, std::vector<gid_t> groups,
                                        bool group = false, bool other = false) {
    platform::folder_acl acl;
    acl.present = true;
    acl.writing_users = std::move(users);
    acl.writing_groups = std::move(groups);
    acl.group_writes = group;
    acl.other_writes = other;
    return acl;
}

inline platform::folder_acl unreadable_acl() {
    platform::folder_acl acl;
    acl.unreadable = true;
    return acl;
}

}  // namespace test_support
