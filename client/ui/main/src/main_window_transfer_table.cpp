// The task table "tasks" of the user's database, which lets the transfer
// lists survive a restart, and its restore at sign-in. Every value is a bound
// parameter; the connection is shared by the router threads and the buttons,
// so each write holds db_lock. The table holds what the lists show: a task
// has one running row, and a remote file a finished row for each of its
// finishes, which stays until the user clears it. The table has no key: a
// finished row is told apart from the file's other finishes by its rowid,
// which its row in the finished list carries. A running row is never written
// over a finished one of the same res_id (a file downloaded again after it
// finished): the writers tell them apart by their status. The insert tests
// for the row and writes in one statement, which the index on (res_id,
// task_type) answers without reading the table. The rows of one notice or one
// pass are written in one transaction.
#include "main/main_window.h"

#include "main/transfer_row_look.h"
#include "main/transfer_tasks.h"
#include "runtime/download_refusals.h"
#include "runtime/json_helpers.h"
#include "runtime/log.h"
#include "runtime/text.h"

#include <ctime>

namespace {

const char* type_text(main_window::transfer_kind kind) {
    return kind == main_window::transfer_kind::download ? "download" : "upload";
}

transfer_look::kind look_kind(main_window::transfer_kind kind) {
    return kind == main_window::transfer_kind::download ? transfer_look::kind::download
                                                        : transfer_look::kind::upload;
}

int64_t now_seconds() {
    return static_cast<int64_t>(std::time(nullptr));
}

// Only a running row changes: a finished row is written once, when its task
// finishes, and stays as it was.
constexpr const char* update_statement =
    "UPDATE tasks SET res_name = ?, res_type = ?, res_size = ?, res_completed_length = ?, res_ext = ?, "
    "res_local_path = ?, res_remote_path = ?, task_status = ?, update_time = ?, finish_time = ?, "
    "error_type = ?, error_message = ? WHERE res_id = ? and task_type = ? and task_status != 'completed';";
// A press's status, the failure of an earlier run cleared with a start, on
// the running rows of the res_ids given as one JSON array: one statement for
// the whole press, each row found through the index.
constexpr const char* pressed_statement =
    "UPDATE tasks SET task_status = ?1, update_time = ?2, error_type = CASE WHEN ?1 = 'waiting' THEN '' ELSE "
    "error_type END, error_message = CASE WHEN ?1 = 'waiting' THEN '' ELSE error_message END WHERE res_id IN "
    "(SELECT value FROM json_each(?3)) and task_type = ?4 and task_status != 'completed';";
// The running row that finishes becomes the finish's row.
constexpr const char* running_row_statement =
    "SELECT rowid FROM tasks WHERE res_id = ? and task_type = ? and task_status != 'completed' LIMIT 1;";
// The latest finish of a file into its folder and name: the one written
// meanwhile by the other router thread, or announced again.
constexpr const char* latest_finish_statement =
    "SELECT max(rowid) FROM tasks WHERE res_id = ? and task_type = ? and task_status = 'completed' and "
    "res_local_path = ? and res_name = ?;";

sqlite_values update_values(main_window::transfer_kind kind, const resource_item& item, int64_t now) {
    return {item.res_name,
            item.res_type,
            item.res_size,
            item.res_completed_length,
            item.res_ext,
            item.res_local_path,
            item.res_remote_path,
            item.task_status,
            now,
            item.task_status == "completed" ? now : int64_t{0},
            item.task_error_type,
            item.task_error_message,
            item.res_id,
            std::string(type_text(kind))};
}

// The chosen folder of a folder upload's row goes with it where the table
// has its column (a table of an earlier version that could not take the
// column yet has not).
#define TASKS_INSERT(FOLDER_COLUMN, FOLDER_VALUE)                                                     \
    "INSERT INTO tasks(res_id, res_name, res_type, res_size, res_completed_length, res_ext, "         \
    "res_local_path, res_remote_path, task_status, task_type, update_time, finish_time, error_type, " \
    "error_message" FOLDER_COLUMN ") SELECT ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?" FOLDER_VALUE    \
    " WHERE NOT EXISTS (SELECT 1 FROM tasks WHERE res_id = ? and task_type = ? and (task_status = "   \
    "'completed') = (? = 'completed') and (? != 'completed' or (res_local_path = ? and res_name = ?))"
constexpr const char* insert_download_statement = TASKS_INSERT(", upload_folder", ", ?") ");";
constexpr const char* insert_upload_statement =
    TASKS_INSERT(", upload_folder", ", ?") " and res_remote_path = ?);";
constexpr const char* insert_download_statement_without_folder = TASKS_INSERT("", "") ");";
constexpr const char* insert_upload_statement_without_folder =
    TASKS_INSERT("", "") " and res_remote_path = ?);";
#undef TASKS_INSERT
constexpr const char* delete_unfinished_statement =
    "DELETE FROM tasks WHERE res_id = ? and task_type = ? and task_status != 'completed';";
constexpr const char* delete_finished_statement =
    "DELETE FROM tasks WHERE res_id = ? and task_type = ? and task_status = 'completed';";
constexpr const char* delete_one_finished_statement =
    "DELETE FROM tasks WHERE rowid = ? and res_id = ? and task_type = ? and task_status = 'completed';";

// The first cell's integer; 0 for no cell.
int64_t first_number(const sqlite_values& cells) {
    return cells.empty() ? 0 : sqlite_value_int64(cells.front());
}

// The writes of one batch commit together: one sync of the file for the
// batch, not one per row. Without `on` every statement commits on its own.
class table_transaction {
public:
    table_transaction(sqlite_db& db, bool on) : db(db), open(on && db.execute("BEGIN;")) {}
    ~table_transaction() {
        if (open && !db.execute("COMMIT;")) {
            log_warning("main window: a task table batch was not committed");
            db.execute("ROLLBACK;");
        }
    }
    table_transaction(const table_transaction&) = delete;
    table_transaction& operator=(const table_transaction&) = delete;

private:
    sqlite_db& db;
    const bool open;
};

}  // namespace

