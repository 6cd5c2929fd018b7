// What the system's user and group databases and the user namespace say about
// who owns a file and who may write it through its group.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace platform {

// The name of uid in the user database; "" when it has none.
std::string user_name(uid_t uid);

// The users of group gid: its listed members and the users whose primary
// group it is. Empty when the group database does not know the group, which
// may then hold anyone. What was read is kept for group_members_lifetime: the
// primary groups are found by walking every user (over the network where a
// directory service holds them), and a download judges the same groups for
// each of its files.
std::vector<std::string> group_members(gid_t gid);
inline constexpr std::chrono::seconds group_members_lifetime{3};

// The same, read from the databases at every call.
std::vector<std::string> read_group_members(gid_t gid);

// Each group's members as read lately: a change of membership shows once the
// lifetime of what was read is over.
class group_members_cache {
public:
    using clock = std::chrono::steady_clock;
    group_members_cache(std::function<std::vector<std::string>(gid_t)> read, clock::duration lifetime,
                        std::function<clock::time_point()> now = clock::now);
    std::vector<std::string> members(gid_t gid);

private:
    struct kept {
        clock::time_point read_at;
        std::vector<std::string> members;
    };
    std::function<std::vector<std::string>(gid_t)> read;
    clock::duration lifetime;
    std::function<clock::time_point()> now;
    std::mutex lock;
    std::unordered_map<gid_t, kept> groups;
};

// In a user namespace that maps only some ids (a sandbox, or one that keeps
// just the user's own), files of every other id show the overflow id: no one
// in here can act as their owner, so they are the system's as far as we can tell.
bool unmapped_owner(uid_t uid);

}  // namespace platform
