// The real client on the gtk host under an Xvfb of its own: signs in and takes
// what the display shows of the login window and the main frame. With
// VELTRA_UPDATE_RENDERINGS=1 the pictures become the references in
// tests/client/renderings.
#include "client_harness.h"
#include "uikit/image.h"
#include "xvfb.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <sstream>

#include <cstdlib>
#include <filesystem>

using namespace client_e2e;

namespace {

// Width and height of a PNG file's header; 0, 0 when it is none.
std::pair<int, int> png_size(const std::string& path) {
    const std::string bytes = read_file(path);
    if (bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0) return {0, 0};
    auto be32 = [&](std::size_t at) {
        return (static_cast<unsigned char>(bytes[at]) << 24) |
               (static_cast<unsigned char>(bytes[at + 1]) << 16) |
               (static_cast<unsigned char>(bytes[at + 2]) << 8) | static_cast<unsigned char>(bytes[at + 3]);
    };
    return {static_cast<int>(be32(16)), static_cast<int>(be32(20))};
}

std::unique_ptr<test_support::xvfb> start_xvfb() {
    return std::make_unique<test_support::xvfb>();
}

class client_on_a_display : public service_suite {};

TEST_F(client_on_a_display, signs_in_and_shows_both_windows) {
    const auto x = start_xvfb();
    const test_support::xvfb& server = *x;
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    client_home home;
    client_process client(home, svc->settings_file, {{"DISPLAY", server.display()}, {"GDK_BACKEND", "x11"}});
    auto& ui = client.ui();
    const int login = ui.find_window("CloudClientLoginWnd");
    ASSERT_NE(login, 0);
    ASSERT_TRUE(type_account(ui, login));
    const std::string login_png = home.root.path + "/login_window.png";
    ASSERT_TRUE(ui.screenshot(login, login_png, true));
    EXPECT_EQ(png_size(login_png), std::make_pair(662, 442));
    keep_reference(login_png, "login_window.png");

    ASSERT_TRUE(ui.click(login, "btnLogin"));
    const int main = ui.find_window("CloudClientMainFrame");
    ASSERT_NE(main, 0);
    ASSERT_TRUE(ui.wait(main, "nicknameText", "text", "演示用户"));
    // The picture shows the account panel filled: head image and advertisement.
    ASSERT_TRUE(ui.wait(main, "btnAD", "visible", true));
    ASSERT_TRUE(ui.wait(main, "headImage", "image", home.data() + "/Orlo/10001/icon.jpg"));
    const std::string main_png = home.root.path + "/main_window.png";
    ASSERT_TRUE(ui.screenshot(main, main_png, true));
    EXPECT_EQ(png_size(main_png), std::make_pair(1000, 692));
    keep_reference(main_png, "main_window.png");
    ASSERT_TRUE(ui.leave_from_tray());
    EXPECT_EQ(client.wait_exit(), 0);
}

// Whether a file whose path holds name is mapped into the process.
bool maps_name(pid_t pid, const std::string& name) {
    return read_file("/proc/" + std::to_string(pid) + "/maps").find(name) != std::string::npos;
}

// The address the browser control shows, once it starts with prefix (the
// last one seen when it never did).
std::string wait_for_page(automation& ui, int window, const std::string& prefix) {
    std::string url;
    test_support::eventually([&] {
        url = ui.control(window, "webBrowser")["url"].asString();
        return url.rfind(prefix, 0) == 0;
    });
    return url;
}

TEST_F(client_on_a_display, wechat_page_loads_in_webkit_and_its_redirect_signs_in) {
    const auto x = start_xvfb();
    ASSERT_FALSE(x->display().empty()) << "Xvfb did not start";
    Json::Value settings;
    std::istringstream settings_text(read_file(svc->settings_file));
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), settings_text, &settings, nullptr));
    const std::string page = settings["account_host"].asString() + "/new/v2/wechat/orlo/login.do?";
    client_home home;
    client_process client(home, svc->settings_file, {{"DISPLAY", x->display()}, {"GDK_BACKEND", "x11"}});
    auto& ui = client.ui();
    const int login = ui.find_window("CloudClientLoginWnd");
    ASSERT_NE(login, 0);
    // The web engine is loaded only for the first browser window.
    EXPECT_FALSE(maps_name(client.id(), "libwebkit2gtk"));

    // WebKit shows the service's page of WeChat accounts.
    ASSERT_TRUE(ui.click(login, "btnWeChatLogin"));
    int browser = ui.find_window("CloudClientThirdLogin");
    ASSERT_NE(browser, 0);
    EXPECT_EQ(wait_for_page(ui, browser, page).rfind(page, 0), 0u);
    EXPECT_TRUE(maps_name(client.id(), "libwebkit2gtk"));
    // WebKit paints a moment after the load completes: the page's heading is dark.
    const std::string picture = home.root.path + "/wechat_login.png";
    int shown_width = 0, shown_height = 0;
    const bool painted = test_support::eventually([&] {
        // Nothing to take while the window is not mapped yet.
        if (!ui.screenshot(browser, picture, true)) return false;
        const auto shown = uikit::image::load_png(picture);
        if (!shown) return false;
        shown_width = shown->width();
        shown_height = shown->height();
        int dark = 0;
        for (int y = 50; y < 200 && y < shown_height; ++y)
            for (int x = 0; x < 300 && x < shown_width; ++x) dark += (shown->pixel(x, y) & 0xFF) < 0x40;
        return dark > 200;
    });
    EXPECT_TRUE(painted);
    EXPECT_EQ(shown_width, 750);
    EXPECT_EQ(shown_height, 640);
    keep_reference(picture, "wechat_login.png");
    ASSERT_TRUE(ui.click(browser, "btnClose"));
    ASSERT_TRUE(ui.window_gone(browser));

    // When the page redirects to the service's sign-in address at once, the
    // browser hands the token over and the user is in.
    Json::Value who;
    who["passport"] = "demo";
    svc->control("/__control/wechat/auto", who);
    ASSERT_TRUE(ui.click(login, "btnWeChatLogin"));
    const int main = ui.find_window("CloudClientMainFrame");
    ASSERT_NE(main, 0);
    EXPECT_TRUE(ui.wait(main, "nicknameText", "text", "演示用户"));
    ASSERT_TRUE(ui.leave_from_tray());
    EXPECT_EQ(client.wait_exit(), 0);
}

// Without a tray host (no watcher on the session bus, no XEmbed tray manager on
// the display) a hidden window could not come back: closing leaves the client.
TEST_F(client_on_a_display, closing_the_main_window_without_a_tray_leaves_the_client) {
    const auto x = start_xvfb();
    ASSERT_FALSE(x->display().empty()) << "Xvfb did not start";
    client_home home;
    client_process client(home, svc->settings_file,
                          {{"DISPLAY", x->display()},
                           {"GDK_BACKEND", "x11"},
                           {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home.root.path + "/no_bus"}});
    auto& ui = client.ui();
    const int main = sign_in(ui);
    ASSERT_NE(main, 0);
    ASSERT_TRUE(ui.wait(main, "nicknameText", "text", "演示用户"));
    ASSERT_TRUE(ui.click(main, "btnClose"));
    EXPECT_EQ(client.wait_exit(), 0) << "the client went on without a window";
}

}  // namespace
