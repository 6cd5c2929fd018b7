// The real client on the gtk host under an Xvfb of its own: signs in and takes
// what the display shows of the login window and the main frame. With
// VELTRA_UPDATE_RENDERINGS=1 the pictures become the references in
// tests/client/renderings.
#include "client_harness.h"
#include "uikit/image.h"
#include "x_display.h"
#include "xvfb.h"

#include <cairo.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <thread>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <set>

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

// What the screen shows in the area; nullptr when it cannot be read.
std::shared_ptr<uikit::image> screen_picture(test_support::x_display& x,
                                             const test_support::x_display::geometry& area) {
    const std::vector<std::uint32_t> shown = x.screen_pixels(area);
    if (shown.empty()) return nullptr;
    const auto picture = uikit::image::blank(area.width, area.height);
    cairo_surface_t* surface = picture->surface();
    cairo_surface_flush(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < area.height; ++y)
        std::copy_n(shown.begin() + static_cast<std::ptrdiff_t>(y) * area.width, area.width,
                    reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride));
    cairo_surface_mark_dirty(surface);
    return picture;
}

std::unique_ptr<test_support::xvfb> start_xvfb() {
    return std::make_unique<test_support::xvfb>();
}

class client_on_a_display : public service_suite {
protected:
    // The page of the folder holding the row has come whole: its rows are in
    // and the count below them says so.
    static bool page_shown(automation& ui, int w, const std::string& id) {
        const auto rows = ui.row_names(w, "fileList");
        return std::find(rows.begin(), rows.end(), id) != rows.end() &&
               ui.text(w, "totalItemText") == "共" + std::to_string(rows.size()) + "项";
    }
    // The middle of the control on the screen (the client's windows lie where
    // the kit put them: no window manager moves them).
    static std::pair<int, int> on_screen(automation& ui, int w, const std::string& name) {
        const Json::Value window = ui.window_entry(w);
        const Json::Value bounds = ui.control(w, name)["bounds"];
        return {window["x"].asInt() + (bounds[0].asInt() + bounds[2].asInt()) / 2,
                window["y"].asInt() + (bounds[1].asInt() + bounds[3].asInt()) / 2};
    }
    // The client's window of that title and size takes the X server's keyboard
    // focus, as after a click into it; false when it does not show.
    static bool focus(test_support::x_display& x, const std::string& title, int width, int height) {
        unsigned long shown = 0;
        if (!eventually([&] { return (shown = x.find(title, width, height)) != 0; })) return false;
        x.focus(shown);
        return true;
    }
};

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

// Space from the keyboard ticks 记住密码 and 自动登录 in the real login
// window and types a space into the password; each key is followed by Tab,
// whose move of the focus shows that the key before it was handled.
TEST_F(client_on_a_display, space_from_the_keyboard_ticks_the_login_check_boxes) {
    const auto server = start_xvfb();
    ASSERT_FALSE(server->display().empty()) << "Xvfb did not start";
    test_support::x_display x(server->display());
    ASSERT_TRUE(x.ok());
    client_home home;
    client_process client(home, svc->settings_file, {{"DISPLAY", server->display()}, {"GDK_BACKEND", "x11"}});
    auto& ui = client.ui();
    const int login = ui.find_window("CloudClientLoginWnd");
    ASSERT_NE(login, 0);
    ASSERT_TRUE(focus(x, "Orlo云盘", 662, 442));
    ASSERT_TRUE(ui.type(login, "editPassword", "demo1234"));

    x.key("space");
    x.key("Tab");
    ASSERT_TRUE(ui.wait(login, "btnRememberPassword", "focused", true));
    EXPECT_EQ(ui.text(login, "editPassword"), "demo1234 ");
    EXPECT_FALSE(ui.control(login, "btnRememberPassword")["selected"].asBool());
    x.key("space");
    x.key("Tab");
    ASSERT_TRUE(ui.wait(login, "btnAutoLogin", "focused", true));
    EXPECT_TRUE(ui.control(login, "btnRememberPassword")["selected"].asBool());
    EXPECT_FALSE(ui.control(login, "btnAutoLogin")["selected"].asBool());
    x.key("space");
    x.key("Tab");
    ASSERT_TRUE(ui.wait(login, "btnForgetPassword", "focused", true));
    EXPECT_TRUE(ui.control(login, "btnAutoLogin")["selected"].asBool());
    EXPECT_TRUE(ui.control(login, "btnRememberPassword")["selected"].asBool());
}

// Return in the code field submits the code, in both modes of the window.
TEST_F(client_on_a_display, return_in_the_code_field_submits_the_phone_check) {
    struct check {
        const char* caption;
        std::vector<std::pair<const char*, Json::Value>> demo;
        const char* typed_phone;  // the number typed in "手机认证", none in "验证手机"
    };
    const check checks[] = {
        {"验证手机", {{"require_device_verify", true}}, nullptr},
        {"手机认证", {{"require_phone_bind", true}, {"phone", ""}}, "13900000003"},
    };
    for (const auto& c : checks) {
        SCOPED_TRACE(c.caption);
        svc->change_demo(
            {{"require_device_verify", false}, {"require_phone_bind", false}, {"phone", demo_phone}});
        for (const auto& [field, value] : c.demo) svc->change_demo({{field, value}});
        const auto server = start_xvfb();
        ASSERT_FALSE(server->display().empty()) << "Xvfb did not start";
        test_support::x_display x(server->display());
        ASSERT_TRUE(x.ok());
        client_home home;
        client_process client(home, svc->settings_file,
                              {{"DISPLAY", server->display()}, {"GDK_BACKEND", "x11"}});
        auto& ui = client.ui();
        const int login = ui.find_window("CloudClientLoginWnd");
        ASSERT_NE(login, 0);
        ASSERT_TRUE(enter_account(ui, login));
        const int verify = ui.find_window("CloudClientVerifyDeviceLogin");
        ASSERT_NE(verify, 0);
        ASSERT_TRUE(ui.wait(verify, "textCaption", "text", c.caption));
        if (c.typed_phone) {
            ASSERT_TRUE(ui.type(verify, "editPhoneNumber", c.typed_phone));
        }
        ASSERT_TRUE(ui.click(verify, "btnGetVerifyCode"));
        ASSERT_TRUE(ui.wait(verify, "btnGetVerifyCode", "text", "60s"));
        const std::string code = svc->last_sms(c.typed_phone ? c.typed_phone : demo_phone);
        ASSERT_FALSE(code.empty());
        ASSERT_TRUE(ui.type(verify, "editVerifyCode", code));
        ASSERT_TRUE(focus(x, "Orlo云盘", 420, 220));
        x.key("Return");
        EXPECT_TRUE(ui.window_gone(verify));
        const int main = ui.find_window("CloudClientMainFrame");
        ASSERT_NE(main, 0);
        EXPECT_TRUE(ui.wait(main, "nicknameText", "text", "演示用户"));
        ASSERT_TRUE(ui.leave_from_tray());
        EXPECT_EQ(client.wait_exit(), 0);
    }
}

