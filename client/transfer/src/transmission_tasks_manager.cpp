/*
 * Keeps three sequences per kind (held, waiting and active) for downloads and uploads, each
 * guarded by its kind's list lock, with running limits and task counts under a separate options
 * lock taken inside it. on_message dispatches incoming messages to handlers that reply to their
 * sender, and control requests and limit changes move tasks between the sequences. An optional
 * scheduler thread wakes every second to move waiting file tasks into free active slots and to
 * post finish notices once a kind drains. Status notices go to the main window; download notices
 * are queued until the engine lets go of each task they name.
 */
#include "transfer/transmission_tasks_manager.h"

#include "messages/aria2_controller.h"
#include "messages/main_window.h"
#include "messages/orlo_core.h"
#include "messages/transmission_tasks_manager.h"
#include "platform/crash_stack.h"
#include "runtime/download_refusals.h"
#include "runtime/json_helpers.h"
#include "runtime/log.h"

#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>

#include <linux/magic.h>

#include <algorithm>
#include <set>

namespace {

// The wait, ten seconds, passed to lock_scope for the list locks and for some options-lock takes.
constexpr uint32_t list_wait_ms = 10000;
const std::string download_kind = "download";
const std::string upload_kind = "upload";

// A count stored as a JSON int or unsigned; anything else reads as 0.
uint32_t json_get_count(const std::string& name, const Json::Value& object) {
    const Json::Value& v = object[name];
    // The int64 is cut to 32 bits, so a negative count wraps: -1 reads as 4294967295.
    if (v.type() == Json::intValue) return static_cast<uint32_t>(v.asInt64());
    if (v.type() == Json::uintValue) return static_cast<uint32_t>(v.asUInt64());
    return 0;
}

// The nearest folder of path that exists: a download's folder is made by the engine.
std::string existing_folder(std::string path) {
    struct stat st;
    while (!path.empty()) {
        // Walks up one component per step: for "/a/b/c" where only "/a" exists, "/a/b/c" and
        // "/a/b" fail and "/a" is returned.
        if (::stat(path.c_str(), &st) == 0) return path;
        auto slash = path.find_last_of('/');
        // A relative path with no existing prefix ends here with an empty result.
        if (slash == std::string::npos) return {};
        path = slash == 0 ? "/" : path.substr(0, slash);
        // The root is returned without a stat once the walk reaches it.
        if (path == "/") return path;
    }
    return {};
}

// Network file systems are recognised by their statfs magic number; a statfs failure counts as
// local, so the free-space check then runs.
bool is_network_folder(const std::string& folder) {
    struct statfs fs;
    if (::statfs(folder.c_str(), &fs) != 0) return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
        case NFS_SUPER_MAGIC:
        case SMB_SUPER_MAGIC:
        case 0xFF534D42UL:  // CIFS
        case 0xFE534D42UL:  // SMB2
            return true;
        default:
            return false;
    }
}

}  // namespace

// Delegates with default options, which decide whether the scheduler thread runs.
transmission_tasks_manager::transmission_tasks_manager() : transmission_tasks_manager(options{}) {}

transmission_tasks_manager::transmission_tasks_manager(options o)
    : msg_routine_client(transmission_tasks_manager_msg::routing_name), opts(std::move(o)) {
    // Without run_scheduler no thread here calls run_scheduler_pass; the back-off thread always
    // runs.
    if (opts.run_scheduler) scheduler = platform::start_thread([this] { scheduler_thread(); });
    back_off_timer = platform::start_thread([this] { back_off_thread(); });
    start();
}

// Sets stopping under stop_mutex before notifying, so a thread in wait_or_stop cannot miss the
// wake-up between its predicate check and its wait; the threads are joined only after stop().
transmission_tasks_manager::~transmission_tasks_manager() {
    {
        std::lock_guard guard(stop_mutex);
        stopping = true;
    }
    stop_cv.notify_all();
    stop();
    if (scheduler.joinable()) scheduler.join();
    if (back_off_timer.joinable()) back_off_timer.join();
}

