// The buttons of the transfer lists: each row's pause/start, delete, browse,
// open and clean, and the lists' start-all/pause-all, cancel-all and clear.
// A row is the task's record; a handler reads it under its kind's list lock
// and talks to the task manager only after letting the lock go, because the
// status processing waits for the same lock while the manager answers.
#include "main/main_window.h"

#include "dialogs/message_box_window.h"
#include "main/transfer_row_look.h"
#include "main/transfer_tasks.h"
#include "runtime/download_file_records.h"
#include "runtime/download_folder.h"
#include "runtime/file_helpers.h"
#include "runtime/held_files.h"
#include "runtime/log.h"
#include "uikit/button.h"
#include "uikit/list.h"

#include <algorithm>
#include <string_view>

namespace {

constexpr const char* start_all_text = "全部开始";
constexpr const char* pause_all_text = "全部暂停";
constexpr const char* missing_local_text = "<f 2><c #333333>本地文件（夹）已修改或已删除！</c></f>";

std::string row_attribute(uikit::control* row, const char* key) {
    return row ? row->custom_attribute(key) : std::string();
}

}  // namespace

// The polling removes running rows on a router thread: the button may have
// gone with its row, so it is looked for among the rows, never followed.
bool main_window::read_clicked_row(uikit::control* button, resource_item& record, std::string* list_name,
                                   std::string* button_name) {
    for (transfer_kind kind : {transfer_kind::download, transfer_kind::upload}) {
        lock_scope guard(lists_lock(kind));
        for (bool finished : {false, true}) {
            uikit::list* list = find_list(kind, finished);
            uikit::control* row = row_holding(list, button);
            if (!row) continue;
            resource_item::from_list_item(row, record);
            if (list_name) *list_name = list->name();
            if (button_name) *button_name = button->name();
            return true;
        }
    }
    return false;
}

void main_window::on_transfer_task_button(uikit::control* button) {
    resource_item record;
    std::string name;
    if (!read_clicked_row(button, record, nullptr, &name)) return;
    if (name == "btnControlDownloadTask")
        on_download_task_control(button);
    else if (name == "btnControlUploadTask")
        on_upload_task_control(button);
    else if (name == "btnDeleteTask")
        on_delete_task(button);
    else if (name == "btnBrowseTask")
        on_browse_task(button);
    else if (name == "btnOpenFile")
        on_open_task_file(button);
    else if (name == "btnCleanTask")
        on_clean_task(button);
}

void main_window::on_transfer_bulk_button(uikit::control* button) {
    if (!button) return;
    const std::string name = button->name();
    if (name == "btnStartAllDownloadingTask")
        toggle_start_all_downloads(button);
    else if (name == "btnStartAllUploadingTask")
        toggle_start_all_uploads(button);
    else if (name == "btnCancelAllDownloadingTask")
        cancel_all_downloads();
    else if (name == "btnCancelAllUploadingTask")
        cancel_all_uploads();
    else if (name == "btnCleanAllDownloadFinishedTask")
        clean_finished_downloads();
    else if (name == "btnCleanAllUploadFinishedTask")
        clean_finished_uploads();
}

// A click the user made focuses the button; the retry timer's own click does
// not, so only the user's click starts the retry count again. The focus of
// the user's earlier click stays, so the timer's click is told apart too.
void main_window::reset_retries_on_user_click(uikit::control* button, transfer_kind kind,
                                              const std::string& key) {
    if (retry_timer_pressing) return;
    {
        lock_scope guard(lists_lock(kind));
        uikit::control* row = row_holding(find_list(kind, false), button);
        if (!row || !button->focused()) return;
        row->set_custom_attribute("retry_times", "0");
    }
    remove_retry_timer_by_key(key);
}

bool main_window::read_row_taking_press(transfer_kind kind, uikit::control* button, resource_item& record) {
    // The manager's answer to the first press may have come before the
    // second: the row then reads the other way, and the second press would
    // undo what the pair asked for.
    if (releasing_double_press) return false;
    lock_scope guard(lists_lock(kind));
    uikit::control* row = row_holding(find_list(kind, false), button);
    if (!row || !row->custom_attribute(unanswered_control_key).empty()) return false;
    resource_item::from_list_item(row, record);
    return true;
}

