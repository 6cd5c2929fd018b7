// A sign-in to 3,000 stored download rows, in the real main window on the
// headless host with its peers replaced by stand-ins, until every row is
// listed: with 100 of them left in the engine's hands (as a kill leaves
// them, their files on the disk) against the same sign-in with none left,
// the two in turn.
//
//   left_ms   sign-in to every row listed, 100 rows left behind
//   none_ms   the same, none left behind
//
// Prints the medians of `runs` rounds as "name value" lines. Each round waits
// until the rows left behind are settled before the window closes, so that
// no round's work runs into the next.
#include "../../tests/client/transfer/router_fakes.h"
#include "../support/measure.h"
#include "main/main_window.h"
#include "messages/aria2_controller.h"
#include "messages/main_window.h"
#include "messages/orlo_core.h"
#include "messages/transmission_tasks_manager.h"
#include "messages/upload_controller.h"
#include "runtime/download_file_records.h"
#include "runtime/download_folder.h"
#include "runtime/file_helpers.h"
#include "runtime/json_helpers.h"
#include "runtime/settings.h"
#include "uikit/app.h"
#include "uikit/skin_source.h"

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;
constexpr int row_count = 3000;
constexpr int left_count = 100;
constexpr int64_t user_id = 7071;
// Larger than the sample's span, so that each file's sample is read in parts.
constexpr std::size_t file_size = 300 * 1024;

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

std::optional<Json::Value> answer_all(const Json::Value& m) {
    Json::Value reply;
    reply["msg"] = json_get_string(m, "msg") + "_response";
    return reply;
}

struct components {
    scripted_component orlo{orlo_core_msg::routing_name, answer_all};
    scripted_component engine{aria2_controller_msg::routing_name, answer_all};
    scripted_component uploads{upload_controller_msg::routing_name, answer_all};
    scripted_component manager{transmission_tasks_manager_msg::routing_name, answer_all};
};

class bench_window : public main_window {
public:
    std::shared_ptr<uikit::skin_source> skin() const override {
        return uikit::folder_skin_source(std::string(std::getenv("VELTRA_BIN_DIR")) + "/Skins/");
    }
};

std::unique_ptr<bench_window> sign_in() {
    auto w = std::make_unique<bench_window>();
    Json::Value init;
    init["msg"] = main_window_msg::init_user_info;
    init["param"]["code"] = "10200";
    init["param"]["data"]["userId"] = Json::Int64(user_id);
    std::string reply;
    send_and_wait(init, reply, main_window_msg::routing_name);
    w->create(nullptr, "CloudClientMainFrame", uikit::style_minimize);
    return w;
}

void close(std::unique_ptr<bench_window>& w) {
    w->close_window(2);
    until([&] { return !w->is_window(); });
    w.reset();
}

std::string row_id(int i) {
    return "task-" + std::to_string(i);
}

std::string file_name(int i) {
    return "file " + std::to_string(i) + ".bin";
}

