// The transfer lists of the main window on the headless host, with the task
// manager and the two controllers replaced by recording stand-ins: rows in
// every state, the task table and its restore, the poll's answers turned into
// progress, completion, retries and failures, the counts and the notices.
#include "../../transfer/router_fakes.h"
#include "../ui_run.h"
#include "main/main_window.h"
#include "main/resource_item.h"
#include "main/transfer_tasks.h"
#include "messages/aria2_controller.h"
#include "messages/main_window.h"
#include "messages/mini_file_downloader.h"
#include "messages/orlo_core.h"
#include "messages/transmission_tasks_manager.h"
#include "messages/upload_controller.h"
#include "runtime/download_file_records.h"
#include "runtime/download_folder.h"
#include "runtime/download_refusals.h"
#include "runtime/file_helpers.h"
#include "runtime/held_files.h"
#include "runtime/json_helpers.h"
#include "runtime/settings.h"
#include "runtime/sqlite_db.h"
#include "runtime/text.h"
#include "transfer/single_upload_task.h"
#include "ui_wait.h"
#include "uikit/app.h"
#include "uikit/button.h"
#include "uikit/markup.h"
#include "uikit/progress.h"
#include "window_suite.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

namespace {

constexpr int64_t user_id = 5151;

void settle(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    test_support::eventually_on_ui([&] { return std::chrono::steady_clock::now() > end; });
}

using client_ui_test::keep_rendering;

// The components the window talks to; the controllers never answer the poll
// themselves, the tests post their answers.
struct components {
    scripted_component orlo{orlo_core_msg::routing_name,
                            [](const Json::Value& m) -> std::optional<Json::Value> {
                                if (json_get_string(m, "msg") != orlo_core_msg::check_user_l2)
                                    return std::nullopt;
                                Json::Value reply;
                                reply["msg"] = orlo_core_msg::check_user_l2_response;
                                return reply;
                            }};
    scripted_component engine{aria2_controller_msg::routing_name,
                              [](const Json::Value& m) -> std::optional<Json::Value> {
                                  if (json_get_string(m, "msg") == aria2_controller_msg::query_download)
                                      return std::nullopt;
                                  return answer_any(m);
                              }};
    scripted_component uploads{upload_controller_msg::routing_name,
                               [](const Json::Value& m) -> std::optional<Json::Value> {
                                   if (json_get_string(m, "msg") == upload_controller_msg::query_upload)
                                       return std::nullopt;
                                   return answer_any(m);
                               }};
    // Shown each message the manager is sent, before it answers; set before
    // the window opens.
    std::function<void(const Json::Value&)> manager_sees;
    scripted_component manager{transmission_tasks_manager_msg::routing_name, [this](const Json::Value& m) {
                                   if (manager_sees) manager_sees(m);
                                   return answer_any(m);
                               }};
    scripted_component downloader{mini_file_downloader_msg::routing_name,
                                  [](const Json::Value&) { return std::nullopt; }};

    static std::vector<Json::Value> controls(scripted_component& c, const std::string& control) {
        std::vector<Json::Value> out;
        for (const Json::Value& m : c.received())
            if (json_get_string(m, "msg") == transmission_tasks_manager_msg::control_transmission_tasks &&
                m["param"]["control"].asString() == control)
                out.push_back(m);
        return out;
    }
};

void post_to_main(const std::string& msg, const Json::Value& param) {
    Json::Value m;
    m["msg"] = msg;
    m["param"] = param;
    m["sender"] = aria2_controller_msg::routing_name;
    msg_routine_server::instance()->push_message(main_window_msg::routing_name, json_write_styled(m));
}

resource_item task(const std::string& id, const std::string& status, const char* kind = "download") {
    resource_item item;
    item.res_id = id;
    item.res_name = id + ".txt";
    item.res_type = "file";
    item.res_ext = "txt";
    item.res_size = 4194304;
    item.res_local_path = "/tmp/下载";
    item.res_remote_path = "folder-1";
    item.task_status = status;
    item.task_type = kind;
    return item;
}

// path: the file the engine wrote, as its report names it.
Json::Value engine_entry(const std::string& gid, const std::string& code, const std::string& done = "0",
                         const std::string& total = "0", const std::string& path = {}) {
    Json::Value e;
    e["gid"] = gid;
    e["errorCode"] = code;
    e["completedLength"] = done;
    e["totalLength"] = total;
    if (!path.empty()) e["files"][0]["path"] = path;
    return e;
}

Json::Value engine_answer(const Json::Value& active, const Json::Value& stopped) {
    Json::Value param(Json::objectValue);
    if (!active.isNull()) param["active"]["result"] = active;
    if (!stopped.isNull()) param["stopped"]["result"] = stopped;
    return param;
}

class transfer_lists_test : public main_ui_test::window_suite {
protected:
    static void SetUpTestSuite() {
        setenv("VELTRA_RETRY_STEP_MS", "40", 1);
        start_suite("veltra_transfer_lists");
    }
    void SetUp() override { main_ui_test::fresh_user_data(home, user_id); }

