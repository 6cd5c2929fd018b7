// Which download folders another user could change: the rule over made-up
// folders and users, then over real folders, links and missing folders.
#include "runtime/download_folder.h"

#include "directory_stand_in.h"
#include "folder_acl_values.h"
#include "temp_folder.h"
#include "test_acl.h"
#include "wait.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <ostream>

using test_support::unreadable_acl;
using test_support::writing_acl;

// A verdict by its name in a failure's message.
void PrintTo(download_folder_trust trust, std::ostream* out) {
    *out << (trust == download_folder_trust::trusted         ? "trusted"
             : trust == download_folder_trust::foreign_owner ? "foreign_owner"
                                                             : "others_can_write");
}

namespace {

namespace fs = std::filesystem;
using trust = download_folder_trust;

constexpr uid_t me = 1000, bob = 1001;
constexpr gid_t my_group = 1000, shared_group = 100, empty_group = 50, group_of_me_twice = 60;

user_facts made_up_users() {
    user_facts users;
    users.user = me;
    users.user_name = "me";
    users.group = my_group;
    users.system_owner = [](uid_t uid) { return uid == 0; };
    users.group_members = [](gid_t gid) {
        static const std::map<gid_t, std::vector<std::string>> groups = {
            {my_group, {"me"}},
            {shared_group, {"me", "bob"}},
            {group_of_me_twice, {"me", "me"}},  // listed and the user's own group
        };
        const auto found = groups.find(gid);
        return found == groups.end() ? std::vector<std::string>{} : found->second;
    };
    return users;
}

// A folder's facts with a default ACL, which what is made in it takes.
folder_facts making(folder_facts f, platform::folder_acl made) {
    f.default_acl = std::move(made);
    return f;
}

}  // namespace

TEST(DownloadFolderTrust, RefusesFoldersOtherUsersOwnOrCanWrite) {
    const folder_facts root_755{0, 0, 0755}, tmp{0, 0, 01777};
    struct row {
        const char* what;
        std::vector<folder_facts> chain;  // the folder first, "/" last
        std::size_t own;
        trust expected;
    };
    const row rows[] = {
        {"a private folder in the home",
         {{me, my_group, 0700}, {me, my_group, 0755}, root_755, root_755},
         1,
         trust::trusted},
        {"umask 002 with the user's private group",
         {{me, my_group, 0775}, {me, my_group, 0775}, root_755},
         1,
         trust::trusted},
        {"a group that is the user's twice over",
         {{me, group_of_me_twice, 0775}, root_755},
         1,
         trust::trusted},
        {"the user's folder under /tmp", {{me, my_group, 0755}, tmp, root_755}, 1, trust::trusted},
        {"a folder of root's the user cannot write", {root_755, root_755}, 1, trust::trusted},
        {"/tmp itself", {tmp, root_755}, 1, trust::others_can_write},
        {"above, writable by all without the sticky bit",
         {{me, my_group, 0755}, {0, 0, 0777}, root_755},
         1,
         trust::others_can_write},
        {"above, writable by a group with another user",
         {{me, my_group, 0755}, {0, shared_group, 0775}, root_755},
         1,
         trust::others_can_write},
        {"above, writable by a group no one is known in",
         {{me, my_group, 0755}, {0, empty_group, 0775}, root_755},
         1,
         trust::others_can_write},
        {"above, a shared group's with the sticky bit",
         {{me, my_group, 0755}, {0, shared_group, 01775}, root_755},
         1,
         trust::trusted},
        {"the folder, a shared group's with the sticky bit",
         {{me, shared_group, 01775}, root_755},
         1,
         trust::others_can_write},
        {"below the folder, writable by all with the sticky bit",
         {{me, my_group, 01777}, {me, my_group, 0755}, root_755},
         2,
         trust::others_can_write},
        // What the client makes in the download folder, or in the folder
        // that holds a download folder still to be made, takes its default
        // ACL; nothing is made in the folders above.
        {"the folder's default ACL names another user with write",
         {making({me, my_group, 0755}, writing_acl({bob}, {})), root_755},
         1,
         trust::others_can_write},
        {"the folder's default ACL names the user and root with write",
         {making({me, my_group, 0755}, writing_acl({me, 0}, {})), root_755},
         1,
         trust::trusted},
        {"the folder's default ACL names a group with another user with write",
         {making({me, my_group, 0755}, writing_acl({}, {shared_group})), root_755},
         1,
         trust::others_can_write},
        {"the folder's default ACL names the user's own group with write",
         {making({me, my_group, 0755}, writing_acl({}, {my_group})), root_755},
         1,
         trust::trusted},
        {"the folder's default ACL lets others write",
         {making({me, my_group, 0755}, writing_acl({}, {}, false, true)), root_755},
         1,
         trust::others_can_write},
        {"the folder's default ACL cannot be read",
         {making({me, my_group, 0755}, unreadable_acl()), root_755},
         1,
         trust::others_can_write},
        // Its owning group's entry is for the group of what is made: the
        // user's own, or in a set-group-ID folder the folder's.
        {"the default ACL's group entry with write in a shared group's folder",
         {making({me, shared_group, 0755}, writing_acl({}, {}, true)), root_755},
         1,
         trust::trusted},
        {"the default ACL's group entry with write in a shared group's set-group-ID folder",
         {making({me, shared_group, 02755}, writing_acl({}, {}, true)), root_755},
         1,
         trust::others_can_write},
        {"a default ACL below the download folder naming another user with write",
         {making({me, my_group, 0755}, writing_acl({bob}, {})), {me, my_group, 0755}, root_755},
         2,
         trust::others_can_write},
        {"above, a default ACL naming another user with write",
         {{me, my_group, 0755}, making({me, my_group, 0755}, writing_acl({bob}, {})), root_755},
         1,
         trust::trusted},
        {"the folder, another user's", {{bob, bob, 0755}, root_755}, 1, trust::foreign_owner},
        {"above, another user's",
         {{me, my_group, 0755}, {bob, bob, 0755}, root_755},
         1,
         trust::foreign_owner},
    };
    const user_facts users = made_up_users();
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(judge_download_folder(r.chain, r.own, users), r.expected);
    }
}