std::vector<int64_t> main_window::insert_table_rows(transfer_kind kind,
                                                    const std::vector<resource_item>& items) {
    std::vector<int64_t> finished_rows(items.size(), 0);
    if (items.empty()) return finished_rows;
    const int64_t now = now_seconds();
    // An upload of one file into two folders is two tasks.
    lock_scope rows(lists_lock(kind));
    std::lock_guard<std::mutex> guard(db_lock);
    if (!db.is_open()) return finished_rows;
    const bool upload = kind == transfer_kind::upload;
    const char* sql =
        tasks_keep_upload_folder
            ? (upload ? insert_upload_statement : insert_download_statement)
            : (upload ? insert_upload_statement_without_folder : insert_download_statement_without_folder);
    table_transaction batch(db, items.size() > 1);
    for (std::size_t at = 0; at < items.size(); ++at) {
        const resource_item& item = items[at];
        if (item.res_id.empty()) continue;
        // A finished task announced adds its finish once: announced again,
        // it finds the finish of its folder and name.
        sqlite_values values = {item.res_id,
                                item.res_name,
                                item.res_type,
                                item.res_size,
                                item.res_completed_length,
                                item.res_ext,
                                item.res_local_path,
                                item.res_remote_path,
                                item.task_status,
                                std::string(type_text(kind)),
                                now,
                                item.task_status == "completed" ? now : int64_t{0},
                                item.task_error_type,
                                item.task_error_message,
                                item.res_id,
                                std::string(type_text(kind)),
                                item.task_status,
                                item.task_status,
                                item.res_local_path,
                                item.res_name};
        if (tasks_keep_upload_folder) values.insert(values.begin() + 14, item.upload_folder);
        if (upload) values.emplace_back(item.res_remote_path);
        if (!db.execute(sql, values)) {
            log_warning(std::string("main window: the ") + type_text(kind) + " task row was not written");
            continue;
        }
        if (item.task_status == "completed") finished_rows[at] = latest_finish(kind, item);
    }
    return finished_rows;
}

