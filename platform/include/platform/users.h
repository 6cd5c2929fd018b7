// What the system's user and group databases and the user namespace say about
// who owns a file and who may write it through its group.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace platform {

// The name of uid in the user database; "" when it has none.
std::string user_name(uid_t uid);

// The users of group gid: its listed members and the users whose primary
// group it is. Empty when the group database does not know the group, which
// may then hold anyone.
std::vector<std::string> group_members(gid_t gid);

// In a user namespace that maps only some ids (a sandbox, or one that keeps
// just the user's own), files of every other id show the overflow id: no one
// in here can act as their owner, so they are the system's as far as we can tell.
bool unmapped_owner(uid_t uid);

}  // namespace platform
