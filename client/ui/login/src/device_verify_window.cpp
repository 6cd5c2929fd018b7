/*
 * Runs the device-check window in one of two modes, taken from "type" in set_param. In "verify"
 * the SMS code goes to the number already known from "data"; in "bind" it goes to a number the
 * user types. Both modes post a code request and then a submission to the core routine, and they
 * share the countdown and reply handling of sms_code_window. mode, temp_token and phone are only
 * read or written under values_lock. With any other mode the window still shows, but getting a
 * code and "确定" do nothing.
 */
#include "login/device_verify_window.h"

#include "dialogs/window_common.h"
#include "login/error_line.h"
#include "messages/device_verify_window.h"
#include "messages/orlo_core.h"
#include "runtime/json_helpers.h"
#include "runtime/log.h"
#include "runtime/text.h"

device_verify_window::device_verify_window() : sms_code_window(device_verify_window_msg::routing_name) {
    start();
}

device_verify_window::~device_verify_window() {
    stop();
}

void device_verify_window::set_param(const Json::Value& param) {
    if (!param.isObject()) return;
    // json_get_object gives the "data" object, which supplies temp_token and phone; the mode comes
    // from the top level of param.
    const Json::Value data = json_get_object("data", param);
    std::lock_guard<std::mutex> guard(values_lock);
    mode = json_get_string(param, "type");
    temp_token = json_get_string(data, "temp_token");
    phone = json_get_string(data, "phone");
}

void device_verify_window::set_owner_handle(uikit::window* owner) {
    // This is read only by "btnMin": when an owner is set, the owner is minimized instead of this
    // window.
    owner_handle = owner;
}

void device_verify_window::init_window() {
    set_title("Orlo云盘");
    set_program_icon(*this);
    text_phone_number = find_control("textPhoneNumber");
    // textPhoneNumber is required here on top of the shared controls; without it the window is
    // logged and closed with 2.
    if (!find_code_controls("device check") || !text_phone_number) {
        if (!text_phone_number) log_error("device check: " + skin_file() + " lacks textPhoneNumber");
        close(2);
        return;
    }
    controls_ready = true;
    std::string shown_phone, current_mode;
    {
        std::lock_guard<std::mutex> guard(values_lock);
        shown_phone = phone;
        current_mode = mode;
    }
    // Both captions are optional, and each use checks for null, so a skin without them still
    // works.
    auto* caption = find_control("textCaption", 0);
    auto* sub_caption = find_control("textSubCaption", 0);
    // "verify" shows the known number as a label and puts the cursor in the code; "bind" swaps the
    // label for an editable number. Any other mode keeps the skin's own layout.
    if (current_mode == "verify") {
        if (caption) caption->set_text("验证手机");
        if (sub_caption) sub_caption->set_text("当前账户需要验证设备");
        text_phone_number->set_visible(true);
        edit_phone_number->set_visible(false);
        edit_verify_code->set_focus();
    } else if (current_mode == "bind") {
        if (caption) caption->set_text("手机认证");
        if (sub_caption) sub_caption->set_text("认证手机以继续使用云盘服务");
        text_phone_number->set_visible(false);
        edit_phone_number->set_visible(true);
        edit_phone_number->set_focus();
    }
    // The label is filled in every mode, although only "verify" makes it visible.
    text_phone_number->set_text(shown_phone);
    error_tip->set_visible(false);
}

