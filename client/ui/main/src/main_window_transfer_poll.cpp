// The one-second poll of the two transfer controllers and what their answers
// change: progress, completion, failures with their automatic retries, the
// counts on the transfer view and the notices above the taskbar.
#include "main/main_window.h"
#include "main/transfer_row_look.h"
#include "main/transfer_tasks.h"

#include "messages/aria2_controller.h"
#include "messages/mini_file_downloader.h"
#include "messages/upload_controller.h"
#include "runtime/download_file_records.h"
#include "runtime/download_folder.h"
#include "runtime/download_refusals.h"
#include "runtime/file_helpers.h"
#include "runtime/json_helpers.h"
#include "runtime/log.h"
#include "runtime/text.h"
#include "uikit/button.h"

#include <cstdlib>
#include <filesystem>

namespace {

// The retry waits grow in steps of 5 s. Tests may shorten the step through
// the environment; nothing else changes it.
unsigned retry_delay_ms(uint32_t retry) {
    static const unsigned step = [] {
        const char* text = std::getenv("VELTRA_RETRY_STEP_MS");
        const unsigned value = text ? static_cast<unsigned>(std::strtoul(text, nullptr, 10)) : 0;
        return value > 0 ? value : 5000u;
    }();
    return step == 5000u ? transfer_look::retry_wait_ms(retry) : retry * step;
}

// The non-empty "result" array of one member of the engine's answer; null otherwise.
const Json::Value* engine_results(const Json::Value& param, const char* member) {
    const Json::Value& part = param[member];
    if (!part.isObject() || part.empty()) return nullptr;
    const Json::Value& result = part["result"];
    return result.isArray() ? &result : nullptr;
}

const Json::Value* upload_results(const Json::Value& param, const char* member) {
    const Json::Value& part = param[member];
    return part.isArray() && !part.empty() ? &part : nullptr;
}

std::string text_member(const Json::Value& object, const char* key) {
    const Json::Value& v = object[key];
    return v.isString() ? v.asString() : std::string();
}

// The engine joins a folder and a name in its own way ("//" at a folder's end).
bool same_local_file(const std::string& reported, const std::string& own) {
    return !reported.empty() && !own.empty() &&
           std::filesystem::path(reported).lexically_normal() ==
               std::filesystem::path(own).lexically_normal();
}

}  // namespace

// --- the poll

void main_window::query_download() {
    Json::Value request(Json::objectValue);
    request["msg"] = aria2_controller_msg::query_download;
    request["param"] = Json::nullValue;
    post_to(aria2_controller_msg::routing_name, std::move(request));
}

void main_window::query_upload() {
    Json::Value request(Json::objectValue);
    request["msg"] = upload_controller_msg::query_upload;
    request["param"] = Json::nullValue;
    post_to(upload_controller_msg::routing_name, std::move(request));
}

void main_window::on_query_download_response(const routed& m) {
    process_download_status(m.param);
}

void main_window::on_query_upload_response(const routed& m) {
    process_upload_status(m.param);
}

