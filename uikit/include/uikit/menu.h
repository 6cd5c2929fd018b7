// Popup menus built from a menu skin:
//
//   <Menu width="120" bkcolor="#FFFFFFFF" bordercolor="#FFD0D0D0" bordersize="1" inset="1,1,1,1">
//     <MenuItem name="menuOpenWeb" text="访问云盘网页版" icon="RES/Menu/open.png"/>
//     <MenuSeparator/>
//     <MenuItem text="传输完成后  " submenuwidth="90">
//       <MenuItem name="menuShutdownAfterFinish" text="关机"/>
//     </MenuItem>
//   </Menu>
//
// (optionally inside a <Window> that adds fonts and defaults). A menu is a kit
// window: opened at a screen point, it closes on a click outside it, on Escape or
// when an item is chosen; the chosen item's name reaches the owner window as
// message_kind::menu_command (text: the item's name, context: the menu context).
// The arrow keys move through the items and in and out of sub-menus.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "uikit/container.h"
#include "uikit/window.h"

namespace uikit {

// Where the menu lies against its point: left = its left edge at the point
// (it grows to the right), right = its right edge there; top and bottom alike.
enum : unsigned { menu_align_left = 2, menu_align_top = 4, menu_align_right = 8, menu_align_bottom = 16 };

// The item list of a menu ("Menu"): a vertical layout whose item looks its items share.
class menu_list : public vertical_layout {
public:
    std::string kind() const override { return "Menu"; }
    void set_attribute(std::string_view name, std::string_view value) override;
    // The size the visible items need: fixed width (or the widest item) by their heights.
    size measure() const;

    int item_height = 28;
    int separator_height = 9;
    rect item_text_padding{32, 0, 16, 0};
    color item_text_color = 0xFF333333;
    color item_hot_text_color = 0;
    color item_disabled_text_color = 0xFFAAAAAA;
    color item_hot_bk_color = 0xFFE5F1FB;
    color separator_color = 0xFFE3E3E3;
    int item_font = -1;
};

// One entry ("MenuItem"): text, an icon, and items of its own that open as a sub-menu.
class menu_item : public container {
public:
    std::string kind() const override { return "MenuItem"; }
    void set_attribute(std::string_view name, std::string_view value) override;
    std::string icon() const;
    // A skin image string; "" shows no icon.
    void set_icon(std::string icon);
    bool has_submenu() const;
    int submenu_width() const;
    bool hot() const;

    void paint(painter& p) override;
    void do_event(input_event& e) override;
    control* control_under(point p, pointer_use use) override;
    void set_bounds(rect r) override;
    size estimate_size(size available) const override;

private:
    friend class menu;
    const menu_list* list() const;
    std::string icon_;
    int submenu_width_ = 0;
    bool hot_ = false;
    bool lent_ = false;  // the sub-items are in the open sub-menu
};

// A line between groups of items ("MenuSeparator").
class menu_separator : public control {
public:
    std::string kind() const override { return "MenuSeparator"; }
    void paint(painter& p) override;
    size estimate_size(size available) const override;
};

class menu : public window {
public:
    // Opens the menu skin file (read from the owner's skin source) at a screen point.
    // The kit owns the menu and destroys it after it closes; the pointer is good on
    // the UI thread until then. Opening a menu closes any other open menu. nullptr
    // when the skin cannot be read or holds no Menu.
    static menu* popup(window* owner, std::string_view skin_file, point screen_point,
                       unsigned align = menu_align_left | menu_align_top);
    // The open menu (the outermost one), nullptr when none.
    static menu* current();

    // Items by name, in sub-menus too; nullptr when none.
    menu_item* find_item(std::string_view name) const;
    bool set_item_visible(std::string_view name, bool visible);
    bool set_item_enabled(std::string_view name, bool enabled);
    bool set_item_icon(std::string_view name, std::string icon);
    // Measures the visible items and places the menu again at its point (after items were hidden).
    void resize_menu();
    // Closes the menu with its sub-menus, choosing nothing.
    void dismiss();
    // The open sub-menu, nullptr when none.
    menu* submenu() const { return child_; }
    point anchor() const { return anchor_; }
    unsigned alignment() const { return align_; }

    // Chooses an item as a click does: the menus close, then the owner hears of it.
    bool choose(menu_item* item);
    // Opens the item's sub-menu beside it; closes the open sub-menu.
    menu* open_submenu(menu_item* item);
    void close_submenu();
    // The lit item of this menu (the pointer's or the keyboard's), nullptr when none.
    menu_item* hot_item() const;
    // Lights that item (nullptr: none) and puts out the others.
    void set_hot_item(menu_item* item);

    std::string window_class_name() const override { return "Menu"; }
    std::string skin_file() const override { return skin_file_; }
    std::shared_ptr<skin_source> skin() const override { return source_; }
    void on_final_message() override;
    void input_mouse_move(point p) override;
    void input_button(point p, bool down, bool double_click = false, int button = 1,
                      unsigned modifiers = 0) override;
    void input_key(unsigned key, unsigned modifiers = 0) override;

private:
    menu() = default;
    menu_list* list() const;
    menu* outermost();
    // The menu of this chain under a screen point, the deepest first; nullptr when none.
    menu* menu_at(point screen);
    void place();
    // Keys of the chain go to its deepest menu: up, down, home and end move the
    // lit item over the shown, enabled ones; right and return open a sub-menu,
    // left closes this one; return and space choose.
    void navigate(unsigned key);
    std::vector<menu_item*> selectable_items() const;

    std::string skin_file_;
    std::shared_ptr<skin_source> source_;
    window* owner_window_ = nullptr;
    menu* parent_ = nullptr;
    menu* child_ = nullptr;
    menu_item* opened_from_ = nullptr;  // the item whose sub-items this sub-menu shows
    point anchor_;
    unsigned align_ = menu_align_left | menu_align_top;
    bool closing_ = false;
};

// The menu context name: set by the program before it opens a menu, read in its command.
void set_menu_context(std::string name);
std::string menu_context();

}  // namespace uikit
