#include "transfer/upload_controller.h"

#include "messages/upload_controller.h"
#include "runtime/file_helpers.h"
#include "runtime/json_helpers.h"
#include "runtime/log.h"
#include "runtime/text.h"

#include <sys/stat.h>

#include <limits>
#include <string>
#include <utility>

namespace {

const char* const create_uploads_table =
    "CREATE TABLE uploads ( res_id        VARCHAR( 32 ) DEFAULT (null),local_path    VARCHAR( 512 ) DEFAULT "
    "(null),hash          VARCHAR( 128 ) DEFAULT (null),sample_hash   VARCHAR( 128 ) DEFAULT (null),user_id  "
    "     "
    "VARCHAR( 256 ) DEFAULT (null),app_id        VARCHAR( 256 ) DEFAULT (null),file_uid      VARCHAR( 256 ) "
    "DEFAULT "
    "(null),file_sid      VARCHAR( 256 ) DEFAULT (null),parent_id     VARCHAR( 256 ) DEFAULT (null),token    "
    "     "
    "VARCHAR( 256 ) DEFAULT (null),serial_number VARCHAR( 256 ) DEFAULT (null),url           VARCHAR( 512 ) "
    "DEFAULT "
    "(null));";

// A 32-bit member stored either as a signed or as an unsigned JSON integer.
uint32_t json_get_uint32_either(const std::string& name, const Json::Value& object) {
    return static_cast<uint32_t>(json_get_int(name, object)) | json_get_uint(name, object);
}

uint64_t cell_uint64(const sqlite_value& cell) {
    if (const auto* n = std::get_if<int64_t>(&cell)) return static_cast<uint64_t>(*n);
    return wstring_to_uint64(sqlite_value_text(cell));
}

Json::Value progress_entry(const single_upload_task& task) {
    Json::Value entry;
    entry["resId"] = task.res_id();
    entry["totalLength"] = static_cast<double>(task.size());
    entry["completedLength"] = static_cast<double>(task.completed_length());
    entry["uploadSpeed"] = static_cast<double>(task.get_speed());
    entry["errorMessage"] = task.error_message();
    // The main window keeps this text on a row that failed for good, so the
    // user knows that starting it again checks before sending.
    if (task.status() == "error" &&
        task.error_message() == single_upload_task::upload_error_text(single_upload_task::outcome_unknown))
        entry["outcomeUnknown"] = true;
    // A file that could not be read, or kept changing as it was sent, is the
    // user's to see to: the row ends with that text once its retries are used.
    using task_result = single_upload_task;
    if (task.status() == "error" &&
        (task.error_message() == task_result::upload_error_text(task_result::local_read_failed) ||
         task.error_message() == task_result::upload_error_text(task_result::file_changed)))
        entry["localFailure"] = true;
    return entry;
}

// A local file's size and modification time (in ns) as the uploads table
// keeps them; empty when the file could not be looked at.
std::pair<std::string, std::string> size_and_mtime(bool known, const struct stat& st) {
    if (!known) return {};
    return {std::to_string(st.st_size),
            std::to_string(static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec)};
}

}  // namespace

upload_controller::upload_controller(single_upload_task::unsure_waits waits,
                                     std::chrono::milliseconds stall_limit)
    : msg_routine_client(upload_controller_msg::routing_name), unsure_waits(waits), stall_limit(stall_limit) {
    start();
}

upload_controller::~upload_controller() {
    stop();
    std::vector<std::unique_ptr<single_upload_task>> ending;
    {
        lock_scope guard(lock);
        ending.swap(tasks);
        listed = 0;
    }
    for (auto& task : ending) task->request_stop();
    ending.clear();
}

uint32_t upload_controller::per_task_speed_limit() const {
    const uint32_t limit = global_upload_limit.load();
    const std::size_t count = listed.load();
    if (limit == 0 || count == 0) return 0;
    return static_cast<uint32_t>(limit / count);
}

std::string upload_controller::send_and_wait(const Json::Value& message, const std::string& target) {
    Json::Value copy = message;
    std::string reply_text;
    ::send_and_wait(copy, reply_text, target);
    return reply_text;
}

