/*
 * Implements the three second-level password windows: setting it (first time or anew), changing
 * it, and checking it to show the hidden files. All three sit on a shared l2_pswd_window base. The
 * base finds the error line and each window's own controls, routes clicks to on_click and replies
 * from the core routine to on_reply, and answers menu_exit by closing at once. Passwords leave
 * only as password_hash values, and a reply code of "10200" closes the window with 1.
 * l2_password_windows_over_owner hands out three callables, each of which builds a window on the
 * stack, creates it over an owner, runs it modally and returns its result.
 */
#include "login/l2_pswd_windows.h"

#include "dialogs/window_common.h"
#include "login/error_line.h"
#include "login/sms_countdown.h"
#include "messages/l2_pswd_windows.h"
#include "messages/main_window.h"
#include "messages/orlo_core.h"
#include "messages/sort_window.h"
#include "runtime/json_helpers.h"
#include "runtime/log.h"
#include "runtime/md5.h"
#include "runtime/text.h"
#include "uikit/edit.h"

namespace {

// Returns an empty string when the skin has no edit of that name, so the checks below report that
// entry as unfilled.
std::string edit_text(uikit::window& w, const char* name) {
    auto* e = w.find<uikit::edit>(name, 0);
    return e ? e->text() : std::string{};
}

// A window that cannot be created gives 2, the same result as closing it.
int run_over(uikit::window& w, uikit::window* owner, const char* title) {
    if (!w.create(owner, title)) return 2;
    w.center();
    return run_modal_result(w);
}

}  // namespace

// --- what the three share

l2_pswd_window::l2_pswd_window(const std::string& routing_name) : msg_routine_client(routing_name) {}

void l2_pswd_window::post_to(const std::string& target, Json::Value message) {
    msg_routine_client::post_message(target, message);
}

std::string l2_pswd_window::password_hash(const std::string& password) {
    // The text is converted by utf8_to_ansi and then hashed with md5_string; the set, change and
    // check windows all send this form.
    return md5_string(utf8_to_ansi(password));
}

void l2_pswd_window::init_window() {
    set_title("Orlo云盘");
    set_program_icon(*this);
    error_tip = find_control("errorTip");
    text_error_tip = find_control("textErrorTip");
    // find_controls is each window's own list. Any miss logs the skin and closes the window with
    // 2, leaving controls_ready false.
    if (!error_tip || !text_error_tip || !find_controls()) {
        log_error(window_class_name() + ": " + skin_file() + " lacks a control the window needs");
        close(2);
        return;
    }
    error_tip->set_visible(false);
    // Only from here on do notify and on_message act, so no handler meets a null control.
    controls_ready = true;
}

// Writes into the tip directly, with no width check and no message box, unlike show_error_line.
// Empty text leaves the tip as it is.
void l2_pswd_window::show_plain_error(const std::string& text) {
    if (text.empty()) return;
    text_error_tip->set_text(text);
    error_tip->set_visible(true);
}

void l2_pswd_window::hide_error() {
    text_error_tip->set_text("");
    error_tip->set_visible(false);
}

void l2_pswd_window::notify(uikit::notification& n) {
    try {
        if (!n.sender || !controls_ready) return;
        const std::string name = n.sender->name();
        if (n.type == "textchanged") {
            // A text change in any control hides the error, whichever edit it came from.
            hide_error();
        } else if (n.type == "click") {
            // btnClose is handled here for all three windows; every other click goes to the
            // window's own on_click.
            if (name == "btnClose")
                close(2);
            else
                on_click(name);
        }
    } catch (...) {
        log_warning(window_class_name() + ": a notification handler failed");
    }
}

