// What the phone-binding and device-verification windows share: a phone
// number, an SMS code sent to it with a 60-second countdown on
// "获取验证码", a submission to orlo_core and, when the service accepts it,
// the credentials passed on to orlo_core ("set_auth") and modal result 1.
#pragma once

#include "runtime/msg_routine.h"
#include "uikit/button.h"
#include "uikit/edit.h"
#include "uikit/window.h"

#include <json/json.h>

#include <atomic>
#include <string>

class sms_code_window : public uikit::window, public msg_routine_client {
public:
    static constexpr unsigned sms_timer_id = 4096;

    void on_final_message() override;

protected:
    // The derived window starts delivery as its constructor's last statement.
    explicit sms_code_window(std::string routing_name);

    // Finds the controls every such skin has; false, logged under the window's
    // own words (what), when the skin lacks one.
    bool find_code_controls(const char* what);
    void post_to(const std::string& target, Json::Value message);
    // "获取验证码" was accepted or refused: the countdown starts, or the button
    // comes back and show_error says why.
    template <typename ShowError>
    void on_sms_code_reply(const std::string& code, const std::string& msg, ShowError&& show_error) {
        if (code == "10200") {
            countdown = 60;
            btn_get_verify_code->set_text("60s");
            btn_get_verify_code->set_enabled(false);
            set_timer(sms_timer_id, 1000);
        } else {
            btn_get_verify_code->set_enabled(true);
            show_error(msg);
        }
    }
    // The submission's reply: accepted, the credentials go to orlo_core and the
    // window closes with 1; refused, the service's message shows and "确定" works again.
    void on_submission_reply(const Json::Value& param);
    // One second of the countdown when the timer is ours; false for other messages.
    bool tick_countdown(const uikit::message& m);
    void show_reply_error(const std::string& text);

    uikit::control* error_tip = nullptr;
    uikit::control* text_error_tip = nullptr;
    uikit::edit* edit_phone_number = nullptr;
    uikit::edit* edit_verify_code = nullptr;
    uikit::button* btn_get_verify_code = nullptr;
    uikit::button* btn_ok = nullptr;
    std::atomic<bool> controls_ready{false};

private:
    std::atomic<int> countdown{0};
};