    // A signed-in main window, made, initialised and done with its restore.
    std::unique_ptr<main_window> open_window(components& c) {
        auto w = std::make_unique<main_window>();
        Json::Value init;
        init["msg"] = main_window_msg::init_user_info;
        init["param"]["code"] = "10200";
        init["param"]["data"]["userId"] = Json::Int64(user_id);
        init["param"]["data"]["nickName"] = "演示";
        std::string reply;
        send_and_wait(init, reply, main_window_msg::routing_name);
        EXPECT_TRUE(w->create(nullptr, "CloudClientMainFrame", uikit::style_minimize));
        // Asking for the advertisement is the last step of the start.
        EXPECT_TRUE(test_support::eventually_on_ui([&] {
            for (const Json::Value& m : c.orlo.received())
                if (m["msg"] == orlo_core_msg::get_ad) return true;
            return false;
        }));
        return w;
    }
    static void close_window(std::unique_ptr<main_window>& w) {
        w->close_window(2);
        test_support::eventually_on_ui([&] { return !w->is_window(); });
        w.reset();
    }
    static sqlite_values table(const std::string& columns, const std::string& type) {
        sqlite_db db;
        sqlite_values rows;
        if (!db.open(local_storage_name, std::to_string(user_id))) return rows;
        db.query("SELECT " + columns + " FROM tasks WHERE task_type = ? ORDER BY rowid;", rows, {type});
        return rows;
    }
    static std::string text_of(uikit::list* list, const std::string& row, const char* control) {
        uikit::control* r = list ? list->row(row) : nullptr;
        uikit::control* c = r ? r->find(control) : nullptr;
        return c ? c->text() : "<missing>";
    }
    static uikit::button* control_button(uikit::list* list, const std::string& row, const char* name) {
        uikit::control* r = list ? list->row(row) : nullptr;
        return r ? dynamic_cast<uikit::button*>(r->find(name)) : nullptr;
    }
};

TEST_F(transfer_lists_test, rows_show_every_state_and_redraw_from_the_record) {
    components c;
    auto w = open_window(c);
    auto* downloading = w->find<uikit::list>("downloadingList");
    auto* uploading = w->find<uikit::list>("uploadingList");
    ASSERT_TRUE(downloading && uploading);

    struct shown {
        const char* status;
        const char* text;
        const char* tooltip;
    };
    const shown states[] = {
        {"waiting", "<f 1><c #6B6B6B>等待下载...</c></f>", "暂停"},
        {"active", "<f 1><c #6B6B6B>正在连接...</c></f>", "暂停"},
        {"pause", "<f 1><c #6B6B6B>已暂停...</c></f>", "开始"},
        {"retry", "<f 1><c #FF0000>下载失败，正在第2次重试</c></f>", "重试"},
        {"error", "<f 1><c #FF0000>下载失败（3）</c></f>", "重试"},
    };
    for (const shown& s : states) {
        resource_item item = task(std::string("d-") + s.status, s.status);
        if (std::string(s.status) == "retry") item.task_error_message = s.text;
        if (std::string(s.status) == "error") item.task_error_message = s.text;
        EXPECT_TRUE(w->add_download_row(item)) << s.status;
        EXPECT_FALSE(w->add_download_row(item)) << "a second row for the same task";
        EXPECT_EQ(text_of(downloading, item.res_id, "fileSchedule"), s.text);
        EXPECT_EQ(control_button(downloading, item.res_id, "btnControlDownloadTask")->tooltip(), s.tooltip);
        EXPECT_EQ(text_of(downloading, item.res_id, "fileScheduleSize"), "0 B/4.00 MB");
        EXPECT_EQ(downloading->row(item.res_id)->custom_attribute("formated_size"), "4.00 MB");
    }
    EXPECT_EQ(downloading->count(), 5u);

    // A running task's progress, speed and bytes.
    resource_item running = task("d-active", "active");
    ASSERT_TRUE(w->read_download_row(running));
    running.res_completed_length = 1048576;
    running.speed = 524288;
    w->update_download_row(running);
    EXPECT_EQ(text_of(downloading, "d-active", "fileSchedule"),
              "<f 1><c #6B6B6B>25.00% (512.00 KB/s)</c></f>");
    EXPECT_EQ(text_of(downloading, "d-active", "fileScheduleSize"), "1.00 MB/4.00 MB");
    EXPECT_EQ(dynamic_cast<uikit::progress*>(downloading->row("d-active")->find("proSchedule"))->value(), 25);
    resource_item back = task("d-active", "");
    ASSERT_TRUE(w->read_download_row(back));
    EXPECT_EQ(back.task_status, "active");
    EXPECT_EQ(back.res_completed_length, 1048576);
    EXPECT_EQ(back.res_name, "d-active.txt");

    // Updates for a task that is not listed, even one named like a control
    // inside the rows, change nothing.
    resource_item stray = task("fileSchedule", "active");
    stray.res_completed_length = 5;
    w->update_download_row(stray);
    EXPECT_FALSE(w->read_download_row(stray));
    EXPECT_EQ(text_of(downloading, "d-active", "fileSchedule"),
              "<f 1><c #6B6B6B>25.00% (512.00 KB/s)</c></f>");
    EXPECT_FALSE(w->remove_download_row("fileName"));
    EXPECT_EQ(downloading->count(), 5u);

    // Uploads, with their own waiting text, and a finished row of each kind.
    EXPECT_TRUE(w->add_upload_row(task("u-waiting", "waiting", "upload")));
    EXPECT_EQ(text_of(uploading, "u-waiting", "fileSchedule"), "<f 1><c #6B6B6B>等待上传...</c></f>");
    const shown upload_states[] = {
        {"active", "<f 1><c #6B6B6B>正在连接...</c></f>", "暂停"},
        {"pause", "<f 1><c #6B6B6B>已暂停...</c></f>", "开始"},
        {"retry", "<f 1><c #FF0000>上传失败，正在第1次重试</c></f>", "重试"},
        {"error", "<f 1><c #FF0000>上传失败（1）</c></f>", "重试"},
    };
    for (const shown& s : upload_states) {
        resource_item item = task(std::string("u-") + s.status, s.status, "upload");
        if (std::string(s.status) == "retry" || std::string(s.status) == "error")
            item.task_error_message = s.text;
        EXPECT_TRUE(w->add_upload_row(item)) << s.status;
        EXPECT_EQ(text_of(uploading, item.res_id, "fileSchedule"), s.text) << s.status;
        EXPECT_EQ(control_button(uploading, item.res_id, "btnControlUploadTask")->tooltip(), s.tooltip);
    }
    resource_item uploading_now = task("u-active", "active", "upload");
    ASSERT_TRUE(w->read_upload_row(uploading_now));
    uploading_now.res_completed_length = 3145728;
    uploading_now.speed = 262144;
    w->update_upload_row(uploading_now);
    EXPECT_EQ(text_of(uploading, "u-active", "fileScheduleSize"), "3.00 MB/4.00 MB");
    resource_item uploaded = task("u-ok", "completed", "upload");
    uploaded.res_finished_date = "2026-12-14 10:05:00";
    w->add_upload_finished_row(uploaded);
    resource_item done = task("d-done", "completed");
    done.res_finished_date = "2026-12-14 10:00:00";
    w->add_download_finished_row(done);
    resource_item failed_upload = task("u-done", "completed", "upload");
    failed_upload.task_error_message = "<f 1><c #FF0000>上传失败</c></f>";
    w->add_upload_finished_row(failed_upload);
    auto* download_finished = w->find<uikit::list>("downloadFinishList");
    EXPECT_EQ(text_of(download_finished, "d-done", "fileFinishedDate"), "2026-12-14 10:00:00");
    EXPECT_EQ(text_of(download_finished, "d-done", "fileCompletedSize"), "4.00 MB");
    EXPECT_EQ(text_of(w->find<uikit::list>("uploadFinishList"), "u-done", "fileFinishedDate"),
              "<f 1><c #FF0000>上传失败</c></f>");

    w->update_transfer_counts();
    EXPECT_EQ(w->find_control("optionDownload")->text(), "下 载(5)");
    EXPECT_EQ(w->find_control("optionUpload")->text(), "上 传(5)");
    EXPECT_TRUE(w->find_control("red_dot")->visible());
    EXPECT_EQ(w->find_control("red_dot")->text(), "10");

    w->click_control(w->find_control("optionTransList"));
    keep_rendering(*w, "transfers_downloading.png");
    w->click_control(w->find_control("optionUpload"));
    keep_rendering(*w, "transfers_uploading.png");
    ASSERT_TRUE(w->remove_download_row("d-waiting"));
    EXPECT_FALSE(w->has_download_row(task("d-waiting", "")));
    close_window(w);
}

TEST_F(transfer_lists_test, the_task_table_keeps_one_row_per_task_and_restores_the_lists) {
    {
        components c;
        auto w = open_window(c);
        resource_item quoted = task("t-1", "waiting");
        quoted.res_name = "it's.txt";
        // Announced twice, also from two threads at once: one row.
        std::thread other([&] { w->insert_download_table_row(quoted); });
        w->insert_download_table_row(quoted);
        other.join();
        w->insert_download_table_row(quoted);
        ASSERT_EQ(table("res_name", "download").size(), 1u);
        EXPECT_EQ(sqlite_value_text(table("res_name", "download")[0]), "it's.txt");
        // One file uploaded into two folders is two tasks; an update changes both.
        resource_item up = task("u-1", "waiting", "upload");
        w->insert_upload_table_row(up);
        up.res_remote_path = "folder-2";
        w->insert_upload_table_row(up);
        up.task_status = "pause";
        w->update_upload_table_row(up);
        const sqlite_values uploads = table("res_remote_path, task_status", "upload");
        ASSERT_EQ(uploads.size(), 4u);
        EXPECT_EQ(sqlite_value_text(uploads[1]), "pause");
        EXPECT_EQ(sqlite_value_text(uploads[3]), "pause");

        // A finished task records when; any other status writes no finish time.
        resource_item finished = task("t-2", "waiting");
        w->insert_download_table_row(finished);
        finished.task_status = "completed";
        finished.res_completed_length = finished.res_size;
        w->update_download_table_row(finished);
        for (const char* id : {"t-3", "t-4", "t-5"}) w->insert_download_table_row(task(id, "waiting"));
        resource_item paused = task("t-3", "pause");
        w->update_download_table_row(paused);
        resource_item active = task("t-4", "active");
        active.res_completed_length = 100;
        w->update_download_table_row(active);
        resource_item failed = task("t-5", "error");
        failed.task_error_message = "<f 1><c #FF0000>下载失败（3）</c></f>";
        failed.task_error_type = "error_network";
        w->update_download_table_row(failed);
        const sqlite_values times = table("res_id, finish_time", "download");
        for (std::size_t i = 0; i < times.size(); i += 2)
            EXPECT_EQ(sqlite_value_int64(times[i + 1]) != 0, sqlite_value_text(times[i]) == "t-2")
                << sqlite_value_text(times[i]);
        // Removing unfinished rows leaves finished ones and the other way round.
        w->delete_finished_download_table_row("t-1");
        EXPECT_EQ(table("res_id", "download").size(), 5u);
        close_window(w);
    }

    // Signing in again brings every row back and hands the running and
    // waiting ones to the task manager once per kind.
    components again;
    auto restored = open_window(again);
    auto* downloading = restored->find<uikit::list>("downloadingList");
    ASSERT_TRUE(test_support::eventually_on_ui([&] { return downloading->count() == 4u; }));
    EXPECT_TRUE(test_support::eventually_on_ui([&] {
        return restored->find<uikit::list>("uploadingList")->count() == 1u;
    })) << "two rows of one upload show once";
    EXPECT_EQ(restored->find<uikit::list>("downloadFinishList")->count(), 1u);
    EXPECT_EQ(text_of(downloading, "t-3", "fileSchedule"), "<f 1><c #6B6B6B>已暂停...</c></f>");
    EXPECT_EQ(text_of(downloading, "t-5", "fileSchedule"), "<f 1><c #FF0000>下载失败（3）</c></f>");
    EXPECT_EQ(text_of(downloading, "t-1", "fileName"), "it's.txt");
    ASSERT_TRUE(test_support::eventually_on_ui(
        [&] { return !components::controls(again.manager, "reinsert").empty(); }));
    settle(100);
    const auto reinserts = components::controls(again.manager, "reinsert");
    ASSERT_EQ(reinserts.size(), 1u) << "uploads in pause are not handed over";
    const Json::Value& handed = reinserts[0]["param"]["downloads"];
    ASSERT_EQ(handed.size(), 2u);
    for (const Json::Value& t : handed) {
        EXPECT_TRUE(t["res_id"] == "t-1" || t["res_id"] == "t-4") << t["res_id"];
        EXPECT_EQ(t["task_status"], "active");
        EXPECT_TRUE(t["res_size"].isDouble());
    }
    EXPECT_EQ(restored->find_control("optionDownload")->text(), "下 载(4)");
    EXPECT_EQ(restored->find_control("red_dot")->text(), "5");
    close_window(restored);
}

// A file downloaded again after it finished has a running row beside its
// finished one: the table keeps both apart through every write, and a restart
// shows both. Its finish adds a finished row of its own: both stay in the list
// and the table, through restarts, until the user cleans one by its button,
// which takes that row alone. A finish written again stays one row.
TEST_F(transfer_lists_test, a_file_downloaded_again_after_it_finished_keeps_both_rows_apart) {
    const std::string dl_x = home + "/dl_x", dl_y = home + "/dl_y";
    std::filesystem::create_directories(dl_y);
    auto rows_of_table = [] {
        std::vector<std::string> out;
        const sqlite_values cells = table("task_status, res_local_path", "download");
        for (std::size_t i = 0; i + 1 < cells.size(); i += 2)
            out.push_back(sqlite_value_text(cells[i]) + " " + sqlite_value_text(cells[i + 1]));
        return out;
    };
    auto shown = [](main_window& w, const char* list) {
        std::vector<std::string> out;
        auto* rows = w.find<uikit::list>(list);
        for (std::size_t i = 0; rows && i < rows->count(); ++i) {
            resource_item record;
            resource_item::from_list_item(rows->item_at(i), record);
            out.push_back(record.res_id + " " + record.task_status + " " + record.res_local_path);
        }
        return out;
    };
    // A restore lists finishes of one second in either order.
    auto sorted = [](std::vector<std::string> rows) {
        std::sort(rows.begin(), rows.end());
        return rows;
    };
    const std::vector<std::string> both_finished = {"f completed " + dl_x, "f completed " + dl_y};
    resource_item first = task("f", "waiting");
    first.res_local_path = dl_x;
    {
        components c;
        auto w = open_window(c);
        w->insert_download_table_row(first);
        first.task_status = "completed";
        w->update_download_table_row(first);
        w->add_download_finished_row(first);
        resource_item again = task("f", "waiting");
        again.res_local_path = dl_y;
        w->insert_download_table_row(again);
        ASSERT_TRUE(w->add_download_row(again));
        again.task_status = "pause";
        w->update_download_table_row(again);
        EXPECT_EQ(rows_of_table(), (std::vector<std::string>{"completed " + dl_x, "pause " + dl_y}));
        close_window(w);
    }
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        components c;
        auto w = open_window(c);
        auto* downloading = w->find<uikit::list>("downloadingList");
        auto* finished = w->find<uikit::list>("downloadFinishList");
        if (run == 0) {
            ASSERT_TRUE(test_support::eventually_on_ui([&] { return downloading->count() == 1u; }));
            EXPECT_EQ(shown(*w, "downloadingList"), std::vector<std::string>{"f pause " + dl_y});
            EXPECT_EQ(shown(*w, "downloadFinishList"), std::vector<std::string>{"f completed " + dl_x});
            // The engine finishes the row's own file.
            std::ofstream(dl_y + "/f.txt") << std::string(4194304, 'f');
            file_state made;
            download_records().keep("f", download_folder(dl_y, dl_y).identity("f.txt", &made), made);
            Json::Value stopped(Json::arrayValue);
            stopped.append(engine_entry("f", "0", "4194304", "4194304", dl_y + "/f.txt"));
            post_to_main(aria2_controller_msg::query_download_response,
                         engine_answer(Json::Value(), stopped));
            // The newer finish comes on top of the older.
            ASSERT_TRUE(test_support::eventually_on_ui([&] { return finished->count() == 2u; }));
            EXPECT_EQ(shown(*w, "downloadFinishList"),
                      (std::vector<std::string>{"f completed " + dl_y, "f completed " + dl_x}));
            EXPECT_EQ(shown(*w, "downloadingList"), std::vector<std::string>{});
            EXPECT_EQ(rows_of_table(), (std::vector<std::string>{"completed " + dl_x, "completed " + dl_y}));
            // Each finish written again, to the list (a restore meeting the
            // poll) and to the table (the finished task announced), stays one row.
            const sqlite_values stored = table("rowid", "download");
            ASSERT_EQ(stored.size(), 2u);
            w->add_download_finished_row(first, sqlite_value_int64(stored[0]));
            resource_item second = task("f", "completed");
            second.res_local_path = dl_y;
            w->insert_download_table_row(second);
            EXPECT_EQ(finished->count(), 2u);
            EXPECT_EQ(rows_of_table(), (std::vector<std::string>{"completed " + dl_x, "completed " + dl_y}));
        } else if (run == 1) {
            ASSERT_EQ(finished->count(), 2u);
            EXPECT_EQ(sorted(shown(*w, "downloadFinishList")), both_finished);
            EXPECT_EQ(rows_of_table(), (std::vector<std::string>{"completed " + dl_x, "completed " + dl_y}));
            // The user cleans the older finish's row.
            uikit::button* clean = nullptr;
            for (uikit::control* row : finished->rows("f"))
                if (row->custom_attribute("res_local_path") == dl_x)
                    clean = dynamic_cast<uikit::button*>(row->find("btnCleanTask"));
            ASSERT_NE(clean, nullptr);
            w->click_control(w->find_control("optionTransList"));
            w->click_control(clean);
            ASSERT_TRUE(test_support::eventually_on_ui([&] { return finished->count() == 1u; }));
        }
        if (run > 0) {
            // The restore is done once the window is open.
            EXPECT_EQ(shown(*w, "downloadingList"), std::vector<std::string>{});
            EXPECT_EQ(shown(*w, "downloadFinishList"), std::vector<std::string>{"f completed " + dl_y});
            EXPECT_EQ(rows_of_table(), std::vector<std::string>{"completed " + dl_y});
        }
        close_window(w);
    }
}

