/*
 * Runs the login window's account and SMS sign-in, from reading the skin's controls through
 * checking the inputs to posting requests to the core and acting on its answers. Answers arrive as
 * JSON text in on_message, and the handlers called from there end in hand_off, which passes the
 * session to the main window and closes this one. The logging_in flag is cleared with exchange by
 * each login answer handler, so only one answer can act on a sign-in, and a cancelled one is
 * dropped. sent_mode and sent_password_hash are shared under texts_lock: click_login and
 * on_auto_login write them, and save_credentials reads them. init_window must find every control
 * before any answer is handled.
 */
#include "login/login_window.h"

#include "dialogs/window_common.h"
#include "login/bind_third_login_window.h"
#include "login/device_verify_window.h"
#include "login/error_line.h"
#include "login/sms_countdown.h"
#include "messages/login_window.h"
#include "messages/main_window.h"
#include "messages/orlo_core.h"
#include "messages/qr_status_listener.h"
#include "messages/third_login_window_manager.h"
#include "runtime/file_helpers.h"
#include "runtime/json_helpers.h"
#include "runtime/log.h"
#include "runtime/md5.h"
#include "runtime/settings.h"
#include "runtime/system_helpers.h"
#include "runtime/text.h"

namespace {

// The tab of the current mode is drawn in black and the other in blue; switch_mode swaps them.
constexpr uikit::color black = 0xFF000000;
constexpr uikit::color blue = 0xFF11AEFB;

// For example, 60 becomes "60s", the text the verify-code button shows while it waits.
std::string countdown_text(int seconds) {
    return std::to_string(seconds) + "s";
}

}  // namespace

// Registers under the login window's routing name, so messages posted to that name come back
// through on_message. This includes the auto-login request this window posts to itself.
login_window::login_window() : msg_routine_client(login_window_msg::routing_name) {
    start();
}

login_window::~login_window() {
    stop();
    // A code that came after the window closed left its picture too.
    delete_qr_picture();
}

// Read only by load_credentials: when false it returns before filling any field, so the remembered
// account is neither shown nor signed in.
void login_window::set_allow_auto_login(bool allow) {
    auto_login_allowed = allow;
}

void login_window::post_to(const std::string& target, Json::Value message) {
    msg_routine_client::post_message(target, message);
}

// A shadow of size 8 with no offset is attached once the native window exists.
void login_window::on_create() {
    uikit::window::on_create();
    shadow.SetSize(8);
    shadow.SetOffset(0);
    shadow.Attach(this);
}

void login_window::init_window() {
    set_title("Orlo云盘");
    set_program_icon(*this);

    account_input_layout = find_control("accountInputLayout");
    error_tip = find_control("errorTip");
    text_error_tip = find_control("textErrorTip");
    edit_username = find<uikit::edit>("editUsername");
    edit_password = find<uikit::edit>("editPassword");
    btn_get_verify_code = find<uikit::button>("btnGetVerifyCode");
    login_config_layout = find_control("loginConfigLayout");
    btn_remember_password = find<uikit::check_box>("btnRememberPassword");
    btn_auto_login = find<uikit::check_box>("btnAutoLogin");
    label_login_image = find_control("labelLoginImage");
    btn_login = find<uikit::button>("btnLogin");
    btn_account_login = find<uikit::button>("btnAccountLogin");
    btn_quick_login = find<uikit::button>("btnQuickLogin");
    label_qr_code = find_control("labelQRCode");
    label_qr_tip = find_control("labelQRTip");
    btn_get_qr_code = find_control("btnGetQRCode");
    // Any missing control closes the window with 8 before controls_ready is set, so on_message
    // ignores every answer that arrives afterwards.
    if (!label_qr_code || !label_qr_tip || !btn_get_qr_code || !account_input_layout || !error_tip ||
        !text_error_tip || !edit_username || !edit_password || !btn_get_verify_code || !login_config_layout ||
        !btn_remember_password || !btn_auto_login || !label_login_image || !btn_login || !btn_account_login ||
        !btn_quick_login) {
        log_error("login window: LoginWnd.xml lacks a control the window needs");
        close(8);
        return;
    }

    controls_ready = true;
    mode = mode_account;
    error_tip->set_visible(false);
    label_login_image->set_visible(false);
    label_qr_tip->set_visible(false);
    // Where the code slides to while the pointer is over the panel.
    label_qr_code->add_custom_attribute("slid_direction", "left");
    // on_qr_slide_tick reads both attributes: with "left" and "6", the label moves left 16 per
    // tick until its left edge is at or below 6.
    label_qr_code->add_custom_attribute("slid_stop", "6");
    btn_get_verify_code->set_visible(false);
    edit_username->set_focus();

    // Setting topmost and clearing it at once brings the window to the front without leaving it
    // pinned there.
    activate();
    set_topmost(true);
    set_topmost(false);

    // Without usable settings nothing is sent: say why once the window is up,
    // and keep the remembered account from signing in.
    if (!settings_problem().empty()) {
        // A 1 ms timer defers the message until the window is up; on_timer kills the timer at its
        // first tick, so the message shows once.
        set_timer(settings_timer_id, 1);
        return;
    }
    request_qr_code();
    load_credentials();
}

