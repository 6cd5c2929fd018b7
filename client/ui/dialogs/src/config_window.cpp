/*
 * Settings dialog: set_param copies the caller's settings into members under values_lock,
 * init_window fills the controls from them and disables both apply buttons, and each later edit,
 * tick, option or combo choice enables those buttons again. Applying gathers the controls into one
 * set_config message sent synchronously to main_window; OK applies only when something changed and
 * closes with 1, while cancel and close give 2. The second-level password buttons post
 * check_user_l2 to orlo_core, and the reply, arriving through on_message, opens the set or change
 * window handed in at construction.
 */
#include "dialogs/config_window.h"

#include "dialogs/window_common.h"
#include "messages/config_window.h"
#include "messages/main_window.h"
#include "messages/orlo_core.h"
#include "platform/folders.h"
#include "runtime/json_helpers.h"
#include "runtime/log.h"
#include "uikit/button.h"
#include "uikit/combo.h"
#include "uikit/container.h"
#include "uikit/edit.h"

#include <cstdlib>

namespace {

// A missing key or a value that is not an integer reads 0.
std::uint32_t read_count(const Json::Value& param, const char* key) {
    const Json::Value& v = param[key];
    if (v.isUInt()) return v.asUInt();
    if (v.isInt()) return static_cast<std::uint32_t>(v.asInt());
    return 0;
}

// Decimal digits at the start; empty or non-numeric text reads 0.
std::uint32_t read_decimal(const std::string& text) {
    // Only the leading digits count: "128" reads 128 and "12kb" reads 12.
    return static_cast<std::uint32_t>(std::strtoul(text.c_str(), nullptr, 10));
}

}  // namespace

// start runs only after windows and choose_folder are moved in, because a check_user_l2 reply can
// call windows.set or windows.change.
config_window::config_window(l2_password_windows windows, folder_chooser choose_folder)
    : msg_routine_client(config_window_msg::routing_name),
      windows(std::move(windows)),
      choose_folder(std::move(choose_folder)) {
    start();
}

config_window::~config_window() {
    stop();
}

// Except for a non-object or empty parameter, every value is replaced: a missing
// download_save_path becomes empty, so the downloads folder shows; missing counts and speeds
// become 0; and a user_info that is not an object becomes null.
void config_window::set_param(const Json::Value& param) {
    if (!param.isObject() || param.empty()) return;
    std::lock_guard<std::mutex> guard(values_lock);
    download_save_path = json_get_string(param, "download_save_path");
    json_get_bool("finish_tip", param, finish_tip);
    json_get_bool("run_startup", param, run_startup);
    json_get_bool("path_as_default", param, path_as_default);
    user_info = param["user_info"].isObject() ? param["user_info"] : Json::Value();
    max_uploading_task_count = read_count(param, "max_uploading_task_count");
    max_downloading_task_count = read_count(param, "max_downloading_task_count");
    global_max_upload_speed = read_count(param, "global_max_upload_speed");
    global_max_download_speed = read_count(param, "global_max_download_speed");
    json_get_bool("disable_sleep", param, disable_sleep);
}

void config_window::init_window() {
    set_title("Orlo云盘");
    set_program_icon(*this);
    fill_controls();
    // Disabling the apply buttons after filling means that no change notice raised while filling
    // leaves them enabled.
    set_changed(false);
}

