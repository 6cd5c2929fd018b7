// The real client's popups and dialogs against the local service, driven
// through the automation socket on the headless host: the first-run guide,
// the picture preview, the sort popup and the account card.
#include "client_harness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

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

    // The id of the demo user's item of that name.
    static std::string id_named(const std::string& name) {
        const Json::Value tree = svc->control_get("/__control/tree?passport=demo");
        for (const Json::Value& v : tree["items"])
            if (v["name"].asString() == name) return v["resourceId"].asString();
        return {};
    }
    static bool has_row(automation& ui, int w, const std::string& id) {
        Json::Value r;
        r["cmd"] = "rows";
        r["window"] = w;
        r["name"] = "fileList";
        const Json::Value reply = ui.call(r);
        for (const Json::Value& row : reply["rows"])
            if (row["name"].asString() == id) return true;
        return false;
    }
    static bool double_click(automation& ui, int w, const std::string& name) {
        Json::Value r;
        r["cmd"] = "click";
        r["window"] = w;
        r["name"] = name;
        r["double"] = true;
        return ui.call(r)["ok"].asBool();
    }
    static Json::Value picture(automation& ui, int w) {
        Json::Value r;
        r["cmd"] = "picture";
        r["window"] = w;
        r["name"] = "gifImagePanel";
        return ui.call(r);
    }
    static bool shows_picture(automation& ui, int w, const std::string& file, int seconds = 15) {
        return eventually([&] { return picture(ui, w)["file"].asString() == file; }, seconds);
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
    const Json::Value windows = ui.call(request);
    for (const auto& w : windows["windows"]) {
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

TEST_F(client_dialogs,
       pictures_of_the_list_open_in_the_preview_and_a_late_reply_never_replaces_the_shown_one) {
    client_home home;
    client_process client(home, svc->settings_file);
    auto& ui = client.ui();
    ASSERT_NE(press_sign_in(ui), 0);
    const int main = ui.find_window("CloudClientMainFrame", 15000);
    ASSERT_NE(main, 0);
    const std::string folder = id_named("图片");
    const std::string sunrise = id_named("sunrise.jpg"), lake = id_named("lake.png"),
                      forest = id_named("forest.jpg");
    ASSERT_TRUE(eventually([&] { return has_row(ui, main, folder); }));
    ASSERT_TRUE(ui.click(main, "fileList/" + folder + "/btnFileName"));
    ASSERT_TRUE(eventually([&] { return has_row(ui, main, sunrise) && has_row(ui, main, forest); }));

    const std::string cache = home.data() + "/Orlo/10001/Cache/Big/";
    ASSERT_TRUE(double_click(ui, main, "fileList/" + sunrise));
    const int preview = ui.find_window("CloudClientPreviewWindow");
    ASSERT_NE(preview, 0);
    ASSERT_TRUE(shows_picture(ui, preview, cache + sunrise + ".jpg"));
    EXPECT_TRUE(std::filesystem::exists(cache + sunrise + ".jpg"));

    // Turned and zoomed from the toolbar.
    ASSERT_TRUE(ui.click(preview, "btnRotation"));
    EXPECT_EQ(picture(ui, preview)["rotation"].asInt(), 3);
    const Json::Value before = picture(ui, preview)["placement"];
    ASSERT_TRUE(ui.click(preview, "btnAmplify"));
    EXPECT_NE(picture(ui, preview)["placement"], before);

    // The view address of the lake comes late; the user has stepped on to
    // the forest meanwhile, which stays shown.
    Json::Value fault;
    fault["path"] = "/fs/img/view/url";
    fault["delay_ms"] = 3000;
    svc->control("/__control/faults", fault);
    ASSERT_TRUE(double_click(ui, main, "fileList/" + lake));
    ASSERT_TRUE(double_click(ui, main, "fileList/" + forest));
    ASSERT_TRUE(shows_picture(ui, preview, cache + forest + ".jpg"));
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    EXPECT_EQ(picture(ui, preview)["file"].asString(), cache + forest + ".jpg");
    EXPECT_FALSE(std::filesystem::exists(cache + lake + ".png")) << "the late address is not fetched";

    // Opened again, the lake comes at once from a new address.
    ASSERT_TRUE(double_click(ui, main, "fileList/" + lake));
    ASSERT_TRUE(shows_picture(ui, preview, cache + lake + ".png"));

    // "下载" hands the picture to the main window, which asks for a folder first.
    ASSERT_TRUE(ui.click(preview, "btnDownload"));
    const int folder_dialog = ui.find_window("CloudClientSetSavePath");
    ASSERT_NE(folder_dialog, 0);
    ASSERT_TRUE(ui.close(folder_dialog, 2));
    ASSERT_TRUE(ui.close(main, 2));
    EXPECT_EQ(client.wait_exit(15000), 0);
}

}  // namespace
