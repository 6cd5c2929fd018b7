// Popup menus from a menu skin: placement, items changed before showing, sub-menus,
// the command at the owner and the ways a menu closes.
#include "uikit/menu.h"
#include "kit_fixture.h"
#include "uikit/automation.h"

using namespace uikit;

namespace {

automation::driver drive;

// The owner window, recording the menu commands it hears.
struct owner_window : sample_window {
    owner_window() : sample_window("SampleMessage.xml", "MenuOwner") {
        on_message = [this](message& m) {
            if (m.kind == message_kind::menu_command) {
                commands.push_back(m.text + "@" + m.context);
                menus_open_at_command = menu::current() != nullptr;
            }
            return false;
        };
    }
    std::vector<std::string> commands;
    bool menus_open_at_command = true;
};

void settle() {
    for (int i = 0; i < 4; ++i) pump_pending();
}

}  // namespace

TEST(menus, open_at_a_point_with_each_alignment) {
    owner_window owner;
    ASSERT_TRUE(owner.create(nullptr, "owner"));
    struct case_t {
        unsigned align;
        point expected;
    };
    // The sample menu is 120 wide; 6 items of 26, one separator of 9 and a border of 1 above and below.
    const int w = 120, h = 6 * 26 + 9 + 2;
    for (auto [align, expected] : {case_t{menu_align_left | menu_align_top, {500, 400}},
                                   case_t{menu_align_right | menu_align_bottom, {500 - w, 400 - h}},
                                   case_t{menu_align_right | menu_align_top, {500 - w, 400}},
                                   case_t{menu_align_left | menu_align_bottom, {500, 400 - h}}}) {
        auto* m = menu::popup(&owner, "SampleMenu.xml", {500, 400}, align);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->client_size(), (size{w, h}));
        EXPECT_EQ(m->position(), expected) << align;
        EXPECT_TRUE(m->is_visible());
        m->dismiss();
        settle();
        EXPECT_EQ(menu::current(), nullptr);
    }
    // Near the screen's edge the menu goes to the other side of the point.
    auto screen = screen_size();
    auto* m = menu::popup(&owner, "SampleMenu.xml", {screen.width - 10, screen.height - 10});
    EXPECT_EQ(m->position(), (point{screen.width - 10 - w, screen.height - 10 - h}));
    // A second menu closes the first.
    auto* other = menu::popup(&owner, "SampleMenu.xml", {10, 10});
    settle();
    EXPECT_EQ(menu::current(), other);
    EXPECT_EQ(live_windows().size(), 2u);
    other->dismiss();
    settle();
    EXPECT_EQ(menu::popup(&owner, "Missing.xml", {0, 0}), nullptr);
    EXPECT_TRUE(owner.commands.empty());
}

TEST(menus, hidden_items_shrink_the_menu_and_are_not_clickable) {
    owner_window owner;
    ASSERT_TRUE(owner.create(nullptr, "owner"));
    set_menu_context("row42");
    auto* m = menu::popup(&owner, "SampleMenu.xml", {300, 300});
    ASSERT_NE(m, nullptr);
    int full = m->client_size().height;
    EXPECT_TRUE(m->set_item_visible("menuLogout", false));
    EXPECT_TRUE(m->set_item_enabled("menuAbout", false));
    EXPECT_FALSE(m->set_item_visible("noSuchItem", false));
    m->resize_menu();
    EXPECT_EQ(m->client_size().height, full - 26);
    EXPECT_EQ(m->position(), (point{300, 300}));
    // The items below the hidden one moved up into its place.
    EXPECT_EQ(m->find_item("menuConfig")->bounds().top, 1 + 2 * 26 + 9);

    EXPECT_FALSE(drive.click(m->id(), "menuLogout"));
    EXPECT_FALSE(drive.click(m->id(), "menuAbout"));
    EXPECT_FALSE(m->choose(m->find_item("menuLogout")));
    settle();
    EXPECT_TRUE(m->is_visible());
    EXPECT_TRUE(owner.commands.empty());

    // A click on an item closes the menu first, then the owner hears the item and the context.
    ASSERT_TRUE(drive.click(m->id(), "menuConfig"));
    settle();
    EXPECT_EQ(owner.commands, (std::vector<std::string>{"menuConfig@row42"}));
    EXPECT_FALSE(owner.menus_open_at_command);
    EXPECT_EQ(menu::current(), nullptr);
    EXPECT_EQ(live_windows().size(), 1u);
}

