// Shared pieces of the kit's tests (beside headless_kit_env.cpp, which gives
// the binary its one headless kit): a window class over the sample skins.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "uikit/app.h"
#include "uikit/window.h"

std::string sample_skins();

// A dbus-daemon of our own, for a private session or system bus.
class private_bus {
public:
    bool start();
    ~private_bus();
    const std::string& address() const { return address_; }

private:
    int pid_ = -1;
    std::string address_;
};

class sample_window : public uikit::window {
public:
    explicit sample_window(std::string skin_file, std::string class_name = "SampleWnd");
    std::string window_class_name() const override { return class_name_; }
    std::string skin_file() const override { return skin_file_; }
    std::shared_ptr<uikit::skin_source> skin() const override;
    void init_window() override;
    void on_final_message() override;
    void notify(uikit::notification& n) override;
    bool handle_custom_message(uikit::message& m) override;

    // "type:sender" of every notification, in order.
    std::vector<std::string> seen() const;
    std::function<void(uikit::notification&)> on_notify;
    std::function<bool(uikit::message&)> on_message;
    std::shared_ptr<uikit::skin_source> source;
    int init_calls = 0, final_calls = 0;
    bool final_on_ui_thread = false;

private:
    std::string skin_file_, class_name_;
    mutable std::mutex mutex_;
    std::vector<std::string> seen_;
};
