#include "platform/process.h"

#include "children.h"
#include "test_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

using namespace std::chrono_literals;
using namespace test_support;

namespace {

// A copy of the helper under a name no other test uses, so ending by name
// touches only our stand-in.
std::string install_standin(const temp_folder& folder, const std::string& name) {
    std::string path = folder / name;
    std::filesystem::copy_file(tests_path("platform_test_helper"), path);
    return path;
}

bool listed(const std::vector<platform::process_entry>& found, pid_t pid) {
    return std::any_of(found.begin(), found.end(), [pid](const auto& e) { return e.pid == pid; });
}

}  // namespace

TEST(Processes, SpawnFindAndEndByNameInsideFolderOnly) {
    temp_folder folder;
    const std::string name = "standin_" + std::to_string(getpid());
    const std::string path = install_standin(folder, name);

    platform::process child = platform::spawn_process(path, {"sleep"});
    ASSERT_TRUE(child.valid());
    ASSERT_TRUE(eventually([&] { return listed(platform::find_processes_by_name(name), child.pid()); }));
    auto found = platform::find_processes_by_name(name);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].exe_path, path);
    EXPECT_TRUE(platform::find_processes_by_name(name.substr(1)).empty());

    // Outside the given folder nothing is ended; a bare "/" is no folder.
    EXPECT_EQ(platform::end_processes_in_folder(name, "/usr", 2s), 0);
    EXPECT_EQ(platform::end_processes_in_folder(name, "/", 2s), 0);
    EXPECT_EQ(platform::end_processes_in_folder(name, folder.path + "x", 2s), 0);
    EXPECT_FALSE(child.wait(0ms).has_value());

    // The folder may be named through a link.
    std::filesystem::create_directory_symlink(folder.path, folder.path + ".link");
    EXPECT_EQ(platform::end_processes_in_folder(name, folder.path + ".link/", 5s), 1);
    std::filesystem::remove(folder.path + ".link");
    EXPECT_EQ(child.wait(5s), 128 + SIGKILL);
    EXPECT_TRUE(platform::find_processes_by_name(name).empty());
}

TEST(Processes, RunWithArgvWaitsAndReportsExitStatus) {
    temp_folder folder;
    const std::string log = folder / "stub.log";
    scoped_env stub_log("VELTRA_STUB_LOG", log);
    const std::string argument = "a b;$(touch " + folder.path + "/pwned),\"q\"";
    EXPECT_EQ(platform::run_process(bin_path("Veltra_Cloud_Updater"), {argument, "tab\tline\nback\\", ""}),
              0);
    EXPECT_EQ(read_file(log), "Veltra_Cloud_Updater\t" + argument + "\ttab\\tline\\nback\\\\\t\n");
    EXPECT_FALSE(std::filesystem::exists(folder / "pwned"));

    EXPECT_EQ(platform::run_process("false", {}), 1);
    EXPECT_FALSE(platform::run_process(folder / "missing", {}).has_value());
    EXPECT_FALSE(platform::spawn_process("no-such-program-veltra", {}).valid());
}

TEST(Processes, WorkingFolderAndElevatedFallback) {
    temp_folder folder;
    const std::string log = folder / "stub.log";
    scoped_env stub_log("VELTRA_STUB_LOG", log);
    scoped_env path("PATH", "/usr/bin:/bin");
    platform::process p =
        platform::run_elevated(bin_path("Veltra_Cloud_Updater"), {"-mannual_check_version=true"});
    ASSERT_TRUE(p.valid());
    EXPECT_EQ(p.wait(), 0);
    EXPECT_EQ(read_file(log), "Veltra_Cloud_Updater\t-mannual_check_version=true\n");

    EXPECT_EQ(platform::run_process("sh", {"-c", "test \"$(pwd)\" = \"$1\"", "sh", folder.path},
                                    {.working_folder = folder.path, .quiet = true}),
              0);
}

TEST(Processes, StandardOutputIntoAGivenDescriptor) {
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    platform::process p = platform::spawn_process("sh", {"-c", "printf 'one two'; printf oops >&2"},
                                                  {.working_folder = {}, .quiet = true, .stdout_fd = out[1]});
    ::close(out[1]);
    ASSERT_TRUE(p.valid());
    std::string text;
    char buf[256];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    EXPECT_EQ(p.wait(), 0);
    EXPECT_EQ(text, "one two");  // standard error stayed on /dev/null
}

// Without a pidfd (an older kernel, or no descriptor left) a bounded wait
// still waits up to its limit instead of giving up at once.
TEST(Processes, BoundedWaitWithoutAPidfdStillWaits) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::usleep(300 * 1000);
        ::_exit(3);
    }
    platform::process child(pid, -1);
    EXPECT_EQ(child.wait(10s), 3);
}

TEST(Processes, EndProcessOfAGoneOrUnknownPid) {
    platform::process child = platform::spawn_process("true", {});
    ASSERT_TRUE(child.valid());
    pid_t pid = child.pid();
    EXPECT_EQ(child.wait(), 0);
    EXPECT_TRUE(platform::end_process(pid, 100ms));
    EXPECT_FALSE(platform::end_process(0, 100ms));
    EXPECT_TRUE(platform::process_executable(pid).empty());
}

TEST(Processes, OpenWithDesktopRefusesOptionLikeTargets) {
    EXPECT_FALSE(platform::open_with_desktop("--help"));
    EXPECT_FALSE(platform::open_with_desktop(""));
}

// Each page opened starts the desktop's opener, which ends once it handed the
// page to the browser: it is reaped as it ends, not left a zombie until the
// program ends. The opener here is a stand-in on PATH that notes its page.
TEST(Processes, OpenWithDesktopLeavesNoZombieOpener) {
    temp_folder folder;
    const std::string opener = folder / "xdg-open";
    write_text(opener, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$0.pages\"\n");
    ASSERT_EQ(::chmod(opener.c_str(), 0755), 0);
    const char* path = std::getenv("PATH");
    scoped_env front("PATH", folder.path + ":" + (path ? path : "/usr/bin:/bin"));
    const std::vector<std::string> pages = {"https://web.example/message-center", "https://web.example/vip",
                                            "https://web.example/expand"};
    std::string expected;
    for (const std::string& page : pages) {
        ASSERT_TRUE(platform::open_with_desktop(page));
        expected += page + "\n";
        // One after the other, as a user clicks: each opener has run before the next.
        ASSERT_TRUE(eventually([&] { return read_file(opener + ".pages") == expected; }));
    }
    std::vector<char> left;
    EXPECT_TRUE(eventually([&] {
        left = children_named("xdg-open");
        return left.empty();
    })) << "openers left, by state (Z: ended, not reaped): "
        << std::string(left.begin(), left.end());
}

// A program whose members' cache waits in a directory service's read (one
// that never answers) ends as it returns from main: the cache, a static as
// the client's is, goes without waiting for the read.
TEST(Processes, AProgramEndsWhileItsMembersCacheWaitsForADirectoryService) {
    temp_folder folder;
    const std::string status = folder / "status";
    platform::process helper =
        platform::spawn_process(tests_path("platform_test_helper"), {"quit-during-read", status});
    ASSERT_TRUE(helper.valid());
    ASSERT_TRUE(eventually([&] { return read_file(status) == "reading"; }));
    const std::optional<int> ended = helper.wait(wait_limit());
    if (!ended) platform::end_process(helper.pid(), 5s);
    EXPECT_EQ(ended, std::optional<int>(0)) << "the program's end waited for the directory service's read";
}