// Returns true when the full time passed and false as soon as stopping is set; if stopping was
// already set, the predicate returns at once.
bool transmission_tasks_manager::wait_or_stop(std::chrono::milliseconds time) {
    std::unique_lock guard(stop_mutex);
    return !stop_cv.wait_for(guard, time, [this] { return stopping.load(); });
}

// ---------------------------------------------------------------- messages

void transmission_tasks_manager::on_message(const std::string& text) {
    Json::Value message;
    // Text that is not a JSON object is dropped; an unknown msg is ignored without a reply.
    if (!json_parse(message, text) || !message.isObject()) return;
    std::string sender = json_get_string(message, "sender");
    std::string msg = json_get_string(message, "msg");
    Json::Value param = json_get_object("param", message);
    Json::Value user_data = json_get_object("user_data", message);
    if (msg == transmission_tasks_manager_msg::control_transmission_tasks)
        on_control_transmission_tasks(sender, param);
    else if (msg == orlo_core_msg::query_download_url_response)
        on_query_download_url_response(param, user_data);
    else if (msg == transmission_tasks_manager_msg::set_option)
        on_set_option(sender, param);
    else if (msg == transmission_tasks_manager_msg::set_global_option)
        on_set_global_option(sender, param);
    else if (msg == transmission_tasks_manager_msg::clear_all_transmission_tasks)
        on_clear_all_transmission_tasks(sender);
    else if (msg == aria2_controller_msg::remove_task_response)
        on_engine_let_go(param);
    else if (msg == aria2_controller_msg::new_task_response)
        on_engine_refused(param);
}

// A reply carries only the message name, with no param.
void transmission_tasks_manager::reply(const std::string& sender, const std::string& name) {
    Json::Value message(Json::objectValue);
    message["msg"] = name;
    post_message(sender, message);
}

void transmission_tasks_manager::on_control_transmission_tasks(const std::string& sender,
                                                               const Json::Value& param) {
    // An empty or missing param returns without a reply, unlike every other path through this
    // handler.
    if (param.isNull() || param.empty()) return;
    std::string control = json_get_string(param, "control");
    const Json::Value& downloads = param["downloads"];
    const Json::Value& uploads = param["uploads"];
    if (!downloads.empty()) {
        // Insert and reinsert of downloads take no list lock here; only insert passes the row
        // files, so a reinsert sees an empty set.
        if (downloads.isArray() && (control == "insert" || control == "reinsert")) {
            // The files the main window's rows hold count for this insert's free names.
            std::set<std::string> row_files;
            if (control == "insert" && param["row_files"].isArray())
                for (const Json::Value& file : param["row_files"])
                    if (file.isString()) row_files.insert(file.asString());
            insert_downloads(downloads, control == "insert", row_files);
        } else {
            // Every other download control runs under the download lock, waiting up to
            // list_wait_ms for it.
            lock_scope guard(download_lock, list_wait_ms);
            control_downloads(control, downloads);
        }
    }
    // Downloads are handled before uploads, each under its own lock and never both at once.
    if (!uploads.empty()) {
        if (uploads.isArray() && (control == "insert" || control == "reinsert")) {
            insert_uploads(uploads, control == "insert");
        } else {
            lock_scope guard(upload_lock, list_wait_ms);
            control_tasks(upload_kind, control, uploads);
        }
    }
    // One reply covers the whole request, whichever lists it held.
    reply(sender, transmission_tasks_manager_msg::control_transmission_tasks_response);
}

void transmission_tasks_manager::on_set_option(const std::string& sender, const Json::Value& param) {
    // Only fields present change; an absent field keeps its value, and the reply is sent either
    // way.
    if (!param.isNull() && !param.empty()) {
        if (param.isMember("max_download_task_count"))
            max_download_task_count = json_get_count("max_download_task_count", param);
        if (param.isMember("max_upload_task_count"))
            max_upload_task_count = json_get_count("max_upload_task_count", param);
        if (param.isMember("max_download_speed"))
            max_download_speed = json_get_count("max_download_speed", param);
        if (param.isMember("max_upload_speed")) max_upload_speed = json_get_count("max_upload_speed", param);
        if (param.isMember("max_upload_file_size"))
            max_upload_file_size = json_get_int64("max_upload_file_size", param);
        if (param.isMember("disk_remain_size")) disk_remain_size = json_get_int64("disk_remain_size", param);
    }
    reply(sender, transmission_tasks_manager_msg::set_option_response);
}