bool run_sql(sqlite3* db, const std::string& sql) {
    return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

// The stored rows, paused, and the records of the files of the first
// left_count of them, as the engine last left them.
bool store_rows(const std::string& database, const std::string& files) {
    sqlite3* db = nullptr;
    if (sqlite3_open(database.c_str(), &db) != SQLITE_OK) return false;
    bool ok = run_sql(db, "BEGIN;");
    sqlite3_stmt* task = nullptr;
    ok = ok &&
         sqlite3_prepare_v2(db,
                            "INSERT INTO tasks (res_id, res_name, res_type, res_size, "
                            "res_completed_length, res_ext, res_local_path, task_status, task_type, "
                            "update_time) VALUES (?, ?, 'file', ?, ?, 'bin', ?, 'pause', 'download', ?);",
                            -1, &task, nullptr) == SQLITE_OK;
    for (int i = 0; ok && i < row_count; ++i) {
        const std::string id = row_id(i), name = file_name(i);
        sqlite3_bind_text(task, 1, id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(task, 2, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(task, 3, 2 * file_size);
        sqlite3_bind_int64(task, 4, file_size);
        sqlite3_bind_text(task, 5, files.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(task, 6, 1700000000 + i);
        ok = sqlite3_step(task) == SQLITE_DONE;
        sqlite3_reset(task);
    }
    sqlite3_finalize(task);
    sqlite3_stmt* record = nullptr;
    ok = ok &&
         sqlite3_prepare_v2(db,
                            "INSERT OR REPLACE INTO download_files (res_id, identity, size, modified_ns, "
                            "changed_ns, digest) VALUES (?, ?, ?, ?, ?, ?);",
                            -1, &record, nullptr) == SQLITE_OK;
    const download_folder folder(files, files);
    for (int i = 0; ok && i < left_count; ++i) {
        const std::string id = row_id(i);
        file_state state;
        int64_t changed_ns = -1;
        const std::string identity = folder.identity(file_name(i), &state, &changed_ns);
        const std::string digest = folder.sample_digest(file_name(i));
        sqlite3_bind_text(record, 1, id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(record, 2, identity.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(record, 3, state.size);
        sqlite3_bind_int64(record, 4, state.modified_ns);
        sqlite3_bind_int64(record, 5, changed_ns);
        sqlite3_bind_text(record, 6, digest.c_str(), -1, SQLITE_TRANSIENT);
        ok = !identity.empty() && sqlite3_step(record) == SQLITE_DONE;
        sqlite3_reset(record);
    }
    sqlite3_finalize(record);
    ok = ok && run_sql(db, "COMMIT;");
    sqlite3_close(db);
    return ok;
}

// The records of the files, left in the engine's hands or not.
bool leave_behind(const std::string& database, bool left) {
    sqlite3* db = nullptr;
    const bool ok =
        sqlite3_open(database.c_str(), &db) == SQLITE_OK &&
        run_sql(db, std::string("UPDATE download_files SET handed = ") + (left ? "1" : "0") + ";");
    sqlite3_close(db);
    return ok;
}

bool settled() {
    for (int i = 0; i < left_count; ++i) {
        const auto r = download_records().find(row_id(i));
        if (!r || r->handed) return false;
    }
    return true;
}

// One sign-in until every row is listed; its rows left behind settled before it ends.
double sign_in_ms(const std::string& database, bool left) {
    if (!leave_behind(database, left)) {
        std::fprintf(stderr, "signin_left_behind_bench: the records cannot be written\n");
        std::exit(1);
    }
    components c;
    const auto start = clock_type::now();
    auto w = sign_in();
    auto* list = w->find<uikit::list>("downloadingList");
    until([&] { return list->count() == static_cast<std::size_t>(row_count); });
    const double ms = ms_since(start);
    if (list->count() != static_cast<std::size_t>(row_count) || !until(settled)) {
        std::fprintf(stderr, "signin_left_behind_bench: the rows were not listed and settled\n");
        std::exit(1);
    }
    close(w);
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = std::max(1, std::atoi(argc > 1 ? argv[1] : "5"));
    char pattern[] = "/tmp/veltra_signin_left_behind_bench_XXXXXX";
    const std::string home = mkdtemp(pattern);
    setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    set_settings(client_settings{});
    uikit::kit kit(uikit::host_kind::headless);
    set_wait_pump([] { uikit::pump_pending(); });

    const std::string files = home + "/files";
    std::filesystem::create_directories(files);
    std::string bytes(file_size, '\0');
    for (int i = 0; i < left_count; ++i) {
        for (std::size_t at = 0; at < bytes.size(); ++at) bytes[at] = static_cast<char>(i + at * 7 % 251);
        std::ofstream(files + "/" + file_name(i), std::ios::binary) << bytes;
    }
    // The user has signed in here before: no first-run guide waits for a
    // click; the first sign-in makes the tables.
    create_directories(user_data_folder(static_cast<int32_t>(user_id)), 0700);
    {
        components c;
        auto w = sign_in();
        until([&] { return w->is_window(); });
        close(w);
    }
    const std::string database = user_data_folder(static_cast<int32_t>(user_id)) + "/local_storage";
    if (!store_rows(database, files)) {
        std::fprintf(stderr, "signin_left_behind_bench: the rows cannot be stored\n");
        return 1;
    }
    std::vector<double> left, none;
    for (int run = 0; run < runs; ++run) {
        left.push_back(sign_in_ms(database, true));
        none.push_back(sign_in_ms(database, false));
    }
    std::printf("left_ms %.3f\n", median(left));
    std::printf("none_ms %.3f\n", median(none));
    set_wait_pump({});
    std::filesystem::remove_all(home);
    return 0;
}
