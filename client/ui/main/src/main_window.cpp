#include "main/main_window.h"

#include "dialogs/window_common.h"
#include "runtime/json_helpers.h"
#include "runtime/log.h"

main_window::main_window() : msg_routine_client("main_window") {
    start();
}

main_window::~main_window() {
    stop();
}

Json::Value main_window::user_info() const {
    std::lock_guard<std::mutex> guard(user_lock);
    return user;
}

void main_window::init_window() {
    set_title("Orlo云盘");
    set_program_icon(*this);
    initialised = true;
    show_user();
}

void main_window::show_user() {
    if (!initialised) return;
    const Json::Value info = user_info();
    std::string name = json_get_string(info, "nickName");
    if (name.empty()) name = json_get_string(info, "displayPassport");
    if (!name.empty())
        if (auto* label = find_control("nicknameText", 0)) label->set_text(name);
    if (auto* label = find_control("labelUserInfo", 0)) {
        const std::string passport = json_get_string(info, "displayPassport");
        if (!passport.empty()) label->set_text("当前账号：" + passport);
    }
}

void main_window::notify(uikit::notification& n) {
    if (n.type != "click" || !n.sender) return;
    const std::string name = n.sender->name();
    if (name == "btnLogout")
        close(1);
    else if (name == "btnClose")
        close(2);
    else if (name == "btnMin")
        minimize();
}

bool main_window::handle_custom_message(uikit::message& m) {
    if (m.kind == uikit::message_kind::query_end_session) {
        close(2);  // the session may end; the program leaves with it
        return true;
    }
    return false;
}

void main_window::on_message(const std::string& text) {
    Json::Value message;
    if (!json_parse(message, text) || !message.isObject()) return;
    const Json::Value param = json_get_object("param", message);
    // The service no longer knows the session: back to the login window.
    if (json_get_string(param, "code") == "20003") {
        close(1);
        return;
    }
    const std::string name = json_get_string(message, "msg");
    if (name == "init_user_info") {
        Json::Value reply(Json::objectValue);
        reply["msg"] = "init_user_info_response";
        const std::string sender = json_get_string(message, "sender");
        if (!sender.empty()) msg_routine_client::post_message(sender, reply);
        {
            std::lock_guard<std::mutex> guard(user_lock);
            user = json_get_object("data", param);
        }
        show_user();
    }
}