TEST(menus, sub_menu_opens_beside_its_item_and_its_items_are_found_and_chosen) {
    owner_window owner;
    ASSERT_TRUE(owner.create(nullptr, "owner"));
    set_menu_context("tray_icon");
    auto* m = menu::popup(&owner, "SampleMenu.xml", {100, 100});
    ASSERT_NE(m, nullptr);
    // Items of the sub-menu are found before it opens, and changed.
    ASSERT_NE(m->find_item("menuSleepAfterFinish"), nullptr);
    EXPECT_TRUE(m->set_item_icon("menuSleepAfterFinish", "RES/Menu/check.png"));
    EXPECT_EQ(m->submenu(), nullptr);

    // Hovering the item opens its sub-menu at its right edge, 90 wide.
    auto* parent_item = m->find_item("menuAfterFinish");
    m->input_mouse_move(parent_item->bounds().center());
    auto* sub = m->submenu();
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(sub->position(), (point{100 + 120 - 1, 100 + 26}));
    EXPECT_EQ(sub->client_size(), (size{90, 3 * 26 + 2}));
    EXPECT_EQ(m->find_item("menuSleepAfterFinish")->icon(), "RES/Menu/check.png");
    EXPECT_EQ(m->find_item("menuSleepAfterFinish")->host_window(), sub);

    // Hovering another item of the parent closes the sub-menu; hovering back opens it again.
    m->input_mouse_move(m->find_item("menuOpenWeb")->bounds().center());
    settle();
    EXPECT_EQ(m->submenu(), nullptr);
    EXPECT_EQ(m->find_item("menuSleepAfterFinish")->host_window(), m);
    m->input_mouse_move(parent_item->bounds().center());
    sub = m->submenu();
    ASSERT_NE(sub, nullptr);

    // The pointer over the sub-menu reaches it through the menu that holds the pointer.
    auto target = sub->find_item("menuExitAfterFinish")->bounds().center();
    point local{sub->position().x + target.x - m->position().x,
                sub->position().y + target.y - m->position().y};
    m->input_mouse_move(local);
    EXPECT_TRUE(sub->find_item("menuExitAfterFinish")->hot());
    m->input_button(local, true);
    m->input_button(local, false);
    settle();
    EXPECT_EQ(owner.commands, (std::vector<std::string>{"menuExitAfterFinish@tray_icon"}));
    EXPECT_EQ(live_windows().size(), 1u);

    // An item with a sub-menu is no command of its own; the driver clicks sub-items by window.
    m = menu::popup(&owner, "SampleMenu.xml", {100, 100});
    EXPECT_FALSE(m->choose(m->find_item("menuAfterFinish")));
    ASSERT_TRUE(drive.click(m->id(), "menuAfterFinish"));
    int sub_id = drive.find_window("Menu", "menuAfterFinish", 0);
    ASSERT_NE(sub_id, 0);
    ASSERT_TRUE(drive.click(sub_id, "menuShutdownAfterFinish"));
    settle();
    EXPECT_EQ(owner.commands.back(), "menuShutdownAfterFinish@tray_icon");
}

TEST(menus, a_press_outside_or_escape_closes_without_a_command) {
    owner_window owner;
    ASSERT_TRUE(owner.create(nullptr, "owner"));
    auto* m = menu::popup(&owner, "SampleMenu.xml", {100, 100});
    m->input_mouse_move(m->find_item("menuAfterFinish")->bounds().center());
    ASSERT_NE(m->submenu(), nullptr);
    // A press on the parent menu while the sub-menu holds the pointer is no outside press.
    auto* sub = m->submenu();
    sub->input_button({-50, -10}, true);
    sub->input_button({-50, -10}, false);
    settle();
    EXPECT_EQ(owner.commands, (std::vector<std::string>{"menuOpenWeb@" + menu_context()}));
    owner.commands.clear();

    m = menu::popup(&owner, "SampleMenu.xml", {100, 100});
    m->input_mouse_move(m->find_item("menuAfterFinish")->bounds().center());
    m->submenu()->input_button({400, 400}, true);
    settle();
    EXPECT_EQ(menu::current(), nullptr);
    EXPECT_EQ(live_windows().size(), 1u);

    m = menu::popup(&owner, "SampleMenu.xml", {100, 100});
    ASSERT_TRUE(drive.key(m->id(), "", key_escape));
    settle();
    EXPECT_EQ(menu::current(), nullptr);
    EXPECT_TRUE(owner.commands.empty());
}