void upload_controller::reply(const std::string& sender, const std::string& msg, const Json::Value& param) {
    if (sender.empty()) return;
    Json::Value message;
    message["msg"] = msg;
    if (!param.isNull()) message["param"] = param;
    post_message(sender, message);
}

void upload_controller::on_message(const std::string& text) {
    Json::Value root;
    if (!json_parse(root, text) || !root.isObject()) return;
    const std::string sender = json_get_string(root, "sender");
    const std::string msg = json_get_string(root, "msg");
    const Json::Value param = json_get_object("param", root);
    if (msg == upload_controller_msg::start) {
        on_start(sender, param);
    } else if (msg == upload_controller_msg::stop) {
        on_stop(sender);
    } else if (msg == upload_controller_msg::new_task) {
        on_new_task(param);
    } else if (msg == upload_controller_msg::pause_task) {
        on_pause_task(param);
    } else if (msg == upload_controller_msg::remove_task) {
        on_remove_task(param);
    } else if (msg == upload_controller_msg::query_upload) {
        on_query_upload(sender);
    } else if (msg == upload_controller_msg::set_global_option) {
        on_set_global_option(sender, param);
    } else if (msg == upload_controller_msg::save_upload_info) {
        on_save_upload_info(sender, param);
    }
}

void upload_controller::on_start(const std::string& sender, const Json::Value& param) {
    const int32_t user_id = param.isObject() && !param.empty()
                                ? static_cast<int32_t>(json_get_uint32_either("user_id", param))
                                : 0;
    if (user_id != 0) {
        std::lock_guard<std::mutex> guard(db_lock);
        if (db.open(tasks_info_name, user_folder_name(user_id))) {
            if (!db.table_exists("uploads")) {
                db.execute(create_uploads_table);
            } else {
                if (!db.column_exists("uploads", "res_id")) {
                    db.execute("ALTER TABLE uploads ADD res_id VARCHAR(32) DEFAULT (null);");
                }
                if (!db.column_exists("uploads", "sample_hash")) {
                    db.execute("ALTER TABLE uploads ADD sample_hash VARCHAR(128) DEFAULT (null);");
                }
            }
            // The local file's size and modification time when its hash was
            // taken: a ticket is only resumed for the same content.
            if (!db.column_exists("uploads", "local_size")) {
                db.execute("ALTER TABLE uploads ADD local_size VARCHAR(32) DEFAULT (null);");
            }
            if (!db.column_exists("uploads", "local_mtime")) {
                db.execute("ALTER TABLE uploads ADD local_mtime VARCHAR(32) DEFAULT (null);");
            }
            // The user may start uploads while the sign-in's last steps still
            // wait, before this start: those have no row, and without one
            // their tickets are lost and a later start begins them anew.
            lock_scope listed_tasks(lock);
            for (const auto& task : tasks) add_missing_row(*task);
        } else {
            log_warning("upload_controller: start: the uploads database cannot be opened");
        }
    }
    reply(sender, upload_controller_msg::start_upload_service_response);
}

void upload_controller::on_stop(const std::string& sender) {
    std::vector<std::unique_ptr<single_upload_task>> ending;
    {
        lock_scope guard(lock);
        ending.swap(tasks);
        listed = 0;
    }
    // Outside the list lock: a task may wait out a service request before it
    // ends, and polls must not wait with it. Every task is told first, so that
    // they end together rather than one after another.
    for (auto& task : ending) task->request_stop();
    for (auto& task : ending) task->stop();
    ending.clear();
    {
        std::lock_guard<std::mutex> guard(db_lock);
        db.close();
    }
    reply(sender, upload_controller_msg::stop_upload_service_response);
}

