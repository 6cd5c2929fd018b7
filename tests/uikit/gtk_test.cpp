// A real window under Xvfb: the gtk host shows a sample skin, automation clicks
// it, and what the X server shows matches the kit's own rendering.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <thread>

#include "local_service/local_service.h"
#include "plain_page.h"
#include "sample_drive.h"
#include "ui_wait.h"
#include "uikit/app.h"
#include "uikit/automation.h"
#include "uikit/balloon_tip.h"
#include "uikit/button.h"
#include "uikit/clipboard.h"
#include "uikit/edit.h"
#include "uikit/menu.h"
#include "uikit/overlay.h"
#include "uikit/tooltip.h"
#include "uikit/web_browser.h"
#include "uikit/window.h"
#include "x_display.h"
#include "xvfb.h"

namespace {

// One server for the binary's tests, stopped at exit.
test_support::xvfb* shared_xvfb() {
    static test_support::xvfb server("1280x1024x24");
    return server.display().empty() ? nullptr : &server;
}

class message_box : public uikit::window {
public:
    std::string window_class_name() const override { return "CloudClientMessageBox"; }
    std::string skin_file() const override { return "SampleMessage.xml"; }
    std::shared_ptr<uikit::skin_source> skin() const override {
        return uikit::folder_skin_source(std::string(std::getenv("VELTRA_SOURCE_DIR")) +
                                         "/uikit/tests/skins");
    }
    void notify(uikit::notification& n) override {
        if (n.type == "click" && n.sender->name() == "btnOK") close(1);
        if (n.type == "click" && n.sender->name() == "btnCancel") close(2);
    }
};

// Share of the window's own pixels (opaque in the kit's picture) that differ on screen.
double screen_difference(const uikit::image& screen, const uikit::image& painted) {
    if (screen.width() != painted.width() || screen.height() != painted.height()) return 1.0;
    long differing = 0, counted = 0;
    for (int y = 0; y < painted.height(); ++y)
        for (int x = 0; x < painted.width(); ++x) {
            auto p = painted.pixel(x, y);
            if ((p >> 24) != 0xFF) continue;
            ++counted;
            auto q = screen.pixel(x, y);
            for (int shift = 0; shift < 24; shift += 8)
                if (std::abs(static_cast<int>((p >> shift) & 0xFF) - static_cast<int>((q >> shift) & 0xFF)) >
                    8) {
                    ++differing;
                    break;
                }
        }
    return counted ? static_cast<double>(differing) / counted : 1.0;
}

// The System V shared-memory segments mapped into this process (what X
// uploads of pictures go through), in KiB.
long shared_memory_kib() {
    std::ifstream maps("/proc/self/maps");
    long kib = 0;
    for (std::string line; std::getline(maps, line);) {
        if (line.find(" /SYSV") == std::string::npos) continue;
        unsigned long start = 0, end = 0;
        char dash = 0;
        std::istringstream(line) >> std::hex >> start >> dash >> end;
        kib += static_cast<long>((end - start) / 1024);
    }
    return kib;
}

}  // namespace

