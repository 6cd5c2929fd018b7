#include "xvfb.h"

#include "wait.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <vector>

extern char** environ;

namespace test_support {

xvfb::xvfb(const std::string& screen) {
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return;
    // The server writes its number to descriptor 3 (a copy keeps no close-on-exec).
    // -noreset: by default the server resets once its last client goes, and a
    // client that connects meanwhile (the next run of a program, a restart) can
    // wait for its answer for good.
    std::vector<std::string> args = {"Xvfb", "-displayfd", "3",   "-screen", "0",
                                     screen, "-nolisten",  "tcp", "-noreset"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, report[1], 3);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(report[1]);
    if (rc != 0) {
        pid_ = -1;
        ::close(report[0]);
        return;
    }
    // The number and a newline come once it listens; the end of the pipe
    // without them means it failed.
    std::string number;
    const auto end = std::chrono::steady_clock::now() + wait_limit();
    while (number.empty() || number.back() != '\n') {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{report[0], POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buf[32];
        const ssize_t n = ::read(report[0], buf, sizeof buf);
        if (n <= 0) break;
        number.append(buf, static_cast<size_t>(n));
    }
    ::close(report[0]);
    if (number.size() > 1 && number.back() == '\n') {
        number.pop_back();
        display_ = ":" + number;
    }
}

xvfb::~xvfb() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
}

}  // namespace test_support
