// The main window's chrome on the headless host: the menu skins, the tray
// icon and its menu, the config menu's commands, closing to the tray, the
// hover popups and the maximised layout.
#include "../../transfer/router_fakes.h"
#include "main/main_window.h"
#include "messages/aria2_controller.h"
#include "messages/main_window.h"
#include "messages/mini_file_downloader.h"
#include "messages/orlo_core.h"
#include "messages/transmission_tasks_manager.h"
#include "messages/upload_controller.h"
#include "private_home.h"
#include "runtime/file_helpers.h"
#include "runtime/json_helpers.h"
#include "runtime/settings.h"
#include "ui_wait.h"
#include "uikit/app.h"
#include "uikit/automation.h"
#include "uikit/button.h"
#include "uikit/desktop.h"
#include "uikit/menu.h"
#include "window_suite.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

namespace {

// Asserts that a picture exists on every call. It writes the PNG into the source tree's
// tests/client/renderings only when VELTRA_UPDATE_RENDERINGS is exactly "1" and VELTRA_SOURCE_DIR
// is set, so ordinary runs check only that rendering produced an image. The ASSERT returns from
// this helper alone, not from the calling test.
void keep_picture(const std::shared_ptr<uikit::image>& picture, const std::string& name) {
    ASSERT_TRUE(picture);
    const char* update = std::getenv("VELTRA_UPDATE_RENDERINGS");
    const char* source = std::getenv("VELTRA_SOURCE_DIR");
    if (!update || std::string(update) != "1" || !source) return;
    // The name is appended as given, so "menu_TrayMenu.png" lands at
    // <source>/tests/client/renderings/menu_TrayMenu.png.
    ASSERT_TRUE(picture->save_png(std::string(source) + "/tests/client/renderings/" + name));
}

// The user record sent with init_user_info. Its userId 4343 must match the user_data_folder(4343)
// created in SetUpTestSuite, or the window would treat the sign-in as a first run.
Json::Value demo_user() {
    Json::Value u;
    u["userId"] = 4343;
    u["nickName"] = "演示用户";
    u["rootDirId"] = "root-1";
    // The cast makes the shift happen in 64 bits, giving 2^33 = 8589934592; a plain int 1 << 33
    // would overflow.
    u["userQuota"] = Json::Int64(1) << 33;
    u["userQuotaUsed"] = 1024;
    return u;
}

// The components the window talks to, answering at once.
struct components : main_ui_test::other_components {
    // Each request to these routing names is answered by its handler. The downloader's handler
    // returns std::nullopt for every message.
    scripted_component orlo{orlo_core_msg::routing_name, main_ui_test::answer_l2_check};
    scripted_component downloader{mini_file_downloader_msg::routing_name,
                                  [](const Json::Value&) { return std::nullopt; }};
};

// The items of an open menu as "name:text" ("-" for a separator), in order.
std::vector<std::string> items_of(uikit::control* c) {
    // Walks the control tree depth first, so a submenu's items come flattened right after the item
    // that opens them. A leaf that is not a container yields nothing.
    std::vector<std::string> out;
    auto* box = dynamic_cast<uikit::container*>(c);
    if (!box) return out;
    for (std::size_t i = 0; i < box->count(); ++i) {
        uikit::control* child = box->item_at(i);
        // Separators stand as "-" so the expected lists can check where they fall without naming
        // them.
        if (child->kind() == "MenuSeparator")
            out.push_back("-");
        else if (child->kind() == "MenuItem") {
            // A menu item is listed before its own children, which is the order with_after builds
            // in the test below.
            out.push_back(child->name() + ":" + child->text());
            auto inner = items_of(child);
            out.insert(out.end(), inner.begin(), inner.end());
        } else {
            // Other containers, such as layout boxes, add only their descendants and never an
            // entry for themselves.
            auto inner = items_of(child);
            out.insert(out.end(), inner.begin(), inner.end());
        }
    }
    return out;
}

// One main_window is built per test, over a kit and private home shared by the whole suite.
class main_window_chrome_test : public ::testing::Test {
protected:
    // The settings and the user's data folder are put in place before the kit starts, so each
    // window created afterwards sees them.
    static void SetUpTestSuite() {
        home = main_ui_test::private_home("veltra_ui_chrome");
        client_settings s;
        s.web_host = "https://web.example";
        set_settings(s);
        // The user has signed in on this machine before: no first-run guide.
        std::filesystem::create_directories(user_data_folder(4343));
        kit = main_ui_test::start_pumped_kit();
    }
    // The kit is stopped before the home folder is removed, the reverse of the setup order.
    static void TearDownTestSuite() {
        main_ui_test::stop_pumped_kit(kit);
        std::filesystem::remove_all(home);
    }