TEST(gtk_host, shows_a_real_window_that_automation_clicks) {
    auto* server = shared_xvfb();
    if (!server) GTEST_SKIP() << "Xvfb is not available";
    setenv("DISPLAY", server->display().c_str(), 1);
    uikit::kit kit(uikit::host_kind::automatic);
    ASSERT_EQ(kit.kind(), uikit::host_kind::gtk);

    // Without a compositor there are no see-through windows, and an overlay stays hidden.
    uikit::overlay_window overlay;
    overlay.set_picture(uikit::image::blank(20, 20), {0, 0});
    overlay.show(true);
    EXPECT_EQ(overlay.visible(), uikit::overlay_window::supported());

    message_box box;
    ASSERT_TRUE(box.create(nullptr, "Orlo云盘"));
    box.find_control("textMessage")->set_text("<f 2><c #333333>确定要删除这些文件吗？</c></f>");
    box.center();
    EXPECT_EQ(box.position(), (uikit::point{(1280 - 380) / 2, (1024 - 192) / 2}));

    auto tester = std::async(std::launch::async, [&] {
        uikit::automation::driver drive;
        int id = drive.find_window("CloudClientMessageBox", "Orlo云盘", test_support::wait_limit_ms());
        if (!id) return std::string("no window");
        double difference = 1.0;
        // The server shows the window once it is mapped and drawn.
        test_support::eventually_on_ui([&] {
            auto screen = drive.screenshot(id, true);
            auto painted = drive.screenshot(id, false);
            if (screen && painted) difference = screen_difference(*screen, *painted);
            return difference < 0.005;
        });
        if (difference >= 0.005) return "screen differs by " + std::to_string(difference);
        // The picture went to X without a shared-memory segment of the window's
        // size, which cairo would keep (and keep resident) for the whole run.
        const long shared_kib = shared_memory_kib();
        if (!drive.click(id, "btnOK")) return std::string("click failed");
        if (shared_kib >= 64) return "shared memory of " + std::to_string(shared_kib) + " KiB mapped";
        return std::string();
    });
    EXPECT_EQ(box.run_modal(), 1);
    EXPECT_EQ(tester.get(), "");
    EXPECT_FALSE(box.is_window());
}

namespace {
class menu_owner : public message_box {
public:
    bool handle_custom_message(uikit::message& m) override {
        if (m.kind == uikit::message_kind::menu_command) command = m.text + "@" + m.context;
        return false;
    }
    std::string command;
};

// Waits until the display shows what the kit painted for the window; "" when it does.
std::string wait_for_screen(const uikit::automation::driver& drive, int id) {
    double difference = 1.0;
    test_support::eventually_on_ui([&] {
        auto screen = drive.screenshot(id, true);
        auto painted = drive.screenshot(id, false);
        if (screen && painted) difference = screen_difference(*screen, *painted);
        return difference < 0.005;
    });
    return difference < 0.005 ? "" : "screen differs by " + std::to_string(difference);
}
}  // namespace

TEST(gtk_host, shows_a_menu_and_its_sub_menu_that_automation_drives) {
    auto* server = shared_xvfb();
    if (!server) GTEST_SKIP() << "Xvfb is not available";
    setenv("DISPLAY", server->display().c_str(), 1);
    uikit::kit kit(uikit::host_kind::automatic);
    ASSERT_EQ(kit.kind(), uikit::host_kind::gtk);

    menu_owner owner;
    ASSERT_TRUE(owner.create(nullptr, "Orlo云盘"));
    owner.move_to(50, 50);
    owner.show();
    uikit::set_menu_context("btnConfig");
    auto* m = uikit::menu::popup(&owner, "SampleMenu.xml", {300, 200},
                                 uikit::menu_align_left | uikit::menu_align_top);
    ASSERT_NE(m, nullptr);
    m->set_item_visible("menuLogout", false);
    m->resize_menu();

    std::atomic<bool> done{false};
    auto tester = std::async(std::launch::async, [&] {
        auto result = [&] {
            uikit::automation::driver drive;
            int id = drive.find_window("Menu", "SampleMenu.xml", test_support::wait_limit_ms());
            if (!id) return std::string("no menu");
            if (auto err = wait_for_screen(drive, id); !err.empty()) return "menu: " + err;
            if (drive.control(id, "menuLogout")->visible) return std::string("hidden item shown");
            if (!drive.click(id, "menuAfterFinish")) return std::string("click on the sub-menu item failed");
            int sub = drive.find_window("Menu", "menuAfterFinish", test_support::wait_limit_ms());
            if (!sub) return std::string("no sub-menu");
            if (auto err = wait_for_screen(drive, sub); !err.empty()) return "sub-menu: " + err;
            if (!drive.click(sub, "menuSleepAfterFinish")) return std::string("click on the sub-item failed");
            return std::string();
        }();
        // The UI loop may sleep: wake it once the result is there.
        done = true;
        uikit::post([] {});
        return result;
    });
    uikit::run_until([&] { return done.load(); });
    auto failed = tester.get();
    EXPECT_EQ(failed, "");
    if (failed.empty()) {
        uikit::run_until([&] { return !owner.command.empty() && uikit::live_windows().size() == 1; });
        EXPECT_EQ(owner.command, "menuSleepAfterFinish@btnConfig");
    } else if (auto* open = uikit::menu::current()) {
        open->dismiss();
    }
    owner.close();
    uikit::run_until([&] { return !owner.is_window(); });
}