// After a refused code the focus stays in the code field, in both modes of the
// window: Backspace and the corrected digit typed on the keyboard land there,
// and Return sends the corrected code.
TEST_F(client_on_a_display, a_refused_code_is_corrected_in_the_code_field) {
    struct check {
        const char* caption;
        std::vector<std::pair<const char*, Json::Value>> demo;
        const char* typed_phone;  // the number typed in "手机认证", none in "验证手机"
    };
    const check checks[] = {
        {"验证手机", {{"require_device_verify", true}}, nullptr},
        {"手机认证", {{"require_phone_bind", true}, {"phone", ""}}, "13900000004"},
    };
    for (const auto& c : checks) {
        SCOPED_TRACE(c.caption);
        svc->change_demo(
            {{"require_device_verify", false}, {"require_phone_bind", false}, {"phone", demo_phone}});
        for (const auto& [field, value] : c.demo) svc->change_demo({{field, value}});
        const auto server = start_xvfb();
        ASSERT_FALSE(server->display().empty()) << "Xvfb did not start";
        test_support::window_manager manager(server->display());
        ASSERT_TRUE(manager.running()) << "openbox did not start";
        test_support::x_display x(server->display());
        ASSERT_TRUE(x.ok());
        client_home home;
        client_process client(home, svc->settings_file,
                              {{"DISPLAY", server->display()}, {"GDK_BACKEND", "x11"}});
        auto& ui = client.ui();
        const int login = ui.find_window("CloudClientLoginWnd");
        ASSERT_NE(login, 0);
        ASSERT_TRUE(enter_account(ui, login));
        const int verify = ui.find_window("CloudClientVerifyDeviceLogin");
        ASSERT_NE(verify, 0);
        ASSERT_TRUE(ui.wait(verify, "textCaption", "text", c.caption));
        if (c.typed_phone) {
            ASSERT_TRUE(ui.type(verify, "editPhoneNumber", c.typed_phone));
        }
        ASSERT_TRUE(ui.click(verify, "btnGetVerifyCode"));
        ASSERT_TRUE(ui.wait(verify, "btnGetVerifyCode", "text", "60s"));
        const std::string code = svc->last_sms(c.typed_phone ? c.typed_phone : demo_phone);
        ASSERT_FALSE(code.empty());
        const std::string last(1, code.back());
        const std::string wrong(1, static_cast<char>('0' + (code.back() - '0' + 1) % 10));

        // The code with a wrong last digit, typed and sent from the keyboard.
        ASSERT_TRUE(ui.type(verify, "editVerifyCode", ""));
        ASSERT_TRUE(focus(x, "Orlo云盘", 420, 220));
        for (std::size_t i = 0; i + 1 < code.size(); ++i) x.key(std::string(1, code[i]));
        x.key(wrong);
        ASSERT_TRUE(ui.wait(verify, "editVerifyCode", "text", code.substr(0, code.size() - 1) + wrong));
        x.key("Return");
        ASSERT_TRUE(ui.wait(verify, "textErrorTip", "text", "验证码错误或已过期"));
        ASSERT_TRUE(ui.wait(verify, "errorTip", "visible", true));
        ASSERT_TRUE(ui.wait(verify, "btnOK", "enabled", true));
        EXPECT_TRUE(ui.control(verify, "editVerifyCode")["focused"].asBool());

        // The correction goes into the field, and Return sends it.
        x.key("BackSpace");
        x.key(last);
        ASSERT_TRUE(ui.wait(verify, "editVerifyCode", "text", code)) << "the keys went elsewhere";
        x.key("Return");
        EXPECT_TRUE(ui.window_gone(verify));
        const int main = ui.find_window("CloudClientMainFrame");
        ASSERT_NE(main, 0);
        EXPECT_TRUE(ui.wait(main, "nicknameText", "text", "演示用户"));
        ASSERT_TRUE(ui.leave_from_tray());
        EXPECT_EQ(client.wait_exit(), 0);
    }
}

// In the search results the new folder's row opens with its editor: the name
// typed on the keyboard names the folder made, and Return makes no second one.
TEST_F(client_on_a_display, a_new_folder_made_in_search_results_takes_the_typed_name) {
    const auto server = start_xvfb();
    ASSERT_FALSE(server->display().empty()) << "Xvfb did not start";
    test_support::window_manager manager(server->display());
    ASSERT_TRUE(manager.running()) << "openbox did not start";
    test_support::x_display x(server->display());
    ASSERT_TRUE(x.ok());
    client_home home;
    client_process client(home, svc->settings_file, {{"DISPLAY", server->display()}, {"GDK_BACKEND", "x11"}});
    // The folder made is the demo user's no longer once the case ends, however it ends.
    const std::unique_ptr<void, void (*)(void*)> reseed(&home,
                                                        [](void*) { svc->reseed_demo([](Json::Value&) {}); });
    auto& ui = client.ui();
    const int main = sign_in(ui);
    ASSERT_NE(main, 0);
    const std::string archive = id_named("archive.zip");
    ASSERT_TRUE(eventually([&] { return page_shown(ui, main, archive); }));
    const Json::Value tree = svc->control_get("/__control/tree?passport=demo");
    const std::string root = tree["root_id"].asString();
    std::set<std::string> before;
    for (const Json::Value& v : tree["items"]) before.insert(v["resourceId"].asString());

    ASSERT_TRUE(ui.type(main, "editSearch", "archive"));
    ASSERT_TRUE(ui.key(main, "editSearch", "return"));
    ASSERT_TRUE(ui.wait(main, "btnPathItem_show_type", "text", "\"archive\"的搜索结果 ＞ "));
    ASSERT_TRUE(
        eventually([&] { return ui.row_names(main, "fileList") == std::vector<std::string>{archive}; }));
    const std::string asked_since = svc->control_get("/__control/requests")["last"].asString();

    // Pressed where the window manager put the window.
    unsigned long shown = 0;
    ASSERT_TRUE(eventually([&] { return (shown = x.find("Orlo云盘", 1000, 692)) != 0; }));
    const auto at = x.geometry_of(shown);
    ASSERT_TRUE(at);
    const Json::Value button = ui.control(main, "btnMakeFolder")["bounds"];
    x.click(at->x + (button[0].asInt() + button[2].asInt()) / 2,
            at->y + (button[1].asInt() + button[3].asInt()) / 2);
    std::string made;
    ASSERT_TRUE(eventually([&] {
        const Json::Value now = svc->control_get("/__control/tree?passport=demo");
        for (const Json::Value& v : now["items"])
            if (!before.count(v["resourceId"].asString())) made = v["resourceId"].asString();
        return !made.empty();
    }));
    const std::string editor = "fileList/" + made + "/editFileName";
    ASSERT_TRUE(ui.wait(main, editor, "focused", true)) << "no name editor in the search results";
    EXPECT_EQ(ui.text(main, editor), "新建文件夹");

    const std::string typed = "plans2027";
    for (char c : typed) x.key(std::string(1, c));
    ASSERT_TRUE(ui.wait(main, editor, "text", typed));
    x.key("Return");
    ASSERT_TRUE(ui.wait(main, "fileList/" + made + "/btnFileName", "text", typed));
    std::vector<std::pair<std::string, std::string>> made_now;  // parent, name
    const Json::Value after = svc->control_get("/__control/tree?passport=demo");
    for (const Json::Value& v : after["items"])
        if (!before.count(v["resourceId"].asString()) && v["live"].asBool())
            made_now.emplace_back(v["parentId"].asString(), v["name"].asString());
    const std::vector<std::pair<std::string, std::string>> one{{root, typed}};
    EXPECT_EQ(made_now, one);
    EXPECT_EQ(svc->control_get("/__control/requests?path=/fs/mkdir&since=" + asked_since)["requests"].size(),
              1u)
        << "more folders were made";
}

