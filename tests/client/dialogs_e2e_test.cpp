// The real client's popups and dialogs against the local service, driven
// through the automation socket on the headless host: the first-run guide,
// the picture preview, the sort popup and the account card.
#include "client_harness.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

using namespace client_e2e;

namespace {

class client_dialogs : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        svc = new service_fixture;
        ASSERT_TRUE(svc->start());
    }
    static void TearDownTestSuite() {
        delete svc;
        svc = nullptr;
    }
    void SetUp() override {
        ASSERT_NE(svc, nullptr);
        Json::Value user;
        user["passport"] = "demo";
        user["require_device_verify"] = false;
        user["require_phone_bind"] = false;
        svc->control("/__control/user", user);
        svc->service.control("DELETE", "/__control/faults", "");
    }

    // Types the demo account and presses the button; the login window's id.
    static int press_sign_in(automation& ui) {
        const int login = ui.find_window("CloudClientLoginWnd");
        if (login == 0) return 0;
        if (!ui.type(login, "editUsername", "demo") || !ui.type(login, "editPassword", "demo1234")) return 0;
        if (!ui.click(login, "btnLogin")) return 0;
        return login;
    }

    static service_fixture* svc;
};

service_fixture* client_dialogs::svc = nullptr;

TEST_F(client_dialogs, the_first_sign_in_here_shows_the_guide_before_the_main_window) {
    client_home home(true);
    client_process client(home, svc->settings_file);
    auto& ui = client.ui();
    ASSERT_NE(press_sign_in(ui), 0);
    const int guide = ui.find_window("CloudClientGuideWindow", 15000);
    ASSERT_NE(guide, 0);
    const int main = ui.find_window("CloudClientMainFrame");
    ASSERT_NE(main, 0);
    Json::Value request;
    request["cmd"] = "windows";
    for (const auto& w : ui.call(request)["windows"]) {
        if (w["id"].asInt() != main) continue;
        EXPECT_FALSE(w["visible"].asBool()) << "hidden behind the guide";
    }
    for (const char* button : {"btnNextA", "btnNextB", "btnNextC"}) ASSERT_TRUE(ui.click(guide, button));
    EXPECT_TRUE(ui.visible(guide, "layoutGuideMask_D"));
    ASSERT_TRUE(ui.click(guide, "btnNextFinal"));
    ASSERT_TRUE(ui.window_gone(guide));
    EXPECT_TRUE(ui.wait(main, "nicknameText", "text", "演示用户"));
    ASSERT_TRUE(ui.close(main, 1));
    ASSERT_TRUE(ui.window_gone(main));

    // The second sign-in finds the user's folder: no guide.
    ASSERT_NE(press_sign_in(ui), 0);
    const int again = ui.find_window("CloudClientMainFrame", 15000);
    ASSERT_NE(again, 0);
    EXPECT_TRUE(ui.wait(again, "nicknameText", "text", "演示用户"));
    EXPECT_EQ(ui.find_window("CloudClientGuideWindow", 500), 0);
    ASSERT_TRUE(ui.close(again, 2));
    EXPECT_EQ(client.wait_exit(15000), 0);
}

}  // namespace
