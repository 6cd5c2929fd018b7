// What the main window's headless suites share: a temporary home for the
// suite's users (data and config under it, no session bus) and the headless
// kit, with the router's waits pumping its queue.
#pragma once

#include "runtime/msg_routine.h"
#include "uikit/app.h"

#include <cstdlib>
#include <string>

namespace main_ui_test {

inline std::string private_home(const char* name) {
    std::string pattern = std::string("/tmp/") + name + "_XXXXXX";
    const std::string home = mkdtemp(pattern.data());
    setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    return home;
}

inline uikit::kit* start_pumped_kit() {
    auto* kit = new uikit::kit(uikit::host_kind::headless);
    set_wait_pump([] { uikit::pump_pending(); });
    return kit;
}

inline void stop_pumped_kit(uikit::kit* kit) {
    set_wait_pump({});
    delete kit;
}

}  // namespace main_ui_test