// The question "delete?" answers Escape as its close button (nothing is
// deleted) and Return as "确定" (the file goes); a box with only "确定" goes
// with Escape too.
TEST_F(client_on_a_display, the_message_box_answers_return_and_escape) {
    ASSERT_TRUE(svc->reseed_demo([](Json::Value& demo) {
        Json::Value scratch;
        scratch["name"] = "scratch.txt";
        scratch["text"] = "to be deleted\n";
        demo["tree"].append(scratch);
    }));
    const auto server = start_xvfb();
    ASSERT_FALSE(server->display().empty()) << "Xvfb did not start";
    test_support::x_display x(server->display());
    ASSERT_TRUE(x.ok());
    client_home home;
    client_process client(home, svc->settings_file, {{"DISPLAY", server->display()}, {"GDK_BACKEND", "x11"}});
    auto& ui = client.ui();
    const int main = sign_in(ui);
    ASSERT_NE(main, 0);
    const std::string scratch = id_named("scratch.txt"), archive = id_named("archive.zip");
    ASSERT_TRUE(eventually([&] { return has_row(ui, main, scratch); }));
    const std::string asked_since = svc->control_get("/__control/requests")["last"].asString();

    const std::string check = "fileList/" + scratch + "/checkboxSelectItem";
    auto ask_to_delete = [&] {
        if (!ui.control(main, check)["selected"].asBool() && !ui.click(main, check)) return 0;
        if (!ui.click(main, "btnDelete")) return 0;
        const int box = ui.find_window("CloudClientMessageBox");
        return box != 0 && focus(x, "Orlo云盘", 380, 192) ? box : 0;
    };
    int box = ask_to_delete();
    ASSERT_NE(box, 0);
    x.key("Escape");
    ASSERT_TRUE(ui.window_gone(box));
    box = ask_to_delete();
    ASSERT_NE(box, 0);
    x.key("Return");
    ASSERT_TRUE(ui.window_gone(box));
    ASSERT_TRUE(eventually([&] { return !has_row(ui, main, scratch); }));
    const Json::Value deletes =
        svc->control_get("/__control/requests?path=/fs/resource/delete&since=" + asked_since)["requests"];
    EXPECT_EQ(deletes.size(), 1u) << "Escape deleted too";

    ASSERT_TRUE(ui.double_click(main, "fileList/" + archive, true));
    box = ui.find_window("CloudClientMessageBox");
    ASSERT_NE(box, 0);
    ASSERT_TRUE(focus(x, "Orlo云盘", 380, 192));
    x.key("Escape");
    EXPECT_TRUE(ui.window_gone(box));
    ASSERT_TRUE(svc->reseed_demo([](Json::Value&) {}));
}