void transmission_tasks_manager::on_set_global_option(const std::string& sender, const Json::Value& param) {
    if (!param.isNull() && !param.empty()) {
        if (param.isMember("max_downloading_task_count")) {
            uint32_t requested = json_get_count("max_downloading_task_count", param);
            // The list lock is taken first, then options_lock, so the old limit is read and the
            // new one stored with no task moved in between.
            lock_scope guard(download_lock, list_wait_ms);
            uint32_t noted;
            {
                lock_scope options_guard(options_lock);
                noted = max_downloading_task_count;
                max_downloading_task_count = requested;
            }
            // Copies first: requeueing changes the positions.
            std::vector<transmission_task> put_back;
            // Only a lowered limit moves tasks: with 5 noted and 2 requested, active indexes 2, 3
            // and 4 are put back; a raised limit leaves the loop empty and the scheduler fills the
            // new slots.
            for (uint32_t i = requested; i < noted; ++i) {
                transmission_task task;
                if (active_at(i, download_kind, task)) put_back.push_back(task);
            }
            // Each requeue pushes to the front of waiting, so those three end up waiting in the
            // order 4, 3, 2.
            for (auto& task : put_back) requeue_task(download_kind, task);
        }
        if (param.isMember("max_uploading_task_count")) {
            uint32_t requested = json_get_count("max_uploading_task_count", param);
            lock_scope guard(upload_lock, list_wait_ms);
            uint32_t noted;
            {
                lock_scope options_guard(options_lock);
                noted = max_uploading_task_count;
                max_uploading_task_count = requested;
            }
            std::vector<transmission_task> put_back;
            for (uint32_t i = requested; i < noted; ++i) {
                transmission_task task;
                if (active_at(i, upload_kind, task)) put_back.push_back(task);
            }
            for (auto& task : put_back) {
                // An upload goes back with the completed length the main window's row shows.
                get_upload_completed_length(task);
                requeue_task(upload_kind, task);
            }
        }
    }
    reply(sender, transmission_tasks_manager_msg::set_global_option_response);
}

void transmission_tasks_manager::on_clear_all_transmission_tasks(const std::string& sender) {
    {
        lock_scope guard(download_lock, list_wait_ms);
        ++clear_count;
        // The user's rows went: what they were to show goes too.
        held_back_notices.clear();
        // Each task removed lowers its kind's count by one, floored at zero by dec_task_count.
        while (!held_downloads.empty()) {
            held_downloads.pop_front();
            dec_task_count(download_kind);
        }
        while (!waiting_downloads.empty()) {
            waiting_downloads.pop_front();
            dec_task_count(download_kind);
        }
        while (!active_downloads.empty()) {
            transmission_task task = active_downloads.front();
            // "safe_exit" is neither error nor completed, so drop_active clears the ran flags when
            // the last active task goes, and no finish notice follows the clear.
            task.task_status = "safe_exit";
            // A download is only removed in the engine here, with no pause sent first.
            send_engine_remove(task);
            size_t before = active_downloads.size();
            drop_active(download_kind, task);
            // drop_active ignores a task without an id, so the size check pops it directly;
            // otherwise the loop would never end.
            if (active_downloads.size() == before)  // an active task without id
                active_downloads.pop_front();
            dec_task_count(download_kind);
        }
    }
    {
        lock_scope guard(upload_lock, list_wait_ms);
        while (!held_uploads.empty()) {
            held_uploads.pop_front();
            dec_task_count(upload_kind);
        }
        while (!waiting_uploads.empty()) {
            waiting_uploads.pop_front();
            dec_task_count(upload_kind);
        }
        while (!active_uploads.empty()) {
            transmission_task task = active_uploads.front();
            task.task_status = "safe_exit";
            send_upload_remove(task);
            size_t before = active_uploads.size();
            drop_active(upload_kind, task);
            if (active_uploads.size() == before) active_uploads.pop_front();
            dec_task_count(upload_kind);
        }
    }
    reply(sender, transmission_tasks_manager_msg::clear_all_transmission_tasks_response);
}

