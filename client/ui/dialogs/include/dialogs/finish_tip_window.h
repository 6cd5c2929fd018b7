// The finish notice: a small bubble above the taskbar in the screen's
// bottom-right corner telling that downloads finished or that a download or
// upload failed, with "查看" to see the result. The main window makes one,
// hidden, when it starts and shows it from the transfer lists; it hides
// itself 5 seconds after each showing.
#pragma once

#include "uikit/window.h"

#include <json/json.h>

#include <mutex>
#include <string>

class finish_tip_window : public uikit::window {
public:
    static constexpr unsigned hide_timer_id = 4096;

    // Stores the owner (the main window); a null one keeps the previous.
    void set_parent_window(uikit::window* owner);
    // {"type": "download_finish" | "download_failed" | "upload_finish" | "upload_failed", "path"}.
    void set_param(const Json::Value& param);
    // Bottom-right corner of the screen, above the taskbar, on top of other windows.
    virtual void place_above_taskbar();
    virtual void show_tip(bool show, bool activate);

    std::string window_class_name() const override { return "CloudClientFinishTipWnd"; }
    std::string skin_file() const override { return "FinishTipWnd.xml"; }
    void init_window() override;
    void on_final_message() override {}
    bool handle_custom_message(uikit::message& m) override;
    void notify(uikit::notification& n) override;

    // The notice's text for a type; empty for an unknown one.
    static std::string text_for(const std::string& type);

private:
    void open_result();

    std::mutex values_lock;
    uikit::window* owner_window = nullptr;
    std::string type;
    std::string path;
};
