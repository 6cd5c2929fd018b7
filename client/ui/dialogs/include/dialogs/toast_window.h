// A one-line notice centred over the main window that closes itself when its
// timer fires:
//
//   toast_window toast;
//   toast.create(&main, "CloudClientToastWnd");
//   toast.show_text("正在建立下载任务，请稍等...");
//   toast.start_timer(1000);
//   toast.center();
//   toast.run_modal();
#pragma once

#include "uikit/window.h"

#include <string>

class toast_window : public uikit::window {
public:
    static constexpr unsigned close_timer_id = 4096;

    std::string window_class_name() const override { return "CloudClientToastWnd"; }
    std::string skin_file() const override { return "ToastWnd.xml"; }
    void init_window() override;
    bool handle_custom_message(uikit::message& m) override;

    // Timer 4096 closes the toast with 1; other timers are ignored.
    virtual void on_timer(unsigned id);
    // Fits the window to the text (client area 24 pixels larger each way) and shows it.
    virtual void show_text(const std::string& text);
    void start_timer(unsigned milliseconds);
};