// ---------------------------------------------------------------- notices

void transmission_tasks_manager::notify(const std::string& name, Json::Value param) {
    Json::Value message(Json::objectValue);
    message["msg"] = name;
    // A null param is left out of the message entirely.
    if (!param.isNull()) message["param"] = std::move(param);
    post_message(main_window_msg::routing_name, message);
}

void transmission_tasks_manager::notify_status(const std::string& kind,
                                               const std::vector<transmission_task>& tasks) {
    // Uploads are sent at once; only downloads wait on the engine.
    if (kind != download_kind) {
        send_status(kind, tasks);
        return;
    }
    // A row reads stopped only once no byte of its file lands any more, and
    // a task's notices arrive in the order they were made.
    held_back_notices.push_back(tasks);
    send_held_back_notices();
}

// Sends, in order, each queued batch none of whose tasks the engine still holds or an earlier
// unsent batch names. With batches A{x}, B{y}, C{x} and the engine holding x: A stays, B is sent
// and C stays behind A. Once x is let go and this runs again, A and C go out in that order.
void transmission_tasks_manager::send_held_back_notices() {
    std::set<std::string> behind;
    for (auto it = held_back_notices.begin(); it != held_back_notices.end();) {
        const bool ready = std::none_of(it->begin(), it->end(), [&](const transmission_task& task) {
            return behind.count(task.res_id) || engine_holds(task.res_id);
        });
        if (ready) {
            send_status(download_kind, *it);
            it = held_back_notices.erase(it);
            continue;
        }
        for (const transmission_task& task : *it) behind.insert(task.res_id);
        ++it;
    }
}

void transmission_tasks_manager::send_status(const std::string& kind,
                                             const std::vector<transmission_task>& tasks) {
    Json::Value param(Json::objectValue);
    param["task_type"] = kind;
    Json::Value list(Json::arrayValue);
    // Tasks without an id are left out of the list by append_task_json.
    for (const auto& task : tasks) append_task_json(list, task, false);
    param["tasks"] = list;
    notify(main_window_msg::transmission_tasks_status, param);
}

void transmission_tasks_manager::notify_insert(const std::string& kind,
                                               const std::vector<transmission_task>& tasks) {
    Json::Value param(Json::objectValue);
    param["task_type"] = kind;
    // An insert notice always reports success for its whole batch.
    param["task_status"] = "success";
    Json::Value list(Json::arrayValue);
    for (const auto& task : tasks) append_task_json(list, task, true);
    param["tasks"] = list;
    notify(main_window_msg::transmission_tasks_insert, param);
}

// ---------------------------------------------------------------- scheduler

void transmission_tasks_manager::scheduler_thread() {
    // One pass per second until stopping; a pass already under way is not interrupted.
    while (!stopping) {
        run_scheduler_pass();
        wait_or_stop(std::chrono::seconds(1));
    }
}

// Downloads, then uploads, then the all-finished check, each taking its own locks in turn.
void transmission_tasks_manager::run_scheduler_pass() {
    schedule_downloads();
    schedule_uploads();
    check_all_finished();
}

void transmission_tasks_manager::schedule_downloads() {
    lock_scope guard(download_lock, list_wait_ms);
    // Runs first in every pass, before any slot is counted.
    expire_unanswered_stops();
    for (;;) {
        if (active_count(download_kind) >= max_running(download_kind)) return;
        // A task put back to wait goes to the engine again only once the
        // engine has let go of its earlier run.
        const auto startable = std::find_if(
            waiting_downloads.begin(), waiting_downloads.end(),
            [this](const transmission_task& t) { return t.res_type == "file" && !engine_holds(t.res_id); });
        // Folder rows are never started here, and a task the engine still holds is skipped rather
        // than blocking those behind it.
        if (startable == waiting_downloads.end()) break;
        transmission_task task = *startable;
        // Activation also marks the download kind and the whole transfer as having run.
        push_active(download_kind, task);
        erase_waiting(download_kind, task);
        // A failed space check removes the task with status error, so drop_active keeps the ran
        // flags and the finish notice still fires once the lists drain.
        if (!check_disk_space(task)) {
            task.task_error_message = download_disk_full_text;
            task.task_status = "error";
            drop_active(download_kind, task);
            // The task leaves the manager; the main window keeps the error row.
            dec_task_count(download_kind);
            notify_status(download_kind, {task});
            continue;
        }
        // The result is not needed: a refused task has already been failed and taken out of
        // active.
        run_active(download_kind, task);
    }
    // Fires once per drain, since download_ran is set again only by the next push_active.
    if (active_count(download_kind) == 0 && waiting_downloads.empty() && download_ran) {
        notify(main_window_msg::download_tasks_finish, Json::Value());
        download_ran = false;
    }
}