namespace {
class edit_sample : public message_box {
public:
    std::string window_class_name() const override { return "EditSample"; }
    std::string skin_file() const override { return "SampleEdit.xml"; }
};
}  // namespace

TEST(gtk_host, edits_use_the_desktop_clipboard_and_tooltips_show_on_screen) {
    auto* server = shared_xvfb();
    if (!server) GTEST_SKIP() << "Xvfb is not available";
    setenv("DISPLAY", server->display().c_str(), 1);
    uikit::kit kit(uikit::host_kind::automatic);
    ASSERT_EQ(kit.kind(), uikit::host_kind::gtk);
    edit_sample w;
    ASSERT_TRUE(w.create(nullptr, "edits"));
    w.move_to(40, 40);
    w.show();
    uikit::automation::driver drive;
    ASSERT_TRUE(drive.type(w.id(), "editName", "copied through GTK"));
    w.input_key('A', uikit::mod_control);
    w.input_key('C', uikit::mod_control);
    EXPECT_EQ(uikit::clipboard_text(), "copied through GTK");
    ASSERT_TRUE(drive.type(w.id(), "editNote", ""));
    w.input_key('V', uikit::mod_control);
    EXPECT_EQ(w.find_control("editNote")->text(), "copied through GTK");
    // Never out of a password edit.
    ASSERT_TRUE(drive.type(w.id(), "editPassword", "secret"));
    w.input_key('A', uikit::mod_control);
    w.input_key('C', uikit::mod_control);
    EXPECT_EQ(uikit::clipboard_text(), "copied through GTK");
    // Composing moves the input method's cursor with the caret.
    uikit::rect cursor;
    ASSERT_TRUE(drive.compose(w.id(), "editName", {"ni", "nihao"}, "你好", &cursor));
    EXPECT_EQ(w.find_control("editName")->text(), "copied through GTK你好");
    EXPECT_GT(cursor.left, w.find_control("editName")->bounds().left);

    uikit::set_tooltip_delay(0);
    ASSERT_TRUE(drive.hover(w.id(), "btnHelp"));
    uikit::set_tooltip_delay(500);
    EXPECT_EQ(uikit::shown_tooltip(), "打开帮助页面");
    std::atomic<bool> done{false};
    auto tester = std::async(std::launch::async, [&] {
        int tip = drive.find_window("ToolTip", "", test_support::wait_limit_ms());
        auto result = tip ? wait_for_screen(drive, tip) : std::string("no tooltip window");
        done = true;
        uikit::post([] {});
        return result;
    });
    uikit::run_until([&] { return done.load(); });
    EXPECT_EQ(tester.get(), "");

    // An edit's balloon tip shows on screen as painted, and goes with the next key.
    uikit::show_balloon_tip(*w.find<uikit::edit>("editName"), "不能包含 : 字符");
    done = false;
    auto balloon = std::async(std::launch::async, [&] {
        int tip = drive.find_window("BalloonTip", "", test_support::wait_limit_ms());
        auto result = tip ? wait_for_screen(drive, tip) : std::string("no balloon window");
        done = true;
        uikit::post([] {});
        return result;
    });
    uikit::run_until([&] { return done.load(); });
    EXPECT_EQ(balloon.get(), "");
    w.input_key(uikit::key_end);
    EXPECT_EQ(uikit::shown_balloon_tip(), "");

    w.close();
    uikit::run_until([&] { return !w.is_window(); });
    EXPECT_EQ(uikit::shown_tooltip(), "");
}