    void SetUp() override {
        // The hover test sets show_type to 10; resetting it here keeps each test from starting in
        // the recycle bin.
        show_type = -1;
        window = std::make_unique<main_window>();
        // The user info is sent and answered before create, so the window already holds the demo
        // user when it builds itself.
        Json::Value init;
        init["msg"] = main_window_msg::init_user_info;
        init["param"] = ok(demo_user());
        std::string reply;
        send_and_wait(init, reply, main_window_msg::routing_name);
        ASSERT_TRUE(window->create(nullptr, "CloudClientMainFrame", uikit::style_minimize));
        window->center();
    }
    // A leftover menu is dismissed first, then a window still open is closed with result 2. The
    // object is reset only after finish has seen the window gone on the UI side.
    void TearDown() override {
        if (uikit::menu* open = uikit::menu::current()) open->dismiss();
        if (window->is_window()) window->close_window(2);
        finish();
        window.reset();
    }
    // Waits until the window no longer exists, then returns its close result: the tests expect 2
    // after an exit and 1 after a logout.
    int finish() {
        test_support::eventually_on_ui([&] { return !window->is_window(); });
        return window->result();
    }
    // Posts a tray message carrying the fixed wparam and the given mouse message in lparam. It
    // then pumps pending messages, so the window has handled it before this returns.
    void tray(unsigned mouse_message, uikit::point where = {}) {
        uikit::message m;
        m.kind = uikit::message_kind::tray;
        m.wparam = 0x400 + 4096;
        m.lparam = mouse_message;
        m.where = where;
        // The qualified call uses uikit::window's post_message directly, with no virtual dispatch
        // to an override in main_window.
        window->uikit::window::post_message(m);
        uikit::pump_pending();
    }
    // Polls until the current menu uses the wanted skin. If the wait runs out it returns nullptr,
    // so a caller's ASSERT_NE or choose fails at that point and does not act on some other menu.
    uikit::menu* open_menu(const std::string& skin) {
        uikit::menu* m = nullptr;
        test_support::eventually_on_ui([&] {
            m = uikit::menu::current();
            return m && m->skin_file() == skin;
        });
        return m && m->skin_file() == skin ? m : nullptr;
    }
    // A null menu or an item choose rejects fails the test, naming the item. The pump lets the
    // command's effects land before the next check.
    void choose(uikit::menu* menu, const std::string& item) {
        ASSERT_NE(menu, nullptr);
        ASSERT_TRUE(menu->choose(menu->find_item(item))) << item;
        uikit::pump_pending();
    }
    // Converts a control's top-left from window coordinates to screen coordinates plus an offset.
    // For example, a window at (100,50) and a control at (20,10) with offset (-24,30) give
    // (96,90).
    uikit::point screen_of(const char* control, int dx, int dy) {
        const uikit::rect r = window->find_control(control)->bounds();
        const uikit::point origin = window->position();
        return {origin.x + r.left + dx, origin.y + r.top + dy};
    }