void main_window::on_download_task_control(uikit::control* button) {
    resource_item record;
    if (!read_row_taking_press(transfer_kind::download, button, record)) return;
    reset_retries_on_user_click(button, transfer_kind::download, "download:" + record.res_id);
    // A refused name cannot be downloaded, and its start would first delete
    // a file of that name as a partial one; a file changed since the engine
    // left it stays the user's whatever a start does.
    if (record.task_error_type == transfer_tasks::refused_name_error ||
        transfer_look::offers_no_start(record.task_status, record.task_error_type))
        return;
    Json::Value tasks(Json::arrayValue);
    tasks.append(transfer_tasks::task_json(record, record.task_status));
    const bool pause = record.task_status == "waiting" || record.task_status == "active";
    show_unanswered(transfer_kind::download, {record}, pause ? "pause" : "start",
                    [&](const std::function<void()>& stored) {
                        if (pause)
                            pause_download_tasks(std::move(tasks), stored);
                        else
                            start_download_tasks(std::move(tasks), stored);
                    });
}

void main_window::on_upload_task_control(uikit::control* button) {
    resource_item record;
    if (!read_row_taking_press(transfer_kind::upload, button, record)) return;
    reset_retries_on_user_click(button, transfer_kind::upload, "upload:" + record.res_id);
    Json::Value tasks(Json::arrayValue);
    tasks.append(transfer_tasks::task_json(record, record.task_status));
    const std::string& status = record.task_status;
    if (status == "waiting" || status == "active") {
        show_unanswered(transfer_kind::upload, {record}, "pause", [&](const std::function<void()>& stored) {
            pause_upload_tasks(std::move(tasks), stored);
        });
        return;
    }
    if (status == "error" || status == "retry") {
        // The local file or a folder is gone: starting again cannot help.
        const std::string& kind = record.task_error_type;
        if (kind == "error_local_file" || kind == "error_local_path" || kind == "error_remote_path") return;
    }
    show_unanswered(transfer_kind::upload, {record}, "start", [&](const std::function<void()>& stored) {
        start_upload_tasks(std::move(tasks), stored);
    });
}

void main_window::on_delete_task(uikit::control* button) {
    resource_item record;
    if (read_clicked_row(button, record)) {
        // The user's delete is no completion: "removed" keeps the manager from
        // announcing the end of all transfers when the last task goes.
        Json::Value tasks(Json::arrayValue);
        tasks.append(transfer_tasks::task_json(record, "removed"));
        if (record.task_type == "download") {
            remove_download_tasks(tasks);
            delete_unfinished_download_table_row(record);
            const auto file = let_go_of_download_file(record);
            if (file && path_exists(record.res_local_path)) transfer_tasks::delete_local_files({*file});
            remove_download_row(record.res_id);
        } else if (record.task_type == "upload") {
            remove_upload_tasks(tasks);
            delete_unfinished_upload_table_row(record);
            remove_upload_row(record.res_id);
        }
    }
    update_transfer_counts();
}

std::optional<transfer_tasks::local_file> main_window::let_go_of_download_file(const resource_item& record) {
    transfer_tasks::local_file file = download_row_file(record);
    file.identity = recorded_download_file(record.res_id);
    bool users = false;
    if (std::string holder, name; split_file_path(file.path, holder, name)) {
        const auto claim = download_records().judge(record.res_id, download_folder(file.folder, holder), name,
                                                    record.res_size);
        users = claim == download_file_records::claim::changed ||
                claim == download_file_records::claim::unverified;
        file.foreign_control = claim == download_file_records::claim::foreign_control;
    }
    download_records().forget(record.res_id);
    if (users) log_warning("main window: a deleted row's file changed since the engine left it; it is kept");
    if (users || file.path.empty()) return std::nullopt;
    return file;
}

void main_window::show_local_item(const std::string& path) {
    if (path_exists(path))
        show_in_explorer(path);
    else
        message_box_window::show(message_box_window::show_error, 0, this, missing_local_text);
}

void main_window::on_browse_task(uikit::control* button) {
    std::string list_name;
    resource_item record;
    if (!read_clicked_row(button, record, &list_name)) return;
    if (list_name == "downloadingList" || list_name == "downloadFinishList") {
        if (record.res_local_path.empty()) return;
        show_local_item(transfer_tasks::download_file_path(record.res_local_path, record.res_name));
    } else if (list_name == "uploadingList") {
        if (!record.res_local_path.empty()) show_local_item(record.res_local_path);
    } else if (list_name == "uploadFinishList") {
        if (record.res_remote_path.empty()) return;
        enum_remote_files(record.res_remote_path);
        if (auto* my_disk = dynamic_cast<uikit::option*>(control_named("optionMyDisk"))) {
            my_disk->set_selected(true, false);
            send_notify(my_disk, "click");
        }
    }
}