namespace {
class sample_skin_window : public uikit::window {
public:
    sample_skin_window(std::string file, std::string cls) : file_(std::move(file)), cls_(std::move(cls)) {}
    std::string window_class_name() const override { return cls_; }
    std::string skin_file() const override { return file_; }
    std::shared_ptr<uikit::skin_source> skin() const override {
        return uikit::folder_skin_source(std::string(std::getenv("VELTRA_SOURCE_DIR")) +
                                         "/uikit/tests/skins");
    }

private:
    std::string file_, cls_;
};

std::string compare_screen_with_reference(const uikit::automation::driver& drive, int id,
                                          const std::string& name) {
    auto screen = drive.screenshot(id, true);
    auto reference = uikit::image::load_png(std::string(std::getenv("VELTRA_SOURCE_DIR")) +
                                            "/uikit/tests/renderings/" + name);
    if (!screen || !reference) return "no picture for " + name;
    double d = screen_difference(*screen, *reference);
    return d < 0.01 ? "" : name + " differs on screen by " + std::to_string(d);
}
}  // namespace

TEST(gtk_host, shows_a_list_and_a_tree_that_automation_drives_as_headless) {
    auto* server = shared_xvfb();
    if (!server) GTEST_SKIP() << "Xvfb is not available";
    setenv("DISPLAY", server->display().c_str(), 1);
    uikit::kit kit(uikit::host_kind::automatic);
    ASSERT_EQ(kit.kind(), uikit::host_kind::gtk);

    // Away from the middle of the screen, where the pointer rests.
    sample_skin_window lw("SampleList.xml", "SampleListWnd"), tw("SampleTree.xml", "SampleTreeWnd");
    ASSERT_TRUE(lw.create(nullptr, "list"));
    ASSERT_TRUE(tw.create(nullptr, "tree"));
    sample_drive::fill_list(lw.find<uikit::list>("fileList"));
    sample_drive::fill_tree(tw.find<uikit::tree_view>("folderTree"));
    lw.move_to(0, 0);
    tw.move_to(700, 0);
    lw.show();
    tw.show();

    std::atomic<bool> done{false};
    auto tester = std::async(std::launch::async, [&] {
        auto result = [&] {
            uikit::automation::driver drive;
            for (int id : {lw.id(), tw.id()})
                if (auto err = wait_for_screen(drive, id); !err.empty()) return err;
            if (auto err = sample_drive::drive_list(drive, lw.id()); !err.empty()) return err;
            if (auto err = sample_drive::drive_tree(drive, tw.id()); !err.empty()) return err;
            for (int id : {lw.id(), tw.id()})
                if (auto err = wait_for_screen(drive, id); !err.empty()) return err;
            if (auto err = compare_screen_with_reference(drive, lw.id(), "list_driven.png"); !err.empty())
                return err;
            return compare_screen_with_reference(drive, tw.id(), "tree_driven.png");
        }();
        // The UI loop may sleep: wake it once the result is there.
        done = true;
        uikit::post([] {});
        return result;
    });
    uikit::run_until([&] { return done.load(); });
    EXPECT_EQ(tester.get(), "");
    lw.close();
    tw.close();
    uikit::run_until([&] { return !lw.is_window() && !tw.is_window(); });
}

namespace {
class browser_window : public message_box, public uikit::web_browser_events {
public:
    std::string skin_file() const override { return "SampleBrowser.xml"; }
    void navigate_complete(uikit::web_browser&, const std::string& url) override { completed.push_back(url); }
    void navigate_error(uikit::web_browser&, const std::string& url, const std::string& reason) override {
        errors.push_back(url + ": " + reason);
    }
    // Creates and shows the window; its browser, reporting here, or null.
    uikit::web_browser* open() {
        if (!create(nullptr, "Orlo云盘")) return nullptr;
        show();
        auto* browser = find<uikit::web_browser>("webBrowser");
        if (browser) browser->set_event_handler(this);
        return browser;
    }
    std::vector<std::string> completed, errors;
};
}  // namespace

