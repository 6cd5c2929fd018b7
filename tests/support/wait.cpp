/*
 * Reads the wait limit once from the environment and polls conditions against it. eventually()
 * checks before it pauses, so a condition that already holds returns true at once without calling
 * `between`.
 */
#include "wait.h"

#include <cstdlib>
#include <string>
#include <thread>

namespace test_support {

std::chrono::milliseconds wait_limit() {
    // Computed once per process, so later changes to the variable have no effect. "30" gives 30000
    // ms, while "30s", "0", "-5" or an empty value fall back to 120 s.
    static const std::chrono::milliseconds limit = [] {
        const char* text = std::getenv("VELTRA_TEST_WAIT_SECONDS");
        char* end = nullptr;
        const long seconds = text ? std::strtol(text, &end, 10) : 0;
        if (text && *text && end && *end == '\0' && seconds > 0)
            return std::chrono::milliseconds(seconds * 1000);
        return std::chrono::milliseconds(std::chrono::seconds(120));
    }();
    return limit;
}

int wait_limit_ms() {
    return static_cast<int>(wait_limit().count());
}

bool eventually(const std::function<bool()>& condition, const std::function<void()>& between) {
    const auto end = std::chrono::steady_clock::now() + wait_limit();
    while (!condition()) {
        // The deadline is tested only after a failed check.
        if (std::chrono::steady_clock::now() > end) return false;
        if (between)
            between();
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace test_support