void upload_controller::resume_from_row(single_upload_task& task) {
    // What the local file is now; an unreadable file fails in the task itself.
    struct stat st {};
    const bool known = ::stat(task.local_path().c_str(), &st) == 0;
    const auto [size_now, mtime_now] = size_and_mtime(known, st);

    std::lock_guard<std::mutex> guard(db_lock);
    sqlite_values row;
    db.query(
        "SELECT hash, sample_hash, user_id, app_id, file_uid, file_sid, token, serial_number, url, "
        "local_size, "
        "local_mtime FROM uploads WHERE res_id = ?;",
        row, {task.res_id()});
    if (row.empty()) {
        // Never started before: nothing of it can have reached the service.
        db.execute(
            "INSERT INTO uploads(res_id, local_path, hash, sample_hash, user_id, app_id, file_uid, file_sid, "
            "parent_id, token, serial_number, url, local_size, local_mtime) VALUES(?, ?, '', '', '', '', '', "
            "'', ?, '', '', '', ?, ?);",
            {task.res_id(), task.local_path(), task.parent_id(), size_now, mtime_now});
        return;
    }
    // An earlier attempt may have ended without the pre-upload's answer.
    task.set_look_before_pre_upload(true);
    // One value per column, NULL cells included, so an old row's gaps never shift the ticket.
    if (row.size() < 11) return;
    if (known) {
        const std::string size_then = sqlite_value_text(row[9]);
        const std::string mtime_then = sqlite_value_text(row[10]);
        // A row from before the file's time was kept is judged by the size alone.
        const bool changed = (!size_then.empty() && size_then != size_now) ||
                             (!mtime_then.empty() && mtime_then != mtime_now) ||
                             std::to_string(task.size()) != size_now;
        if (changed) {
            // The saved hash and ticket are for other content: every block
            // would fail the service's check. Start over with the file as it is.
            log_info("upload_controller: the local file changed while paused; its upload starts over");
            db.execute(
                "UPDATE uploads set hash = '', sample_hash = '', user_id = '', app_id = '', file_uid = '', "
                "file_sid = '', token = '', serial_number = '', url = '', local_size = ?, local_mtime = ? "
                "WHERE res_id = ?;",
                {size_now, mtime_now, task.res_id()});
            task.start_over(st.st_size);
            return;
        }
        if (size_then.empty() || mtime_then.empty())
            db.execute("UPDATE uploads set local_size = ?, local_mtime = ? WHERE res_id = ?;",
                       {size_now, mtime_now, task.res_id()});
    }
    task.set_hash(sqlite_value_text(row[0]));
    task.set_sample_hash(sqlite_value_text(row[1]));
    task.set_user_id(cell_uint64(row[2]));
    task.set_app_id(sqlite_value_text(row[3]));
    task.set_file_uid(sqlite_value_text(row[4]));
    task.set_file_sid(sqlite_value_text(row[5]));
    task.set_token(sqlite_value_text(row[6]));
    task.set_serial_number(sqlite_value_text(row[7]));
    task.set_upload_url(sqlite_value_text(row[8]));
}

void upload_controller::add_missing_row(const single_upload_task& task) {
    sqlite_values row;
    db.query("SELECT res_id FROM uploads WHERE res_id = ?;", row, {task.res_id()});
    if (!row.empty()) return;
    // The file as it is now: a change from here on still starts the upload over.
    struct stat st {};
    const auto [size_now, mtime_now] = size_and_mtime(::stat(task.local_path().c_str(), &st) == 0, st);
    db.execute(
        "INSERT INTO uploads(res_id, local_path, hash, sample_hash, user_id, app_id, file_uid, file_sid, "
        "parent_id, token, serial_number, url, local_size, local_mtime) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
        "?, ?, ?, ?);",
        {task.res_id(), task.local_path(), task.hash(), task.sample_hash(),
         task.user_id() != 0 ? std::to_string(task.user_id()) : std::string(), task.app_id(), task.file_uid(),
         task.file_sid(), task.parent_id(), task.token(), task.serial_number(), task.upload_url(), size_now,
         mtime_now});
}

