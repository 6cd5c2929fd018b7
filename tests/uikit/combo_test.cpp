// The combo box: items from the skin, the drop list as a popup window, and
// "itemselect" on a user's choice only.
#include <algorithm>

#include "kit_fixture.h"
#include "ui_wait.h"
#include "uikit/automation.h"
#include "uikit/combo.h"

using namespace uikit;

TEST(combo, the_drop_list_shows_the_items_and_a_choice_raises_itemselect) {
    sample_window w("SampleTree.xml", "SampleTreeWnd");
    ASSERT_TRUE(w.create(nullptr, "combo"));
    auto* box = w.find<combo>("comboTaskCount");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->count(), 6u);
    EXPECT_EQ(box->cur_sel(), -1);
    // A programmatic selection is silent.
    EXPECT_TRUE(box->select(2));
    EXPECT_EQ(box->text(), " 2");
    EXPECT_FALSE(box->select(6));

    automation::driver drive;
    ASSERT_TRUE(drive.click(w.id(), "comboTaskCount"));
    window* drop = box->drop_window();
    ASSERT_NE(drop, nullptr);
    int drop_id = drive.find_window("ComboDrop", "", 0);
    ASSERT_EQ(drop_id, drop->id());
    // Below the combo, as wide as it, the current item marked.
    rect b = box->bounds();
    EXPECT_EQ(drop->position(), (point{w.position().x + b.left, w.position().y + b.bottom}));
    EXPECT_EQ(drop->client_size().width, b.width());
    auto rows = drive.rows(drop_id, "comboDropList");
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->rows.size(), 6u);
    EXPECT_EQ(rows->rows[0].text, " 智能");
    EXPECT_EQ(rows->current, 2);

    ASSERT_TRUE(drive.select_row(drop_id, "comboDropList", 4));
    EXPECT_EQ(box->cur_sel(), 4);
    EXPECT_EQ(box->drop_window(), nullptr);
    EXPECT_TRUE(test_support::eventually_on_ui([&] { return !drive.window(drop_id); }));
    auto seen = w.seen();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "itemselect:comboTaskCount"), 1);

    // A click outside the open list closes it and chooses nothing.
    ASSERT_TRUE(box->open_drop());
    drop = box->drop_window();
    drop->input_button({-20, -20}, true);
    EXPECT_EQ(box->drop_window(), nullptr);
    EXPECT_EQ(box->cur_sel(), 4);
}
