// The login window: sign-in by account and password or by phone and SMS code,
// remembered credentials and automatic sign-in, device verification and phone
// binding through device_verify_window, and the hand-off of a signed-in user
// to the main window. Modal result: 1 signed in, 2 desktop session ending,
// 8 its close button.
//
// Routing name "login_window". Replies arrive on its two router threads and
// change the controls directly.
#pragma once

#include "api/qr_status_listener.h"
#include "login/login_store.h"
#include "runtime/msg_routine.h"
#include "uikit/button.h"
#include "uikit/edit.h"
#include "uikit/window.h"
#include "uikit/wnd_shadow.h"

#include <json/json.h>

#include <atomic>
#include <mutex>
#include <string>

class login_window : public uikit::window, public msg_routine_client {
public:
    static constexpr unsigned qr_slide_timer_id = 4096;
    static constexpr unsigned sms_timer_id = 4097;
    static constexpr unsigned settings_timer_id = 4098;
    enum : int { mode_account = 1, mode_sms = 2 };

    login_window();
    ~login_window() override;

    // Before creation: true in the first pass of the window loop only.
    void set_allow_auto_login(bool allow);

    std::string window_class_name() const override { return "CloudClientLoginWnd"; }
    std::string skin_file() const override { return "LoginWnd.xml"; }
    void on_create() override;
    void init_window() override;
    void on_final_message() override;
    bool handle_custom_message(uikit::message& m) override;
    void notify(uikit::notification& n) override;
    virtual void center_window();
    virtual void on_timer(unsigned id);

protected:
    void on_message(const std::string& text) override;

private:
    void post_to(const std::string& target, Json::Value message);
    void load_credentials();
    void save_credentials();
    void switch_mode(int new_mode);
    void click_login();
    void click_get_verify_code();
    void show_error(const std::string& text);
    // Shows why the settings cannot reach the service; false when they can.
    bool settings_refused();
    void idle_look();
    // The idle look with the error line hidden and emptied.
    void idle_without_error();
    void logging_in_look();
    void open_web_page(const std::string& path);

    // The QR panel.
    void request_qr_code();
    void on_qr_code_response(const Json::Value& param);
    void on_listen_response(const Json::Value& message);
    // Signs the scanned user in; false (after the failure's message) when
    // the user info could not be had.
    bool qr_hand_off(const Json::Value& data);
    void listen(const char* operate, const std::string& code = {});
    void qr_dead_look();
    // Shows the picture of a new code and deletes the one it replaces.
    void show_qr_picture(const std::string& path);
    void delete_qr_picture();
    void slide_qr_code();
    void slide_qr_code_back();
    void save_qr_home();
    void on_qr_slide_tick();

    // WeChat (and QQ) through the browser window of third_login_window_manager.
    void open_third_login(const char* window_name);
    void on_third_login(const Json::Value& message);
    void on_third_login_response(const Json::Value& param, const Json::Value& user_data);
    // Runs the phone binding after a WeChat sign-in; its modal result.
    int run_third_login_binding(const Json::Value& data, const Json::Value& user_data);

    void on_login_response(const std::string& msg, const Json::Value& param);
    void on_sms_captcha_response(const Json::Value& param);
    void on_auto_login(const Json::Value& param);
    // Runs the device check or phone binding; true when it signed in.
    bool run_device_verify(const Json::Value& data, const char* type);
    // Hands the signed-in session on: set_auth with the login data (when
    // given) to orlo_core, then get_user_info, and its answer to the main
    // window as init_user_info. False when the user info could not be had;
    // user_info is the answer's param, null when none came.
    bool hand_over_session(const Json::Value* login_data, Json::Value& user_info);
    // hand_over_session (set_auth unless already sent), then the store and
    // close(1); else the idle look with the answer's or the login's message.
    void hand_off(const Json::Value& login_data, const std::string& login_msg, bool send_auth, bool save);

    login_store store;
    std::atomic<int> mode{0};
    uikit::CWndShadow shadow;

    uikit::control* account_input_layout = nullptr;
    uikit::control* error_tip = nullptr;
    uikit::control* text_error_tip = nullptr;
    uikit::edit* edit_username = nullptr;
    uikit::edit* edit_password = nullptr;
    uikit::button* btn_get_verify_code = nullptr;
    uikit::control* login_config_layout = nullptr;
    uikit::check_box* btn_remember_password = nullptr;
    uikit::check_box* btn_auto_login = nullptr;
    uikit::control* label_login_image = nullptr;
    uikit::button* btn_login = nullptr;
    uikit::button* btn_account_login = nullptr;
    uikit::button* btn_quick_login = nullptr;
    uikit::control* label_qr_code = nullptr;
    uikit::control* label_qr_tip = nullptr;
    uikit::control* btn_get_qr_code = nullptr;

    // labelQRCode's home position in its layout; empty until first saved.
    std::mutex qr_lock;
    uikit::rect qr_home{};
    std::atomic<bool> qr_code_valid{true};
    // The shown code's picture in the temporary folder, ours to delete.
    std::string qr_picture;
    // Set from a confirmed code's first answer until the next code shows:
    // while the hand-off runs or its failure box is open, the listener hands
    // the answer over again, and one scan signs in once.
    std::atomic<bool> qr_handing_off{false};

    std::mutex texts_lock;
    std::string account_text;
    std::string password_text;
    // What the last sign-in sent: its mode and, for an account, the hash.
    int sent_mode = 0;
    std::string sent_password_hash;

    std::atomic<bool> controls_ready{false};
    std::atomic<int> countdown{0};
    std::atomic<bool> logging_in{false};
    std::atomic<bool> auto_login_allowed{false};
    std::atomic<bool> remembered_hash{false};

    // Follows the code shown; "qr_status_listener" lives as long as this window.
    qr_status_listener listener;
};
