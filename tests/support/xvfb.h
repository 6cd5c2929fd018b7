// An X server of the test's own. Xvfb chooses a free display number itself
// and reports it once it listens (-displayfd), so runs started at the same
// moment never try the same number.
#pragma once

#include <sys/types.h>

#include <string>

namespace test_support {

class xvfb {
public:
    // Starts Xvfb with one screen of that geometry; display() is empty when
    // it could not be started.
    explicit xvfb(const std::string& screen = "1280x800x24");
    ~xvfb();
    xvfb(const xvfb&) = delete;
    xvfb& operator=(const xvfb&) = delete;

    // ":N", or empty.
    const std::string& display() const { return display_; }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

}  // namespace test_support
