// Runs a window the way the router's handlers do: the work (which creates and
// runs the window modally) on a worker thread, the user's actions on another,
// while the calling thread serves as the kit's UI thread. A run that hangs is
// ended after the tests' wait limit by closing every window.
#pragma once

#include "uikit/app.h"
#include "uikit/automation.h"
#include "uikit/window.h"
#include "wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

namespace client_ui_test {

inline void run(const std::function<void()>& work,
                const std::function<void(uikit::automation::driver&)>& user) {
    std::atomic<bool> done{false}, acted{false};
    std::thread worker([&] {
        work();
        done = true;
    });
    std::thread actor([&] {
        uikit::automation::driver d;
        user(d);
        acted = true;
    });
    // The UI loop looks at its condition after each piece of work: a watchdog
    // wakes it every 50 ms.
    std::atomic<bool> stop_watch{false};
    std::thread watchdog([&] {
        const auto limit = std::chrono::steady_clock::now() + test_support::wait_limit();
        while (!stop_watch) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (std::chrono::steady_clock::now() > limit)
                uikit::post([] {
                    for (auto* w : uikit::live_windows()) w->close(-7);
                });
            else
                uikit::post([] {});
        }
    });
    // Served until the user is done too: a window that never came up (or went
    // early) fails the user's waits, not hangs them.
    uikit::run_until([&] { return done && acted; });
    worker.join();
    actor.join();
    stop_watch = true;
    watchdog.join();
}

// The window as the kit paints it; with VELTRA_UPDATE_RENDERINGS=1 it becomes
// the reference of that name in tests/client/renderings.
inline void keep_rendering(uikit::automation::driver& d, int window, const std::string& name) {
    auto picture = d.screenshot(window);
    ASSERT_TRUE(picture);
    const char* update = std::getenv("VELTRA_UPDATE_RENDERINGS");
    const char* source = std::getenv("VELTRA_SOURCE_DIR");
    if (update && std::string(update) == "1" && source)
        picture->save_png(std::string(source) + "/tests/client/renderings/" + name);
}

// The same for a window of this thread, painted by itself.
inline void keep_rendering(uikit::window& w, const std::string& name) {
    const char* update = std::getenv("VELTRA_UPDATE_RENDERINGS");
    const char* source = std::getenv("VELTRA_SOURCE_DIR");
    ASSERT_TRUE(w.render());
    if (!update || std::string(update) != "1" || !source) return;
    ASSERT_TRUE(w.save_png(std::string(source) + "/tests/client/renderings/" + name));
}

}  // namespace client_ui_test
