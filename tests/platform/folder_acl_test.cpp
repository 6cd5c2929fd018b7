// What the ACL reader takes from a folder's access and default ACLs, how many
// calls it makes for each, and which values it cannot make sense of.
#include "platform/folder_acl.h"

#include "folder_acl_values.h"
#include "temp_folder.h"
#include "test_acl.h"
#include "xattr_stand_in.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>

using test_support::unreadable_acl;
using test_support::writing_acl;

namespace platform {

// What was read, as words in a failure's message.
void PrintTo(const folder_acl& acl, std::ostream* out) {
    *out << (acl.unreadable ? "unreadable" : acl.present ? "present" : "none");
    // Named users and groups with write come first, then the owning group's and others' write
    // bits, so a mismatch shows which field differs.
    for (const uid_t uid : acl.writing_users) *out << ", user " << uid << " writes";
    for (const gid_t gid : acl.writing_groups) *out << ", group " << gid << " writes";
    if (acl.group_writes) *out << ", the owning group writes";
    if (acl.other_writes) *out << ", others write";
}

}  // namespace platform

namespace {

// Opens a folder only to name it by descriptor; fd stays -1 if the open fails, and copying is
// deleted so the descriptor is closed exactly once.
struct path_fd {
    explicit path_fd(const std::string& path) : fd(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) {}
    ~path_fd() {
        if (fd >= 0) ::close(fd);
    }
    path_fd(const path_fd&) = delete;
    path_fd& operator=(const path_fd&) = delete;
    int fd;
};

}  // namespace

TEST(FolderAcl, ReadsEachKindOfAFoldersAclInOneCall) {
    test_support::temp_folder t;
    ASSERT_FALSE(t.path.empty());
    const std::string plain = t / "plain", shared = t / "shared";
    ASSERT_EQ(::mkdir(plain.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
    // A file system that keeps no ACLs skips the test instead of failing it; any other error fails
    // with its message.
    if (const int error = test_support::set_access_acl(shared, test_support::acl_naming({{4242, 7}}, {}));
        error == EOPNOTSUPP)
        GTEST_SKIP() << "the file system keeps no ACLs";
    else
        ASSERT_EQ(error, 0) << std::strerror(error);
    // Others get 2, the write bit alone, which is why the expected default ACL has others writing;
    // user 4243 and group 4244 both hold write.
    test_support::access_acl made = test_support::acl_naming({{4243, 7}}, {{4244, 6}}, 7, 7);
    made.other = 2;
    ASSERT_EQ(test_support::set_default_acl(shared, made), 0);
    struct row {
        const char* what;
        const std::string& folder;
        platform::acl_kind kind;
        platform::folder_acl expected;
    };
    const row rows[] = {
        {"no access ACL", plain, platform::acl_kind::access, {}},
        {"no default ACL", plain, platform::acl_kind::default_for_new, {}},
        {"an access ACL", shared, platform::acl_kind::access, writing_acl({4242}, {})},
        {"a default ACL", shared, platform::acl_kind::default_for_new,
         writing_acl({4243}, {4244}, true, true)},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const path_fd folder(r.folder);
        ASSERT_GE(folder.fd, 0);
        // Each kind of ACL, present or absent, must cost exactly one counted extended attribute
        // read.
        const int before = xattr_reads();
        EXPECT_EQ(platform::read_folder_acl(folder.fd, r.kind), r.expected);
        EXPECT_EQ(xattr_reads() - before, 1);
    }
}

// Values no file system here keeps, as a FUSE file system or a damaged disk
// may give them: what the reader cannot make sense of may name anyone.
TEST(FolderAcl, TakesOnlyAWholeAclForOne) {
    test_support::temp_folder t;
    ASSERT_FALSE(t.path.empty());
    // Builds one entry: tag and permission in two bytes each, the id in four, each value stored
    // low byte first; the id is all bits set when none is given.
    const auto entry = [](unsigned tag, unsigned perm, uint32_t id = 0xffffffff) {
        std::string bytes;
        for (const auto& [value, size] : {std::pair<uint32_t, int>{tag, 2}, {perm, 2}, {id, 4}})
            for (int i = 0; i < size; ++i) bytes.push_back(static_cast<char>(value >> (8 * i) & 0xff));
        return bytes;
    };
    const std::string version("\x02\x00\x00\x00", 4);
    const std::string owner = entry(0x01, 7), group = entry(0x04, 5), other = entry(0x20, 5);
    const std::string named = entry(0x02, 7, 4242), mask = entry(0x10, 7);
    struct row {
        const char* what;
        std::string value;
        platform::folder_acl expected;
    };
    // Whole, valid values give their writers; anything malformed, from an empty value to a
    // trailing partial entry, must come out unreadable and never as a partial result.
    const row rows[] = {
        {"the owner, group and others", version + owner + group + other, writing_acl({}, {})},
        {"a named user with write", version + owner + named + group + mask + other, writing_acl({4242}, {})},
        {"others with write", version + owner + group + entry(0x20, 7), writing_acl({}, {}, false, true)},
        {"no entries", version, unreadable_acl()},
        {"nothing at all", "", unreadable_acl()},
        {"no owning group's entry", version + owner + other, unreadable_acl()},
        {"no entry for others", version + owner + group, unreadable_acl()},
        {"an unknown tag", version + owner + group + entry(0x40, 7, 4242) + other, unreadable_acl()},
        {"a named user without a mask", version + owner + named + group + other, unreadable_acl()},
        {"the owner twice", version + owner + owner + group + other, unreadable_acl()},
        {"another version", std::string("\x01\x00\x00\x00", 4) + owner + group + other, unreadable_acl()},
        {"a piece of an entry at the end", version + owner + group + other + "\x01\x00", unreadable_acl()},
    };
    const path_fd folder(t.path);
    ASSERT_GE(folder.fd, 0);
    // Every row is tried for both kinds, each answered under the extended attribute name that kind
    // reads.
    for (const auto kind : {platform::acl_kind::access, platform::acl_kind::default_for_new}) {
        const std::string name =
            kind == platform::acl_kind::access ? "system.posix_acl_access" : "system.posix_acl_default";
        for (const row& r : rows) {
            SCOPED_TRACE(name + ": " + r.what);
            // The answer is set for this row only and cleared after the read, so it cannot leak
            // into the next row or kind.
            answer_xattr(name, r.value);
            EXPECT_EQ(platform::read_folder_acl(folder.fd, kind), r.expected);
            answer_xattr(name, std::nullopt);
        }
    }
}
