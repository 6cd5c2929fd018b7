// The client's message box: one rich-text message with an icon and "确定"
// (and "取消"), run modally over an owner on the calling thread, optionally
// confirming itself after a countdown.
#pragma once

#include "uikit/window.h"

#include <json/json.h>

#include <string>

class message_box_window : public uikit::window {
public:
    enum : unsigned { show_error = 0, show_question = 1 };
    static constexpr unsigned countdown_timer_id = 4096;

    // 0 for an empty message (nothing shown); 1 for "确定" or the countdown
    // running out; 2 for "取消", the close button, the owner's close or the
    // desktop session's end. Any thread may call it;
    // the call blocks until the box is answered.
    static int show(unsigned show_type, unsigned delay_auto_confirm, uikit::window* owner,
                    const std::string& message);

    // {"message", "show_type", "delay_auto_confirm"}; the numbers count only
    // as unsigned JSON integers. An empty parameter changes nothing.
    void set_param(const Json::Value& param);

    std::string window_class_name() const override { return "CloudClientMessageBox"; }
    std::string skin_file() const override { return "MessageWnd.xml"; }
    void init_window() override;
    void on_final_message() override;
    bool handle_custom_message(uikit::message& m) override;
    void notify(uikit::notification& n) override;
    virtual void center_window();

private:
    // Return answers with "确定" (or the focused button), Escape as the close
    // button; true when the key was taken.
    bool answer_key(unsigned key);

    std::string message;
    unsigned show_type = show_error;
    unsigned remaining = 0;
};
