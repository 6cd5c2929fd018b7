/*
 * Shows the signed-in user's name, membership badge and expiry date, and opens the service's web
 * pages. set_param stores the user info under info_lock, and refresh redraws the controls from a
 * copy of it; show_popup refreshes before showing. Clicking a page button posts get_sso_token to
 * orlo_core with the target address in user_data. The response comes back through on_message and
 * opens the browser at the sign-on page. The router client starts in the constructor and stops in
 * the destructor.
 */
#include "dialogs/user_detail_window.h"

#include "dialogs/window_common.h"
#include "messages/main_window.h"
#include "messages/orlo_core.h"
#include "messages/user_detail_window.h"
#include "runtime/file_helpers.h"
#include "runtime/json_helpers.h"
#include "runtime/log.h"
#include "runtime/settings.h"
#include "runtime/system_helpers.h"
#include "runtime/text.h"

#include <cmath>

namespace {

// Names measuring more than name_width pixels in font name_font are cut.
constexpr int name_width = 128;
constexpr int name_font = 3;

// Each click is matched against these in order; the path is appended to settings().web_host.
const struct {
    const char* button;
    const char* path;
} web_pages[] = {{"btnUserCenter", "/vip"},
                 {"btnCardExchange", "/coupon-exchange"},
                 {"btnChangePassword", "/pwd-set"},
                 {"btnQuestion", "/user/feedback"},
                 {"btnHelpCenter", "/help"}};

}  // namespace

user_detail_window::user_detail_window() : msg_routine_client(user_detail_window_msg::routing_name) {
    start();
}

user_detail_window::~user_detail_window() {
    stop();
}

void user_detail_window::init_window() {
    set_title("Orlo云盘");
    set_program_icon(*this);
    if (auto* head = find_control("labelUserDetailHeadImage", 0))
        head->set_bk_image("RES/Common/default_user_head.png");
}

// A short name gets an 8-pixel margin. A long one is cut to one character fewer than fit at its
// average width. For example, 10 characters measuring 200 pixels average 20, which keeps 128/20 −
// 1 = 5 characters plus "...", and the control width becomes 128.
std::string user_detail_window::fitted_name(const std::string& name, int measured_width, int& control_width) {
    if (measured_width <= name_width) {
        control_width = measured_width + 8;
        return name;
    }
    const std::u16string units = utf8_to_wide(name);
    const double average =
        std::ceil(static_cast<double>(measured_width) / std::max<std::size_t>(units.size(), 1));
    // Characters wider than the whole line would leave nothing: keep one.
    const int keep = std::max(1, name_width / std::max(1, static_cast<int>(average)) - 1);
    control_width = name_width;
    return wide_to_utf8(units.substr(0, static_cast<std::size_t>(keep))) + "...";
}

// Checked in this order, so a packCode of vip or svip wins over the other flags. show_expiry stays
// true for every badge except no_vip.
std::string user_detail_window::badge(const Json::Value& privilege, bool& show_expiry) {
    show_expiry = true;
    const std::string pack = json_get_string(privilege, "packCode");
    if (pack == "vip") return "RES\\Common\\vip_basic.png";
    if (pack == "svip") return "RES\\Common\\vip_super.png";
    if (json_get_int("corvaleVip", privilege) == 1) return "RES\\Common\\vip_corvale.png";
    if (json_get_int("privilegedType", privilege) == 1 && json_get_int("privilegedUser", privilege) == 1)
        return "RES\\Common\\vip_special.png";
    show_expiry = false;
    return "RES\\Common\\no_vip.png";
}

