// Device verification ("verify") and phone binding ("bind") after a login
// that the service answered with 10807 or 10806: requests an SMS code,
// submits it with the login's temporary token and, on success, passes the
// credentials to orlo_core itself. Modal result 1 after a successful
// submission, 2 after "取消", the close button, the login window's close or
// the desktop session's end.
//
// Routing name "device_verify_window".
#pragma once

#include "runtime/msg_routine.h"
#include "uikit/button.h"
#include "uikit/edit.h"
#include "uikit/window.h"

#include <json/json.h>

#include <atomic>
#include <mutex>
#include <string>

class device_verify_window : public uikit::window, public msg_routine_client {
public:
    static constexpr unsigned sms_timer_id = 4096;

    device_verify_window();
    ~device_verify_window() override;

    // Before creation: {"type": "verify" or "bind", "data": the login reply's data}.
    void set_param(const Json::Value& param);
    // The window whose minimise a "btnMin" click asks for.
    void set_owner_handle(uikit::window* owner);

    std::string window_class_name() const override { return "CloudClientVerifyDeviceLogin"; }
    std::string skin_file() const override { return "DeviceVerifyLoginWnd.xml"; }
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
    void show_reply_error(const std::string& text);

    uikit::control* error_tip = nullptr;
    uikit::control* text_error_tip = nullptr;
    uikit::control* text_phone_number = nullptr;
    uikit::edit* edit_phone_number = nullptr;
    uikit::edit* edit_verify_code = nullptr;
    uikit::button* btn_get_verify_code = nullptr;
    uikit::button* btn_ok = nullptr;

    std::mutex values_lock;
    std::string phone;
    std::string temp_token;
    std::string mode;
    std::atomic<bool> controls_ready{false};
    std::atomic<int> countdown{0};
    uikit::window* owner_handle = nullptr;
};