// A double click on a folder's name opens the folder with its first press; the
// folder's page comes before the second press, which then lands on a row of
// that page: it opens nothing there, neither a file nor a picture. The
// desktop's double-click time is long here, so the two presses are one double
// click however long the page takes.
TEST_F(client_on_a_display, a_double_click_on_a_folder_name_opens_only_that_folder) {
    const auto server = start_xvfb();
    ASSERT_FALSE(server->display().empty()) << "Xvfb did not start";
    test_support::x_display x(server->display());
    ASSERT_TRUE(x.ok());
    client_home home;
    std::filesystem::create_directories(home.root.path + "/config/gtk-3.0");
    std::ofstream(home.root.path + "/config/gtk-3.0/settings.ini")
        << "[Settings]\ngtk-double-click-time = " << 2 * test_support::wait_limit_ms() << "\n";
    client_process client(home, svc->settings_file, {{"DISPLAY", server->display()}, {"GDK_BACKEND", "x11"}});
    auto& ui = client.ui();
    const int main = sign_in(ui);
    ASSERT_NE(main, 0);
    const int preview = ui.find_window("CloudClientPreviewWindow");
    ASSERT_NE(preview, 0);

    struct folder_case {
        const char* parent;  // opened first; nullptr: the root
        const char* folder;
        const char* child;  // a row of the folder's page, under the pointer at the second press
    };
    // A document under the pointer would say it cannot be previewed; a picture would open the preview.
    const folder_case cases[] = {{nullptr, "文档", "readme.txt"}, {"图片", "旅行", "beach.png"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        const std::string folder = id_named(c.folder), child = id_named(c.child);
        if (c.parent) {
            const std::string parent = id_named(c.parent);
            ASSERT_TRUE(ui.click(main, "optionAll"));
            ASSERT_TRUE(eventually([&] { return page_shown(ui, main, parent); }));
            ASSERT_TRUE(ui.click(main, "fileList/" + parent + "/btnFileName"));
        }
        ASSERT_TRUE(eventually([&] { return page_shown(ui, main, folder); }));
        const auto [px, py] = on_screen(ui, main, "fileList/" + folder + "/btnFileName");
        x.click(px, py);
        ASSERT_TRUE(eventually([&] { return page_shown(ui, main, child); }));
        x.click(px, py);
        // A press on "select all" is handled after the second press; a box it
        // opened would hold the main window, a preview could lie over the press.
        const auto [ax, ay] = on_screen(ui, main, "checkboxSelectAll");
        x.click(ax, ay);
        ASSERT_TRUE(eventually([&] {
            return ui.control(main, "checkboxSelectAll")["selected"].asBool() ||
                   ui.find_window("CloudClientMessageBox", 0) != 0 ||
                   ui.window_entry(preview)["visible"].asBool();
        }));
        const int box = ui.find_window("CloudClientMessageBox", 0);
        EXPECT_EQ(box, 0) << "a file of the folder was opened: " << (box ? ui.text(box, "textMessage") : "");
        EXPECT_FALSE(ui.window_entry(preview)["visible"].asBool()) << "a picture of the folder was opened";
        EXPECT_TRUE(has_row(ui, main, child));
        if (box) {
            ASSERT_TRUE(ui.close(box, 2) && ui.window_gone(box));
        }
        if (ui.window_entry(preview)["visible"].asBool()) {
            ASSERT_TRUE(ui.click(preview, "btnClose"));
        }
    }
}

// The picture preview is kept above other windows; a box the client opens
// while it shows comes above it, as the window manager stacks them.
TEST_F(client_on_a_display, a_box_opened_while_the_preview_shows_comes_above_it) {
    const auto server = start_xvfb();
    ASSERT_FALSE(server->display().empty()) << "Xvfb did not start";
    test_support::window_manager manager(server->display());
    ASSERT_TRUE(manager.running()) << "openbox did not start";
    test_support::x_display x(server->display());
    ASSERT_TRUE(x.ok());
    client_home home;
    client_process client(home, svc->settings_file, {{"DISPLAY", server->display()}, {"GDK_BACKEND", "x11"}});
    auto& ui = client.ui();
    const int main = sign_in(ui);
    ASSERT_NE(main, 0);
    const std::string welcome = id_named("welcome.png"), archive = id_named("archive.zip");
    ASSERT_TRUE(eventually([&] { return has_row(ui, main, welcome) && has_row(ui, main, archive); }));
    // Answered before they run: a box they open holds the main window's thread.
    ASSERT_TRUE(ui.double_click(main, "fileList/" + welcome, true));
    unsigned long preview = 0;
    ASSERT_TRUE(eventually([&] { return (preview = x.find("Orlo云盘_预览")) != 0; }));

    ASSERT_TRUE(ui.double_click(main, "fileList/" + archive, true));
    const int box = ui.find_window("CloudClientMessageBox");
    ASSERT_NE(box, 0);
    // Bottom to top, as the window manager stacks them.
    auto place = [&](unsigned long window) {
        const auto shown = x.shown_windows();
        return std::find(shown.begin(), shown.end(), window) - shown.begin();
    };
    unsigned long shown_box = 0;
    ASSERT_TRUE(eventually([&] { return (shown_box = x.find("Orlo云盘", 380, 192)) != 0; }));
    EXPECT_TRUE(eventually([&] { return place(shown_box) > place(preview); }))
        << "the box lies under the preview";
    EXPECT_TRUE(x.kept_above(shown_box));
    // Kept above for the preview's sake only: no longer once the preview is gone.
    const int preview_window = ui.find_window("CloudClientPreviewWindow");
    ASSERT_NE(preview_window, 0);
    ASSERT_TRUE(ui.close(preview_window, 0));
    ASSERT_TRUE(ui.window_gone(preview_window));
    EXPECT_TRUE(eventually([&] { return !x.kept_above(shown_box); })) << "the box stays above every window";
    ASSERT_TRUE(ui.close(box, 2));
    ASSERT_TRUE(ui.window_gone(box));
}

// A refused download's row shows the start of its failure text and of its
// name, each cut by its column: the pointer resting on either shows it whole
// in a tooltip window below the pointer, though the row's list takes the
// pointer's presses there.
TEST_F(client_on_a_display, a_pointer_resting_on_a_failed_rows_texts_shows_them_whole) {
    const std::string folder_name = "二〇二四年夏天全家去海边旅行时拍下的照片和视频（原始文件，未经整理）";
    ASSERT_TRUE(svc->reseed_demo([&](Json::Value& demo) {
        // A name no local file can take makes the folder's download fail at its start.
        Json::Value refused;
        refused["name"] = "../x.bin";
        refused["bytes"] = 100;
        Json::Value folder;
        folder["name"] = folder_name;
        folder["folder"] = true;
        folder["children"].append(refused);
        demo["tree"].append(folder);
    }));
    const std::unique_ptr<void, void (*)(void*)> reseed(svc,
                                                        [](void*) { svc->reseed_demo([](Json::Value&) {}); });
    const auto server = start_xvfb();
    ASSERT_FALSE(server->display().empty()) << "Xvfb did not start";
    test_support::x_display x(server->display());
    ASSERT_TRUE(x.ok());
    client_home home;
    client_process client(home, svc->settings_file, {{"DISPLAY", server->display()}, {"GDK_BACKEND", "x11"}});
    auto& ui = client.ui();
    const int main = sign_in(ui);
    ASSERT_NE(main, 0);
    const std::string folder = id_named(folder_name);
    ASSERT_TRUE(eventually([&] { return page_shown(ui, main, folder); }));
    ASSERT_TRUE(ui.click(main, "fileList/" + folder + "/checkboxSelectItem"));
    ASSERT_TRUE(ui.click_async(main, "btnDownload"));
    const int dialog = ui.find_window("CloudClientSetSavePath");
    ASSERT_NE(dialog, 0);
    ASSERT_TRUE(ui.click(dialog, "btnDownload"));
    ASSERT_TRUE(ui.window_gone(dialog));
    // A folder's download says it is being set up in a toast over the window.
    const int toast = ui.find_window("CloudClientToastWnd");
    ASSERT_NE(toast, 0);
    ASSERT_TRUE(ui.window_gone(toast));
    const std::string row = "downloadingList/" + folder;
    const std::string failure = "下载失败，文件夹中有无法用作本地文件名的名称";
    ASSERT_TRUE(ui.wait(main, row + "/fileSchedule", "text", "<f 1><c #FF0000>" + failure + "</c></f>"));
    ASSERT_TRUE(ui.wait(main, "optionDownload", "selected", true));

    struct resting_place {
        const char* control;
        int down;  // from the control's top to the middle of its line of text
        const std::string& whole;
        const char* picture;
    };
    const resting_place places[] = {
        {"fileSchedule", 12, failure, "transfers_failure_tooltip.png"},
        {"fileName", 20, folder_name, "transfers_name_tooltip.png"},
    };
    for (const resting_place& place : places) {
        SCOPED_TRACE(place.control);
        const Json::Value window = ui.window_entry(main);
        const Json::Value bounds = ui.control(main, row + "/" + place.control)["bounds"];
        const int px = window["x"].asInt() + bounds[0].asInt() + 40;
        const int py = window["y"].asInt() + bounds[1].asInt() + place.down;
        x.move(px, py);
        Json::Value ask;
        ask["cmd"] = "tooltip";
        ASSERT_TRUE(eventually([&] { return ui.call(ask)["text"].asString() == place.whole; }))
            << "no tooltip of the whole text; showing: \"" << ui.call(ask)["text"].asString() << "\"";
        const int tip = ui.find_window("ToolTip", 0);
        ASSERT_NE(tip, 0);
        EXPECT_EQ(ui.text(tip, "tooltipText"), place.whole);
        // The display shows it just below the pointer.
        const Json::Value entry = ui.window_entry(tip);
        const int width = entry["width"].asInt(), height = entry["height"].asInt();
        ASSERT_TRUE(eventually([&] { return x.find("", width, height) != 0; }))
            << "the display shows no tooltip";
        const auto shown = x.geometry_of(x.find("", width, height));
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->y, py + 20);
        EXPECT_LE(shown->x, px);
        EXPECT_GT(shown->x + shown->width, px);
        // Painted once its border and white ground show on the display.
        const std::string tip_picture = home.root.path + "/tip.png";
        EXPECT_TRUE(eventually([&] {
            const auto painted =
                ui.screenshot(tip, tip_picture, true) ? uikit::image::load_png(tip_picture) : nullptr;
            return painted && painted->pixel(0, 0) == 0xFF8A8A8Au && painted->pixel(2, 2) == 0xFFFFFFFFu;
        })) << "the tooltip is not painted";
        // What the screen shows over the main window, the tooltip above its row.
        const test_support::x_display::geometry area{window["x"].asInt(), window["y"].asInt(),
                                                     window["width"].asInt(), window["height"].asInt()};
        const auto screen = screen_picture(x, area);
        ASSERT_TRUE(screen);
        EXPECT_EQ(screen->pixel(shown->x - area.x, shown->y - area.y), 0xFF8A8A8Au);
        const std::string picture = home.root.path + "/" + place.picture;
        ASSERT_TRUE(screen->save_png(picture));
        keep_reference(picture, place.picture);
    }

    // The list still takes the pointer's press on the text: it selects the row.
    const auto row_selected = [&] {
        Json::Value ask;
        ask["cmd"] = "rows";
        ask["window"] = main;
        ask["name"] = "downloadingList";
        const Json::Value rows = ui.call(ask)["rows"];
        return rows.size() == 1 && rows[0]["selected"].asBool();
    };
    ASSERT_FALSE(row_selected());
    const auto [sx, sy] = on_screen(ui, main, row + "/fileSchedule");
    x.click(sx, sy);
    EXPECT_TRUE(eventually(row_selected)) << "the press on the text did not select its row";
}

}  // namespace

