// Which menu a right click, the "more" button or the tray opens, and which of
// its items are shown, hidden, enabled or disabled before the user sees it.
// Pure rules over plain facts, so the window only carries them out.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

// What a menu needs to know of one row's record.
struct menu_row {
    std::string dir_type;  // "0" ordinary item, "1" special folder, "10" fixed item
    std::string hidden;    // "true" / "false"
    std::string collect;   // "true" / "false"
};

// The selection as counts: entries, of which hidden, of which favourites.
struct menu_selection {
    std::size_t count = 0;
    std::size_t hidden = 0;
    std::size_t collect = 0;
};

struct menu_plan {
    std::string skin;     // the menu file; "" opens no menu
    std::string context;  // the menu context name set before it opens
    // The row joins the selection before the menu opens (its box unchanged).
    bool select_row = false;
    std::vector<std::pair<std::string, bool>> visible;  // item, shown
    std::vector<std::pair<std::string, bool>> enabled;  // item, enabled
    // Items were hidden or shown: the menu is measured and placed again.
    bool resize = false;

    // The state an item ends in, given the skin's own state.
    bool shown(const std::string& item, bool skin_default = true) const;
    bool is_enabled(const std::string& item, bool skin_default = true) const;
};

// The menu of a file-list row (named row_name) in the view show_type. The
// selection is the one after the right click changed it.
menu_plan item_menu_plan(int show_type, const std::string& row_name, const menu_row& row,
                         const menu_selection& selection, bool clipboard_filled);

// The menu of a right click on the list beside its rows. A list menu's row
// commands act on the selection the user sees: the history's "打开" and "属性"
// on the one selected row, only_selected (the context names it), disabled
// otherwise; every other list menu sets the context to the list's name, so no
// command acts on the row of an earlier item menu.
menu_plan list_menu_plan(int show_type, const std::string& list_name, const menu_selection& selection,
                         bool clipboard_filled, const std::string& only_selected = {});

// The "more" menu's hide/show and favourite items for the selection; first is
// the record of the selection's first entry (used when it holds one).
std::vector<std::pair<std::string, bool>> more_menu_visibility(const menu_selection& selection,
                                                               const menu_row& first);

// The icons of the three after-finish items for the action (0 none, 1 shut
// down, 2 sleep, 3 exit): the chosen one gets the check, 0 clears all three.
std::vector<std::pair<std::string, std::string>> after_finish_icons(int action);

// The action an after-finish item stands for (1 shut down, 2 sleep, 3 exit);
// 0 for any other item.
int after_finish_item_action(const std::string& item);
