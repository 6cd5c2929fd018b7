// The transfer lists with 1,000 tasks, in the real main window on the headless
// host, with the task manager and the controllers replaced by stand-ins:
//
//   tick_ms      UI-thread time of one poll tick (the timer handler)
//   frame_ms     UI-thread time of the frame that shows a poll's changes
//                (layout and paint of the whole window)
//   reply_ms     a poll answer with 1,000 running downloads turned into rows
//                and task-table rows, the table written in one transaction
//                (router thread)
//   restore_ms   sign-in to 1,000 restored rows listed
//   empty_frame_ms  the same frame with the lists empty (the window's floor)
//   single_ms    one task-table update in a transaction of its own (mean of 100)
//   sqlite_ms    the floor: 1,000 prepared UPDATEs in one transaction, by
//                hand on a table of the same shape
//   pause_all_ms 全部暂停 pressed over 1,000 running downloads until every row
//                reads 已暂停, the task manager's stand-in answering the pause
//                at once (the press marks, sends, stores and restyles the rows)
//   pause_alone_ms  the floor: the same pause sent alone, the rows read and
//                the request made as the window makes it, until every row
//                reads 已暂停 by the same answer
//   pause_all_beside_finished_ms, pause_alone_beside_finished_ms  the same
//                two with 10,000 finished downloads beside the 1,000 rows in
//                the task table
//
// Prints the medians of `runs` rounds as "name value" lines; of the presses
// and their floors, the means of all their turns.
#include "../../tests/client/transfer/router_fakes.h"
#include "../support/measure.h"
#include "main/main_window.h"
#include "main/transfer_tasks.h"
#include "messages/aria2_controller.h"
#include "messages/main_window.h"
#include "messages/orlo_core.h"
#include "messages/transmission_tasks_manager.h"
#include "messages/upload_controller.h"
#include "runtime/file_helpers.h"
#include "runtime/json_helpers.h"
#include "runtime/settings.h"
#include "uikit/app.h"
#include "uikit/skin_source.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;
constexpr int task_count = 1000;
// Each press against its floor, in turn, this many times a run: the routers'
// looks make a press's time vary by 50 ms either way, its own work by a few.
constexpr int pause_turns = 40;
constexpr int64_t user_id = 7070;

