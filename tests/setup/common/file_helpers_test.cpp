// Deleting files and folders, the folder guard, and ending programs of the install folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <thread>

#include "platform/process.h"
#include "setup/debug_log.h"
#include "setup/file_helpers.h"
#include "setup/process_helpers.h"
#include "setup_test_support.h"
#include "test_acl.h"
#include "test_users.h"
#include "wait.h"

using namespace setup_test;

TEST(file_helpers, trees_are_deleted_without_following_links) {
    temp_dir dir;
    const std::string root = dir.path + "/tree";
    ::mkdir(root.c_str(), 0755);
    ::mkdir((root + "/sub").c_str(), 0755);
    write_file(root + "/sub/read_only", "x", 0444);
    ::chmod((root + "/sub").c_str(), 0555);  // a folder that refuses changes
    ::mkdir((dir.path + "/outside").c_str(), 0755);
    write_file(dir.path + "/outside/keep", "keep");
    ::symlink((dir.path + "/outside").c_str(), (root + "/link").c_str());

    EXPECT_EQ(ForceDeleteDirectory(root + "/"), 0u);
    EXPECT_FALSE(exists(root));
    EXPECT_EQ(read_file(dir.path + "/outside/keep"), "keep");
    EXPECT_EQ(ForceDeleteDirectory(root), static_cast<unsigned>(ENOENT));
    EXPECT_EQ(ForceDeleteFile(root + "/x"), static_cast<unsigned>(ENOENT));

    // A folder that is itself a link goes as a link.
    ::symlink((dir.path + "/outside").c_str(), (dir.path + "/alias").c_str());
    EXPECT_EQ(ForceDeleteDirectory(dir.path + "/alias"), 0u);
    EXPECT_EQ(read_file(dir.path + "/outside/keep"), "keep");
}

TEST(file_helpers, only_marked_folders_that_are_no_system_or_home_folder_may_go) {
    temp_dir dir;
    const std::string product = dir.path + "/Veltra_Cloud";
    ASSERT_TRUE(WriteProductMarker(product));
    EXPECT_TRUE(IsRemovableProductFolder(product));
    EXPECT_TRUE(IsRemovableProductFolder(product + "/"));
    EXPECT_FALSE(IsRemovableProductFolder(dir.path));  // no marker
    EXPECT_FALSE(IsRemovableProductFolder("relative/Veltra_Cloud"));
    EXPECT_FALSE(IsRemovableProductFolder(""));
    EXPECT_TRUE(IsProtectedFolder("/"));
    for (const char* protected_folder :
         {"/", "/usr", "/usr/lib", "/etc", "/opt", "/var/lib", "/home", "/root", "/tmp"})
        EXPECT_TRUE(IsProtectedFolder(protected_folder)) << protected_folder;
    // Even with a marker a home folder stays.
    const char* old_home = std::getenv("HOME");
    const std::string saved = old_home ? old_home : "";
    ::setenv("HOME", product.c_str(), 1);
    EXPECT_FALSE(IsRemovableProductFolder(product));
    ::setenv("HOME", saved.c_str(), 1);
    EXPECT_FALSE(IsProtectedFolder(product));
}

