// The tests' X servers: each takes a display of its own, whichever network it
// runs in, leaves a display another server holds alone, and is started again
// when it fails to start.
#include "xvfb.h"
#include "temp_folder.h"
#include "test_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

namespace {

std::string lock_of(const std::string& display) {
    return "/tmp/.X" + display.substr(1) + "-lock";
}

// Tests run side by side, each in a network of its own (veltra_run_test), and
// share the machine's files: lock files, the sockets' folder and the keyboard
// maps a server compiles under its display's name.
TEST(xvfb, servers_in_networks_of_their_own_take_displays_of_their_own) {
    const test_support::xvfb here;
    ASSERT_FALSE(here.display().empty());
    std::unique_ptr<test_support::xvfb> there;
    std::string refused;
    // A network is a thread's own: what the thread starts runs in the new one.
    std::thread elsewhere([&] {
        if (::unshare(CLONE_NEWNET) == 0)
            there = std::make_unique<test_support::xvfb>();
        else
            refused = std::strerror(errno);
    });
    elsewhere.join();
    if (!there) GTEST_SKIP() << "no second network for this user: " << refused;
    ASSERT_FALSE(there->display().empty());
    EXPECT_NE(here.display(), there->display());
}

TEST(xvfb, a_display_another_server_holds_is_left_to_it) {
    std::string first;
    {
        const test_support::xvfb probe;
        first = probe.display();
        ASSERT_FALSE(first.empty());
        // The server's own name is in the lock, as its own lock would have it.
        EXPECT_EQ(std::stoi(test_support::read_file(lock_of(first))), probe.pid());
    }
    const std::string lock = lock_of(first);
    // Held as an X server holds it, in the name of a process that runs; one
    // that took it meanwhile holds it all the same.
    const int fd = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
    bool written = true;
    if (fd >= 0) {
        const std::string pid = std::to_string(::getpid());
        written = ::write(fd, (std::string(10 - pid.size(), ' ') + pid + "\n").c_str(), 11) == 11;
        ::close(fd);
    }
    if (written) {
        const test_support::xvfb x;
        EXPECT_FALSE(x.display().empty());
        EXPECT_NE(x.display(), first);
    }
    if (fd >= 0) ::unlink(lock.c_str());
    EXPECT_TRUE(written);
}

TEST(xvfb, a_server_that_does_not_start_is_started_again_on_another_display) {
    test_support::temp_folder folder;
    const std::string program = folder / "first_start_fails";
    std::ofstream(program) << "#!/bin/sh\n"
                              "echo \"$1\" >> \"$0.displays\"\n"
                              "[ \"$(wc -l < \"$0.displays\")\" -gt 1 ] || exit 1\n"
                              "exec Xvfb \"$@\"\n";
    ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
    const test_support::xvfb x("1280x800x24", program);
    ASSERT_FALSE(x.display().empty()) << "not started again";
    const std::string displays = test_support::read_file(program + ".displays");
    const std::string first = displays.substr(0, displays.find('\n'));
    EXPECT_EQ(displays, first + "\n" + x.display() + "\n");
    EXPECT_NE(first, x.display());
}

}  // namespace