// The client ended while failed tasks waited for their automatic retry: the
// table holds them in "retry" with the retry's text. No timer of the new run
// makes that retry, so each row comes back failed, with the text it shows
// once its retries are used up, and is left for the user's start, which works
// as on any failed row.
TEST_F(transfer_lists_test, rows_left_waiting_for_a_retry_come_back_failed_and_start_by_hand) {
    struct left {
        const char* id;
        const char* kind;
        const char* retry_text;
        const char* shown;
    };
    const left rows[] = {
        {"broken", "download", "<f 1><c #FF0000>下载失败，正在第1次重试</c></f>",
         "<f 1><c #FF0000>下载失败</c></f>"},
        {"expired", "download", "<f 1><c #FF0000>任务已过期，正在第3次重试</c></f>",
         "<f 1><c #FF0000>下载失败，任务已过期</c></f>"},
        {"up", "upload", "<f 1><c #FF0000>上传失败，正在第1次重试</c></f>",
         "<f 1><c #FF0000>上传失败</c></f>"},
    };
    {
        components c;
        auto w = open_window(c);
        for (const left& r : rows) {
            resource_item item = task(r.id, "waiting", r.kind);
            const bool download = std::string(r.kind) == "download";
            download ? w->insert_download_table_row(item) : w->insert_upload_table_row(item);
            // As the poll writes a failure whose retry is still to come.
            item.task_status = "retry";
            item.task_error_type = "error_network";
            item.task_error_message = r.retry_text;
            download ? w->update_download_table_row(item) : w->update_upload_table_row(item);
        }
        close_window(w);
    }
    components again;
    auto restored = open_window(again);
    auto* downloading = restored->find<uikit::list>("downloadingList");
    auto* uploading = restored->find<uikit::list>("uploadingList");
    ASSERT_TRUE(test_support::eventually_on_ui(
        [&] { return downloading->count() == 2u && uploading->count() == 1u; }));
    for (const left& r : rows) {
        SCOPED_TRACE(r.id);
        const bool download = std::string(r.kind) == "download";
        uikit::list* list = download ? downloading : uploading;
        const char* button = download ? "btnControlDownloadTask" : "btnControlUploadTask";
        EXPECT_EQ(text_of(list, r.id, "fileSchedule"), r.shown);
        EXPECT_EQ(list->row(r.id)->custom_attribute("task_status"), "error");
        EXPECT_EQ(list->row(r.id)->custom_attribute("retry_times"), "0");
        EXPECT_EQ(control_button(list, r.id, button)->tooltip(), "重试");
    }
    EXPECT_EQ(restored->find_control("optionDownload")->text(), "下 载(2)");
    EXPECT_EQ(restored->find_control("optionUpload")->text(), "上 传(1)");
    // Nothing starts them by itself; the user's click does.
    restored->click_control(restored->find_control("optionTransList"));
    restored->click_control(control_button(downloading, "broken", "btnControlDownloadTask"));
    restored->click_control(restored->find_control("optionUpload"));
    restored->click_control(control_button(uploading, "up", "btnControlUploadTask"));
    ASSERT_TRUE(test_support::eventually_on_ui(
        [&] { return components::controls(again.manager, "start").size() == 2u; }));
    std::map<std::string, std::string> started;
    for (const Json::Value& m : components::controls(again.manager, "start"))
        for (const char* member : {"downloads", "uploads"})
            for (const Json::Value& t : m["param"][member])
                started[t["res_id"].asString()] = t["task_status"].asString();
    EXPECT_EQ(started, (std::map<std::string, std::string>{{"broken", "error"}, {"up", "error"}}));
    EXPECT_TRUE(components::controls(again.manager, "reinsert").empty());
    close_window(restored);
}

// A database an earlier version wrote (the table alone, no index, the
// rollback journal) opens as it is; a notice's tasks and their changes are in
// the table together after the window ends, and come back at the next start.
TEST_F(transfer_lists_test, a_notice_of_many_tasks_is_kept_whole_in_an_earlier_versions_table) {
    {
        sqlite_db earlier;
        ASSERT_TRUE(earlier.open(local_storage_name, std::to_string(user_id)));
        ASSERT_TRUE(earlier.execute(
            "CREATE TABLE tasks ( res_id            VARCHAR( 64 ) DEFAULT (null),res_name          VARCHAR( "
            "512 ) "
            "DEFAULT (null),res_type          VARCHAR( 32 ) DEFAULT (null),res_size          INTEGER DEFAULT "
            "(0),res_completed_length INTEGER DEFAULT (0),res_ext           VARCHAR( 32 ) DEFAULT "
            "(null),res_local_path    VARCHAR( 512 ) DEFAULT (null),res_remote_path   VARCHAR( 512 ) DEFAULT "
            "(null),task_status       VARCHAR( 32 ) DEFAULT (null),task_type         VARCHAR( 32 ) DEFAULT "
            "(null),update_time       INTEGER DEFAULT (0),finish_time       INTEGER DEFAULT (0),error_type   "
            "     "
            "VARCHAR( 64 ) DEFAULT (null),error_message     VARCHAR( 512 ) DEFAULT (null));"));
        ASSERT_TRUE(
            earlier.execute("INSERT INTO tasks VALUES('old-1', 'old-1.txt', 'file', 10, 0, 'txt', "
                            "'/tmp/下载', 'folder-1', 'pause', "
                            "'download', 1, 0, '', '');"));
    }
    constexpr int tasks = 25;
    {
        components c;
        auto w = open_window(c);
        auto* uploading = w->find<uikit::list>("uploadingList");
        ASSERT_TRUE(test_support::eventually_on_ui(
            [&] { return w->find<uikit::list>("downloadingList")->count() == 1u; }));
        Json::Value insert;
        insert["task_type"] = "upload";
        insert["task_status"] = "success";
        Json::Value status;
        status["task_type"] = "upload";
        for (int i = 0; i < tasks; ++i) {
            const resource_item t = task("up-" + std::to_string(i), "waiting", "upload");
            insert["tasks"].append(transfer_tasks::task_json(t, "waiting"));
            if (i % 2 == 0) {
                Json::Value paused;
                paused["res_id"] = t.res_id;
                paused["task_status"] = "pause";
                status["tasks"].append(paused);
            }
        }
        post_to_main(main_window_msg::transmission_tasks_insert, insert);
        ASSERT_TRUE(test_support::eventually_on_ui(
            [&] { return uploading->count() == static_cast<std::size_t>(tasks); }));
        // Two threads take the window's messages: the changes go out once the rows are there.
        post_to_main(main_window_msg::transmission_tasks_status, status);
        ASSERT_TRUE(test_support::eventually_on_ui([&] {
            return table("task_status", "upload").size() == static_cast<std::size_t>(tasks) &&
                   text_of(uploading, "up-24", "fileSchedule") == "<f 1><c #6B6B6B>已暂停...</c></f>";
        }));
        close_window(w);
    }
    const sqlite_values rows = table("res_id, task_status", "upload");
    ASSERT_EQ(rows.size(), 2u * tasks);
    for (std::size_t i = 0; i < rows.size(); i += 2) {
        const int n = std::stoi(sqlite_value_text(rows[i]).substr(3));
        EXPECT_EQ(sqlite_value_text(rows[i + 1]), n % 2 == 0 ? "pause" : "waiting") << n;
    }
    {
        sqlite_db look;
        sqlite_values index;
        ASSERT_TRUE(look.open(local_storage_name, std::to_string(user_id)));
        look.query("SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = 'tasks';", index);
        EXPECT_EQ(index.size(), 1u) << "the lookup of a task's row has its index";
    }

    components again;
    auto restored = open_window(again);
    EXPECT_TRUE(test_support::eventually_on_ui(
        [&] { return restored->find<uikit::list>("uploadingList")->count() == tasks; }));
    EXPECT_EQ(restored->find<uikit::list>("downloadingList")->count(), 1u);
    EXPECT_EQ(text_of(restored->find<uikit::list>("uploadingList"), "up-2", "fileSchedule"),
              "<f 1><c #6B6B6B>已暂停...</c></f>");
    close_window(restored);
}

