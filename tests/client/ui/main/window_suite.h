// What the headless suites that open the main window against a scripted
// "orlo_core" share: replies, the stand-ins of the other components, and the
// window's opening and closing.
#pragma once

#include "../../transfer/router_fakes.h"
#include "main/main_window.h"
#include "messages/aria2_controller.h"
#include "messages/main_window.h"
#include "messages/orlo_core.h"
#include "messages/transmission_tasks_manager.h"
#include "messages/upload_controller.h"
#include "private_home.h"
#include "runtime/file_helpers.h"
#include "runtime/settings.h"
#include "ui_wait.h"
#include "uikit/app.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace main_ui_test {

// Hands the window a notification as the kit does, on the calling (UI)
// thread; the sender may be a control that has gone since.
inline void deliver(main_window& window, uikit::control* sender, const char* type, std::size_t index = 0) {
    uikit::notification n;
    n.type = type;
    n.sender = sender;
    n.target = &window;
    n.wparam = index;
    window.notify(n);
}

// Returns once the UI work queued before the call has run (the caller is
// the UI thread). False on a hang.
inline bool ui_ran_queued_work() {
    auto ran = std::make_shared<std::atomic<bool>>(false);
    uikit::post([ran] { *ran = true; });
    return test_support::eventually_on_ui([&] { return ran->load(); });
}

// Returns once the window's router has taken every message queued for it
// before the call (a request queued behind them is answered) and the UI work
// queued until then has run: where what must not follow those messages would
// be seen. False on a hang.
inline bool window_took_everything_queued() {
    static std::atomic<int> markers{0};
    const std::string name = "main_ui_test_marker_" + std::to_string(++markers);
    routed_queue marker_reply(name);
    Json::Value marker;
    marker["msg"] = main_window_msg::init_user_info;  // answered at once when it holds no user
    marker["sender"] = name;
    msg_routine_server::instance()->push_message(main_window_msg::routing_name, json_write_styled(marker));
    // The window's handlers may wait for the UI thread: keep it running.
    if (!test_support::eventually_on_ui([&] { return !marker_reply.pop().isNull(); })) return false;
    return ui_ran_queued_work();
}

// Returns once the UI work queued before the call has run and the component
// has taken every message sent to it until then: where a request that work
// must not send would be seen. False on a hang.
inline bool requests_settled(scripted_component& component) {
    return ui_ran_queued_work() && component.took_everything_queued();
}

// An "orlo_core" script that answers only the second-level password check the
// window asks for as it opens.
inline std::optional<Json::Value> answer_l2_check(const Json::Value& m) {
    if (json_get_string(m, "msg") != orlo_core_msg::check_user_l2) return std::nullopt;
    Json::Value reply;
    reply["msg"] = orlo_core_msg::check_user_l2_response;
    reply["param"] = ok();
    return reply;
}

// The components besides "orlo_core" that the window talks to, answering anything.
struct other_components {
    scripted_component engine{aria2_controller_msg::routing_name, answer_any};
    scripted_component uploads{upload_controller_msg::routing_name, answer_any};
    scripted_component manager{transmission_tasks_manager_msg::routing_name, answer_any};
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
    init["msg"] = main_window_msg::init_user_info;
    init["param"] = ok(user);
    std::string reply;
    send_and_wait(init, reply, main_window_msg::routing_name);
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
