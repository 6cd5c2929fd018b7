/*
 * Asks where to download one or more cloud items and sends the chosen folder to the main window.
 * The dialog shows the first item's name, its icon or thumbnail, the total size, the target folder
 * and the free space of that folder's file system. show_modal builds the dialog and calls
 * set_param before create, so the texts are already stored under values_lock when init_window
 * reads them; it returns the modal result. browse picks a folder through the injected chooser and
 * updates the path and free space. confirm checks the path, sends it with the default-path flag
 * through send_and_wait and closes with 1; cancel or close gives 2.
 */
#include "dialogs/set_save_path_window.h"

#include "dialogs/message_box_window.h"
#include "dialogs/window_common.h"
#include "messages/main_window.h"
#include "messages/set_save_path_window.h"
#include "platform/folders.h"
#include "runtime/file_helpers.h"
#include "runtime/json_helpers.h"
#include "runtime/log.h"
#include "runtime/text.h"
#include "uikit/button.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>

namespace {

// The first 50 characters; nothing marks a cut.
std::string first50(const std::string& text) {
    // Counts UTF-16 units: a 60-unit name keeps its first 50.
    const std::u16string units = utf8_to_wide(text);
    if (units.size() <= 50) return text;
    return wide_to_utf8(units.substr(0, 50));
}

// The callers send sizes as reals; anything but a number counts 0.
uint64_t read_size(const Json::Value& task) {
    const Json::Value& v = task["res_size"];
    // Checked in this order: a non-negative integer is taken as is, a negative one gives 0, and
    // any other real is truncated, so 1536.7 gives 1536.
    if (v.isUInt64()) return v.asUInt64();
    if (v.isInt64()) return v.asInt64() < 0 ? 0 : static_cast<uint64_t>(v.asInt64());
    if (v.isDouble()) return v.asDouble() > 0 ? static_cast<uint64_t>(v.asDouble()) : 0;
    return 0;
}

bool is_folder(const Json::Value& task) {
    return json_get_string(task, "res_type") == "folder";
}

std::string big_icon(const Json::Value& task) {
    std::string ext = json_get_string(task, "res_ext");
    // An explicit extension wins even for a folder; only an empty one with res_type "folder" falls
    // back to the folder icon.
    if (ext.empty() && is_folder(task)) ext = "folder";
    return "file='" + file_icon_big(ext) + "' dest='18,14,58,54'";
}

}  // namespace

set_save_path_window::set_save_path_window(folder_chooser choose)
    : msg_routine_client(set_save_path_window_msg::routing_name), choose_folder(std::move(choose)) {
    // An empty chooser falls back to the desktop folder picker.
    if (!choose_folder) choose_folder = choose_folder_from_desktop;
    start();
}

set_save_path_window::~set_save_path_window() {
    stop();
}

int set_save_path_window::show_modal(uikit::window* owner, const Json::Value& param, folder_chooser choose) {
    set_save_path_window dialog(std::move(choose));
    dialog.set_param(param);
    if (!dialog.create(owner, "CloudClientSetSavePath", uikit::style_dialog)) {
        log_error("download folder: SetSavePathWnd.xml cannot be read");
        // 0 tells the caller the dialog never opened.
        return 0;
    }
    dialog.center();
    return run_modal_result(dialog);
}

void set_save_path_window::set_param(const Json::Value& param) {
    if (!param.isObject() || param.empty()) return;
    const std::string user_id = json_get_string(param, "user_id");
    const Json::Value& tasks = param["tasks"];
    const Json::ArrayIndex count = tasks.isArray() ? tasks.size() : 0;
    // An empty list reads as "several" with no first item, as the size rule does.
    const Json::Value first = count > 0 ? tasks[0] : Json::Value(Json::objectValue);
    std::string name = first50(json_get_string(first, "res_name"));
    std::string size = "文件大小：";
    std::string image = big_icon(first);
    const std::string thumbnail =
        landscape_thumbnail(user_id, json_get_string(first, "res_id"), json_get_string(first, "res_ext"));
    if (!thumbnail.empty()) image = thumbnail_image(thumbnail);
    if (count == 1) {
        size += is_folder(first) ? std::string("-") : format_size(read_size(first));
    } else {
        // Three files of 100, 200 and 300 bytes named first "a.txt" give "a.txt 等3个文件（夹）" and the
        // formatted sum of 600 bytes; a sum of 0, as with zero-size files or no tasks, shows "-".
        name += " 等" + std::to_string(count) + "个文件（夹）";
        uint64_t sum = 0;
        for (Json::ArrayIndex i = 0; i < count; ++i) {
            // A folder's size is unknown here, and so is the sum.
            if (is_folder(tasks[i])) {
                sum = 0;
                break;
            }
            sum += read_size(tasks[i]);
        }
        size += sum != 0 ? format_size(sum) : std::string("-");
    }
    // Everything is computed first; the lock is held only to store the four results.
    std::lock_guard<std::mutex> guard(values_lock);
    name_text = name;
    size_text = size;
    icon = image;
    // Stored even when empty; init_window then shows the system Downloads folder instead.
    folder = json_get_string(param, "download_save_path");
}