// Works on a copy so the lock is not held during the UI calls. The nickname falls back to
// displayPassport, and an empty name leaves the text unchanged.
void user_detail_window::refresh() {
    Json::Value info;
    {
        std::lock_guard<std::mutex> guard(info_lock);
        info = user_info;
    }
    std::string name = json_get_string(info, "nickName");
    if (name.empty()) name = json_get_string(info, "displayPassport");
    if (!name.empty()) {
        if (auto* text = find_control("textUserDetailNickname", 0)) {
            int width = 0;
            const std::string shown = fitted_name(name, measure_text(name_font, name).width, width);
            text->set_fixed_width(width);
            text->set_text(shown);
        }
    }
    const Json::Value privilege = json_get_object("privilege", info);
    // Without a privilege object, the badge and expiry keep whatever they showed before.
    if (privilege.empty()) return;
    // packExpireMills is in milliseconds, so it is divided down to seconds. The text before the
    // first space is kept; with no space, the whole string stays.
    std::string expiry = format_local_time(json_get_int64("packExpireMills", privilege) / 1000);
    if (!expiry.empty()) expiry = expiry.substr(0, expiry.find(' ')) + " 到期";
    bool show_expiry = false;
    const std::string image = badge(privilege, show_expiry);
    if (auto* vip = find_control("vipType", 0)) vip->set_bk_image(image);
    if (show_expiry && !expiry.empty())
        if (auto* text = find_control("textUserDetailExpired", 0)) text->set_text(expiry);
}

void user_detail_window::set_param(const Json::Value& info) {
    // Non-object or empty input is ignored, keeping the previous info.
    if (!info.isObject() || info.empty()) return;
    {
        std::lock_guard<std::mutex> guard(info_lock);
        user_info = info;
    }
    refresh();
}

void user_detail_window::move_to(uikit::point at) {
    if (is_window()) uikit::window::move_to(at.x, at.y);
}

void user_detail_window::show_popup(bool show, bool activate) {
    // Refreshes even when the window is not created yet, so the info is current before showing.
    if (show) refresh();
    if (!is_window()) return;
    this->show(show ? (activate ? uikit::show_kind::normal : uikit::show_kind::no_activate)
                    : uikit::show_kind::hide);
}

void user_detail_window::request_sso_token(const std::string& path) {
    Json::Value request(Json::objectValue);
    request["msg"] = orlo_core_msg::get_sso_token;
    // The redirect address travels in user_data so the response knows which page to open.
    request["user_data"]["redirect_url"] = settings().web_host + path;
    msg_routine_client::post_message(orlo_core_msg::routing_name, request);
}

void user_detail_window::notify(uikit::notification& n) {
    try {
        // Only clicks that carry a sender are handled. The first matching page button returns, and
        // any exception is logged rather than propagated.
        if (n.type != "click" || !n.sender) return;
        const std::string name = n.sender->name();
        for (const auto& page : web_pages)
            if (name == page.button) return request_sso_token(page.path);
        if (name == "btnSafeExit") {
            Json::Value exit(Json::objectValue);
            exit["msg"] = main_window_msg::menu_exit;
            msg_routine_client::post_message(main_window_msg::routing_name, exit);
        }
    } catch (...) {
        log_warning("account card: a notification handler failed");
    }
}

void user_detail_window::on_get_sso_token_response(const Json::Value& param, const Json::Value& user_data) {
    // Any code other than 10200 drops the response. Both token and address are URL-encoded into
    // the query.
    if (json_get_string(param, "code") != "10200") return;
    const Json::Value data = json_get_object("data", param);
    const std::string token = json_get_string(data, "temp_token");
    const std::string address = json_get_string(user_data, "redirect_url");
    if (token.empty() || address.empty()) return;
    // Only the service's own sign-on page gets the token.
    const std::string page = settings().web_host +
                             "/loginServer/web/ssoLogin/?temp_token=" + url_encode(token) +
                             "&redirect=" + url_encode(address);
    if (!shell_execute_open(page)) log_warning("account card: the browser could not be started");
}

void user_detail_window::on_message(const std::string& text) {
    Json::Value message;
    // Text that does not parse as a JSON object is dropped.
    if (!json_parse(message, text) || !message.isObject()) return;
    const std::string name = json_get_string(message, "msg");
    const Json::Value param = json_get_object("param", message);
    if (name == orlo_core_msg::get_sso_token_response) {
        on_get_sso_token_response(param, json_get_object("user_data", message));
    } else if (name == user_detail_window_msg::update_head_icon) {
        // An empty save_full_path leaves the current head image.
        const std::string path = json_get_string(param, "save_full_path");
        if (!path.empty())
            if (auto* head = find_control("labelUserDetailHeadImage", 0)) head->set_bk_image(path);
    }
}
