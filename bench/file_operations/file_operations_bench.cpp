// The delete of 1,000 selected items in the main window (headless), against a
// scripted "orlo_core" that answers at once:
//   - milliseconds from the user's OK on the question to the rows gone and
//     the count text updated (request, reply, 1,000 rows removed);
//   - the requests the window sent to "orlo_core" for it, by name;
// Reference measured in the same run: removing the same 1,000 rows one by
// one through the window's row removal alone. Prints "key value" lines.
#include "../support/headless_main_window.h"
#include "../support/measure.h"
#include "messages/orlo_core.h"
#include "runtime/file_helpers.h"
#include "runtime/json_helpers.h"
#include "runtime/settings.h"
#include "transfer/router_fakes.h"
#include "uikit/app.h"
#include "uikit/automation.h"
#include "uikit/button.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;
constexpr int item_count = 1000;

double ms_between(clock_type::time_point a, clock_type::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

bool pump_until(const std::function<bool()>& done) {
    return bench_support::pump_until(done, 60);
}

Json::Value item(int i) {
    Json::Value v;
    v["resourceId"] = "id" + std::to_string(i);
    v["name"] = "报告 " + std::to_string(i) + (i % 10 ? ".pdf" : "");
    v["resourceType"] = i % 10 ? 2 : 1;
    v["dirType"] = 0;
    v["size"] = 1000 + i;
    v["updateTime"] = "2024-06-01 10:00:00";
    v["extName"] = "pdf";
    v["hidden"] = 0;
    v["collect"] = 0;
    return v;
}

std::mutex requests_lock;
std::map<std::string, int> requests;  // by name, while counting
std::atomic<bool> counting{false};

// One page holding the whole folder; deletes succeed.
std::optional<Json::Value> answer(const std::string& msg, const Json::Value&) {
    if (counting) {
        std::lock_guard guard(requests_lock);
        ++requests[msg];
    }
    if (msg == orlo_core_msg::check_user_l2 || msg == orlo_core_msg::delete_items ||
        msg == orlo_core_msg::get_user_quota)
        return ok();
    if (msg != orlo_core_msg::enum_remote_files && msg != orlo_core_msg::flush_remote_files)
        return std::nullopt;
    return ok(bench_support::listing_page(item_count, 1, item_count, item, "全部文件", "root"));
}

}  // namespace

int main() {
    bench_support::private_home home("veltra_operations_bench");
    int status = 0;
    {
        bench_support::headless_main_window shown(4646, answer);
        main_window* window = shown.window.get();
        if (!window) return 1;
        uikit::list* list = window->get_file_list();
        uikit::control* count_text = window->find_control("totalItemText");
        auto* select_all = window->find<uikit::option>("checkboxSelectAll");
        uikit::control* delete_button = window->find_control("btnDelete");
        if (!list || !count_text || !select_all || !delete_button) return 1;
        const std::string full = "共" + std::to_string(item_count) + "项";
        // A page is whole once its count text is set: the rows are re-sorted
        // after they were added.
        auto reload = [&] {
            count_text->set_text("");
            uikit::invoke([&] { window->enum_remote_files("root"); });
            return pump_until([&] { return list->count() == item_count && count_text->text() == full; });
        };

        std::vector<double> deletes, references;
        int requests_per_delete = 0;
        std::map<std::string, int> last_requests;
        for (int run = 0; run < 5 && status == 0; ++run) {
            if (!reload()) {
                status = 2;
                break;
            }
            select_all->activate();
            if (window->selected_items_copy().size() != item_count) {
                std::fprintf(stderr, "selected %zu of %zu rows\n", window->selected_items_copy().size(),
                             list->count());
                status = 3;
                break;
            }
            {
                std::lock_guard guard(requests_lock);
                requests.clear();
            }
            // The user answers the question; the clock starts at the OK.
            std::atomic<int64_t> ok_at{0};
            std::thread user([&] {
                uikit::automation::driver d;
                const int box = d.find_window("CloudClientMessageBox", {}, 10000);
                if (!box) return;
                counting = true;
                ok_at = clock_type::now().time_since_epoch().count();
                d.click(box, "btnOK");
            });
            window->send_notify(delete_button, "click");
            const bool gone = pump_until([&] { return list->count() == 0 && count_text->text() == "共0项"; });
            const auto end = clock_type::now();
            user.join();
            if (!gone || ok_at == 0) {
                status = 4;
                break;
            }
            deletes.push_back(ms_between(clock_type::time_point(clock_type::duration(ok_at.load())), end));
            pump_until([&] {
                std::lock_guard guard(requests_lock);
                return requests.count(orlo_core_msg::get_user_quota) > 0;
            });
            counting = false;
            {
                std::lock_guard guard(requests_lock);
                last_requests = requests;
            }

            // Reference: the same rows removed one by one, nothing else.
            if (!reload()) {
                status = 5;
                break;
            }
            const auto start = clock_type::now();
            for (int i = 0; i < item_count; ++i) window->remove_file_list_item("id" + std::to_string(i));
            references.push_back(ms_between(start, clock_type::now()));
        }
        if (status == 0) {
            std::printf("delete_1000_ms %.2f\n", median(deletes));
            std::printf("remove_rows_1000_ms %.2f\n", median(references));
            for (const auto& [name, n] : last_requests) {
                std::printf("request_%s %d\n", name.c_str(), n);
                requests_per_delete += n;
            }
            std::printf("requests_total %d\n", requests_per_delete);
        }
    }
    return status;
}