// The control button of a transfer row pressed twice through the X server, as
// one double click and as two single presses, while the engine's let-go of a
// paused download is held back: the second press never undoes the first.
// Whether the task manager answered the first press before the second comes
// (the engine let go, the manager took a start or an upload's pause) or not,
// the row ends as the first press asked, and a paused row's file gets no byte
// once the row reads 已暂停. Each case is judged after a later stop of
// another download, which the engine answers after the case's presses.
class a_rows_control_button_on_a_display : public client_on_a_display {
protected:
    static constexpr const char* paused_text = "<f 1><c #6B6B6B>已暂停...</c></f>";
    static constexpr const char* pausing_text = "<f 1><c #6B6B6B>正在暂停...</c></f>";
    static constexpr const char* changed_text = "<f 1><c #FF0000>文件已改动，删除任务后重下</c></f>";
    static constexpr const char* unverified_text = "<f 1><c #FF0000>文件未核实，删除任务后重下</c></f>";
    // The demo user with files of 3 MB that take a minute at the membership's speed.
    static bool reseed_with_big_files(std::initializer_list<const char*> names) {
        return svc->reseed_demo([&](Json::Value& demo) {
            for (const char* name : names) {
                Json::Value big;
                big["name"] = name;
                big["bytes"] = 3000000;
                demo["tree"].append(big);
            }
            demo["privilege"]["maxDownloadSpeed"] = 50;
            demo["privilege"]["maxUploadSpeed"] = 50;
        });
    }
    // Two presses at one place within ms of each other are a double click.
    static void set_double_click_time(const client_home& home, int ms) {
        std::filesystem::create_directories(home.root.path + "/config/gtk-3.0");
        std::ofstream(home.root.path + "/config/gtk-3.0/settings.ini")
            << "[Settings]\ngtk-double-click-time = " << ms << "\n";
    }
};

