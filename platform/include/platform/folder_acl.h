// Who a folder's access ACL lets write it, beside its owner: with an ACL the
// group bits of the mode are only its mask, so rules that judge a folder by
// its mode bits alone miss the users and groups named in it.
#pragma once

#include <sys/types.h>

#include <vector>

namespace platform {

struct folder_acl {
    // The folder has an access ACL with more than the mode bits say.
    bool present = false;
    // It could not be read: anyone may be named in it.
    bool unreadable = false;
    // The owning group's own entry grants write within the mask.
    bool group_writes = false;
    // The users and groups named in it that may write, within the mask.
    std::vector<uid_t> writing_users;
    std::vector<gid_t> writing_groups;
    bool operator==(const folder_acl&) const = default;
};

// The access ACL of the folder open at fd (an O_PATH descriptor too), read
// once. A file system without ACLs has none; a default ACL gives no one access
// to the folder itself and is not read.
folder_acl read_folder_acl(int fd);

}  // namespace platform
