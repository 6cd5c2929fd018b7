/*
 * Drives the phone-binding window: the user types a number, asks for an SMS code and submits it,
 * with both requests posted as JSON to the core routine and the replies coming back through
 * on_message. set_param has to run before the window is created, because the click handlers read
 * the two tokens it keeps. notify and on_message do nothing until init_window sets controls_ready.
 * The code request carries the temporary token from "data", while the submission carries the token
 * from "user_data"; the countdown and the handling of the replies come from sms_code_window.
 */
#include "login/bind_third_login_window.h"

#include "dialogs/window_common.h"
#include "login/error_line.h"
#include "messages/bind_third_login_window.h"
#include "messages/orlo_core.h"
#include "runtime/json_helpers.h"
#include "runtime/log.h"
#include "runtime/text.h"

bind_third_login_window::bind_third_login_window()
    : sms_code_window(bind_third_login_window_msg::routing_name) {
    // Delivery of routed messages starts only once the base and the members are built, and the
    // destructor's stop ends it before they go.
    start();
}

bind_third_login_window::~bind_third_login_window() {
    stop();
}

void bind_third_login_window::set_param(const Json::Value& param) {
    if (!param.isObject()) return;
    std::lock_guard<std::mutex> guard(tokens_lock);
    // Each token is taken only when its part is an object, so a param without "user_data" leaves
    // login_token as it was.
    if (param["data"].isObject()) temp_token = json_get_string(param["data"], "temp_token");
    if (param["user_data"].isObject()) login_token = json_get_string(param["user_data"], "token");
}

void bind_third_login_window::init_window() {
    set_title("Orlo云盘");
    set_program_icon(*this);
    // A skin missing a shared control ends the window with 2, as a cancel would, and
    // controls_ready stays false.
    if (!find_code_controls("phone binding")) {
        close(2);
        return;
    }
    error_tip->set_visible(false);
    edit_phone_number->set_focus();
    // Set last: until here notify and on_message drop everything, so no handler reaches a control
    // that is still null.
    controls_ready = true;
}

void bind_third_login_window::click_get_verify_code() {
    const std::string phone = edit_phone_number->text();
    if (phone.empty()) return show_error_line(*this, "请输入要绑定的手机号码");
    // The length counts UTF-16 units, so a 10-character entry is refused while any 11 units pass.
    if (utf16_length(phone) != 11) return show_error_line(*this, "请输入11位手机号码");
    hide_error_line(*this);
    // Disabled before posting, so repeated clicks send one request. The reply either starts the
    // countdown or enables the button again.
    btn_get_verify_code->set_enabled(false);
    Json::Value message(Json::objectValue);
    message["msg"] = orlo_core_msg::get_sms_captcha;
    {
        std::lock_guard<std::mutex> guard(tokens_lock);
        message["param"]["temp_token"] = temp_token;
    }
    message["param"]["phone"] = phone;
    message["param"]["type"] = 15;
    post_to(orlo_core_msg::routing_name, message);
}

void bind_third_login_window::click_ok() {
    const std::string phone = edit_phone_number->text();
    const std::string code = edit_verify_code->text();
    if (phone.empty()) return show_error_line(*this, "请输入要绑定的手机号码");
    if (code.empty()) return show_error_line(*this, "请输入短信验证码");
    Json::Value message(Json::objectValue);
    message["msg"] = orlo_core_msg::bind_third_login;
    message["param"]["captcha"] = code;
    {
        std::lock_guard<std::mutex> guard(tokens_lock);
        // The submission carries the user_data token, not the temp_token that the code request
        // used.
        message["param"]["token"] = login_token;
    }
    message["param"]["phone"] = phone;
    post_to(orlo_core_msg::routing_name, message);
}

void bind_third_login_window::notify(uikit::notification& n) {
    try {
        // Notifications without a sender, or those that arrive before the controls are found, are
        // ignored.
        if (!n.sender || !controls_ready) return;
        const std::string name = n.sender->name();
        if (n.type == "textchanged") {
            if (name == "editPhoneNumber" || name == "editVerifyCode") hide_error_line(*this);
        } else if (n.type == "click") {
            if (name == "btnGetVerifyCode")
                click_get_verify_code();
            else if (name == "btnOK")
                click_ok();
            else if (name == "btnCancel" || name == "btnClose")
                close(2);
            else if (name == "btnMin")
                minimize();
        }
    } catch (...) {
        log_warning("phone binding: a notification handler failed");
    }
}

bool bind_third_login_window::handle_custom_message(uikit::message& m) {
    // Only the countdown's timer is handled here; the result is false for any other message.
    return tick_countdown(m);
}

void bind_third_login_window::on_message(const std::string& text) {
    Json::Value message;
    if (!json_parse(message, text) || !message.isObject()) return;
    if (!message.isMember("param") || !message["param"].isObject() || !controls_ready) return;
    const std::string name = json_get_string(message, "msg");
    const Json::Value& param = message["param"];
    // Refusals of the code request go through show_error_line, which opens a message box instead
    // when the text is wider than the error line.
    if (name == orlo_core_msg::get_sms_captcha_response) {
        on_sms_code_reply(json_get_string(param, "code"), json_get_string(param, "msg"),
                          [this](const std::string& why) { show_error_line(*this, why); });
    } else if (name == orlo_core_msg::bind_third_login_response) {
        on_submission_reply(param);
    }
}
