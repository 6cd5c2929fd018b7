// Temporary folders, file trees and hand-made archives for the setup tests.
#pragma once

#include "test_io.h"

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace setup_test {

struct temp_dir {
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;
    std::string path;
};

void write_file(const std::string& path, const std::string& bytes, unsigned mode = 0644);
using test_support::read_file;
bool exists(const std::string& path);
// Every path below root (relative, folders ending in "/"), sorted.
std::vector<std::string> tree(const std::string& root);

struct zip_entry {
    std::string name;
    std::string bytes;
    unsigned unix_mode = 0100644;  // S_IFLNK | 0777 makes a link entry
};
// An archive made with minizip directly, entries exactly as given.
std::string make_zip(const std::vector<zip_entry>& entries);

// Other local users for tests run as root: ids no account on a machine has,
// which setresuid takes all the same.
inline constexpr uid_t kOtherUser = 4242;
inline constexpr uid_t kThirdUser = 4243;
// Runs `work` in a child process as `uid` with group `gid` and the
// supplementary `groups` (the caller's own ids without groups are kept as
// they are). The test process has threads: `work` makes system calls only.
// The child's pid (-1 when it could not start); its exit code is what `work`
// returns, 126 when the ids could not be taken.
pid_t start_as(uid_t uid, gid_t gid, const std::vector<gid_t>& groups, const std::function<int()>& work);
// The child's exit code once it ended, -1 when it did not exit.
int wait_child(pid_t pid);
// Gives everything below and including `root` to the user, links as links.
bool chown_tree(const std::string& root, uid_t uid, gid_t gid);

}  // namespace setup_test