void main_window::on_open_task_file(uikit::control* button) {
    resource_item record;
    if (!read_clicked_row(button, record)) return;
    std::string path;
    if (record.task_type == "download") {
        if (!record.res_local_path.empty())
            path = transfer_tasks::download_file_path(record.res_local_path, record.res_name);
    } else if (record.task_type == "upload") {
        path = record.res_local_path;
    }
    if (!path.empty() && path_exists(path))
        shell_open(path);
    else
        message_box_window::show(message_box_window::show_error, 0, this, missing_local_text);
}

void main_window::on_clean_task(uikit::control* button) {
    resource_item record;
    std::string list_name;
    if (!read_clicked_row(button, record, &list_name)) return;
    if (record.task_type != "download" && record.task_type != "upload") return;
    // The row goes from the list it was found in, found there again; of the
    // file's finishes only its own leaves the table.
    const transfer_kind kind =
        list_name.rfind("download", 0) == 0 ? transfer_kind::download : transfer_kind::upload;
    int64_t table_row = 0;
    {
        lock_scope guard(lists_lock(kind));
        for (bool finished : {true, false}) {
            uikit::list* list = find_list(kind, finished);
            if (uikit::control* row = row_holding(list, button)) {
                if (finished) table_row = finished_table_row(row);
                if (kind == transfer_kind::download && !finished) release_row_file(row->name());
                list->remove(row);
                break;
            }
        }
    }
    if (!record.res_id.empty() && !record.res_name.empty())
        delete_finished_table_row(kind, record.res_id, table_row);
}

// The running rows of a kind as the manager takes them, each with its status.
Json::Value main_window::running_tasks(bool downloads, const char* fixed_status,
                                       std::vector<resource_item>* records) {
    Json::Value tasks(Json::arrayValue);
    lock_scope guard(downloads ? download_lists_lock : upload_lists_lock);
    uikit::list* list =
        dynamic_cast<uikit::list*>(control_named(downloads ? "downloadingList" : "uploadingList"));
    if (!list) return tasks;
    for (std::size_t i = 0; i < list->count(); ++i) {
        uikit::control* row = list->item_at(i);
        if (!row) continue;
        resource_item record;
        resource_item::from_list_item(row, record);
        tasks.append(transfer_tasks::task_json(record, fixed_status ? fixed_status : record.task_status));
        if (records) records->push_back(std::move(record));
    }
    return tasks;
}

Json::Value main_window::press_running_rows(bool downloads, const char* control,
                                            std::vector<std::string>& marked) {
    // Marked as they are read: the store of the press, on its own thread,
    // then has only the table to write, and is done before the request is.
    const bool start = std::string_view(control) == "start";
    Json::Value tasks(Json::arrayValue);
    lock_scope guard(downloads ? download_lists_lock : upload_lists_lock);
    uikit::list* list =
        dynamic_cast<uikit::list*>(control_named(downloads ? "downloadingList" : "uploadingList"));
    if (!list) return tasks;
    marked.reserve(list->count());
    for (std::size_t i = 0; i < list->count(); ++i) {
        uikit::control* row = list->item_at(i);
        if (!row) continue;
        resource_item record;
        resource_item::from_list_item(row, record);
        // A refused row still goes to the manager on a start, which keeps its
        // refusal and says so again; it is not shown as starting. A pause
        // would clear its refusal and offer its start again: it is left out.
        if (refused_row(record)) {
            if (start) tasks.append(transfer_tasks::task_json(record, record.task_status));
            continue;
        }
        // A row still pausing (its status not yet the manager's "pause")
        // starts as any other.
        tasks.append(transfer_tasks::task_json(record, record.task_status));
        row->set_custom_attribute(unanswered_control_key, control);
        marked.push_back(record.res_id);
    }
    return tasks;
}

// A row whose start is refused (a name no local file can take, a file the
// user changed since the engine left it) offers no start: the bulk buttons
// leave it as it is.
bool main_window::refused_row(const resource_item& record) {
    return record.task_type == "download" &&
           (record.task_error_type == transfer_tasks::refused_name_error ||
            transfer_look::offers_no_start(record.task_status, record.task_error_type));
}

void main_window::toggle_start_all(uikit::control* button, bool downloads) {
    // The second press of a double click repeats the first, as on a row's
    // button: taken as a press of its own it would undo what the pair asked.
    if (releasing_double_press) return;
    const std::string text = button->text();
    const bool start = text == start_all_text;
    if (!start && text != pause_all_text) return;
    button->set_text(start ? pause_all_text : start_all_text);
    const char* control = start ? "start" : "pause";
    std::vector<std::string> marked;
    Json::Value tasks = press_running_rows(downloads, control, marked);
    if (tasks.empty()) return;
    show_marked(downloads ? transfer_kind::download : transfer_kind::upload, std::move(marked), control,
                [&](const std::function<void()>& stored) {
                    if (start)
                        downloads ? start_all_download_tasks(std::move(tasks), stored)
                                  : start_all_upload_tasks(std::move(tasks), stored);
                    else
                        downloads ? pause_all_download_tasks(std::move(tasks), stored)
                                  : pause_all_upload_tasks(std::move(tasks), stored);
                });
}