    // Constructed anew with each test, so the scripted components answer only for that test's
    // window.
    components c;
    std::unique_ptr<main_window> window;
    static uikit::kit* kit;
    static std::string home;
};

uikit::kit* main_window_chrome_test::kit = nullptr;
std::string main_window_chrome_test::home;

TEST_F(main_window_chrome_test, every_menu_skin_has_its_items_in_order) {
    // For one skin: the full flattened item list, and the names the skin itself hides or disables;
    // any name not listed must be visible and enabled.
    struct skin_case {
        const char* skin;
        std::vector<std::string> items;
        std::vector<const char*> hidden;    // by the skin
        std::vector<const char*> disabled;  // by the skin
    };
    // Shared by both history skins, which are expected to be identical.
    const std::vector<std::string> history = {"menuHistoryListItemOpen:打开",
                                              "menuHistoryListItemDownload:下载",
                                              "-",
                                              "menuClearHistory:清空浏览历史",
                                              "menuDeleteHistoryItem:删除浏览历史",
                                              "menuHistoryListItemProfile:属性"};
    // Shared by both recycle skins; only the list skin disables delete and restore.
    const std::vector<std::string> recycle = {"menuClearRecycle:清空回收站", "menuDeleteRecycleItem:删除",
                                              "menuRecoveryRecycleItem:还原", "-", "menuFileListFlush:刷新"};
    const std::vector<std::string> after = {"menuShutdownAfterFinish:关机", "menuSleepAfterFinish:睡眠",
                                            "menuExitAfterFinish:退出"};
    // Builds head + opener + the three after-finish items + tail, matching how items_of flattens a
    // submenu after its opener. TrayMenu gives "menuOperationAfterFinish:传输完成后  ", shutdown,
    // sleep, exit, then "menuTrayIconExit:退出". The opener's trailing spaces are part of the
    // expected text.
    auto with_after = [&](std::vector<std::string> head, const std::string& opener,
                          std::vector<std::string> tail) {
        head.push_back(opener);
        head.insert(head.end(), after.begin(), after.end());
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    const skin_case cases[] = {
        {"TrayMenu.xml",
         with_after({}, "menuOperationAfterFinish:传输完成后  ", {"menuTrayIconExit:退出"}),
         {},
         {}},
        {"ConfigMenu.xml",
         with_after({"menuOpenWeb:访问云盘网页版"}, ":传输完成后  ",
                    {"menuLogout:切换账户", "menuConfig:设置", "menuAbout:关于", "menuCheckUpdate:检查更新",
                     "menuExit:退出"}),
         {},
         {}},
        {"MoreMenu.xml",
         {"menuFileListItemMove:移动", "-", "menuFileListItemHide:加密隐藏", "menuFileListItemShow:取消加密",
          "menuFileListItemAddFavorite:添加收藏", "menuFileListItemRemoveFavorite:取消收藏"},
         {"menuFileListItemShow", "menuFileListItemRemoveFavorite"},
         {}},
        {"NormalFileItemMenu.xml",
         {"menuFileListItemOpen:打开", "menuFileListItemDownload:下载", "menuFileListItemDelete:删除", "-",
          "menuFileListItemMove:移动", "menuFileListItemCopy:复制", "menuFileListItemPaste:粘贴",
          "menuFileListItemRename:重命名", "menuFileListItemHide:加密隐藏", "menuFileListItemShow:取消加密",
          "menuFileListItemAddFavorite:添加收藏", "menuFileListItemRemoveFavorite:取消收藏",
          "menuFileListItemProfile:属性"},
         {"menuFileListItemShow", "menuFileListItemRemoveFavorite"},
         {}},
        {"NormalFileItemMenu_1.xml",
         {"menuFileListItemOpen:打开", "menuFileListItemDownload:下载",
          "menuFileListItemAddFavorite:添加收藏", "menuFileListItemRemoveFavorite:取消收藏",
          "menuFileListItemProfile:属性"},
         {"menuFileListItemRemoveFavorite"},
         {}},
        {"NormalFileItemMenu_10.xml",
         {"menuFileListItemOpen:打开", "menuFileListItemDownload:下载", "menuFileListItemProfile:属性"},
         {},
         {}},
        {"FavoriteFileItemMenu.xml",
         {"menuFileListItemOpen:打开", "menuFileListItemDownload:下载", "-", "menuFileListItemCopy:复制",
          "menuFileListItemRename:重命名", "menuFileListItemHide:加密隐藏", "menuFileListItemShow:取消加密",
          "menuFileListItemRemoveFavorite:取消收藏", "menuFileListItemProfile:属性"},
         {"menuFileListItemShow"},
         {}},
        {"FavoriteFileListMenu.xml", {"menuFileListFlush:刷新"}, {}, {}},
        {"HistoryFileItemMenu.xml", history, {}, {}},
        {"HistoryFileListMenu.xml", history, {}, {}},
        {"RecycleFileItemMenu.xml", recycle, {}, {}},
        {"RecycleFileListMenu.xml", recycle, {}, {"menuDeleteRecycleItem", "menuRecoveryRecycleItem"}},
        {"NormalFileListMenu.xml",
         {"menuFileListUploadFile:上传文件", "menuFileListUploadFolder:上传文件夹",
          "menuFileListMakeDirectory:新建文件夹", "-", "menuFileListPaste:粘贴", "-",
          "menuFileListFlush:刷新"},
         {},
         {}},
    };
    // Every popup opens at the same offset from the window, so renderings stay comparable between
    // skins.
    const uikit::point at = window->position();
    for (const skin_case& sc : cases) {
        SCOPED_TRACE(sc.skin);
        // Each case opens its own popup and dismisses it at the end of the loop before the next
        // one opens.
        uikit::menu* menu = uikit::menu::popup(window.get(), sc.skin, {at.x + 300, at.y + 100});
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(items_of(menu->root()), sc.items);
        // Every skin is expected to lay out at a client width of 120.
        EXPECT_EQ(menu->client_size().width, 120);
        for (const std::string& entry : sc.items) {
            // A separator "-" has no ':', so find gives npos and substr returns "-" whole.
            // ConfigMenu's opener ":传输完成后  " gives an empty name. Both are skipped.
            const std::string name = entry.substr(0, entry.find(':'));
            if (name.empty() || name == "-") continue;
            uikit::menu_item* item = menu->find_item(name);
            ASSERT_NE(item, nullptr) << name;
            const bool hidden = std::find(sc.hidden.begin(), sc.hidden.end(), name) != sc.hidden.end();
            const bool disabled =
                std::find(sc.disabled.begin(), sc.disabled.end(), name) != sc.disabled.end();
            EXPECT_EQ(item->visible(), !hidden) << name;
            EXPECT_EQ(item->enabled(), !disabled) << name;
            // Every file-list item shows its icon; the window menus only the after-finish check.
            const bool window_menu =
                std::string(sc.skin) == "TrayMenu.xml" || std::string(sc.skin) == "ConfigMenu.xml";
            // Icons resolve under $VELTRA_BIN_DIR/Skins; the tray and config menus are left out
            // because their items carry no icon except the check.
            if (!window_menu) {
                EXPECT_TRUE(std::filesystem::exists(std::string(std::getenv("VELTRA_BIN_DIR")) + "/Skins/" +
                                                    item->icon()))
                    << item->icon();
            }
        }
        // "menu_TrayMenu.xml" has its last four characters ".xml" replaced, giving
        // "menu_TrayMenu.png".
        std::string picture = std::string("menu_") + sc.skin;
        picture.replace(picture.size() - 4, 4, ".png");
        keep_picture(menu->render(), picture);
        // Dismissed and pumped so the next case's popup is not taken for this one.
        menu->dismiss();
        uikit::pump_pending();
    }
}

TEST_F(main_window_chrome_test, the_close_button_keeps_the_client_in_the_tray_and_the_tray_brings_it_back) {
    window->show();
    // The close button only hides the window; the process and its window object live on.
    window->send_notify(window->find_control("btnClose"), "click");
    EXPECT_TRUE(test_support::eventually_on_ui([&] { return !window->is_visible(); }));
    EXPECT_TRUE(window->is_window()) << "the client goes on";
    tray(uikit::tray_double_click);
    EXPECT_TRUE(test_support::eventually_on_ui([&] { return window->is_visible(); }));

    // A minimised window is restored by the same tray double click that reopens a hidden one.
    window->minimize();
    ASSERT_TRUE(test_support::eventually_on_ui([&] { return window->is_minimized(); }));
    tray(uikit::tray_double_click);
    EXPECT_TRUE(
        test_support::eventually_on_ui([&] { return !window->is_minimized() && window->is_visible(); }));
    tray(uikit::tray_double_click);
    EXPECT_TRUE(window->is_visible()) << "a shown window only comes to the top";
    tray(0x201);  // a single click does nothing
    EXPECT_EQ(uikit::menu::current(), nullptr);

    // "退出" of the tray menu leaves through the exit.
    tray(uikit::tray_right_button_up, {1800, 1000});
    choose(open_menu("TrayMenu.xml"), "menuTrayIconExit");
    EXPECT_EQ(finish(), 2);
}

TEST_F(main_window_chrome_test, the_after_finish_choice_toggles_and_shows_one_check) {
    // The point where the tray menu is opened and anchored, reused for each reopening below.
    const uikit::point at{1800, 1000};
    tray(uikit::tray_right_button_up, at);
    uikit::menu* menu = open_menu("TrayMenu.xml");
    ASSERT_NE(menu, nullptr);
    // The menu knows it was opened from the tray icon, not from a control.
    EXPECT_EQ(uikit::menu_context(), "tray_icon");
    // The menu hangs up and to the left of the point. With width 120 and the point at x 1800, the
    // corner's x is 1680.
    const uikit::point corner = menu->position();
    EXPECT_EQ(corner.x + menu->client_size().width, at.x) << "the menu's right edge at the point";
    EXPECT_EQ(corner.y + menu->client_size().height, at.y) << "and its bottom edge";
    // Before any choice no after-finish item carries the check icon.
    for (const char* item : {"menuShutdownAfterFinish", "menuSleepAfterFinish", "menuExitAfterFinish"})
        EXPECT_EQ(menu->find_item(item)->icon(), "") << item;

    // The window with its tray menu open: the menu drawn where it stands over the window.
    tray(uikit::tray_right_button_up, {window->position().x + 980, window->position().y + 680});
    menu = open_menu("TrayMenu.xml");
    ASSERT_NE(menu, nullptr);
    auto picture = window->render();
    auto menu_picture = menu->render();
    ASSERT_TRUE(picture && menu_picture);
    {
        // The menu's own picture is painted onto the window's at the menu's offset from the
        // window, giving one image of both.
        cairo_t* cr = cairo_create(picture->surface());
        cairo_set_source_surface(cr, menu_picture->surface(), menu->position().x - window->position().x,
                                 menu->position().y - window->position().y);
        cairo_paint(cr);
        cairo_destroy(cr);
        cairo_surface_mark_dirty(picture->surface());
    }
    keep_picture(picture, "main_window_tray_menu.png");

    // Shutdown sets finish_action to 1. Choosing the same item again clears it to 0, and sleep
    // sets 2.
    choose(menu, "menuShutdownAfterFinish");
    EXPECT_EQ(window->finish_action(), 1);
    tray(uikit::tray_right_button_up, at);
    menu = open_menu("TrayMenu.xml");
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->find_item("menuShutdownAfterFinish")->icon(), "RES/Menu/check.png");
    choose(menu, "menuShutdownAfterFinish");
    EXPECT_EQ(window->finish_action(), 0) << "twice turns it off";

    // Shutdown is set from the tray, then replaced by sleep from the config menu. The choice lives
    // in the window, so both menus show a single check for it.
    tray(uikit::tray_right_button_up, at);
    choose(open_menu("TrayMenu.xml"), "menuShutdownAfterFinish");
    window->send_notify(window->find_control("btnConfig"), "click");
    choose(open_menu("ConfigMenu.xml"), "menuSleepAfterFinish");
    EXPECT_EQ(window->finish_action(), 2);
    tray(uikit::tray_right_button_up, at);
    menu = open_menu("TrayMenu.xml");
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->find_item("menuSleepAfterFinish")->icon(), "RES/Menu/check.png");
    EXPECT_EQ(menu->find_item("menuShutdownAfterFinish")->icon(), "");
    EXPECT_EQ(menu->find_item("menuExitAfterFinish")->icon(), "");
    menu->dismiss();
}

