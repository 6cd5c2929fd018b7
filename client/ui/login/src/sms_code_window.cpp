/*
 * A routed window for signing in with an SMS verification code. find_code_controls binds the six
 * skin controls and logs the skin file when any is missing. tick_countdown passes this window's
 * timer ticks to the shared countdown. on_submission_reply either posts the reply's "data" to the
 * core as set_auth and closes with 1, or shows the service's message. The countdown timer is
 * killed at the final message.
 */
#include "login/sms_code_window.h"

#include "login/sms_countdown.h"
#include "messages/orlo_core.h"
#include "runtime/json_helpers.h"
#include "runtime/log.h"

sms_code_window::sms_code_window(std::string routing_name) : msg_routine_client(std::move(routing_name)) {}

bool sms_code_window::find_code_controls(const char* what) {
    error_tip = find_control("errorTip");
    text_error_tip = find_control("textErrorTip");
    edit_phone_number = find<uikit::edit>("editPhoneNumber");
    edit_verify_code = find<uikit::edit>("editVerifyCode");
    btn_get_verify_code = find<uikit::button>("btnGetVerifyCode");
    btn_ok = find<uikit::button>("btnOK");
    if (error_tip && text_error_tip && edit_phone_number && edit_verify_code && btn_get_verify_code && btn_ok)
        return true;
    log_error(std::string(what) + ": " + skin_file() + " lacks a control the window needs");
    return false;
}

void sms_code_window::post_to(const std::string& target, Json::Value message) {
    msg_routine_client::post_message(target, message);
}

void sms_code_window::on_submission_reply(const Json::Value& param) {
    // Only the code "10200" counts as success; any other code, or a missing one, takes the failure
    // path below.
    if (json_get_string(param, "code") == "10200") {
        Json::Value auth(Json::objectValue);
        auth["msg"] = orlo_core_msg::set_auth;
        auth["param"] = json_get_object("data", param);
        post_to(orlo_core_msg::routing_name, auth);
        close(1);
        return;
    }
    const std::string msg = json_get_string(param, "msg");
    // An empty "msg" leaves the tip as it was, but OK is still re-enabled so the user can submit
    // again.
    if (!msg.empty()) show_reply_error(msg);
    btn_ok->set_enabled(true);
}

bool sms_code_window::tick_countdown(const uikit::message& m) {
    // False for any other message or timer, so the caller goes on handling it.
    if (m.kind != uikit::message_kind::timer || m.wparam != sms_timer_id) return false;
    sms_countdown_tick(*this, sms_timer_id, *btn_get_verify_code, countdown);
    return true;
}

void sms_code_window::show_reply_error(const std::string& text) {
    text_error_tip->set_text(text);
    error_tip->set_visible(true);
}

void sms_code_window::on_final_message() {
    kill_timer(sms_timer_id);
}
