// The dialogs the main window opens: settings, the download-folder choice, the
// move and restore pickers, properties and the cloud download entry. Each runs
// modally over the main window on the calling thread; what it changes comes
// back as routed messages ("set_config", the pickers' replies,
// "follow_location").
#include "main/main_window.h"

#include "dialogs/cloud_download_window.h"
#include "dialogs/config_window.h"
#include "dialogs/folder_picker_windows.h"
#include "dialogs/profile_window.h"
#include "dialogs/set_save_path_window.h"
#include "dialogs/window_common.h"
#include "login/l2_pswd_windows.h"
#include "runtime/json_helpers.h"
#include "runtime/log.h"

namespace {

// Runs one of the main window's dialogs; false when its skin cannot be read.
bool run_dialog(uikit::window& dialog, uikit::window* owner, const char* title) {
    // When the skin cannot be read, the failure is logged and false returned; every caller here
    // ignores the result.
    if (!dialog.create(owner, title, uikit::style_dialog)) {
        log_error(std::string("main window: cannot open ") + title);
        return false;
    }
    dialog.center();
    // Blocks on the calling thread until the dialog closes.
    run_modal_result(dialog);
    return true;
}

}  // namespace

void main_window::open_config_window() {
    Json::Value param(Json::objectValue);
    // Atomic settings are read one by one without the lock; only the path and the user info are
    // read under state_lock.
    param["finish_tip"] = finish_tip.load();
    param["run_startup"] = run_startup.load();
    {
        std::lock_guard<std::mutex> guard(state_lock);
        param["download_save_path"] = download_save_path;
        // A user info that is not an object is replaced by an empty object, so the dialog always
        // gets an object.
        param["user_info"] = user_info.isObject() ? user_info : Json::Value(Json::objectValue);
    }
    param["path_as_default"] = path_as_default.load();
    param["max_uploading_task_count"] = max_uploading_task_count.load();
    param["max_downloading_task_count"] = max_downloading_task_count.load();
    param["global_max_upload_speed"] = global_max_upload_speed.load();
    param["global_max_download_speed"] = global_max_download_speed.load();
    param["disable_sleep"] = disable_sleep.load();
    // The config window gets a source of second-password dialogs over its owner and a desktop
    // folder chooser.
    config_window config(l2_password_windows_over_owner(), choose_folder_from_desktop);
    config.set_param(param);
    run_dialog(config, this, "CloudClientConfig");
}

int main_window::open_set_save_path_window(const Json::Value& tasks) {
    Json::Value param(Json::objectValue);
    // Anything other than an array is replaced by an empty array.
    param["tasks"] = tasks.isArray() ? tasks : Json::Value(Json::arrayValue);
    param["user_id"] = std::to_string(signed_in_user_id());
    {
        std::lock_guard<std::mutex> guard(state_lock);
        param["download_save_path"] = download_save_path;
    }
    // Returns the dialog's own result code to the caller.
    return set_save_path_window::show_modal(this, param);
}

Json::Value main_window::folder_picker_param() {
    Json::Value param(Json::objectValue);
    {
        std::lock_guard<std::mutex> guard(state_lock);
        // The root id is read under state_lock because user_info is shared with other threads.
        param["root"] = json_get_string(user_info, "rootDirId");
    }
    param["parent_id"] = get_current_folder_id();
    // Iterates a copy of the selection; each id goes to "folders" when its type is "folder" and to
    // "files" otherwise, and append creates each array on first use.
    for (const auto& [id, item] : selected_items_copy())
        param[item.res_type == "folder" ? "folders" : "files"].append(item.res_id);
    return param;
}

void main_window::open_move_picker() {
    // With nothing selected, no picker opens.
    if (selected_items.empty()) return;
    move_file_window picker;
    picker.set_param(folder_picker_param());
    run_dialog(picker, this, "CloudClientMoveFileWnd");
}

void main_window::open_restore_picker() {
    if (selected_items.empty()) return;
    recovery_file_window picker;
    picker.set_param(folder_picker_param());
    run_dialog(picker, this, "CloudClientRecoveryFileWnd");
}

void main_window::open_profile_window(const Json::Value& data) {
    profile_window profile;
    profile.set_param(data);
    run_dialog(profile, this, "CloudClienResourceProfile");
}

void main_window::restore_recycle_items(uikit::control*) {
    open_restore_picker();
}

void main_window::show_cloud_download_window(uikit::control*) {
    cloud_download_window dialog;
    run_dialog(dialog, this, "CloudClientOfflineDownload");
}

void main_window::on_get_resource_info_response(const routed& m) {
    // Any code other than "10200" is dropped silently, and so is a reply with no data.
    if (json_get_string(m.param, "code") != "10200") return;
    const Json::Value& data = m.param["data"];
    if (data.isNull()) return;
    open_profile_window(data);
}
