// Binds a phone number to an account that signed in through WeChat and has
// none yet: an SMS code to the number, then "bind_third_login" with the
// external login token; on success the credentials go to orlo_core. Modal
// result 1 after a successful binding, 2 after "取消" or the close button.
//
// Routing name "bind_third_login_window".
#pragma once

#include "runtime/msg_routine.h"
#include "uikit/button.h"
#include "uikit/edit.h"
#include "uikit/window.h"

#include <json/json.h>

#include <atomic>
#include <mutex>
#include <string>

class bind_third_login_window : public uikit::window, public msg_routine_client {
public:
    static constexpr unsigned sms_timer_id = 4096;

    bind_third_login_window();
    ~bind_third_login_window() override;

    // Before creation: {"data": the third_login reply's data ("temp_token"),
    // "user_data": its user_data ("token")}.
    void set_param(const Json::Value& param);

    std::string window_class_name() const override { return "CloudClientBindThirdLogin"; }
    std::string skin_file() const override { return "BindThirdLoginWnd.xml"; }
    void init_window() override;
    void on_final_message() override;
    bool handle_custom_message(uikit::message& m) override;
    void notify(uikit::notification& n) override;

protected:
    void on_message(const std::string& text) override;

private:
    void post_to(const std::string& target, Json::Value message);
    void click_get_verify_code();
    void click_ok();

    uikit::control* error_tip = nullptr;
    uikit::control* text_error_tip = nullptr;
    uikit::edit* edit_phone_number = nullptr;
    uikit::edit* edit_verify_code = nullptr;
    uikit::button* btn_get_verify_code = nullptr;
    uikit::button* btn_ok = nullptr;

    std::mutex tokens_lock;
    std::string login_token;
    std::string temp_token;
    std::atomic<int> countdown{0};
    std::atomic<bool> controls_ready{false};
};
