// The main window as far as the start of a user's work needs it: routing name
// "main_window" from construction on, "init_user_info" answered and kept, a
// frame that shows who is signed in. Modal result 1 for log-out (also after any
// reply with the code "20003"), 2 for leaving the program.
#pragma once

#include "runtime/msg_routine.h"
#include "uikit/window.h"

#include <json/json.h>

#include <atomic>
#include <mutex>
#include <string>

class main_window : public uikit::window, public msg_routine_client {
public:
    main_window();
    ~main_window() override;

    std::string window_class_name() const override { return "CloudClientMainFrame"; }
    std::string skin_file() const override { return "MainWnd.xml"; }
    void init_window() override;
    bool handle_custom_message(uikit::message& m) override;
    void notify(uikit::notification& n) override;

    // The "data" of the user-info reply; null until "init_user_info".
    Json::Value user_info() const;

protected:
    void on_message(const std::string& text) override;

private:
    void show_user();

    mutable std::mutex user_lock;
    Json::Value user;
    std::atomic<bool> initialised{false};
};