// A remembered password is the hash that was sent, not the typed text: remembered_hash marks the
// edit's text as already hashed, so click_login sends it unchanged.
void login_window::load_credentials() {
    if (!store.open()) return;
    if (!auto_login_allowed) return;
    stored_credentials saved;
    if (!store.load_credentials(saved)) return;
    if (!saved.username.empty()) edit_username->set_text(saved.username);
    if (saved.remember_password) {
        btn_remember_password->set_check(true, false);
        if (!saved.password.empty()) {
            edit_password->set_text(saved.password);
            remembered_hash = true;
        }
    } else {
        btn_remember_password->set_check(false, false);
        remembered_hash = false;
    }
    if (saved.auto_login) {
        btn_auto_login->set_check(true, false);
        if (!saved.username.empty() && !saved.password.empty()) {
            // The request goes to this window's own route, so sign-in starts later in
            // on_auto_login, after init_window has returned.
            Json::Value message(Json::objectValue);
            message["msg"] = login_window_msg::auto_login;
            message["param"]["username"] = saved.username;
            message["param"]["password"] = saved.password;
            post_to(login_window_msg::routing_name, message);
        }
    } else {
        btn_auto_login->set_check(false, false);
    }
}

// Called only from hand_off after a successful account or SMS sign-in. The saved password is the
// hash, never the typed text: typing "secret12" saves the md5 that click_login put in
// sent_password_hash.
void login_window::save_credentials() {
    stored_credentials c;
    c.remember_password = btn_remember_password->checked();
    c.auto_login = btn_auto_login->checked();
    c.username = edit_username->text();
    {
        std::lock_guard<std::mutex> guard(texts_lock);
        if (sent_mode == mode_sms) {
            // An SMS code is no password hash: remembering it would make the
            // next automatic sign-in send it as one.
            c.password.clear();
        } else if (remembered_hash) {
            c.password = edit_password->text();
        } else {
            c.password = sent_password_hash;
        }
    }
    store.save_credentials(c, c.remember_password);
}

// Both edits are emptied on every switch, so a remembered hash is never left in place to be sent
// as an SMS code.
void login_window::switch_mode(int new_mode) {
    mode = new_mode;
    const bool account = new_mode == mode_account;
    login_config_layout->set_visible(account);
    btn_account_login->set_font(account ? 1 : 0);
    btn_account_login->set_text_color(account ? black : blue);
    btn_quick_login->set_font(account ? 0 : 1);
    btn_quick_login->set_text_color(account ? blue : black);
    edit_username->set_tip_text(account ? "用户名/邮箱/手机号" : "手机号");
    edit_username->set_text("");
    // The wider right padding in SMS mode keeps typed text clear of the code button that only that
    // mode shows.
    edit_password->set_text_padding(account ? uikit::rect{32, 0, 12, 0} : uikit::rect{32, 0, 128, 0});
    edit_password->set_tip_text(account ? "请输入密码" : "短信验证码");
    edit_password->set_password_mode(account);
    edit_password->set_text("");
    if (account) {
        btn_get_verify_code->set_visible(false);
        btn_get_verify_code->set_enabled(false);
        btn_get_verify_code->set_text("获取验证码");
    } else {
        btn_get_verify_code->set_visible(true);
        // The countdown survives switching: with 42 seconds left, the button shows "42s" and stays
        // disabled; at 0 or below it offers a new code.
        const int left = countdown;
        btn_get_verify_code->set_text(left > 0 ? countdown_text(left) : "获取验证码");
        btn_get_verify_code->set_enabled(left <= 0);
    }
    error_tip->set_visible(false);
}

void login_window::show_error(const std::string& text) {
    text_error_tip->set_text(text);
    error_tip->set_visible(true);
}