void l2_pswd_window::on_message(const std::string& text) {
    Json::Value message;
    if (!json_parse(message, text) || !message.isObject()) return;
    const std::string name = json_get_string(message, "msg");
    // Checked before controls_ready, so a window whose skin failed still closes and answers.
    if (name == l2_pswd_window_msg::menu_exit) {
        // The main window leaves: go at once, whatever is pending.
        close(2);
        Json::Value answer(Json::objectValue);
        answer["msg"] = l2_pswd_window_msg::menu_exit_response;
        const std::string sender = json_get_string(message, "sender");
        // The answer is posted only when the request named its sender.
        if (!sender.empty()) post_to(sender, answer);
        return;
    }
    // All other messages need an object "param" and the controls already found.
    if (!message.isMember("param") || !message["param"].isObject() || !controls_ready) return;
    on_reply(name, message["param"]);
}

// --- setting the password (first time, or anew when forgotten)

set_l2_pswd_window::set_l2_pswd_window() : l2_pswd_window(l2_pswd_window_msg::set_l2_pswd_window) {
    start();
}

set_l2_pswd_window::~set_l2_pswd_window() {
    stop();
}

// Both values are kept under param_lock. They are set before creation, as
// l2_password_windows_over_owner does.
void set_l2_pswd_window::set_param(const Json::Value& param) {
    if (!param.isObject()) return;
    std::lock_guard<std::mutex> guard(param_lock);
    json_get_bool("has_l2_pswd", param, has_l2_pswd);
    user_info = json_get_object("user_info", param);
}

bool set_l2_pswd_window::find_controls() {
    open_l2_mask = find_control("open_l2_mask");
    set_l2_pswd = find_control("set_l2_pswd");
    text_title = find_control("textTitle");
    text_phone_number = find_control("textPhoneNumber");
    btn_get_verify_code = find<uikit::button>("btnGetVerifyCode");
    // All five controls must exist; otherwise the base init_window closes the window.
    return open_l2_mask && set_l2_pswd && text_title && text_phone_number && btn_get_verify_code;
}

void set_l2_pswd_window::init_window() {
    // The base may already have closed the window, and controls_ready shows whether it did.
    l2_pswd_window::init_window();
    if (!controls_ready) return;
    bool resetting;
    {
        std::lock_guard<std::mutex> guard(param_lock);
        resetting = has_l2_pswd;
    }
    // With a password already set, the window goes straight to the form titled "找回二级密码". Without
    // one it first shows open_l2_mask, and "btnOpenL2Pswd" swaps that for the form.
    open_l2_mask->set_visible(!resetting);
    set_l2_pswd->set_visible(resetting);
    text_title->set_text(resetting ? "找回二级密码" : "设置二级密码");
    show_phone_number();
}

void set_l2_pswd_window::show_phone_number() {
    std::string phone;
    {
        std::lock_guard<std::mutex> guard(param_lock);
        phone = json_get_string(user_info, "phoneBind");
    }
    // An empty "phoneBind" leaves the skin's own text in place.
    if (!phone.empty()) text_phone_number->set_text(phone);
}

void set_l2_pswd_window::on_click(const std::string& name) {
    if (name == "btnOpenL2Pswd") {
        open_l2_mask->set_visible(false);
        show_phone_number();
        set_l2_pswd->set_visible(true);
    } else if (name == "btnGetVerifyCode") {
        click_get_verify_code();
    } else if (name == "btnSetL2Pswd") {
        click_set();
    }
}

void set_l2_pswd_window::click_get_verify_code() {
    Json::Value message(Json::objectValue);
    {
        std::lock_guard<std::mutex> guard(param_lock);
        // Without user info no request is sent, and the button stays enabled.
        if (user_info.empty()) return;
        message["param"]["user_id"] = json_get_int("userId", user_info);
    }
    message["msg"] = orlo_core_msg::get_sms_captcha;
    // Sends type 10 with the user id and no phone number; the values go as they are.
    message["param"]["type"] = 10;
    // The button stays disabled until the reply. An acceptance starts the countdown, which enables
    // it at zero; a refusal enables it at once.
    btn_get_verify_code->set_enabled(false);
    post_to(orlo_core_msg::routing_name, message);
}

