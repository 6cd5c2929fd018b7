// The picture preview the file list opens, and the first-run guide.
#include "main/main_window.h"

#include "dialogs/guide_window.h"
#include "dialogs/message_box_window.h"
#include "dialogs/window_common.h"
#include "runtime/file_helpers.h"
#include "runtime/log.h"
#include "uikit/list.h"

void main_window::create_preview() {
    // Made once: a second call keeps the existing window, which stays hidden until open_or_preview
    // shows it.
    if (preview_popup) return;
    preview_popup = uikit::make_window<preview_window>();
    // A window of its own, without owner: the download button minimises it.
    if (preview_popup->create(nullptr, "CloudClientPreviewWnd", uikit::style_minimize))
        preview_popup->show(false, false);
    else
        log_error("main window: the picture preview cannot be made");
}

void main_window::destroy_preview() {
    // The window is closed only if it still exists, while the pointer is reset in both cases.
    if (preview_popup && preview_popup->is_window()) preview_popup->close(1);
    preview_popup.reset();
}

void main_window::open_or_preview(const resource_item& item) {
    // Only image extensions can be previewed; any other file gets an error box and nothing opens.
    if (!is_image_extension_safe(item.res_ext)) {
        message_box_window::show(
            message_box_window::show_error, 0, this,
            "当前客户端版本暂不支持此文件预览，攻城狮正努力开发中，请先使用电脑网页端或手机app端进行预览！");
        return;
    }
    // The preview receives the item with the shown folder as its parent, the signed-in user's id
    // as text, its size as a double and a completed length of 0.
    Json::Value shown(Json::objectValue);
    shown["res_id"] = item.res_id;
    shown["res_ext"] = item.res_ext;
    shown["res_name"] = item.res_name;
    shown["parent_id"] = get_current_folder_id();
    shown["user_id"] = std::to_string(signed_in_user_id());
    shown["res_type"] = item.res_type;
    shown["res_size"] = static_cast<double>(item.res_size);
    shown["res_completed_length"] = 0;
    shown["res_update_time"] = item.res_update_time;
    shown["res_remote_path"] = item.res_remote_path;
    // Without a preview window nothing is shown.
    if (!preview_popup) return;
    preview_popup->show(true, true);
    preview_popup->show_item(shown);
    ::center_window(*preview_popup);
}

void main_window::run_first_run_guide() {
    // Runs only on a first sign-in with a data directory. The flag is cleared first, so the guide
    // runs once; the main window stays hidden during the modal guide and is activated afterwards.
    if (!first_sign_in || get_data_directory().empty()) return;
    first_sign_in = false;
    show(uikit::show_kind::hide);
    guide_window::show_modal();
    activate();
}

// The row is looked for among the lists' rows first: a listing or the
// transfer polling may have removed it meanwhile, and then nothing opens.
void main_window::on_item_double_click(uikit::notification& n) {
    // In show_type 10, and for a notification without a sender, double clicks do nothing.
    if (show_type == 10 || !n.sender) return;
    uikit::control* row = n.sender;
    resource_item item;
    bool listed = false;
    {
        uikit::list* list = get_file_list();
        lock_scope guard(file_list_lock);
        // holds_row confirms under the lock that the row is still in the file list, and the item
        // is copied while the lock is still held.
        listed = holds_row(list, row, n.wparam);
        if (listed) resource_item::from_list_item(row, item);
    }
    if (listed) {
        // A folder opens as a click on its name does.
        if (item.res_type == "folder")
            open_folder_row(item);
        else
            open_or_preview(item);
        return;
    }
    std::string path;
    bool finished = false;
    // The finished download list is searched first, then the finished upload list, each under its
    // own lock.
    for (transfer_kind kind : {transfer_kind::download, transfer_kind::upload}) {
        lock_scope guard(lists_lock(kind));
        if (!holds_row(find_list(kind, true), row, n.wparam)) continue;
        finished = true;
        if (kind == transfer_kind::download) {
            const std::string folder = row->custom_attribute("res_local_path");
            // Example: a res_local_path of "/home/u/dl" and a res_name of "a.jpg" give
            // "/home/u/dl/a.jpg". For uploads, the stored path is already the file itself.
            if (!folder.empty()) path = folder + "/" + row->custom_attribute("res_name");
        } else {
            path = row->custom_attribute("res_local_path");
        }
        break;
    }
    // A row found in no list opens nothing and shows no box.
    if (!finished) return;
    // An empty or missing path gets the error box instead of a shell open.
    if (!path.empty() && path_exists(path))
        shell_open(path);
    else
        message_box_window::show(message_box_window::show_error, 0, this,
                                 "<f 2><c #333333>本地文件（夹）已修改或已删除！</c></f>");
}