int64_t main_window::latest_finish(transfer_kind kind, const resource_item& item) {
    sqlite_values cells;
    db.query(latest_finish_statement, cells,
             {item.res_id, std::string(type_text(kind)), item.res_local_path, item.res_name});
    return first_number(cells);
}

void main_window::insert_table_row(transfer_kind kind, const resource_item& item) {
    insert_table_rows(kind, {item});
}

std::vector<int64_t> main_window::write_table_rows(transfer_kind kind,
                                                   const std::vector<resource_item>& items) {
    if (items.empty()) return std::vector<int64_t>();
    std::lock_guard<std::mutex> guard(db_lock);
    return write_held_table_rows(kind, items);
}

std::vector<int64_t> main_window::write_held_table_rows(transfer_kind kind,
                                                        const std::vector<resource_item>& items) {
    std::vector<int64_t> finished_rows(items.size(), 0);
    if (items.empty()) return finished_rows;
    const int64_t now = now_seconds();
    if (!db.is_open()) return finished_rows;
    // One transaction per pass: a second of a thousand running tasks is one
    // commit, not a thousand.
    table_transaction batch(db, items.size() > 1);
    for (std::size_t at = 0; at < items.size(); ++at) {
        const resource_item& item = items[at];
        if (item.res_id.empty()) continue;
        if (item.task_status != "completed") {
            db.execute(update_statement, update_values(kind, item, now));
            continue;
        }
        sqlite_values running;
        db.query(running_row_statement, running, {item.res_id, std::string(type_text(kind))});
        if (!db.execute(update_statement, update_values(kind, item, now))) continue;
        // No running row left to finish: the other router thread wrote this
        // finish a moment ago.
        finished_rows[at] = running.empty() ? latest_finish(kind, item) : first_number(running);
    }
    return finished_rows;
}

void main_window::write_pressed_rows(transfer_kind kind, const std::vector<std::string>& res_ids,
                                     const char* status) {
    Json::Value pressed(Json::arrayValue);
    for (const std::string& res_id : res_ids)
        if (!res_id.empty()) pressed.append(res_id);
    if (pressed.empty()) return;
    const std::string ids = json_write_compact(pressed);
    const int64_t now = now_seconds();
    std::lock_guard<std::mutex> guard(db_lock);
    if (db.is_open())
        db.execute(pressed_statement, {std::string(status), now, ids, std::string(type_text(kind))});
}

void main_window::delete_table_rows(transfer_kind kind, const std::vector<std::string>& res_ids,
                                    bool finished) {
    if (res_ids.empty()) return;
    const char* sql = finished ? delete_finished_statement : delete_unfinished_statement;
    std::lock_guard<std::mutex> guard(db_lock);
    if (!db.is_open()) return;
    table_transaction batch(db, res_ids.size() > 1);
    for (const std::string& res_id : res_ids)
        if (!res_id.empty()) db.execute(sql, {res_id, std::string(type_text(kind))});
}

void main_window::delete_table_row(transfer_kind kind, const std::string& res_id, bool finished) {
    delete_table_rows(kind, {res_id}, finished);
}

void main_window::delete_finished_table_row(transfer_kind kind, const std::string& res_id,
                                            int64_t table_row) {
    if (res_id.empty() || table_row <= 0) return;
    std::lock_guard<std::mutex> guard(db_lock);
    if (db.is_open())
        db.execute(delete_one_finished_statement, {table_row, res_id, std::string(type_text(kind))});
}

void main_window::insert_download_table_row(const resource_item& item) {
    insert_table_row(transfer_kind::download, item);
}
void main_window::update_download_table_row(const resource_item& item) {
    write_table_rows(transfer_kind::download, {item});
}
void main_window::delete_unfinished_download_table_row(const resource_item& item) {
    delete_table_row(transfer_kind::download, item.res_id, false);
}
void main_window::delete_finished_download_table_row(const std::string& res_id) {
    delete_table_row(transfer_kind::download, res_id, true);
}
void main_window::insert_upload_table_row(const resource_item& item) {
    insert_table_row(transfer_kind::upload, item);
}
void main_window::update_upload_table_row(const resource_item& item) {
    write_table_rows(transfer_kind::upload, {item});
}
void main_window::delete_unfinished_upload_table_row(const resource_item& item) {
    delete_table_row(transfer_kind::upload, item.res_id, false);
}
void main_window::delete_finished_upload_table_row(const std::string& res_id) {
    delete_table_row(transfer_kind::upload, res_id, true);
}

