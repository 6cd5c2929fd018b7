// The QR panel of the login window: the code from the service, the slide that
// shows the hint beside it, and the listener's reports up to the hand-off.
#include "dialogs/message_box_window.h"
#include "login/login_window.h"
#include "messages/login_window.h"
#include "messages/orlo_core.h"
#include "messages/qr_status_listener.h"
#include "runtime/json_helpers.h"
#include "runtime/log.h"
#include "runtime/system_helpers.h"

#include <unistd.h>

#include <cstdlib>
#include <utility>

namespace {

constexpr int slide_step = 16;
constexpr unsigned slide_period_ms = 50;

const char* const qr_fail_image = "file='RES/LoginWindow/qr_normal_fail.png' dest='10,10,144,144'";
const char* const qr_scanned_image = "file='RES\\LoginWindow\\qr_normal_scaned.png' dest='10,10,144,144'";

// A code's picture is ours: what windows keep decoded of it goes, then the file.
void drop_picture(const std::string& path) {
    uikit::forget_images(path);
    ::unlink(path.c_str());
}

bool unsaved(const uikit::rect& r) {
    return r.left == 0 && r.top == 0 && r.right == 0 && r.bottom == 0;
}

}  // namespace

void login_window::request_qr_code() {
    Json::Value qr(Json::objectValue);
    qr["msg"] = orlo_core_msg::get_qr_code;
    post_to(orlo_core_msg::routing_name, qr);
}

void login_window::listen(const char* operate, const std::string& code) {
    Json::Value message(Json::objectValue);
    message["msg"] = qr_status_listener_msg::listen;
    message["param"]["operate"] = operate;
    if (!code.empty()) message["param"]["code"] = code;
    post_to(qr_status_listener_msg::routing_name, message);
}

void login_window::save_qr_home() {
    std::lock_guard<std::mutex> guard(qr_lock);
    if (unsaved(qr_home)) qr_home = label_qr_code->pos();
}

void login_window::on_qr_code_response(const Json::Value& param) {
    const std::string code = json_get_string(param, "code");
    if (code != "10200") {
        label_qr_code->set_bk_image(qr_fail_image);
        label_qr_code->set_mouse_enabled(false);
        delete_qr_picture();
        return;
    }
    const Json::Value& data = param["data"];
    if (!data.isObject()) return;
    const std::string url = json_get_string(data, "url");
    const std::string qr_code = json_get_string(data, "code");

    // The code is live before it shows: the pointer may come onto it at once,
    // and a live code slides.
    qr_code_valid = true;
    // The refresh button goes first: the code never shows beneath it.
    btn_get_qr_code->set_visible(false);
    btn_get_qr_code->set_mouse_enabled(false);
    label_qr_code->set_visible(true);
    label_qr_code->set_mouse_enabled(true);
    // Answers from here on are of this code; the old one's poll was stopped before.
    qr_handing_off = false;
    {
        std::lock_guard<std::mutex> guard(qr_lock);
        if (unsaved(qr_home))
            qr_home = label_qr_code->pos();
        else
            label_qr_code->set_pos(qr_home);
    }
    listen("start", qr_code);
    if (url.empty()) return;
    std::string bitmap;
    qr_to_bmp_file(bitmap, url);
    if (!bitmap.empty()) show_qr_picture(bitmap);
}

void login_window::show_qr_picture(const std::string& path) {
    std::string replaced;
    {
        std::lock_guard<std::mutex> guard(qr_lock);
        label_qr_code->set_bk_image("file='" + path + "' dest='10,10,144,144'");
        replaced = std::exchange(qr_picture, path);
    }
    // The label reads its picture at each paint: gone only once not shown.
    if (!replaced.empty()) drop_picture(replaced);
}

void login_window::delete_qr_picture() {
    std::string shown;
    {
        std::lock_guard<std::mutex> guard(qr_lock);
        shown = std::exchange(qr_picture, std::string());
    }
    if (!shown.empty()) drop_picture(shown);
}

void login_window::qr_dead_look() {
    qr_code_valid = false;
    label_qr_code->set_visible(false);
    label_qr_code->set_mouse_enabled(false);
    btn_get_qr_code->set_visible(true);
    btn_get_qr_code->set_mouse_enabled(true);
}

void login_window::on_listen_response(const Json::Value& message) {
    const Json::Value param = json_get_object("param", message);
    const std::string code = json_get_string(param, "code");
    bool fresh_code = false;
    if (code == "10200") {
        if (!qr_handing_off.exchange(true)) {
            fresh_code = !qr_hand_off(param["data"]);
            listen("stop");
        }
    } else if (code == "10411") {
        label_qr_code->set_bk_image(qr_scanned_image);
    } else if (code == "10412" || code == "10413" || code == "10822") {
        qr_dead_look();
        listen("stop");
    }
    // Every report is answered, whatever its code: the listener waits for it.
    const std::string sender = json_get_string(message, "sender");
    if (!sender.empty()) {
        Json::Value answer(Json::objectValue);
        answer["msg"] = login_window_msg::recv_success;
        post_to(sender, answer);
    }
    // The fresh code after a failed hand-off is asked for only now: its
    // listening must start after the stop above, not be ended by it.
    if (fresh_code) request_qr_code();
}

bool login_window::qr_hand_off(const Json::Value& data) {
    Json::Value user_info;
    if (hand_over_session(&data, user_info)) {
        close(1);
        return true;
    }
    message_box_window::show(message_box_window::show_error, 0, this,
                             "<f 2><c #E96005>登录失败，请重新扫码登录！</c></f>");
    return false;
}

void login_window::slide_qr_code() {
    if (!qr_code_valid) return slide_qr_code_back();
    save_qr_home();
    set_timer(qr_slide_timer_id, slide_period_ms);
}

void login_window::slide_qr_code_back() {
    kill_timer(qr_slide_timer_id);
    {
        std::lock_guard<std::mutex> guard(qr_lock);
        if (!unsaved(qr_home)) label_qr_code->set_pos(qr_home);
    }
    label_qr_tip->set_visible(false);
}

void login_window::on_qr_slide_tick() {
    const std::string stop_text = label_qr_code->custom_attribute("slid_stop");
    if (stop_text.empty()) return;
    const int stop = std::atoi(stop_text.c_str());
    const std::string direction = label_qr_code->custom_attribute("slid_direction");
    uikit::rect at = label_qr_code->pos();
    bool arrived = false;
    if (direction == "left") {
        if (at.left > stop)
            at = at.offset(-slide_step, 0);
        else
            arrived = true;
    } else if (direction == "right") {
        if (at.right < stop)
            at = at.offset(slide_step, 0);
        else
            arrived = true;
    } else {
        return;
    }
    if (arrived) {
        if (!label_qr_tip->visible()) label_qr_tip->set_visible(true);
        kill_timer(qr_slide_timer_id);
        return;
    }
    label_qr_code->set_pos(at);
}