void set_l2_pswd_window::click_set() {
    const std::string code = edit_text(*this, "editVerifyCode");
    const std::string password = edit_text(*this, "editL2Pswd");
    const std::string confirmation = edit_text(*this, "editConformL2Pswd");
    const std::size_t code_length = utf16_length(code);
    if (code.empty()) return show_plain_error("请输入短信验证码");
    // Lengths count UTF-16 units. A code of 4 to 6 passes, so "12345" is sent and "123" is
    // refused. The passwords below need at least 6 units.
    if (code_length < 4 || code_length > 6) return show_plain_error("请输入4-6位短信验证码");
    if (password.empty()) return show_plain_error("请输入二级密码");
    if (utf16_length(password) < 6) return show_plain_error("请输入6位数字密码");
    if (confirmation.empty()) return show_plain_error("请输入二级密码");
    if (utf16_length(confirmation) < 6) return show_plain_error("请输入6位数字密码");
    // The confirmation only guards the typing; the message carries a single hash.
    if (password != confirmation) return show_plain_error("两次输入的二级密码不相同");
    Json::Value message(Json::objectValue);
    message["msg"] = orlo_core_msg::set_l2_pswd;
    message["param"]["captcha"] = code;
    message["param"]["l2_password"] = password_hash(password);
    post_to(orlo_core_msg::routing_name, message);
}

void set_l2_pswd_window::on_reply(const std::string& name, const Json::Value& param) {
    const std::string code = json_get_string(param, "code");
    if (name == orlo_core_msg::get_sms_captcha_response) {
        if (code == "10200") {
            // This starts the countdown as sms_code_window does, except that the button was
            // already disabled at the click.
            countdown = 60;
            btn_get_verify_code->set_text("60s");
            set_timer(sms_timer_id, 1000);
        } else {
            btn_get_verify_code->set_enabled(true);
            show_plain_error(json_get_string(param, "msg"));
        }
    } else if (name == orlo_core_msg::set_l2_pswd_response) {
        if (code == "10200") {
            Json::Value notice(Json::objectValue);
            // The main window and the sort window both learn that a password now exists. The same
            // object is reused, with its "msg" replaced before the second post.
            notice["msg"] = main_window_msg::has_l2_pswd;
            post_to(main_window_msg::routing_name, notice);
            notice["msg"] = sort_window_msg::has_l2_pswd;
            post_to(sort_window_msg::routing_name, notice);
            close(1);
        } else {
            show_plain_error(json_get_string(param, "msg"));
        }
    }
}

bool set_l2_pswd_window::handle_custom_message(uikit::message& m) {
    // Only the countdown's timer is handled. Each tick goes to sms_countdown_tick, which stops the
    // timer at 0.
    if (m.kind != uikit::message_kind::timer || m.wparam != sms_timer_id) return false;
    sms_countdown_tick(*this, sms_timer_id, *btn_get_verify_code, countdown);
    return true;
}

void set_l2_pswd_window::on_final_message() {
    // The timer is killed with the window's final message, so a countdown still running ends with
    // it.
    kill_timer(sms_timer_id);
}

// --- changing it

change_l2_pswd_window::change_l2_pswd_window() : l2_pswd_window(l2_pswd_window_msg::change_l2_pswd_window) {
    start();
}

change_l2_pswd_window::~change_l2_pswd_window() {
    stop();
}

