// An X server of the test's own.
//
// The display number is taken with the lock file every X server honours
// (/tmp/.X<n>-lock), not left to the server (-displayfd): each test runs in a
// network of its own, where a server choosing its number sees no other
// server's socket, so servers of tests run side by side all took :0 and
// compiled their keyboard maps into the one file named after it, and one of
// them failed to start now and then. A server that does not start is started
// again on another number.
#pragma once

#include <sys/types.h>

#include <string>

namespace test_support {

class xvfb {
public:
    // Starts Xvfb (or `program`, given Xvfb's arguments) with one screen of
    // that geometry; display() is empty when it could not be started.
    explicit xvfb(const std::string& screen = "1280x800x24", const std::string& program = "Xvfb");
    ~xvfb();
    xvfb(const xvfb&) = delete;
    xvfb& operator=(const xvfb&) = delete;

    // ":N", or empty.
    const std::string& display() const { return display_; }
    pid_t pid() const { return pid_; }

private:
    // Starts the server on the display, whose lock this process holds; true
    // once it listens.
    bool start(int display, const std::string& screen, const std::string& program);

    pid_t pid_ = -1;
    std::string display_;
    std::string lock_;
};

}  // namespace test_support
