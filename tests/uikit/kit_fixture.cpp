/*
 * Holds the shared test helpers: the sample skin folder, a window that logs and forwards
 * notifications, and a private dbus-daemon. sample_window counts init and final calls, and guards
 * its notification log with a mutex so seen() can be read from another thread. private_bus::start
 * spawns the daemon and reads its address. The destructor stops and reaps the daemon only if a
 * spawn succeeded.
 */
#include "kit_fixture.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "uikit/control.h"

extern char** environ;

std::string sample_skins() {
    // Falls back to the current directory when the variable is unset.
    const char* dir = std::getenv("VELTRA_SOURCE_DIR");
    return std::string(dir ? dir : ".") + "/uikit/tests/skins";
}

sample_window::sample_window(std::string skin_file, std::string class_name)
    : skin_file_(std::move(skin_file)), class_name_(std::move(class_name)) {}

std::shared_ptr<uikit::skin_source> sample_window::skin() const {
    return source ? source : uikit::folder_skin_source(sample_skins());
}

void sample_window::init_window() {
    ++init_calls;
}

void sample_window::on_final_message() {
    ++final_calls;
    final_on_ui_thread = uikit::is_ui_thread();
}

void sample_window::notify(uikit::notification& n) {
    {
        std::lock_guard g(mutex_);
        seen_.push_back(n.type + ":" + (n.sender ? n.sender->name() : std::string()));
    }
    // Called after the lock is released, so the callback may itself call seen().
    if (on_notify) on_notify(n);
}

bool sample_window::handle_custom_message(uikit::message& m) {
    return on_message ? on_message(m) : false;
}

std::vector<std::string> sample_window::seen() const {
    std::lock_guard g(mutex_);
    return seen_;
}

bool private_bus::start() {
    int fds[2];
    if (pipe(fds) != 0) return false;
    std::string fd = std::to_string(fds[1]);
    std::vector<std::string> args = {"dbus-daemon", "--session", "--nofork", "--print-address=" + fd};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, "dbus-daemon", nullptr, nullptr, argv.data(), environ);
    // Closing the parent's write end lets the read see end-of-file if the daemon exits without
    // printing.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return false;
    }
    pid_ = pid;
    char buf[512];
    auto n = read(fds[0], buf, sizeof buf - 1);
    close(fds[0]);
    // pid_ is already set here, so the destructor still stops a daemon that printed nothing.
    if (n <= 0) return false;
    address_.assign(buf, static_cast<std::size_t>(n));
    while (!address_.empty() && address_.back() == '\n') address_.pop_back();
    return true;
}

private_bus::~private_bus() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status;
        waitpid(pid_, &status, 0);
    }
}
