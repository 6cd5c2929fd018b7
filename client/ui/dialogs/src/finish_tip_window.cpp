/*
 * Shows a small notice that a download or upload finished or failed, and lets the user open the
 * result. set_param and set_parent_window store the kind, the folder path and the owner window
 * under values_lock. show_tip turns the kind into label text with text_for, arms a 5000 ms hide
 * timer and shows or hides the window; handle_custom_message hides it when that timer fires. A
 * click on btnOpen runs open_result and then hides the notice.
 */
#include "dialogs/finish_tip_window.h"

#include "messages/main_window.h"
#include "runtime/file_helpers.h"
#include "runtime/json_helpers.h"
#include "runtime/log.h"
#include "runtime/msg_routine.h"
#include "uikit/desktop.h"

// Any kind outside these four gives an empty string, and show_tip then leaves the label's text as
// it was.
std::string finish_tip_window::text_for(const std::string& kind) {
    if (kind == "download_finish") return "下载完成!";
    if (kind == "download_failed") return "下载失败!";
    if (kind == "upload_finish") return "上传完成!";
    if (kind == "upload_failed") return "上传失败!";
    return {};
}

void finish_tip_window::set_parent_window(uikit::window* owner) {
    if (!owner) return;
    std::lock_guard<std::mutex> guard(values_lock);
    owner_window = owner;
}

void finish_tip_window::set_param(const Json::Value& param) {
    // A non-object or empty param changes nothing, so the previous kind and path stay.
    if (!param.isObject() || param.empty()) return;
    std::lock_guard<std::mutex> guard(values_lock);
    type = json_get_string(param, "type");
    path = json_get_string(param, "path");
}

void finish_tip_window::init_window() {
    set_title("Orlo云盘_气泡");
}

void finish_tip_window::place_above_taskbar() {
    if (!is_window()) return;
    const uikit::screen_layout screen = uikit::screen_layout_now();
    const uikit::size own = client_size();
    // The corner of the work area: flush right, on top of a bottom taskbar.
    const uikit::rect& area = screen.work_area.empty() ? screen.screen : screen.work_area;
    // For example, a work area with right 1920 and bottom 1040 and a 300x120 window puts the
    // corner at 1620,920.
    move_to(area.right - own.width, area.bottom - own.height);
    set_topmost(true);
}

void finish_tip_window::show_tip(bool show, bool activate) {
    // Each showing re-arms the timer; hiding does not stop it, and a later tick only hides the
    // window again.
    if (show) set_timer(hide_timer_id, 5000);
    std::string kind;
    {
        std::lock_guard<std::mutex> guard(values_lock);
        kind = type;
    }
    const std::string text = text_for(kind);
    if (!text.empty())
        if (auto* label = find_control("textFinishTip", 0)) label->set_text(text);
    if (!is_window()) return;
    this->show(show ? (activate ? uikit::show_kind::normal : uikit::show_kind::no_activate)
                    : uikit::show_kind::hide);
}

bool finish_tip_window::handle_custom_message(uikit::message& m) {
    if (m.kind == uikit::message_kind::timer && m.wparam == hide_timer_id) {
        show_tip(false, false);
        return true;
    }
    // Only presses on the non-client area are reported as handled, besides the hide timer.
    return m.kind == uikit::message_kind::nc_left_button_down ||
           m.kind == uikit::message_kind::nc_right_button_down;
}

void finish_tip_window::open_result() {
    // The values are copied under the lock so the shell call, the wait and the owner's show below
    // run without holding it.
    std::string kind, folder;
    uikit::window* owner;
    {
        std::lock_guard<std::mutex> guard(values_lock);
        kind = type;
        folder = path;
        owner = owner_window;
    }
    if (kind == "download_finish") {
        // With an empty path, nothing is opened and nothing is logged.
        if (!folder.empty() && !shell_execute_open(folder))
            log_warning("finish notice: the folder could not be opened");
    } else if (kind == "download_failed") {
        Json::Value message(Json::objectValue);
        message["msg"] = main_window_msg::show_downloading_list;
        std::string ignored;
        // This blocks until the main window answers, and the answer is discarded.
        send_and_wait(message, ignored, main_window_msg::routing_name);
    } else if ((kind == "upload_failed" || kind == "upload_finish") && owner) {
        // Nothing happens for uploads unless set_parent_window was given a window.
        owner->show(uikit::show_kind::normal);
    }
}

void finish_tip_window::notify(uikit::notification& n) {
    try {
        // Only a click on btnOpen acts; any exception from the actions is logged here, so none
        // leaves the handler.
        if (n.type != "click" || !n.sender || n.sender->name() != "btnOpen") return;
        open_result();
        show_tip(false, false);
    } catch (...) {
        log_warning("finish notice: a notification handler failed");
    }
}