TEST(menus, arrow_keys_move_through_the_items_and_in_and_out_of_sub_menus) {
    owner_window owner;
    ASSERT_TRUE(owner.create(nullptr, "owner"));
    set_menu_context("config");
    auto* m = menu::popup(&owner, "SampleMenu.xml", {100, 100});
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(m->set_item_enabled("menuConfig", false));
    auto hot = [&](menu* in) {
        auto* item = in->hot_item();
        return item ? item->name() : std::string("-");
    };
    EXPECT_EQ(hot(m), "-");
    // Down from nothing lights the first item; separators and disabled items are passed over.
    const char* expected[] = {"menuOpenWeb", "menuAfterFinish", "menuLogout",
                              "menuAbout",   "menuExit",        "menuOpenWeb"};
    for (const char* name : expected) {
        ASSERT_TRUE(drive.key(m->id(), "", key_down));
        EXPECT_EQ(hot(m), name);
    }
    ASSERT_TRUE(drive.key(m->id(), "", key_up));
    EXPECT_EQ(hot(m), "menuExit");
    ASSERT_TRUE(drive.key(m->id(), "", key_home));
    EXPECT_EQ(hot(m), "menuOpenWeb");
    // The pointer takes over: one lit item only.
    m->input_mouse_move(m->find_item("menuLogout")->bounds().center());
    EXPECT_EQ(hot(m), "menuLogout");
    EXPECT_FALSE(m->find_item("menuOpenWeb")->hot());
    ASSERT_TRUE(drive.key(m->id(), "", key_up));
    ASSERT_TRUE(drive.key(m->id(), "", key_up));
    EXPECT_EQ(hot(m), "menuOpenWeb");
    ASSERT_TRUE(drive.key(m->id(), "", key_down));
    ASSERT_EQ(hot(m), "menuAfterFinish");

    // Right opens the sub-menu with its first item lit; keys then go to it, wherever they arrive.
    ASSERT_TRUE(drive.key(m->id(), "", key_right));
    auto* sub = m->submenu();
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(hot(sub), "menuShutdownAfterFinish");
    ASSERT_TRUE(drive.key(m->id(), "", key_end));
    EXPECT_EQ(hot(sub), "menuExitAfterFinish");
    EXPECT_EQ(hot(m), "menuAfterFinish");
    // Left closes it and leaves its item lit; return opens it again.
    ASSERT_TRUE(drive.key(sub->id(), "", key_left));
    settle();
    EXPECT_EQ(m->submenu(), nullptr);
    EXPECT_EQ(hot(m), "menuAfterFinish");
    ASSERT_TRUE(drive.key(m->id(), "", key_left));  // nothing to leave at the top
    EXPECT_EQ(menu::current(), m);
    ASSERT_TRUE(drive.key(m->id(), "", key_return));
    sub = m->submenu();
    ASSERT_NE(sub, nullptr);
    ASSERT_TRUE(drive.key(sub->id(), "", key_down));
    EXPECT_TRUE(owner.commands.empty());
    // Return on an item chooses it, as a click does.
    ASSERT_TRUE(drive.key(sub->id(), "", key_return));
    settle();
    EXPECT_EQ(owner.commands, (std::vector<std::string>{"menuSleepAfterFinish@config"}));
    EXPECT_EQ(menu::current(), nullptr);
    EXPECT_EQ(live_windows().size(), 1u);

    // Space chooses too; right on a plain item does nothing.
    m = menu::popup(&owner, "SampleMenu.xml", {100, 100});
    ASSERT_TRUE(drive.key(m->id(), "", key_end));
    ASSERT_TRUE(drive.key(m->id(), "", key_right));
    EXPECT_EQ(menu::current(), m);
    ASSERT_TRUE(drive.key(m->id(), "", ' '));
    settle();
    EXPECT_EQ(owner.commands.back(), "menuExit@config");
}