TEST_F(a_rows_control_button_on_a_display, takes_a_second_press_as_no_new_press) {
    ASSERT_TRUE(reseed_with_big_files({"big1.bin", "big2.bin"}));
    const std::unique_ptr<void, void (*)(void*)> reseed(svc,
                                                        [](void*) { svc->reseed_demo([](Json::Value&) {}); });
    const auto server = start_xvfb();
    ASSERT_FALSE(server->display().empty()) << "Xvfb did not start";
    test_support::x_display x(server->display());
    ASSERT_TRUE(x.ok());
    client_home home;
    // Two presses at one place are one double click however long the case
    // waits between them.
    set_double_click_time(home, 2 * test_support::wait_limit_ms());
    client_process client(
        home, svc->settings_file,
        {{"DISPLAY", server->display()}, {"GDK_BACKEND", "x11"}, {"VELTRA_ENGINE_STOP_DELAY_MS", "1500"}});
    auto& ui = client.ui();
    const int main = sign_in(ui);
    ASSERT_NE(main, 0);
    const std::string big1 = id_named("big1.bin"), big2 = id_named("big2.bin");
    ASSERT_TRUE(eventually([&] { return has_row(ui, main, big1) && has_row(ui, main, big2); }));
    for (const std::string& id : {big1, big2}) {
        ASSERT_TRUE(ui.click(main, "fileList/" + id + "/checkboxSelectItem"));
    }
    ASSERT_TRUE(ui.click_async(main, "btnDownload"));
    const int dialog = ui.find_window("CloudClientSetSavePath");
    ASSERT_NE(dialog, 0);
    const std::string folder = ui.text(dialog, "editPath");
    ASSERT_TRUE(ui.click(dialog, "btnDownload"));
    const std::string row = "downloadingList/" + big1, other = "downloadingList/" + big2;
    const std::string part = folder + "/big1.bin";
    const std::string button = row + "/btnControlDownloadTask";
    for (const std::string& r : {row, other}) {
        ASSERT_TRUE(ui.wait(main, r, "attribute:task_status", "active"));
    }
    ASSERT_TRUE(ui.click(main, "optionTransList"));
    ASSERT_TRUE(ui.click(main, "optionDownload"));
    ASSERT_TRUE(eventually([&] { return test_support::has_open(client.id(), part); }));
    const auto [bx, by] = on_screen(ui, main, button);

    // Another download's pause, answered once the engine let go of its file:
    // the engine takes the stops in turn, so this comes after the case's own.
    const auto later_stop = [&] {
        ASSERT_TRUE(ui.click(main, "optionDownload"));
        ASSERT_TRUE(ui.click(main, other + "/btnControlDownloadTask"));
        ASSERT_TRUE(ui.wait(main, other + "/fileSchedule", "text", paused_text));
        ASSERT_TRUE(ui.click(main, other + "/btnControlDownloadTask"));
        ASSERT_TRUE(ui.wait(main, other, "attribute:task_status", "active"));
    };
    // The row reads 已暂停 with its file let go of, and no byte lands in it.
    const auto stays_paused = [&](const char* what) {
        SCOPED_TRACE(what);
        ASSERT_TRUE(ui.wait(main, row + "/fileSchedule", "text", paused_text));
        EXPECT_EQ(ui.control(main, button)["tooltip"].asString(), "开始");
        ASSERT_TRUE(eventually([&] { return !test_support::has_open(client.id(), part); }));
        const test_support::file_state stopped = test_support::state_of(part);
        later_stop();
        EXPECT_EQ(ui.control(main, row)["attributes"]["task_status"].asString(), "pause");
        EXPECT_EQ(ui.text(main, row + "/fileSchedule"), paused_text);
        EXPECT_TRUE(test_support::state_of(part) == stopped) << "written after the row read 已暂停";
    };

    // A single press while the engine holds the file: the row says at once
    // that it pauses, and its button takes no press until the engine let go.
    x.click(bx, by);
    ASSERT_TRUE(ui.wait(main, row + "/fileSchedule", "text", pausing_text));
    x.click(bx + 6, by);  // beyond the double-click distance: a press of its own
    stays_paused("a second single press before the engine let go");

    // A start pressed twice as a double click, the manager's answer between
    // the presses: it starts once and is not paused again.
    const std::string asked_since = svc->control_get("/__control/requests")["last"].asString();
    x.click(bx, by);
    ASSERT_TRUE(ui.wait(main, row, "attribute:task_status", "waiting"));
    x.click(bx, by);
    later_stop();
    EXPECT_EQ(ui.control(main, row)["attributes"]["task_status"].asString(), "active");
    EXPECT_EQ(ui.control(main, button)["tooltip"].asString(), "暂停");
    EXPECT_EQ(
        svc->control_get("/__control/requests?path=/fs/download/file/url&since=" + asked_since)["requests"]
            .size(),
        2u)
        << "the row's start and the other download's were not asked for once each";

    // A pause pressed twice as a double click, the engine's let-go between
    // the presses: the second press does not start it again.
    ASSERT_TRUE(eventually([&] { return test_support::has_open(client.id(), part); }));
    x.click(bx, by);
    ASSERT_TRUE(ui.wait(main, row + "/fileSchedule", "text", paused_text));
    x.click(bx, by);
    stays_paused("a double click whose second press came after the engine let go");

    // A paused row that 全部暂停 marks again, whose answer waits with the
    // other download's until the engine let go of that one: the row's own
    // press meanwhile (its 开始 as it stood) is no new press, and the row
    // stays paused with no start asked for.
    ASSERT_EQ(ui.text(main, "btnStartAllDownloadingTask"), "全部暂停");
    ASSERT_TRUE(eventually([&] { return test_support::has_open(client.id(), folder + "/big2.bin"); }));
    const std::string pressed_since = svc->control_get("/__control/requests")["last"].asString();
    const test_support::file_state paused_state = test_support::state_of(part);
    ASSERT_TRUE(ui.click(main, "btnStartAllDownloadingTask"));
    ASSERT_TRUE(ui.wait(main, row + "/fileSchedule", "text", pausing_text));
    x.click(bx - 6, by);  // beyond the double-click distance: a press of its own
    for (const std::string& r : {row, other}) {
        ASSERT_TRUE(ui.wait(main, r + "/fileSchedule", "text", paused_text));
    }
    // The other download started again: the manager took it after the press.
    ASSERT_TRUE(ui.click(main, other + "/btnControlDownloadTask"));
    ASSERT_TRUE(ui.wait(main, other, "attribute:task_status", "active"));
    EXPECT_EQ(ui.control(main, row)["attributes"]["task_status"].asString(), "pause");
    EXPECT_EQ(ui.text(main, row + "/fileSchedule"), paused_text);
    EXPECT_EQ(ui.control(main, button)["tooltip"].asString(), "开始");
    EXPECT_EQ(
        svc->control_get("/__control/requests?path=/fs/download/file/url&since=" + pressed_since)["requests"]
            .size(),
        1u)
        << "the paused row was started";
    EXPECT_TRUE(test_support::state_of(part) == paused_state) << "written after the row read 已暂停";

    // An upload's pause pressed twice as a double click: the manager answers
    // the pause at once, before the second press.
    const std::string local = home.root.path + "/upload.bin";
    std::ofstream(local, std::ios::binary) << std::string(3000000, 'u');
    Json::Value drop;
    drop["cmd"] = "drop";
    drop["window"] = main;
    drop["uris"].append(local);
    ASSERT_TRUE(ui.call(drop)["ok"].asBool());
    std::string upload;
    ASSERT_TRUE(eventually([&] {
        const auto rows = ui.row_names(main, "uploadingList");
        if (rows.size() == 1) upload = "uploadingList/" + rows[0];
        return !upload.empty() &&
               ui.control(main, upload)["attributes"]["task_status"].asString() == "active";
    }));
    ASSERT_TRUE(ui.click(main, "optionUpload"));
    const auto [ux, uy] = on_screen(ui, main, upload + "/btnControlUploadTask");
    x.click(ux, uy);
    ASSERT_TRUE(ui.wait(main, upload + "/fileSchedule", "text", paused_text));
    x.click(ux, uy);
    later_stop();
    EXPECT_EQ(ui.control(main, upload)["attributes"]["task_status"].asString(), "pause");
    EXPECT_EQ(ui.text(main, upload + "/fileSchedule"), paused_text);
}