void main_window::process_download_status(const Json::Value& param) {
    if (!param.isObject() || param.empty()) return;
    if (const Json::Value* active = engine_results(param, "active")) {
        std::vector<resource_item> written;
        for (const Json::Value& element : *active) {
            if (!element.isObject() || element.empty() || ending) continue;
            resource_item item;
            item.res_id = text_member(element, "gid");
            if (item.res_id.empty() || !read_download_row(item)) continue;
            // An answer asked for before the user paused the task, or before it
            // failed, still lists it as running: only a running task becomes active.
            if (item.task_status == "pause" || item.task_status == "error") continue;
            item.res_completed_length = wstring_to_int64(text_member(element, "completedLength"));
            item.speed = wstring_to_int64(text_member(element, "downloadSpeed"));
            item.total_length = wstring_to_int64(text_member(element, "totalLength"));
            item.task_status = "active";
            if (item.speed != 0) item.retry_times = 0;
            update_download_row(item);
            written.push_back(std::move(item));
        }
        write_polled_rows(transfer_kind::download, std::move(written));
    }
    const Json::Value* stopped = engine_results(param, "stopped");
    if (!stopped) return;
    Json::Value removal(Json::arrayValue);
    // Failed rows change only once the manager has let go of their tasks.
    std::vector<resource_item> failed;
    for (const Json::Value& element : *stopped) {
        if (!element.isObject() || element.empty() || ending) continue;
        resource_item item;
        item.res_id = text_member(element, "gid");
        const std::string code = text_member(element, "errorCode");
        const std::string completed = text_member(element, "completedLength");
        const std::string total = text_member(element, "totalLength");
        if (item.res_id.empty() || code == "31") continue;
        if (code == "0") {
            const Json::Value& files = element["files"];
            std::string path, uri;
            if (files.isArray() && !files.empty() && files[0].isObject()) {
                path = text_member(files[0], "path");
                const Json::Value& uris = files[0]["uris"];
                if (uris.isArray() && !uris.empty() && uris[0].isObject()) uri = text_member(uris[0], "uri");
            }
            if (!read_download_row(item)) continue;
            // The row finishes only with its own file: an engine task that
            // wrote another file is not the row's.
            if (!same_local_file(path,
                                 transfer_tasks::download_file_path(item.res_local_path, item.res_name))) {
                log_warning("main window: the engine finished a file that is not its row's");
                continue;
            }
            // The engine writes no file of length 0: fetch it directly.
            if (completed == "0" && total == "0" && !uri.empty() && !path.empty()) {
                Json::Value fetch(Json::objectValue);
                fetch["msg"] = mini_file_downloader_msg::download_file;
                fetch["param"]["download_url"] = uri;
                fetch["param"]["save_full_path"] = path;
                post_to(mini_file_downloader_msg::routing_name, std::move(fetch));
            }
            if (!download_file_whole(item)) {
                log_warning("main window: a download the engine finished has no whole file on the disk");
                transfer_failed = true;
                item.task_status = "error";
                item.res_completed_length = 0;
                item.task_error_message = transfer_look::download_file_gone_text;
                item.task_error_type = "error_local_file";
                removal.append(transfer_tasks::task_json(item, item.task_status));
                failed.push_back(std::move(item));
                continue;
            }
            if (!download_records().written_by_engine(item.res_id)) {
                // The engine found the file whole without writing it: the
                // bytes are someone else's, written before its first open,
                // or the control data that told its gaps went before then.
                log_warning("main window: a download the engine finished holds bytes it never wrote");
                refuse_download(
                    item,
                    download_records().refusal(item.res_id).value_or(download_file_records::claim::changed));
                removal.append(transfer_tasks::task_json(item, item.task_status));
                failed.push_back(std::move(item));
                continue;
            }
            // The finished row's file is the user's from now on.
            download_records().forget(item.res_id);
            item.res_finished_date = now_text();
            item.res_completed_length = item.res_size;
            item.task_status = "completed";
            removal.append(transfer_tasks::task_json(item, item.task_status));
            const int64_t finished_row = write_table_rows(transfer_kind::download, {item}).front();
            if (remove_download_row(item.res_id)) {
                update_transfer_counts();
                add_download_finished_row(item, finished_row);
            }
            continue;
        }
        if (!read_download_row(item)) continue;
        if (const auto refused = download_records().refusal(item.res_id)) {
            // The engine was kept from a file that is not the row's own.
            refuse_download(item, *refused);
        } else if (code == "9") {
            transfer_failed = true;
            item.task_status = "error";
            item.res_completed_length = 0;
            item.task_error_message = transfer_look::disk_full_error_text;
            item.task_error_type = "error_disk_space_limit";
        } else {
            // A report for a task already waiting for its retry changes nothing.
            if (item.task_status == "retry") continue;
            fail_download(item, code);
        }
        removal.append(transfer_tasks::task_json(item, item.task_status));
        failed.push_back(std::move(item));
    }
    // The removal returns once the manager has handled it: a start pressed as
    // soon as a failure shows is never undone by it.
    remove_download_tasks(removal);
    for (const resource_item& item : failed) {
        if (item.task_status == "retry")
            start_retry_timer("download:" + item.res_id, retry_delay_ms(item.retry_times));
        update_download_row(item);
        update_download_table_row(item);
        update_transfer_counts();
    }
    // While a failure stands, every pass over stopped downloads repeats it.
    if (!stopped->empty() && transfer_failed) show_download_failed_tip();
}

