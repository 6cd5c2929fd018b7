// A click in the main window with many rows against the same click with few,
// on the headless host: a tab of the transfer page ("optionDownload" and
// "optionUpload" in turn) and the check box of the file list's last row, with
// `rows` items in the file list and as many running downloads and uploads,
// and the same tab click while rows are being added, as while a folder
// downloads: a download row joins before each click and leaves after it. A
// click's cost should not grow with the rows the lists hold.
//
// The rounds alternate a window of 100 rows and one of 10,000, so that a load
// that changes during the run weighs on both alike; a round times `clicks`
// clicks of each kind, pressed and released where the control lies as a
// pointer does, the window laid out and painted before each and the time
// running until it has laid out and painted again after it. Prints the
// medians over the rounds' medians as "name value" lines: tab_100_ms,
// tab_10000_ms, box_100_ms, box_10000_ms, adding_tab_100_ms,
// adding_tab_10000_ms.
#include "../support/headless_main_window.h"
#include "../support/measure.h"
#include "main/main_window.h"
#include "messages/main_window.h"
#include "messages/orlo_core.h"
#include "runtime/file_helpers.h"
#include "runtime/json_helpers.h"
#include "transfer/router_fakes.h"
#include "uikit/app.h"
#include "uikit/button.h"
#include "uikit/container.h"
#include "uikit/list.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;
constexpr int64_t user_id = 6161;
constexpr int few = 100, many = 10000;

resource_item task(int i, const char* type) {
    resource_item item;
    item.res_id = std::string(type) + "-" + std::to_string(i);
    item.res_name = "file " + std::to_string(i) + ".bin";
    item.res_type = "file";
    item.res_ext = "bin";
    item.res_size = 100000000;
    item.res_local_path = "/tmp/transfers";
    item.task_status = "active";
    item.task_type = type;
    return item;
}

// "orlo_core" lists the root folder's n items in one page.
bench_support::orlo_script listing_of(int n) {
    return [n](const std::string& msg, const Json::Value& param) -> std::optional<Json::Value> {
        if (msg == orlo_core_msg::check_user_l2) return ok();
        if (msg != orlo_core_msg::enum_remote_files || json_get_string(param, "parent_id") != "root")
            return std::nullopt;
        return ok(bench_support::listing_page(n, 1, n, bench_support::listed_file, "全部文件", "root"));
    };
}

// A press and release at the control's centre, as the pointer gives them,
// timed until the window has laid out and painted what the click changed, as
// the user waits for it: the window is painted before, so that what the click
// causes is all the timed paint holds.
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

struct round_figures {
    double tab_ms = 0, box_ms = 0, adding_tab_ms = 0;
};

// One window of n rows in each list; false when it could not be made.
bool round_of(int n, int clicks, round_figures& out) {
    bench_support::headless_main_window shown(user_id, listing_of(n));
    main_window* w = shown.window.get();
    if (!w) return false;
    uikit::list* files = w->get_file_list();
    bool made =
        files && bench_support::pump_until([&] { return files->count() == static_cast<std::size_t>(n); });
    for (int i = 0; made && i < n; ++i)
        made = w->add_download_row(task(i, "download")) && w->add_upload_row(task(i, "upload"));
    auto* transfers = w->find_control("optionTransList", 0);
    auto* download_tab = w->find_control("optionDownload", 0);
    auto* upload_tab = w->find_control("optionUpload", 0);
    auto* my_disk = w->find_control("optionMyDisk", 0);
    made = made && transfers && download_tab && upload_tab && my_disk;
    if (made) {
        std::vector<double> tabs, boxes;
        click_ms(*w, transfers);
        // Each click must have done its work: the tab's page shows, the box turns.
        auto* pages = w->find<uikit::tab_layout>("transListTab", 0);
        made = pages != nullptr;
        for (int k = 0; made && k < clicks; ++k) {
            tabs.push_back(click_ms(*w, k % 2 ? download_tab : upload_tab));
            made = pages->selected_index() == (k % 2 ? 0 : 1);
        }
        std::vector<double> adding;
        for (int k = 0; made && k < clicks; ++k) {
            const resource_item joining = task(n + k, "download");
            made = w->add_download_row(joining);
            adding.push_back(click_ms(*w, k % 2 ? download_tab : upload_tab));
            made =
                made && pages->selected_index() == (k % 2 ? 0 : 1) && w->remove_download_row(joining.res_id);
        }
        out.adding_tab_ms = median(adding);
        click_ms(*w, my_disk);
        files->set_scroll_pos({0, files->scroll_range().height});
        uikit::control* last = files->item_at(files->count() - 1);
        auto* box = last ? dynamic_cast<uikit::option*>(last->find("checkboxSelectItem")) : nullptr;
        made = made && box != nullptr;
        for (int k = 0; made && k < clicks; ++k) {
            const bool was = box->selected();
            boxes.push_back(click_ms(*w, box));
            made = box->selected() != was;
        }
        out.tab_ms = median(tabs);
        out.box_ms = median(boxes);
    }
    return made;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = std::max(1, std::atoi(argc > 1 ? argv[1] : "7"));
    const int clicks = std::max(1, std::atoi(argc > 2 ? argv[2] : "101"));
    bench_support::private_home home("veltra_click_rows_bench");
    std::map<int, std::vector<double>> tab, box, adding_tab;
    int status = 0;
    for (int r = 0; r < rounds && status == 0; ++r) {
        for (int n : {few, many}) {
            round_figures f;
            if (!round_of(n, clicks, f)) {
                std::fprintf(stderr,
                             "click_rows_bench: the window of %d rows did not come or a click did nothing\n",
                             n);
                status = 1;
                break;
            }
            tab[n].push_back(f.tab_ms);
            box[n].push_back(f.box_ms);
            adding_tab[n].push_back(f.adding_tab_ms);
            // Each window starts from an empty data folder.
            std::filesystem::remove_all(user_data_folder(static_cast<int32_t>(user_id)));
        }
    }
    if (status) return status;
    for (int n : {few, many}) {
        std::printf("tab_%d_ms %.4f\n", n, median(tab[n]));
        std::printf("box_%d_ms %.4f\n", n, median(box[n]));
        std::printf("adding_tab_%d_ms %.4f\n", n, median(adding_tab[n]));
    }
    return 0;
}