TEST(DownloadFolderTrust, JudgesRealFoldersWhereTheyLieAndTheLinksOnTheWay) {
    struct row {
        const char* what;
        std::function<void(const std::string&)> make;  // in a private temporary folder
        const char* root;
        const char* folder;
        trust expected;
    };
    const auto folder = [](const std::string& path, fs::perms mode) {
        fs::create_directories(path);
        fs::permissions(path, mode);
    };
    const fs::perms sticky_all = fs::perms::all | fs::perms::sticky_bit;
    const row rows[] = {
        {"the user's own folder", [&](const std::string& t) { folder(t + "/dl", fs::perms::owner_all); },
         "dl", "dl", trust::trusted},
        {"a folder still to be made in the user's folder", [](const std::string&) {}, "dl", "dl/sub",
         trust::trusted},
        {"a folder above without the sticky bit",
         [&](const std::string& t) {
             folder(t + "/shared/dl", fs::perms::owner_all);
             fs::permissions(t + "/shared", fs::perms::all);
         },
         "shared/dl", "shared/dl", trust::others_can_write},
        {"a folder above with the sticky bit",
         [&](const std::string& t) {
             folder(t + "/shared/dl", fs::perms::owner_all);
             fs::permissions(t + "/shared", sticky_all);
         },
         "shared/dl", "shared/dl", trust::trusted},
        {"the folder with the sticky bit", [&](const std::string& t) { folder(t + "/dl", sticky_all); }, "dl",
         "dl", trust::others_can_write},
        {"the missing folder's place with the sticky bit",
         [&](const std::string& t) { folder(t + "/shared", sticky_all); }, "shared/dl", "shared/dl",
         trust::others_can_write},
        {"a folder below the download folder",
         [&](const std::string& t) {
             folder(t + "/dl/sub", fs::perms::all);
             fs::permissions(t + "/dl", fs::perms::owner_all);
         },
         "dl", "dl/sub", trust::others_can_write},
        {"the user's link to the user's folder",
         [&](const std::string& t) {
             folder(t + "/mine/real", fs::perms::owner_all);
             fs::create_directory_symlink(t + "/mine/real", t + "/dl");
         },
         "dl", "dl", trust::trusted},
        {"the user's link into a shared folder",
         [&](const std::string& t) {
             folder(t + "/shared/real", fs::perms::owner_all);
             fs::permissions(t + "/shared", fs::perms::all);
             fs::create_directory_symlink(t + "/shared/real", t + "/dl");
         },
         "dl", "dl", trust::others_can_write},
        {"a link in a shared folder to the user's folder",
         [&](const std::string& t) {
             folder(t + "/mine/real", fs::perms::owner_all);
             folder(t + "/shared", fs::perms::all);
             fs::create_directory_symlink(t + "/mine/real", t + "/shared/dl");
         },
         "shared/dl", "shared/dl", trust::others_can_write},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        test_support::temp_folder t;
        ASSERT_FALSE(t.path.empty());
        r.make(t.path);
        EXPECT_EQ(check_download_folder(t / r.root, t / r.folder), r.expected);
    }
    if (::geteuid() != 0) return;
    // Only root can give a folder to another user.
    test_support::temp_folder t;
    fs::create_directories(t / "theirs/dl");
    ASSERT_EQ(::chown((t / "theirs").c_str(), 4242, 4242), 0);
    EXPECT_EQ(check_download_folder(t / "theirs/dl", t / "theirs/dl"), trust::foreign_owner);
}