void main_window::refuse_download(resource_item& item, download_file_records::claim why) {
    transfer_failed = true;
    item.task_status = "error";
    item.res_completed_length = 0;
    const bool changed = why == download_file_records::claim::changed;
    item.task_error_type = changed ? download_changed_file_error : "error_local_file";
    item.task_error_message = changed ? download_changed_file_text
                              : why == download_file_records::claim::foreign_control
                                  ? download_foreign_control_text
                                  : download_foreign_file_text;
    // A file written into is the user's for good: every later start says
    // so, and the row's delete leaves it.
    if (changed) download_records().refuse(item.res_id);
}

void main_window::fail_download(resource_item& item, const std::string& code) {
    const bool expired = code == "22";
    item.res_completed_length = 0;
    item.task_error_type = "error_network";
    if (item.retry_times < transfer_look::max_retries) {
        item.task_error_message = expired ? transfer_look::download_expired_retry_text(item.retry_times + 1)
                                          : transfer_look::download_retry_text(item.retry_times + 1);
        item.task_status = "retry";
        item.retry_times += 1;
    } else {
        transfer_failed = true;
        item.task_status = "error";
        item.task_error_message = expired ? std::string(transfer_look::download_expired_error_text)
                                          : transfer_look::download_error_text(code);
    }
}

std::string main_window::recorded_download_file(const std::string& res_id) {
    const auto own = download_records().find(res_id);
    return own ? own->identity : std::string();
}

bool main_window::download_file_whole(const resource_item& item) {
    const transfer_tasks::local_file file = download_row_file(item);
    std::string holder, name;
    if (!split_file_path(file.path, holder, name)) return false;
    file_state state;
    // Only the file made for the row: one of the right size put in its place
    // is the user's, not the download.
    const std::string own = recorded_download_file(item.res_id);
    return !own.empty() && download_folder(file.folder, holder).identity(name, &state) == own &&
           state.size == item.res_size;
}