void transmission_tasks_manager::schedule_uploads() {
    lock_scope guard(upload_lock, list_wait_ms);
    for (;;) {
        if (active_count(upload_kind) >= max_running(upload_kind)) return;
        transmission_task task;
        if (!first_waiting_file_task(upload_kind, task)) break;
        push_active(upload_kind, task);
        erase_waiting(upload_kind, task);
        run_active(upload_kind, task);
    }
    // Unlike downloads, uploads report finished as soon as nothing is active, even with folder
    // rows still waiting.
    if (active_count(upload_kind) == 0 && upload_ran) {
        notify(main_window_msg::upload_tasks_finish, Json::Value());
        upload_ran = false;
    }
}

void transmission_tasks_manager::check_all_finished() {
    // The two kinds are read under their locks one after the other, so the pair is not a single
    // snapshot.
    if (!transfer_ran) return;
    bool downloads_drained;
    {
        lock_scope guard(download_lock, list_wait_ms);
        downloads_drained = active_downloads.empty() && waiting_downloads.empty();
    }
    bool uploads_drained;
    {
        lock_scope guard(upload_lock, list_wait_ms);
        uploads_drained = active_uploads.empty() && waiting_uploads.empty();
    }
    if (downloads_drained && uploads_drained) {
        notify(main_window_msg::transmission_tasks_finish, Json::Value());
        transfer_ran = false;
    }
}

bool transmission_tasks_manager::check_disk_space(const transmission_task& task) {
    // Refuses when the path is empty, when no folder on it exists or when statvfs fails; network
    // folders pass unchecked.
    if (task.res_local_path.empty()) return false;
    std::string folder = existing_folder(task.res_local_path);
    if (folder.empty()) return false;
    if (is_network_folder(folder)) return true;
    struct statvfs vfs;
    if (::statvfs(folder.c_str(), &vfs) != 0) return false;
    // Free bytes are the blocks open to unprivileged users times the fragment size: 1000 blocks of
    // 4096 bytes give 4096000, which does not fit a 4096000-byte file because the test is strict.
    unsigned long long free_bytes = static_cast<unsigned long long>(vfs.f_bavail) * vfs.f_frsize;
    // A negative size always passes.
    return task.res_size < 0 || free_bytes > static_cast<unsigned long long>(task.res_size);
}

// ---------------------------------------------------------------- sequences

transmission_tasks_manager::sequence* transmission_tasks_manager::held_of(const std::string& kind) {
    // An unknown kind yields null, which every helper below treats as an empty sequence.
    return kind == download_kind ? &held_downloads : kind == upload_kind ? &held_uploads : nullptr;
}

transmission_tasks_manager::sequence* transmission_tasks_manager::waiting_of(const std::string& kind) {
    return kind == download_kind ? &waiting_downloads : kind == upload_kind ? &waiting_uploads : nullptr;
}

transmission_tasks_manager::sequence* transmission_tasks_manager::active_of(const std::string& kind) {
    return kind == download_kind ? &active_downloads : kind == upload_kind ? &active_uploads : nullptr;
}

bool transmission_tasks_manager::find_in(const sequence* s, const std::string& res_id) {
    return s && s->contains(res_id);
}