TEST_F(transfer_lists_test, poll_answers_become_progress_completion_retries_and_failures) {
    components c;
    auto w = open_window(c);
    {
        Json::Value on(Json::objectValue);
        on["finish_tip"] = true;
        Json::Value request;
        request["msg"] = main_window_msg::set_config;
        request["param"] = on;
        std::string reply;
        send_and_wait(request, reply, main_window_msg::routing_name);
    }
    auto* downloading = w->find<uikit::list>("downloadingList");
    for (const char* id : {"run", "expired", "full", "ignored", "broken"}) {
        ASSERT_TRUE(w->add_download_row(task(id, "waiting")));
        w->insert_download_table_row(task(id, "waiting"));
    }
    // A download is done only with its file on the disk, of its size: the
    // engine's word alone for a file gone or cut short makes a failed row.
    const std::string folder = home + "/finished";
    std::filesystem::create_directories(folder);
    for (const auto& [id, size] : std::vector<std::pair<const char*, int64_t>>{
             {"done", 4194304}, {"zero", 0}, {"gone", 4194304}, {"short", 4194304}, {"elsewhere", 4194304}}) {
        resource_item item = task(id, "waiting");
        item.res_local_path = folder;
        item.res_size = size;
        ASSERT_TRUE(w->add_download_row(item));
        w->insert_download_table_row(item);
    }
    std::ofstream(folder + "/done.txt") << std::string(4194304, 'd');
    std::ofstream(folder + "/zero.txt").flush();
    std::ofstream(folder + "/short.txt") << "cut short";
    std::ofstream(folder + "/elsewhere.txt") << std::string(4194304, 'e');
    // The files as the client made them for their rows before the engine wrote them.
    for (const char* id : {"done", "zero", "short", "elsewhere"}) {
        file_state made;
        const std::string identity =
            download_folder(folder, folder).identity(id + std::string(".txt"), &made);
        download_records().keep(id, identity, made);
    }
    // Paused or failed by the time an answer asked before arrives: still listed as running there.
    for (const char* id : {"paused", "failed"}) {
        const char* status = std::string(id) == "paused" ? "pause" : "error";
        ASSERT_TRUE(w->add_download_row(task(id, status)));
        w->insert_download_table_row(task(id, status));
    }
    // The poll asks both controllers every second.
    EXPECT_TRUE(test_support::eventually_on_ui([&] {
        int asked = 0;
        for (const Json::Value& m : c.engine.received())
            asked += m["msg"] == aria2_controller_msg::query_download;
        return asked >= 2;
    }));
    // A retrying row's timer (a step of 40 ms in this suite) presses its
    // start button, which makes the row read as waiting: on a busy machine
    // before the test has read the retry. The presses stop at the buttons
    // here, so the retrying rows stay as the pass left them.
    for (const char* id : {"expired", "broken"})
        control_button(downloading, id, "btnControlDownloadTask")->on_notify([](uikit::notification& n) {
            return n.type == "click";
        });

    Json::Value active(Json::arrayValue);
    active.append(engine_entry("run", "", "1048576", "4194304"));
    active[0]["downloadSpeed"] = "0";
    active.append(engine_entry("unknown", "", "5", "5"));
    active.append(engine_entry("paused", "", "2097152", "4194304"));
    active.append(engine_entry("failed", "", "2097152", "4194304"));
    Json::Value stopped(Json::arrayValue);
    stopped.append(engine_entry("done", "0", "4194304", "4194304", folder + "/done.txt"));
    stopped.append(engine_entry("expired", "22"));
    stopped.append(engine_entry("full", "9"));
    stopped.append(engine_entry("ignored", "31"));
    stopped.append(engine_entry("broken", "3"));
    stopped.append(engine_entry("gone", "0", "4194304", "4194304", folder + "/gone.txt"));
    // An engine task that finished another file than its row's finishes no row.
    stopped.append(engine_entry("elsewhere", "0", "4194304", "4194304", folder + "/elsewhere.1.txt"));
    stopped.append(engine_entry("short", "0", "4194304", "4194304", folder + "//short.txt"));
    Json::Value zero = engine_entry("zero", "0", "0", "0");
    zero["files"][0]["path"] = folder + "/zero.txt";
    zero["files"][0]["uris"][0]["uri"] = "https://files.example/zero";
    stopped.append(zero);
    post_to_main(aria2_controller_msg::query_download_response, engine_answer(active, stopped));

    // The failed rows change once the manager has let go of their tasks,
    // in the answer's order: "short" is the pass's last.
    ASSERT_TRUE(test_support::eventually_on_ui([&] {
        return !components::controls(c.manager, "remove").empty() &&
               downloading->row("short")->custom_attribute("task_status") == "error";
    }));
    EXPECT_EQ(text_of(downloading, "run", "fileSchedule"), "<f 1><c #6B6B6B>25.00% (0 B/s)</c></f>");
    EXPECT_EQ(text_of(downloading, "expired", "fileSchedule"),
              "<f 1><c #FF0000>任务已过期，正在第1次重试</c></f>");
    EXPECT_EQ(text_of(downloading, "broken", "fileSchedule"),
              "<f 1><c #FF0000>下载失败，正在第1次重试</c></f>");
    EXPECT_EQ(text_of(downloading, "full", "fileSchedule"),
              "<f 1><c #FF0000>磁盘空间不足，请清理后重试</c></f>");
    EXPECT_EQ(text_of(downloading, "ignored", "fileSchedule"), "<f 1><c #6B6B6B>等待下载...</c></f>");
    EXPECT_EQ(text_of(downloading, "paused", "fileSchedule"), "<f 1><c #6B6B6B>已暂停...</c></f>");
    EXPECT_EQ(downloading->row("paused")->custom_attribute("task_status"), "pause");
    EXPECT_EQ(downloading->row("failed")->custom_attribute("task_status"), "error");
    EXPECT_FALSE(w->has_download_row(task("done", "")));
    EXPECT_FALSE(w->has_download_row(task("zero", "")));
    auto* finished = w->find<uikit::list>("downloadFinishList");
    EXPECT_EQ(finished->count(), 2u);
    EXPECT_EQ(text_of(finished, "done", "fileCompletedSize"), "4.00 MB");
    for (const char* id : {"gone", "short"}) {
        EXPECT_EQ(text_of(downloading, id, "fileSchedule"),
                  "<f 1><c #FF0000>下载失败，本地文件已修改或已删除</c></f>")
            << id;
        EXPECT_EQ(downloading->row(id)->custom_attribute("task_status"), "error") << id;
    }
    EXPECT_EQ(text_of(downloading, "elsewhere", "fileSchedule"), "<f 1><c #6B6B6B>等待下载...</c></f>");
    EXPECT_EQ(w->find_control("optionDownload")->text(), "下 载(10)");

    const Json::Value removed = components::controls(c.manager, "remove")[0]["param"]["downloads"];
    std::map<std::string, std::string> statuses;
    for (const Json::Value& t : removed) statuses[t["res_id"].asString()] = t["task_status"].asString();
    EXPECT_EQ(statuses, (std::map<std::string, std::string>{{"done", "completed"},
                                                            {"expired", "retry"},
                                                            {"full", "error"},
                                                            {"broken", "retry"},
                                                            {"gone", "error"},
                                                            {"short", "error"},
                                                            {"zero", "completed"}}));
    // The fetch is posted to the downloader: it may arrive after the rows changed.
    const auto fetches = [&] {
        int fetched = 0;
        for (const Json::Value& m : c.downloader.received())
            fetched += m["msg"] == mini_file_downloader_msg::download_file;
        return fetched;
    };
    EXPECT_TRUE(test_support::eventually_on_ui([&] { return fetches() >= 1; }));
    EXPECT_EQ(fetches(), 1) << "only the empty file is fetched directly";

    const sqlite_values rows = table("res_id, task_status, res_completed_length, error_type", "download");
    std::map<std::string, std::string> stored;
    for (std::size_t i = 0; i < rows.size(); i += 4)
        stored[sqlite_value_text(rows[i])] = sqlite_value_text(rows[i + 1]) + "/" +
                                             std::to_string(sqlite_value_int64(rows[i + 2])) + "/" +
                                             sqlite_value_text(rows[i + 3]);
    EXPECT_EQ(stored["run"], "active/1048576/");
    EXPECT_EQ(stored["done"], "completed/4194304/");
    EXPECT_EQ(stored["full"], "error/0/error_disk_space_limit");
    EXPECT_EQ(stored["expired"], "retry/0/error_network");
    EXPECT_EQ(stored["gone"], "error/0/error_local_file");
    EXPECT_EQ(stored["paused"].substr(0, 6), "pause/");

    // The disk-full failure shows the failed notice; while the failure
    // stands, every later pass over stopped downloads shows it again, even
    // one that only reports a task already retrying.
    uikit::window* notice = uikit::find_window("CloudClientFinishTipWnd");
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(test_support::eventually_on_ui([&] { return notice->is_visible(); }));
    EXPECT_EQ(notice->find_control("textFinishTip", 0)->text(), "下载失败!");
    notice->show(uikit::show_kind::hide);
    Json::Value again(Json::arrayValue);
    again.append(engine_entry("expired", "22"));
    post_to_main(aria2_controller_msg::query_download_response, engine_answer(Json::Value(), again));
    ASSERT_TRUE(test_support::eventually_on_ui(
        [&] { return components::controls(c.manager, "remove").size() >= 2u; }));
    EXPECT_TRUE(test_support::eventually_on_ui([&] { return notice->is_visible(); }))
        << "the failed notice repeats at each pass over stopped downloads";
    EXPECT_EQ(notice->find_control("textFinishTip", 0)->text(), "下载失败!");
    EXPECT_EQ(components::controls(c.manager, "remove")[1]["param"]["downloads"].size(), 0u)
        << "a report for a task in retry is not handed back";

    // The one flag stands for uploads too: a pass over failed uploads shows
    // the upload notice, though this one only reports a task retrying.
    notice->show(uikit::show_kind::hide);
    resource_item retrying = task("u-retry", "retry", "upload");
    ASSERT_TRUE(w->add_upload_row(retrying));
    Json::Value failed_upload(Json::objectValue);
    failed_upload["error"][0]["resId"] = "u-retry";
    post_to_main(upload_controller_msg::query_upload_response, failed_upload);
    EXPECT_TRUE(test_support::eventually_on_ui([&] {
        return notice->is_visible() && notice->find_control("textFinishTip", 0)->text() == "上传失败!";
    }));
    close_window(w);
}

TEST_F(transfer_lists_test, a_failing_upload_is_retried_five_times_with_growing_waits_then_fails) {
    components c;
    auto w = open_window(c);
    auto* uploading = w->find<uikit::list>("uploadingList");
    ASSERT_TRUE(w->add_upload_row(task("u", "active", "upload")));
    // The retry timer presses the task's own start button.
    std::atomic<int> presses{0};
    control_button(uploading, "u", "btnControlUploadTask")->on_notify([&](uikit::notification& n) {
        if (n.type == "click") ++presses;
        return true;
    });
    Json::Value failure(Json::objectValue);
    failure["error"][0]["resId"] = "u";
    failure["error"][0]["errorMessage"] = "network";
    for (uint32_t retry = 1; retry <= 5; ++retry) {
        post_to_main(upload_controller_msg::query_upload_response, failure);
        ASSERT_TRUE(test_support::eventually_on_ui([&] {
            return text_of(uploading, "u", "fileSchedule") ==
                   "<f 1><c #FF0000>上传失败，正在第" + std::to_string(retry) + "次重试</c></f>";
        })) << retry;
        EXPECT_EQ(uploading->row("u")->custom_attribute("retry_times"), std::to_string(retry));
        ASSERT_TRUE(test_support::eventually_on_ui([&] { return presses == static_cast<int>(retry); }))
            << retry;
        // The task manager would start it again; here the test does.
        resource_item item = task("u", "");
        ASSERT_TRUE(w->read_upload_row(item));
        item.task_status = "active";
        w->update_upload_row(item);
    }
    post_to_main(upload_controller_msg::query_upload_response, failure);
    EXPECT_TRUE(test_support::eventually_on_ui(
        [&] { return text_of(uploading, "u", "fileSchedule") == "<f 1><c #FF0000>上传失败</c></f>"; }));
    EXPECT_EQ(control_button(uploading, "u", "btnControlUploadTask")->tooltip(), "重试");
    // A speed above 0 is what brings the count back.
    Json::Value running(Json::objectValue);
    running["active"][0]["resId"] = "u";
    running["active"][0]["completedLength"] = 10;
    running["active"][0]["uploadSpeed"] = 0;
    running["active"][0]["totalLength"] = 4194304;
    post_to_main(upload_controller_msg::query_upload_response, running);
    EXPECT_TRUE(test_support::eventually_on_ui(
        [&] { return uploading->row("u")->custom_attribute("task_status") == "active"; }));
    EXPECT_EQ(uploading->row("u")->custom_attribute("retry_times"), "5");
    running["active"][0]["uploadSpeed"] = 100;
    post_to_main(upload_controller_msg::query_upload_response, running);
    EXPECT_TRUE(test_support::eventually_on_ui(
        [&] { return uploading->row("u")->custom_attribute("retry_times") == "0"; }));
    close_window(w);
}

// A row is its task's record and its view at once: whoever looks at the
// window while a router thread redraws the row (the automation socket, a test
// reading the row after its text) sees the shown state and the record behind
// it change together, never the new retry text beside the old retry count.
TEST_F(transfer_lists_test, a_redrawn_row_shows_its_text_and_its_record_as_one_change) {
    components c;
    auto w = open_window(c);
    auto* uploading = w->find<uikit::list>("uploadingList");
    ASSERT_TRUE(w->add_upload_row(task("u", "active", "upload")));
    const std::string before = "<f 1><c #FF0000>上传失败，正在第", after = "次重试</c></f>";
    constexpr uint32_t redraws = 3000;
    std::atomic<bool> done{false};
    std::thread poll([&] {
        // As the poll writes a failure each time: the text and the count go up together.
        for (uint32_t retry = 1; retry <= redraws; ++retry) {
            resource_item item = task("u", "retry", "upload");
            item.task_error_message = before + std::to_string(retry) + after;
            item.retry_times = retry;
            w->update_upload_row(item);
        }
        done = true;
    });
    int looks = 0, split = 0;
    std::string seen;
    while (!done) {
        std::string text, count;
        {
            // One look at the window, as the automation socket takes one.
            std::lock_guard<std::recursive_mutex> look(w->tree_mutex());
            text = text_of(uploading, "u", "fileSchedule");
            count = uploading->row("u")->custom_attribute("retry_times");
        }
        if (text.rfind(before, 0) != 0) continue;
        ++looks;
        const std::string shown = text.substr(before.size(), text.size() - before.size() - after.size());
        if (shown != count) {
            ++split;
            seen = "text " + shown + ", retry_times " + count;
        }
    }
    poll.join();
    EXPECT_EQ(split, 0) << "of " << looks << " looks, e.g. " << seen;
    EXPECT_EQ(text_of(uploading, "u", "fileSchedule"), before + std::to_string(redraws) + after);
    EXPECT_EQ(uploading->row("u")->custom_attribute("retry_times"), std::to_string(redraws));
    close_window(w);
}