// Runs the UI loop until the condition holds (at most 60 s).
bool until(const std::function<bool()>& condition) {
    const auto end = clock_type::now() + std::chrono::seconds(60);
    std::atomic<bool> stop{false};
    std::thread ticker([&] {
        while (!stop) {
            uikit::post([] {});
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    uikit::run_until([&] { return condition() || clock_type::now() > end; });
    stop = true;
    ticker.join();
    return condition();
}

// Answers anything but the polls, which the rounds answer themselves.
std::optional<Json::Value> answer_all_but_polls(const Json::Value& m) {
    const std::string msg = json_get_string(m, "msg");
    if (msg == aria2_controller_msg::query_download || msg == upload_controller_msg::query_upload)
        return std::nullopt;
    Json::Value reply;
    reply["msg"] = msg + "_response";
    return reply;
}

// The task manager's answer to a pause of all downloads: each paused.
std::optional<Json::Value> answer_as_the_manager(const Json::Value& m) {
    if (json_get_string(m, "msg") != transmission_tasks_manager_msg::control_transmission_tasks)
        return answer_all_but_polls(m);
    const Json::Value& param = m["param"];
    if (param["control"].asString() != "pause_all") return std::nullopt;
    Json::Value reply;
    reply["msg"] = main_window_msg::transmission_tasks_status;
    reply["param"]["task_type"] = "download";
    Json::Value& tasks = reply["param"]["tasks"];
    tasks = Json::Value(Json::arrayValue);
    for (const Json::Value& task : param["downloads"]) {
        Json::Value paused;
        paused["res_id"] = task["res_id"];
        paused["task_status"] = "pause";
        tasks.append(std::move(paused));
    }
    return reply;
}

struct components {
    scripted_component orlo{orlo_core_msg::routing_name, answer_all_but_polls};
    scripted_component engine{aria2_controller_msg::routing_name, answer_all_but_polls};
    scripted_component uploads{upload_controller_msg::routing_name, answer_all_but_polls};
    scripted_component manager{transmission_tasks_manager_msg::routing_name, answer_as_the_manager};
    std::atomic<bool> asked_for_ad{false};
};

class bench_window : public main_window {
public:
    std::shared_ptr<uikit::skin_source> skin() const override {
        return uikit::folder_skin_source(std::string(std::getenv("VELTRA_BIN_DIR")) + "/Skins/");
    }
    // The messages its router threads are handling now.
    int handling() const { return handling_; }
    void on_message(const std::string& text) override {
        struct count {
            std::atomic<int>& n;
            explicit count(std::atomic<int>& n) : n(n) { ++n; }
            ~count() { --n; }
        } counted(handling_);
        main_window::on_message(text);
    }

private:
    std::atomic<int> handling_{0};
};

std::unique_ptr<bench_window> open_window(components& c) {
    auto w = std::make_unique<bench_window>();
    Json::Value init;
    init["msg"] = main_window_msg::init_user_info;
    init["param"]["code"] = "10200";
    init["param"]["data"]["userId"] = Json::Int64(user_id);
    std::string reply;
    send_and_wait(init, reply, main_window_msg::routing_name);
    w->create(nullptr, "CloudClientMainFrame", uikit::style_minimize);
    until([&] {
        for (const Json::Value& m : c.orlo.received())
            if (m["msg"] == orlo_core_msg::get_ad) return true;
        return false;
    });
    return w;
}

void close(std::unique_ptr<bench_window>& w) {
    w->close_window(2);
    until([&] { return !w->is_window(); });
    w.reset();
}

resource_item task(int i) {
    resource_item item;
    item.res_id = "task-" + std::to_string(i);
    item.res_name = "file " + std::to_string(i) + ".bin";
    item.res_type = "file";
    item.res_ext = "bin";
    item.res_size = 100000000;
    item.res_local_path = "/tmp/downloads";
    item.task_status = "active";
    item.task_type = "download";
    return item;
}

Json::Value active_answer(int round) {
    Json::Value result(Json::arrayValue);
    for (int i = 0; i < task_count; ++i) {
        Json::Value e;
        e["gid"] = "task-" + std::to_string(i);
        e["completedLength"] = std::to_string(1000 * (round + 1) + i);
        e["downloadSpeed"] = "524288";
        e["totalLength"] = "100000000";
        result.append(e);
    }
    Json::Value param;
    param["active"]["result"] = result;
    return param;
}

// The user's database, where the window keeps its task table.
std::string database() {
    return user_data_folder(static_cast<int32_t>(user_id)) + "/" + local_storage_name;
}

constexpr const char* paused_text = "<f 1><c #6B6B6B>已暂停...</c></f>";

// Every row running again, as the manager would say, and the button reading 全部暂停.
void run_all_again(bench_window& w) {
    Json::Value message;
    message["msg"] = main_window_msg::transmission_tasks_status;
    message["sender"] = transmission_tasks_manager_msg::routing_name;
    message["param"]["task_type"] = "download";
    for (int i = 0; i < task_count; ++i) {
        Json::Value running;
        running["res_id"] = "task-" + std::to_string(i);
        running["task_status"] = "active";
        message["param"]["tasks"].append(std::move(running));
    }
    msg_routine_server::instance()->push_message(main_window_msg::routing_name, json_write_styled(message));
    auto* list = w.find<uikit::list>("downloadingList");
    until([&] {
        uikit::control* row = list->row("task-" + std::to_string(task_count - 1));
        return row && row->custom_attribute("task_status") == "active";
    });
    // The rows are written to the task table after they are shown, and the
    // last answer's too: a press timed before that would wait for the writes,
    // which are no part of it.
    until([&] { return w.handling() == 0; });
    w.find_control("btnStartAllDownloadingTask")->set_text("全部暂停");
}

// The rows' names in the list's order, which the window's pause follows.
std::vector<std::string> listed(bench_window& w) {
    std::vector<std::string> names;
    auto* list = w.find<uikit::list>("downloadingList");
    for (std::size_t i = 0; i < list->count(); ++i) names.push_back(list->item_at(i)->name());
    return names;
}

// Until the last row of the manager's answer reads 已暂停.
void until_paused(bench_window& w, const std::string& last) {
    auto* list = w.find<uikit::list>("downloadingList");
    until([&] {
        uikit::control* row = list->row(last);
        uikit::control* schedule = row ? row->find("fileSchedule") : nullptr;
        return schedule && schedule->text() == paused_text;
    });
}

// The routers look for messages every 50 ms, and a press timed right after
// the rows' last answer would meet their next look at the same point each
// time: the one that sends a moment later would pay a whole interval every
// turn, or never. Each pair of turns waits the same random time before its
// press, so the two meet the routers alike, over the whole interval.
std::chrono::microseconds phase{0};
void next_phase() {
    static std::mt19937 draw(20261217);
    phase = std::chrono::microseconds(std::uniform_int_distribution<int>(0, 49999)(draw));
}
void random_phase() {
    std::this_thread::sleep_for(phase);
}

// 全部暂停 pressed.
double pause_all_ms(bench_window& w) {
    run_all_again(w);
    const std::string last = listed(w).back();
    random_phase();
    const auto start = clock_type::now();
    w.click_control(w.find_control("btnStartAllDownloadingTask"));
    until_paused(w, last);
    return ms_since(start);
}

// The same pause sent alone, as the window reads and sends it: each row's
// record read, its task's JSON, the request made and posted to the manager.
double pause_alone_ms(bench_window& w) {
    run_all_again(w);
    auto* list = w.find<uikit::list>("downloadingList");
    const std::string last = listed(w).back();
    random_phase();
    const auto start = clock_type::now();
    Json::Value tasks(Json::arrayValue);
    for (std::size_t i = 0; i < list->count(); ++i) {
        resource_item record;
        resource_item::from_list_item(list->item_at(i), record);
        tasks.append(transfer_tasks::task_json(record, record.task_status));
    }
    Json::Value message;
    message["msg"] = transmission_tasks_manager_msg::control_transmission_tasks;
    message["sender"] = main_window_msg::routing_name;
    message["param"]["control"] = "pause_all";
    message["param"]["downloads"] = std::move(tasks);
    msg_routine_server::instance()->push_message(transmission_tasks_manager_msg::routing_name,
                                                 json_write_styled(message));
    until_paused(w, last);
    return ms_since(start);
}

// 10,000 finished downloads into the user's task table, beside the running rows.
void add_finished_rows(const std::string& database) {
    constexpr int finished_count = 10000;
    sqlite3* db = nullptr;
    sqlite3_open(database.c_str(), &db);
    sqlite3_busy_timeout(db, 60000);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO tasks(res_id, res_name, res_type, res_size, res_completed_length, "
                       "res_ext, res_local_path, task_status, task_type, update_time, finish_time) VALUES(?, "
                       "?, 'file', 100000000, 100000000, 'bin', '/tmp/downloads', 'completed', 'download', "
                       "1, 1);",
                       -1, &insert, nullptr);
    sqlite3_exec(db, "BEGIN;", nullptr, nullptr, nullptr);
    for (int i = 0; i < finished_count; ++i) {
        const std::string id = "finished-" + std::to_string(i);
        sqlite3_bind_text(insert, 1, id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 2, (id + ".bin").c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
    sqlite3_finalize(insert);
    sqlite3_close(db);
}

double sqlite_floor_ms(const std::string& folder) {
    const std::string path = folder + "/floor.db";
    std::filesystem::remove(path);
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(
        db,
        "CREATE TABLE tasks (res_id TEXT, task_type TEXT, res_completed_length INTEGER, task_status TEXT);",
        nullptr, nullptr, nullptr);
    sqlite3_exec(db, "BEGIN;", nullptr, nullptr, nullptr);
    for (int i = 0; i < task_count; ++i) {
        const std::string sql =
            "INSERT INTO tasks VALUES('task-" + std::to_string(i) + "', 'download', 0, 'waiting');";
        sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    }
    sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
    sqlite3_stmt* update = nullptr;
    sqlite3_prepare_v2(
        db,
        "UPDATE tasks SET res_completed_length = ?, task_status = 'active' WHERE res_id = ? and "
        "task_type = 'download';",
        -1, &update, nullptr);
    const auto start = clock_type::now();
    sqlite3_exec(db, "BEGIN;", nullptr, nullptr, nullptr);
    for (int i = 0; i < task_count; ++i) {
        const std::string id = "task-" + std::to_string(i);
        sqlite3_bind_int64(update, 1, i);
        sqlite3_bind_text(update, 2, id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(update);
        sqlite3_reset(update);
    }
    sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
    const double ms = ms_since(start);
    sqlite3_finalize(update);
    sqlite3_close(db);
    return ms;
}

// The routers' waits are spread evenly over their interval: the mean, not
// the middle, is what a press costs on average.
double mean(const std::vector<double>& v) {
    double sum = 0;
    for (double x : v) sum += x;
    return v.empty() ? 0 : sum / static_cast<double>(v.size());
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = std::max(1, std::atoi(argc > 1 ? argv[1] : "3"));
    char pattern[] = "/tmp/veltra_transfer_lists_bench_XXXXXX";
    const std::string home = mkdtemp(pattern);
    setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    set_settings(client_settings{});
    uikit::kit kit(uikit::host_kind::headless);
    set_wait_pump([] { uikit::pump_pending(); });

    std::vector<double> tick, frame, empty_frame, reply, restore, single, floor, paused, paused_alone,
        paused_beside, paused_alone_beside;
    for (int run = 0; run < runs; ++run) {
        std::filesystem::remove_all(home + "/data");
        // The user has signed in here before: no first-run guide waits for a click.
        create_directories(user_data_folder(static_cast<int32_t>(user_id)), 0700);
        {
            components c;
            auto w = open_window(c);
            w->click_control(w->find_control("optionTransList"));
            w->render();
            auto empty_start = clock_type::now();
            w->render();
            empty_frame.push_back(ms_since(empty_start));
            for (int i = 0; i < task_count; ++i) {
                w->add_download_row(task(i));
                w->insert_download_table_row(task(i));
            }
            w->update_transfer_counts();
            w->click_control(w->find_control("optionTransList"));
            w->render();

            // One poll: the tick on the UI thread, the answer on a router
            // thread, then the frame that shows it.
            auto start = clock_type::now();
            w->on_timer(main_window::tick_timer_id);
            tick.push_back(ms_since(start));
            start = clock_type::now();
            Json::Value message;
            message["msg"] = aria2_controller_msg::query_download_response;
            message["param"] = active_answer(run);
            message["sender"] = aria2_controller_msg::routing_name;
            msg_routine_server::instance()->push_message(main_window_msg::routing_name,
                                                         json_write_styled(message));
            const std::string last = std::to_string(1000 * (run + 1) + task_count - 1);
            auto* list = w->find<uikit::list>("downloadingList");
            until([&] {
                uikit::control* row = list->row("task-" + std::to_string(task_count - 1));
                return row && row->custom_attribute("res_completed_length") == last;
            });
            reply.push_back(ms_since(start));
            start = clock_type::now();
            w->render();
            frame.push_back(ms_since(start));

            // The table alone, one transaction per update.
            constexpr int singles = 100;
            start = clock_type::now();
            for (int i = 0; i < singles; ++i) w->update_download_table_row(task(i));
            single.push_back(ms_since(start) / singles);

            // 全部暂停 pressed against the pause sent alone, in turn.
            // Every other pair the floor goes first, so neither gains from what the machine does meanwhile.
            for (int turn = 0; turn < pause_turns; ++turn) {
                next_phase();
                if (turn % 2) paused_alone.push_back(pause_alone_ms(*w));
                paused.push_back(pause_all_ms(*w));
                if (turn % 2 == 0) paused_alone.push_back(pause_alone_ms(*w));
            }
            add_finished_rows(database());
            for (int turn = 0; turn < pause_turns; ++turn) {
                next_phase();
                if (turn % 2) paused_alone_beside.push_back(pause_alone_ms(*w));
                paused_beside.push_back(pause_all_ms(*w));
                if (turn % 2 == 0) paused_alone_beside.push_back(pause_alone_ms(*w));
            }
            close(w);
        }
        {
            // Sign in again: every row comes back from the table.
            components c;
            const auto start = clock_type::now();
            auto w = open_window(c);
            auto* list = w->find<uikit::list>("downloadingList");
            until([&] { return list->count() == static_cast<std::size_t>(task_count); });
            restore.push_back(ms_since(start));
            close(w);
        }
        floor.push_back(sqlite_floor_ms(home));
    }
    std::printf("tick_ms %.3f\n", median(tick));
    std::printf("frame_ms %.3f\n", median(frame));
    std::printf("empty_frame_ms %.3f\n", median(empty_frame));
    std::printf("reply_ms %.3f\n", median(reply));
    std::printf("restore_ms %.3f\n", median(restore));
    std::printf("single_ms %.3f\n", median(single));
    std::printf("sqlite_ms %.3f\n", median(floor));
    std::printf("pause_all_ms %.3f\n", mean(paused));
    std::printf("pause_alone_ms %.3f\n", mean(paused_alone));
    std::printf("pause_all_beside_finished_ms %.3f\n", mean(paused_beside));
    std::printf("pause_alone_beside_finished_ms %.3f\n", mean(paused_alone_beside));
    set_wait_pump({});
    std::filesystem::remove_all(home);
    return 0;
}