void main_window::process_upload_status(const Json::Value& param) {
    if (!param.isObject() || param.empty()) return;
    if (const Json::Value* active = upload_results(param, "active")) {
        std::vector<resource_item> written;
        for (const Json::Value& element : *active) {
            if (!element.isObject() || element.empty() || ending) continue;
            resource_item item;
            item.res_id = text_member(element, "resId");
            if (item.res_id.empty() || !read_upload_row(item)) continue;
            // As for downloads: an answer asked for before the pause lists it still.
            if (item.task_status == "pause") continue;
            item.res_completed_length = json_get_int64("completedLength", element);
            item.speed = json_get_int64("uploadSpeed", element);
            item.total_length = json_get_int64("totalLength", element);
            item.task_status = "active";
            if (item.speed != 0) item.retry_times = 0;
            update_upload_row(item);
            written.push_back(std::move(item));
        }
        write_polled_rows(transfer_kind::upload, std::move(written));
    }
    if (const Json::Value* finished = upload_results(param, "stopped")) {
        Json::Value removal(Json::arrayValue);
        std::set<std::string> reloaded;  // each destination folder once per answer
        std::vector<resource_item> done;
        for (const Json::Value& element : *finished) {
            if (!element.isObject() || element.empty() || ending) continue;
            resource_item item;
            item.res_id = text_member(element, "resId");
            if (item.res_id.empty() || !read_upload_row(item)) continue;
            item.res_completed_length = item.res_size;
            item.task_status = "completed";
            item.res_finished_date = now_text();
            done.push_back(std::move(item));
        }
        // The pass's finished rows are written together, before they move.
        const std::vector<int64_t> finished_rows = write_table_rows(transfer_kind::upload, done);
        for (std::size_t at = 0; at < done.size(); ++at) {
            resource_item& item = done[at];
            if (remove_upload_row(item.res_id)) {
                update_transfer_counts();
                add_upload_finished_row(item, finished_rows[at]);
            }
            // The uploaded item shows in its folder without a refresh by hand.
            if (reloaded.insert(item.res_remote_path).second) flush_remote_files(item.res_remote_path);
            get_user_quota();
            removal.append(transfer_tasks::task_json(item, item.task_status));
        }
        remove_upload_tasks(removal);
    }
    if (const Json::Value* failed = upload_results(param, "error")) {
        Json::Value removal(Json::arrayValue);
        std::vector<resource_item> changed;
        for (const Json::Value& element : *failed) {
            if (!element.isObject() || element.empty() || ending) continue;
            resource_item item;
            item.res_id = text_member(element, "resId");
            if (item.res_id.empty() || !read_upload_row(item) || item.task_status == "retry") continue;
            item.res_completed_length = 0;
            item.task_error_type = "error_network";
            // An upload whose answer was lost and could not be checked may be
            // stored: a start the user did not ask for could only ask again
            // or send it twice. Its own text says so, and that starting the
            // row again checks first; it waits for the user.
            bool unknown = false;
            json_get_bool("outcomeUnknown", element, unknown);
            const std::string own = text_member(element, "errorMessage");
            if (unknown && !own.empty()) {
                transfer_failed = true;
                item.task_status = "error";
                item.task_error_message = own;
            } else if (item.retry_times < transfer_look::max_retries) {
                item.task_error_message = transfer_look::upload_retry_text(item.retry_times + 1);
                item.task_status = "retry";
                item.retry_times += 1;
            } else {
                transfer_failed = true;
                item.task_status = "error";
                bool local = false;
                json_get_bool("localFailure", element, local);
                item.task_error_message = local && !own.empty() ? own : transfer_look::upload_error_text;
            }
            removal.append(transfer_tasks::task_json(item, item.task_status));
            changed.push_back(std::move(item));
        }
        // The manager lets go of the failed tasks (it has when the call
        // returns) before their rows offer a start: a start pressed as soon as
        // the failure shows is never undone by this removal.
        remove_upload_tasks(removal);
        for (const resource_item& item : changed) {
            if (item.task_status == "retry")
                start_retry_timer("upload:" + item.res_id, retry_delay_ms(item.retry_times));
            update_upload_row(item);
            update_upload_table_row(item);
            update_transfer_counts();
        }
        // As for downloads: each pass over failed uploads repeats a standing failure.
        if (transfer_failed) show_upload_failed_tip();
    }
}

// --- retry timers

unsigned main_window::start_retry_timer(const std::string& key, unsigned delay_ms) {
    lock_scope guard(retry_timers_lock);
    if (++next_retry_timer_id > last_retry_timer_id) next_retry_timer_id = first_retry_timer_id;
    const unsigned id = next_retry_timer_id;
    retry_timers.emplace(id, key);
    set_timer(id, delay_ms);
    return id;
}

void main_window::remove_retry_timer_by_key(const std::string& key) {
    if (key.empty()) return;
    lock_scope guard(retry_timers_lock);
    for (auto it = retry_timers.begin(); it != retry_timers.end(); ++it) {
        if (it->second == key) {
            retry_timers.erase(it);
            return;
        }
    }
}