// A failed transfer's task leaves the manager before its row offers the
// user's start: a start pressed as soon as the failure shows is never undone
// by the removal that follows the failure. Rows that retry and rows that
// fail for good, of both kinds.
TEST_F(transfer_lists_test, a_failed_tasks_leave_the_manager_before_their_rows_show_the_failure) {
    components c;
    std::atomic<uikit::list*> downloads{nullptr}, uploads{nullptr};
    std::mutex seen_lock;
    std::map<std::string, std::string> shown_at_removal;
    c.manager_sees = [&](const Json::Value& m) {
        if (m["param"]["control"].asString() != "remove") return;
        std::lock_guard guard(seen_lock);
        for (const auto& [kind, list] :
             {std::pair{"downloads", downloads.load()}, {"uploads", uploads.load()}}) {
            if (!list) continue;
            for (const Json::Value& t : m["param"][kind]) {
                uikit::control* row = list->row(t["res_id"].asString());
                shown_at_removal[t["res_id"].asString()] = row ? row->custom_attribute("task_status") : "";
            }
        }
    };
    auto w = open_window(c);
    auto* downloading = w->find<uikit::list>("downloadingList");
    auto* uploading = w->find<uikit::list>("uploadingList");
    ASSERT_TRUE(downloading && uploading);
    for (const char* id : {"d-retrying", "d-failing"}) ASSERT_TRUE(w->add_download_row(task(id, "active")));
    for (const char* id : {"u-retrying", "u-failing"})
        ASSERT_TRUE(w->add_upload_row(task(id, "active", "upload")));
    downloading->row("d-failing")->set_custom_attribute("retry_times", "5");
    uploading->row("u-failing")->set_custom_attribute("retry_times", "5");
    downloads = downloading;
    uploads = uploading;

    Json::Value stopped(Json::arrayValue);
    stopped.append(engine_entry("d-retrying", "3"));
    stopped.append(engine_entry("d-failing", "3"));
    post_to_main(aria2_controller_msg::query_download_response, engine_answer(Json::Value(), stopped));
    Json::Value report(Json::objectValue);
    report["error"][0]["resId"] = "u-retrying";
    report["error"][1]["resId"] = "u-failing";
    post_to_main(upload_controller_msg::query_upload_response, report);
    ASSERT_TRUE(test_support::eventually_on_ui([&] {
        return downloading->row("d-failing")->custom_attribute("task_status") == "error" &&
               uploading->row("u-failing")->custom_attribute("task_status") == "error";
    }));
    EXPECT_EQ(downloading->row("d-retrying")->custom_attribute("task_status"), "retry");
    EXPECT_EQ(uploading->row("u-retrying")->custom_attribute("task_status"), "retry");
    ASSERT_TRUE(test_support::eventually([&] {
        std::lock_guard guard(seen_lock);
        return shown_at_removal.size() == 4u;
    }));
    {
        std::lock_guard guard(seen_lock);
        EXPECT_EQ(shown_at_removal, (std::map<std::string, std::string>{{"d-failing", "active"},
                                                                        {"d-retrying", "active"},
                                                                        {"u-failing", "active"},
                                                                        {"u-retrying", "active"}}));
    }
    downloads = nullptr;
    uploads = nullptr;
    close_window(w);
}

// An upload whose answer was lost and could not be checked fails at once with
// its own text, retries left or not: the user reads that the outcome is
// unknown and that starting the row again checks first. A file that could
// not be read or kept changing keeps its own text once the retries are used
// up; other failures keep the usual text.
TEST_F(transfer_lists_test, an_upload_with_an_unknown_outcome_fails_at_once_with_its_text_and_no_retry) {
    components c;
    auto w = open_window(c);
    auto* uploading = w->find<uikit::list>("uploadingList");
    const std::string unknown = single_upload_task::upload_error_text(single_upload_task::outcome_unknown);
    const std::string unreadable =
        single_upload_task::upload_error_text(single_upload_task::local_read_failed);
    struct failure {
        const char* id;
        bool outcome_unknown;
        bool local;
        const std::string& message;
        const char* shown;
    };
    for (const failure& f : {failure{"unsure", true, false, unknown, unknown.c_str()},
                             failure{"plain", false, false, unknown, "<f 1><c #FF0000>上传失败</c></f>"},
                             failure{"unreadable", false, true, unreadable, unreadable.c_str()}}) {
        SCOPED_TRACE(f.id);
        ASSERT_TRUE(w->add_upload_row(task(f.id, "active", "upload")));
        if (!f.outcome_unknown) uploading->row(f.id)->set_custom_attribute("retry_times", "5");
        Json::Value report(Json::objectValue);
        report["error"][0]["resId"] = f.id;
        report["error"][0]["errorMessage"] = f.message;
        if (f.outcome_unknown) report["error"][0]["outcomeUnknown"] = true;
        if (f.local) report["error"][0]["localFailure"] = true;
        post_to_main(upload_controller_msg::query_upload_response, report);
        EXPECT_TRUE(test_support::eventually_on_ui([&] {
            return text_of(uploading, f.id, "fileSchedule") == f.shown;
        })) << text_of(uploading, f.id, "fileSchedule");
        EXPECT_EQ(uploading->row(f.id)->custom_attribute("task_status"), "error");
        EXPECT_EQ(uploading->row(f.id)->custom_attribute("retry_times"), f.outcome_unknown ? "0" : "5");
    }
    w->click_control(w->find_control("optionTransList"));
    w->click_control(w->find_control("optionUpload"));
    keep_rendering(*w, "transfers_upload_unknown_outcome.png");
    close_window(w);
}

// A row shows why its start failed in one line of its schedule column: each
// text a start leaves fits the column whole, in the main window's skin, at
// the width the row gives it; the text's tooltip holds it too. The texts are
// the product's own: a text a start may leave joins the table by its name.
TEST_F(transfer_lists_test, the_failure_texts_a_start_leaves_fit_their_row) {
    components c;
    auto w = open_window(c);
    auto* downloading = w->find<uikit::list>("downloadingList");
    auto* uploading = w->find<uikit::list>("uploadingList");
    ASSERT_TRUE(downloading && uploading);
    struct failure {
        const char* id;
        const char* kind;
        std::string text;
        const char* type = "";
    };
    const auto upload_text = &single_upload_task::upload_error_text;
    const failure failures[] = {
        {"foreign", "download", download_foreign_file_text},
        {"shared", "download", download_shared_folder_text},
        {"link", "download", download_link_text},
        {"full", "download", download_disk_full_text},
        {"engine", "download", download_engine_unavailable_text},
        {"missing", "download", download_engine_missing_text},
        {"ports", "download", download_ports_taken_text},
        {"busy", "download", download_engine_busy_text},
        // No start can help a file changed since the engine left it.
        {"changed", "download", download_changed_file_text, download_changed_file_error},
        {"unmade", "download", download_file_unmade_text},
        {"unsure", "upload", upload_text(single_upload_task::outcome_unknown)},
        {"unreadable", "upload", upload_text(single_upload_task::local_read_failed)},
        {"edited", "upload", upload_text(single_upload_task::file_changed)},
        {"badname", "upload", upload_text(single_upload_task::bad_name)},
    };
    for (const failure& f : failures) {
        resource_item item = task(f.id, "error", f.kind);
        item.task_error_message = f.text;
        item.task_error_type = f.type;
        ASSERT_TRUE(std::string(f.kind) == "download" ? w->add_download_row(item) : w->add_upload_row(item))
            << f.id;
    }
    w->click_control(w->find_control("optionTransList"));
    const auto fits = [&](uikit::list* list, const failure& f, const char* button) {
        SCOPED_TRACE(f.id);
        // Only rows in view are laid out.
        list->ensure_visible(list->index_of(list->row(f.id)));
        w->ensure_layout();
        uikit::control* schedule = list->row(f.id)->find("fileSchedule");
        ASSERT_TRUE(schedule && schedule->shown());
        EXPECT_EQ(schedule->text(), f.text);
        const bool offered = std::string(f.type).empty();
        EXPECT_EQ(control_button(list, f.id, button)->tooltip(), offered ? "重试" : "");
        EXPECT_EQ(control_button(list, f.id, button)->enabled(), offered);
        // Nothing in its place, not the grey box of a disabled button.
        if (!offered) {
            EXPECT_EQ(control_button(list, f.id, button)->disabled_image(), "");
        }
        const uikit::rich_text shown = uikit::parse_markup(f.text);
        ASSERT_FALSE(shown.runs.empty());
        const int font = shown.runs.front().font;
        for (const uikit::text_run& run : shown.runs) ASSERT_EQ(run.font, font) << "one font for the line";
        const uikit::rect padding = schedule->text_padding();
        const int room = schedule->bounds().width() - padding.left - padding.right;
        ASSERT_GT(room, 100) << "the column has its width";
        const uikit::size needed = w->measure_text(font < 0 ? schedule->font() : font, shown.plain());
        EXPECT_LE(needed.width, room) << shown.plain();
        EXPECT_EQ(schedule->tooltip(), shown.plain());
    };
    w->click_control(w->find_control("optionDownload"));
    for (const failure& f : failures)
        if (std::string(f.kind) == "download") fits(downloading, f, "btnControlDownloadTask");
    // Scrolled to its end: the picture holds the last row too.
    downloading->set_scroll_pos({0, downloading->scroll_range().height});
    keep_rendering(*w, "transfers_download_refused.png");
    w->click_control(w->find_control("optionUpload"));
    for (const failure& f : failures)
        if (std::string(f.kind) == "upload") fits(uploading, f, "btnControlUploadTask");

    // A longer failure text, cut by its line, is read whole in the text's
    // tooltip; a row that runs again shows none.
    const std::string longer = "<f 1><c #FF0000>下载失败，文件夹中有无法用作本地文件名的名称</c></f>";
    resource_item item = task("longer", "error");
    item.task_error_message = longer;
    ASSERT_TRUE(w->add_download_row(item));
    uikit::control* schedule = downloading->row("longer")->find("fileSchedule");
    EXPECT_EQ(schedule->tooltip(), "下载失败，文件夹中有无法用作本地文件名的名称");
    item.task_status = "active";
    item.res_completed_length = 1024;
    w->update_download_row(item);
    EXPECT_EQ(schedule->tooltip(), "");
    close_window(w);
}

TEST_F(transfer_lists_test, a_task_that_starts_running_takes_the_place_of_the_first_that_does_not) {
    components c;
    auto w = open_window(c);
    {
        Json::Value request;
        request["msg"] = main_window_msg::set_config;
        request["param"]["max_downloading_task_count"] = 3;
        std::string reply;
        send_and_wait(request, reply, main_window_msg::routing_name);
    }
    for (const char* id : {"A", "B", "C", "D", "E"}) ASSERT_TRUE(w->add_download_row(task(id, "waiting")));
    resource_item a = task("A", "active");
    a.res_completed_length = 10;
    w->update_download_row(a);
    resource_item e = task("E", "active");
    e.res_completed_length = 10;
    w->update_download_row(e);
    auto* list = w->find<uikit::list>("downloadingList");
    std::string order;
    for (std::size_t i = 0; i < list->count(); ++i) order += list->item_at(i)->name();
    EXPECT_EQ(order, "AECDB");
    // A task already running keeps its place on later updates.
    e.res_completed_length = 20;
    w->update_download_row(e);
    order.clear();
    for (std::size_t i = 0; i < list->count(); ++i) order += list->item_at(i)->name();
    EXPECT_EQ(order, "AECDB");
    close_window(w);
}

}  // namespace

