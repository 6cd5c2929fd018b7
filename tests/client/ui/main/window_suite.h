// What the headless suites that open the main window against a scripted
// "orlo_core" share: replies, the stand-ins of the other components, and the
// window's opening and closing.
#pragma once

#include "../../transfer/router_fakes.h"
#include "main/main_window.h"
#include "private_home.h"
#include "runtime/file_helpers.h"
#include "runtime/settings.h"
#include "ui_wait.h"
#include "uikit/app.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace main_ui_test {

// Lets the kit run for a while, for what must not happen meanwhile.
inline void pump_for(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        uikit::pump_pending();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// The param of a successful reply.
inline Json::Value ok(Json::Value data = Json::Value(Json::objectValue)) {
    Json::Value param;
    param["code"] = "10200";
    param["msg"] = "成功";
    param["data"] = std::move(data);
    return param;
}

// An empty reply to anything.
inline std::optional<Json::Value> answer_any(const Json::Value& m) {
    Json::Value reply;
    reply["msg"] = json_get_string(m, "msg") + "_response";
    return reply;
}

// The components besides "orlo_core" that the window talks to, answering anything.
struct other_components {
    scripted_component engine{"aria2_controller", answer_any};
    scripted_component uploads{"upload_controller", answer_any};
    scripted_component manager{"transmission_tasks_manager", answer_any};
};

// The messages of one name that a stand-in received, in order.
inline std::vector<Json::Value> received_named(scripted_component& component, const std::string& msg) {
    std::vector<Json::Value> out;
    for (const Json::Value& m : component.received())
        if (json_get_string(m, "msg") == msg) out.push_back(m);
    return out;
}

// A data folder of its own in which the user has signed in before (no first-run guide).
inline void fresh_user_data(const std::string& home, int64_t user_id) {
    std::filesystem::remove_all(home + "/data");
    create_directories(user_data_folder(static_cast<int32_t>(user_id)), 0700);
}

// The base of such a suite: a private home and the pumped kit for the whole suite.
class window_suite : public ::testing::Test {
protected:
    static void start_suite(const char* name) {
        home = private_home(name);
        set_settings(client_settings{});
        kit = start_pumped_kit();
    }
    static void TearDownTestSuite() {
        stop_pumped_kit(kit);
        std::filesystem::remove_all(home);
    }

    static inline uikit::kit* kit = nullptr;
    static inline std::string home;
};

// The main window of the user (its "init_user_info" record), created minimized.
inline std::unique_ptr<main_window> open_main_window(const Json::Value& user) {
    auto window = std::make_unique<main_window>();
    Json::Value init;
    init["msg"] = "init_user_info";
    init["param"] = ok(user);
    std::string reply;
    send_and_wait(init, reply, "main_window");
    if (!window->create(nullptr, "CloudClientMainFrame", uikit::style_minimize)) return nullptr;
    return window;
}

// Closes the window, if any, and waits until it is gone.
inline void close_main_window(std::unique_ptr<main_window>& window) {
    if (!window) return;
    window->close_window(2);
    test_support::eventually_on_ui([&] { return !window->is_window(); });
    window.reset();
}

}  // namespace main_ui_test
