// The account card that pops up over the user's name and picture in the main
// window: picture, name, membership badge and expiry, five web pages of the
// service opened through single sign-on, and "安全退出". The main window makes
// one, hidden, when it starts, hands it the user information and the
// downloaded picture, and shows and hides it on hover.
//
// Routing name "user_detail_window".
#pragma once

#include "runtime/msg_routine.h"
#include "uikit/window.h"

#include <json/json.h>

#include <mutex>
#include <string>

class user_detail_window : public uikit::window, public msg_routine_client {
public:
    user_detail_window();
    ~user_detail_window() override;

    // The user information of orlo_core; an empty object changes nothing.
    void set_param(const Json::Value& user_info);
    // Moves the card's top-left corner to the screen point.
    using uikit::window::move_to;
    void move_to(uikit::point at);
    // Refreshes the card when showing it.
    void show_popup(bool show, bool activate);

    std::string window_class_name() const override { return "CloudClientUserDetail"; }
    std::string skin_file() const override { return "UserDetailWnd.xml"; }
    void init_window() override;
    void on_final_message() override {}
    void notify(uikit::notification& n) override;

    // The name as the card shows it: whole when it fits the 128 pixels, else
    // cut to the characters that fit on average, with "..." (at least one
    // character, however wide they are). Gives the control's fixed width.
    static std::string fitted_name(const std::string& name, int measured_width, int& control_width);
    // The membership badge and whether the expiry date is shown.
    static std::string badge(const Json::Value& privilege, bool& show_expiry);

    void on_get_sso_token_response(const Json::Value& param, const Json::Value& user_data);

protected:
    void on_message(const std::string& text) override;

private:
    void refresh();
    void request_sso_token(const std::string& path);

    std::mutex info_lock;
    Json::Value user_info{Json::objectValue};
};