TEST(gtk_host, webkit_loads_a_page_of_the_local_service_with_its_ca) {
    auto* server = shared_xvfb();
    if (!server) GTEST_SKIP() << "Xvfb is not available";
    setenv("DISPLAY", server->display().c_str(), 1);
    local_service::service service;
    ASSERT_TRUE(service.start({}));
    // The service's certificate is its own CA's, which no system store knows.
    uikit::web_browser::set_ca_file(service.ca_file());
    uikit::kit kit(uikit::host_kind::automatic);
    ASSERT_EQ(kit.kind(), uikit::host_kind::gtk);

    browser_window w;
    auto* browser = w.open();
    ASSERT_NE(browser, nullptr);
    auto page = service.base_url() + "/help";
    browser->navigate(page);
    // A timer keeps the loop turning while the web process works.
    w.set_timer(1, 50);
    auto deadline = std::chrono::steady_clock::now() + test_support::wait_limit();
    uikit::run_until([&] {
        return !w.completed.empty() || !w.errors.empty() || std::chrono::steady_clock::now() > deadline;
    });
    EXPECT_EQ(w.errors, std::vector<std::string>{});
    EXPECT_EQ(w.completed, std::vector<std::string>{page});
    EXPECT_EQ(browser->url(), page);
    browser->set_event_handler(nullptr);
    w.close(0);
    uikit::pump_pending();
}

// Limited to the service's origin, the view refuses the sign-in page's
// redirect to a plain-http page elsewhere, to the service's host over plain
// http and to another host name of the same server, before fetching them: no
// page completes and the one shown stays. The service's own page then loads.
TEST(gtk_host, webkit_refuses_a_redirect_outside_the_allowed_origins) {
    auto* server = shared_xvfb();
    if (!server) GTEST_SKIP() << "Xvfb is not available";
    setenv("DISPLAY", server->display().c_str(), 1);
    local_service::service service;
    local_service::service_options options;
    options.test_control = true;
    ASSERT_TRUE(service.start(options));
    plain_page foreign;
    uikit::web_browser::set_ca_file(service.ca_file());
    uikit::kit kit(uikit::host_kind::automatic);
    ASSERT_EQ(kit.kind(), uikit::host_kind::gtk);

    browser_window w;
    auto* browser = w.open();
    ASSERT_NE(browser, nullptr);
    const std::string own = service.base_url();
    browser->allow_only({own});
    w.set_timer(1, 50);
    auto wait_for = [&](std::size_t completed, std::size_t errors) {
        auto deadline = std::chrono::steady_clock::now() + test_support::wait_limit();
        uikit::run_until([&] {
            return w.completed.size() >= completed || w.errors.size() >= errors ||
                   std::chrono::steady_clock::now() > deadline;
        });
    };
    browser->navigate(own + "/help");
    wait_for(1, 1);
    ASSERT_EQ(w.completed, std::vector<std::string>{own + "/help"}) << testing::PrintToString(w.errors);
    ASSERT_EQ(w.errors, std::vector<std::string>{});

    const std::string sign_in = own + "/new/v2/wechat/orlo/login.do?channelId=344&fromurl=" + own +
                                "/loginServer/thirdLogin&backurl=" + own +
                                "/page/thirdLoginError&self_redirect=true";
    for (const auto& target : outside_sign_in_targets(foreign, service.port())) {
        SCOPED_TRACE(target);
        service.control("POST", "/__control/wechat/auto",
                        R"({"passport": "demo", "address": ")" + target + "\"}");
        const std::size_t errors = w.errors.size();
        browser->navigate(sign_in);
        wait_for(2, errors + 1);
        ASSERT_EQ(w.errors.size(), errors + 1);
        EXPECT_EQ(w.errors.back().rfind(target + "?token=", 0), 0u) << w.errors.back();
        EXPECT_NE(w.errors.back().find(": navigation refused"), std::string::npos) << w.errors.back();
        EXPECT_EQ(browser->refused().size(), errors + 1);
        EXPECT_EQ(browser->url(), own + "/help");
    }
    service.control("POST", "/__control/wechat/auto", R"({})");

    // The own page loads; nothing refused completed before it.
    browser->navigate(own + "/help?again");
    wait_for(2, w.errors.size() + 1);
    EXPECT_EQ(w.completed, (std::vector<std::string>{own + "/help", own + "/help?again"}));
    EXPECT_EQ(w.errors.size(), 3u);
    EXPECT_EQ(foreign.requests(), 0);
    browser->set_event_handler(nullptr);
    w.close(0);
    uikit::pump_pending();
}