// An ACL lets the users and groups it names write the folder whatever its
// mode bits (its group bits are only the mask), a default ACL lets them write
// what the client makes in the folder, and a link on the way is its owner's
// to re-point. Real folders, judged for this user and, as root, for a user
// 1234 who owns them; the group data is made up so that 4244 holds the other
// user 4242 and each user's own group holds no one else.
TEST(DownloadFolderTrust, CountsWhomAnAclLetsWriteAndOtherUsersLinksOnTheWay) {
    constexpr uid_t other = 4242;
    constexpr gid_t shared = 4244;
    const bool root = ::geteuid() == 0;
    struct row {
        const char* what;
        test_support::access_acl acl;
        gid_t group = 0;  // 0: the user's own group; another needs root
        trust on_folder, on_above;
        bool as_default = false;  // the folder's default ACL, not its access ACL
    };
    // The folder above is where a download folder still to be made is made.
    enum class placement { folder, above, above_missing };
    using test_support::acl_naming;
    struct user_case {
        uid_t uid;
        gid_t gid;
    };
    std::vector<user_case> users_to_judge = {{::geteuid(), ::getegid()}};
    if (root) users_to_judge.push_back({1234, 1234});
    for (const user_case& u : users_to_judge) {
        SCOPED_TRACE("as uid " + std::to_string(u.uid));
        user_facts users;
        users.user = u.uid;
        users.user_name = "me";
        users.group = u.gid;
        users.system_owner = [](uid_t uid) { return uid == 0; };
        users.group_members = [own = u.gid](gid_t gid) {
            if (gid == own) return std::vector<std::string>{"me"};
            if (gid == shared) return std::vector<std::string>{"me", "other"};
            return std::vector<std::string>{};
        };
        const row rows[] = {
            {"another user named with write", acl_naming({{other, 7}}, {}), 0, trust::others_can_write,
             trust::others_can_write},
            {"another user named with write the mask takes away", acl_naming({{other, 7}}, {}, 5), 0,
             trust::trusted, trust::trusted},
            {"the user named", acl_naming({{u.uid, 7}}, {}), 0, trust::trusted, trust::trusted},
            {"a group holding another user named with write", acl_naming({}, {{shared, 7}}), 0,
             trust::others_can_write, trust::others_can_write},
            {"the user's own group named with write", acl_naming({}, {{u.gid, 7}}), 0, trust::trusted,
             trust::trusted},
            {"the owning group, holding another user, with write", acl_naming({{u.uid, 7}}, {}, 7, 7), shared,
             trust::others_can_write, trust::others_can_write},
            // The mode's group bits (the mask) show write the group has not.
            {"the owning group, holding another user, without write", acl_naming({{u.uid, 7}}, {}, 7, 5),
             shared, trust::trusted, trust::trusted},
            {"a default ACL naming another user with write", acl_naming({{other, 7}}, {}), 0,
             trust::others_can_write, trust::trusted, true},
            {"a default ACL naming another user with write the mask takes away",
             acl_naming({{other, 7}}, {}, 5), 0, trust::trusted, trust::trusted, true},
            {"a default ACL naming the user with write", acl_naming({{u.uid, 7}}, {}), 0, trust::trusted,
             trust::trusted, true},
            {"a default ACL naming a group holding another user with write", acl_naming({}, {{shared, 7}}), 0,
             trust::others_can_write, trust::trusted, true},
            {"a default ACL letting the owning group write, what is made taking the user's own",
             acl_naming({}, {}, 7, 7), shared, trust::trusted, trust::trusted, true},
            {"a default ACL letting others write",
             [] {
                 test_support::access_acl a;
                 a.other = 7;
                 return a;
             }(),
             0, trust::others_can_write, trust::trusted, true},
        };
        for (const row& r : rows) {
            for (const placement at : {placement::folder, placement::above, placement::above_missing}) {
                SCOPED_TRACE(std::string(r.what) + (at == placement::folder  ? ", on the folder"
                                                    : at == placement::above ? ", on the folder above"
                                                                             : ", on the folder to hold it"));
                if (r.group && !root) continue;
                test_support::temp_folder t;
                ASSERT_FALSE(t.path.empty());
                fs::create_directories(t / "above/dl");
                fs::permissions(t / "above/dl", fs::perms::owner_all);
                if (root) {
                    ASSERT_EQ(::chown((t / "above").c_str(), u.uid, u.gid), 0);
                    ASSERT_EQ(::chown((t / "above/dl").c_str(), u.uid, u.gid), 0);
                }
                if (at == placement::above_missing) fs::remove(t / "above/dl");
                const std::string target = at == placement::folder ? t / "above/dl" : t / "above";
                if (r.group) {
                    ASSERT_EQ(::chown(target.c_str(), u.uid, r.group), 0);
                }
                const int error = r.as_default ? test_support::set_default_acl(target, r.acl)
                                               : test_support::set_access_acl(target, r.acl);
                if (error == EOPNOTSUPP) GTEST_SKIP() << "the file system keeps no ACLs";
                ASSERT_EQ(error, 0) << std::strerror(error);
                EXPECT_EQ(check_download_folder(t / "above/dl", t / "above/dl", users),
                          at == placement::above ? r.on_above : r.on_folder);
            }
        }
        if (!root) continue;
        // Links in a folder of root's all may add to (as /tmp), on the way.
        struct link_row {
            const char* what;
            uid_t link_owner;
            const char* folder;
            trust expected;
        };
        const link_row links[] = {
            {"another user's link", other, "tmp/link/dl", trust::foreign_owner},
            {"the user's own link", u.uid, "tmp/link/dl", trust::trusted},
            {"root's link", 0, "tmp/link/dl", trust::trusted},
            {"the user's link to another user's link", other, "mine/dl", trust::foreign_owner},
            {"another user's link as the download folder", other, "tmp/link", trust::foreign_owner},
        };
        for (const link_row& l : links) {
            SCOPED_TRACE(l.what);
            test_support::temp_folder t;
            ASSERT_FALSE(t.path.empty());
            fs::create_directories(t / "real/dl");
            fs::create_directories(t / "tmp");
            fs::permissions(t / "tmp", fs::perms::all | fs::perms::sticky_bit);
            fs::permissions(t / "real/dl", fs::perms::owner_all);
            fs::create_directory_symlink(t / "real", t / "tmp/link");
            fs::create_directory_symlink(t / "tmp/link", t / "mine");
            ASSERT_EQ(::chown((t / "real").c_str(), u.uid, u.gid), 0);
            ASSERT_EQ(::chown((t / "real/dl").c_str(), u.uid, u.gid), 0);
            ASSERT_EQ(::lchown((t / "mine").c_str(), u.uid, u.gid), 0);
            ASSERT_EQ(::lchown((t / "tmp/link").c_str(), l.link_owner, l.link_owner), 0);
            EXPECT_EQ(check_download_folder(t / l.folder, t / l.folder, users), l.expected);
        }
    }
}