void change_l2_pswd_window::on_click(const std::string& name) {
    // Only btnChangeL2Pswd does anything here, since the base has already taken btnClose.
    if (name != "btnChangeL2Pswd") return;
    const std::string old_password = edit_text(*this, "editOldL2Pswd");
    const std::string password = edit_text(*this, "editL2Pswd");
    const std::string confirmation = edit_text(*this, "editConformL2Pswd");
    // Errors here go through show_error_line, so text too wide for the line opens a message box
    // instead.
    auto error = [this](const char* text) { show_error_line(*this, text); };
    if (old_password.empty()) return error("请输入旧二级密码");
    // Each entry here must be exactly 6 UTF-16 units, so "12345" and "1234567" are both refused.
    if (utf16_length(old_password) != 6) return error("请输入6位数字密码");
    if (password.empty()) return error("请输入二级密码");
    if (utf16_length(password) != 6) return error("请输入6位数字密码");
    if (confirmation.empty()) return error("请输入二级密码");
    if (utf16_length(confirmation) != 6) return error("请输入6位数字密码");
    if (password != confirmation) return error("两次输入的二级密码不相同");
    Json::Value message(Json::objectValue);
    message["msg"] = orlo_core_msg::change_l2_pswd;
    message["param"]["l2_password"] = password_hash(password);
    // Both the old and the new password go as password_hash values.
    message["param"]["old_l2_password"] = password_hash(old_password);
    post_to(orlo_core_msg::routing_name, message);
}

void change_l2_pswd_window::on_reply(const std::string& name, const Json::Value& param) {
    if (name != orlo_core_msg::change_l2_pswd_response) return;
    if (json_get_string(param, "code") == "10200")
        close(1);
    else
        show_error_line(*this, json_get_string(param, "msg"));
}

// --- checking it to show the hidden files

check_l2_pswd_window::check_l2_pswd_window() : l2_pswd_window(l2_pswd_window_msg::check_l2_pswd_window) {
    start();
}

check_l2_pswd_window::~check_l2_pswd_window() {
    stop();
}

void check_l2_pswd_window::set_param(const Json::Value& param) {
    // The caller's whole param is kept as given, with no check of its shape.
    std::lock_guard<std::mutex> guard(param_lock);
    creator_param = param;
}

void check_l2_pswd_window::on_click(const std::string& name) {
    if (name == "btnShowPrivate") {
        const std::string password = edit_text(*this, "editL2Pswd");
        if (password.empty()) return show_error_line(*this, "请输入二级密码");
        // Here the password needs at least 6 UTF-16 units, not exactly 6.
        if (utf16_length(password) < 6) return show_error_line(*this, "请输入6位数字密码");
        Json::Value message(Json::objectValue);
        message["msg"] = orlo_core_msg::show_private;
        // This window always sends hidden as 1.
        message["param"]["hidden"] = 1;
        message["param"]["l2_password"] = password_hash(password);
        post_to(orlo_core_msg::routing_name, message);
    } else if (name == "btnFindL2Pswd") {
        Json::Value message(Json::objectValue);
        message["msg"] = sort_window_msg::find_l2_pswd;
        post_to(sort_window_msg::routing_name, message);
        // find_l2_pswd goes to the sort window, and this window ends with 2, the same result as a
        // cancel.
        close(2);
    }
}

void check_l2_pswd_window::on_reply(const std::string& name, const Json::Value& param) {
    if (name != orlo_core_msg::show_private_response) return;
    if (json_get_string(param, "code") == "10200") {
        close(1);
        return;
    }
    const std::string msg = json_get_string(param, "msg");
    // A refusal without "msg" shows nothing, and the window stays open.
    if (!msg.empty()) show_error_line(*this, msg);
}

l2_password_windows l2_password_windows_over_owner() {
    l2_password_windows windows;
    // Each callable builds its window on the stack, so the window lives exactly as long as the
    // modal run.
    windows.set = [](uikit::window* owner, const Json::Value& param) {
        set_l2_pswd_window w;
        w.set_param(param);
        return run_over(w, owner, "CloudClientSetL2Pswd");
    };
    windows.change = [](uikit::window* owner) {
        change_l2_pswd_window w;
        return run_over(w, owner, "CloudClientSetL2Pswd");
    };
    windows.check = [](uikit::window* owner, const Json::Value& param) {
        check_l2_pswd_window w;
        w.set_param(param);
        return run_over(w, owner, "CloudClientCheckL2Pswd");
    };
    return windows;
}
