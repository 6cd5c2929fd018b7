/*
 * Runs the popup that sorts and filters the file list and switches private files, which sit behind
 * a second-level password, between shown and hidden. Clicks on sort or show options post the new
 * code to the main window only when it differs from the current one; the history and favorite
 * buttons set show codes 8 and 9. Showing private files goes through the core service:
 * check_user_l2 asks for the password state, on_message reads the reply and opens the set or check
 * window from the injected password_windows, and a passed check posts show_private to the main
 * window. refresh re-selects options and the button text each time the popup is shown.
 */
#include "dialogs/sort_window.h"

#include "dialogs/window_common.h"
#include "messages/main_window.h"
#include "messages/orlo_core.h"
#include "messages/sort_window.h"
#include "runtime/json_helpers.h"
#include "runtime/log.h"
#include "uikit/button.h"

#include <string_view>

namespace {

// Pairs a skin control name with the code sent to the main window.
struct option_code {
    const char* name;
    int code;
};

// In the skin's order.
const option_code sort_options[] = {{"sortNameDesc", 0}, {"sortModifyTimeDesc", 2}, {"sortSizeDesc", 5},
                                    {"sortNameAsc", 1},  {"sortModityTimeAsc", 3},  {"sortSizeAsc", 4}};
const option_code show_options[] = {{"showAll", -1},  {"showVideo", 3}, {"showImage", 1}, {"showDoc", 2},
                                    {"showMusic", 4}, {"showApp", 6},   {"showOther", 0}};

// Linear search; 0 is also a valid code, so callers must rely on found rather than the returned
// value.
int code_of(const option_code* options, std::size_t count, std::string_view name, bool& found) {
    for (std::size_t i = 0; i < count; ++i)
        if (name == options[i].name) {
            found = true;
            return options[i].code;
        }
    found = false;
    return 0;
}

}  // namespace

sort_window::sort_window(password_windows windows)
    : msg_routine_client(sort_window_msg::routing_name), windows(std::move(windows)) {
    start();
}

sort_window::~sort_window() {
    stop();
}

void sort_window::post_to(const std::string& target, Json::Value message) {
    msg_routine_client::post_message(target, message);
}

void sort_window::init_window() {
    set_title("Orlo云盘");
    set_program_icon(*this);
    // Sends show_window false, so the reply only updates the flags and opens no window.
    check_user_l2(false);
}

void sort_window::set_param(const Json::Value& param) {
    // sort_type and show_type are written without a lock; only user_info, read by the password
    // runs, is guarded.
    if (!param.isObject() || param.empty()) return;
    sort_type = static_cast<int>(json_get_int64("sort", param));
    show_type = static_cast<int>(json_get_int64("show", param));
    std::lock_guard<std::mutex> guard(info_lock);
    // A missing or non-object user_info is stored as null.
    user_info = param["user_info"].isObject() ? param["user_info"] : Json::Value();
}

void sort_window::move_to(uikit::point at) {
    if (is_window()) uikit::window::move_to(at.x, at.y);
}

void sort_window::refresh() {
    // Codes with no entry, such as 8 and 9 from the history and favorite buttons, select no option
    // here.
    for (const auto& o : show_options)
        if (o.code == show_type)
            if (auto* option = find<uikit::option>(o.name, 0)) option->set_selected(true, false);
    for (const auto& o : sort_options)
        if (o.code == sort_type)
            if (auto* option = find<uikit::option>(o.name, 0)) option->set_selected(true, false);
    if (auto* button = find_control("btnShowHidePrivate", 0))
        button->set_text(private_files_shown ? "隐藏加密文件" : "显示加密文件");
}

void sort_window::show_popup(bool show, bool activate) {
    // Refreshed before showing, so the popup matches state that changed while it was hidden.
    if (show) refresh();
    if (!is_window()) return;
    this->show(show ? (activate ? uikit::show_kind::normal : uikit::show_kind::no_activate)
                    : uikit::show_kind::hide);
}

void sort_window::send_show_type(int code) {
    Json::Value message(Json::objectValue);
    message["msg"] = main_window_msg::ui_change_show_type;
    message["param"]["show_type"] = code;
    post_to(main_window_msg::routing_name, message);
}

void sort_window::check_user_l2(bool show_window) {
    Json::Value message(Json::objectValue);
    message["msg"] = orlo_core_msg::check_user_l2;
    message["user_data"]["show_window"] = show_window;
    post_to(orlo_core_msg::routing_name, message);
}

