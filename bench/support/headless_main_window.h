// What the benchmarks of the main window on the kit's headless host share: a
// private home for the run, a scripted "orlo_core" with its listing pages,
// the stand-ins of the window's other peers, and the window of a user who has
// signed in here before.
#pragma once

#include "main/main_window.h"
#include "messages/aria2_controller.h"
#include "messages/main_window.h"
#include "messages/mini_file_downloader.h"
#include "messages/orlo_core.h"
#include "messages/transmission_tasks_manager.h"
#include "messages/upload_controller.h"
#include "runtime/file_helpers.h"
#include "runtime/json_helpers.h"
#include "runtime/settings.h"
#include "transfer/router_fakes.h"
#include "ui/main/private_home.h"
#include "uikit/app.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace bench_support {

// Runs the kit until done; false when it did not come within the seconds.
inline bool pump_until(const std::function<bool()>& done, int seconds = 120) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        uikit::pump_pending();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// The i-th file of a folder of many, as the service lists it: names unique
// below 10,000 items and out of order, dates and sizes spread.
inline Json::Value listed_file(int i) {
    Json::Value v;
    char name[64];
    std::snprintf(name, sizeof name, "文档 %05d 季度报告.pdf", (i * 7919) % 10000);
    v["resourceId"] = "id" + std::to_string(i);
    v["name"] = name;
    v["resourceType"] = 2;
    v["dirType"] = 0;
    v["size"] = Json::Int64(1000 + (i * 37) % 100000);
    char time[32];
    std::snprintf(time, sizeof time, "2024-%02d-%02d 10:%02d:%02d", 1 + i % 12, 1 + i % 28, i % 60,
                  (i / 60) % 60);
    v["updateTime"] = time;
    v["extName"] = "pdf";
    v["hidden"] = 0;
    v["collect"] = 0;
    return v;
}

// The "data" of one page of a folder listing of `total` items, pages of
// page_size; item(i) makes the i-th item of the folder.
inline Json::Value listing_page(int total, int page, int page_size,
                                const std::function<Json::Value(int)>& item, const std::string& crumb_name,
                                const std::string& crumb_id) {
    Json::Value data;
    data["totalCount"] = total;
    data["totalPageCount"] = (total + page_size - 1) / page_size;
    data["currentPage"] = page;
    data["data"] = Json::Value(Json::arrayValue);
    for (int i = (page - 1) * page_size; i < std::min(total, page * page_size); ++i)
        data["data"].append(item(i));
    Json::Value crumb;
    crumb["name"] = crumb_name;
    crumb["dirId"] = crumb_id;
    data["crumbs"].append(crumb);
    return data;
}

// A scripted "orlo_core": the script gives a reply's param for a message (by
// its name and param), or nothing for no reply. The reply is named after the
// message and echoes its user_data.
using orlo_script =
    std::function<std::optional<Json::Value>(const std::string& msg, const Json::Value& param)>;

inline scripted_component::script scripted_orlo(orlo_script script) {
    return [script = std::move(script)](const Json::Value& m) -> std::optional<Json::Value> {
        const std::string msg = json_get_string(m, "msg");
        std::optional<Json::Value> param = script(msg, json_get_object("param", m));
        if (!param) return std::nullopt;
        Json::Value reply;
        reply["msg"] = msg + "_response";
        reply["user_data"] = m["user_data"];
        reply["param"] = std::move(*param);
        return reply;
    };
}

// A home of the run's own as the main window's suites make it (data and
// configuration under it, no session bus), removed at the end.
struct private_home {
    explicit private_home(const std::string& name) : path(main_ui_test::private_home(name.c_str())) {
        set_settings(client_settings{});
    }
    ~private_home() { std::filesystem::remove_all(path); }
    private_home(const private_home&) = delete;
    private_home& operator=(const private_home&) = delete;
    std::string path;
};

// The kit on the headless host, a scripted "orlo_core", stand-ins of the
// other peers, and the main window of a user who has signed in here before
// (no first-run guide waits for a click). window is null when it could not
// be created.
class headless_main_window {
public:
    headless_main_window(int64_t user_id, orlo_script script)
        : orlo{orlo_core_msg::routing_name, scripted_orlo(std::move(script))} {
        set_wait_pump([] { uikit::pump_pending(); });
        create_directories(user_data_folder(static_cast<int32_t>(user_id)), 0700);
        window = std::make_unique<main_window>();
        Json::Value user;
        user["userId"] = Json::Int64(user_id);
        user["rootDirId"] = "root";
        Json::Value init;
        init["msg"] = main_window_msg::init_user_info;
        init["param"] = ok(user);
        std::string reply;
        send_and_wait(init, reply, main_window_msg::routing_name);
        if (!window->create(nullptr, "CloudClientMainFrame", uikit::style_minimize)) window.reset();
    }
    ~headless_main_window() {
        if (window) {
            window->close_window(2);
            pump_until([&] { return !window->is_window(); }, 20);
            window.reset();
        }
        set_wait_pump({});
    }
    headless_main_window(const headless_main_window&) = delete;
    headless_main_window& operator=(const headless_main_window&) = delete;

    // The messages the task manager's stand-in was sent.
    std::size_t sent_to_manager() { return manager.received().size(); }

private:
    uikit::kit kit{uikit::host_kind::headless};
    scripted_component orlo;
    scripted_component engine{aria2_controller_msg::routing_name, answer_any};
    scripted_component uploads{upload_controller_msg::routing_name, answer_any};
    scripted_component manager{transmission_tasks_manager_msg::routing_name, answer_any};
    scripted_component downloader{mini_file_downloader_msg::routing_name,
                                  [](const Json::Value&) { return std::nullopt; }};

public:
    std::unique_ptr<main_window> window;
};

}  // namespace bench_support