// An empty problem text means the settings are usable; otherwise the problem is shown in the error
// line and the caller must stop.
bool login_window::settings_refused() {
    const std::string problem = settings_problem();
    if (problem.empty()) return false;
    show_error_line(*this, problem);
    return true;
}

void login_window::idle_look() {
    btn_login->set_text("登 录");
    account_input_layout->set_visible(true);
    label_login_image->set_visible(false);
}

void login_window::logging_in_look() {
    account_input_layout->set_visible(false);
    label_login_image->set_visible(true);
    error_tip->set_visible(false);
    btn_login->set_text("取 消");
}

// While a sign-in is under way, the same button cancels it. Only the look and the flag are reset;
// the request is already out, and the exchange in on_login_response drops its answer.
void login_window::click_login() {
    if (logging_in) {
        idle_look();
        logging_in = false;
        return;
    }
    if (settings_refused()) return;
    const int current = mode;
    std::string account = edit_username->text();
    std::string password = edit_password->text();
    {
        std::lock_guard<std::mutex> guard(texts_lock);
        account_text = account;
        password_text = password;
    }
    // Lengths are counted in UTF-16 units, so a four-character Chinese account counts as 4 and
    // meets the minimum.
    const std::size_t account_length = utf16_length(account);
    const std::size_t password_length = utf16_length(password);
    if (account.empty()) return show_error("请输入通行证账号");
    if (account_length < 4 || account_length > 32) return show_error("通行证长度为4-32位");
    if (current == mode_account) {
        if (password.empty()) return show_error("请输入密码");
        // A remembered hash is not what the user typed, so the typed-password limits are not
        // applied to it.
        if (!remembered_hash && (password_length < 6 || password_length > 16))
            return show_error("密码长度为6-16位");
    } else {
        if (password.empty()) return show_error("请输入短信验证码");
        if (password_length < 4 || password_length > 6) return show_error("短信验证码长度为4-6位");
    }

    logging_in_look();
    Json::Value message(Json::objectValue);
    if (current == mode_account) {
        // A typed password is converted to ANSI and hashed with md5 here; a remembered one is
        // already that hash.
        const std::string hash = remembered_hash ? password : md5_string(utf8_to_ansi(password));
        {
            std::lock_guard<std::mutex> guard(texts_lock);
            // Recorded for save_credentials, which runs only if this sign-in succeeds.
            sent_mode = mode_account;
            sent_password_hash = hash;
        }
        message["msg"] = orlo_core_msg::account_login;
        message["param"]["username"] = account;
        message["param"]["password"] = hash;
    } else {
        {
            std::lock_guard<std::mutex> guard(texts_lock);
            sent_mode = mode_sms;
            sent_password_hash.clear();
        }
        message["msg"] = orlo_core_msg::quick_login;
        // In SMS mode, the account field holds the phone number and the password field holds the
        // code.
        message["param"]["captcha"] = password;
        message["param"]["phone"] = account;
    }
    // Before the request goes out: its answer may be handled on a router
    // thread before this thread runs another line, and an answer that finds
    // no sign-in under way is dropped.
    logging_in = true;
    post_to(orlo_core_msg::routing_name, message);
}

// The button stays disabled until on_sms_captcha_response either starts the countdown or
// re-enables it after a failure.
void login_window::click_get_verify_code() {
    const std::string phone = edit_username->text();
    {
        std::lock_guard<std::mutex> guard(texts_lock);
        account_text = phone;
    }
    error_tip->set_visible(false);
    if (phone.empty()) return show_error("请输入手机号码");
    if (settings_refused()) return;
    btn_get_verify_code->set_enabled(false);
    Json::Value message(Json::objectValue);
    message["msg"] = orlo_core_msg::get_sms_captcha;
    message["param"]["phone"] = phone;
    message["param"]["type"] = 2;
    post_to(orlo_core_msg::routing_name, message);
}

// The path is appended to the configured host as it is; with no host set, nothing opens and only a
// warning is logged.
void login_window::open_web_page(const std::string& path) {
    const std::string& host = settings().web_host;
    if (host.empty()) {
        log_warning("login window: no web host set, " + path + " not opened");
        return;
    }
    shell_execute_open(host + path);
}

