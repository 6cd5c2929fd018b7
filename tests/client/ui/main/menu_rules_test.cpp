// The rules that pick a menu and set its items, case by case.
#include "main/menu_rules.h"

#include <gtest/gtest.h>

#include <map>

namespace {

// What a case expects of its menu: the items it names and their end states
// ('+' shown, '-' hidden, 'e' enabled, 'd' disabled, '=' left as the skin has
// it); items it does not name keep the skin's state too.
struct expectation {
    const char* item;
    char state;
};

// Each expectation is checked by calling the plan with a default that the expected state would
// contradict. The second argument to shown and is_enabled is what the plan returns for an item it
// does not set. So '+' passes only if the plan itself shows the item, and '-' passes only if the
// plan itself hides it.
void check(const menu_plan& plan, std::initializer_list<expectation> items) {
    for (const expectation& e : items) {
        SCOPED_TRACE(e.item);
        // A state character outside the five listed matches no case and checks nothing.
        switch (e.state) {
            case '+':
                EXPECT_TRUE(plan.shown(e.item, false));
                break;
            case '-':
                EXPECT_FALSE(plan.shown(e.item, true));
                break;
            case 'e':
                EXPECT_TRUE(plan.is_enabled(e.item, false));
                break;
            case 'd':
                EXPECT_FALSE(plan.is_enabled(e.item, true));
                break;
            case '=':
                // '=' needs both calls to echo their default, once with true and once with false.
                // That holds only when the plan sets neither the enabled state nor the visibility
                // of the item, so the skin's own state stands.
                EXPECT_TRUE(plan.is_enabled(e.item, true) && !plan.is_enabled(e.item, false));
                EXPECT_TRUE(plan.shown(e.item, true) && !plan.shown(e.item, false));
                break;
        }
    }
}

// Builds a menu_row in field order from dir_type, hidden and collect, all as text. Only "true" and
// "false" are expected as flag values; the more-menu test shows that any other text sets nothing.
menu_row row(const char* dir_type, const char* hidden = "false", const char* collect = "false") {
    return {dir_type, hidden, collect};
}

// Each case builds an item menu plan for one right-clicked row with the fixed context "row-7". It
// then checks the chosen skin, the context, the two flags and the named item states.
TEST(menu_rules, item_menus_by_view_row_and_selection) {
    // show_type selects the view: -1 is the folder view, and the cases use 8 for history, 9 for
    // favourites and 10 for the recycle bin. sel holds the selection counts, with count and hidden
    // as its first two fields. skin is the expected skin file, where empty means no menu.
    struct item_case {
        const char* what;
        int show_type;
        menu_row r;
        menu_selection sel;
        bool clipboard;
        const char* skin;
        bool resize;
        bool select_row;
        std::initializer_list<expectation> items;
    };
    // Mixed selections set both items of a pair. With {3, 1, 2}, one hidden and two favourites
    // among three rows, Hide, Show, AddFavorite and RemoveFavorite are all shown. With {3, 0, 3},
    // AddFavorite is hidden. The row's dir_type picks the skin: "1" and "10" have their own skin
    // in any view, while "2" gives none.
    const item_case cases[] = {
        {"one plain row, visible, no favourite, empty clipboard",
         -1,
         row("0"),
         {1, 0, 0},
         false,
         "NormalFileItemMenu.xml",
         true,
         false,
         {{"menuFileListItemHide", '+'},
          {"menuFileListItemShow", '-'},
          {"menuFileListItemAddFavorite", '+'},
          {"menuFileListItemRemoveFavorite", '-'},
          {"menuFileListItemPaste", 'd'},
          {"menuFileListItemRename", 'e'},
          {"menuFileListItemProfile", 'e'}}},
        {"one hidden favourite after a copy",
         3,
         row("0", "true", "true"),
         {1, 1, 1},
         true,
         "NormalFileItemMenu.xml",
         true,
         false,
         {{"menuFileListItemHide", '-'},
          {"menuFileListItemShow", '+'},
          {"menuFileListItemAddFavorite", '-'},
          {"menuFileListItemRemoveFavorite", '+'},
          {"menuFileListItemPaste", 'e'}}},
        {"three rows, all hidden, none favourite",
         -1,
         row("0", "true"),
         {3, 3, 0},
         false,
         "NormalFileItemMenu.xml",
         true,
         false,
         {{"menuFileListItemHide", '-'},
          {"menuFileListItemShow", '+'},
          {"menuFileListItemAddFavorite", '+'},
          {"menuFileListItemRemoveFavorite", '-'},
          {"menuFileListItemRename", 'd'},
          {"menuFileListItemProfile", 'd'}}},
        {"three rows, one hidden, two favourites",
         7,
         row("0"),
         {3, 1, 2},
         false,
         "NormalFileItemMenu.xml",
         true,
         false,
         {{"menuFileListItemHide", '+'},
          {"menuFileListItemShow", '+'},
          {"menuFileListItemAddFavorite", '+'},
          {"menuFileListItemRemoveFavorite", '+'}}},
        {"three rows, all favourites",
         -1,
         row("0"),
         {3, 0, 3},
         false,
         "NormalFileItemMenu.xml",
         true,
         false,
         {{"menuFileListItemAddFavorite", '-'}, {"menuFileListItemRemoveFavorite", '+'}}},
        {"a special folder in the folder view",
         -1,
         row("1", "false", "true"),
         {0, 0, 0},
         false,
         "NormalFileItemMenu_1.xml",
         true,
         false,
         {{"menuFileListItemAddFavorite", '-'}, {"menuFileListItemRemoveFavorite", '+'}}},
        {"a fixed item in the folder view",
         -1,
         row("10"),
         {0, 0, 0},
         false,
         "NormalFileItemMenu_10.xml",
         false,
         false,
         {}},
        {"an unknown kind of row opens nothing", -1, row("2"), {0, 0, 0}, false, "", false, false, {}},
        {"one favourite in the favourites view",
         9,
         row("0", "false", "true"),
         {1, 0, 1},
         false,
         "FavoriteFileItemMenu.xml",
         true,
         false,
         {{"menuFileListItemHide", '+'},
          {"menuFileListItemShow", '-'},
          {"menuFileListItemRemoveFavorite", '+'},
          {"menuFileListItemRename", 'e'}}},
        {"a row no longer a favourite in the favourites view",
         9,
         row("0", "true", "false"),
         {1, 1, 0},
         false,
         "FavoriteFileItemMenu.xml",
         true,
         false,
         {{"menuFileListItemHide", '-'},
          {"menuFileListItemShow", '+'},
          {"menuFileListItemRemoveFavorite", '-'}}},
        {"several favourites",
         9,
         row("0"),
         {2, 1, 2},
         false,
         "FavoriteFileItemMenu.xml",
         true,
         false,
         {{"menuFileListItemHide", '+'},
          {"menuFileListItemShow", '+'},
          {"menuFileListItemRemoveFavorite", '+'},
          {"menuFileListItemRename", 'd'},
          {"menuFileListItemProfile", 'd'}}},
        {"a special folder among the favourites",
         9,
         row("1"),
         {0, 0, 0},
         false,
         "NormalFileItemMenu_1.xml",
         true,
         false,
         {{"menuFileListItemAddFavorite", '+'}, {"menuFileListItemRemoveFavorite", '-'}}},
        {"a fixed item among the favourites joins the selection",
         9,
         row("10"),
         {0, 0, 0},
         false,
         "NormalFileItemMenu_10.xml",
         false,
         true,
         {}},
        {"history with a selection",
         8,
         row("0"),
         {1, 0, 0},
         false,
         "HistoryFileItemMenu.xml",
         false,
         false,
         {{"menuHistoryListItemOpen", 'e'},
          {"menuHistoryListItemDownload", 'e'},
          {"menuDeleteHistoryItem", 'e'},
          {"menuHistoryListItemProfile", 'e'},
          {"menuClearHistory", 'e'}}},
        {"history without a selection",
         8,
         row("1"),
         {0, 0, 0},
         false,
         "HistoryFileItemMenu.xml",
         false,
         false,
         {{"menuHistoryListItemOpen", 'd'},
          {"menuHistoryListItemDownload", 'd'},
          {"menuDeleteHistoryItem", 'd'},
          {"menuHistoryListItemProfile", 'd'},
          {"menuClearHistory", 'e'}}},
        {"recycle bin with a selection",
         10,
         row("0"),
         {2, 0, 0},
         false,
         "RecycleFileItemMenu.xml",
         false,
         false,
         {{"menuDeleteRecycleItem", 'e'},
          {"menuRecoveryRecycleItem", 'e'},
          {"menuClearRecycle", 'd'},
          {"menuFileListFlush", '='}}},
        {"recycle bin without a selection",
         10,
         row("0"),
         {0, 0, 0},
         false,
         "RecycleFileItemMenu.xml",
         false,
         false,
         {{"menuDeleteRecycleItem", 'd'},
          {"menuRecoveryRecycleItem", 'd'},
          {"menuClearRecycle", 'e'},
          {"menuFileListFlush", '='}}},
    };
    // SCOPED_TRACE puts the case's text into any failure message, so a failing row of the table
    // can be identified.
    for (const item_case& c : cases) {
        SCOPED_TRACE(c.what);
        const menu_plan plan = item_menu_plan(c.show_type, "row-7", c.r, c.sel, c.clipboard);
        EXPECT_EQ(plan.skin, c.skin);
        // The plan carries the row context only when a skin was chosen. The case with an unknown
        // row kind expects both the skin and the context to be empty.
        EXPECT_EQ(plan.context, plan.skin.empty() ? "" : "row-7");
        EXPECT_EQ(plan.resize, c.resize);
        // Only the case of a fixed item (dir_type "10") in the favourites view expects select_row.
        // The same item in the folder view does not.
        EXPECT_EQ(plan.select_row, c.select_row);
        check(plan, c.items);
    }
}

// List menus are built for a click on empty space in the list. Every case passes "fileList" as the
// list name and checks that the plan names it, except in one history case.
TEST(menu_rules, list_menus_by_view_and_every_one_names_the_list) {
    struct list_case {
        const char* what;
        int show_type;
        menu_selection sel;
        bool clipboard;
        const char* skin;
        std::initializer_list<expectation> items;
    };
    // Paste depends on the clipboard only in the folder view. In a category view and in search
    // results, Paste is disabled even after a copy. In history, Open and Profile need exactly one
    // selected row: {2, 0, 0} disables them, while Download and Delete stay enabled.
    const list_case cases[] = {
        {"folder view after a copy",
         -1,
         {},
         true,
         "NormalFileListMenu.xml",
         {{"menuFileListPaste", 'e'}, {"menuFileListUploadFile", '='}, {"menuFileListMakeDirectory", '='}}},
        {"folder view, nothing copied",
         -1,
         {},
         false,
         "NormalFileListMenu.xml",
         {{"menuFileListPaste", 'd'}}},
        {"a category view",
         1,
         {},
         true,
         "NormalFileListMenu.xml",
         {{"menuFileListUploadFile", 'd'},
          {"menuFileListUploadFolder", 'd'},
          {"menuFileListMakeDirectory", 'd'},
          {"menuFileListPaste", 'd'},
          {"menuFileListFlush", '='}}},
        {"search results", 7, {}, true, "NormalFileListMenu.xml", {{"menuFileListPaste", 'd'}}},
        {"favourites", 9, {2, 0, 2}, true, "FavoriteFileListMenu.xml", {{"menuFileListFlush", '='}}},
        {"history, nothing selected",
         8,
         {},
         false,
         "HistoryFileListMenu.xml",
         {{"menuHistoryListItemOpen", 'd'}, {"menuClearHistory", 'e'}}},
        {"history, rows selected",
         8,
         {2, 0, 0},
         false,
         "HistoryFileListMenu.xml",
         {{"menuHistoryListItemOpen", 'd'},
          {"menuHistoryListItemProfile", 'd'},
          {"menuHistoryListItemDownload", 'e'},
          {"menuDeleteHistoryItem", 'e'}}},
        {"history, one row selected",
         8,
         {1, 0, 0},
         false,
         "HistoryFileListMenu.xml",
         {{"menuHistoryListItemOpen", 'e'}, {"menuHistoryListItemProfile", 'e'}}},
        {"recycle bin, nothing selected",
         10,
         {},
         false,
         "RecycleFileListMenu.xml",
         {{"menuClearRecycle", 'e'}}},
        {"recycle bin, rows selected",
         10,
         {1, 0, 0},
         false,
         "RecycleFileListMenu.xml",
         {{"menuClearRecycle", 'd'}}},
    };
    for (const list_case& c : cases) {
        SCOPED_TRACE(c.what);
        // The one selected row's id, as the window gives it.
        const std::string only = c.sel.count == 1 ? "seen" : "";
        const menu_plan plan = list_menu_plan(c.show_type, "fileList", c.sel, c.clipboard, only);
        // For every history case, whatever its item list says, Open and Profile must be enabled
        // exactly when one row is selected.
        if (c.show_type == 8) {
            const bool one = c.sel.count == 1;
            EXPECT_EQ(plan.is_enabled("menuHistoryListItemOpen"), one);
            EXPECT_EQ(plan.is_enabled("menuHistoryListItemProfile"), one);
        }
        EXPECT_EQ(plan.skin, c.skin);
        // The one selected row, or no row: never the row of an earlier item menu.
        EXPECT_EQ(plan.context, c.show_type == 8 && !only.empty() ? "seen" : "fileList");
        // No list menu in this table asks for a resize or a row selection.
        EXPECT_FALSE(plan.resize);
        EXPECT_FALSE(plan.select_row);
        check(plan, c.items);
    }
}

// more_menu_visibility yields pairs of item name and shown flag. Building a map from them makes
// the comparison ignore order, and an empty map means every item keeps the skin's state.
TEST(menu_rules, more_menu_follows_one_record_or_the_counts) {
    using v = std::map<std::string, bool>;
    struct more_case {
        menu_selection sel;
        menu_row first;
        v expected;
    };
    // With one selected row, the row's own flags decide. With several rows, only the counts
    // decide: {4, 0, 0} ignores the first row's "true" flags, and {3, 3, 1} hides Hide and shows
    // both favourite items. An empty selection sets nothing.
    const more_case cases[] = {
        {{1, 0, 0},
         row("0"),
         {{"menuFileListItemHide", true},
          {"menuFileListItemShow", false},
          {"menuFileListItemAddFavorite", true},
          {"menuFileListItemRemoveFavorite", false}}},
        {{1, 1, 1},
         row("0", "true", "true"),
         {{"menuFileListItemHide", false},
          {"menuFileListItemShow", true},
          {"menuFileListItemAddFavorite", false},
          {"menuFileListItemRemoveFavorite", true}}},
        // A flag of another text leaves its pair as the skin has it.
        {{1, 0, 0}, row("0", "", "yes"), {}},
        {{3, 3, 1},
         row("0"),
         {{"menuFileListItemHide", false},
          {"menuFileListItemShow", true},
          {"menuFileListItemAddFavorite", true},
          {"menuFileListItemRemoveFavorite", true}}},
        {{4, 0, 0},
         row("0", "true", "true"),
         {{"menuFileListItemHide", true},
          {"menuFileListItemShow", false},
          {"menuFileListItemAddFavorite", true},
          {"menuFileListItemRemoveFavorite", false}}},
        {{0, 0, 0}, row("0"), {}},
    };
    for (const more_case& c : cases) {
        const auto got = more_menu_visibility(c.sel, c.first);
        // The count and hidden values are printed to tell the failing case apart, since this table
        // has no case text.
        EXPECT_EQ(v(got.begin(), got.end()), c.expected) << c.sel.count << " " << c.sel.hidden;
    }
}

TEST(menu_rules, after_finish_items_and_their_one_check) {
    // Each of the three after-finish items maps to its own action number. Any other name maps to
    // 0, including the name of the menu that holds them.
    EXPECT_EQ(after_finish_item_action("menuShutdownAfterFinish"), 1);
    EXPECT_EQ(after_finish_item_action("menuSleepAfterFinish"), 2);
    EXPECT_EQ(after_finish_item_action("menuExitAfterFinish"), 3);
    EXPECT_EQ(after_finish_item_action("menuExit"), 0);
    EXPECT_EQ(after_finish_item_action("menuOperationAfterFinish"), 0);

    using icons = std::vector<std::pair<std::string, std::string>>;
    // For action 2, only the sleep item is listed, carrying the check image. Action 0 lists all
    // three items with an empty image, which clears their checks. An action beyond the three known
    // ones lists nothing.
    EXPECT_EQ(after_finish_icons(2), (icons{{"menuSleepAfterFinish", "RES/Menu/check.png"}}));
    EXPECT_EQ(
        after_finish_icons(0),
        (icons{{"menuShutdownAfterFinish", ""}, {"menuSleepAfterFinish", ""}, {"menuExitAfterFinish", ""}}));
    EXPECT_TRUE(after_finish_icons(4).empty());
}

}  // namespace
