// What the system's user and group databases and the user namespace say about
// who owns a file and who may write it through its group.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace platform {

// The name of uid in the user database; "" when it has none.
std::string user_name(uid_t uid);

// What the user and group databases were read in: the identity, size and
// times of their files and of nsswitch.conf, which any edit of a user or
// group changes (useradd, usermod, vigr, a package's new system user), and
// whether a directory service (LDAP, SSSD, systemd's dynamic users: an NSS
// module other than files) supplies users or groups too, whose answers change
// with no file here. Two equal states read the same answers.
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
    bool directory = false;
    // How often members a directory service keeps, read again, were found changed.
    std::uint64_t directory_changes = 0;
    bool operator==(const database_state&) const = default;
};
// How long members a directory service keeps are taken as they were read.
inline constexpr std::chrono::minutes directory_lifetime{10};

// Whether the passwd or group line of nsswitch.conf's text names a source
// other than files. A database it does not name is read from files.
bool directory_service_in(const std::string& nsswitch_conf);

// The state of the databases kept in these files, read from the sources the
// nsswitch.conf at nsswitch names (files alone where there is none).
database_state read_database_state(const std::vector<std::string>& files, const std::string& nsswitch);
// That of /etc/passwd and /etc/group by /etc/nsswitch.conf, with the changes
// the re-reads of group_members found: what its answers are of.
database_state user_databases_state();

// The users of group gid: its listed members and the users whose primary
// group it is. Empty when the group database does not know the group, which
// may then hold anyone. What was read is kept while the databases stay in one
// state: the primary groups are found by walking every user (over the network
// where a directory service holds them), and the rules that ask judge the
// same groups at every download start.
std::vector<std::string> group_members(gid_t gid);

// The same, waiting at most limit for the databases: a group not kept yet is
// read on a thread of the cache's own, and nothing is answered where that read
// has not ended in time. The read goes on, and what it finds is kept.
std::optional<std::vector<std::string>> group_members_within(gid_t gid, std::chrono::milliseconds limit);

// The same, read from the databases at every call.
std::vector<std::string> read_group_members(gid_t gid);

// Each group's members as read in the databases' current state: a change of
// their files shows at the next call. What a directory service keeps changes
// with no file here: once directory_lifetime has passed since the kept
// members were read, a call (of members or state) still answers from them
// while a thread of the cache's own reads the groups kept again and swaps in
// what changed, so no caller waits for a slow directory service but the
// first to ask of a group (and that one no longer than it chose, through
// members_within).
//
// Nor does the cache's end wait for one: a re-read under way when the cache
// goes (a directory service slow to answer, or gone) ends on its own, on its
// thread, which owns the read and what it reaches; the thread lets go of them
// once the read returns. So `read` must reach only what it owns (captured by
// value or shared ownership) or what outlives the program: it may be called,
// and is destroyed, after the cache is gone. A thread that reads nothing is
// ended before the cache's destructor returns.
class group_members_cache {
public:
    using clock = std::chrono::steady_clock;
    group_members_cache(std::function<std::vector<std::string>(gid_t)> read,
                        std::function<database_state()> files_state,
                        std::function<clock::time_point()> now = clock::now);
    ~group_members_cache();
    group_members_cache(const group_members_cache&) = delete;
    group_members_cache& operator=(const group_members_cache&) = delete;

    std::vector<std::string> members(gid_t gid);
    // The same, but a group not kept is read on the cache's thread and waited
    // for no longer than limit (of the steady clock, whatever `now` says):
    // nothing where it was not read by then. Such a read holds no other up.
    std::optional<std::vector<std::string>> members_within(gid_t gid, std::chrono::milliseconds limit);
    // The state the answers are of: the files' and the changes the re-reads found.
    database_state state();
    // How many re-reads of the groups kept have ended: a test or benchmark waits for one.
    std::uint64_t refreshes() const;

private:
    // What the re-reading thread reaches: shared with it, so that it outlives
    // the cache while a read of the thread's is under way.
    struct shared_state;
    // With the lock held: starts the re-read of what a directory service
    // keeps where their lifetime has passed.
    void refresh_if_due(const database_state& current, clock::time_point at);
    // With the lock held: the re-reading thread, started if it is not yet;
    // false where no thread can be started.
    bool start_worker();
    static void refresh_kept(const std::shared_ptr<shared_state>& s);

    std::function<database_state()> files_state;
    std::function<clock::time_point()> now;
    const std::shared_ptr<shared_state> shared;
    // Started as the first group is kept where a directory service supplies
    // users (or at the first re-read), under the shared state's lock. Joined
    // when the cache goes, or let go where it is in a read then.
    std::thread worker;
};

// In a user namespace that maps only some ids (a sandbox, or one that keeps
// just the user's own), files of every other id show the overflow id: no one
// in here can act as their owner, so they are the system's as far as we can tell.
bool unmapped_owner(uid_t uid);

}  // namespace platform