TEST(file_helpers, parent_paths_and_offsets) {
    EXPECT_EQ(GetParentPathW("/opt/Veltra_Cloud/Veltra_Cloud").value_or(""), "/opt/Veltra_Cloud/");
    set_debug_sink([](const char*) {});
    errno = 1234;
    EXPECT_FALSE(GetParentPathA("bare"));
    EXPECT_EQ(errno, 1234);
    set_debug_sink(nullptr);

    temp_dir dir;
    const std::string path = dir.path + "/f";
    write_file(path, "0123456789");
    int fd = ::open(path.c_str(), O_RDWR);
    char buffer[16] = {};
    std::uint64_t done = 0;
    EXPECT_EQ(ReadAtOffsetChunked(fd, 3, 2, 6, buffer, &done), 0u);
    EXPECT_EQ(std::string(buffer, done), "234567");
    EXPECT_EQ(ReadAtOffsetChunked(fd, 4, 8, 6, buffer, &done), 0u);  // ends at the end of the file
    EXPECT_EQ(done, 2u);
    EXPECT_EQ(WriteAtOffsetChunked(fd, 2, 1, 3, "abc", &done), 0u);
    EXPECT_EQ(done, 3u);
    ::close(fd);
    EXPECT_EQ(read_file(path), "0abc456789");
    std::uint32_t one = 7;
    EXPECT_EQ(ReadAtOffset(-1, 0, 1, buffer, &one), static_cast<unsigned>(EBADF));
    EXPECT_EQ(one, 0u);

    file_time access{1000000000, 5}, write{1100000000, 0}, got_access, got_write, created;
    EXPECT_EQ(SetFileTimesW(path, nullptr, &access, &write), 0u);
    EXPECT_EQ(GetFileTimesW(path, &created, &got_access, &got_write), 0u);
    EXPECT_EQ(got_access.seconds, access.seconds);
    EXPECT_EQ(got_write.seconds, write.seconds);
    EXPECT_EQ(GetFileTimesA(dir.path + "/none", nullptr, nullptr, nullptr), static_cast<unsigned>(ENOENT));
}

// Whether the process still runs with no signal waiting for it: a signal
// sent to it shows as pending until it acts, and a fatal one leaves it ending.
bool runs_with_no_signal_pending(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    bool running = false, pending = false;
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("State:", 0) == 0) running = line.find_first_of("ZX", 6) == std::string::npos;
        if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0)
            pending =
                pending || line.find_first_not_of("0", line.find_first_not_of(" \t", 7)) != std::string::npos;
    }
    return running && !pending;
}

TEST(process_helpers, only_programs_inside_the_install_folder_are_ended) {
    temp_dir dir;
    ::mkdir((dir.path + "/install").c_str(), 0755);
    ::mkdir((dir.path + "/other").c_str(), 0755);
    const std::string sleep_bytes = read_file("/bin/sleep");
    write_file(dir.path + "/install/Veltra_Cloud", sleep_bytes, 0755);
    write_file(dir.path + "/other/Veltra_Cloud", sleep_bytes, 0755);
    auto inside = platform::spawn_process(dir.path + "/install/Veltra_Cloud", {"30"});
    auto outside = platform::spawn_process(dir.path + "/other/Veltra_Cloud", {"30"});
    ASSERT_TRUE(inside.valid());
    ASSERT_TRUE(outside.valid());
    // Wait until both run their own program (after exec).
    ASSERT_TRUE(test_support::eventually([&] {
        std::string a, b;
        return GetProcessExePath(inside.pid(), a) == 1 && GetProcessExePath(outside.pid(), b) == 1 &&
               a.find("/install/") != std::string::npos && b.find("/other/") != std::string::npos;
    }));
    EXPECT_EQ(KillProcessByName("Veltra_Cloud", dir.path + "/install"), 0u);
    EXPECT_TRUE(inside.wait(test_support::wait_limit()).has_value());
    // Signals are sent before the call returns: one sent to the other
    // program is pending or has ended it by now.
    EXPECT_TRUE(runs_with_no_signal_pending(outside.pid()));
    EXPECT_EQ(KillProcessByName("nothing_runs_by_this_name", dir.path), 0u);
    ::kill(outside.pid(), SIGKILL);
    outside.wait();
    std::string path;
    EXPECT_EQ(GetProcessExePath(999999999, path), -1);
}