// What the client makes below a download folder the rule accepts, the folders
// of a folder download and a download's file, is accepted too and lets no one
// else write it: under a default ACL its modes do not get to widen what the
// ACL gives, and without one the umask does not. The same made-up groups as
// above.
TEST(DownloadFolderTrust, WhatIsMadeInAnAcceptedFolderLetsNoOneElseWrite) {
    constexpr uid_t other = 4242;
    constexpr gid_t shared = 4244;
    user_facts users;
    users.user = ::geteuid();
    users.user_name = "me";
    users.group = ::getegid();
    users.system_owner = [](uid_t uid) { return uid == 0; };
    users.group_members = [own = users.group](gid_t gid) {
        if (gid == own) return std::vector<std::string>{"me"};
        if (gid == shared) return std::vector<std::string>{"me", "other"};
        return std::vector<std::string>{};
    };
    using test_support::acl_naming;
    struct row {
        const char* what;
        std::optional<test_support::access_acl> made;  // the download folder's default ACL
        trust expected;
    };
    const row rows[] = {
        {"another user named with write", acl_naming({{other, 7}}, {}), trust::others_can_write},
        {"another user named, the mask taking write away", acl_naming({{other, 7}}, {}, 5), trust::trusted},
        {"a group holding another user named with read", acl_naming({}, {{shared, 5}}), trust::trusted},
        {"the user and the user's group with write", acl_naming({{users.user, 7}}, {}, 7, 7), trust::trusted},
        {"others with read", acl_naming({}, {}, 7, 5), trust::trusted},
        {"no default ACL, and a umask of 0", std::nullopt, trust::trusted},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        test_support::temp_folder t;
        ASSERT_FALSE(t.path.empty());
        const std::string root = t / "dl", folder = t / "dl/DF/sub";
        fs::create_directory(root);
        fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
        if (r.made) {
            const int error = test_support::set_default_acl(root, *r.made);
            if (error == EOPNOTSUPP) GTEST_SKIP() << "the file system keeps no ACLs";
            ASSERT_EQ(error, 0) << std::strerror(error);
        }
        const trust before = check_download_folder(root, folder, users);
        EXPECT_EQ(before, r.expected);
        if (before != trust::trusted) continue;
        const mode_t umask_before = ::umask(r.made ? 022 : 0);
        const download_folder made(root, folder, true);
        const std::string identity = made.create("big.bin");
        ::umask(umask_before);
        ASSERT_TRUE(made.opened());
        ASSERT_FALSE(identity.empty());
        EXPECT_EQ(check_download_folder(root, folder, users), trust::trusted);
        // The file's mode is the user's umask's to say.
        if (!r.made) continue;
        // The file as a folder of its own would be judged.
        const int file = ::open((folder + "/big.bin").c_str(), O_PATH | O_CLOEXEC);
        ASSERT_GE(file, 0);
        struct stat st {};
        ASSERT_EQ(::fstat(file, &st), 0);
        const folder_facts facts{st.st_uid, st.st_gid, st.st_mode & 0777, platform::read_folder_acl(file)};
        ::close(file);
        EXPECT_EQ(judge_download_folder({facts}, 1, users), trust::trusted);
    }
}

