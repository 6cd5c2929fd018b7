// The message box and the toast on the headless host, run from a worker
// thread as the router's handlers run them, while the UI thread goes on.
#include "../ui_run.h"
#include "dialogs/message_box_window.h"
#include "dialogs/toast_window.h"
#include "uikit/app.h"
#include "uikit/automation.h"
#include "uikit/container.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace {

using uikit::automation::driver;

class dialogs : public ::testing::Test {
protected:
    static void SetUpTestSuite() { kit = new uikit::kit(uikit::host_kind::headless); }
    static void TearDownTestSuite() {
        delete kit;
        kit = nullptr;
    }

    static void run(const std::function<void()>& work, const std::function<void(driver&)>& user) {
        client_ui_test::run(work, user);
    }

    static uikit::kit* kit;
};

uikit::kit* dialogs::kit = nullptr;

int padding_left(int window_id, const char* name) {
    for (auto* w : uikit::live_windows())
        if (w->id() == window_id)
            if (auto* c = w->find_control(name, 0)) return c->padding().left;
    return -1;
}

std::string bk_image(int window_id, const char* name) {
    for (auto* w : uikit::live_windows())
        if (w->id() == window_id)
            if (auto* c = w->find_control(name, 0)) return c->bk_image();
    return {};
}

TEST_F(dialogs, error_box_centres_its_one_button_and_reports_the_choice) {
    struct entry {
        const char* click;
        int result;
    };
    for (const entry& e : {entry{"btnOK", 1}, entry{"btnClose", 2}}) {
        int result = -1;
        run(
            [&] {
                result = message_box_window::show(0, 0, nullptr, "<f 2><c #333333>远程文件不存在</c></f>");
            },
            [&](driver& d) {
                const int box = d.find_window("CloudClientMessageBox");
                ASSERT_NE(box, 0);
                EXPECT_EQ(d.window(box)->title, "Orlo云盘");
                EXPECT_FALSE(d.control(box, "btnCancel")->visible);
                EXPECT_EQ(padding_left(box, "controlLayout"), 150);
                EXPECT_EQ(bk_image(box, "labelIcon"), "RES\\Common\\message_error_tip.png");
                EXPECT_EQ(d.control(box, "textMessage")->text, "<f 2><c #333333>远程文件不存在</c></f>");
                EXPECT_TRUE(d.click(box, e.click));
            });
        EXPECT_EQ(result, e.result) << e.click;
    }
}

TEST_F(dialogs, question_box_shows_both_buttons_and_cancel_gives_2) {
    int result = -1;
    run([&] { result = message_box_window::show(1, 0, nullptr, "确定要删除吗？"); },
        [&](driver& d) {
            const int box = d.find_window("CloudClientMessageBox");
            ASSERT_NE(box, 0);
            EXPECT_TRUE(d.control(box, "btnCancel")->visible);
            EXPECT_TRUE(d.control(box, "btnOK")->visible);
            EXPECT_EQ(padding_left(box, "controlLayout"), 110);
            EXPECT_EQ(bk_image(box, "labelIcon"), "RES\\Common\\message_ask_tip.png");
            EXPECT_TRUE(d.click(box, "btnCancel"));
        });
    EXPECT_EQ(result, 2);
}

TEST_F(dialogs, countdown_counts_on_the_ok_button_until_cancelled) {
    int result = -1;
    run([&] { result = message_box_window::show(1, 60, nullptr, "全部任务已完成，是否关机？"); },
        [&](driver& d) {
            const int box = d.find_window("CloudClientMessageBox");
            ASSERT_NE(box, 0);
            EXPECT_EQ(d.control(box, "btnOK")->text, "确定(60)");
            EXPECT_TRUE(driver::wait_for([&] { return d.control(box, "btnOK")->text == "确定(59)"; }, 5000));
            EXPECT_TRUE(d.click(box, "btnCancel"));
        });
    EXPECT_EQ(result, 2);
}

TEST_F(dialogs, a_countdown_of_one_second_confirms_by_itself) {
    int result = -1;
    run([&] { result = message_box_window::show(1, 1, nullptr, "即将关机"); },
        [&](driver& d) {
            const int box = d.find_window("CloudClientMessageBox");
            ASSERT_NE(box, 0);
            auto ok = d.control(box, "btnOK");
            ASSERT_TRUE(ok.has_value());
            EXPECT_EQ(ok->text, "确定(1)");
        });
    EXPECT_EQ(result, 1);
}

TEST_F(dialogs, an_empty_message_shows_nothing) {
    EXPECT_EQ(message_box_window::show(0, 0, nullptr, ""), 0);
    EXPECT_TRUE(uikit::live_windows().empty());
}

TEST_F(dialogs, toast_fits_its_text_and_closes_when_its_timer_fires) {
    int result = -1;
    uikit::size measured, client;
    run(
        [&] {
            toast_window toast;
            ASSERT_TRUE(toast.create(nullptr, "CloudClientToastWnd"));
            const std::string text = "正在建立下载任务，请稍等...";
            measured = toast.measure_text(0, text);
            toast.show_text(text);
            client = toast.client_size();
            toast.start_timer(1000);
            toast.center();
            result = toast.run_modal();
        },
        [&](driver& d) {
            const int id = d.find_window("CloudClientToastWnd");
            ASSERT_NE(id, 0);
            EXPECT_TRUE(driver::wait_for(
                [&] {
                    auto c = d.control(id, "textToastMsg");
                    return c && c->text == "正在建立下载任务，请稍等...";
                },
                5000));
        });
    EXPECT_EQ(result, 1);
    ASSERT_GT(measured.width, 0);
    EXPECT_EQ(client.width, measured.width + 24);
    EXPECT_EQ(client.height, measured.height + 24);
}

}  // namespace
