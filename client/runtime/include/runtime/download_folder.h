// A download's folder, reached from the download folder the user chose without
// following a link on the way: a folder below it that another program swapped
// for a link leads nowhere, so the engine is never handed a file, and no file
// is deleted, outside the download folder. The folder is opened once and its
// files are looked at and deleted through that descriptor, never by name again.
#pragma once

#include "platform/folder_acl.h"
#include "platform/users.h"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// The download folder of a download's folder: save_path when folder is it or
// lies below it, otherwise folder itself (a download made into a folder chosen
// before the current one).
std::string download_folder_of(const std::string& save_path, const std::string& folder);

// The mode of the folders the client makes for downloads: no one else may
// write them, whatever the umask, and under a default ACL the group bits cap
// its mask. A link another user put into such a folder would be found only
// at the next start.
inline constexpr mode_t made_folder_mode = 0755;

// What a write changes of a file: its size and modification time (ns since
// the epoch). -1 where unknown.
struct file_state {
    int64_t size = -1;
    int64_t modified_ns = -1;
    bool operator==(const file_state&) const = default;
};

// The identity (as download_folder::identity gives it) of the regular file
// open as fd, its state and change time; empty for anything else.
std::string descriptor_identity(int fd, file_state* state = nullptr, int64_t* changed_ns = nullptr);
// The sample digest (as download_folder::sample_digest gives it) of the
// regular file open as fd, whatever the descriptor was opened for; empty when
// it cannot be read.
std::string descriptor_sample_digest(int fd);

class download_folder {
public:
    enum class entry { missing, regular, folder, other };

    // Opens root as it stands (a link the user chose as the download folder is
    // followed, once) and each folder below it up to folder without following
    // a link. folder must be root or lie below it; both are plain absolute paths.
    // With make_missing, missing folders on the way are made first (those
    // below root from the descriptor of the one above, never through a
    // link), and those below root it made are added to made, when given,
    // outermost first.
    download_folder(const std::string& root, const std::string& folder, bool make_missing = false,
                    std::vector<std::string>* made = nullptr);
    ~download_folder();
    download_folder(const download_folder&) = delete;
    download_folder& operator=(const download_folder&) = delete;

    bool opened() const { return fd >= 0; }
    // A folder on the way does not exist (yet): nothing can stand in it.
    bool missing() const { return state == status::missing; }
    // A link or something other than a folder on the way, or a folder that
    // does not lie below root: nothing in it is to be touched.
    bool refused() const { return state == status::refused; }

    // What stands at the name in the opened folder; a link is "other".
    entry look(const std::string& name) const;
    // Deletes the name in the opened folder (a file, never a folder); false
    // when it could not.
    bool remove(const std::string& name) const;
    // What tells the regular file at the name from one put there later: its
    // device, inode and, where the file system keeps them, birth time and
    // inode generation. Empty for anything else. state, when given, gets the
    // file's size and modification time; changed_ns its change time (ns),
    // which the system sets at every change and no program can set back.
    std::string identity(const std::string& name, file_state* state = nullptr,
                         int64_t* changed_ns = nullptr) const;
    // The user id owning the regular file at the name; -1 for anything else.
    int64_t owner(const std::string& name) const;
    // A digest of a sample of the regular file at the name: its first and
    // last 64 KiB and 32 blocks of 4 KiB spread between. Cheap to take at
    // every pause; an edit of a tag, a header or an appended part changes
    // it. Empty when the file cannot be read.
    std::string sample_digest(const std::string& name) const;
    // Whether the regular file at the name holds no byte but zeros (as the
    // engine makes a download's file its full length before it writes);
    // false when it cannot be read. Holes are skipped, not read.
    bool zeros(const std::string& name) const;
    // Up to max of the first bytes of the regular file at the name; empty
    // when it cannot be read.
    std::string head(const std::string& name, std::size_t max) const;
    // Makes an empty file at the name where none stands (never through a
    // link) and gives its identity; empty when it could not, with error, when
    // given, set to the system's reason (EEXIST: something stands there now),
    // and its change time in changed_ns.
    std::string create(const std::string& name, file_state* state = nullptr, int* error = nullptr,
                       int64_t* changed_ns = nullptr) const;

private:
    enum class status { opened, missing, refused };
    int fd = -1;
    status state = status::refused;
};

