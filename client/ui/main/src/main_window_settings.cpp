// The user's nine settings: the "configure" table of the user's database, the
// members that mirror it, and what they change (transfer limits, start with
// the desktop session, keeping the machine awake).
#include "main/main_window.h"

#include "messages/aria2_controller.h"
#include "messages/main_window.h"
#include "messages/transmission_tasks_manager.h"
#include "messages/upload_controller.h"
#include "runtime/json_helpers.h"
#include "runtime/log.h"
#include "runtime/system_helpers.h"
#include "runtime/window_helpers.h"

#include <unistd.h>

#include <climits>

namespace {

// Only the exact text "true" reads as set; any other text, including "True" or an empty string,
// reads as false.
bool flag_text(const std::string& text) {
    return text == "true";
}

const char* text_of(bool flag) {
    return flag ? "true" : "false";
}

// The leading decimal digits; 0 when there are none.
uint32_t leading_number(const std::string& text) {
    // The sum is kept in 64 bits, so passing UINT32_MAX is caught before it wraps. For example,
    // "4294967296" saturates to 4294967295, and "12ab" gives 12.
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        value = value * 10 + static_cast<uint64_t>(c - '0');
        if (value > UINT32_MAX) return UINT32_MAX;
    }
    return static_cast<uint32_t>(value);
}

// A count of 0 or above 5 lets 5 run at once.
uint32_t clamp_count(uint32_t count) {
    // For example, 0 gives 5, 7 gives 5 and 3 stays 3, so a stored 0 still lets five transfers
    // run.
    return count == 0 || count > 5 ? 5 : count;
}

bool is_json_integer(const Json::Value& v) {
    return v.type() == Json::intValue || v.type() == Json::uintValue;
}

std::string own_program_path() {
    char buffer[PATH_MAX];
    // Readlink writes no terminator, so the string is built from the returned length. On failure
    // the result is an empty path.
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return {};
    return std::string(buffer, static_cast<size_t>(n));
}

}  // namespace

void main_window::load_configure() {
    // db_lock is held only for one query. The lambda returns false when the query fails or finds
    // no row, and the member then keeps the value it already had.
    const auto read = [this](const char* key, std::string& out) {
        sqlite_values values;
        std::lock_guard<std::mutex> guard(db_lock);
        if (!db.query("SELECT _value_ FROM configure WHERE _key_ = ?;", values, {std::string(key)}))
            return false;
        if (values.empty()) return false;
        out = sqlite_value_text(values.front());
        return true;
    };
    std::string text;
    if (read("download_save_path", text)) {
        // The path is a string shared across threads, so it is written under state_lock. The other
        // settings are atomics.
        std::lock_guard<std::mutex> guard(state_lock);
        download_save_path = text;
    }
    if (read("path_as_default", text)) path_as_default = flag_text(text);
    if (read("finish_tip", text)) finish_tip = flag_text(text);
    if (read("run_startup", text)) {
        run_startup = flag_text(text);
        // The stored autostart choice is applied to the desktop session again at each load.
        apply_run_at_startup();
    }
    // Stored numbers are decimal text written by on_set_config. Any trailing non-digits are
    // ignored.
    if (read("global_max_upload_speed", text)) global_max_upload_speed = leading_number(text);
    if (read("max_uploading_task_count", text)) max_uploading_task_count = leading_number(text);
    if (read("global_max_download_speed", text)) global_max_download_speed = leading_number(text);
    if (read("max_downloading_task_count", text)) max_downloading_task_count = leading_number(text);
    if (read("disable_sleep", text)) {
        disable_sleep = flag_text(text);
        // The keep-awake thread is started or ended to match the stored flag.
        if (disable_sleep)
            start_keep_awake();
        else
            stop_keep_awake();
    }
}

void main_window::store_configure(const std::string& key, const std::string& value) {
    std::lock_guard<std::mutex> guard(db_lock);
    sqlite_values values;
    // A key with no row yet is inserted and an existing one is updated. Both happen under db_lock
    // and are followed by a commit.
    db.query("SELECT _value_ FROM configure WHERE _key_ = ?;", values, {key});
    if (values.empty())
        db.execute("INSERT INTO configure(_key_, _value_)VALUES(?, ?);", {key, value});
    else
        db.execute("UPDATE configure SET _value_=? WHERE _key_=?;", {value, key});
    db.commit();
}