void sort_window::notify(uikit::notification& n) {
    try {
        if (n.type != "click" || !n.sender) return;
        const std::string name = n.sender->name();
        bool found = false;
        const int sort = code_of(sort_options, std::size(sort_options), name, found);
        if (found) {
            // A click on the option already in effect sends nothing.
            if (sort == sort_type) return;
            sort_type = sort;
            Json::Value message(Json::objectValue);
            message["msg"] = main_window_msg::ui_change_sort_type;
            message["param"]["sort_type"] = sort;
            post_to(main_window_msg::routing_name, message);
            return;
        }
        const int show = code_of(show_options, std::size(show_options), name, found);
        if (found) {
            if (show == show_type) return;
            show_type = show;
            send_show_type(show);
            return;
        }
        if (name == "btnHistory" || name == "btnFavorite") {
            show_type = name == "btnHistory" ? 8 : 9;
            send_show_type(show_type);
            show_popup(false, false);
        } else if (name == "btnShowHidePrivate") {
            // When shown, asks the core to hide them with hidden 0, and the flag flips only on
            // show_private_response; when hidden, check_user_l2(true) leads through on_message to
            // the password windows.
            if (private_files_shown) {
                Json::Value message(Json::objectValue);
                message["msg"] = orlo_core_msg::show_private;
                message["param"]["hidden"] = 0;
                post_to(orlo_core_msg::routing_name, message);
            } else {
                check_user_l2(true);
            }
            show_popup(false, false);
        }
    } catch (...) {
        log_warning("sort popup: a notification handler failed");
    }
}

void sort_window::run_password_check() {
    if (!windows.check) return;
    // Copied so the lock is not held while the check window runs.
    Json::Value info;
    {
        std::lock_guard<std::mutex> guard(info_lock);
        info = user_info;
    }
    // Only result 1 counts as a passed check.
    if (windows.check(this, info) != 1) return;
    private_files_shown = true;
    refresh();
    Json::Value message(Json::objectValue);
    message["msg"] = main_window_msg::show_private;
    message["param"]["hidden"] = true;
    post_to(main_window_msg::routing_name, message);
}

void sort_window::run_set_password(bool resetting) {
    if (!windows.set) return;
    Json::Value param(Json::objectValue);
    // Carries resetting: false when the user has no password yet, true when find_l2_pswd arrives.
    param["has_l2_pswd"] = resetting;
    {
        std::lock_guard<std::mutex> guard(info_lock);
        param["user_info"] = user_info;
    }
    // A successful set is followed straight away by the password check.
    if (windows.set(this, param) == 1) run_password_check();
}

void sort_window::on_message(const std::string& text) {
    Json::Value message;
    if (!json_parse(message, text) || !message.isObject()) return;
    const std::string name = json_get_string(message, "msg");
    const Json::Value param = json_get_object("param", message);
    if (name == orlo_core_msg::check_user_l2_response) {
        const Json::Value flag = json_get_object("user_data", message)["show_window"];
        const bool show_window = flag.isBool() && flag.asBool();
        const Json::Value data = json_get_object("data", param);
        // A reply with a code other than "10200", or with no data, changes nothing.
        if (json_get_string(param, "code") != "10200" || data.empty()) return;
        has_l2_pswd = json_get_int64("hasL2Pwd", data) != 0;
        private_files_shown = json_get_int64("hidden", data) != 0;
        // hasL2Pwd 1, hidden 0 and show_window true run the password check; hasL2Pwd 0 with
        // show_window true opens the set window; with show_window false, as sent from init_window,
        // only the flags change.
        if (has_l2_pswd) {
            if (show_window && !private_files_shown) run_password_check();
        } else if (show_window) {
            run_set_password(false);
        }
    } else if (name == sort_window_msg::find_l2_pswd) {
        run_set_password(true);
    } else if (name == orlo_core_msg::show_private_response) {
        // Only a hiding the service did changes what the popup says.
        if (json_get_string(param, "code") != "10200") return;
        // Flipped rather than read from the reply; the new value is forwarded to the main window
        // and shown.
        private_files_shown = !private_files_shown;
        Json::Value notice(Json::objectValue);
        notice["msg"] = main_window_msg::show_private;
        notice["param"]["hidden"] = static_cast<bool>(private_files_shown);
        post_to(main_window_msg::routing_name, notice);
        refresh();
    } else if (name == sort_window_msg::has_l2_pswd) {
        // Only ever set here; a check reply with hasL2Pwd 0 is what clears it.
        has_l2_pswd = true;
    }
}
