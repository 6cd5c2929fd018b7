#include "login/device_verify_window.h"

#include "dialogs/window_common.h"
#include "login/error_line.h"
#include "login/sms_countdown.h"
#include "runtime/json_helpers.h"
#include "runtime/log.h"
#include "runtime/text.h"

device_verify_window::device_verify_window() : msg_routine_client("device_verify_window") {
    start();
}

device_verify_window::~device_verify_window() {
    stop();
}

void device_verify_window::post_to(const std::string& target, Json::Value message) {
    msg_routine_client::post_message(target, message);
}

void device_verify_window::set_param(const Json::Value& param) {
    if (!param.isObject()) return;
    const Json::Value data = json_get_object("data", param);
    std::lock_guard<std::mutex> guard(values_lock);
    mode = json_get_string(param, "type");
    temp_token = json_get_string(data, "temp_token");
    phone = json_get_string(data, "phone");
}

void device_verify_window::set_owner_handle(uikit::window* owner) {
    owner_handle = owner;
}

void device_verify_window::init_window() {
    set_title("Orlo云盘");
    set_program_icon(*this);
    error_tip = find_control("errorTip");
    text_error_tip = find_control("textErrorTip");
    text_phone_number = find_control("textPhoneNumber");
    edit_phone_number = find<uikit::edit>("editPhoneNumber");
    edit_verify_code = find<uikit::edit>("editVerifyCode");
    btn_get_verify_code = find<uikit::button>("btnGetVerifyCode");
    btn_ok = find<uikit::button>("btnOK");
    if (!error_tip || !text_error_tip || !text_phone_number || !edit_phone_number || !edit_verify_code ||
        !btn_get_verify_code || !btn_ok) {
        log_error("device check: DeviceVerifyLoginWnd.xml lacks a control the window needs");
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
    auto* caption = find_control("textCaption", 0);
    auto* sub_caption = find_control("textSubCaption", 0);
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
    message["msg"] = "get_sms_captcha";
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
        return;
    }
    message["param"]["temp_token"] = token;
    message["param"]["phone"] = number;
    btn_get_verify_code->set_enabled(false);
    post_to("orlo_core", message);
}

void device_verify_window::click_ok() {
    std::string current_mode;
    {
        std::lock_guard<std::mutex> guard(values_lock);
        current_mode = mode;
    }
    if (current_mode != "verify" && current_mode != "bind") return;
    error_tip->set_visible(false);
    btn_ok->set_enabled(false);
    const std::string code = edit_verify_code->text();
    if (code.empty()) {
        text_error_tip->set_text("请输入短信验证码");
        error_tip->set_visible(true);
        btn_ok->set_enabled(true);
        return;
    }
    Json::Value message(Json::objectValue);
    message["msg"] = current_mode == "verify" ? "validate_login" : "bind_login";
    {
        std::lock_guard<std::mutex> guard(values_lock);
        message["param"]["captcha"] = code;
        message["param"]["temp_token"] = temp_token;
        message["param"]["phone"] = phone;
    }
    post_to("orlo_core", message);
}

void device_verify_window::show_reply_error(const std::string& text) {
    text_error_tip->set_text(text);
    error_tip->set_visible(true);
}

void device_verify_window::notify(uikit::notification& n) {
    try {
        if (n.type != "click" || !n.sender || !controls_ready) return;
        const std::string name = n.sender->name();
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
    if (m.kind != uikit::message_kind::timer) return false;
    if (m.wparam != sms_timer_id) return true;
    sms_countdown_tick(*this, sms_timer_id, *btn_get_verify_code, countdown);
    return true;
}

void device_verify_window::on_final_message() {
    kill_timer(sms_timer_id);
}

void device_verify_window::on_message(const std::string& text) {
    Json::Value message;
    if (!json_parse(message, text) || !message.isObject()) return;
    if (!message.isMember("param") || !message["param"].isObject()) return;
    if (!controls_ready) return;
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
            show_reply_error(msg);
        }
    } else if (name == "validate_login_response" || name == "bind_login_response") {
        if (code == "10200") {
            Json::Value auth(Json::objectValue);
            auth["msg"] = "set_auth";
            auth["param"] = json_get_object("data", param);
            post_to("orlo_core", auth);
            close(1);
        } else {
            if (!msg.empty()) show_reply_error(msg);
            btn_ok->set_enabled(true);
        }
    }
}