// Whether a download folder is safe from other users. The engine writes and
// deletes its files by name, later than any check, so no one but this user
// and root may be able to change the folder or the way to it: a folder
// another user owns or a link of theirs on the way, or a folder another user
// can write, by its mode bits or its ACL, without the sticky bit (the
// download folder itself not even with it), is refused. So is a folder the
// client makes folders or files in whose default ACL would let another user
// write what is made there.
enum class download_folder_trust { trusted, foreign_owner, others_can_write };

struct folder_facts {
    uid_t owner = 0;
    gid_t group = 0;
    mode_t mode = 0;
    // With an access ACL the mode's group bits are only its mask.
    platform::folder_acl acl = {};
    // Read where the client makes folders and files only: they take it as
    // their own ACL, the umask aside, so it says who can write them.
    platform::folder_acl default_acl = {};
    bool operator==(const folder_facts&) const = default;
};

// What the rule needs of the system's users, apart so a test can make them up.
struct user_facts {
    uid_t user = 0;
    std::string user_name;
    // The group of what the user makes, outside a set-group-ID folder.
    gid_t group = 0;
    // Root, or an owner no one here can act as (an id a user namespace leaves unmapped).
    std::function<bool(uid_t)> system_owner;
    // The names of the users a group holds: its listed members and the users
    // whose own group it is.
    std::function<std::vector<std::string>(gid_t)> group_members;
};

// The rule over a chain of folders: the one that holds the files first, then
// each one above it up to "/". The first `own` of them are the download
// folder and the folders below it, which no other user may write at all, and
// in which the client makes folders and files.
download_folder_trust judge_download_folder(const std::vector<folder_facts>& chain, std::size_t own,
                                            const user_facts& users);

// This process's user and the system's user and group databases.
const user_facts& system_user_facts();

// The verdicts of the rule over real folders for the chains judged lately,
// kept by what the walk reads of each folder (device, inode, owner, group,
// mode, ACLs) and by the state of the user and group databases: each check
// still walks and looks at every folder, but judges and asks the databases
// only for a chain it has not seen in that state. A chmod, chown, ACL change
// or a folder swapped for another changes a folder's facts, an edit of a user
// or group the databases' state: either is judged anew. Files coming and
// going in a folder change nothing the rule reads, so the home folder or /tmp
// above a download folder, which change all the time, keep the verdict.
class download_folder_memo {
public:
    explicit download_folder_memo(
        const user_facts& users,
        std::function<platform::database_state()> databases = platform::user_databases_state);
    download_folder_memo(const download_folder_memo&) = delete;
    download_folder_memo& operator=(const download_folder_memo&) = delete;

    download_folder_trust check(const std::string& root, const std::string& folder);
    // How many chains it has judged, rather than found judged: a test sees it at work.
    std::size_t judged() const;

    struct folder_identity {
        dev_t device = 0;
        ino_t inode = 0;
        bool operator==(const folder_identity&) const = default;
    };
    struct chain {
        std::vector<folder_facts> facts;
        std::vector<folder_identity> identities;
        std::size_t own = 1;
        // The owners of the links named on the way, which they can re-point.
        std::vector<uid_t> link_owners;
        bool operator==(const chain&) const = default;
    };

private:
    struct verdict {
        chain judged;
        download_folder_trust trust;
    };
    const user_facts& users;
    std::function<platform::database_state()> databases;
    mutable std::mutex lock;
    platform::database_state judged_in;
    std::vector<verdict> verdicts;
    std::size_t judgements = 0;
};

// The memo of this process's user over the system's databases.
download_folder_memo& system_download_folder_memo();

// The rule over the real folders: folder (root, or a folder below it, where a
// download's files go) and every folder above it, found from the folder
// itself, so a link the user made is judged where it leads; and the folders
// that hold each name of the path, as a link on the way is followed anew at
// every open (so the names in a link's target too), and each link on the
// way, which its owner can re-point. Where folder is still to be made, the
// nearest folder above it that is there holds what is made and is judged as
// the download folder. A folder that cannot be looked at is no refusal: the
// engine cannot write there either. Each download start asks, so the verdict
// comes from the system's memo where the chain was judged before.
download_folder_trust check_download_folder(const std::string& root, const std::string& folder);
// The same judged afresh for these users.
download_folder_trust check_download_folder(const std::string& root, const std::string& folder,
                                            const user_facts& users);