void config_window::fill_controls() {
    std::lock_guard<std::mutex> guard(values_lock);
    std::string folder = download_save_path;
    // The downloads folder shown in place of an empty setting is what apply sends, so it is stored
    // on the next apply.
    if (folder.empty()) folder = platform::get_special_folder(platform::special_folder::downloads);
    if (auto* path = find_control("editPath", 0)) {
        path->set_text(folder);
        path->set_tooltip(folder);
    }
    auto check = [this](const char* name, bool on) {
        if (auto* box = find<uikit::check_box>(name, 0)) box->set_check(on, false);
    };
    check("btnPathAsDefault", path_as_default);
    check("btnFinishTip", finish_tip);
    check("btnRunStartup", run_startup);
    check("btnDisableSleep", disable_sleep);
    // The combo index is the stored count itself: a count of 2 selects index 2, and apply reads
    // cur_sel back the same way.
    if (auto* combo = find<uikit::combo>("comboUploadTaskCount", 0))
        combo->select(static_cast<int>(max_uploading_task_count), false);
    if (auto* combo = find<uikit::combo>("comboDownloadTaskCount", 0))
        combo->select(static_cast<int>(max_downloading_task_count), false);
    // A speed of 0 means no limit: that option is selected and the edit is disabled, showing 128
    // as a proposal; a speed of 512 selects the limit option and enables the edit with "512".
    auto limit = [this](std::uint32_t speed, const char* limit_name, const char* no_limit_name,
                        const char* edit) {
        auto* limited = find<uikit::option>(limit_name, 0);
        auto* unlimited = find<uikit::option>(no_limit_name, 0);
        auto* box = find<uikit::edit>(edit, 0);
        if (limited) limited->set_selected(speed != 0, false);
        if (unlimited) unlimited->set_selected(speed == 0, false);
        if (box) {
            box->set_enabled(speed != 0);
            box->set_text(speed != 0 ? std::to_string(speed) : "128");
        }
    };
    limit(global_max_upload_speed, "btnUploadLimit", "btnUploadNoLimit", "editUploadLimit");
    limit(global_max_download_speed, "btnDownloadLimit", "btnDownloadNoLimit", "editDownloadLimit");
}

// The two pages share one changed state, kept in the enabled state of both apply buttons.
void config_window::set_changed(bool on) {
    for (const char* name : {"btnBaseApply", "btnTransmissionApply"})
        if (auto* button = find_control(name, 0)) button->set_enabled(on);
}

// Reads the first apply button the skin has; with neither of them present it gives false, so OK
// closes without applying.
bool config_window::changed() {
    for (const char* name : {"btnBaseApply", "btnTransmissionApply"})
        if (auto* button = find_control(name, 0)) return button->enabled();
    return false;
}

// Returns false to leave the key out of the message. With no-limit selected it sends 0. With limit
// selected, a typed number replaces member and is sent. Typed text that reads 0 keeps member and
// rewrites the edit with it: "abc" with member 256 shows and sends 256, while member 0 gives
// false. With neither option selected it also gives false.
bool config_window::read_limit(const char* limit_option, const char* no_limit_option, const char* edit_name,
                               std::uint32_t& member, Json::Value& out) {
    auto* unlimited = find<uikit::option>(no_limit_option, 0);
    auto* limited = find<uikit::option>(limit_option, 0);
    if (unlimited && unlimited->selected()) {
        out = 0;
        return true;
    }
    if (!limited || !limited->selected()) return false;
    auto* box = find<uikit::edit>(edit_name, 0);
    const std::uint32_t typed = box ? read_decimal(box->text()) : 0;
    std::uint32_t value;
    {
        std::lock_guard<std::mutex> guard(values_lock);
        if (typed != 0) member = typed;
        value = member;
    }
    // The edit is rewritten only when its text read 0, so a valid number stays exactly as typed.
    if (typed == 0 && box) box->set_text(std::to_string(value));
    if (value == 0) return false;
    out = Json::Value(static_cast<Json::UInt>(value));
    return true;
}

