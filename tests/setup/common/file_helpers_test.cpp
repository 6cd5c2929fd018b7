// Deleting files and folders, the folder guard, and ending programs of the install folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "platform/process.h"
#include "setup/debug_log.h"
#include "setup/file_helpers.h"
#include "setup/process_helpers.h"
#include "setup_test_support.h"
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
