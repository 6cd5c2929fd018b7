// New transfers: the selection or a previewed picture to download, files or
// a folder chosen to upload, and files and folders dropped on the window. Each
// becomes one "insert" for the task manager, which lists what it accepts.
#include "main/main_window.h"

#include "dialogs/set_save_path_window.h"
#include "main/transfer_tasks.h"
#include "platform/folders.h"
#include "runtime/json_helpers.h"
#include "runtime/log.h"
#include "uikit/file_chooser.h"

namespace {

constexpr const char* download_toast = "正在建立下载任务，请稍等...";
constexpr const char* upload_toast = "正在建立上传任务，请稍等...";

}  // namespace

std::string main_window::save_path() const {
    std::lock_guard<std::mutex> guard(state_lock);
    return download_save_path;
}

std::string main_window::upload_target_folder() const {
    const std::string current = get_current_folder_id();
    if (!current.empty()) return current;
    // Until the first listing arrives no folder is recorded, yet the window
    // stands on the root: an upload started then goes there. An empty target
    // would be refused by the service on every retry.
    return json_get_string(get_user_info(), "rootDirId");
}

bool main_window::ensure_download_folder(const Json::Value& dialog_tasks) {
    if (!save_path().empty() && path_as_default) return true;
    Json::Value param(Json::objectValue);
    param["user_id"] = std::to_string(signed_in_user_id());
    param["download_save_path"] = save_path();
    param["tasks"] = dialog_tasks;
    // The dialog stores its choice through "set_config" before it closes.
    return run_download_folder_dialog(param) != 2;
}

int main_window::run_download_folder_dialog(const Json::Value& param) {
    return set_save_path_window::show_modal(this, param);
}

void main_window::download_selected_items(uikit::control*) {
    std::vector<resource_item> items;
    {
        lock_scope guard(file_list_lock);
        for (const auto& [id, item] : selected_items) items.push_back(item);
    }
    if (items.empty()) return;
    Json::Value dialog_tasks(Json::arrayValue);
    for (const resource_item& item : items) dialog_tasks.append(transfer_tasks::save_path_dialog_task(item));
    if (!ensure_download_folder(dialog_tasks)) return;
    const std::string folder = save_path();
    if (folder.empty()) return;
    Json::Value tasks(Json::arrayValue);
    bool has_folder = false;
    for (const resource_item& item : items) {
        tasks.append(transfer_tasks::download_task(item, folder));
        has_folder = has_folder || item.res_type == "folder";
    }
    insert_download_tasks(tasks);
    if (has_folder) show_toast(download_toast, 1000);
}

void main_window::on_preview_download(const routed& m) {
    if (m.param.empty()) return;
    Json::Value dialog_tasks(Json::arrayValue);
    dialog_tasks.append(m.param);
    if (!ensure_download_folder(dialog_tasks)) return;
    const std::string folder = save_path();
    if (folder.empty()) return;
    Json::Value task = m.param;
    task["res_local_path"] = folder;
    Json::Value tasks(Json::arrayValue);
    tasks.append(task);
    insert_download_tasks(tasks);
}

void main_window::upload_files(uikit::control*) {
    uikit::chooser_request request;
    request.kind = uikit::chooser_request::open_files;
    request.title = "上传";
    request.initial_folder = platform::get_special_folder(platform::special_folder::desktop);
    if (request.initial_folder.empty()) request.initial_folder = "/";
    request.filters.push_back({"所有文件(*.*)", {"*.*"}});
    request.multiple = true;
    request.accept_folder = true;
    const uikit::chooser_result chosen = uikit::run_file_chooser(this, request);
    if (!chosen.ok || chosen.paths.empty()) return;
    const std::string remote = upload_target_folder();
    if (chosen.folder) {
        // A folder confirmed in the file chooser uploads as a folder would.
        Json::Value tasks(Json::arrayValue);
        tasks.append(transfer_tasks::chosen_folder_task(chosen.paths.front(), remote));
        insert_upload_tasks(tasks);
        show_toast(upload_toast, 1000);
        return;
    }
    Json::Value tasks(Json::arrayValue);
    for (const std::string& path : chosen.paths) tasks.append(transfer_tasks::upload_file_task(path, remote));
    insert_upload_tasks(tasks);
}

void main_window::upload_folder(uikit::control*) {
    uikit::chooser_request request;
    request.kind = uikit::chooser_request::choose_folder;
    request.title = "请选择要上传的文件夹";
    const uikit::chooser_result chosen = uikit::run_file_chooser(nullptr, request);
    if (!chosen.ok || chosen.paths.empty()) return;
    Json::Value tasks(Json::arrayValue);
    tasks.append(transfer_tasks::chosen_folder_task(chosen.paths.front(), upload_target_folder()));
    insert_upload_tasks(tasks);
    show_toast(upload_toast, 1000);
}

// Dropped paths arrive whole, whatever their length.
void main_window::on_drop_files(const std::vector<std::string>& paths) {
    bool has_folder = false;
    Json::Value tasks = transfer_tasks::dropped_upload_tasks(paths, upload_target_folder(), has_folder);
    if (tasks.empty()) return;
    insert_upload_tasks(tasks);
    if (has_folder) show_toast(upload_toast, 1000);
}