void config_window::apply() {
    Json::Value message(Json::objectValue);
    message["msg"] = main_window_msg::set_config;
    Json::Value& param = message["param"] = Json::Value(Json::objectValue);
    // An empty path box leaves download_save_path out, so the stored folder stays as it was.
    if (auto* path = find_control("editPath", 0); path && !path->text().empty())
        param["download_save_path"] = path->text();
    const struct {
        const char* control;
        const char* key;
    } boxes[] = {{"btnPathAsDefault", "path_as_default"},
                 {"btnFinishTip", "finish_tip"},
                 {"btnRunStartup", "run_start_up"}};
    for (const auto& b : boxes)
        if (auto* box = find<uikit::check_box>(b.control, 0)) param[b.key] = box->checked();
    {
        std::lock_guard<std::mutex> guard(values_lock);
        // cur_sel of -1, meaning nothing is selected, becomes 0 through std::max.
        if (auto* combo = find<uikit::combo>("comboUploadTaskCount", 0))
            max_uploading_task_count = static_cast<std::uint32_t>(std::max(0, combo->cur_sel()));
        if (auto* combo = find<uikit::combo>("comboDownloadTaskCount", 0))
            max_downloading_task_count = static_cast<std::uint32_t>(std::max(0, combo->cur_sel()));
    }
    // speed is shared by both limits, but each key is written only when its own read_limit returns
    // true.
    Json::Value speed;
    if (read_limit("btnUploadLimit", "btnUploadNoLimit", "editUploadLimit", global_max_upload_speed, speed))
        param["global_max_upload_speed"] = speed;
    if (read_limit("btnDownloadLimit", "btnDownloadNoLimit", "editDownloadLimit", global_max_download_speed,
                   speed))
        param["global_max_download_speed"] = speed;
    if (auto* box = find<uikit::check_box>("btnDisableSleep", 0)) param["disable_sleep"] = box->checked();
    {
        std::lock_guard<std::mutex> guard(values_lock);
        param["max_uploading_task_count"] = Json::Value(static_cast<Json::UInt>(max_uploading_task_count));
        param["max_downloading_task_count"] =
            Json::Value(static_cast<Json::UInt>(max_downloading_task_count));
    }
    // Blocks until main_window answers; the answer text is discarded.
    std::string ignored;
    send_and_wait(message, ignored, main_window_msg::routing_name);
}

// Nothing changes when no chooser was given, when the chooser is cancelled, when the same folder
// is chosen again, or when the folder is refused; refuse_download_folder has already told the user
// why.
void config_window::browse() {
    if (!choose_folder) return;
    const std::string chosen = choose_folder(this, "请选择下载保存位置");
    auto* path = find_control("editPath", 0);
    if (chosen.empty() || !path || chosen == path->text() || refuse_download_folder(this, chosen)) return;
    path->set_text(chosen);
    path->set_tooltip(chosen);
    set_changed(true);
}

// Only an edit reading exactly "0" is replaced by the stored speed; "05" stays and applies as 5,
// and "00" falls to read_limit, which restores the stored value on apply.
void config_window::limit_edit_changed(const char* edit_name, bool upload) {
    auto* box = find<uikit::edit>(edit_name, 0);
    if (box && box->text() == "0") {
        std::lock_guard<std::mutex> guard(values_lock);
        box->set_text(std::to_string(upload ? global_max_upload_speed : global_max_download_speed));
    }
    set_changed(true);
}