// Looks up by task.res_id and overwrites the whole task with the stored copy.
bool transmission_tasks_manager::copy_from(const sequence* s, transmission_task& task) {
    const transmission_task* found = s ? s->find(task.res_id) : nullptr;
    if (!found) return false;
    task = *found;
    return true;
}

bool transmission_tasks_manager::erase_from(sequence* s, const std::string& res_id) {
    return s && s->erase(res_id);
}

bool transmission_tasks_manager::find_held(const std::string& kind, const std::string& res_id) {
    return find_in(held_of(kind), res_id);
}

bool transmission_tasks_manager::find_waiting(const std::string& kind, const std::string& res_id) {
    return find_in(waiting_of(kind), res_id);
}

bool transmission_tasks_manager::find_active(const std::string& kind, const std::string& res_id) {
    return find_in(active_of(kind), res_id);
}

bool transmission_tasks_manager::take_held(const std::string& kind, transmission_task& task) {
    return copy_from(held_of(kind), task);
}

bool transmission_tasks_manager::get_waiting(const std::string& kind, transmission_task& task) {
    return copy_from(waiting_of(kind), task);
}

bool transmission_tasks_manager::get_active(const std::string& kind, transmission_task& task) {
    return copy_from(active_of(kind), task);
}

bool transmission_tasks_manager::active_at(size_t index, const std::string& kind, transmission_task& task) {
    sequence* s = active_of(kind);
    // An index past the end reports false and leaves task untouched.
    if (!s || index >= s->size()) return false;
    task = (*s)[index];
    return true;
}

// Searches from the back, so the most recently activated file task is chosen, as start_task does
// when it needs a free slot.
bool transmission_tasks_manager::last_active_file_task(const std::string& kind, transmission_task& task) {
    sequence* s = active_of(kind);
    if (!s) return false;
    for (auto it = s->rbegin(); it != s->rend(); ++it)
        if (it->res_type == "file") {
            task = *it;
            return true;
        }
    return false;
}

// Scans from the front and skips folder rows, so the oldest waiting file task comes next.
bool transmission_tasks_manager::first_waiting_file_task(const std::string& kind, transmission_task& task) {
    sequence* s = waiting_of(kind);
    if (!s) return false;
    for (const auto& t : *s)
        if (t.res_type == "file") {
            task = t;
            return true;
        }
    return false;
}

void transmission_tasks_manager::update_active(const std::string& kind, const transmission_task& task) {
    sequence* s = active_of(kind);
    if (s) s->replace(task);
}

void transmission_tasks_manager::push_waiting(const std::string& kind, const transmission_task& task,
                                              bool at_end) {
    sequence* s = waiting_of(kind);
    if (!s) return;
    // A push at the front puts the task ahead of every waiting one, so it is the next file task
    // the scheduler finds.
    if (at_end)
        s->push_back(task);
    else
        s->push_front(task);
}

void transmission_tasks_manager::push_active(const std::string& kind, const transmission_task& task) {
    sequence* s = active_of(kind);
    if (!s) return;
    s->push_back(task);
    (kind == download_kind ? download_ran : upload_ran) = true;
    transfer_ran = true;
}

void transmission_tasks_manager::clear_ran(const std::string& kind) {
    (kind == download_kind ? download_ran : upload_ran) = false;
    // Clearing one kind also clears the overall flag.
    transfer_ran = false;
}

void transmission_tasks_manager::push_held(const std::string& kind, transmission_task task) {
    sequence* s = held_of(kind);
    if (!s) return;
    // A held task keeps no address, so a later download start asks for one again.
    task.res_transmission_url.clear();
    s->push_back(task);
    // Holding a task while nothing is active clears the ran flags, so no finish notice follows.
    if (active_of(kind)->empty()) clear_ran(kind);
}

void transmission_tasks_manager::erase_held(const std::string& kind, const transmission_task& task) {
    erase_from(held_of(kind), task.res_id);
}

void transmission_tasks_manager::erase_waiting(const std::string& kind, const transmission_task& task) {
    erase_from(waiting_of(kind), task.res_id);
}

