// The settings dialog of the signed-in user: the download folder and whether it
// is used without asking, the second-level password buttons, finish notices,
// start with the desktop session (base page); parallel task counts and speed
// limits (transfer page). Changes go to "main_window" in one synchronous
// "set_config" per apply; OK applies when something changed and closes with
// 1, cancel and close give 2.
//
// Routing name "config_window".
#pragma once

#include "dialogs/l2_password_windows.h"
#include "runtime/msg_routine.h"
#include "uikit/window.h"

#include <json/json.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

class config_window : public uikit::window, public msg_routine_client {
public:
    // Asks the user for a folder; "" when cancelled.
    using folder_chooser = std::function<std::string(uikit::window* owner, const std::string& title)>;

    config_window(l2_password_windows windows, folder_chooser choose_folder);
    ~config_window() override;

    // The current settings: "download_save_path", "finish_tip", "run_startup",
    // "path_as_default", "user_info", the two task counts and the two speed
    // limits, "disable_sleep". An empty parameter changes nothing.
    void set_param(const Json::Value& param);

    std::string window_class_name() const override { return "CloudClientConfig"; }
    std::string skin_file() const override { return "ConfigWnd.xml"; }
    void init_window() override;
    void on_final_message() override {}
    void notify(uikit::notification& n) override;

protected:
    void on_message(const std::string& text) override;

private:
    void fill_controls();
    void set_changed(bool changed);
    bool changed();
    void apply();
    void browse();
    // The limit edit typed "0": back to the value in force.
    void limit_edit_changed(const char* edit_name, bool upload);
    // Reads one direction's limit; false when the key is left out.
    bool read_limit(const char* limit_option, const char* no_limit_option, const char* edit_name,
                    std::uint32_t& member, Json::Value& out);
    void on_check_user_l2_response(const Json::Value& param, const Json::Value& user_data);

    l2_password_windows windows;
    folder_chooser choose_folder;

    std::mutex values_lock;
    bool finish_tip = false;
    bool run_startup = false;
    Json::Value user_info;
    std::string download_save_path;
    bool path_as_default = false;
    std::uint32_t max_downloading_task_count = 0;
    std::uint32_t max_uploading_task_count = 0;
    std::uint32_t global_max_upload_speed = 0;
    std::uint32_t global_max_download_speed = 0;
    bool disable_sleep = false;
};
