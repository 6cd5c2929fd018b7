/*
 * Offline-download dialog: show_modal creates it over the owner, centres it and runs it modally,
 * and both the close button and OK end it with 2. The new-BT-task button opens a file chooser, and
 * each chosen path becomes its own parse_bt_file message posted to orlo_core without waiting for a
 * reply. The routing client starts in the constructor and stops in the destructor, so the dialog
 * can post for its whole life.
 */
#include "dialogs/cloud_download_window.h"

#include "dialogs/window_common.h"
#include "messages/cloud_download_window.h"
#include "messages/orlo_core.h"
#include "platform/folders.h"
#include "runtime/file_helpers.h"
#include "runtime/log.h"

cloud_download_window::cloud_download_window() : msg_routine_client(cloud_download_window_msg::routing_name) {
    start();
}

cloud_download_window::~cloud_download_window() {
    stop();
}

int cloud_download_window::show_modal(uikit::window* owner) {
    cloud_download_window dialog;
    if (!dialog.create(owner, "CloudClientOfflineDownload", uikit::style_dialog)) {
        log_error("cloud download: CloudDownloadWnd.xml cannot be read");
        return 0;
    }
    dialog.center();
    return run_modal_result(dialog);
}

void cloud_download_window::init_window() {
    set_title("Orlo云盘");
    set_program_icon(*this);
}

// Allows several files at once with a torrent filter and an everything filter; when the desktop
// folder is unknown the chooser opens at "/". ofn_folder_hook lets a typed or selected folder be
// the answer as well.
uikit::chooser_request cloud_download_window::torrent_request() {
    uikit::chooser_request request;
    request.kind = uikit::chooser_request::open_files;
    request.title = "请选择BT种子文件";
    request.initial_folder = platform::get_special_folder(platform::special_folder::desktop);
    if (request.initial_folder.empty()) request.initial_folder = "/";
    request.filters = {{"种子文件(*.torrent)", {"*.torrent"}}, {"所有文件(*.*)", {"*.*"}}};
    request.multiple = true;
    ofn_folder_hook(request);
    return request;
}

// A cancelled chooser posts nothing and empty paths are skipped; choosing three files posts three
// messages, each with the full path and its file name.
void cloud_download_window::parse_bt_file() {
    const uikit::chooser_result answer = uikit::run_file_chooser(this, torrent_request());
    if (!answer.ok) return;
    // A chosen folder is one path of its own, like each chosen file.
    for (const std::string& path : answer.paths) {
        if (path.empty()) continue;
        Json::Value message(Json::objectValue);
        message["msg"] = orlo_core_msg::parse_bt_file;
        message["param"]["bt_file_path"] = path;
        message["param"]["bt_file_name"] = file_name_of_path(path);
        msg_routine_client::post_message(orlo_core_msg::routing_name, message);
    }
}

void cloud_download_window::notify(uikit::notification& n) {
    try {
        if (n.type != "click" || !n.sender) return;
        const std::string name = n.sender->name();
        if (name == "btnClose" || name == "btnOK")
            close(2);
        else if (name == "btnNewBTTask")
            parse_bt_file();
    } catch (...) {
        log_warning("cloud download: a notification handler failed");
    }
}

void cloud_download_window::center_window() {
    ::center_window(*this);
}