void config_window::notify(uikit::notification& n) {
    try {
        if (!n.sender) return;
        const std::string name = n.sender->name();
        // Among item selections, only the two count combos mark the settings changed.
        if (n.type == "itemselect") {
            if (name == "comboUploadTaskCount" || name == "comboDownloadTaskCount") set_changed(true);
            return;
        }
        if (n.type == "textchanged") {
            if (name == "editUploadLimit") limit_edit_changed("editUploadLimit", true);
            if (name == "editDownloadLimit") limit_edit_changed("editDownloadLimit", false);
            return;
        }
        if (n.type != "click") return;
        // Each pair of limit options is kept exclusive by hand: choosing one option deselects its
        // partner and enables or disables the matching edit.
        auto pair = [this](const char* option_name, bool selected) {
            if (auto* o = find<uikit::option>(option_name, 0)) o->set_selected(selected, false);
        };
        auto enable = [this](const char* edit_name, bool on) {
            if (auto* e = find_control(edit_name, 0)) e->set_enabled(on);
        };
        if (name == "btnClose" || name == "btnBaseCancel" || name == "btnTransmissionCancel") {
            close(2);
        } else if (name == "optionBase" || name == "optionTransmission") {
            if (auto* tab = find<uikit::tab_layout>("configContentTab", 0))
                tab->select(name == "optionBase" ? 0 : 1);
        } else if (name == "btnBrowse") {
            browse();
        } else if (name == "btnPathAsDefault" || name == "btnFinishTip" || name == "btnRunStartup" ||
                   name == "btnDisableSleep") {
            set_changed(true);
        } else if (name == "btnChangeL2Password" || name == "btnFindL2Password") {
            Json::Value message(Json::objectValue);
            message["msg"] = orlo_core_msg::check_user_l2;
            message["user_data"]["operate"] =
                name == "btnChangeL2Password" ? "change_l2_pswd" : "find_l2_pswd";
            msg_routine_client::post_message(orlo_core_msg::routing_name, message);
        } else if (name == "btnBaseOK" || name == "btnTransmissionOK") {
            // OK applies only when the apply buttons are enabled, then closes with 1 either way.
            if (changed()) apply();
            close(1);
        } else if (name == "btnBaseApply" || name == "btnTransmissionApply") {
            // Apply keeps the dialog open and marks the settings unchanged again.
            apply();
            set_changed(false);
        } else if (name == "btnUploadNoLimit" || name == "btnDownloadNoLimit") {
            const bool upload = name == "btnUploadNoLimit";
            pair(upload ? "btnUploadLimit" : "btnDownloadLimit", false);
            enable(upload ? "editUploadLimit" : "editDownloadLimit", false);
            set_changed(true);
        } else if (name == "btnUploadLimit" || name == "btnDownloadLimit") {
            const bool upload = name == "btnUploadLimit";
            enable(upload ? "editUploadLimit" : "editDownloadLimit", true);
            pair(upload ? "btnUploadNoLimit" : "btnDownloadNoLimit", false);
            set_changed(true);
        }
    } catch (...) {
        log_warning("settings: a notification handler failed");
    }
}

// Acts only on code "10200" with a non-empty data object. Finding the password always opens the
// set window, with has_l2_pswd true when a password exists. Changing it opens the set window with
// has_l2_pswd false when no password exists (for example operate "change_l2_pswd" with hasL2Pwd
// 0), and the change window otherwise. Any other operate, or a window function that was not given,
// does nothing.
void config_window::on_check_user_l2_response(const Json::Value& param, const Json::Value& user_data) {
    if (param.empty() || json_get_string(param, "code") != "10200") return;
    const Json::Value data = json_get_object("data", param);
    if (data.empty()) return;
    const bool has_password = json_get_int("hasL2Pwd", data) != 0;
    const std::string operate = json_get_string(user_data, "operate");
    Json::Value set_param(Json::objectValue);
    {
        // The password window gets a copy of user_info taken under values_lock, since set_param
        // takes the same lock.
        std::lock_guard<std::mutex> guard(values_lock);
        set_param["user_info"] = user_info;
    }
    if (operate == "find_l2_pswd" || (operate == "change_l2_pswd" && !has_password)) {
        set_param["has_l2_pswd"] = operate == "find_l2_pswd" && has_password;
        if (windows.set) windows.set(this, set_param);
    } else if (operate == "change_l2_pswd") {
        if (windows.change) windows.change(this);
    }
}

void config_window::on_message(const std::string& text) {
    Json::Value message;
    // Text that does not parse, is not an object or carries any other msg is dropped.
    if (!json_parse(message, text) || !message.isObject()) return;
    if (json_get_string(message, "msg") != orlo_core_msg::check_user_l2_response) return;
    on_check_user_l2_response(json_get_object("param", message), json_get_object("user_data", message));
}