void transmission_tasks_manager::erase_active(const std::string& kind, const transmission_task& task) {
    sequence* s = active_of(kind);
    if (!s) return;
    erase_from(s, task.res_id);
    // Emptying active clears the ran flags whatever the task's status.
    if (s->empty()) clear_ran(kind);
}

void transmission_tasks_manager::drop_active(const std::string& kind, const transmission_task& task) {
    sequence* s = active_of(kind);
    if (!s || task.res_id.empty()) return;
    erase_from(s, task.res_id);
    // Unlike erase_active, a task ending in error or completed leaves the flags set, so its kind
    // still gets its finish notice.
    if (s->empty() && task.task_status != "error" && task.task_status != "completed") clear_ran(kind);
}

uint32_t transmission_tasks_manager::get_task_count_locked(const std::string& kind) {
    lock_scope guard(options_lock, list_wait_ms);
    return kind == download_kind ? download_task_count : kind == upload_kind ? upload_task_count : 0;
}

void transmission_tasks_manager::requeue_to_start(const std::string& kind, const transmission_task& task) {
    // An active task is left as it is; a held one moves to the back of waiting, and only a task
    // new to the manager raises the count.
    if (find_active(kind, task.res_id)) return;
    const bool known = find_held(kind, task.res_id) || find_waiting(kind, task.res_id);
    if (find_held(kind, task.res_id)) erase_held(kind, task);
    if (!find_waiting(kind, task.res_id)) push_waiting(kind, task, true);
    if (!known) inc_task_count(kind);
}

void transmission_tasks_manager::hold_paused(const std::string& kind, transmission_task& task) {
    // Active is tried before waiting, and the stored copy replaces task, so the held entry keeps
    // the manager's fields rather than the request's.
    if (get_active(kind, task))
        erase_active(kind, task);
    else if (get_waiting(kind, task))
        erase_waiting(kind, task);
    if (!find_held(kind, task.res_id)) push_held(kind, task);
}

void transmission_tasks_manager::inc_task_count(const std::string& kind) {
    lock_scope guard(options_lock, list_wait_ms);
    if (kind == download_kind)
        ++download_task_count;
    else if (kind == upload_kind)
        ++upload_task_count;
}

void transmission_tasks_manager::dec_task_count(const std::string& kind) {
    lock_scope guard(options_lock, list_wait_ms);
    uint32_t* count = kind == download_kind ? &download_task_count
                      : kind == upload_kind ? &upload_task_count
                                            : nullptr;
    // Floors at zero, so an extra decrement cannot wrap the count.
    if (count && *count > 0) --*count;
}

uint32_t transmission_tasks_manager::active_count(const std::string& kind) {
    // Takes options_lock with no timeout.
    lock_scope guard(options_lock);
    const sequence* s = active_of(kind);
    return s ? static_cast<uint32_t>(s->size()) : 0;
}

uint32_t transmission_tasks_manager::max_running(const std::string& kind) {
    lock_scope guard(options_lock);
    return kind == download_kind ? max_downloading_task_count : max_uploading_task_count;
}

// ---------------------------------------------------------------- introspection

uint32_t transmission_tasks_manager::get_task_count(const std::string& kind) {
    return get_task_count_locked(kind);
}

namespace {

std::vector<std::string> ids_of(const task_sequence* s) {
    std::vector<std::string> ids;
    if (s)
        for (const auto& t : *s) ids.push_back(t.res_id);
    return ids;
}

}  // namespace

std::vector<std::string> transmission_tasks_manager::held_ids(const std::string& kind) {
    // An unknown kind takes the download lock and returns an empty list; ids come in sequence
    // order.
    lock_scope guard(kind == upload_kind ? upload_lock : download_lock, list_wait_ms);
    return ids_of(held_of(kind));
}

std::vector<std::string> transmission_tasks_manager::waiting_ids(const std::string& kind) {
    lock_scope guard(kind == upload_kind ? upload_lock : download_lock, list_wait_ms);
    return ids_of(waiting_of(kind));
}

std::vector<std::string> transmission_tasks_manager::active_ids(const std::string& kind) {
    lock_scope guard(kind == upload_kind ? upload_lock : download_lock, list_wait_ms);
    return ids_of(active_of(kind));
}
