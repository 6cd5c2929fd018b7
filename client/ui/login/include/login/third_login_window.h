// WeChat sign-in in an embedded browser: the account service's WeChat page,
// whose last redirect reaches the service's own "/loginServer/thirdLogin"
// address with the token in its query. The window hands the token to the
// login window and closes with result 1; the close button gives 2. The login
// type "qq_login" has no page of its own: its window stays empty.
//
// third_login_window_manager opens one on its router thread for each
// "show_window" from the login window and runs it modally there.
#pragma once

#include "runtime/msg_routine.h"
#include "uikit/web_browser.h"
#include "uikit/window.h"
#include "uikit/wnd_shadow.h"

#include <json/json.h>

#include <memory>
#include <mutex>
#include <string>

class third_login_window : public uikit::window, public uikit::web_browser_events {
public:
    third_login_window();
    ~third_login_window() override;

    // Before creation: {"login_type": "wechat_login" or "qq_login"}.
    void set_param(const Json::Value& param);

    std::string window_class_name() const override { return "CloudClientThirdLogin"; }
    std::string skin_file() const override { return "ThirdLoginWnd.xml"; }
    void on_create() override;
    void init_window() override;
    void on_final_message() override;
    void notify(uikit::notification& n) override;

    void navigate_complete(uikit::web_browser& browser, const std::string& url) override;
    bool translate_accelerator(uikit::web_browser& browser, unsigned key, unsigned modifiers) override;

    // The token of a completed address: only the service's own thirdLogin
    // address counts (same scheme, host and port as the web site setting);
    // the last "token" part with a value wins. Empty when there is none.
    static std::string token_from(const std::string& url, const std::string& web_site);

private:
    uikit::web_browser* browser = nullptr;
    std::mutex type_lock;
    std::string login_type;
    uikit::CWndShadow shadow;
};

// Routing name "third_login_window_manager": opens the browser window on "show_window".
class third_login_window_manager : public msg_routine_client {
public:
    third_login_window_manager();
    ~third_login_window_manager() override;

protected:
    void on_message(const std::string& text) override;
};