// Dispatches on the sender's name and the notification type. Any exception is logged and
// swallowed, so a failing handler does not reach the kit.
void login_window::notify(uikit::notification& n) {
    try {
        if (!n.sender) return;
        const std::string name = n.sender->name();
        if (n.type == "click") {
            if (name == "btnMin")
                minimize();
            else if (name == "btnClose")
                close(8);
            else if (name == "btnLogin")
                click_login();
            else if (name == "btnAccountLogin")
                switch_mode(mode_account);
            else if (name == "btnQuickLogin")
                switch_mode(mode_sms);
            else if (name == "btnGetVerifyCode")
                click_get_verify_code();
            else if (name == "btnAutoLogin") {
                // The click comes before the box toggles.
                if (!btn_auto_login->checked()) btn_remember_password->set_check(true, false);
            } else if (name == "btnRememberPassword") {
                // The box has not toggled yet, so checked here means it is about to be cleared.
                // Auto login is then cleared too, since it needs a remembered password.
                if (btn_remember_password->checked()) btn_auto_login->set_check(false, false);
            } else if (name == "btnWeChatLogin" || name == "btnQQLogin") {
                // This window's id is sent as parent_window with the requested window name.
                open_third_login(name == "btnQQLogin" ? "qq_login_window" : "wechat_login_window");
            } else if (name == "btnGetQRCode" || name == "btnRefreshQRCode") {
                if (!settings_refused()) request_qr_code();
            } else if (name == "btnDownloadApp")
                open_web_page("/download");
            else if (name == "btnRegist")
                open_web_page("/?pid=" + url_encode(get_channel()) + "#signup");
            else if (name == "btnForgetPassword")
                open_web_page("/pwd-forget");
            else if (name == "btnUserProto")
                open_web_page("/agreement");
        } else if (n.type == "mouseenter" || n.type == "mouseleave") {
            // The kit reports the deepest control under the pointer: the code and
            // its hint count as the panel.
            auto* panel = find_control("slidQRCodeLayout", 0);
            const bool in_panel = name == "slidQRCodeLayout" || name == "labelQRCode" || name == "labelQRTip";
            // Moving between the code and its hint reports a mouseleave from the child. The bounds
            // check keeps the code slid out until the pointer really leaves the panel.
            if (!panel || !in_panel) return;
            if (n.type == "mouseenter")
                slide_qr_code();
            else if (!panel->bounds().contains(n.where))
                slide_qr_code_back();
        } else if (n.type == "return") {
            // Return anywhere in the account form signs in; the check boxes
            // pass it on rather than toggle.
            if (name == "editUsername" || name == "editPassword" || name == "btnRememberPassword" ||
                name == "btnAutoLogin") {
                btn_login->set_focus();
                click_login();
            }
        } else if (n.type == "textchanged") {
            // A remembered hash belongs to the old account: changing the name clears it together
            // with both check boxes. Editing the password also drops the flag, so the new text
            // gets hashed.
            if (name == "editUsername") {
                if (remembered_hash) {
                    edit_password->set_text("");
                    btn_remember_password->set_check(false, false);
                    btn_auto_login->set_check(false, false);
                }
                remembered_hash = false;
            } else if (name == "editPassword") {
                remembered_hash = false;
            }
        }
    } catch (...) {
        // Swallowing keeps the kit's message loop running after a bad handler.
        log_warning("login window: a notification handler failed");
    }
}

bool login_window::handle_custom_message(uikit::message& m) {
    // Returning true marks the message as handled by this window.
    if (m.kind == uikit::message_kind::query_end_session) {
        // The session may end: the client goes with it.
        close(2);
        return true;
    }
    if (m.kind == uikit::message_kind::timer) {
        // The timer's id arrives in wparam.
        on_timer(static_cast<unsigned>(m.wparam));
        return true;
    }
    return false;
}

void login_window::on_timer(unsigned id) {
    if (id == qr_slide_timer_id) return on_qr_slide_tick();
    if (id == settings_timer_id) {
        kill_timer(settings_timer_id);
        settings_refused();
        return;
    }
    if (id != sms_timer_id) return;
    // switch_mode reads the same countdown, so the button text stays right after a mode change.
    sms_countdown_tick(*this, sms_timer_id, *btn_get_verify_code, countdown);
}

void login_window::center_window() {
    ::center_window(*this);
}

// Resets what the window owns before it goes. delete_qr_picture empties the stored path, so the
// destructor's second call does nothing.
void login_window::on_final_message() {
    store.close();
    kill_timer(sms_timer_id);
    kill_timer(qr_slide_timer_id);
    kill_timer(settings_timer_id);
    delete_qr_picture();
    mode = 0;
    countdown = 0;
}

