// The tests' one wait (wait.h) for tests of the kit's windows: on the UI
// thread the kit's queued work and due timers run between two checks, as the
// window loop would run them, so the awaited change can happen at all.
#pragma once

#include "uikit/automation.h"
#include "wait.h"

#include <functional>

namespace test_support {

inline bool eventually_on_ui(const std::function<bool()>& condition) {
    return uikit::automation::driver::wait_for(condition, wait_limit_ms());
}

}  // namespace test_support
