// Binds a phone number to an account that signed in through WeChat and has
// none yet: an SMS code to the number, then "bind_third_login" with the
// external login token; on success the credentials go to orlo_core. Modal
// result 1 after a successful binding, 2 after "取消" or the close button.
//
// Routing name "bind_third_login_window".
#pragma once

#include "login/sms_code_window.h"

#include <json/json.h>

#include <mutex>
#include <string>

class bind_third_login_window : public sms_code_window {
public:
    bind_third_login_window();
    ~bind_third_login_window() override;

    // Before creation: {"data": the third_login reply's data ("temp_token"),
    // "user_data": its user_data ("token")}.
    void set_param(const Json::Value& param);

    std::string window_class_name() const override { return "CloudClientBindThirdLogin"; }
    std::string skin_file() const override { return "BindThirdLoginWnd.xml"; }
    void init_window() override;
    bool handle_custom_message(uikit::message& m) override;
    void notify(uikit::notification& n) override;

protected:
    void on_message(const std::string& text) override;

private:
    void click_get_verify_code();
    void click_ok();

    std::mutex tokens_lock;
    std::string login_token;
    std::string temp_token;
};