TEST_F(main_window_chrome_test, the_config_menu_opens_at_the_pointer_and_its_commands_run) {
    uikit::control* button = window->find_control("btnConfig");
    // A point 3 and 4 pixels inside the button's top-left. The mouse is moved there first because
    // the menu opens at the pointer.
    const uikit::point inside{button->bounds().left + 3, button->bounds().top + 4};
    window->input_mouse_move(inside);
    window->send_notify(button, "click");
    uikit::menu* menu = open_menu("ConfigMenu.xml");
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(uikit::menu_context(), "btnConfig");
    // The menu's top-left is the window's position plus the pointer's client position.
    EXPECT_EQ(menu->position().x, window->position().x + inside.x) << "left edge at the pointer";
    EXPECT_EQ(menu->position().y, window->position().y + inside.y) << "top edge at the pointer";

    // The dialogs run modally over the window; a user closes each.
    struct dialog_case {
        const char* item;
        const char* window_class;
    };
    for (const dialog_case& d :
         {dialog_case{"menuAbout", "CloudClientAbout"}, dialog_case{"menuConfig", "CloudClientConfig"}}) {
        SCOPED_TRACE(d.item);
        std::atomic<bool> seen{false};
        // The simulated user is started before the item is chosen, because the modal dialog keeps
        // the UI busy until something closes it. The thread waits up to the wait limit for the
        // dialog's class, records whether it appeared, and closes it with 2.
        std::thread user([&] {
            uikit::automation::driver driver;
            const int id = driver.find_window(d.window_class, {}, test_support::wait_limit_ms());
            seen = id != 0;
            if (id) driver.close(id, 2);
        });
        // The menu opened above is used for the first dialog; a fresh one is opened only once the
        // previous choice has closed it.
        if (!uikit::menu::current()) window->send_notify(button, "click");
        choose(open_menu("ConfigMenu.xml"), d.item);
        // Pumps the UI until the thread reports it has seen the dialog, then joins the thread so
        // it cannot outlive its captured locals.
        test_support::eventually_on_ui([&] { return seen.load(); });
        user.join();
        EXPECT_TRUE(seen);
    }

    // "切换账户" logs out.
    window->send_notify(button, "click");
    // Logout closes the window with result 1, unlike exit's 2.
    choose(open_menu("ConfigMenu.xml"), "menuLogout");
    EXPECT_EQ(finish(), 1);
}