// The poll removes running rows on a router thread. A click on a row's
// button, or a click, right click or double click on a row, that the UI
// thread handles meanwhile finds the row among the lists' rows first and
// reads none that went: the rows and buttons handed out before are all gone
// when their notifications come, and the rows listed at each round may go
// while theirs are handled (the sanitizer builds see any read of them). The
// tasks have no local path, so nothing a click on a row that stayed does
// opens a window.
// A press of a row's control button shows on the row at once, before the
// task manager answers it, and the row takes no second press until then: a
// pause reads 正在暂停... and is stored at once, a start reads as waiting, each
// reaches the manager once, and the manager's answer gives the row its usual
// look and a button that takes presses again.
TEST_F(transfer_lists_test, a_press_shows_at_once_and_the_row_takes_no_other_until_the_manager_answers) {
    components c;
    auto w = open_window(c);
    auto* downloading = w->find<uikit::list>("downloadingList");
    auto* uploading = w->find<uikit::list>("uploadingList");
    ASSERT_NE(downloading, nullptr);
    ASSERT_NE(uploading, nullptr);
    struct press {
        resource_item item;
        const char* control;   // what the press asks the manager for
        const char* shown;     // at once
        const char* answer;    // the manager's status
        const char* answered;  // shown after the answer
    };
    press presses[] = {
        {task("d-run", "active"), "pause", "<f 1><c #6B6B6B>正在暂停...</c></f>", "pause",
         "<f 1><c #6B6B6B>已暂停...</c></f>"},
        {task("d-paused", "pause"), "start", "<f 1><c #6B6B6B>等待下载...</c></f>", "waiting",
         "<f 1><c #6B6B6B>等待下载...</c></f>"},
        {task("u-run", "active", "upload"), "pause", "<f 1><c #6B6B6B>正在暂停...</c></f>", "pause",
         "<f 1><c #6B6B6B>已暂停...</c></f>"},
        {task("u-paused", "pause", "upload"), "start", "<f 1><c #6B6B6B>等待上传...</c></f>", "waiting",
         "<f 1><c #6B6B6B>等待上传...</c></f>"},
    };
    const auto list_of = [&](const press& p) {
        return p.item.task_type == "download" ? downloading : uploading;
    };
    const auto button_of = [&](const press& p) {
        return control_button(
            list_of(p), p.item.res_id,
            p.item.task_type == "download" ? "btnControlDownloadTask" : "btnControlUploadTask");
    };
    for (const press& p : presses) {
        ASSERT_TRUE(p.item.task_type == "download" ? w->add_download_row(p.item) : w->add_upload_row(p.item));
        p.item.task_type == "download" ? w->insert_download_table_row(p.item)
                                       : w->insert_upload_table_row(p.item);
    }
    // Pressed where the user sees them.
    w->click_control(w->find_control("optionTransList"));
    for (const char* page : {"optionDownload", "optionUpload"}) {
        w->click_control(w->find_control(page));
        for (const press& p : presses) {
            if ((p.item.task_type == "download") != (std::string(page) == "optionDownload")) continue;
            w->click_control(button_of(p));
            w->click_control(button_of(p));
        }
    }
    const auto asked = [&](const char* control, const char* member) {
        std::multiset<std::string> ids;
        for (const Json::Value& m : components::controls(c.manager, control))
            for (const Json::Value& t : m["param"][member]) ids.insert(t["res_id"].asString());
        return ids;
    };
    ASSERT_TRUE(test_support::eventually_on_ui([&] {
        return asked("pause", "downloads").size() + asked("start", "downloads").size() +
                   asked("pause", "uploads").size() + asked("start", "uploads").size() >=
               4u;
    }));
    uikit::invoke([] {});  // every press has been handled
    EXPECT_EQ(asked("pause", "downloads"), std::multiset<std::string>{"d-run"});
    EXPECT_EQ(asked("start", "downloads"), std::multiset<std::string>{"d-paused"});
    EXPECT_EQ(asked("pause", "uploads"), std::multiset<std::string>{"u-run"});
    EXPECT_EQ(asked("start", "uploads"), std::multiset<std::string>{"u-paused"});
    for (const press& p : presses) {
        SCOPED_TRACE(p.item.res_id);
        EXPECT_EQ(text_of(list_of(p), p.item.res_id, "fileSchedule"), p.shown);
        EXPECT_EQ(list_of(p)->row(p.item.res_id)->custom_attribute("task_status"), p.item.task_status);
    }
    // The presses are stored as pressed: a pause as paused, a start as waiting.
    std::map<std::string, std::string> stored;
    for (const char* type : {"download", "upload"}) {
        const sqlite_values rows = table("res_id, task_status", type);
        for (std::size_t i = 0; i + 1 < rows.size(); i += 2)
            stored[sqlite_value_text(rows[i])] = sqlite_value_text(rows[i + 1]);
    }
    EXPECT_EQ(stored["d-run"], "pause");
    EXPECT_EQ(stored["u-run"], "pause");
    EXPECT_EQ(stored["d-paused"], "waiting");
    EXPECT_EQ(stored["u-paused"], "waiting");
    w->click_control(w->find_control("optionDownload"));
    keep_rendering(*w, "transfers_unanswered.png");

    for (const press& p : presses) {
        Json::Value status;
        status["task_type"] = p.item.task_type;
        status["tasks"][0]["res_id"] = p.item.res_id;
        status["tasks"][0]["task_status"] = p.answer;
        post_to_main(main_window_msg::transmission_tasks_status, status);
    }
    ASSERT_TRUE(test_support::eventually_on_ui([&] {
        for (const press& p : presses)
            if (list_of(p)->row(p.item.res_id)->custom_attribute("task_status") != p.answer) return false;
        return true;
    }));
    for (const press& p : presses) {
        SCOPED_TRACE(p.item.res_id);
        EXPECT_EQ(text_of(list_of(p), p.item.res_id, "fileSchedule"), p.answered);
        EXPECT_EQ(list_of(p)->row(p.item.res_id)->custom_attribute("task_status"), p.answer);
    }
    // Answered, the row takes the next press.
    w->click_control(button_of(presses[0]));
    EXPECT_TRUE(test_support::eventually_on_ui([&] { return asked("start", "downloads").size() == 2u; }));
    close_window(w);
}

// What the user pressed last is what the rows do and what the task table
// keeps. A poll answered while a row's pause waits for the manager leaves the
// stored pause; 全部开始 and 全部暂停 leave a row refused for good (its file
// changed since the engine left it) as it is, with no start offered; and a
// word of the manager on an earlier press, still in flight when 全部暂停 was
// pressed, neither shows nor is stored.
TEST_F(transfer_lists_test, the_last_press_is_what_the_rows_show_and_keep) {
    components c;
    auto w = open_window(c);
    auto* downloading = w->find<uikit::list>("downloadingList");
    ASSERT_NE(downloading, nullptr);
    for (const resource_item& item :
         {task("run", "active"), task("held", "active"), task("changed", "pause")}) {
        ASSERT_TRUE(w->add_download_row(item));
        w->insert_download_table_row(item);
    }
    const auto stored = [&] {
        std::map<std::string, std::string> out;
        const sqlite_values rows = table("res_id, task_status, res_completed_length", "download");
        for (std::size_t i = 0; i + 2 < rows.size(); i += 3)
            out[sqlite_value_text(rows[i])] =
                sqlite_value_text(rows[i + 1]) + "/" + std::to_string(sqlite_value_int64(rows[i + 2]));
        return out;
    };
    const auto still_refused = [&] {
        EXPECT_EQ(text_of(downloading, "changed", "fileSchedule"), download_changed_file_text);
        EXPECT_EQ(downloading->row("changed")->custom_attribute("task_status"), "error");
        EXPECT_FALSE(control_button(downloading, "changed", "btnControlDownloadTask")->enabled())
            << "a start is offered";
        EXPECT_EQ(stored()["changed"].substr(0, 6), "error/");
    };
    const auto answer = [&](const std::vector<std::pair<std::string, std::string>>& words) {
        Json::Value status;
        status["task_type"] = "download";
        for (const auto& [id, word] : words) {
            Json::Value t;
            t["res_id"] = id;
            t["task_status"] = word;
            if (id == "changed") {
                t["task_error_type"] = download_changed_file_error;
                t["task_error_message"] = download_changed_file_text;
            }
            status["tasks"].append(t);
        }
        post_to_main(main_window_msg::transmission_tasks_status, status);
    };
    w->click_control(w->find_control("optionTransList"));
    w->click_control(w->find_control("optionDownload"));
    // The row is refused as the client refuses it: its start answered by the
    // manager with its file found changed.
    w->click_control(control_button(downloading, "changed", "btnControlDownloadTask"));
    ASSERT_TRUE(
        test_support::eventually_on_ui([&] { return components::controls(c.manager, "start").size() == 1; }));
    answer({{"changed", "error"}});
    ASSERT_TRUE(test_support::eventually_on_ui(
        [&] { return text_of(downloading, "changed", "fileSchedule") == download_changed_file_text; }));
    ASSERT_TRUE(test_support::eventually_on_ui([&] { return stored()["changed"].substr(0, 6) == "error/"; }));
    still_refused();

    // A row's pause waits for the manager while a poll still lists the task
    // as running: the poll writes the other row's bytes, not over the pause.
    w->click_control(control_button(downloading, "run", "btnControlDownloadTask"));
    ASSERT_TRUE(test_support::eventually_on_ui([&] { return stored()["run"] == "pause/0"; }));
    Json::Value active(Json::arrayValue);
    active.append(engine_entry("run", "", "1048576", "4194304"));
    active.append(engine_entry("held", "", "2097152", "4194304"));
    post_to_main(aria2_controller_msg::query_download_response, engine_answer(active, Json::Value()));
    // One transaction writes the poll's rows: the other row's bytes stored, the pass is done.
    ASSERT_TRUE(test_support::eventually_on_ui([&] { return stored()["held"] == "active/2097152"; }));
    EXPECT_EQ(stored()["run"], "pause/0") << "the poll wrote over the pressed pause";
    EXPECT_EQ(text_of(downloading, "run", "fileSchedule"), "<f 1><c #6B6B6B>正在暂停...</c></f>");
    answer({{"run", "pause"}});
    ASSERT_TRUE(test_support::eventually_on_ui(
        [&] { return downloading->row("run")->custom_attribute("task_status") == "pause"; }));

    // 全部开始 sends the refused row, whose refusal the manager keeps and
    // says again, but shows no start on it.
    ASSERT_EQ(w->find_control("btnStartAllDownloadingTask")->text(), "全部开始");
    w->click_control(w->find_control("btnStartAllDownloadingTask"));
    ASSERT_TRUE(test_support::eventually_on_ui(
        [&] { return components::controls(c.manager, "start_all").size() == 1; }));
    EXPECT_EQ(text_of(downloading, "run", "fileSchedule"), "<f 1><c #6B6B6B>等待下载...</c></f>");
    EXPECT_EQ(stored()["run"].substr(0, 8), "waiting/");
    still_refused();
    answer({{"run", "waiting"}, {"changed", "error"}});
    ASSERT_TRUE(test_support::eventually_on_ui(
        [&] { return downloading->row("run")->custom_attribute("task_status") == "waiting"; }));
    still_refused();

    // 全部暂停 leaves the refused row out.
    ASSERT_EQ(w->find_control("btnStartAllDownloadingTask")->text(), "全部暂停");
    w->click_control(w->find_control("btnStartAllDownloadingTask"));
    ASSERT_TRUE(test_support::eventually_on_ui(
        [&] { return components::controls(c.manager, "pause_all").size() == 1; }));
    const std::vector<Json::Value> pause_all = components::controls(c.manager, "pause_all");
    std::set<std::string> paused;
    for (const Json::Value& t : pause_all[0]["param"]["downloads"]) paused.insert(t["res_id"].asString());
    EXPECT_EQ(paused, (std::set<std::string>{"run", "held"}));
    EXPECT_EQ(stored()["run"].substr(0, 6), "pause/");
    EXPECT_EQ(stored()["held"].substr(0, 6), "pause/");
    // The start's word on "held", still in flight, comes after the pause was
    // pressed (with a word on the refused row, which shows it was handled).
    Json::Value late;
    late["task_type"] = "download";
    late["tasks"][0]["res_id"] = "held";
    late["tasks"][0]["task_status"] = "active";
    late["tasks"][1]["res_id"] = "changed";
    late["tasks"][1]["task_status"] = "error";
    late["tasks"][1]["task_error_type"] = download_changed_file_error;
    late["tasks"][1]["task_error_message"] = "<f 1><c #FF0000>handled</c></f>";
    post_to_main(main_window_msg::transmission_tasks_status, late);
    ASSERT_TRUE(test_support::eventually_on_ui([&] {
        return text_of(downloading, "changed", "fileSchedule") == "<f 1><c #FF0000>handled</c></f>";
    }));
    EXPECT_EQ(text_of(downloading, "held", "fileSchedule"), "<f 1><c #6B6B6B>正在暂停...</c></f>");
    EXPECT_EQ(stored()["held"].substr(0, 6), "pause/") << "an earlier press's word was stored";
    // The pause's own answer (and the refused row's words as before).
    answer({{"run", "pause"}, {"held", "pause"}, {"changed", "error"}});
    ASSERT_TRUE(test_support::eventually_on_ui([&] {
        return downloading->row("held")->custom_attribute("task_status") == "pause" &&
               text_of(downloading, "changed", "fileSchedule") == download_changed_file_text;
    }));
    for (const char* id : {"run", "held"}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(text_of(downloading, id, "fileSchedule"), "<f 1><c #6B6B6B>已暂停...</c></f>");
        EXPECT_EQ(stored()[id].substr(0, 6), "pause/");
    }
    still_refused();
    EXPECT_EQ(w->find_control("btnStartAllDownloadingTask")->text(), "全部开始");
    close_window(w);
}