void main_window::on_retry_timer(unsigned id) {
    std::string key;
    {
        lock_scope guard(retry_timers_lock);
        auto it = retry_timers.find(id);
        if (it == retry_timers.end()) return;
        key = it->second;
    }
    const auto colon = key.find(':');
    if (colon == std::string::npos || colon + 1 >= key.size()) return;
    const std::string kind_text = key.substr(0, colon);
    resource_item item;
    item.res_id = key.substr(colon + 1);
    transfer_kind kind;
    if (kind_text == "download")
        kind = transfer_kind::download;
    else if (kind_text == "upload")
        kind = transfer_kind::upload;
    else
        return;
    if (!read_task_row(kind, item) || item.task_status != "retry") return;
    uikit::control* button = nullptr;
    {
        lock_scope guard(lists_lock(kind));
        uikit::list* list = find_list(kind, false);
        uikit::control* row = list ? list->row(item.res_id) : nullptr;
        if (row)
            button = row->find(kind == transfer_kind::download ? "btnControlDownloadTask"
                                                               : "btnControlUploadTask");
    }
    // The click handler takes the list lock itself.
    if (!button) return;
    retry_timer_pressing = true;
    send_notify(button, "click");
    retry_timer_pressing = false;
}

// --- counts, badge and notices

void main_window::look_up_count_controls() {
    // Every main window skin has the download option: without it the layout is not there yet.
    uikit::control* download = find_control("optionDownload", 0);
    if (!download) return;
    download_option = download;
    upload_option = find_control("optionUpload", 0);
    offline_option = find_control("optionOfflineDownload", 0);
    offline_downloading_list = dynamic_cast<uikit::list*>(find_control("offlineDownloadingList", 0));
    transfer_badge = find_control("red_dot", 0);
    count_controls_known = true;
}

void main_window::update_transfer_counts() {
    if (ending) return;
    if (!count_controls_known) look_up_count_controls();
    if (!count_controls_known) return;
    uikit::list* downloads = find_downloading_list();
    uikit::list* uploads = find_uploading_list();
    const int d = downloads ? static_cast<int>(downloads->count()) : 0;
    const int u = uploads ? static_cast<int>(uploads->count()) : 0;
    uikit::list* offline = offline_downloading_list;
    const int o = offline ? static_cast<int>(offline->count()) : 0;
    transfer_count = d + u + o;
    if (uikit::control* option = download_option) option->set_text(transfer_look::download_option_text(d));
    if (uikit::control* option = upload_option) option->set_text(transfer_look::upload_option_text(u));
    if (uikit::control* option = offline_option) option->set_text(transfer_look::offline_option_text(o));
    uikit::control* dot = transfer_badge;
    if (!dot) return;
    dot->set_visible(false);
    const int count = transfer_count;
    if (count < 1) return;
    const transfer_look::badge b = transfer_look::badge_for(count);
    dot->set_text(b.text);
    dot->set_bk_image(b.image);
    dot->set_fixed_width(b.width);
    dot->set_fixed_height(b.height);
    dot->set_text_padding({b.pad_left, b.pad_top, b.pad_right, b.pad_bottom});
    // A floating badge takes its size from its position.
    uikit::rect at = dot->pos();
    at.right = at.left + b.width;
    at.bottom = at.top + b.height;
    dot->set_pos(at);
    dot->set_visible(true);
}

void main_window::show_finish_notice(const Json::Value& param) {
    finish_tip_window* notice = finish_notice;
    if (!finish_tip || !notice || ending) return;
    notice->set_param(param);
    notice->place_above_taskbar();
    notice->show_tip(true, true);
}

void main_window::show_download_finish_tip() {
    if (transfer_failed) return;
    Json::Value param(Json::objectValue);
    param["type"] = "download_finish";
    param["path"] = current_settings().download_save_path;
    show_finish_notice(param);
}

void main_window::show_download_failed_tip() {
    Json::Value param(Json::objectValue);
    param["type"] = "download_failed";
    show_finish_notice(param);
}

void main_window::show_upload_failed_tip() {
    Json::Value param(Json::objectValue);
    param["type"] = "upload_failed";
    show_finish_notice(param);
}
