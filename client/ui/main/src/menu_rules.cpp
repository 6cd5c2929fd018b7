/*
 * Works out, from the list's show type, the clicked row's flags and the selection counts, which
 * context-menu skin to load and which items to show or enable. Builders append (item, flag)
 * changes to a menu_plan's visible and enabled lists in order. shown and is_enabled read those
 * lists back by searching from the end, so a later entry for an item overrides an earlier one, and
 * items never listed keep the skin's default. item_menu_plan and list_menu_plan dispatch on the
 * show type, more_menu_visibility applies the same hide and favourite rules to a separate menu,
 * and the after-finish helpers map between an action number and its menu item.
 */
#include "main/menu_rules.h"

namespace {

using changes = std::vector<std::pair<std::string, bool>>;

constexpr const char* hide_item = "menuFileListItemHide";
constexpr const char* show_item = "menuFileListItemShow";
constexpr const char* add_favorite_item = "menuFileListItemAddFavorite";
constexpr const char* remove_favorite_item = "menuFileListItemRemoveFavorite";

// A pair of items of which one undoes the other, following one record's flag:
// "true" offers only the undo, "false" only the do; any other text changes nothing.
void pair_by_flag(changes& out, const std::string& flag, const char* do_item, const char* undo_item) {
    if (flag == "true") {
        out.emplace_back(do_item, false);
        out.emplace_back(undo_item, true);
    } else if (flag == "false") {
        out.emplace_back(do_item, true);
        out.emplace_back(undo_item, false);
    }
}

// The same pair over several entries, `marked` of `all` having the flag:
// the do while some lack it, the undo while some have it.
void pair_by_count(changes& out, std::size_t marked, std::size_t all, const char* do_item,
                   const char* undo_item) {
    // Example: with 3 selected and 2 hidden, hide is shown (2 != 3) and show is shown; with 3 of 3
    // hidden only show is offered; with none hidden only hide is offered.
    if (marked == 0) {
        out.emplace_back(do_item, true);
        out.emplace_back(undo_item, false);
    } else {
        out.emplace_back(do_item, marked != all);
        out.emplace_back(undo_item, true);
    }
}

// Callers pass true only for a single selection, so rename and properties are disabled for several
// entries.
void rename_and_profile(changes& out, bool enabled) {
    out.emplace_back("menuFileListItemRename", enabled);
    out.emplace_back("menuFileListItemProfile", enabled);
}

// Every history item except clearing needs at least one selected row; clearing stays enabled even
// when nothing is selected.
void history_rule(menu_plan& plan, const menu_selection& selection) {
    const bool any = selection.count > 0;
    for (const char* item : {"menuHistoryListItemOpen", "menuHistoryListItemDownload",
                             "menuDeleteHistoryItem", "menuHistoryListItemProfile"})
        plan.enabled.emplace_back(item, any);
    plan.enabled.emplace_back("menuClearHistory", true);
}

// Directory type "0" gets the paste, hide and favourite rules, type "1" only the favourite pair,
// and type "10" only its skin. Any other type leaves the skin empty, which item_menu_plan treats
// as no context.
menu_plan normal_item_menu(const menu_row& row, const menu_selection& selection, bool clipboard_filled) {
    menu_plan plan;
    if (row.dir_type == "0") {
        plan.skin = "NormalFileItemMenu.xml";
        plan.enabled.emplace_back("menuFileListItemPaste", clipboard_filled);
        // Any count other than one, including zero, takes the counted branch, which reads the
        // selection totals instead of the clicked row's flags.
        if (selection.count == 1) {
            pair_by_flag(plan.visible, row.hidden, hide_item, show_item);
            pair_by_flag(plan.visible, row.collect, add_favorite_item, remove_favorite_item);
            rename_and_profile(plan.enabled, true);
        } else {
            pair_by_count(plan.visible, selection.hidden, selection.count, hide_item, show_item);
            pair_by_count(plan.visible, selection.collect, selection.count, add_favorite_item,
                          remove_favorite_item);
            rename_and_profile(plan.enabled, false);
        }
        plan.resize = true;
    } else if (row.dir_type == "1") {
        plan.skin = "NormalFileItemMenu_1.xml";
        pair_by_flag(plan.visible, row.collect, add_favorite_item, remove_favorite_item);
        plan.resize = true;
    } else if (row.dir_type == "10") {
        plan.skin = "NormalFileItemMenu_10.xml";
    }
    return plan;
}

// Follows normal_item_menu, except that type "0" has no add-favourite item and type "10" also asks
// for the row to be selected.
menu_plan favorite_item_menu(const menu_row& row, const menu_selection& selection) {
    menu_plan plan;
    if (row.dir_type == "0") {
        plan.skin = "FavoriteFileItemMenu.xml";
        if (selection.count == 1) {
            pair_by_flag(plan.visible, row.hidden, hide_item, show_item);
            // A single entry hides remove for "false" and shows it for "true"; any other text
            // leaves the skin default.
            if (row.collect == "true")
                plan.visible.emplace_back(remove_favorite_item, true);
            else if (row.collect == "false")
                plan.visible.emplace_back(remove_favorite_item, false);
            rename_and_profile(plan.enabled, true);
        } else {
            pair_by_count(plan.visible, selection.hidden, selection.count, hide_item, show_item);
            // Several entries in the favourite list always offer remove, whatever their counted
            // collect flags.
            plan.visible.emplace_back(remove_favorite_item, true);
            rename_and_profile(plan.enabled, false);
        }
        plan.resize = true;
    } else if (row.dir_type == "1") {
        plan.skin = "NormalFileItemMenu_1.xml";
        pair_by_flag(plan.visible, row.collect, add_favorite_item, remove_favorite_item);
        plan.resize = true;
    } else if (row.dir_type == "10") {
        plan.select_row = true;
        plan.skin = "NormalFileItemMenu_10.xml";
    }
    return plan;
}

template <class V>
bool lookup(const std::vector<std::pair<std::string, V>>& list, const std::string& item, bool fallback) {
    // The last change of an item is the one that holds.
    for (auto it = list.rbegin(); it != list.rend(); ++it)
        if (it->first == item) return it->second;
    // Items the plan never touched return the caller's skin default.
    return fallback;
}

}  // namespace