// --- restore at sign-in

void main_window::restore_transmission_tasks() {
    wait_until_initialised();
    if (ending) return;
    restore_kind(transfer_kind::download);
    restore_kind(transfer_kind::upload);
    update_transfer_counts();
}

void main_window::restore_kind(transfer_kind kind) {
    constexpr int columns = 15;
    sqlite_values cells;
    {
        // Besides the files, the row of a folder download that was refused
        // as a whole: it is listed as it was and can be deleted.
        std::lock_guard<std::mutex> guard(db_lock);
        db.query(
            std::string("SELECT res_id, res_name, res_size, res_completed_length, res_ext, res_local_path, "
                        "res_remote_path, task_status, update_time, finish_time, error_type, error_message, "
                        "res_type, rowid, ") +
                (tasks_keep_upload_folder ? "upload_folder" : "''") +
                " FROM tasks WHERE (res_type = 'file' or res_type = 'folder') and task_type='" +
                type_text(kind) + "' ORDER BY update_time DESC;",
            cells);
    }
    Json::Value reinsert(Json::arrayValue);
    for (std::size_t at = 0; at + columns <= cells.size() && !ending; at += columns) {
        resource_item item;
        item.res_id = sqlite_value_text(cells[at]);
        item.res_name = sqlite_value_text(cells[at + 1]);
        item.res_size = sqlite_value_int64(cells[at + 2]);
        item.res_completed_length = sqlite_value_int64(cells[at + 3]);
        item.res_ext = sqlite_value_text(cells[at + 4]);
        item.res_local_path = sqlite_value_text(cells[at + 5]);
        item.res_remote_path = sqlite_value_text(cells[at + 6]);
        item.task_status = sqlite_value_text(cells[at + 7]);
        item.res_update_time = format_local_time(sqlite_value_int64(cells[at + 8]));
        item.res_finished_date = format_local_time(sqlite_value_int64(cells[at + 9]));
        item.task_error_type = sqlite_value_text(cells[at + 10]);
        item.task_error_message = sqlite_value_text(cells[at + 11]);
        item.res_type = sqlite_value_text(cells[at + 12]);
        item.upload_folder = sqlite_value_text(cells[at + 14]);
        item.task_type = type_text(kind);
        if (item.res_type == "folder") {
            // Never a task of the manager: nothing to hand back.
            if (!has_task_row(kind, item)) add_task_row(kind, item);
            continue;
        }
        if (item.task_status == "completed") {
            // A finish written while the restore ran may be listed already:
            // the row tells it by its rowid.
            add_finished_task_row(kind, item, sqlite_value_int64(cells[at + 13]));
            continue;
        }
        if (item.task_status == "error" && item.task_error_type == engine_refused_error) {
            // Refused only because no engine ran (or it held the file): this
            // run's engine may take it, so it waits for the user's 开始.
            item.task_status = "pause";
            item.task_error_type.clear();
            item.task_error_message.clear();
        }
        if (item.task_status == "retry") {
            // Its retry timer ended with the client that set it: listed as
            // failed, the row waits for the user's start instead of claiming
            // a retry nothing will make.
            item.task_status = "error";
            item.task_error_message =
                transfer_look::restored_retry_failure_text(look_kind(kind), item.task_error_message);
        }
        if (!has_task_row(kind, item)) add_task_row(kind, item);
        if (item.task_status == "active" || item.task_status == "waiting") {
            Json::Value task = transfer_tasks::task_json(item, "active");
            reinsert.append(std::move(task));
        }
    }
    if (reinsert.empty()) return;
    if (kind == transfer_kind::download)
        reinsert_download_tasks(reinsert);
    else
        reinsert_upload_tasks(reinsert);
}
