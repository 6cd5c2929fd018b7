// The real client on the gtk host under an Xvfb of its own: signs in and takes
// what the display shows of the login window and the main frame. With
// VELTRA_UPDATE_RENDERINGS=1 the pictures become the references in
// tests/client/renderings.
#include "client_harness.h"
#include "uikit/image.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <thread>

#include <cstdlib>
#include <filesystem>

using namespace client_e2e;

namespace {

// An X server of our own on a display number nobody uses, stopped by its pid.
// Other test programs start theirs at the same moment: a number whose server
// ends at once was taken by another, and the next one is tried.
class xvfb {
public:
    xvfb() {
        for (int n = 140 + static_cast<int>(::getpid() % 100); n < 600 && display.empty(); ++n) {
            const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
            const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
            if (::access(lock.c_str(), F_OK) == 0 || ::access(socket.c_str(), F_OK) == 0) continue;
            const std::string number = ":" + std::to_string(n);
            pid = ::fork();
            if (pid == 0) {
                const int null = ::open("/dev/null", O_WRONLY);
                if (null >= 0) ::dup2(null, 2);
                execlp("Xvfb", "Xvfb", number.c_str(), "-screen", "0", "1280x800x24", "-nolisten", "tcp",
                       static_cast<char*>(nullptr));
                _exit(127);
            }
            if (pid < 0) return;
            for (int i = 0; i < 200; ++i) {
                if (::waitpid(pid, nullptr, WNOHANG) == pid) {
                    pid = -1;
                    break;
                }
                if (::access(socket.c_str(), F_OK) == 0) {
                    display = number;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            if (pid > 0 && display.empty()) return;  // a server that never listens
        }
    }
    ~xvfb() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
    pid_t pid = -1;
    std::string display;
};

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

std::unique_ptr<xvfb> start_xvfb() {
    return std::make_unique<xvfb>();
}

class client_on_a_display : public service_suite {};

TEST_F(client_on_a_display, signs_in_and_shows_both_windows) {
    const auto x = start_xvfb();
    const xvfb& server = *x;
    ASSERT_FALSE(server.display.empty()) << "Xvfb did not start";
    client_home home;
    client_process client(home, svc->settings_file, {{"DISPLAY", server.display}, {"GDK_BACKEND", "x11"}});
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

// The address the browser control shows, polled until it starts with prefix.
std::string wait_for_page(automation& ui, int window, const std::string& prefix, int timeout_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::string url;
    while (std::chrono::steady_clock::now() < end) {
        url = ui.control(window, "webBrowser")["url"].asString();
        if (url.rfind(prefix, 0) == 0) return url;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return url;
}

TEST_F(client_on_a_display, wechat_page_loads_in_webkit_and_its_redirect_signs_in) {
    const auto x = start_xvfb();
    ASSERT_FALSE(x->display.empty()) << "Xvfb did not start";
    Json::Value settings;
    std::istringstream settings_text(read_file(svc->settings_file));
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), settings_text, &settings, nullptr));
    const std::string page = settings["account_host"].asString() + "/new/v2/wechat/orlo/login.do?";
    client_home home;
    client_process client(home, svc->settings_file, {{"DISPLAY", x->display}, {"GDK_BACKEND", "x11"}});
    auto& ui = client.ui();
    const int login = ui.find_window("CloudClientLoginWnd");
    ASSERT_NE(login, 0);
    // The web engine is loaded only for the first browser window.
    EXPECT_FALSE(maps_name(client.id(), "libwebkit2gtk"));

    // WebKit shows the service's page of WeChat accounts.
    ASSERT_TRUE(ui.click(login, "btnWeChatLogin"));
    int browser = ui.find_window("CloudClientThirdLogin");
    ASSERT_NE(browser, 0);
    EXPECT_EQ(wait_for_page(ui, browser, page, 60000).rfind(page, 0), 0u);
    EXPECT_TRUE(maps_name(client.id(), "libwebkit2gtk"));
    // WebKit paints a moment after the load completes: the page's heading is dark.
    const std::string picture = home.root.path + "/wechat_login.png";
    bool painted = false;
    const auto paint_end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!painted && std::chrono::steady_clock::now() < paint_end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // Nothing to take while the window is not mapped yet.
        if (!ui.screenshot(browser, picture, true)) continue;
        const auto shown = uikit::image::load_png(picture);
        ASSERT_TRUE(shown);
        ASSERT_EQ(shown->width(), 750);
        ASSERT_EQ(shown->height(), 640);
        int dark = 0;
        for (int y = 50; y < 200; ++y)
            for (int x = 0; x < 300; ++x) dark += (shown->pixel(x, y) & 0xFF) < 0x40;
        painted = dark > 200;
    }
    EXPECT_TRUE(painted);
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
    ASSERT_FALSE(x->display.empty()) << "Xvfb did not start";
    client_home home;
    client_process client(home, svc->settings_file,
                          {{"DISPLAY", x->display},
                           {"GDK_BACKEND", "x11"},
                           {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home.root.path + "/no_bus"}});
    auto& ui = client.ui();
    const int main = sign_in(ui);
    ASSERT_NE(main, 0);
    ASSERT_TRUE(ui.wait(main, "nicknameText", "text", "演示用户"));
    ASSERT_TRUE(ui.click(main, "btnClose"));
    EXPECT_EQ(client.wait_exit(15000), 0) << "the client went on without a window";
}

}  // namespace