void main_window::toggle_start_all_downloads(uikit::control* button) {
    toggle_start_all(button, true);
}

void main_window::toggle_start_all_uploads(uikit::control* button) {
    toggle_start_all(button, false);
}

std::size_t main_window::list_row_count(const char* list_name, CFastLock& lock) {
    lock_scope guard(lock);
    auto* list = dynamic_cast<uikit::list*>(control_named(list_name));
    return list ? list->count() : 0;
}

void main_window::empty_list(const char* list_name, CFastLock& lock) {
    lock_scope guard(lock);
    auto* list = dynamic_cast<uikit::list*>(control_named(list_name));
    if (!list) return;
    if (std::string(list_name) == "downloadingList") download_row_files().release_all(this);
    list->remove_all();
}

void main_window::cancel_all_downloads() {
    if (list_row_count("downloadingList", download_lists_lock) == 0) return;
    if (message_box_window::show(message_box_window::show_question, 0, this,
                                 "确定要取消所有进行中的任务吗？") != 1)
        return;
    remove_all_download_rows();
    update_transfer_counts();
}

void main_window::cancel_all_uploads() {
    if (list_row_count("uploadingList", upload_lists_lock) == 0) return;
    if (message_box_window::show(message_box_window::show_question, 0, this,
                                 "确定要取消所有进行中的任务吗？") != 1)
        return;
    remove_all_upload_rows();
    update_transfer_counts();
}

void main_window::remove_all_download_rows() {
    std::vector<resource_item> records;
    const Json::Value tasks = running_tasks(true, "safe_exit", &records);
    std::vector<transfer_tasks::local_file> paths;
    std::vector<std::string> ids;
    for (const resource_item& record : records) ids.push_back(record.res_id);
    delete_table_rows(transfer_kind::download, ids, false);
    for (const resource_item& record : records)
        if (auto file = let_go_of_download_file(record); file && path_exists(record.res_local_path))
            paths.push_back(std::move(*file));
    if (!tasks.empty()) remove_download_tasks(tasks);
    transfer_tasks::delete_local_files(paths);
    empty_list("downloadingList", download_lists_lock);
}

void main_window::remove_all_upload_rows() {
    std::vector<resource_item> records;
    // Cancelled by the user like a delete: no end-of-transfers notice follows.
    const Json::Value tasks = running_tasks(false, "removed", &records);
    std::vector<std::string> ids;
    for (const resource_item& record : records) ids.push_back(record.res_id);
    delete_table_rows(transfer_kind::upload, ids, false);
    if (!tasks.empty()) remove_upload_tasks(tasks);
    empty_list("uploadingList", upload_lists_lock);
}

void main_window::clean_finished_downloads() {
    if (list_row_count("downloadFinishList", download_lists_lock) == 0) return;
    if (message_box_window::show(message_box_window::show_question, 0, this,
                                 "确定要清除所有已完成的任务吗？") != 1)
        return;
    clear_download_finished_rows();
}

void main_window::clean_finished_uploads() {
    if (list_row_count("uploadFinishList", upload_lists_lock) == 0) return;
    if (message_box_window::show(message_box_window::show_question, 0, this,
                                 "确定要清除所有已完成的任务吗？") != 1)
        return;
    clear_upload_finished_rows();
}

std::vector<std::string> main_window::finished_ids(const char* list_name, CFastLock& lock) {
    std::vector<std::string> ids;
    lock_scope guard(lock);
    auto* list = dynamic_cast<uikit::list*>(control_named(list_name));
    if (!list) return ids;
    for (std::size_t i = 0; i < list->count(); ++i)
        if (uikit::control* row = list->item_at(i)) ids.push_back(row_attribute(row, "res_id"));
    return ids;
}

void main_window::clear_download_finished_rows() {
    delete_table_rows(transfer_kind::download, finished_ids("downloadFinishList", download_lists_lock), true);
    empty_list("downloadFinishList", download_lists_lock);
}

void main_window::clear_upload_finished_rows() {
    delete_table_rows(transfer_kind::upload, finished_ids("uploadFinishList", upload_lists_lock), true);
    empty_list("uploadFinishList", upload_lists_lock);
}
