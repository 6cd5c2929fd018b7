// The main window's file browser on the headless host, against a scripted
// "orlo_core" that answers listing pages at once:
//   - a page of 50 items: milliseconds from the reply leaving "orlo_core" to
//     the rows built and the window painted;
//   - a folder of 10,000 items: seconds until every page is loaded by wheel
//     turns at the end of the list, and the resident memory it adds;
//   - one scroll step (three rows) at the end of that list, laid out and
//     painted, in milliseconds per frame;
//   - the re-sort of the 10,000 rows (the rows moved, as a header click does).
// References measured in the same run: a plain cairo fill of the window's
// frame, and copying the 10,000 records and sorting them by byte order.
// Prints one "key value" line per figure.
#include "../median.h"
#include "main/main_window.h"
#include "runtime/file_helpers.h"
#include "runtime/json_helpers.h"
#include "runtime/settings.h"
#include "transfer/router_fakes.h"
#include "uikit/app.h"
#include "uikit/container.h"
#include "uikit/image.h"

#include <cairo.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

double ms_since(clock_type::time_point start) {
    return std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
}

long resident_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return 0;
}

bool pump_until(const std::function<bool()>& done, int seconds = 120) {
    const auto end = clock_type::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (clock_type::now() > end) return false;
        uikit::pump_pending();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

Json::Value ok(Json::Value data) {
    Json::Value param;
    param["code"] = "10200";
    param["data"] = std::move(data);
    return param;
}

Json::Value item(int i) {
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

// Folders by id: "small" holds 50 items, "big" 10,000.
std::atomic<int64_t> reply_sent_ns{0};

std::optional<Json::Value> answer(const Json::Value& m) {
    const std::string msg = json_get_string(m, "msg");
    const Json::Value param = json_get_object("param", m);
    Json::Value reply;
    reply["msg"] = msg + "_response";
    reply["user_data"] = m["user_data"];
    if (msg == "check_user_l2") {
        reply["param"] = ok(Json::Value(Json::objectValue));
        return reply;
    }
    if (msg != "enum_remote_files") return std::nullopt;
    const std::string folder = json_get_string(param, "parent_id");
    const int total = folder == "big" ? 10000 : folder == "root" ? 0 : 50;
    const int page = static_cast<int>(json_get_int64("page", param));
    Json::Value data;
    data["totalCount"] = total;
    data["totalPageCount"] = (total + 49) / 50;
    data["currentPage"] = page;
    data["data"] = Json::Value(Json::arrayValue);
    const int base = folder == "small" ? 100000 + static_cast<int>(reply_sent_ns % 1000) * 50 : 0;
    for (int i = (page - 1) * 50; i < std::min(total, page * 50); ++i) data["data"].append(item(base + i));
    Json::Value crumb;
    crumb["name"] = folder;
    crumb["dirId"] = folder;
    data["crumbs"].append(crumb);
    reply["param"] = ok(data);
    reply_sent_ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(clock_type::now().time_since_epoch()).count();
    return reply;
}

std::optional<Json::Value> answer_any(const Json::Value& m) {
    Json::Value reply;
    reply["msg"] = json_get_string(m, "msg") + "_response";
    return reply;
}

}  // namespace

int main() {
    char pattern[] = "/tmp/veltra_browser_bench_XXXXXX";
    const std::string home = mkdtemp(pattern);
    setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    set_settings(client_settings{});
    int status = 0;
    {
        uikit::kit kit(uikit::host_kind::headless);
        set_wait_pump([] { uikit::pump_pending(); });
        scripted_component orlo{"orlo_core", answer};
        scripted_component engine{"aria2_controller", answer_any};
        scripted_component uploads{"upload_controller", answer_any};
        scripted_component manager{"transmission_tasks_manager", answer_any};
        scripted_component downloader{"mini_file_downloader",
                                      [](const Json::Value&) { return std::nullopt; }};
        // A user who signed in here before: no first-run guide waits for a click.
        create_directories(user_data_folder(4545), 0700);
        auto window = std::make_unique<main_window>();
        Json::Value user;
        user["userId"] = 4545;
        user["rootDirId"] = "root";
        Json::Value init;
        init["msg"] = "init_user_info";
        init["param"] = ok(user);
        std::string reply_text;
        send_and_wait(init, reply_text, "main_window");
        if (!window->create(nullptr, "CloudClientMainFrame", uikit::style_minimize)) return 1;
        uikit::list* list = window->get_file_list();
        uikit::control* count_text = window->find_control("totalItemText");
        if (!list || !count_text) return 1;
        window->render();

        // Reference: a plain cairo fill of the frame.
        std::vector<double> fills;
        for (int i = 0; i < 50; ++i) {
            auto frame = uikit::image::blank(main_window::base_width, main_window::base_height);
            const auto start = clock_type::now();
            cairo_t* cr = cairo_create(frame->surface());
            cairo_set_source_rgb(cr, 1, 1, 1);
            cairo_paint(cr);
            cairo_destroy(cr);
            cairo_surface_flush(frame->surface());
            fills.push_back(ms_since(start));
        }
        std::printf("frame_fill_ms %.4f\n", median(fills));

        // A page of 50: reply sent to rows painted.
        std::vector<double> pages;
        for (int run = 0; run < 15; ++run) {
            reply_sent_ns = 0;
            uikit::invoke([&] { window->enum_remote_files(run % 2 ? "small" : "small2"); });
            if (!pump_until([&] {
                    return reply_sent_ns != 0 && list->count() == 50 && count_text->text() == "共50项";
                }))
                return 2;
            window->render();
            const int64_t now =
                std::chrono::duration_cast<std::chrono::nanoseconds>(clock_type::now().time_since_epoch())
                    .count();
            pages.push_back((now - reply_sent_ns) / 1e6);
        }
        std::printf("page_of_50_ms %.2f\n", median(pages));

        // The folder of 10,000 items, page by page as the list scrolls.
        const long before_kib = resident_kib();
        const auto start = clock_type::now();
        uikit::invoke([&] { window->enum_remote_files("big"); });
        if (!pump_until([&] { return list->count() == 50 && count_text->text() == "共10000项"; })) return 3;
        while (list->count() < 10000) {
            const std::size_t shown = list->count();
            uikit::invoke([&] {
                list->set_scroll_pos({0, list->scroll_range().height});
                window->send_notify(list, "scroolwheel", 1);
            });
            if (!pump_until([&] { return list->count() == shown + 50; })) return 4;
        }
        std::printf("folder_10000_s %.2f\n", ms_since(start) / 1000);
        std::printf("folder_10000_kib %ld\n", resident_kib() - before_kib);

        // A scroll step at the end of the list.
        std::vector<double> steps;
        for (int i = 0; i < 60; ++i) {
            const int range = list->scroll_range().height;
            const auto step_start = clock_type::now();
            uikit::invoke([&] { list->set_scroll_pos({0, range - 48 * 3 * (i % 2)}); });
            window->render();
            steps.push_back(ms_since(step_start));
        }
        std::printf("scroll_step_ms %.2f\n", median(steps));

        // The re-sort of 10,000 rows, and its reference.
        std::vector<double> sorts;
        for (int code : {1, 5, 0, 4, 2, 3}) {
            sort_type = code;
            const auto sort_start = clock_type::now();
            window->resort_file_list();
            sorts.push_back(ms_since(sort_start));
        }
        std::printf("resort_10000_ms %.1f\n", median(sorts));
        std::vector<resource_item> records;
        for (std::size_t i = 0; i < list->count(); ++i) {
            resource_item r;
            resource_item::from_list_item(list->item_at(i), r);
            records.push_back(r);
        }
        const auto ref_start = clock_type::now();
        std::vector<resource_item> copy = records;
        std::stable_sort(copy.begin(), copy.end(), [](const resource_item& a, const resource_item& b) {
            return a.res_name < b.res_name;
        });
        std::printf("reference_sort_ms %.2f\n", ms_since(ref_start));

        window->close_window(2);
        pump_until([&] { return !window->is_window(); }, 20);
        window.reset();
        set_wait_pump({});
    }
    std::filesystem::remove_all(home);
    return status;
}