namespace {
// A sample window that writes down its notifications as "type:sender".
class recording_window : public sample_skin_window {
public:
    using sample_skin_window::sample_skin_window;
    void notify(uikit::notification& n) override {
        if (n.sender) seen.push_back(n.type + ":" + n.sender->name());
        if (on_notify) on_notify(n);
    }
    bool handle_custom_message(uikit::message& m) override {
        if (m.kind == uikit::message_kind::key_down) seen.push_back("key:" + std::to_string(m.wparam));
        return false;
    }
    bool saw(const std::string& what) const {
        return std::find(seen.begin(), seen.end(), what) != seen.end();
    }
    std::vector<std::string> seen;
    std::function<void(uikit::notification&)> on_notify;
};

// Runs the window loop until the condition holds; false when the tests' wait
// limit passed first. A timer of the window keeps the loop turning.
bool loop_until(uikit::window& w, const std::function<bool()>& condition) {
    constexpr unsigned turn_timer = 0x7E57;
    const auto deadline = std::chrono::steady_clock::now() + test_support::wait_limit();
    w.set_timer(turn_timer, 20);
    uikit::run_until([&] { return condition() || std::chrono::steady_clock::now() > deadline; });
    w.kill_timer(turn_timer);
    return condition();
}

// The window shown at (x, y) under its title, with the X server's keyboard focus.
bool show_with_x_focus(uikit::window& w, test_support::x_display& x, const std::string& title, int left,
                       int top) {
    w.move_to(left, top);
    w.show();
    unsigned long shown = 0;
    if (!loop_until(w, [&] { return (shown = x.find(title)) != 0; })) return false;
    x.focus(shown);
    return true;
}
}  // namespace

// Space from the keyboard (not the automation's key command) toggles a focused
// check box or option and presses a focused button, while an edit takes it as
// typed text; Return on a check box still leaves it to the window.
TEST(gtk_host, space_from_the_keyboard_toggles_and_presses_but_types_into_an_edit) {
    auto* server = shared_xvfb();
    if (!server) GTEST_SKIP() << "Xvfb is not available";
    setenv("DISPLAY", server->display().c_str(), 1);
    uikit::kit kit(uikit::host_kind::automatic);
    ASSERT_EQ(kit.kind(), uikit::host_kind::gtk);
    test_support::x_display x(server->display());
    ASSERT_TRUE(x.ok());
    recording_window w("SampleLogin.xml", "SampleLoginWnd");
    ASSERT_TRUE(w.create(nullptr, "space keys"));
    ASSERT_TRUE(show_with_x_focus(w, x, "space keys", 20, 20));

    // Each key is followed by Tab, which moves the focus on once the key before it is handled.
    auto press = [&](const char* name, const char* key) {
        auto* c = w.find_control(name);
        c->set_focus();
        x.key(key);
        x.key("Tab");
        return loop_until(w, [&] { return !c->focused(); });
    };
    ASSERT_TRUE(press("editUsername", "space"));
    EXPECT_EQ(w.find_control("editUsername")->text(), " ");
    ASSERT_TRUE(press("btnRememberPassword", "space"));
    EXPECT_TRUE(w.find<uikit::check_box>("btnRememberPassword")->checked());
    EXPECT_TRUE(w.saw("click:btnRememberPassword"));
    ASSERT_TRUE(press("btnRememberPassword", "space"));
    EXPECT_FALSE(w.find<uikit::check_box>("btnRememberPassword")->checked());
    ASSERT_TRUE(press("btnQuickLogin", "space"));
    EXPECT_TRUE(w.find<uikit::option>("btnQuickLogin")->selected());
    EXPECT_FALSE(w.find<uikit::option>("btnAccountLogin")->selected());
    ASSERT_TRUE(press("btnLogin", "space"));
    EXPECT_TRUE(w.saw("click:btnLogin"));
    ASSERT_TRUE(press("btnAutoLogin", "Return"));
    EXPECT_TRUE(w.saw("return:btnAutoLogin"));
    EXPECT_FALSE(w.find<uikit::check_box>("btnAutoLogin")->checked());
    EXPECT_EQ(w.find_control("editUsername")->text(), " ");
    w.close();
    uikit::run_until([&] { return !w.is_window(); });
}