TEST_F(main_window_chrome_test, hovering_opens_the_card_and_the_sort_popup_beside_their_controls) {
    // Both popups exist as windows before any hover; hovering only shows, hides and places them.
    uikit::window* card = uikit::find_window("CloudClientUserDetail");
    uikit::window* sort = uikit::find_window("CloudClientSort");
    ASSERT_TRUE(card && sort);
    // Moves the pointer to a control's centre and pumps, so the window's hover handling has run.
    auto move_onto = [&](const char* name) {
        window->input_mouse_move(window->find_control(name)->bounds().center());
        uikit::pump_pending();
    };

    move_onto("layoutUserHead");
    EXPECT_TRUE(test_support::eventually_on_ui([&] { return card->is_visible(); }));
    // The card sits 24 pixels left of the avatar's left edge and 30 below its top.
    EXPECT_EQ(card->position(), screen_of("layoutUserHead", -24, 30));
    EXPECT_FALSE(sort->is_visible());

    // Moving onto the sort button hides the card as the sort popup shows.
    move_onto("btnNormalSort");
    EXPECT_TRUE(test_support::eventually_on_ui([&] { return sort->is_visible() && !card->is_visible(); }));
    // The sort popup opens 284 pixels left of the button's left edge and 32 below its top.
    EXPECT_EQ(sort->position(), screen_of("btnNormalSort", -284, 32));

    move_onto("btnConfig");
    EXPECT_TRUE(test_support::eventually_on_ui([&] { return !sort->is_visible() && !card->is_visible(); }));

    // The recycle bin has its own sort button; a hidden one opens nothing.
    show_type = 10;
    move_onto("btnNormalSort");
    uikit::pump_pending();
    EXPECT_FALSE(sort->is_visible()) << "the normal sort button means nothing in the recycle bin";
    // The layouts are swapped by hand; the wait below lasts until layout has given the recycle
    // sort button a width, or its centre would be meaningless.
    window->find_control("layoutNormalFileControl")->set_visible(false);
    window->find_control("layoutRecycleFileControl")->set_visible(true);
    ASSERT_TRUE(test_support::eventually_on_ui(
        [&] { return window->find_control("btnRecycleSort")->bounds().width() > 0; }));
    move_onto("btnRecycleSort");
    EXPECT_TRUE(test_support::eventually_on_ui([&] { return sort->is_visible(); }));
    EXPECT_EQ(sort->position(), screen_of("btnRecycleSort", -284, 32));

    // Both follow the window when it moves, shown or not.
    window->move_to(window->position().x + 40, window->position().y + 25);
    EXPECT_TRUE(test_support::eventually_on_ui(
        [&] { return sort->position() == screen_of("btnRecycleSort", -284, 32); }));
    EXPECT_EQ(card->position(), screen_of("layoutUserHead", -24, 30));
    EXPECT_TRUE(sort->is_visible());
    EXPECT_FALSE(card->is_visible());
}

