#include "login/third_login_window.h"

#include "dialogs/window_common.h"
#include "messages/login_window.h"
#include "messages/third_login_window_manager.h"
#include "runtime/json_helpers.h"
#include "runtime/log.h"
#include "runtime/settings.h"
#include "uikit/app.h"

namespace {

// WeChat's QR sign-in page, which the account service's page shows.
constexpr const char* wechat_qr_origin = "https://open.weixin.qq.com";

// "scheme://host:port" of an address, lower-case scheme and host, with the
// scheme's default port filled in; empty when the address has no authority.
std::string origin_of(const std::string& url, std::string* rest = nullptr) {
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string::npos) return {};
    std::string scheme = url.substr(0, scheme_end);
    const auto authority_start = scheme_end + 3;
    auto authority_end = url.find_first_of("/?#", authority_start);
    if (authority_end == std::string::npos) authority_end = url.size();
    std::string authority = url.substr(authority_start, authority_end - authority_start);
    if (authority.find('@') != std::string::npos) return {};  // no user info in a sign-in address
    for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (auto& c : authority) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (authority.find(':') == std::string::npos && authority.find(']') == std::string::npos)
        authority += scheme == "https" ? ":443" : scheme == "http" ? ":80" : "";
    if (rest) *rest = url.substr(authority_end);
    return scheme + "://" + authority;
}

}  // namespace

std::string third_login_window::token_from(const std::string& url, const std::string& web_site) {
    std::string rest;
    const std::string origin = origin_of(url, &rest);
    if (origin.empty() || origin != origin_of(web_site)) return {};
    // The path must be the sign-in address itself, not one that merely starts with it.
    const std::string path = "/loginServer/thirdLogin";
    if (rest.compare(0, path.size(), path) != 0) return {};
    if (rest.size() > path.size() && rest[path.size()] != '?') return {};
    const auto query_start = rest.find('?');
    if (query_start == std::string::npos) return {};
    std::string query = rest.substr(query_start + 1);
    const auto fragment = query.find('#');
    if (fragment != std::string::npos) query.resize(fragment);
    std::string token;
    std::size_t at = 0;
    while (at <= query.size()) {
        auto end = query.find('&', at);
        if (end == std::string::npos) end = query.size();
        const std::string part = query.substr(at, end - at);
        const auto eq = part.find('=');
        if (eq != std::string::npos && part.substr(0, eq) == "token" && eq + 1 < part.size())
            token = part.substr(eq + 1);
        at = end + 1;
    }
    return token;
}

third_login_window::third_login_window() = default;

third_login_window::~third_login_window() {
    if (browser) browser->set_event_handler(nullptr);
}

void third_login_window::set_param(const Json::Value& param) {
    std::lock_guard<std::mutex> guard(type_lock);
    login_type = json_get_string(param, "login_type");
}

void third_login_window::on_create() {
    uikit::window::on_create();
    shadow.SetSize(8);
    shadow.SetOffset(0);
    shadow.Attach(this);
}

void third_login_window::init_window() {
    set_title("Orlo云盘");
    set_program_icon(*this);
    if (browser) return;
    browser = find<uikit::web_browser>("webBrowser");
    if (!browser) {
        log_error("third login: ThirdLoginWnd.xml has no webBrowser");
        return;
    }
    const client_settings& s = settings();
    uikit::web_browser::set_ca_file(s.ca_file);
    // The sign-in goes only to the service's own hosts, as the settings name
    // them, and to WeChat's QR page over https; anything else, a redirect to
    // plain http included, is refused before it is fetched.
    browser->allow_only({s.api_host, s.web_host, s.account_host, wechat_qr_origin});
    browser->set_event_handler(this);
    std::lock_guard<std::mutex> guard(type_lock);
    if (login_type == "wechat_login") browser->navigate("about:blank");
}

void third_login_window::on_final_message() {
    if (browser) browser->set_event_handler(nullptr);
}

bool third_login_window::translate_accelerator(uikit::web_browser&, unsigned, unsigned) {
    // The page gets no accelerators: no reload, no new window.
    return true;
}

void third_login_window::navigate_complete(uikit::web_browser& b, const std::string& url) {
    std::string type;
    {
        std::lock_guard<std::mutex> guard(type_lock);
        type = login_type;
    }
    if (type != "wechat_login") return;
    const client_settings& s = settings();
    if (url == "about:blank") {
        b.navigate(s.account_host + "/new/v2/wechat/orlo/login.do?channelId=344&fromurl=" + s.web_host +
                   "/loginServer/thirdLogin" + "&backurl=" + s.web_host + "/page/thirdLoginError" +
                   "&self_redirect=true");
        return;
    }
    const std::string token = token_from(url, s.web_host);
    if (token.empty()) return;
    // The login window answers at once; this runs on the UI thread, which the
    // wait keeps serving.
    Json::Value message(Json::objectValue);
    message["msg"] = login_window_msg::third_login;
    message["param"]["token"] = token;
    std::string ignored;
    send_and_wait(message, ignored, login_window_msg::routing_name);
    close(1);
}

void third_login_window::notify(uikit::notification& n) {
    if (n.type != "click" || !n.sender) return;
    const std::string name = n.sender->name();
    if (name == "btnMin")
        minimize();
    else if (name == "btnClose")
        close(2);
}

// --- the manager

third_login_window_manager::third_login_window_manager()
    : msg_routine_client(third_login_window_manager_msg::routing_name) {
    start();
}

third_login_window_manager::~third_login_window_manager() {
    stop();
}

void third_login_window_manager::on_message(const std::string& text) {
    Json::Value message;
    if (!json_parse(message, text) || !message.isObject()) return;
    if (json_get_string(message, "msg") != third_login_window_manager_msg::show_window) return;
    if (!message.isMember("param") || !message["param"].isObject()) return;
    const Json::Value& param = message["param"];
    const std::string name = json_get_string(param, "window_name");
    std::string type;
    if (name == "qq_login_window")
        type = "qq_login";
    else if (name == "wechat_login_window")
        type = "wechat_login";
    else
        return;
    const int parent_id = json_get_int("parent_window", param);
    third_login_window window;
    Json::Value window_param(Json::objectValue);
    window_param["login_type"] = type;
    window.set_param(window_param);
    // The parent is looked up where windows live; it stays open behind the browser.
    uikit::window* parent = nullptr;
    uikit::invoke([&] {
        for (auto* w : uikit::live_windows())
            if (w->id() == parent_id) parent = w;
    });
    if (!window.create(parent, "CloudClientThirdLoginWnd", uikit::style_dialog)) {
        log_error("third login: ThirdLoginWnd.xml cannot be read");
        return;
    }
    window.center();
    run_modal_result(window);
}
