// The main window as the start of a user's work needs it, and the way both
// windows of the window loop end: log-out, "20003" and the end of the session.
#include "dialogs/message_box_window.h"
#include "dialogs/toast_window.h"
#include "login/device_verify_window.h"
#include "login/login_window.h"
#include "main/main_window.h"
#include "runtime/json_helpers.h"
#include "uikit/app.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>

namespace {

class window_loop_windows : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char pattern[] = "/tmp/veltra_ui_main_XXXXXX";
        home = mkdtemp(pattern);
        setenv("XDG_DATA_HOME", home.c_str(), 1);
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        kit = new uikit::kit(uikit::host_kind::headless);
        set_wait_pump([] { uikit::pump_pending(); });
    }
    static void TearDownTestSuite() {
        set_wait_pump({});
        delete kit;
        std::filesystem::remove_all(home);
    }
    static int run(uikit::window& w) {
        uikit::run_until([&] { return !w.is_window(); });
        return w.result();
    }
    static uikit::kit* kit;
    static std::string home;
};

uikit::kit* window_loop_windows::kit = nullptr;
std::string window_loop_windows::home;

TEST_F(window_loop_windows, main_window_answers_init_user_info_then_shows_the_user) {
    main_window window;
    Json::Value init;
    init["msg"] = "init_user_info";
    init["param"]["code"] = "10200";
    init["param"]["data"]["nickName"] = "演示用户";
    init["param"]["data"]["displayPassport"] = "demo";
    std::string reply_text;
    ASSERT_TRUE(send_and_wait(init, reply_text, "main_window")) << "answered before the window exists";
    Json::Value reply;
    ASSERT_TRUE(json_parse(reply, reply_text));
    EXPECT_EQ(json_get_string(reply, "msg"), "init_user_info_response");
    EXPECT_FALSE(reply.isMember("param")) << "the answer carries nothing";

    ASSERT_TRUE(window.create(nullptr, "CloudClientMainFrame", uikit::style_minimize));
    EXPECT_EQ(window.title(), "Orlo云盘");
    EXPECT_EQ(window.find_control("nicknameText")->text(), "演示用户");
    window.send_notify(window.find_control("btnLogout"), "click");
    EXPECT_EQ(run(window), 1) << "log-out";
}

TEST_F(window_loop_windows, a_reply_with_20003_logs_out) {
    main_window window;
    ASSERT_TRUE(window.create(nullptr, "CloudClientMainFrame", uikit::style_minimize));
    msg_routine_client_sync sender;
    Json::Value expired;
    expired["msg"] = "get_user_quota_response";
    expired["param"]["code"] = "20003";
    sender.send(expired, "main_window");
    EXPECT_EQ(run(window), 1);
}

TEST_F(window_loop_windows, the_end_of_the_session_is_allowed_and_closes_with_2) {
    {
        main_window window;
        ASSERT_TRUE(window.create(nullptr, "CloudClientMainFrame", uikit::style_minimize));
        uikit::end_session();
        EXPECT_EQ(run(window), 2);
    }
    {
        login_window window;
        ASSERT_TRUE(window.create(nullptr, "CloudClientLoginWnd", uikit::style_minimize));
        uikit::end_session();
        EXPECT_EQ(run(window), 2);
    }
}

TEST_F(window_loop_windows, login_close_button_gives_8) {
    login_window window;
    ASSERT_TRUE(window.create(nullptr, "CloudClientLoginWnd", uikit::style_minimize));
    EXPECT_EQ(window.title(), "Orlo云盘");
    window.send_notify(window.find_control("btnClose"), "click");
    EXPECT_EQ(run(window), 8);
}

// The client's windows keep the sizes and caption bands the users know; none
// can be resized by dragging its border.
TEST_F(window_loop_windows, each_window_has_its_fixed_size_and_caption_band) {
    struct entry {
        const char* class_name;
        std::function<std::unique_ptr<uikit::window>()> make;
        int width, height, caption;
    };
    const entry cases[] = {
        {"CloudClientMainFrame", [] { return std::make_unique<main_window>(); }, 1000, 692, 60},
        {"CloudClientLoginWnd", [] { return std::make_unique<login_window>(); }, 662, 442, 76},
        {"CloudClientDeviceVerifyWnd", [] { return std::make_unique<device_verify_window>(); }, 420, 220, 40},
        {"CloudClientMessageBox", [] { return std::make_unique<message_box_window>(); }, 380, 192, 40},
        {"CloudClientToastWnd", [] { return std::make_unique<toast_window>(); }, 348, 36, 0},
    };
    for (const entry& e : cases) {
        SCOPED_TRACE(e.class_name);
        auto window = e.make();
        ASSERT_TRUE(window->create(nullptr, e.class_name));
        EXPECT_EQ(window->client_size().width, e.width);
        EXPECT_EQ(window->client_size().height, e.height);
        EXPECT_EQ(window->skin_info().caption.bottom, e.caption);
        EXPECT_EQ(window->skin_info().size_box, uikit::rect{}) << "no size box";
        window->close(2);
        run(*window);
    }
}

}  // namespace