// Over the transfer page the browser's sort button is hidden, under the
// transfer lists' own buttons: crossing "全部取消" of either list opens nothing.
TEST_F(main_window_chrome_test, the_hidden_sort_button_under_the_transfer_buttons_opens_nothing) {
    uikit::window* sort = uikit::find_window("CloudClientSort");
    ASSERT_TRUE(sort);
    // Taken on the browser page before switching, so these are the bounds the hidden button keeps
    // under the transfer page.
    const uikit::rect sort_button = window->find_control("btnNormalSort")->bounds();
    window->send_notify(window->find_control("optionTransList"), "click");
    struct page_case {
        const char* option;
        const char* cancel_all;
        const char* list;
    };
    for (const page_case& page :
         {page_case{"optionDownload", "btnCancelAllDownloadingTask", "downloadingList"},
          page_case{"optionUpload", "btnCancelAllUploadingTask", "uploadingList"}}) {
        SCOPED_TRACE(page.option);
        window->send_notify(window->find_control(page.option), "click");
        ASSERT_TRUE(
            test_support::eventually_on_ui([&] { return window->find_control(page.cancel_all)->shown(); }));
        // Forces layout, so the cancel button's bounds read below are current rather than those of
        // an earlier page.
        window->ensure_layout();
        ASSERT_EQ(window->find_control(page.cancel_all)->text(), "全部取消");
        const uikit::rect b = window->find_control(page.cancel_all)->bounds();
        const uikit::point off = window->find_control(page.list)->bounds().center();
        // Each place is judged alone, the pointer coming from the list as a
        // user's does: the move past the button's far edge hides a popup the
        // crossing opened, so a look only where the crossing ends sees none.
        int over_sort_button = 0;
        // Samples every 4 pixels from 2 inside the left edge. A button from 600 to 680 gives x =
        // 602, 606, ... 678, twenty positions.
        for (int x = b.left + 2; x < b.right; x += 4) {
            const uikit::point at{x, b.center().y};
            // Counts the samples that fall inside the hidden sort button, so the assertion after
            // the loop can confirm the sweep really crossed it.
            if (sort_button.contains(at)) ++over_sort_button;
            // Each sample starts from the list's centre, so every crossing is a fresh entry onto
            // the button.
            window->input_mouse_move(off);
            window->input_mouse_move(at);
            uikit::pump_pending();
            EXPECT_FALSE(sort->is_visible()) << "the sort popup opened over the transfer list at x " << x;
        }
        // The fault needs the two to meet: the hidden button keeps its place.
        ASSERT_GT(over_sort_button, 0);
    }
    // Back on the browser page the same button opens it.
    window->send_notify(window->find_control("optionMyDisk"), "click");
    ASSERT_TRUE(
        test_support::eventually_on_ui([&] { return window->find_control("btnNormalSort")->shown(); }));
    // The bounds saved at the start now belong to the shown button again, and the same point must
    // open the popup.
    window->input_mouse_move(sort_button.center());
    EXPECT_TRUE(test_support::eventually_on_ui([&] { return sort->is_visible(); }));
}

