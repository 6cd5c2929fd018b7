// The real client on the gtk host under an Xvfb of its own: signs in and takes
// what the display shows of the login window and the main frame. With
// VELTRA_UPDATE_RENDERINGS=1 the pictures become the references in
// tests/client/renderings.
#include "client_harness.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>

#include <cstdlib>
#include <filesystem>

using namespace client_e2e;

namespace {

// An X server on a display number it picks itself.
class xvfb {
public:
    xvfb() {
        int fds[2];
        if (::pipe(fds) != 0) return;
        pid = ::fork();
        if (pid == 0) {
            ::close(fds[0]);
            std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24", "-nolisten",
                   "tcp", static_cast<char*>(nullptr));
            _exit(127);
        }
        ::close(fds[1]);
        char buf[32] = {};
        ssize_t n = ::read(fds[0], buf, sizeof buf - 1);
        ::close(fds[0]);
        if (n > 0)
            display = ":" + std::string(buf, static_cast<std::size_t>(n - (buf[n - 1] == '\n' ? 1 : 0)));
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

TEST(client_on_a_display, signs_in_and_shows_both_windows) {
    // Another test's X server may claim the display number Xvfb picked at the
    // same moment; Xvfb then exits, and a second try takes the next number.
    std::unique_ptr<xvfb> x;
    for (int attempt = 0; attempt < 3 && (!x || x->display.empty()); ++attempt) x = std::make_unique<xvfb>();
    const xvfb& server = *x;
    ASSERT_FALSE(server.display.empty()) << "Xvfb did not start";
    service_fixture svc;
    ASSERT_TRUE(svc.start());
    client_home home;
    client_process client(home, svc.settings_file, {{"DISPLAY", server.display}, {"GDK_BACKEND", "x11"}});
    auto& ui = client.ui();
    const int login = ui.find_window("CloudClientLoginWnd", 15000);
    ASSERT_NE(login, 0);
    ASSERT_TRUE(ui.type(login, "editUsername", "demo"));
    ASSERT_TRUE(ui.type(login, "editPassword", "demo1234"));
    const std::string login_png = home.root.path + "/login_window.png";
    ASSERT_TRUE(ui.screenshot(login, login_png, true));
    EXPECT_EQ(png_size(login_png), std::make_pair(662, 442));
    keep_reference(login_png, "login_window.png");

    ASSERT_TRUE(ui.click(login, "btnLogin"));
    const int main = ui.find_window("CloudClientMainFrame", 15000);
    ASSERT_NE(main, 0);
    ASSERT_TRUE(ui.wait(main, "nicknameText", "text", "演示用户"));
    // The picture shows the account panel filled: head image and advertisement.
    ASSERT_TRUE(ui.wait(main, "btnAD", "visible", true, 15000));
    ASSERT_TRUE(ui.wait(main, "headImage", "image", home.data() + "/Orlo/10001/icon.jpg", 15000));
    const std::string main_png = home.root.path + "/main_window.png";
    ASSERT_TRUE(ui.screenshot(main, main_png, true));
    EXPECT_EQ(png_size(main_png), std::make_pair(1000, 692));
    keep_reference(main_png, "main_window.png");
    ASSERT_TRUE(ui.leave_from_tray());
    EXPECT_EQ(client.wait_exit(10000), 0);
}

}  // namespace
