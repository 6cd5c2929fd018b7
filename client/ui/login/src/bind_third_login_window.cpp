#include "login/bind_third_login_window.h"

#include "dialogs/window_common.h"
#include "login/error_line.h"
#include "login/sms_countdown.h"
#include "runtime/json_helpers.h"
#include "runtime/log.h"
#include "runtime/text.h"

bind_third_login_window::bind_third_login_window() : msg_routine_client("bind_third_login_window") {
    start();
}

bind_third_login_window::~bind_third_login_window() {
    stop();
}

void bind_third_login_window::post_to(const std::string& target, Json::Value message) {
    msg_routine_client::post_message(target, message);
}

void bind_third_login_window::set_param(const Json::Value& param) {
    if (!param.isObject()) return;
    std::lock_guard<std::mutex> guard(tokens_lock);
    if (param["data"].isObject()) temp_token = json_get_string(param["data"], "temp_token");
    if (param["user_data"].isObject()) login_token = json_get_string(param["user_data"], "token");
}

void bind_third_login_window::init_window() {
    set_title("Orlo云盘");
    set_program_icon(*this);
    error_tip = find_control("errorTip");
    text_error_tip = find_control("textErrorTip");
    edit_phone_number = find<uikit::edit>("editPhoneNumber");
    edit_verify_code = find<uikit::edit>("editVerifyCode");
    btn_get_verify_code = find<uikit::button>("btnGetVerifyCode");
    btn_ok = find<uikit::button>("btnOK");
    if (!error_tip || !text_error_tip || !edit_phone_number || !edit_verify_code || !btn_get_verify_code ||
        !btn_ok) {
        log_error("phone binding: BindThirdLoginWnd.xml lacks a control the window needs");
        close(2);
        return;
    }
    error_tip->set_visible(false);
    edit_phone_number->set_focus();
    controls_ready = true;
}

void bind_third_login_window::click_get_verify_code() {
    const std::string phone = edit_phone_number->text();
    if (phone.empty()) return show_error_line(*this, "请输入要绑定的手机号码");
    if (utf16_length(phone) != 11) return show_error_line(*this, "请输入11位手机号码");
    hide_error_line(*this);
    btn_get_verify_code->set_enabled(false);
    Json::Value message(Json::objectValue);
    message["msg"] = "get_sms_captcha";
    {
        std::lock_guard<std::mutex> guard(tokens_lock);
        message["param"]["temp_token"] = temp_token;
    }
    message["param"]["phone"] = phone;
    message["param"]["type"] = 15;
    post_to("orlo_core", message);
}

void bind_third_login_window::click_ok() {
    const std::string phone = edit_phone_number->text();
    const std::string code = edit_verify_code->text();
    if (phone.empty()) return show_error_line(*this, "请输入要绑定的手机号码");
    if (code.empty()) return show_error_line(*this, "请输入短信验证码");
    Json::Value message(Json::objectValue);
    message["msg"] = "bind_third_login";
    message["param"]["captcha"] = code;
    {
        std::lock_guard<std::mutex> guard(tokens_lock);
        message["param"]["token"] = login_token;
    }
    message["param"]["phone"] = phone;
    post_to("orlo_core", message);
}

void bind_third_login_window::notify(uikit::notification& n) {
    try {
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
    if (m.kind != uikit::message_kind::timer || m.wparam != sms_timer_id) return false;
    sms_countdown_tick(*this, sms_timer_id, *btn_get_verify_code, countdown);
    return true;
}

void bind_third_login_window::on_final_message() {
    kill_timer(sms_timer_id);
}

void bind_third_login_window::on_message(const std::string& text) {
    Json::Value message;
    if (!json_parse(message, text) || !message.isObject()) return;
    if (!message.isMember("param") || !message["param"].isObject() || !controls_ready) return;
    const std::string name = json_get_string(message, "msg");
    const Json::Value& param = message["param"];
    const std::string code = json_get_string(param, "code");
    const std::string msg = json_get_string(param, "msg");
    if (name == "get_sms_captcha_response") {
        if (code == "10200") {
            countdown = 60;
            btn_get_verify_code->set_text("60s");
            btn_get_verify_code->set_enabled(false);
            set_timer(sms_timer_id, 1000);
        } else {
            btn_get_verify_code->set_enabled(true);
            show_error_line(*this, msg);
        }
    } else if (name == "bind_third_login_response") {
        if (code == "10200") {
            Json::Value auth(Json::objectValue);
            auth["msg"] = "set_auth";
            auth["param"] = json_get_object("data", param);
            post_to("orlo_core", auth);
            close(1);
        } else {
            if (!msg.empty()) {
                text_error_tip->set_text(msg);
                error_tip->set_visible(true);
            }
            btn_ok->set_enabled(true);
        }
    }
}