TEST_F(main_window_chrome_test, maximise_then_restore_returns_to_the_design_layout) {
    window->show();
    const char* widths[] = {"horizontal_seat",
                            "normal_sort_horizontal_seat",
                            "recycle_sort_horizontal_seat",
                            "layoutFilePath",
                            "textDownloading",
                            "textDownloadFinish",
                            "textUploading",
                            "textUploadFinish"};
    const char* heights[] = {"vertical_seat", "fileListLayout"};
    std::map<std::string, int> design;
    // The design sizes are recorded before maximising; restoring must bring each back exactly.
    for (const char* n : widths) design[n] = window->find_control(n)->fixed_width();
    for (const char* n : heights) design[n] = window->find_control(n)->fixed_height();
    auto* max = window->find<uikit::button>("btnMax");

    window->send_notify(max, "click");
    ASSERT_TRUE(test_support::eventually_on_ui([&] { return window->is_maximized(); }));
    // The headless host keeps the size: the layout takes the work area's.
    const uikit::rect work = uikit::screen_layout_now().work_area;
    // The growth is the work area minus the design size. If the work area is 200 wider,
    // horizontal_seat grows by 200 and normal_sort_horizontal_seat by 192.
    const int dx = work.width() - main_window::base_width;
    const int dy = work.height() - main_window::base_height;
    ASSERT_GT(dx, 0);
    EXPECT_EQ(window->find_control("horizontal_seat")->fixed_width(), design["horizontal_seat"] + dx);
    EXPECT_EQ(window->find_control("normal_sort_horizontal_seat")->fixed_width(),
              design["normal_sort_horizontal_seat"] + dx - 8);
    EXPECT_EQ(window->find_control("fileListLayout")->fixed_height(), design["fileListLayout"] + dy);
    // The max button and the avatar mask switch to their maximised forms and back on restore.
    EXPECT_EQ(max->tooltip(), "还原");
    EXPECT_NE(max->normal_image().find("btn_restore.png"), std::string::npos);
    EXPECT_EQ(window->find_control("headImageMask")->bk_image(), "RES\\MainWindow\\usermask_max.png");

    window->send_notify(max, "click");
    ASSERT_TRUE(test_support::eventually_on_ui([&] { return !window->is_maximized(); }));
    for (const char* n : widths) EXPECT_EQ(window->find_control(n)->fixed_width(), design[n]) << n;
    for (const char* n : heights) EXPECT_EQ(window->find_control(n)->fixed_height(), design[n]) << n;
    EXPECT_EQ(max->tooltip(), "最大化");
    EXPECT_NE(max->normal_image().find("btn_max.png"), std::string::npos);
    EXPECT_EQ(window->find_control("headImageMask")->bk_image(), "RES\\MainWindow\\usermask.png");
}