void main_window::on_set_config(const routed& m) {
    const Json::Value& p = m.param;
    // Only keys present in the parameters change. A reply is sent even when the parameters are
    // empty.
    if (!p.empty()) {
        if (p.isMember("download_save_path")) {
            const std::string path = json_get_string(p, "download_save_path");
            {
                std::lock_guard<std::mutex> guard(state_lock);
                download_save_path = path;
            }
            // An empty path changes the member but is not stored, so the next load brings back the
            // previously stored path.
            if (!path.empty()) store_configure("download_save_path", path);
        }
        // The value is seeded with the member's current value. The lambda returns true whenever
        // the key is present, so the setting is stored even when it did not change.
        const auto flag = [&](const char* param_key, std::atomic<bool>& member) {
            if (!p.isMember(param_key)) return false;
            bool value = member;
            json_get_bool(param_key, p, value);
            member = value;
            return true;
        };
        if (flag("path_as_default", path_as_default))
            store_configure("path_as_default", text_of(path_as_default));
        if (flag("finish_tip", finish_tip)) store_configure("finish_tip", text_of(finish_tip));
        // The parameter key is "run_start_up" while the stored key is "run_startup"; each is used
        // as it stands.
        if (flag("run_start_up", run_startup)) {
            apply_run_at_startup();
            store_configure("run_startup", text_of(run_startup));
        }
        const auto number = [&](const char* key, std::atomic<uint32_t>& member) {
            if (!p.isMember(key)) return;
            const Json::Value& v = p[key];
            // A JSON string, real or bool becomes 0, which clamp_count later turns into five for
            // the task counts. Integers are cast to 32 bits.
            member =
                is_json_integer(v) ? static_cast<uint32_t>(v.isUInt64() ? v.asUInt64() : v.asInt64()) : 0;
            // The value is stored as decimal text, which load_configure reads back with
            // leading_number.
            store_configure(key, std::to_string(member.load()));
        };
        number("max_uploading_task_count", max_uploading_task_count);
        number("max_downloading_task_count", max_downloading_task_count);
        number("global_max_upload_speed", global_max_upload_speed);
        number("global_max_download_speed", global_max_download_speed);
        if (flag("disable_sleep", disable_sleep)) {
            if (disable_sleep)
                start_keep_awake();
            else
                stop_keep_awake();
            store_configure("disable_sleep", text_of(disable_sleep));
        }
    }
    reply_to(m, main_window_msg::set_config_response);
}

// Task counts are clamped before sending, but speeds are sent as they are. Each message is sent
// without waiting for an answer.
void main_window::apply_transfer_options() {
    const uint32_t downloads = clamp_count(max_downloading_task_count);
    const uint32_t uploads = clamp_count(max_uploading_task_count);

    Json::Value manager(Json::objectValue);
    manager["msg"] = transmission_tasks_manager_msg::set_global_option;
    manager["param"]["max_downloading_task_count"] = downloads;
    manager["param"]["max_uploading_task_count"] = uploads;
    send_and_forget(manager, transmission_tasks_manager_msg::routing_name);

    Json::Value engine(Json::objectValue);
    engine["msg"] = aria2_controller_msg::set_global_option;
    engine["param"]["max-concurrent-downloads"] = std::to_string(downloads);
    // The engine takes the limit as text with a "K" suffix. For example, 0 is sent as "0K", which
    // aria2 reads as no limit.
    engine["param"]["max-overall-download-limit"] = std::to_string(global_max_download_speed.load()) + "K";
    send_and_forget(engine, aria2_controller_msg::routing_name);

    Json::Value upload(Json::objectValue);
    upload["msg"] = upload_controller_msg::set_global_option;
    upload["param"]["max_uploading_task_count"] = uploads;
    upload["param"]["global_max_upload_speed"] = global_max_upload_speed.load();
    send_and_forget(upload, upload_controller_msg::routing_name);
}

void main_window::apply_run_at_startup() {
    const std::string path = own_program_path();
    // When the program's own path cannot be read, the autostart entry is left untouched.
    if (path.empty()) return;
    set_autostart(path, run_startup);
}

void main_window::start_keep_awake() {
    std::lock_guard<std::mutex> guard(keep_awake_lock);
    // A thread that is already running is kept, so repeated starts create no second thread.
    if (keep_awake_thread_handle.joinable()) return;
    keep_awake_thread_handle = std::jthread(keep_awake_thread);
}

void main_window::stop_keep_awake() {
    // The handle is moved out under the lock, so keeps_awake reports false at once. The jthread
    // destructor then requests stop and joins without holding keep_awake_lock. When no thread
    // runs, the empty handle does nothing.
    std::jthread ending_thread;
    {
        std::lock_guard<std::mutex> guard(keep_awake_lock);
        ending_thread = std::move(keep_awake_thread_handle);
    }
    // Joined here, outside the lock.
}

bool main_window::keeps_awake() const {
    std::lock_guard<std::mutex> guard(keep_awake_lock);
    // Joinable means a thread was started and has not yet been handed off by stop_keep_awake.
    return keep_awake_thread_handle.joinable();
}