// A press is in the task table before the task manager hears of it, so that
// whatever ends the client once the manager may have acted keeps the press: a
// row's 暂停 and 开始 and the lists' 全部开始 and 全部暂停, of both kinds. The
// manager's stand-in reads the table as each request arrives, through a
// connection opened beforehand; the bulk presses cover many rows, whose
// store, written after the send, would still be under way.
TEST_F(transfer_lists_test, a_press_is_stored_before_the_task_manager_hears_of_it) {
    std::mutex heard_lock;
    std::map<std::string, std::size_t> heard;  // "control/kind": tasks sent
    std::vector<std::string> unstored;
    sqlite_db reader;
    components c;
    c.manager_sees = [&](const Json::Value& m) {
        const std::string control = m["param"]["control"].asString();
        if (control != "pause" && control != "start" && control != "pause_all" && control != "start_all")
            return;
        const std::string pressed = control.rfind("pause", 0) == 0 ? "pause" : "waiting";
        std::lock_guard guard(heard_lock);
        for (const char* kind : {"download", "upload"}) {
            const Json::Value& tasks = m["param"][std::string(kind) + "s"];
            if (!tasks.isArray()) continue;
            sqlite_values rows;
            reader.query("SELECT res_id, task_status FROM tasks WHERE task_type = ?;", rows,
                         {std::string(kind)});
            std::map<std::string, std::string> stored;
            for (std::size_t i = 0; i + 1 < rows.size(); i += 2)
                stored[sqlite_value_text(rows[i])] = sqlite_value_text(rows[i + 1]);
            for (const Json::Value& t : tasks) {
                const std::string id = t["res_id"].asString();
                if (stored[id] != pressed) unstored.push_back(control + " " + id + ": " + stored[id]);
            }
            heard[control + "/" + kind] += tasks.size();
        }
    };
    auto w = open_window(c);
    ASSERT_TRUE(reader.open(local_storage_name, std::to_string(user_id)));
    constexpr int rows_per_kind = 2000;
    w->click_control(w->find_control("optionTransList"));
    for (const char* kind : {"download", "upload"}) {
        SCOPED_TRACE(kind);
        const bool download = std::string(kind) == "download";
        const std::string prefix = download ? "d-" : "u-";
        std::vector<resource_item> items;
        for (int i = 0; i < rows_per_kind; ++i)
            items.push_back(task(prefix + std::to_string(i), i == 1 ? "pause" : "active", kind));
        Json::Value notice;
        notice["task_type"] = kind;
        notice["task_status"] = "success";
        for (const resource_item& item : items)
            notice["tasks"].append(transfer_tasks::task_json(item, item.task_status));
        post_to_main(main_window_msg::transmission_tasks_insert, notice);
        auto* list = w->find<uikit::list>(download ? "downloadingList" : "uploadingList");
        ASSERT_TRUE(test_support::eventually_on_ui(
            [&] { return list->count() == static_cast<std::size_t>(rows_per_kind); }));
        w->click_control(w->find_control(download ? "optionDownload" : "optionUpload"));
        const char* button = download ? "btnControlDownloadTask" : "btnControlUploadTask";
        auto* bulk = w->find_control(download ? "btnStartAllDownloadingTask" : "btnStartAllUploadingTask");
        const auto heard_of = [&](const std::string& control) {
            std::lock_guard guard(heard_lock);
            return heard[control + "/" + kind];
        };
        // The first row's 暂停, the second's 开始.
        w->click_control(control_button(list, prefix + "0", button));
        w->click_control(control_button(list, prefix + "1", button));
        ASSERT_TRUE(
            test_support::eventually_on_ui([&] { return heard_of("pause") + heard_of("start") == 2u; }));
        // The bulk button both ways, in the order it offers them.
        for (int press = 0; press < 2; ++press) {
            const std::string control = bulk->text() == "全部暂停" ? "pause_all" : "start_all";
            const std::size_t before = heard_of(control);
            w->click_control(bulk);
            ASSERT_TRUE(test_support::eventually_on_ui([&] { return heard_of(control) > before; }));
        }
        EXPECT_EQ(heard_of("pause_all"), static_cast<std::size_t>(rows_per_kind));
        EXPECT_EQ(heard_of("start_all"), static_cast<std::size_t>(rows_per_kind));
    }
    {
        std::lock_guard guard(heard_lock);
        EXPECT_TRUE(unstored.empty())
            << unstored.size() << " tasks reached the manager unstored, the first " << unstored.front();
    }
    close_window(w);
}

// The same where the store takes long (a slow disk): the request waits for
// it, rather than reaching the manager while the rows are still being
// written. Every update of a row's status is made slow by a trigger that
// reads a table of its own; the presses are a row's 暂停 and the bulk button
// both ways.
TEST_F(transfer_lists_test, a_slow_store_of_a_press_still_comes_before_the_task_manager_hears_of_it) {
    std::mutex heard_lock;
    std::map<std::string, std::size_t> heard;  // control: tasks sent
    std::vector<std::string> unstored;
    sqlite_db reader;
    components c;
    c.manager_sees = [&](const Json::Value& m) {
        const std::string control = m["param"]["control"].asString();
        const Json::Value& tasks = m["param"]["downloads"];
        if (!tasks.isArray()) return;
        const std::string pressed = control.rfind("pause", 0) == 0 ? "pause" : "waiting";
        sqlite_values rows;
        reader.query("SELECT res_id, task_status FROM tasks WHERE task_type = 'download';", rows);
        std::map<std::string, std::string> stored;
        for (std::size_t i = 0; i + 1 < rows.size(); i += 2)
            stored[sqlite_value_text(rows[i])] = sqlite_value_text(rows[i + 1]);
        std::lock_guard guard(heard_lock);
        for (const Json::Value& t : tasks) {
            const std::string id = t["res_id"].asString();
            if (stored[id] != pressed) unstored.push_back(control + " " + id + ": " + stored[id]);
        }
        heard[control] += tasks.size();
    };
    auto w = open_window(c);
    ASSERT_TRUE(reader.open(local_storage_name, std::to_string(user_id)));
    ASSERT_TRUE(reader.execute("CREATE TABLE slow_disk(x TEXT);"));
    ASSERT_TRUE(reader.execute("BEGIN;"));
    for (int i = 0; i < 4000; ++i)
        ASSERT_TRUE(reader.execute("INSERT INTO slow_disk VALUES(?);", {std::to_string(i)}));
    ASSERT_TRUE(reader.execute("COMMIT;"));
    ASSERT_TRUE(
        reader.execute("CREATE TRIGGER slow_status AFTER UPDATE OF task_status ON tasks BEGIN SELECT "
                       "sum(length(x)) FROM slow_disk; END;"));
    constexpr int rows = 300;
    w->click_control(w->find_control("optionTransList"));
    Json::Value notice;
    notice["task_type"] = "download";
    notice["task_status"] = "success";
    for (int i = 0; i < rows; ++i)
        notice["tasks"].append(transfer_tasks::task_json(task("d-" + std::to_string(i), "active"), "active"));
    post_to_main(main_window_msg::transmission_tasks_insert, notice);
    auto* list = w->find<uikit::list>("downloadingList");
    ASSERT_TRUE(
        test_support::eventually_on_ui([&] { return list->count() == static_cast<std::size_t>(rows); }));
    const auto heard_of = [&](const std::string& control) {
        std::lock_guard guard(heard_lock);
        return heard[control];
    };
    w->click_control(control_button(list, "d-0", "btnControlDownloadTask"));
    ASSERT_TRUE(test_support::eventually_on_ui([&] { return heard_of("pause") == 1u; }));
    auto* bulk = w->find_control("btnStartAllDownloadingTask");
    for (int press = 0; press < 2; ++press) {
        const std::string control = bulk->text() == "全部暂停" ? "pause_all" : "start_all";
        const std::size_t before = heard_of(control);
        w->click_control(bulk);
        ASSERT_TRUE(test_support::eventually_on_ui([&] { return heard_of(control) > before; }));
    }
    EXPECT_EQ(heard_of("pause_all") + heard_of("start_all"), 2u * rows);
    {
        std::lock_guard guard(heard_lock);
        EXPECT_TRUE(unstored.empty())
            << unstored.size() << " tasks reached the manager unstored, the first " << unstored.front();
    }
    close_window(w);
}