std::string set_save_path_window::name_line() const {
    std::lock_guard<std::mutex> guard(values_lock);
    return name_text;
}

std::string set_save_path_window::size_line() const {
    std::lock_guard<std::mutex> guard(values_lock);
    return size_text;
}

std::string set_save_path_window::icon_image() const {
    std::lock_guard<std::mutex> guard(values_lock);
    return icon;
}

std::string set_save_path_window::free_space_text(const std::string& folder) {
    // An empty result means the free space is unknown.
    if (folder.empty()) return {};
    // A folder still to be made (the default download folder before the first
    // download) gets the free space of its nearest existing parent, where it will be.
    std::string existing = folder;
    struct statvfs fs {};
    while (statvfs(existing.c_str(), &fs) != 0) {
        // Only a missing path is walked upward, and only an absolute one; any other error, a
        // relative path or a failing root gives an empty text.
        if ((errno != ENOENT && errno != ENOTDIR) || existing.front() != '/' || existing == "/") return {};
        // Drops the last component: "/home/u/Downloads/new" becomes "/home/u/Downloads", and
        // "/new" becomes "/" because the cut keeps at least one character.
        existing = existing.substr(0, std::max<std::size_t>(existing.find_last_of('/'), 1));
    }
    // All free bytes of the file system, also those kept for the superuser.
    const uint64_t free_bytes = static_cast<uint64_t>(fs.f_bfree) * fs.f_frsize;
    return "剩余空间：" + format_size(free_bytes);
}

void set_save_path_window::init_window() {
    set_title("Orlo云盘");
    set_program_icon(*this);
    std::string shown;
    {
        std::lock_guard<std::mutex> guard(values_lock);
        if (auto* name = find_control("textFileName", 0)) name->set_text(name_text);
        if (auto* size = find_control("textFileSize", 0)) size->set_text(size_text);
        if (auto* type = find_control("labelFileType", 0); type && !icon.empty()) type->set_bk_image(icon);
        shown = folder;
    }
    // The platform lookup runs after the lock is released.
    if (shown.empty()) shown = platform::get_special_folder(platform::special_folder::downloads);
    if (auto* path = find_control("editPath", 0)) {
        path->set_text(shown);
        path->set_tooltip(shown);
    }
    if (auto* remain = find_control("textRemain", 0)) remain->set_text(free_space_text(shown));
}

void set_save_path_window::browse() {
    const std::string chosen = choose_folder ? choose_folder(this, "请选择下载保存位置") : std::string{};
    // An empty result or a refused folder leaves the dialog as it was.
    if (chosen.empty() || refuse_download_folder(this, chosen)) return;
    if (auto* path = find_control("editPath", 0)) {
        path->set_text(chosen);
        path->set_tooltip(chosen);
    }
    // A file system whose free space cannot be read keeps the text shown so far.
    const std::string remain_text = free_space_text(chosen);
    if (auto* remain = find_control("textRemain", 0); remain && !remain_text.empty())
        remain->set_text(remain_text);
}

void set_save_path_window::confirm() {
    auto* path = find_control("editPath", 0);
    const std::string chosen = path ? path->text() : std::string{};
    if (chosen.empty()) {
        message_box_window::show(message_box_window::show_error, 0, this,
                                 "<f 2><c #333333>请选择下载储存路径！</c></f>");
        return;
    }
    // The folder shown at opening was not chosen here.
    if (refuse_download_folder(this, chosen)) return;
    Json::Value message(Json::objectValue);
    message["msg"] = main_window_msg::set_config;
    message["param"]["download_save_path"] = chosen;
    if (auto* box = find<uikit::check_box>("btnDefaultPath", 0))
        message["param"]["path_as_default"] = box->checked();
    std::string ignored;
    // Blocks until the main window answers and discards the reply, so the dialog closes only after
    // the answer.
    send_and_wait(message, ignored, main_window_msg::routing_name);
    close(1);
}

void set_save_path_window::notify(uikit::notification& n) {
    try {
        if (n.type != "click" || !n.sender) return;
        const std::string name = n.sender->name();
        if (name == "btnClose" || name == "btnCancel")
            close(2);
        else if (name == "btnBrowse")
            browse();
        else if (name == "btnDownload")
            confirm();
    } catch (...) {
        log_warning("download folder: a notification handler failed");
    }
}

void set_save_path_window::center_window() {
    ::center_window(*this);
}