TEST(DownloadFolderTrust, FindsTheUserInTheUsersOwnGroup) {
    const user_facts& users = system_user_facts();
    EXPECT_EQ(users.user, ::geteuid());
    const passwd* pw = ::getpwuid(::geteuid());
    if (!pw) GTEST_SKIP() << "the user has no entry in the user database";
    EXPECT_EQ(users.user_name, pw->pw_name);
    const auto members = users.group_members(pw->pw_gid);
    EXPECT_NE(std::find(members.begin(), members.end(), pw->pw_name), members.end());
    EXPECT_TRUE(users.system_owner(0));
}

// A verdict stays while neither a folder on the chain nor the user and group
// databases change, however long: a check after a while idle costs what the
// next one costs. The test gives the memo a group file, an nsswitch.conf that
// reads it alone and a clock of its own.
TEST(DownloadFolderMemo, JudgesAChainOnceUntilAFolderOnItOrTheDatabasesChange) {
    test_support::temp_folder t;
    ASSERT_FALSE(t.path.empty());
    // A desktop with umask 002: the download folder and the one above it are
    // writable for the user's private group.
    fs::create_directories(t / "shared/dl");
    ASSERT_EQ(::chmod((t / "shared").c_str(), 0775), 0);
    ASSERT_EQ(::chmod((t / "shared/dl").c_str(), 0775), 0);
    // Apart from the chain: a change of the folder holding it changes no folder on it.
    test_support::temp_folder databases;
    ASSERT_FALSE(databases.path.empty());
    const std::string group_file = databases / "group", nsswitch = databases / "nsswitch.conf";
    std::ofstream(group_file) << "me:x:1000:\n";
    std::ofstream(nsswitch) << "passwd: files\ngroup: files\n";
    auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1000);
    platform::group_members_cache groups(
        [](gid_t) { return std::vector<std::string>{"me"}; },
        [&] { return platform::read_database_state({group_file}, nsswitch); }, [&] { return now; });
    int asked = 0;
    user_facts users;
    users.user = ::geteuid();
    users.user_name = "me";
    users.system_owner = [](uid_t uid) { return uid == 0; };
    users.group_members = [&](gid_t gid) {
        ++asked;
        return groups.members(gid);
    };
    download_folder_memo memo(users, [&] { return groups.state(); });
    const std::string root = t / "shared/dl";
    enum class judged { yes, no };  // were the groups asked about again?
    struct step {
        const char* what;
        std::function<void()> change;
        trust expected;
        judged again;
    };
    const auto mode = [&](const char* folder, mode_t m) {
        return [&, folder, m] { ASSERT_EQ(::chmod((t / folder).c_str(), m), 0); };
    };
    const auto later = [&](std::chrono::steady_clock::duration idle) { return [&, idle] { now += idle; }; };
    const step steps[] = {
        {"first check", [] {}, trust::trusted, judged::yes},
        {"the same chain again", [] {}, trust::trusted, judged::no},
        {"4 s later", later(std::chrono::seconds(4)), trust::trusted, judged::no},
        {"9 minutes later", later(std::chrono::minutes(9)), trust::trusted, judged::no},
        {"a group added", [&] { std::ofstream(group_file, std::ios::app) << "other:x:1001:me,other\n"; },
         trust::trusted, judged::yes},
        {"the same chain again", [] {}, trust::trusted, judged::no},
        {"the group file replaced",
         [&] {
             std::ofstream(databases / "group.new") << "me:x:1000:\n";
             fs::rename(databases / "group.new", group_file);
         },
         trust::trusted, judged::yes},
        {"the folder above made writable by all", mode("shared", 0777), trust::others_can_write, judged::yes},
        {"the same chain again", [] {}, trust::others_can_write, judged::no},
        // The facts are an earlier check's, whose verdict still holds.
        {"made safe again", mode("shared", 0775), trust::trusted, judged::no},
        // Files coming and going change nothing the rule reads.
        {"a file made and one removed in the folder above",
         [&] {
             std::ofstream(t / "shared/new.txt") << "x";
             fs::remove(t / "shared/new.txt");
         },
         trust::trusted, judged::no},
        {"the folder above given the sticky bit", mode("shared", 01777), trust::trusted, judged::yes},
        {"the download folder swapped for another",
         [&] {
             fs::rename(t / "shared/dl", t / "shared/old");
             fs::create_directory(t / "shared/dl");
             ASSERT_EQ(::chmod((t / "shared/dl").c_str(), 0775), 0);
         },
         trust::trusted, judged::yes},
        {"the same chain again", [] {}, trust::trusted, judged::no},
        // Only files hold users and groups: nothing changes them but an edit.
        {"once the directories' lifetime is over", later(platform::directory_lifetime), trust::trusted,
         judged::no},
    };
    for (const step& s : steps) {
        SCOPED_TRACE(s.what);
        s.change();
        const int before = asked;
        const std::size_t judged_before = memo.judged();
        EXPECT_EQ(memo.check(root, root), s.expected);
        if (s.again == judged::yes) {
            EXPECT_GT(asked, before);
            EXPECT_EQ(memo.judged(), judged_before + 1);
        } else {
            EXPECT_EQ(asked, before);
            EXPECT_EQ(memo.judged(), judged_before);
        }
    }
}