// Login answers are handled even without a param object, so a sign-in under way still ends. Every
// other answer that needs param is dropped without one.
void login_window::on_message(const std::string& text) {
    Json::Value message;
    if (!json_parse(message, text) || !message.isObject()) return;
    const std::string name = json_get_string(message, "msg");
    const bool has_param = message.isMember("param") && message["param"].isObject();
    const Json::Value param = json_get_object("param", message);
    if (!controls_ready) return;  // the skin never came up
    if (name == orlo_core_msg::account_login_response || name == orlo_core_msg::quick_login_response) {
        on_login_response(name, param);
    } else if (name == orlo_core_msg::get_sms_captcha_response) {
        if (has_param) on_sms_captcha_response(param);
    } else if (name == login_window_msg::auto_login) {
        if (has_param) on_auto_login(param);
    } else if (name == login_window_msg::third_login) {
        on_third_login(message);
    } else if (name == orlo_core_msg::third_login_response) {
        if (has_param) on_third_login_response(param, message["user_data"]);
    } else if (name == orlo_core_msg::get_qr_code_response) {
        if (has_param) on_qr_code_response(param);
    } else if (name == qr_status_listener_msg::listen_response) {
        on_listen_response(message);
    }
}

void login_window::on_sms_captcha_response(const Json::Value& param) {
    // "10200" is the success code that every handler in this window checks. On success, the button
    // counts down from 60 with a tick every 1000 ms.
    if (json_get_string(param, "code") == "10200") {
        countdown = 60;
        btn_get_verify_code->set_text(countdown_text(60));
        btn_get_verify_code->set_enabled(false);
        set_timer(sms_timer_id, 1000);
    } else {
        btn_get_verify_code->set_enabled(true);
        show_error(json_get_string(param, "msg"));
    }
}

// The password is passed on as it is, because what was stored is already the hash. sent_mode is
// set to account, so saving after success keeps that hash.
void login_window::on_auto_login(const Json::Value& param) {
    logging_in = true;
    const std::string username = json_get_string(param, "username");
    const std::string password = json_get_string(param, "password");
    if (username.empty() || password.empty()) return;
    {
        std::lock_guard<std::mutex> guard(texts_lock);
        sent_mode = mode_account;
        sent_password_hash = password;
    }
    logging_in_look();
    Json::Value message(Json::objectValue);
    message["msg"] = orlo_core_msg::account_login;
    message["param"]["username"] = username;
    message["param"]["password"] = password;
    post_to(orlo_core_msg::routing_name, message);
}

// The exchange lets only the first answer act, and drops answers to a cancelled sign-in. "10806"
// asks for binding only on account login; "10807" asks for verification in either mode. A "10806"
// from SMS login falls through to the error line.
void login_window::on_login_response(const std::string& name, const Json::Value& param) {
    if (!logging_in.exchange(false)) return;
    const std::string code = json_get_string(param, "code");
    const std::string msg = json_get_string(param, "msg");
    const Json::Value& data = param["data"];
    if (code == "10200") {
        hand_off(data, msg, true, true);
        return;
    }
    const bool bind = code == "10806" && name == orlo_core_msg::account_login_response;
    if (bind || code == "10807") {
        if (!data.isObject()) {
            // Nothing to verify with: back to the inputs with the service's word.
            idle_look();
            show_error(msg);
            return;
        }
        // After the dialog succeeds, hand_off is told not to post this data as auth.
        if (run_device_verify(data, bind ? "bind" : "verify"))
            hand_off(data, msg, false, true);
        else
            idle_without_error();
        return;
    }
    idle_look();
    show_error(msg);
}

void login_window::open_third_login(const char* window_name) {
    Json::Value message(Json::objectValue);
    message["msg"] = third_login_window_manager_msg::show_window;
    message["param"]["window_name"] = window_name;
    message["param"]["parent_window"] = id();
    post_to(third_login_window_manager_msg::routing_name, message);
}

// The parameters are also sent as user_data, so the core's answer carries them back to the binding
// dialog.
void login_window::on_third_login(const Json::Value& message) {
    logging_in = true;
    logging_in_look();
    Json::Value login(Json::objectValue);
    login["msg"] = orlo_core_msg::third_login;
    login["param"] = json_get_object("param", message);
    login["user_data"] = login["param"];
    post_to(orlo_core_msg::routing_name, login);
    // The browser waits for this word only; the sign-in goes on without it.
    const std::string sender = json_get_string(message, "sender");
    if (!sender.empty()) {
        Json::Value answer(Json::objectValue);
        answer["msg"] = login_window_msg::third_login_response;
        post_to(sender, answer);
    }
}