void upload_controller::on_new_task(const Json::Value& param) {
    auto task = std::make_unique<single_upload_task>(*this);
    task->set_unsure_waits(unsure_waits);
    task->set_stall_limit(stall_limit);
    task->set_status("waiting");
    task->set_res_id(json_get_string(param, "res_id"));
    task->set_local_path(json_get_string(param, "res_local_path"));
    task->set_upload_folder(json_get_string(param, "upload_folder"));
    task->set_parent_id(json_get_string(param, "res_remote_path"));
    task->set_name(json_get_string(param, "res_name"));
    task->set_size(json_get_int64("res_size", param));
    task->set_completed_length(json_get_int64("res_completed_length", param));
    task->set_max_upload_speed(json_get_uint32_either("max_upload_speed", param));
    resume_from_row(*task);

    lock_scope guard(lock);
    for (const auto& listed_task : tasks) {
        if (listed_task->res_id() == task->res_id()) return;  // already running: the new one is dropped
    }
    tasks.push_back(std::move(task));
    listed = tasks.size();
    tasks.back()->start();
}

void upload_controller::stop_and_remove(const std::string& res_id) {
    std::unique_ptr<single_upload_task> ending;
    {
        lock_scope guard(lock);
        for (auto it = tasks.begin(); it != tasks.end(); ++it) {
            if ((*it)->res_id() != res_id) continue;
            ending = std::move(*it);
            tasks.erase(it);
            listed = tasks.size();
            break;
        }
    }
    // Stopping joins the task's threads, which can take a service request's
    // wait: never under the list lock that every poll takes.
    if (ending) ending->stop();
}

void upload_controller::on_pause_task(const Json::Value& param) {
    const std::string res_id = json_get_string(param, "res_id");
    if (!res_id.empty()) stop_and_remove(res_id);
}

void upload_controller::on_remove_task(const Json::Value& param) {
    const std::string res_id = json_get_string(param, "res_id");
    if (res_id.empty()) return;
    stop_and_remove(res_id);
    // A finished upload and one the user removed leave nothing to resume;
    // any other end (an error, the end of the user's work) keeps the ticket.
    const std::string status = json_get_string(param, "res_status");
    if (status == "completed" || status == "removed") {
        std::lock_guard<std::mutex> guard(db_lock);
        db.execute("DELETE FROM uploads WHERE res_id = ?;", {res_id});
    }
}

void upload_controller::on_query_upload(const std::string& sender) {
    Json::Value param;
    param["active"] = Json::Value(Json::arrayValue);
    param["stopped"] = Json::Value(Json::arrayValue);
    {
        lock_scope guard(lock);
        for (const auto& task : tasks) {
            const std::string status = task->status();
            if (status == "active") {
                param["active"].append(progress_entry(*task));
            } else if (status == "finish") {
                param["stopped"].append(progress_entry(*task));
            } else if (status == "error") {
                param["error"].append(progress_entry(*task));
            }
        }
    }
    reply(sender, upload_controller_msg::query_upload_response, param);
}

void upload_controller::on_set_global_option(const std::string& sender, const Json::Value& param) {
    if (param.isObject() && param.isMember("global_max_upload_speed")) {
        const uint64_t bytes =
            static_cast<uint64_t>(json_get_uint32_either("global_max_upload_speed", param)) * 1024;
        global_upload_limit =
            static_cast<uint32_t>(std::min<uint64_t>(bytes, std::numeric_limits<uint32_t>::max()));
    }
    reply(sender, upload_controller_msg::set_global_option_response);
}

void upload_controller::on_save_upload_info(const std::string& sender, const Json::Value& param) {
    if (param.isObject() && !param.empty()) {
        const auto text = [&param](const char* name) { return json_get_string(param, name); };
        const uint64_t user_id = static_cast<uint64_t>(json_get_int64("user_id", param));
        std::lock_guard<std::mutex> guard(db_lock);
        db.execute(
            "UPDATE uploads set hash = ?, sample_hash = ?, user_id = ?, app_id = ?, file_uid = ?, file_sid = "
            "?, "
            "token = ?, serial_number = ?, url = ? WHERE res_id = ?;",
            {text("hash"), text("sample_hash"), std::to_string(user_id), text("app_id"), text("file_uid"),
             text("file_sid"), text("token"), text("serial_number"), text("url"), text("res_id")});
    }
    reply(sender, upload_controller_msg::save_upload_info_response);
}
