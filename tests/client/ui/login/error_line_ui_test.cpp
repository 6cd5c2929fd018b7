// The account windows' error line: short texts stay in the line, texts wider
// than it go into the message box over the window.
#include "login/device_verify_window.h"
#include "login/error_line.h"
#include "runtime/text.h"
#include "uikit/app.h"
#include "uikit/automation.h"
#include "uikit/markup.h"
#include "wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using uikit::automation::driver;

// Each typed string mixes tag-like characters of both markup styles. After escape_markup and
// wrapping in font and colour tags, parsing must give back exactly what was typed, and every run
// must keep the wrapping colour, so no typed bracket or brace opens a tag of its own.
TEST(escape_markup, outside_text_shows_as_typed_tags_and_all) {
    for (const char* typed : {"<c #ff0000>x</c>", "{b}bold{/b}", "a<<b", "<", "{{", "<n>", "报告<f 2>"}) {
        auto rt = uikit::parse_markup("<f 2><c #333333>" + escape_markup(typed) + "</c></f>");
        EXPECT_EQ(rt.plain(), typed);
        for (auto& r : rt.runs) EXPECT_EQ(r.colour, 0xFF333333u) << typed;
    }
}

// Drives show_error_line and hide_error_line on a real device-verify window on the headless host:
// first short texts checked in place, then a wide text whose message box is answered from another
// thread.
TEST(error_line, short_texts_stay_in_the_line_and_wide_ones_go_to_a_message_box) {
    uikit::kit kit(uikit::host_kind::headless);
    device_verify_window window;
    Json::Value param;
    param["type"] = "bind";
    param["data"]["temp_token"] = "t";
    window.set_param(param);
    ASSERT_TRUE(window.create(nullptr, "CloudClientDeviceVerifyWnd"));
    EXPECT_EQ(window.find_control("textCaption")->text(), "手机认证");
    EXPECT_FALSE(window.find_control("errorTip")->visible());

    show_error_line(window, "");
    EXPECT_FALSE(window.find_control("errorTip")->visible()) << "an empty text does nothing";
    show_error_line(window, "请输入11位手机号码");
    EXPECT_TRUE(window.find_control("errorTip")->visible());
    EXPECT_EQ(window.find_control("textErrorTip")->text(), "请输入11位手机号码");
    hide_error_line(window);
    EXPECT_FALSE(window.find_control("errorTip")->visible());
    // Hiding also empties the text, so the next show starts from a blank line.
    EXPECT_EQ(window.find_control("textErrorTip")->text(), "");

    // A text too wide for the line: the box runs on this worker thread and
    // shows the text as the line would have, tags and all.
    const std::string wide = std::string(200, 'W') + "<c #FF0000>x{b}";
    // Set by the worker once show_error_line returns, which for a wide text means the box has been
    // dismissed; run_until below polls it.
    std::atomic<bool> done{false};
    std::thread worker([&] {
        show_error_line(window, wide);
        done = true;
    });
    std::string shown;
    // Plays the person at the screen: waits up to the test limit for the box, reads its text and
    // presses OK. If no box appears, shown stays empty and the final check fails instead of the
    // test hanging.
    std::thread user([&] {
        driver d;
        const int box = d.find_window("CloudClientMessageBox", {}, test_support::wait_limit_ms());
        if (box == 0) return;
        shown = d.control(box, "textMessage")->text;
        d.click(box, "btnOK");
    });
    std::atomic<bool> stop{false};
    // Every 50 ms posts a task to the UI loop that, once the wait limit has passed, closes any
    // open message box with result 2. This way a box the user thread never reached cannot block
    // the worker forever.
    std::thread waker([&] {
        const auto limit = std::chrono::steady_clock::now() + test_support::wait_limit();
        while (!stop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            uikit::post([limit] {
                if (std::chrono::steady_clock::now() > limit)
                    for (auto* w : uikit::live_windows())
                        if (w->window_class_name() == "CloudClientMessageBox") w->close(2);
            });
        }
    });
    // This thread pumps the UI loop, which the box and the posted tasks need, until the worker
    // reports done; the joins come after so none of them waits on a stalled loop.
    uikit::run_until([&] { return done.load(); });
    worker.join();
    user.join();
    stop = true;
    waker.join();
    // The box holds markup, so parsing it back must give the raw wide text, proving tags and
    // braces were escaped rather than rendered.
    EXPECT_EQ(uikit::parse_markup(shown).plain(), wide);
    EXPECT_FALSE(window.find_control("errorTip")->visible());
    window.close(2);
    // Keeps the loop running until the close has really taken effect, before the window and kit go
    // out of scope.
    uikit::run_until([&] { return !window.is_window(); });
}

}  // namespace