void login_window::on_third_login_response(const Json::Value& param, const Json::Value& user_data) {
    // Third-party sign-in hands off with auth but never saves credentials.
    if (!logging_in.exchange(false)) return;
    const std::string code = json_get_string(param, "code");
    const std::string msg = json_get_string(param, "msg");
    const Json::Value& data = param["data"];
    if (code == "10200") return hand_off(data, msg, true, false);
    if (code == "10806") {
        if (!data.isObject()) return;
        // Only a result of 1 counts as bound; the 2 returned when the skin cannot be read counts
        // as not bound.
        if (run_third_login_binding(data, user_data) == 1)
            hand_off(data, msg, false, false);
        else
            idle_without_error();
        return;
    }
    idle_look();
    show_error(msg);
}

int login_window::run_third_login_binding(const Json::Value& data, const Json::Value& user_data) {
    // The window is gone when this returns: the hand-off may close this window,
    // whose end joins this thread, which must not still be ending a window then.
    bind_third_login_window bind;
    Json::Value param(Json::objectValue);
    param["data"] = data;
    param["user_data"] = user_data;
    bind.set_param(param);
    if (!bind.create(this, "CloudClientBindThirdLoginWnd", uikit::style_dialog)) {
        log_error("login window: BindThirdLoginWnd.xml cannot be read");
        return 2;
    }
    bind.center();
    return run_modal_result(bind);
}

// Only a modal result of 1 means verified. A dialog that cannot be created returns false, and the
// caller goes back to idle with no error line, leaving only the log entry.
bool login_window::run_device_verify(const Json::Value& data, const char* type) {
    device_verify_window verify;
    Json::Value param(Json::objectValue);
    param["data"] = data;
    param["type"] = type;
    verify.set_param(param);
    verify.set_owner_handle(this);
    if (!verify.create(this, "CloudClientDeviceVerifyWnd", uikit::style_dialog)) {
        log_error("login window: DeviceVerifyLoginWnd.xml cannot be read");
        return false;
    }
    verify.center();
    return run_modal_result(verify) == 1;
}

// The text is cleared as well, so an older error does not come back when the line is next made
// visible.
void login_window::idle_without_error() {
    idle_look();
    error_tip->set_visible(false);
    text_error_tip->set_text("");
}

// set_auth is posted first and is not waited for; the user info is then fetched with a blocking
// send to the same route. Success needs a reply whose param object has code "10200". The main
// window is then sent that info and waited for, and its reply is ignored.
bool login_window::hand_over_session(const Json::Value* login_data, Json::Value& user_info) {
    if (login_data) {
        Json::Value auth(Json::objectValue);
        auth["msg"] = orlo_core_msg::set_auth;
        auth["param"] = login_data->isObject() ? *login_data : Json::Value(Json::objectValue);
        post_to(orlo_core_msg::routing_name, auth);
    }
    Json::Value request(Json::objectValue);
    request["msg"] = orlo_core_msg::get_user_info;
    std::string reply_text;
    send_and_wait(request, reply_text, orlo_core_msg::routing_name);
    Json::Value reply;
    const bool parsed = !reply_text.empty() && json_parse(reply, reply_text) && reply.isObject();
    // On a failed call, user_info is left null or holds the service's answer, which hand_off uses
    // for its error text.
    user_info =
        parsed && reply.isMember("param") && reply["param"].isObject() ? reply["param"] : Json::Value();
    if (!user_info.isObject() || json_get_string(user_info, "code") != "10200") return false;
    Json::Value init(Json::objectValue);
    init["msg"] = main_window_msg::init_user_info;
    init["param"] = user_info;
    std::string ignored;
    send_and_wait(init, ignored, main_window_msg::routing_name);
    return true;
}

// On failure, the service's message wins: a param of code "10500" and msg "X" shows "X", while an
// empty or unreadable reply shows login_msg.
void login_window::hand_off(const Json::Value& login_data, const std::string& login_msg, bool send_auth,
                            bool save) {
    Json::Value user_info;
    if (hand_over_session(send_auth ? &login_data : nullptr, user_info)) {
        // Credentials are saved before close, because save_credentials reads the check boxes and
        // edits.
        if (save) save_credentials();
        close(1);
        return;
    }
    idle_look();
    show_error(user_info.isObject() ? json_get_string(user_info, "msg") : login_msg);
}