// 全部暂停 pressed twice through the X server while three downloads run, as one
// double click and as a second press 0.08 s and 0.3 s after the first (within
// the double-click time): the pair is one press, as on a row's button. Every
// row pauses and stays paused, and the button reads 全部开始; the upload
// list's button likewise. Each case is judged after a later start and pause
// of a row, which the task manager handles after the case's presses.
TEST_F(a_rows_control_button_on_a_display, a_double_press_of_pause_all_pauses_every_row_once) {
    ASSERT_TRUE(reseed_with_big_files({"big1.bin", "big2.bin", "big3.bin"}));
    const std::unique_ptr<void, void (*)(void*)> reseed(svc,
                                                        [](void*) { svc->reseed_demo([](Json::Value&) {}); });
    const auto server = start_xvfb();
    ASSERT_FALSE(server->display().empty()) << "Xvfb did not start";
    test_support::x_display x(server->display());
    ASSERT_TRUE(x.ok());
    client_home home;
    // A second press up to a second after the first, at its place, is a double click.
    set_double_click_time(home, 1000);
    client_process client(home, svc->settings_file, {{"DISPLAY", server->display()}, {"GDK_BACKEND", "x11"}});
    auto& ui = client.ui();
    const int main = sign_in(ui);
    ASSERT_NE(main, 0);
    std::vector<std::string> rows;
    for (const char* name : {"big1.bin", "big2.bin", "big3.bin"}) {
        const std::string id = id_named(name);
        ASSERT_TRUE(eventually([&] { return has_row(ui, main, id); }));
        ASSERT_TRUE(ui.click(main, "fileList/" + id + "/checkboxSelectItem"));
        rows.push_back("downloadingList/" + id);
    }
    ASSERT_TRUE(ui.click_async(main, "btnDownload"));
    const int dialog = ui.find_window("CloudClientSetSavePath");
    ASSERT_NE(dialog, 0);
    ASSERT_TRUE(ui.click(dialog, "btnDownload"));
    const auto status_of = [&](const std::string& row) {
        return ui.control(main, row)["attributes"]["task_status"].asString();
    };
    const auto all_run = [&] {
        return eventually([&] {
            for (const std::string& row : rows)
                if (status_of(row) != "active" && status_of(row) != "waiting") return false;
            return true;
        });
    };
    ASSERT_TRUE(all_run());
    ASSERT_TRUE(ui.click(main, "optionTransList"));
    ASSERT_TRUE(ui.click(main, "optionDownload"));
    // Every earlier event of the X server has been handled once a press on
    // the tab made after them selects it.
    const auto x_presses_handled = [&](const char* tab) {
        const auto [tx, ty] = on_screen(ui, main, tab);
        x.click(tx, ty);
        return ui.wait(main, tab, "selected", true);
    };
    // A start and a pause of the first row, handled by the manager after
    // whatever the presses before asked of it.
    const auto later_round = [&] {
        // A row takes no press while the manager has not answered its last.
        ASSERT_TRUE(eventually([&] {
            for (const std::string& row : rows)
                if (!ui.control(main, row)["attributes"]["unanswered_control"].asString().empty())
                    return false;
            return true;
        }));
        // The round starts from the row paused: a click is handled after the
        // call that sends it returns, so a row running already would read
        // active before its first press was handled, which would pause it,
        // and the second press would start it again.
        ASSERT_EQ(status_of(rows[0]), "pause");
        ASSERT_TRUE(ui.click(main, "optionDownload"));
        ASSERT_TRUE(ui.click(main, rows[0] + "/btnControlDownloadTask"));
        ASSERT_TRUE(ui.wait(main, rows[0], "attribute:task_status", "active"));
        ASSERT_TRUE(ui.click(main, rows[0] + "/btnControlDownloadTask"));
        ASSERT_TRUE(ui.wait(main, rows[0] + "/fileSchedule", "text", paused_text));
    };
    const auto second_press = [&](int bx, int by, int gap_ms) {
        x.click(bx, by);
        if (gap_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(gap_ms));
        x.click(bx, by);
    };

    struct press_case {
        const char* what;
        int gap_ms;
        int offset;  // each case presses at a place of its own: no case's press pairs with another's
    };
    const press_case cases[] = {{"a double click", 0, -12},
                                {"a second press 0.08 s later", 80, 0},
                                {"a second press 0.3 s later", 300, 12}};
    for (const press_case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(ui.text(main, "btnStartAllDownloadingTask"), "全部暂停");
        const auto [bx, by] = on_screen(ui, main, "btnStartAllDownloadingTask");
        second_press(bx + c.offset, by, c.gap_ms);
        ASSERT_TRUE(x_presses_handled("optionUpload"));
        EXPECT_EQ(ui.text(main, "btnStartAllDownloadingTask"), "全部开始");
        later_round();
        for (const std::string& row : rows) {
            EXPECT_EQ(status_of(row), "pause") << row;
            EXPECT_EQ(ui.text(main, row + "/fileSchedule"), paused_text) << row;
        }
        EXPECT_EQ(ui.text(main, "btnStartAllDownloadingTask"), "全部开始");
        // Started again for the next case by a single press; after the last
        // the downloads stay paused, for the upload list's later round.
        if (&c == std::end(cases) - 1) break;
        ASSERT_TRUE(ui.click(main, "btnStartAllDownloadingTask"));
        ASSERT_TRUE(all_run());
    }

    // The upload list's button pressed twice as a double click.
    const std::string local = home.root.path + "/upload.bin";
    std::ofstream(local, std::ios::binary) << std::string(3000000, 'u');
    Json::Value drop;
    drop["cmd"] = "drop";
    drop["window"] = main;
    drop["uris"].append(local);
    ASSERT_TRUE(ui.call(drop)["ok"].asBool());
    std::string upload;
    ASSERT_TRUE(eventually([&] {
        const auto listed = ui.row_names(main, "uploadingList");
        if (listed.size() == 1) upload = "uploadingList/" + listed[0];
        return !upload.empty() && status_of(upload) == "active";
    }));
    ASSERT_TRUE(ui.click(main, "optionUpload"));
    ASSERT_EQ(ui.text(main, "btnStartAllUploadingTask"), "全部暂停");
    const auto [ux, uy] = on_screen(ui, main, "btnStartAllUploadingTask");
    second_press(ux, uy, 0);
    ASSERT_TRUE(x_presses_handled("optionDownload"));
    EXPECT_EQ(ui.text(main, "btnStartAllUploadingTask"), "全部开始");
    later_round();
    EXPECT_EQ(status_of(upload), "pause");
    EXPECT_EQ(ui.text(main, upload + "/fileSchedule"), paused_text);
    EXPECT_EQ(ui.text(main, "btnStartAllUploadingTask"), "全部开始");
}

namespace {

// The client's record of a download's file (size, modification time), as it
// took the file the engine left; {-1, -1} when there is none.
std::pair<long long, long long> recorded_file(const client_home& home, const std::string& res_id) {
    std::pair<long long, long long> out{-1, -1};
    sqlite3* db = nullptr;
    const std::string file = home.data() + "/Orlo/10001/local_storage";
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 5000);
        sqlite3_stmt* select = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT size, modified_ns FROM download_files WHERE res_id = ?;", -1,
                               &select, nullptr) == SQLITE_OK &&
            sqlite3_bind_text(select, 1, res_id.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
            sqlite3_step(select) == SQLITE_ROW)
            out = {sqlite3_column_int64(select, 0), sqlite3_column_int64(select, 1)};
        sqlite3_finalize(select);
    }
    sqlite3_close(db);
    return out;
}

// 16 bytes of the user's written at the file's start, as an editor saving in place.
void edit_in_place(const std::string& path) {
    std::fstream(path, std::ios::in | std::ios::out | std::ios::binary) << "the user's tags!";
}

}  // namespace

