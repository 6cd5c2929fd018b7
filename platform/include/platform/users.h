// What the system's user and group databases and the user namespace say about
// who owns a file and who may write it through its group.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace platform {

// The name of uid in the user database; "" when it has none.
std::string user_name(uid_t uid);

// What the user and group databases were read in: the identity, size and
// times of their files, which any edit of a user or group changes (useradd,
// usermod, vigr, a package's new system user), and the span of
// directory_lifetime the reading fell in, as a directory service (LDAP, SSSD)
// changes with no file here. Two equal states read the same answers.
struct database_state {
    struct file {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        int64_t modified_ns = 0, changed_ns = 0;
        int error = 0;  // errno of a file that could not be looked at
        bool operator==(const file&) const = default;
    };
    std::vector<file> files;
    int64_t span = 0;
    bool operator==(const database_state&) const = default;
};
inline constexpr std::chrono::minutes directory_lifetime{10};

// The state of the databases kept in these files, at now.
database_state read_database_state(const std::vector<std::string>& files,
                                   std::chrono::steady_clock::time_point now);
// That of /etc/passwd and /etc/group, now.
database_state user_databases_state();

// The users of group gid: its listed members and the users whose primary
// group it is. Empty when the group database does not know the group, which
// may then hold anyone. What was read is kept while the databases stay in one
// state: the primary groups are found by walking every user (over the network
// where a directory service holds them), and the rules that ask judge the
// same groups at every download start.
std::vector<std::string> group_members(gid_t gid);

// The same, read from the databases at every call.
std::vector<std::string> read_group_members(gid_t gid);

// Each group's members as read in the databases' current state: a change of
// membership shows as soon as the state it was read in has passed.
class group_members_cache {
public:
    group_members_cache(std::function<std::vector<std::string>(gid_t)> read,
                        std::function<database_state()> state);
    std::vector<std::string> members(gid_t gid);

private:
    std::function<std::vector<std::string>(gid_t)> read;
    std::function<database_state()> state;
    std::mutex lock;
    database_state read_in;
    std::unordered_map<gid_t, std::vector<std::string>> groups;
};

// In a user namespace that maps only some ids (a sandbox, or one that keeps
// just the user's own), files of every other id show the overflow id: no one
// in here can act as their owner, so they are the system's as far as we can tell.
bool unmapped_owner(uid_t uid);

}  // namespace platform