// Maximised on screens of two sizes every control that shows lies inside the
// window, in its place (the search box at the right end of its row, the
// window buttons at the right end of the caption); restored, every control is
// back where the design has it.
TEST_F(main_window_chrome_test,
       maximised_at_any_size_every_control_lies_inside_and_restore_gives_the_design) {
    window->show();
    // The automation driver reads the window's shown controls by this id.
    const int id = window->id();
    uikit::automation::driver drive;
    auto controls = [&] { return drive.shown_controls(id); };
    // One line per control, such as Button "btnClose" [l,t,r,b], so a failure prints the control's
    // kind, name and bounds.
    auto as_text = [](const uikit::automation::shown_control& c) {
        const uikit::rect& b = c.bounds;
        return c.kind + " \"" + c.name + "\" [" + std::to_string(b.left) + "," + std::to_string(b.top) + "," +
               std::to_string(b.right) + "," + std::to_string(b.bottom) + "]";
    };
    // Each control by its place in the tree: a control shown or hidden meanwhile moves no other's key.
    auto by_path = [&](const std::vector<uikit::automation::shown_control>& list) {
        std::map<std::string, std::string> out;
        for (const auto& c : list) out[c.path] = as_text(c);
        return out;
    };
    // What shows of each control (a row scrolled out of its list shows nothing) lies in the window.
    auto outside = [&](int width, int height) {
        std::vector<std::string> out;
        for (const auto& c : controls()) {
            const uikit::rect v = c.view;
            if (v.empty()) continue;
            if (v.left < 0 || v.top < 0 || v.right > width || v.bottom > height) out.push_back(as_text(c));
        }
        return out;
    };
    auto bounds_of = [&](const char* name) { return window->find_control(name)->bounds(); };
    // The design snapshot every restore is compared against.
    const auto design = controls();
    ASSERT_EQ(window->client_size(), (uikit::size{main_window::base_width, main_window::base_height}));
    // Guards against an empty control list, which would let every inside and restore check pass
    // with nothing checked.
    ASSERT_GT(design.size(), 50u);
    EXPECT_EQ(outside(main_window::base_width, main_window::base_height), std::vector<std::string>{});
    // The gaps from the right edge in the design, which a maximised layout must keep at any screen
    // width.
    const int search_gap = main_window::base_width - bounds_of("editSearch").right;
    const int close_gap = main_window::base_width - bounds_of("btnClose").right;
    auto* max = window->find<uikit::button>("btnMax");

    for (const uikit::size screen : {uikit::size{1600, 1000}, uikit::size{1920, 1080}}) {
        const std::string size_text = std::to_string(screen.width) + "x" + std::to_string(screen.height);
        SCOPED_TRACE(size_text);
        // The desktop gives the window the screen, then the window lays itself out for it.
        window->resize(screen.width, screen.height);
        window->send_notify(max, "click");
        ASSERT_TRUE(test_support::eventually_on_ui([&] { return window->is_maximized(); }));
        EXPECT_EQ(outside(screen.width, screen.height), std::vector<std::string>{});
        EXPECT_EQ(screen.width - bounds_of("editSearch").right, search_gap)
            << "the search box leaves its place";
        EXPECT_EQ(screen.width - bounds_of("btnClose").right, close_gap);
        auto picture = window->render();
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->width(), screen.width);
        // Only the 1600-wide layout is kept as a rendering.
        if (screen.width == 1600) keep_picture(picture, "main_window_maximised_headless.png");

        window->send_notify(max, "click");
        ASSERT_TRUE(test_support::eventually_on_ui([&] { return !window->is_maximized(); }));
        // Set back to the design size by hand after restore, for the same headless reason as the
        // resize before maximising.
        window->resize(main_window::base_width, main_window::base_height);
        EXPECT_EQ(outside(main_window::base_width, main_window::base_height), std::vector<std::string>{});
        const auto restored = by_path(controls());
        for (const auto& [path, was] : by_path(design)) {
            const auto now = restored.find(path);
            // A control missing after restore is reported as "gone" against its design text.
            EXPECT_EQ(now == restored.end() ? "gone" : now->second, was) << "not back in its design place";
        }
    }
}

}  // namespace