void device_verify_window::click_get_verify_code() {
    std::string current_mode, token, number;
    {
        std::lock_guard<std::mutex> guard(values_lock);
        current_mode = mode;
        token = temp_token;
        number = phone;
    }
    Json::Value message(Json::objectValue);
    message["msg"] = orlo_core_msg::get_sms_captcha;
    // "verify" sends type 5 with the stored number, and "bind" sends type 3 with the typed number;
    // the values go to the core routine as they are.
    if (current_mode == "verify") {
        message["param"]["type"] = 5;
    } else if (current_mode == "bind") {
        number = edit_phone_number->text();
        if (number.empty()) return show_error_line(*this, "请输入要绑定的手机号码");
        if (utf16_length(number) != 11) return show_error_line(*this, "请输入11位手机号码");
        hide_error_line(*this);
        std::lock_guard<std::mutex> guard(values_lock);
        phone = number;  // the submission names the number the code went to
        message["param"]["type"] = 3;
    } else {
        // With an unknown mode nothing is sent and the button stays enabled.
        return;
    }
    message["param"]["temp_token"] = token;
    message["param"]["phone"] = number;
    // Disabled only once a request is certain to go, so a validation failure above leaves it
    // clickable.
    btn_get_verify_code->set_enabled(false);
    post_to(orlo_core_msg::routing_name, message);
}

void device_verify_window::click_ok() {
    std::string current_mode;
    {
        std::lock_guard<std::mutex> guard(values_lock);
        current_mode = mode;
    }
    if (current_mode != "verify" && current_mode != "bind") return;
    error_tip->set_visible(false);
    // Disabled first. The empty-code branch enables it again, while a sent submission keeps it off
    // until on_submission_reply enables it on a refusal.
    btn_ok->set_enabled(false);
    const std::string code = edit_verify_code->text();
    if (code.empty()) {
        // Written straight into the error tip rather than through show_error_line, so no width
        // check and no message box apply.
        text_error_tip->set_text("请输入短信验证码");
        error_tip->set_visible(true);
        btn_ok->set_enabled(true);
        return;
    }
    Json::Value message(Json::objectValue);
    // "verify" submits validate_login and "bind" submits bind_login; both carry the same captcha,
    // temp_token and phone.
    message["msg"] = current_mode == "verify" ? orlo_core_msg::validate_login : orlo_core_msg::bind_login;
    {
        std::lock_guard<std::mutex> guard(values_lock);
        message["param"]["captcha"] = code;
        message["param"]["temp_token"] = temp_token;
        message["param"]["phone"] = phone;
    }
    post_to(orlo_core_msg::routing_name, message);
}

void device_verify_window::notify(uikit::notification& n) {
    try {
        if (!n.sender || !controls_ready) return;
        const std::string name = n.sender->name();
        if (n.type == "return") {
            // Return in the code submits it, as "确定" would while it can be
            // pressed. The focus stays in the code: after a refusal the user
            // corrects it there.
            if (name == "editVerifyCode" && btn_ok->enabled()) click_ok();
            return;
        }
        if (n.type != "click") return;
        if (name == "btnGetVerifyCode")
            click_get_verify_code();
        else if (name == "btnOK")
            click_ok();
        else if (name == "btnCancel" || name == "btnClose")
            close(2);
        else if (name == "btnMin")
            (owner_handle ? owner_handle : this)->minimize();
    } catch (...) {
        log_warning("device check: a notification handler failed");
    }
}

bool device_verify_window::handle_custom_message(uikit::message& m) {
    if (m.kind == uikit::message_kind::query_end_session) {
        close(2);  // as "取消": the sign-in waiting on it returns to the login window
        return true;
    }
    // Every timer is this window's own; only the countdown's does anything.
    return tick_countdown(m) || m.kind == uikit::message_kind::timer;
}

void device_verify_window::on_message(const std::string& text) {
    Json::Value message;
    if (!json_parse(message, text) || !message.isObject()) return;
    if (!message.isMember("param") || !message["param"].isObject()) return;
    // Replies that arrive before init_window has found the controls are dropped.
    if (!controls_ready) return;
    const std::string name = json_get_string(message, "msg");
    const Json::Value& param = message["param"];
    if (name == orlo_core_msg::get_sms_captcha_response) {
        // Refusals here use show_reply_error, not the error-line helper that the phone-binding
        // window uses.
        on_sms_code_reply(json_get_string(param, "code"), json_get_string(param, "msg"),
                          [this](const std::string& why) { show_reply_error(why); });
    } else if (name == orlo_core_msg::validate_login_response || name == orlo_core_msg::bind_login_response) {
        on_submission_reply(param);
    }
}
