// Device verification ("verify") and phone binding ("bind") after a login
// that the service answered with 10807 or 10806: requests an SMS code,
// submits it with the login's temporary token and, on success, passes the
// credentials to orlo_core itself. Modal result 1 after a successful
// submission, 2 after "取消", the close button, the login window's close or
// the desktop session's end.
//
// Routing name "device_verify_window".
#pragma once

#include "login/sms_code_window.h"

#include <json/json.h>

#include <mutex>
#include <string>

class device_verify_window : public sms_code_window {
public:
    device_verify_window();
    ~device_verify_window() override;

    // Before creation: {"type": "verify" or "bind", "data": the login reply's data}.
    void set_param(const Json::Value& param);
    // The window whose minimise a "btnMin" click asks for.
    void set_owner_handle(uikit::window* owner);

    std::string window_class_name() const override { return "CloudClientVerifyDeviceLogin"; }
    std::string skin_file() const override { return "DeviceVerifyLoginWnd.xml"; }
    void init_window() override;
    bool handle_custom_message(uikit::message& m) override;
    void notify(uikit::notification& n) override;

protected:
    void on_message(const std::string& text) override;

private:
    void click_get_verify_code();
    void click_ok();

    uikit::control* text_phone_number = nullptr;

    std::mutex values_lock;
    std::string phone;
    std::string temp_token;
    std::string mode;
    uikit::window* owner_handle = nullptr;
};