// A download's file found changed is refused for good, whichever way the
// refusal came: the manager's answer to the row's 开始, to 全部开始, or to the
// sign-in's handing back of the tasks the client ran when it ended (the file
// not as last recorded). The row offers no start, and 全部开始 and 全部暂停
// pressed after it leave it as it is: neither shows a start nor stores a press.
TEST_F(transfer_lists_test, a_refused_row_stays_refused_through_the_bulk_buttons_whichever_way_it_came) {
    enum class way { row_start, start_all, sign_in };
    struct refusal_case {
        const char* what;
        way how;
        const char* text;
    };
    const refusal_case cases[] = {
        {"a row's 开始", way::row_start, download_changed_file_text},
        {"全部开始", way::start_all, download_changed_file_text},
        {"the sign-in", way::sign_in, download_unverified_file_text},
    };
    for (const refusal_case& k : cases) {
        SCOPED_TRACE(k.what);
        main_ui_test::fresh_user_data(home, user_id);
        if (k.how == way::sign_in) {
            // Both ran when the client ended.
            components before;
            auto w = open_window(before);
            for (const char* id : {"refused", "other"}) w->insert_download_table_row(task(id, "active"));
            close_window(w);
        }
        components c;
        auto w = open_window(c);
        auto* downloading = w->find<uikit::list>("downloadingList");
        ASSERT_NE(downloading, nullptr);
        if (k.how != way::sign_in)
            for (const char* id : {"refused", "other"}) {
                ASSERT_TRUE(w->add_download_row(task(id, "pause")));
                w->insert_download_table_row(task(id, "pause"));
            }
        ASSERT_TRUE(test_support::eventually_on_ui([&] { return downloading->count() == 2u; }));
        w->click_control(w->find_control("optionTransList"));
        w->click_control(w->find_control("optionDownload"));
        auto* bulk = w->find_control("btnStartAllDownloadingTask");
        const auto sent = [&](const char* control) {
            return components::controls(c.manager, control).size();
        };
        // The manager's words: the refusal, as its file check says it, and
        // the other row's.
        const auto answer = [&](bool refusal, const char* other_word) {
            Json::Value status;
            status["task_type"] = "download";
            status["tasks"] = Json::Value(Json::arrayValue);
            if (refusal) {
                Json::Value t;
                t["res_id"] = "refused";
                t["task_status"] = "error";
                t["task_error_type"] = download_refusal_error_type(k.text);
                t["task_error_message"] = k.text;
                status["tasks"].append(t);
            }
            if (other_word) {
                Json::Value t;
                t["res_id"] = "other";
                t["task_status"] = other_word;
                status["tasks"].append(t);
            }
            post_to_main(main_window_msg::transmission_tasks_status, status);
        };
        switch (k.how) {
            case way::row_start:
                w->click_control(control_button(downloading, "refused", "btnControlDownloadTask"));
                ASSERT_TRUE(test_support::eventually_on_ui([&] { return sent("start") == 1u; }));
                answer(true, nullptr);
                break;
            case way::start_all:
                ASSERT_EQ(bulk->text(), "全部开始");
                w->click_control(bulk);
                ASSERT_TRUE(test_support::eventually_on_ui([&] { return sent("start_all") == 1u; }));
                answer(true, "active");
                break;
            case way::sign_in:
                ASSERT_TRUE(test_support::eventually_on_ui([&] { return sent("reinsert") == 1u; }));
                answer(true, "active");
                break;
        }
        ASSERT_TRUE(test_support::eventually_on_ui(
            [&] { return text_of(downloading, "refused", "fileSchedule") == k.text; }));
        const auto stored = [&](const std::string& id) {
            const sqlite_values rows = table("res_id, task_status", "download");
            for (std::size_t i = 0; i + 1 < rows.size(); i += 2)
                if (sqlite_value_text(rows[i]) == id) return sqlite_value_text(rows[i + 1]);
            return std::string("<none>");
        };
        const auto still_refused = [&](const char* after) {
            SCOPED_TRACE(after);
            EXPECT_EQ(text_of(downloading, "refused", "fileSchedule"), k.text);
            EXPECT_EQ(downloading->row("refused")->custom_attribute("task_status"), "error");
            EXPECT_FALSE(control_button(downloading, "refused", "btnControlDownloadTask")->enabled())
                << "a start is offered";
            EXPECT_EQ(stored("refused"), "error");
        };
        // The answer's rows are written once they show it.
        ASSERT_TRUE(test_support::eventually_on_ui([&] { return stored("refused") == "error"; }));
        still_refused("the refusal");
        // Each bulk press once, in the order the button offers them; the
        // other row answered as the manager would.
        for (int press = 0; press < 2; ++press) {
            const bool pause = bulk->text() == "全部暂停";
            const std::size_t before = sent(pause ? "pause_all" : "start_all");
            w->click_control(bulk);
            ASSERT_TRUE(test_support::eventually_on_ui(
                [&] { return sent(pause ? "pause_all" : "start_all") == before + 1; }));
            if (pause) {
                for (const Json::Value& t :
                     components::controls(c.manager, "pause_all").back()["param"]["downloads"])
                    EXPECT_NE(t["res_id"].asString(), "refused") << "the refused row was paused";
            }
            still_refused(pause ? "全部暂停" : "全部开始");
            // A start is refused again; a pause is not the refused row's.
            const char* other_word = pause ? "pause" : "active";
            answer(!pause, other_word);
            ASSERT_TRUE(test_support::eventually_on_ui([&] {
                uikit::control* other = downloading->row("other");
                return other->custom_attribute("task_status") == other_word &&
                       other->custom_attribute("unanswered_control").empty();
            }));
            still_refused(pause ? "the answer to 全部暂停" : "the answer to 全部开始");
        }
        close_window(w);
    }
}

TEST_F(transfer_lists_test, clicks_on_rows_the_poll_removes_meanwhile_read_no_removed_row) {
    components c;
    auto w = open_window(c);
    auto* downloading = w->find<uikit::list>("downloadingList");
    auto* uploading = w->find<uikit::list>("uploadingList");
    ASSERT_NE(downloading, nullptr);
    ASSERT_NE(uploading, nullptr);
    std::vector<resource_item> tasks;
    for (int i = 0; i < 6; ++i) {
        resource_item item = task("d" + std::to_string(i), "waiting");
        item.res_local_path.clear();
        tasks.push_back(item);
        item = task("u" + std::to_string(i), "waiting", "upload");
        item.res_local_path.clear();
        tasks.push_back(item);
    }
    auto list_all = [&] {
        for (const resource_item& item : tasks)
            item.task_type == "download" ? w->add_download_row(item) : w->add_upload_row(item);
    };
    // As the poll does when tasks end: a router thread removes the rows.
    auto remove_all = [&] {
        for (const resource_item& item : tasks)
            item.task_type == "download" ? w->remove_download_row(item.res_id)
                                         : w->remove_upload_row(item.res_id);
    };
    list_all();
    struct handed_out {
        uikit::control* sender;
        const char* type;
        std::size_t index;
    };
    std::vector<handed_out> gone;
    uikit::invoke([&] {
        for (uikit::list* list : {downloading, uploading}) {
            for (std::size_t i = 0; i < list->count(); ++i) {
                uikit::control* row = list->item_at(i);
                gone.push_back({row, "itemclick", i});
                gone.push_back({row, "itemdbclick", i});
                gone.push_back({row, "itemrclick", i});
                for (const char* button :
                     {"btnControlDownloadTask", "btnControlUploadTask", "btnDeleteTask", "btnBrowseTask"})
                    if (uikit::control* b = row->find(button)) gone.push_back({b, "click", 0});
            }
        }
    });
    ASSERT_EQ(gone.size(), 12u * 3 + 6u * 3 + 6u * 3);
    std::thread first_removal(remove_all);
    first_removal.join();
    ASSERT_EQ(downloading->count() + uploading->count(), 0u);

    auto deliver = [&](uikit::control* sender, const char* type, std::size_t index) {
        main_ui_test::deliver(*w, sender, type, index);
    };
    std::atomic<bool> cycled{false};
    std::thread poll([&] {
        for (int k = 0; k < 15; ++k) {
            list_all();
            remove_all();
        }
        cycled = true;
    });
    const bool ended = test_support::eventually_on_ui([&] {
        for (const handed_out& old : gone) deliver(old.sender, old.type, old.index);
        for (uikit::list* list : {downloading, uploading}) {
            for (std::size_t i = 0, n = list->count(); i < n; ++i) {
                if (uikit::control* row = list->item_at(i)) {
                    deliver(row, "itemclick", i);
                    deliver(row, "itemdbclick", i);
                    deliver(row, "itemrclick", i);
                }
            }
        }
        return cycled.load();
    });
    poll.join();
    ASSERT_TRUE(ended);
    // Whatever a click did, the lists still work.
    list_all();
    EXPECT_EQ(downloading->count(), 6u);
    EXPECT_EQ(uploading->count(), 6u);
    close_window(w);
}

// The files that running download rows hold (a failed row keeps its name for
// its restart) are kept where the task manager reads them, as rows are added,
// fail, finish and are removed, so that a download click lists no rows: its
// "insert" carries the clicked items only. A refused name's row and a refused
// folder's row hold no file, nor does an upload or a finished row; the
// window's rows let go when it closes.
TEST_F(transfer_lists_test, the_files_download_rows_hold_follow_the_rows_without_a_list_per_click) {
    components c;
    auto w = open_window(c);
    const held_files& held = download_row_files();
    auto holds = [&](const std::string& id) { return held.held("/tmp/下载/" + id + ".txt"); };
    resource_item refused = task("refused", "error");
    refused.task_error_type = transfer_tasks::refused_name_error;
    resource_item tree = task("tree", "error");
    tree.res_type = "folder";
    // A finished row's file is on the disk, whole.
    resource_item done = task("done", "active");
    done.res_local_path = home + "/finished";
    std::filesystem::create_directories(done.res_local_path);
    std::ofstream(done.res_local_path + "/done.txt") << std::string(done.res_size, 'd');
    file_state made;
    download_records().keep(
        "done", download_folder(done.res_local_path, done.res_local_path).identity("done.txt", &made), made);
    for (const resource_item& item :
         {task("run", "active"), done, task("failed", "error"), task("deleted", "pause"), refused, tree})
        ASSERT_TRUE(w->add_download_row(item)) << item.res_id;
    ASSERT_TRUE(w->add_upload_row(task("up", "active", "upload")));
    resource_item finished = task("old", "completed");
    w->add_download_finished_row(finished);
    for (const char* id : {"run", "failed", "deleted"}) EXPECT_TRUE(holds(id)) << id;
    EXPECT_TRUE(held.held(done.res_local_path + "/done.txt"));
    for (const char* id : {"refused", "tree", "up", "old"}) EXPECT_FALSE(holds(id)) << id;
    // Every running download row stands for its remote file, one without a file too.
    for (const char* id : {"run", "done", "failed", "deleted", "refused", "tree"})
        EXPECT_TRUE(held.row_stands(id)) << id;
    for (const char* id : {"up", "old"}) EXPECT_FALSE(held.row_stands(id)) << id;

    // The engine reports one download failed (the disk is full), one finished.
    Json::Value stopped(Json::arrayValue);
    stopped.append(engine_entry("run", "9"));
    stopped.append(engine_entry("done", "0", "4194304", "4194304", done.res_local_path + "/done.txt"));
    post_to_main(aria2_controller_msg::query_download_response, engine_answer(Json::Value(), stopped));
    ASSERT_TRUE(test_support::eventually_on_ui([&] { return !w->has_download_row(task("done", "")); }));
    ASSERT_TRUE(test_support::eventually_on_ui([&] {
        return w->find<uikit::list>("downloadingList")->row("run")->custom_attribute("task_status") ==
               "error";
    }));
    EXPECT_TRUE(holds("run")) << "a failed row keeps its name";
    EXPECT_FALSE(held.held(done.res_local_path + "/done.txt")) << "a finished row's file is held by no row";
    EXPECT_FALSE(held.row_stands("done"));

    ASSERT_TRUE(w->remove_download_row("deleted"));
    EXPECT_FALSE(holds("deleted"));
    EXPECT_FALSE(held.row_stands("deleted"));
    ASSERT_TRUE(w->add_download_row(task("deleted", "waiting")));
    EXPECT_TRUE(holds("deleted"));

    // A download (here of a previewed picture, the folder the default) hands
    // over its item alone.
    Json::Value config;
    config["msg"] = main_window_msg::set_config;
    config["param"]["download_save_path"] = "/tmp/下载";
    config["param"]["path_as_default"] = true;
    std::string reply;
    send_and_wait(config, reply, main_window_msg::routing_name);
    post_to_main(main_window_msg::preview_download,
                 transfer_tasks::task_json(task("new", "waiting"), "waiting"));
    ASSERT_TRUE(
        test_support::eventually_on_ui([&] { return !components::controls(c.manager, "insert").empty(); }));
    const Json::Value param = components::controls(c.manager, "insert")[0]["param"];
    EXPECT_EQ(param.getMemberNames(), (std::vector<std::string>{"control", "downloads"}));
    EXPECT_EQ(param["downloads"].size(), 1u);

    close_window(w);
    for (const char* id : {"run", "failed", "deleted"})
        EXPECT_FALSE(holds(id)) << id << " outlived its window";
}