TEST(process_helpers, the_desktop_user_is_never_root) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    ::unsetenv("SUDO_UID");
    ::unsetenv("PKEXEC_UID");
    EXPECT_FALSE(desktop_user().has_value());
    int error = 0;
    EXPECT_FALSE(StartAsDesktopUser("/bin/true", "/", &error));
    EXPECT_EQ(error, EPERM);

    // Under sudo the program runs as the invoking user.
    temp_dir dir;
    ::chmod(dir.path.c_str(), 0777);
    const std::string script = dir.path + "/whoami.sh";
    write_file(script, "#!/bin/sh\nid -u > \"$PWD/uid\"\n", 0755);
    ::setenv("SUDO_UID", "65534", 1);
    ASSERT_TRUE(StartAsDesktopUser(script, dir.path, &error)) << error;
    EXPECT_TRUE(test_support::eventually([&] { return !read_file(dir.path + "/uid").empty(); }));
    EXPECT_EQ(read_file(dir.path + "/uid"), "65534\n");
    ::unsetenv("SUDO_UID");
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

// The install folder's rule for a user's install (a user of the machine
// with a private group where there is one, else uid 4243) with a second user
// (4242): an ACL that lets another user or a group with
// others in it write the folder, or a folder above it, refuses it as the mode
// bits would, and so does a default ACL that lets them write what is made in
// the folder or in the folder above where it is still to be made; so does
// another user's link on the way, or a link in a folder others can write.
// What the rule accepts it opens.
TEST(install_folder_rule, counts_whom_an_acl_lets_write_and_whose_links_lie_on_the_way) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as the users";
    constexpr gid_t kSharedGroup = 4244;  // unknown to the machine: it may hold anyone
    using refusal = install_folder_refusal;
    const auto private_user = test_support::user_with_private_group();
    struct row {
        const char* what;
        test_support::access_acl acl;
        bool on_above;       // the ACL is on the folder above, the folder still to be made
        bool private_group;  // the user is one with a private group, which the ACL names
        gid_t owning_group;  // 0: the user's own
        refusal expected;
        bool as_default = false;  // the folder's default ACL, which what the install makes there takes
    };
    using test_support::acl_naming;
    std::vector<row> rows;
    for (const bool above : {false, true}) {
        rows.push_back({"another user named with write", acl_naming({{kOtherUser, 7}}, {}), above, false, 0,
                        refusal::others_can_write});
        rows.push_back({"another user named with write the mask takes away",
                        acl_naming({{kOtherUser, 7}}, {}, 5), above, false, 0, refusal::none});
        rows.push_back({"a group with others in it named with write", acl_naming({}, {{kSharedGroup, 7}}),
                        above, false, 0, refusal::others_can_write});
        rows.push_back({"the user's private group named with write", acl_naming({}, {{0, 7}}), above, true, 0,
                        refusal::none});
        rows.push_back({"the owning group with others in it, with write", acl_naming({}, {{0, 7}}, 7, 7),
                        above, false, kSharedGroup, refusal::others_can_write});
        rows.push_back({"the owning group with others in it, without write", acl_naming({}, {{0, 7}}, 7, 5),
                        above, false, kSharedGroup, refusal::none});
        rows.push_back({"a default ACL naming another user with write", acl_naming({{kOtherUser, 7}}, {}),
                        above, false, 0, refusal::others_can_write, true});
        rows.push_back({"a default ACL naming another user with write the mask takes away",
                        acl_naming({{kOtherUser, 7}}, {}, 5), above, false, 0, refusal::none, true});
        test_support::access_acl others_write;
        others_write.other = 7;
        rows.push_back({"a default ACL letting others write", others_write, above, false, 0,
                        refusal::others_can_write, true});
    }
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.what) + (r.on_above ? ", on the folder above" : ", on the folder"));
        if (!private_user && r.private_group) {
            std::cout << "no user with a private group on this machine: " << r.what << " is not tried\n";
            continue;
        }
        // With a named entry the mask holds write, which shows in the mode's
        // group bits: only where the owning group is the user's private one
        // do they leave the ACL to tell.
        const uid_t user = private_user ? private_user->first : kThirdUser;
        const gid_t own = private_user ? private_user->second : kThirdUser;
        temp_dir t;
        ::chmod(t.path.c_str(), 0755);
        const std::string above = t.path + "/apps", folder = above + "/Veltra_Cloud";
        ASSERT_EQ(::mkdir(above.c_str(), 0755), 0);
        if (!r.on_above) {
            ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        }
        ASSERT_TRUE(chown_tree(above, user, own));
        const std::string target = r.on_above ? above : folder;
        if (r.owning_group) {
            ASSERT_EQ(::chown(target.c_str(), user, r.owning_group), 0);
        }
        test_support::access_acl a = r.acl;
        for (auto& g : a.groups)
            if (g.first == 0) g.first = own;
        const int error =
            r.as_default ? test_support::set_default_acl(target, a) : test_support::set_access_acl(target, a);
        if (error == EOPNOTSUPP) GTEST_SKIP() << "the file system keeps no ACLs";
        ASSERT_EQ(error, 0) << std::strerror(error);
        const pid_t child = start_as(user, own, {}, [&] {
            const auto opened = OpenInstallFolder(folder);
            const std::string at = r.expected == refusal::none ? "" : target;
            return static_cast<int>(opened.refusal) * 2 + (opened.failed_at == at ? 1 : 0);
        });
        EXPECT_EQ(wait_child(child), static_cast<int>(r.expected) * 2 + 1);
        EXPECT_EQ(exists(folder), !r.on_above || r.expected == refusal::none);
    }

    // Links on the way, in a folder of root's all may add to (as /tmp).
    struct link_row {
        const char* what;
        uid_t link_owner;
        const char* link;      // what the install folder is named through
        unsigned holder_mode;  // of the folder holding the link
        refusal expected;
        const char* failed_at;  // below the test's folder
    };
    const link_row links[] = {
        {"another user's link", kOtherUser, "tmp/link", 01777, refusal::foreign_owner, "tmp/link"},
        {"the user's own link", kThirdUser, "tmp/link", 01777, refusal::none, ""},
        {"root's link", 0, "tmp/link", 01777, refusal::none, ""},
        {"the user's link to another user's link", kOtherUser, "mine", 01777, refusal::foreign_owner,
         "tmp/link"},
        {"the user's link in a folder all can write", kThirdUser, "tmp/link", 0777, refusal::others_can_write,
         "tmp"},
    };
    for (const link_row& l : links) {
        SCOPED_TRACE(l.what);
        temp_dir t;
        ::chmod(t.path.c_str(), 0755);
        const std::string real = t.path + "/real", tmp = t.path + "/tmp";
        ASSERT_EQ(::mkdir(real.c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(tmp.c_str(), 0755), 0);
        ASSERT_EQ(::chmod(tmp.c_str(), l.holder_mode), 0);
        ASSERT_EQ(::symlink(real.c_str(), (tmp + "/link").c_str()), 0);
        ASSERT_EQ(::symlink((tmp + "/link").c_str(), (t.path + "/mine").c_str()), 0);
        ASSERT_EQ(::chown(real.c_str(), kThirdUser, kThirdUser), 0);
        ASSERT_EQ(::lchown((t.path + "/mine").c_str(), kThirdUser, kThirdUser), 0);
        ASSERT_EQ(::lchown((tmp + "/link").c_str(), l.link_owner, l.link_owner), 0);
        const std::string folder = t.path + "/" + l.link + "/Veltra_Cloud";
        const std::string at = *l.failed_at ? t.path + "/" + l.failed_at : "";
        const pid_t child = start_as(kThirdUser, kThirdUser, {}, [&] {
            const auto opened = OpenInstallFolder(folder);
            return static_cast<int>(opened.refusal) * 2 + (opened.failed_at == at ? 1 : 0);
        });
        EXPECT_EQ(wait_child(child), static_cast<int>(l.expected) * 2 + 1);
        EXPECT_EQ(exists(real + "/Veltra_Cloud"), l.expected == refusal::none);
    }
}