bool menu_plan::shown(const std::string& item, bool skin_default) const {
    return lookup(visible, item, skin_default);
}

bool menu_plan::is_enabled(const std::string& item, bool skin_default) const {
    return lookup(enabled, item, skin_default);
}

// Show type 9 uses the favourite rules, 8 the history rule, 10 the recycle rule, and any other
// value the normal rules.
menu_plan item_menu_plan(int show_type, const std::string& row_name, const menu_row& row,
                         const menu_selection& selection, bool clipboard_filled) {
    menu_plan plan;
    switch (show_type) {
        case 9:
            plan = favorite_item_menu(row, selection);
            break;
        case 8:
            plan.skin = "HistoryFileItemMenu.xml";
            history_rule(plan, selection);
            break;
        case 10: {
            plan.skin = "RecycleFileItemMenu.xml";
            const bool any = selection.count > 0;
            plan.enabled.emplace_back("menuDeleteRecycleItem", any);
            plan.enabled.emplace_back("menuRecoveryRecycleItem", any);
            // Clearing the recycle list is enabled only when nothing is selected, the reverse of
            // delete and recover.
            plan.enabled.emplace_back("menuClearRecycle", !any);
            break;
        }
        default:
            plan = normal_item_menu(row, selection, clipboard_filled);
            break;
    }
    // The row name becomes the context only when a skin was chosen, so an unknown directory type
    // yields a plan with no skin and no context.
    if (!plan.skin.empty()) plan.context = row_name;
    return plan;
}

menu_plan list_menu_plan(int show_type, const std::string& list_name, const menu_selection& selection,
                         bool clipboard_filled, const std::string& only_selected) {
    menu_plan plan;
    plan.context = list_name;
    switch (show_type) {
        case 10:
            plan.skin = "RecycleFileListMenu.xml";
            plan.enabled.emplace_back("menuClearRecycle", selection.count == 0);
            break;
        case 8: {
            plan.skin = "HistoryFileListMenu.xml";
            history_rule(plan, selection);
            // Opening and properties are for one item: the one selected.
            const bool one = selection.count == 1 && !only_selected.empty();
            // These entries come after the ones history_rule just added, so the last-wins lookup
            // makes them override. For example, with two rows selected history_rule enables Open,
            // but this entry disables it.
            plan.enabled.emplace_back("menuHistoryListItemOpen", one);
            plan.enabled.emplace_back("menuHistoryListItemProfile", one);
            // With a single selection the selected item's name replaces the list name as the
            // context.
            if (one) plan.context = only_selected;
            break;
        }
        case 9:
            plan.skin = "FavoriteFileListMenu.xml";
            break;
        default:
            plan.skin = "NormalFileListMenu.xml";
            // Only show type -1 enables paste from the clipboard state; every other default type
            // disables upload, new folder and paste.
            if (show_type == -1) {
                plan.enabled.emplace_back("menuFileListPaste", clipboard_filled);
            } else {
                for (const char* item : {"menuFileListUploadFile", "menuFileListUploadFolder",
                                         "menuFileListMakeDirectory", "menuFileListPaste"})
                    plan.enabled.emplace_back(item, false);
            }
            break;
    }
    return plan;
}

std::vector<std::pair<std::string, bool>> more_menu_visibility(const menu_selection& selection,
                                                               const menu_row& first) {
    changes out;
    // An empty selection matches neither branch and yields no changes.
    if (selection.count == 1) {
        pair_by_flag(out, first.hidden, hide_item, show_item);
        pair_by_flag(out, first.collect, add_favorite_item, remove_favorite_item);
    } else if (selection.count > 1) {
        pair_by_count(out, selection.hidden, selection.count, hide_item, show_item);
        pair_by_count(out, selection.collect, selection.count, add_favorite_item, remove_favorite_item);
    }
    return out;
}

namespace {
// The order matters: an item's index plus one is its action number, which both after_finish_icons
// and after_finish_item_action rely on.
constexpr const char* after_finish_items[] = {"menuShutdownAfterFinish", "menuSleepAfterFinish",
                                              "menuExitAfterFinish"};
}

std::vector<std::pair<std::string, std::string>> after_finish_icons(int action) {
    std::vector<std::pair<std::string, std::string>> out;
    // Action 0 clears every check icon, and 1 to 3 checks only that item (for example, 2 checks
    // the sleep item). Any other value returns no changes.
    if (action == 0) {
        for (const char* item : after_finish_items) out.emplace_back(item, "");
    } else if (action >= 1 && action <= 3) {
        out.emplace_back(after_finish_items[action - 1], "RES/Menu/check.png");
    }
    return out;
}

// This is the inverse of the table order above; an unknown name maps to 0.
int after_finish_item_action(const std::string& item) {
    for (int i = 0; i < 3; ++i)
        if (item == after_finish_items[i]) return i + 1;
    return 0;
}