// A download whose file the user changed is refused for good, whichever way
// the refusal came: by 全部开始 pressed through the X server (16 bytes written
// into a paused download's file), or by the sign-in after a kill (the file the
// engine held then, its control data gone and 16 bytes written). 全部暂停
// pressed through the X server after it pauses the other rows and leaves the
// refused one as it was: its text, no start offered, nothing stored over it.
TEST_F(a_rows_control_button_on_a_display, pause_all_leaves_a_refused_row_refused_however_it_came) {
    ASSERT_TRUE(reseed_with_big_files({"big1.bin", "big2.bin", "big3.bin"}));
    const std::unique_ptr<void, void (*)(void*)> reseed(svc,
                                                        [](void*) { svc->reseed_demo([](Json::Value&) {}); });
    const auto server = start_xvfb();
    ASSERT_FALSE(server->display().empty()) << "Xvfb did not start";
    test_support::x_display x(server->display());
    ASSERT_TRUE(x.ok());
    client_home home;
    // The bulk button's presses, each a press of its own however soon it follows the last.
    set_double_click_time(home, 1);
    const std::map<std::string, std::string> on_the_display = {{"DISPLAY", server->display()},
                                                               {"GDK_BACKEND", "x11"}};
    auto client = std::make_unique<client_process>(home, svc->settings_file, on_the_display);
    automation* ui = &client->ui();
    int main = sign_in(*ui);
    ASSERT_NE(main, 0);
    std::vector<std::string> ids, rows;
    for (const char* name : {"big1.bin", "big2.bin", "big3.bin"}) {
        ids.push_back(id_named(name));
        rows.push_back("downloadingList/" + ids.back());
        ASSERT_TRUE(eventually([&] { return has_row(*ui, main, ids.back()); }));
        ASSERT_TRUE(ui->click(main, "fileList/" + ids.back() + "/checkboxSelectItem"));
    }
    ASSERT_TRUE(ui->click_async(main, "btnDownload"));
    const int dialog = ui->find_window("CloudClientSetSavePath");
    ASSERT_NE(dialog, 0);
    const std::string folder = ui->text(dialog, "editPath");
    ASSERT_TRUE(ui->click(dialog, "btnDownload"));
    const auto part = [&](std::size_t i) { return folder + "/big" + std::to_string(i + 1) + ".bin"; };
    const auto status_of = [&](std::size_t i) {
        return ui->control(main, rows[i])["attributes"]["task_status"].asString();
    };
    const auto press_bulk = [&](const char* expected) {
        ASSERT_TRUE(ui->wait(main, "btnStartAllDownloadingTask", "text", expected));
        const auto [bx, by] = on_screen(*ui, main, "btnStartAllDownloadingTask");
        x.click(bx, by);
    };
    const auto refused = [&](std::size_t i, const char* text, const char* when) {
        SCOPED_TRACE(when);
        EXPECT_EQ(ui->text(main, rows[i] + "/fileSchedule"), text);
        EXPECT_EQ(status_of(i), "error");
        EXPECT_FALSE(ui->control(main, rows[i] + "/btnControlDownloadTask")["enabled"].asBool())
            << "a start is offered";
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        ASSERT_TRUE(ui->wait(main, rows[i], "attribute:task_status", "active"));
        ASSERT_TRUE(eventually([&] { return test_support::has_open(client->id(), part(i)); }));
    }
    ASSERT_TRUE(ui->click(main, "optionTransList"));
    ASSERT_TRUE(ui->click(main, "optionDownload"));

    // Paused, the files let go of and taken as the engine left them; then
    // the user writes into the first.
    press_bulk("全部暂停");
    for (std::size_t i = 0; i < rows.size(); ++i) {
        ASSERT_TRUE(ui->wait(main, rows[i] + "/fileSchedule", "text", paused_text));
        ASSERT_TRUE(eventually([&] { return !test_support::has_open(client->id(), part(i)); }));
    }
    ASSERT_TRUE(eventually([&] {
        const test_support::file_state left = test_support::state_of(part(0));
        return recorded_file(home, ids[0]) == std::make_pair(left.size, left.mtime_ns);
    }));
    edit_in_place(part(0));
    const std::string users = read_file(part(0));
    press_bulk("全部开始");
    ASSERT_TRUE(ui->wait(main, rows[0] + "/fileSchedule", "text", changed_text))
        << ui->text(main, rows[0] + "/fileSchedule");
    for (std::size_t i = 1; i < rows.size(); ++i)
        ASSERT_TRUE(ui->wait(main, rows[i], "attribute:task_status", "active"));
    refused(0, changed_text, "全部开始");
    press_bulk("全部暂停");
    // Judged once the other rows read paused: the press was handled before.
    for (std::size_t i = 1; i < rows.size(); ++i)
        ASSERT_TRUE(ui->wait(main, rows[i] + "/fileSchedule", "text", paused_text));
    refused(0, changed_text, "全部暂停 after 全部开始");
    EXPECT_TRUE(read_file(part(0)) == users) << "the user's bytes were written over";

    // Killed while the engine writes the second; its control data gone and
    // the user's bytes in it, the sign-in cannot tell them from the engine's.
    press_bulk("全部开始");
    for (std::size_t i = 1; i < rows.size(); ++i)
        ASSERT_TRUE(ui->wait(main, rows[i], "attribute:task_status", "active"));
    const test_support::file_state before_kill = test_support::state_of(part(1));
    ASSERT_TRUE(eventually([&] {
        return test_support::has_open(client->id(), part(1)) &&
               !(test_support::state_of(part(1)) == before_kill);
    }));
    ::kill(client->id(), SIGKILL);
    client->wait_exit();
    ASSERT_TRUE(std::filesystem::remove(part(1) + ".aria2"));
    edit_in_place(part(1));
    client = std::make_unique<client_process>(home, svc->settings_file, on_the_display);
    ui = &client->ui();
    const int login = ui->find_window("CloudClientLoginWnd");
    ASSERT_NE(login, 0);
    ASSERT_TRUE(ui->wait(login, "editUsername", "text", demo_account));
    ASSERT_TRUE(ui->type(login, "editPassword", demo_password));
    ASSERT_TRUE(ui->click(login, "btnLogin"));
    main = ui->find_window("CloudClientMainFrame");
    ASSERT_NE(main, 0);
    ASSERT_TRUE(ui->click(main, "optionTransList"));
    ASSERT_TRUE(ui->click(main, "optionDownload"));
    ASSERT_TRUE(ui->wait(main, rows[1] + "/fileSchedule", "text", unverified_text))
        << ui->text(main, rows[1] + "/fileSchedule");
    ASSERT_TRUE(ui->wait(main, rows[2], "attribute:task_status", "active"));
    refused(0, changed_text, "the sign-in");
    refused(1, unverified_text, "the sign-in");
    press_bulk("全部暂停");
    ASSERT_TRUE(ui->wait(main, rows[2] + "/fileSchedule", "text", paused_text));
    refused(0, changed_text, "全部暂停 after the sign-in");
    refused(1, unverified_text, "全部暂停 after the sign-in");
    ui->close(main, 2);
    EXPECT_EQ(client->wait_exit(), 0);
}
