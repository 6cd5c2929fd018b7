// The main window's file browser on the headless host, against a scripted
// "orlo_core" that answers listing pages at once:
//   - a page of 50 items: milliseconds from the reply leaving "orlo_core" to
//     the rows built and the window painted;
//   - a folder of 10,000 items: seconds until every page is loaded by wheel
//     turns at the end of the list, and the resident memory it adds;
//   - one scroll step (three rows) at the end of that list, laid out and
//     painted, in milliseconds per frame;
//   - the re-sort of the 10,000 rows (the rows moved, as a header click does).
// References measured in the same run, each after the figure it goes with: a
// plain cairo fill of the window's frame, and copying the 10,000 records and
// sorting them by byte order.
// Prints one "key value" line per figure.
#include "../support/headless_main_window.h"
#include "../support/measure.h"
#include "messages/orlo_core.h"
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

using bench_support::pump_until;

// Folders by id: "small" holds 50 items, "big" 10,000.
std::atomic<int64_t> reply_sent_ns{0};

std::optional<Json::Value> answer(const std::string& msg, const Json::Value& param) {
    if (msg == orlo_core_msg::check_user_l2) return ok();
    if (msg != orlo_core_msg::enum_remote_files) return std::nullopt;
    const std::string folder = json_get_string(param, "parent_id");
    const int total = folder == "big" ? 10000 : folder == "root" ? 0 : 50;
    const int base = folder == "small" ? 100000 + static_cast<int>(reply_sent_ns % 1000) * 50 : 0;
    Json::Value data = bench_support::listing_page(
        total, static_cast<int>(json_get_int64("page", param)), 50,
        [&](int i) { return bench_support::listed_file(base + i); }, folder, folder);
    reply_sent_ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(clock_type::now().time_since_epoch()).count();
    return ok(data);
}

}  // namespace

int main() {
    bench_support::private_home home("veltra_browser_bench");
    int status = 0;
    {
        bench_support::headless_main_window shown(4545, answer);
        main_window* window = shown.window.get();
        if (!window) return 1;
        uikit::list* list = window->get_file_list();
        uikit::control* count_text = window->find_control("totalItemText");
        if (!list || !count_text) return 1;
        window->render();

        // Reference: a plain cairo fill of the frame, timed after each page and
        // each scroll step so that both see the same load.
        std::vector<double> fills;
        auto fill = [&] {
            auto frame = uikit::image::blank(main_window::base_width, main_window::base_height);
            const auto start = clock_type::now();
            cairo_t* cr = cairo_create(frame->surface());
            cairo_set_source_rgb(cr, 1, 1, 1);
            cairo_paint(cr);
            cairo_destroy(cr);
            cairo_surface_flush(frame->surface());
            fills.push_back(ms_since(start));
        };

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
            fill();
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
            fill();
        }
        std::printf("scroll_step_ms %.2f\n", median(steps));
        std::printf("frame_fill_ms %.4f\n", median(fills));

        // The re-sort of 10,000 rows, each followed by its reference.
        std::vector<resource_item> records;
        for (std::size_t i = 0; i < list->count(); ++i) {
            resource_item r;
            resource_item::from_list_item(list->item_at(i), r);
            records.push_back(r);
        }
        std::vector<double> sorts, references;
        for (int code : {1, 5, 0, 4, 2, 3}) {
            sort_type = code;
            const auto sort_start = clock_type::now();
            window->resort_file_list();
            sorts.push_back(ms_since(sort_start));
            const auto ref_start = clock_type::now();
            std::vector<resource_item> copy = records;
            std::stable_sort(copy.begin(), copy.end(), [](const resource_item& a, const resource_item& b) {
                return a.res_name < b.res_name;
            });
            references.push_back(ms_since(ref_start));
        }
        std::printf("resort_10000_ms %.1f\n", median(sorts));
        std::printf("reference_sort_ms %.2f\n", median(references));
    }
    return status;
}