// Where a directory service supplies groups too, the check made once their
// members have lived their time answers from its verdict while a thread of
// the members' own reads them again: it waits for no directory service. What
// that read finds changed is judged at the next check, from the members kept.
TEST(DownloadFolderMemo, ReadsADirectoryServicesMembersAgainAwayFromTheCheck) {
    test_support::temp_folder t;
    ASSERT_FALSE(t.path.empty());
    // Writable for the user's group, which only the user is in at first.
    fs::create_directories(t / "dl");
    ASSERT_EQ(::chmod((t / "dl").c_str(), 0775), 0);
    const std::string root = t / "dl";
    test_support::temp_folder databases;
    ASSERT_FALSE(databases.path.empty());
    const std::string group_file = databases / "group", nsswitch = databases / "nsswitch.conf";
    std::ofstream(group_file) << "me:x:1000:\n";
    std::ofstream(nsswitch) << "passwd: files sss\ngroup: files sss\n";
    test_support::directory_stand_in service({"me"});
    auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1000);
    platform::group_members_cache groups(
        [&](gid_t gid) { return service.read(gid); },
        [&] { return platform::read_database_state({group_file}, nsswitch); }, [&] { return now; });
    user_facts users;
    users.user = ::geteuid();
    users.user_name = "me";
    users.system_owner = [](uid_t uid) { return uid == 0; };
    users.group_members = [&](gid_t gid) { return groups.members(gid); };
    download_folder_memo memo(users, [&] { return groups.state(); });

    EXPECT_EQ(memo.check(root, root), trust::trusted);
    EXPECT_EQ(memo.judged(), 1u);
    now += platform::directory_lifetime;
    EXPECT_EQ(memo.check(root, root), trust::trusted);
    ASSERT_EQ(service.reads_on_test_thread(), 1) << "the check read the members again itself";
    EXPECT_EQ(memo.judged(), 1u);
    ASSERT_TRUE(test_support::eventually([&] { return service.reads_elsewhere() == 1; }));
    // Another user joins the user's group meanwhile.
    service.release({"me", "bob"});
    ASSERT_TRUE(test_support::eventually([&] { return groups.refreshes() == 1; }));
    EXPECT_EQ(memo.check(root, root), trust::others_can_write);
    EXPECT_EQ(memo.judged(), 2u);
    EXPECT_EQ(service.reads_on_test_thread(), 1);
}

// Each download start asks check_download_folder, which judges a chain it has
// judged before only where something changed.
TEST(DownloadFolderMemo, EachStartsCheckAsksTheMemo) {
    test_support::temp_folder t;
    ASSERT_FALSE(t.path.empty());
    fs::create_directories(t / "dl");
    const std::string root = t / "dl";
    const download_folder_memo& memo = system_download_folder_memo();
    // Two checks within one state of the databases, as nearly every two are.
    for (;;) {
        const platform::database_state state = platform::user_databases_state();
        const std::size_t before = memo.judged();
        EXPECT_EQ(check_download_folder(root, root), trust::trusted);
        EXPECT_EQ(memo.judged(), before + 1);
        EXPECT_EQ(check_download_folder(root, root), trust::trusted);
        if (platform::user_databases_state() == state) {
            EXPECT_EQ(memo.judged(), before + 1)
                << "two checks of one chain were not one judgement and the memo";
            break;
        }
    }
}