// Two presses of the pointer make a double click only on the row the first hit:
// when the first click's handler replaced the rows (a folder it opened), the
// second press lands on a new row and is no click at all. On a row that stayed,
// the second press is the double click, once.
TEST(gtk_host, a_double_click_counts_only_on_the_row_its_first_press_hit) {
    auto* server = shared_xvfb();
    if (!server) GTEST_SKIP() << "Xvfb is not available";
    setenv("DISPLAY", server->display().c_str(), 1);
    uikit::kit kit(uikit::host_kind::automatic);
    ASSERT_EQ(kit.kind(), uikit::host_kind::gtk);
    // However slowly this machine runs, the two presses stay within the double-click time;
    // the desktop's time again for the tests after this one.
    GtkSettings* settings = gtk_settings_get_default();
    int double_click_ms = 0;
    g_object_get(settings, "gtk-double-click-time", &double_click_ms, nullptr);
    const std::shared_ptr<void> restore(nullptr, [settings, double_click_ms](void*) {
        g_object_set(settings, "gtk-double-click-time", double_click_ms, nullptr);
    });
    g_object_set(settings, "gtk-double-click-time", test_support::wait_limit_ms(), nullptr);
    test_support::x_display x(server->display());
    ASSERT_TRUE(x.ok());
    recording_window w("SampleList.xml", "SampleListWnd");
    ASSERT_TRUE(w.create(nullptr, "double clicks"));
    auto* files = w.find<uikit::list>("fileList");
    sample_drive::fill_list(files, 5);
    w.on_notify = [&](uikit::notification& n) {
        // Opening "id1" shows other rows in its place.
        if (n.type != "itemclick" || n.sender->name() != "id1") return;
        files->remove_all();
        for (int i = 0; i < 5; ++i)
            files->append_from_skin("SampleListItem.xml")->set_name("new" + std::to_string(i));
    };
    ASSERT_TRUE(show_with_x_focus(w, x, "double clicks", 300, 200));
    ASSERT_TRUE(loop_until(w, [&] { return x.geometry_of(x.find("double clicks")).has_value(); }));
    const auto place = *x.geometry_of(x.find("double clicks"));

    auto double_click = [&](int row) {
        w.seen.clear();
        w.render();
        const uikit::point at = files->item_at(static_cast<std::size_t>(row))->bounds().center();
        x.click(place.x + at.x, place.y + at.y);
        x.click(place.x + at.x, place.y + at.y);
        // The window hears the key once the presses before it are handled.
        x.key("End");
        EXPECT_TRUE(loop_until(w, [&] { return w.saw("key:" + std::to_string(uikit::key_end)); }));
        std::vector<std::string> clicks;
        for (const auto& s : w.seen)
            if (s.rfind("itemclick:", 0) == 0 || s.rfind("itemdbclick:", 0) == 0) clicks.push_back(s);
        return clicks;
    };
    EXPECT_EQ(double_click(3), (std::vector<std::string>{"itemclick:id3", "itemdbclick:id3"}));
    EXPECT_EQ(double_click(1), std::vector<std::string>{"itemclick:id1"});
    w.close();
    uikit::run_until([&] { return !w.is_window(); });
}
