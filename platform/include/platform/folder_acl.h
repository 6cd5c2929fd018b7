// Who a folder's ACLs let write, beside its owner: with an access ACL the
// group bits of the mode are only its mask, so rules that judge a folder by
// its mode bits alone miss the users and groups named in it; and what is made
// in a folder with a default ACL takes that ACL as its own, whatever the umask.
#pragma once

#include <sys/types.h>

#include <string_view>
#include <vector>

namespace platform {

struct folder_acl {
    // The folder has an ACL of this kind.
    bool present = false;
    // It could not be read or made sense of: anyone may be named in it.
    bool unreadable = false;
    // The owning group's own entry grants write within the mask.
    bool group_writes = false;
    // The entry for everyone else grants write (no mask applies to it).
    bool other_writes = false;
    // The users and groups named in it that may write, within the mask.
    std::vector<uid_t> writing_users;
    std::vector<gid_t> writing_groups;
    bool operator==(const folder_acl&) const = default;
};

enum class acl_kind {
    access,          // who may change the folder itself
    default_for_new  // what the folders and files made in it get
};

// The folder's ACL of that kind, the folder open at fd (an O_PATH descriptor
// too), read in one call. A file system without ACLs has none.
folder_acl read_folder_acl(int fd, acl_kind kind = acl_kind::access);

// An ACL from its extended attribute as the kernel gives it. A value that is
// no whole ACL (a wrong version or size, no entries, an entry missing or
// twice, a tag unknown here, named entries without a mask) is unreadable.
folder_acl parse_folder_acl(std::string_view value);

}  // namespace platform
