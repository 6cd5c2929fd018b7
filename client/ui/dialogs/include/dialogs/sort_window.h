// The popup of the main window's sort button: six list orders, seven file-type
// filters, shortcuts to the recently viewed and favourite views, and the
// button that shows or hides the private (encrypted) files behind the
// second-level password. Each choice goes to "main_window" as a routed
// message; the popup never changes the list itself.
//
// Routing name "sort_window".
#pragma once

#include "dialogs/l2_password_windows.h"
#include "runtime/msg_routine.h"
#include "uikit/window.h"

#include <json/json.h>

#include <atomic>
#include <mutex>
#include <string>

class sort_window : public uikit::window, public msg_routine_client {
public:
    // The second-level password windows the private-files button opens.
    using password_windows = l2_password_windows;

    explicit sort_window(password_windows windows);
    ~sort_window() override;

    // {"sort": code 0-5, "show": view code, "user_info": object}; empty changes nothing.
    void set_param(const Json::Value& param);
    using uikit::window::move_to;
    void move_to(uikit::point at);
    // Refreshes the options when showing.
    void show_popup(bool show, bool activate);

    std::string window_class_name() const override { return "CloudClientSort"; }
    std::string skin_file() const override { return "SortWnd.xml"; }
    void init_window() override;
    void on_final_message() override {}
    void notify(uikit::notification& n) override;

    bool private_shown() const { return private_files_shown; }
    bool has_password() const { return has_l2_pswd; }

protected:
    void on_message(const std::string& text) override;

private:
    void refresh();
    void post_to(const std::string& target, Json::Value message);
    void send_show_type(int code);
    void check_user_l2(bool show_window);
    // Opens the check window; on success the private files are shown.
    void run_password_check();
    void run_set_password(bool resetting);

    password_windows windows;
    std::atomic<int> sort_type{0};
    std::atomic<int> show_type{-1};
    std::mutex info_lock;
    Json::Value user_info;
    std::atomic<bool> private_files_shown{false};
    std::atomic<bool> has_l2_pswd{false};
};
