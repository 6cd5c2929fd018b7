#include "xvfb.h"

#include "wait.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <vector>

extern char** environ;

namespace test_support {

namespace {

// The low numbers belong to desktops and to servers that choose their own
// number, which keep no lock file.
constexpr int first_display = 20;
constexpr int last_display = 999;
// Starts that fail, each on a number of its own, before giving up.
constexpr int most_starts = 5;

std::string lock_path(int display) {
    return "/tmp/.X" + std::to_string(display) + "-lock";
}

// A new file in /tmp holding the pid as X servers write it into their lock
// file, to be linked or renamed into place; empty on failure.
std::string pid_file(pid_t pid) {
    char name[] = "/tmp/.tX-lock.XXXXXX";
    const int fd = ::mkostemp(name, O_CLOEXEC);
    if (fd < 0) return {};
    char text[16];
    const int length = std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
    const bool written = ::fchmod(fd, 0444) == 0 && ::write(fd, text, length) == length;
    ::close(fd);
    if (written) return name;
    ::unlink(name);
    return {};
}

// Takes the display's lock as X servers do: a whole file linked into place,
// which fails when another holds it. A display whose socket exists is in use
// by a server that keeps no lock, or was left by one that was killed.
bool take_display(int display) {
    if (::access(("/tmp/.X11-unix/X" + std::to_string(display)).c_str(), F_OK) == 0) return false;
    const std::string mine = pid_file(::getpid());
    if (mine.empty()) return false;
    const bool taken = ::link(mine.c_str(), lock_path(display).c_str()) == 0;
    ::unlink(mine.c_str());
    return taken;
}

void end(pid_t pid) {
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

}  // namespace

xvfb::xvfb(const std::string& screen, const std::string& program) {
    int starts = 0;
    for (int display = first_display; display <= last_display && starts < most_starts; ++display) {
        if (!take_display(display)) continue;
        ++starts;
        if (start(display, screen, program)) {
            display_ = ":" + std::to_string(display);
            lock_ = lock_path(display);
            // The lock names the server from now on, as its own would: it
            // stays held while the server runs, whatever becomes of this process.
            const std::string server = pid_file(pid_);
            if (!server.empty() && ::rename(server.c_str(), lock_.c_str()) != 0) ::unlink(server.c_str());
            return;
        }
        ::unlink(lock_path(display).c_str());
    }
}

bool xvfb::start(int display, const std::string& screen, const std::string& program) {
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return false;
    // The server writes its number to descriptor 3 (a copy keeps no
    // close-on-exec) once it listens; with -displayfd it makes no lock file of
    // its own. -noreset: by default the server resets once its last client
    // goes, and a client that connects meanwhile (the next run of a program, a
    // restart) can wait for its answer for good.
    std::vector<std::string> args = {program,      ":" + std::to_string(display),
                                     "-displayfd", "3",
                                     "-screen",    "0",
                                     screen,       "-nolisten",
                                     "tcp",        "-noreset"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, report[1], 3);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(report[1]);
    if (rc != 0) {
        ::close(report[0]);
        return false;
    }
    // The number and a newline come once it listens; the end of the pipe
    // without them means it failed.
    std::string number;
    const auto end_of_wait = std::chrono::steady_clock::now() + wait_limit();
    while (number.empty() || number.back() != '\n') {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end_of_wait - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{report[0], POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buf[32];
        const ssize_t n = ::read(report[0], buf, sizeof buf);
        if (n <= 0) break;
        number.append(buf, static_cast<size_t>(n));
    }
    ::close(report[0]);
    if (number != std::to_string(display) + "\n") {
        end(pid);
        return false;
    }
    pid_ = pid;
    return true;
}

xvfb::~xvfb() {
    if (pid_ <= 0) return;
    end(pid_);
    ::unlink(lock_.c_str());
}

}  // namespace test_support
