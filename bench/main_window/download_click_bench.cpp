// A click on the toolbar's "btnDownload" with many download rows standing
// against the same click with few, on the headless host: one file of the file
// list checked, the download folder set as the default, so that each click
// hands the task manager one "insert" at once. A download click should cost
// the same however many rows the download list holds.
//
// The rounds alternate a window of 100 download rows and one of 5,000, so
// that a load that changes during the run weighs on both alike; a round times
// `clicks` clicks, pressed and released where the button lies as a pointer
// does, the window laid out and painted before each and the time running
// until it has laid out and painted again after it, each click's insert seen
// by the task manager's stand-in. Prints the medians over the rounds'
// medians as "name value" lines: download_100_ms, download_5000_ms.
#include "../support/headless_main_window.h"
#include "../support/measure.h"
#include "main/main_window.h"
#include "messages/main_window.h"
#include "messages/orlo_core.h"
#include "runtime/json_helpers.h"
#include "uikit/app.h"
#include "uikit/button.h"
#include "uikit/list.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;
constexpr int64_t user_id = 6162;
constexpr int few = 100, many = 5000, listed = 100;

resource_item download_row(int i, const std::string& folder) {
    resource_item item;
    item.res_id = "download-" + std::to_string(i);
    item.res_name = "file " + std::to_string(i) + ".bin";
    item.res_type = "file";
    item.res_ext = "bin";
    item.res_size = 100000000;
    item.res_local_path = folder;
    item.task_status = "waiting";
    item.task_type = "download";
    return item;
}

bench_support::orlo_script listing() {
    return [](const std::string& msg, const Json::Value& param) -> std::optional<Json::Value> {
        if (msg == orlo_core_msg::check_user_l2) return ok();
        if (msg != orlo_core_msg::enum_remote_files || json_get_string(param, "parent_id") != "root")
            return std::nullopt;
        return ok(
            bench_support::listing_page(listed, 1, listed, bench_support::listed_file, "全部文件", "root"));
    };
}

// Timed until the window has laid out and painted what the click changed.
double click_ms(main_window& w, uikit::control* c) {
    w.render();
    const uikit::point p = c->bounds().center();
    const auto start = clock_type::now();
    w.input_button(p, true);
    w.input_button(p, false);
    uikit::pump_pending();
    w.render();
    return ms_since(start);
}

// The median click of one window of n download rows; a negative figure when
// the window could not be made or a click sent nothing.
double round_of(int n, int clicks, const std::string& folder) {
    bench_support::headless_main_window shown(user_id, listing());
    main_window* w = shown.window.get();
    if (!w) return -1;
    uikit::list* files = w->get_file_list();
    if (!files ||
        !bench_support::pump_until([&] { return files->count() == static_cast<std::size_t>(listed); }))
        return -1;
    // The folder is the default: no dialog asks.
    Json::Value config;
    config["msg"] = main_window_msg::set_config;
    config["param"]["download_save_path"] = folder;
    config["param"]["path_as_default"] = true;
    std::string reply;
    send_and_wait(config, reply, main_window_msg::routing_name);
    for (int i = 0; i < n; ++i)
        if (!w->add_download_row(download_row(i, folder))) return -1;
    uikit::control* first = files->item_at(0);
    auto* box = first ? dynamic_cast<uikit::option*>(first->find("checkboxSelectItem")) : nullptr;
    auto* download = w->find_control("btnDownload", 0);
    if (!box || !download) return -1;
    click_ms(*w, box);
    if (!box->selected() || !download->enabled()) return -1;
    std::vector<double> times;
    for (int k = 0; k < clicks; ++k) {
        const std::size_t before = shown.sent_to_manager();
        times.push_back(click_ms(*w, download));
        if (!bench_support::pump_until([&] { return shown.sent_to_manager() > before; }, 20)) return -1;
    }
    return median(times);
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = std::max(1, std::atoi(argc > 1 ? argv[1] : "7"));
    const int clicks = std::max(1, std::atoi(argc > 2 ? argv[2] : "31"));
    bench_support::private_home home("veltra_download_click_bench");
    const std::string folder = home.path + "/downloads";
    std::filesystem::create_directories(folder);
    std::map<int, std::vector<double>> figures;
    for (int r = 0; r < rounds; ++r) {
        for (int n : {few, many}) {
            const double ms = round_of(n, clicks, folder);
            if (ms < 0) {
                std::fprintf(
                    stderr,
                    "download_click_bench: the window of %d rows did not come or a click sent nothing\n", n);
                return 1;
            }
            figures[n].push_back(ms);
            std::filesystem::remove_all(user_data_folder(static_cast<int32_t>(user_id)));
        }
    }
    for (int n : {few, many}) std::printf("download_%d_ms %.4f\n", n, median(figures[n]));
    return 0;
}
