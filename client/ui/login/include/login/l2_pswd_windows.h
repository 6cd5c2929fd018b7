// The second-level password windows: setting it (first time, or anew when it
// was forgotten, confirmed by an SMS code), changing it, and checking it to
// show the hidden files. The password leaves the client only as the MD5 of its
// ANSI text. Modal result 1 on success; 2 on the close button, "忘记密码?" or
// "menu_exit" (which the main window sends to whichever of them is open when
// the user leaves).
//
// Each window's routing name is its class name.
#pragma once

#include "dialogs/l2_password_windows.h"
#include "runtime/msg_routine.h"
#include "uikit/button.h"
#include "uikit/window.h"

#include <json/json.h>

#include <atomic>
#include <mutex>
#include <string>

// What the three share: the error line, "menu_exit", the close button, and
// typing that hides the error.
class l2_pswd_window : public uikit::window, public msg_routine_client {
public:
    explicit l2_pswd_window(const std::string& routing_name);

    void init_window() override;
    void notify(uikit::notification& n) override;

protected:
    void on_message(const std::string& text) override;
    // A reply with a "param" object, once the controls are known.
    virtual void on_reply(const std::string& name, const Json::Value& param) = 0;
    virtual void on_click(const std::string& name) = 0;
    // Finds the window's own controls; false when the skin lacks one.
    virtual bool find_controls() = 0;

    void post_to(const std::string& target, Json::Value message);
    // The plain error line: the text into textErrorTip, errorTip shown.
    void show_plain_error(const std::string& text);
    void hide_error();
    // MD5 hex of the password's ANSI text, as the service keeps it.
    static std::string password_hash(const std::string& password);

    uikit::control* error_tip = nullptr;
    uikit::control* text_error_tip = nullptr;
    std::atomic<bool> controls_ready{false};
};

class set_l2_pswd_window : public l2_pswd_window {
public:
    static constexpr unsigned sms_timer_id = 4097;

    set_l2_pswd_window();
    ~set_l2_pswd_window() override;

    // {"has_l2_pswd": bool, "user_info": {"phoneBind", "userId", ...}}.
    void set_param(const Json::Value& param);

    std::string window_class_name() const override { return "CloudClientSetL2Pswd"; }
    std::string skin_file() const override { return "SetLevel2PswdWnd.xml"; }
    void init_window() override;
    void on_final_message() override;
    bool handle_custom_message(uikit::message& m) override;

protected:
    void on_reply(const std::string& name, const Json::Value& param) override;
    void on_click(const std::string& name) override;
    bool find_controls() override;

private:
    void show_phone_number();
    void click_get_verify_code();
    void click_set();

    uikit::control* open_l2_mask = nullptr;
    uikit::control* set_l2_pswd = nullptr;
    uikit::control* text_title = nullptr;
    uikit::control* text_phone_number = nullptr;
    uikit::button* btn_get_verify_code = nullptr;

    std::mutex param_lock;
    bool has_l2_pswd = false;
    Json::Value user_info;
    std::atomic<int> countdown{0};
};

class change_l2_pswd_window : public l2_pswd_window {
public:
    change_l2_pswd_window();
    ~change_l2_pswd_window() override;

    std::string window_class_name() const override { return "CloudClientChangeL2Pswd"; }
    std::string skin_file() const override { return "ChangeLevel2PswdWnd.xml"; }

protected:
    void on_reply(const std::string& name, const Json::Value& param) override;
    void on_click(const std::string& name) override;
    bool find_controls() override { return true; }
};

class check_l2_pswd_window : public l2_pswd_window {
public:
    check_l2_pswd_window();
    ~check_l2_pswd_window() override;

    // The creator's user information; kept as it came.
    void set_param(const Json::Value& param);

    std::string window_class_name() const override { return "CloudClientCheckL2Pswd"; }
    std::string skin_file() const override { return "CheckLevel2PswdWnd.xml"; }

protected:
    void on_reply(const std::string& name, const Json::Value& param) override;
    void on_click(const std::string& name) override;
    bool find_controls() override { return true; }

private:
    std::mutex param_lock;
    Json::Value creator_param;
};

// The three windows as the settings dialog and the sort popup open them: each
// runs modally over the owner and gives its modal result, 2 when its skin
// cannot be read.
l2_password_windows l2_password_windows_over_owner();
