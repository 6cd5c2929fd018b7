// The list control over the sample list skin: rows from an item skin, the
// header, selection, hover, scrolling and the order of the notifications.
#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

#include "kit_fixture.h"
#include "ui_wait.h"
#include "uikit/automation.h"
#include "uikit/button.h"
#include "uikit/list.h"

using namespace uikit;

namespace {

// A control that says when it is destroyed.
struct destruction_watch : control {
    explicit destruction_watch(bool& destroyed) : destroyed(destroyed) {}
    ~destruction_watch() override { destroyed = true; }
    bool& destroyed;
};

struct list_window : ::testing::Test {
    sample_window w{"SampleList.xml", "SampleListWnd"};
    list* files = nullptr;

    void SetUp() override {
        ASSERT_TRUE(w.create(nullptr, "list"));
        files = w.find<list>("fileList");
        ASSERT_NE(files, nullptr);
    }
    void TearDown() override { w.close(); }

    void fill(int n) {
        for (int i = 0; i < n; ++i) {
            auto* row = files->append_from_skin("SampleListItem.xml");
            ASSERT_NE(row, nullptr);
            row->set_name("id" + std::to_string(i));
            row->find("textFileName")->set_text("文件" + std::to_string(i) + ".txt");
            row->find("textModifyTime")->set_text("2026-12-14 10:00");
            row->find("textFileSize")->set_text(std::to_string(i) + "KB");
        }
    }
    point row_point(int index) {
        files->ensure_visible(index);
        return files->item_at(static_cast<std::size_t>(index))->bounds().center();
    }
    void click(point p, unsigned mods = 0) {
        w.input_button(p, true, false, 1, mods);
        w.input_button(p, false, false, 1, mods);
    }
    // Notifications of the given types, in order.
    std::vector<std::string> seen(std::initializer_list<std::string> types) {
        std::vector<std::string> out;
        for (auto& s : w.seen())
            if (std::any_of(types.begin(), types.end(), [&](auto& t) { return s.rfind(t + ":", 0) == 0; }))
                out.push_back(s);
        return out;
    }
};

}  // namespace

TEST_F(list_window, rows_from_an_item_skin_are_counted_found_moved_and_removed) {
    fill(5);
    EXPECT_EQ(files->count(), 5u);
    EXPECT_EQ(files->header()->count(), 3u);  // the header is no row
    control* third = files->row("id2");
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(files->index_of(third), 2);
    EXPECT_EQ(files->item_at(2), third);
    EXPECT_EQ(files->row("missing"), nullptr);
    // Lookup by name reaches the header's check box and a row's controls.
    EXPECT_NE(w.find_control("checkboxSelectAll"), nullptr);
    EXPECT_EQ(third->find("textFileSize")->text(), "2KB");

    auto* inserted = files->insert_from_skin(0, "SampleListItem.xml");
    inserted->set_name("first");
    EXPECT_EQ(files->index_of(third), 3);
    EXPECT_TRUE(files->set_item_index(third, 0));
    EXPECT_EQ(files->item_at(0), third);
    EXPECT_EQ(files->item_at(1), inserted);
    EXPECT_TRUE(files->remove(inserted));
    EXPECT_EQ(files->count(), 5u);
    // Rows follow one another at their skin height below the 28-pixel header.
    rect list_box = files->bounds();
    EXPECT_EQ(files->item_at(0)->bounds().top, list_box.top + 1 + 28);
    EXPECT_EQ(files->item_at(1)->bounds().top, list_box.top + 1 + 28 + 32);
    files->remove_all();
    EXPECT_EQ(files->count(), 0u);
    EXPECT_EQ(files->cur_sel(), -1);
    EXPECT_EQ(files->append_from_skin("NoSuchItem.xml"), nullptr);
}

TEST_F(list_window, header_stretch_resizes_the_columns_of_every_row) {
    fill(40);
    auto* name = w.find_control("headerFileName");
    auto* time = w.find_control("headerFileModifyTime");
    auto columns_match = [&](int row) {
        auto* r = files->item_at(static_cast<std::size_t>(row));
        files->ensure_visible(row);
        return r->find("columnName")->bounds().width() == name->bounds().width() &&
               r->find("textModifyTime")->bounds().left == time->bounds().left &&
               r->find("textModifyTime")->bounds().width() == time->bounds().width();
    };
    EXPECT_TRUE(columns_match(0));
    rect b = name->bounds();
    EXPECT_EQ(b.width(), 200);
    // Drag the right edge 40 pixels to the right.
    point edge{b.right - 2, b.center().y};
    w.input_mouse_move(edge);
    w.input_button(edge, true);
    w.input_mouse_move({edge.x + 20, edge.y});
    w.input_mouse_move({edge.x + 40, edge.y});
    w.input_button({edge.x + 40, edge.y}, false);
    EXPECT_EQ(name->bounds().width(), 240);
    EXPECT_EQ(seen({"headerstretch", "headerclick"}),
              (std::vector<std::string>{"headerstretch:headerFileName", "headerstretch:headerFileName"}));
    EXPECT_TRUE(columns_match(0));
    EXPECT_TRUE(columns_match(39));  // a row laid out only after the drag
    // Wider than the view now: the horizontal bar appears.
    EXPECT_GT(files->scroll_range().width, 0);

    // A click inside the item is a header click, with the point.
    point clicked;
    w.on_notify = [&](notification& n) {
        if (n.type == "headerclick") clicked = n.where;
    };
    click(time->bounds().center());
    EXPECT_EQ(seen({"headerclick"}), (std::vector<std::string>{"headerclick:headerFileModifyTime"}));
    EXPECT_EQ(clicked, time->bounds().center());
    // The header's check box takes its own clicks.
    click(w.find_control("checkboxSelectAll")->bounds().center());
    EXPECT_TRUE(w.find<check_box>("checkboxSelectAll")->checked());
}

TEST_F(list_window, clicks_select_rows_and_notify_in_order) {
    fill(7);  // shorter than the view
    click(row_point(1));
    EXPECT_EQ(files->cur_sel(), 1);
    point p = row_point(1);
    w.input_button(p, true, false);
    w.input_button(p, false);
    w.input_button(p, true, true);  // the second press of a double click
    w.input_button(p, false);
    EXPECT_EQ(seen({"itemselect", "itemclick", "itemdbclick"}),
              (std::vector<std::string>{"itemselect:fileList", "itemclick:id1", "itemclick:id1",
                                        "itemdbclick:id1"}));

    // Ctrl adds and removes single rows, shift takes the range from the last plain or ctrl click.
    click(row_point(3), mod_control);
    EXPECT_EQ(files->selected_rows(), (std::vector<int>{1, 3}));
    click(row_point(6), mod_shift);
    EXPECT_EQ(files->selected_rows(), (std::vector<int>{3, 4, 5, 6}));
    click(row_point(4), mod_control);
    EXPECT_EQ(files->selected_rows(), (std::vector<int>{3, 5, 6}));
    files->set_focus();
    w.input_key('A', mod_control);
    EXPECT_EQ(files->selected_rows().size(), 7u);
    click(row_point(2));
    EXPECT_EQ(files->selected_rows(), (std::vector<int>{2}));
    w.input_key(key_down);
    EXPECT_EQ(files->cur_sel(), 3);
    // The selected row is painted in the item colour.
    auto picture = w.render();
    point c = files->item_at(3)->bounds().center();
    EXPECT_EQ(picture->pixel(files->item_at(3)->bounds().right - 3, c.y), 0xFFDDEEFFu);

    // Right clicks: on a row, and on the empty part of the list.
    w.input_button(row_point(0), true, false, 3);
    rect view = files->bounds();
    w.input_button({view.left + 50, view.bottom - 10}, true, false, 3);
    EXPECT_EQ(seen({"itemrclick", "listrclick"}),
              (std::vector<std::string>{"itemrclick:id0", "listrclick:fileList"}));
    // A click on a row's check box goes to the box, not to the row.
    auto* box = files->item_at(5)->find("checkboxSelectItem");
    click(box->bounds().center());
    EXPECT_TRUE(dynamic_cast<check_box*>(box)->checked());
    EXPECT_EQ(files->cur_sel(), 3);
}

// A right press is the row's wherever it lands on the row, also on a control
// that takes the left press itself: the list raises "itemrclick" for that row.
TEST_F(list_window, a_right_press_on_a_control_in_a_row_is_the_rows) {
    fill(4);
    auto* box = files->item_at(2)->find("checkboxSelectItem");
    const point on_box = box->bounds().center();
    ASSERT_EQ(w.control_at(on_box), box) << "the box takes the pointer itself";
    w.input_button(on_box, true, false, 3);
    w.input_button(on_box, false, false, 3);
    w.input_button(row_point(1), true, false, 3);
    EXPECT_EQ(seen({"itemrclick", "listrclick"}),
              (std::vector<std::string>{"itemrclick:id2", "itemrclick:id1"}));
    EXPECT_FALSE(dynamic_cast<check_box*>(box)->checked()) << "a right press is no click on the box";
}

TEST_F(list_window, hover_follows_the_pointer_and_survives_a_removed_row) {
    fill(4);
    w.input_mouse_move(row_point(0));
    w.input_mouse_move(row_point(1));
    EXPECT_EQ(files->hot_row(), 1);
    EXPECT_EQ(seen({"itemmouseenter", "itemmouseleave"}),
              (std::vector<std::string>{"itemmouseenter:id0", "itemmouseleave:id0", "itemmouseenter:id1"}));
    // The pointer rests: "itemhover" once.
    EXPECT_TRUE(test_support::eventually_on_ui([&] { return !seen({"itemhover"}).empty(); }));
    EXPECT_EQ(seen({"itemhover"}), (std::vector<std::string>{"itemhover:id1"}));
    auto picture = w.render();
    EXPECT_EQ(picture->pixel(files->item_at(1)->bounds().right - 3, row_point(1).y), 0xFFF2F7FDu);

    // The hovered row goes: no notification names it any more, and the next move finds the row now there.
    point p = row_point(1);
    files->remove_at(1);
    EXPECT_EQ(files->hot_row(), -1);
    w.render();
    w.input_mouse_move({p.x + 1, p.y});
    EXPECT_EQ(files->hot_row(), 1);
    EXPECT_EQ(seen({"itemmouseenter", "itemmouseleave"}).back(), "itemmouseenter:id2");
    w.input_mouse_leave();
    EXPECT_EQ(files->hot_row(), -1);
}

// A notification's sender may have gone with its row meanwhile: the window
// says whether a control is still in its tree, and the list which row holds
// one, from its address alone, so a control that was taken out, deleted or
// moved to another window is never followed (the sanitizer builds see any
// read of one). The header is no row.
TEST_F(list_window, a_control_is_traced_to_its_row_by_address_until_the_row_leaves) {
    fill(4);
    control* row = files->item_at(2);
    control* box = row->find("checkboxSelectItem");
    control* header_box = w.find_control("checkboxSelectAll");
    ASSERT_NE(box, nullptr);
    ASSERT_NE(header_box, nullptr);
    EXPECT_TRUE(w.holds_control(box));
    EXPECT_EQ(files->child_holding(box), row);
    EXPECT_EQ(files->child_holding(row), row);
    EXPECT_TRUE(w.holds_control(header_box));
    EXPECT_EQ(files->child_holding(header_box), nullptr);
    EXPECT_EQ(files->child_holding(w.find_control("textFileName", 0)), files->item_at(0));

    auto taken = files->take(row);
    EXPECT_FALSE(w.holds_control(box));
    EXPECT_EQ(files->child_holding(box), nullptr);
    files->add_at(0, std::move(taken));
    EXPECT_TRUE(w.holds_control(box));
    EXPECT_EQ(files->child_holding(box), row);

    sample_window other{"SampleList.xml", "SampleListWnd"};
    ASSERT_TRUE(other.create(nullptr, "other list"));
    auto* other_files = other.find<list>("fileList");
    ASSERT_NE(other_files, nullptr);
    other_files->add(files->take(row));
    EXPECT_FALSE(w.holds_control(box));
    EXPECT_EQ(files->child_holding(box), nullptr);
    EXPECT_TRUE(other.holds_control(box));
    EXPECT_EQ(other_files->child_holding(box), row);
    other_files->remove(row);
    EXPECT_FALSE(other.holds_control(box));
    EXPECT_EQ(other_files->child_holding(box), nullptr);
    EXPECT_EQ(other_files->child_holding(row), nullptr);
    other.close();

    std::vector<control*> boxes;
    for (std::size_t i = 0; i < files->count(); ++i)
        boxes.push_back(files->item_at(i)->find("checkboxSelectItem"));
    files->remove(files->item_at(0));
    EXPECT_FALSE(w.holds_control(boxes[0]));
    EXPECT_EQ(files->child_holding(boxes[0]), nullptr);
    EXPECT_EQ(files->child_holding(boxes[1]), files->item_at(0));
    files->remove_all();
    for (control* gone : boxes) {
        EXPECT_FALSE(w.holds_control(gone));
        EXPECT_EQ(files->child_holding(gone), nullptr);
    }
    EXPECT_TRUE(w.holds_control(header_box));
    EXPECT_FALSE(w.holds_control(nullptr));
}

// The window remembers what a lookup by name found, yet always gives what a
// walk of the tree gives: the first control of that name in the tree's order,
// also after controls join it, leave it, are renamed or move.
TEST_F(list_window, a_lookup_by_name_follows_rows_that_join_leave_move_and_are_renamed) {
    fill(3);
    auto first_label = [&] { return files->item_at(0)->find("textFileName"); };
    auto looked_up = [&] { return w.find_control("textFileName", 0); };
    EXPECT_EQ(looked_up(), first_label());
    files->insert_from_skin(0, "SampleListItem.xml");
    EXPECT_EQ(looked_up(), first_label());
    ASSERT_TRUE(files->set_item_index(files->item_at(2), 0));
    EXPECT_EQ(looked_up(), first_label());
    ASSERT_TRUE(
        files->reorder_rows({files->item_at(3), files->item_at(2), files->item_at(1), files->item_at(0)}));
    EXPECT_EQ(looked_up(), first_label());
    ASSERT_TRUE(files->remove(files->item_at(0)));
    EXPECT_EQ(looked_up(), first_label());
    control* second_label = files->item_at(1)->find("textFileName");
    first_label()->set_name("textOther");
    EXPECT_EQ(looked_up(), second_label);

    // What was not found is found once a control of that name joins or is renamed so.
    EXPECT_EQ(w.find_control("textLate", 0), nullptr);
    std::unique_ptr<control> late = w.build("SampleListItem.xml");
    ASSERT_NE(late, nullptr);
    late->find("textFileName")->set_name("textLate");
    control* late_row = files->add(std::move(late));
    EXPECT_EQ(w.find_control("textLate", 0), late_row->find("textLate"));
    EXPECT_EQ(w.find_control("id9", 0), nullptr);
    files->item_at(1)->set_name("id9");
    EXPECT_EQ(w.find_control("id9", 0), files->item_at(1));
    files->remove_all();
    EXPECT_EQ(looked_up(), nullptr);
    EXPECT_EQ(w.find_control("textLate", 0), nullptr);
    EXPECT_EQ(w.find_control("checkboxSelectAll", 0), files->header()->find("checkboxSelectAll"));
}

namespace {

// A row that counts the look-ups that walk through it.
struct walk_count : container {
    explicit walk_count(int& walks) : walks(walks) {}
    control* find(std::string_view n) override {
        ++walks;
        return container::find(n);
    }
    int& walks;
};

}  // namespace

// The window keeps its controls by name as they join, leave and are renamed:
// a look-up finds a control that just joined and forgets one that left
// without walking the tree (the rows), and still gives what a walk gives, the
// header before the list itself and the list before its rows.
TEST_F(list_window, a_lookup_by_name_reads_the_controls_of_its_name_without_walking_the_tree) {
    fill(3);
    int walks = 0;
    files->add_at(0, std::make_unique<walk_count>(walks));
    const std::vector<std::string> names = {"textFileName", "checkboxSelectAll", "fileList", "id1",
                                            "late",         "textModifyTime",    "missing"};
    auto agrees_with_a_walk = [&] {
        const int before = walks;
        for (const std::string& name : names)
            EXPECT_EQ(w.find_control(name, 0), w.root()->find(name)) << name;
        walks = before;
    };
    agrees_with_a_walk();
    walks = 0;

    std::unique_ptr<control> late = w.build("SampleListItem.xml");
    ASSERT_NE(late, nullptr);
    late->set_name("late");
    control* late_row = files->add_at(1, std::move(late));
    EXPECT_EQ(w.find_control("late", 0), late_row);
    // It comes before the rows that were there: its label is the first now.
    EXPECT_EQ(w.find_control("textFileName", 0), late_row->find("textFileName"));
    EXPECT_EQ(w.find_control("missing", 0), nullptr);
    EXPECT_EQ(w.find_control("fileList", 0), files);
    EXPECT_EQ(walks, 0) << "a look-up walked the tree after a row joined";
    agrees_with_a_walk();

    ASSERT_TRUE(files->remove(late_row));
    EXPECT_EQ(w.find_control("late", 0), nullptr);
    EXPECT_EQ(w.find_control("textFileName", 0), files->item_at(1)->find("textFileName"));
    files->item_at(2)->set_name("late");
    EXPECT_EQ(w.find_control("late", 0), files->item_at(2));
    EXPECT_EQ(w.find_control("id1", 0), nullptr);
    ASSERT_TRUE(files->set_item_index(files->item_at(3), 1));
    EXPECT_EQ(w.find_control("textFileName", 0), files->item_at(1)->find("textFileName"));
    EXPECT_EQ(walks, 0) << "a look-up walked the tree after a row left, was renamed or moved";
    agrees_with_a_walk();

    // The header is looked into before the list, the list before its rows.
    files->set_name("textFileName");
    EXPECT_EQ(w.find_control("textFileName", 0), files);
    w.find_control("checkboxSelectAll", 0)->set_name("textFileName");
    EXPECT_EQ(w.find_control("textFileName", 0), files->header()->find("textFileName"));
    EXPECT_EQ(walks, 0);
    agrees_with_a_walk();
    files->remove_all();
    EXPECT_EQ(w.find_control("textModifyTime", 0), nullptr);
    agrees_with_a_walk();
}

namespace {

// A list that counts its walks over the rows to measure them.
struct measure_count : list {
    void measure_rows() override {
        ++walks;
        list::measure_rows();
    }
    int walks = 0;
};

// Below the sample list, a list 100 pixels high without a header, of ten
// 32-pixel rows "r0" to "r9", laid out and its walks counted from there.
struct measured_list : list_window {
    container* column = nullptr;
    measure_count* rows = nullptr;
    int relayouts = 0;

    void SetUp() override {
        list_window::SetUp();
        column = dynamic_cast<container*>(w.root());
        ASSERT_NE(column, nullptr);
        fresh();
    }
    void fresh() {
        if (rows) column->remove(rows);
        auto made = std::make_unique<measure_count>();
        made->set_fixed_height(100);
        rows = static_cast<measure_count*>(column->add(std::move(made)));
        for (int i = 0; i < 10; ++i) append("r" + std::to_string(i));
        lay_out();
        rows->walks = 0;
    }
    control* append(const std::string& name) {
        control* row = rows->append_from_skin("SampleListItem.xml");
        if (row) row->set_name(name);
        return row;
    }
    // Lays the window out again for a change outside the rows.
    void relayout_elsewhere() {
        w.find_control("title")->set_text("文件列表 " + std::to_string(++relayouts));
        lay_out();
    }
    void lay_out() { (void)rows->scroll_range(); }
    // Where the row lies in the rows' content, from the first row's top.
    int top_of(const char* name) {
        control* row = rows->row(name);
        if (!row) return -1;
        rows->ensure_visible(rows->index_of(row));
        return row->bounds().top - rows->view().top + rows->scroll_pos().y;
    }
};

}  // namespace

// The measure of the rows walks every row: a layout that changes nothing in
// them (another control's text, the list's own width, a row's text, a scroll,
// a selection) keeps it, and the rows still lie where it says.
TEST_F(measured_list, a_layout_that_changes_no_row_does_not_walk_the_rows) {
    relayout_elsewhere();
    EXPECT_EQ(rows->walks, 0) << "a layout walked the rows though none changed";
    EXPECT_EQ(rows->scroll_range().height, 320 - 100);

    const int width = rows->bounds().width();
    rows->set_fixed_width(width - 40);
    EXPECT_EQ(rows->bounds().width(), width - 40);
    rows->item_at(4)->find("textFileName")->set_text("新的名字.txt");
    rows->set_scroll_pos({0, 64});
    click(rows->item_at(3)->bounds().center());
    EXPECT_EQ(rows->cur_sel(), 3);
    w.render();
    relayout_elsewhere();
    EXPECT_EQ(rows->walks, 0) << "a layout walked the rows though none changed";
    EXPECT_EQ(top_of("r9"), 288);
    EXPECT_EQ(rows->item_at(9)->bounds().width(), rows->view().width());
}

// Each change of what the measure reads makes the next layout measure again,
// once, so the kept measure is never stale: the content's height and where a
// row lies after it are those of the rows as they are.
TEST_F(measured_list, each_change_of_a_rows_height_measures_the_rows_again_once) {
    using step = std::function<void(measured_list&)>;
    struct change {
        const char* what;
        step before, act;
        int content;  // the rows' height after the change
        const char* probe;
        int probe_top;
    };
    auto r = [](measured_list& t, const char* name) { return t.rows->row(name); };
    auto r9_taller = [r](measured_list& t) { r(t, "r9")->set_fixed_height(50); };
    const std::vector<change> changes = {
        {"a row appended", {}, [](measured_list& t) { t.append("new"); }, 352, "new", 320},
        {"a row inserted first",
         {},
         [](measured_list& t) { t.rows->insert_from_skin(0, "SampleListItem.xml")->set_name("new"); },
         352,
         "r0",
         32},
        {"a row removed", {}, [r](measured_list& t) { t.rows->remove(r(t, "r3")); }, 288, "r4", 96},
        {"every row removed", {}, [](measured_list& t) { t.rows->remove_all(); }, 0, nullptr, 0},
        {"a row hidden", {}, [r](measured_list& t) { r(t, "r3")->set_visible(false); }, 288, "r4", 96},
        {"a hidden row shown", [r](measured_list& t) { r(t, "r3")->set_visible(false); },
         [r](measured_list& t) { r(t, "r3")->set_visible(true); }, 320, "r4", 128},
        {"a row's height changed",
         {},
         [r](measured_list& t) { r(t, "r3")->set_fixed_height(50); },
         338,
         "r4",
         146},
        {"a row placed with a height",
         {},
         [r](measured_list& t) {
             r(t, "r3")->set_pos({0, 0, 200, 40});
         },
         328,
         "r4",
         136},
        {"a row's pos attribute",
         {},
         [r](measured_list& t) { r(t, "r3")->set_attribute("pos", "0,0,200,40"); },
         328,
         "r4",
         136},
        {"a row's padding changed",
         {},
         [r](measured_list& t) {
             r(t, "r3")->set_padding({0, 5, 0, 7});
         },
         332,
         "r4",
         140},
        {"a taller row moved first", r9_taller,
         [r](measured_list& t) { t.rows->set_item_index(r(t, "r9"), 0); }, 338, "r0", 50},
        {"the rows put in the reverse order", r9_taller,
         [](measured_list& t) {
             std::vector<control*> order;
             for (std::size_t i = t.rows->count(); i-- > 0;) order.push_back(t.rows->item_at(i));
             ASSERT_TRUE(t.rows->reorder_rows(order));
         },
         338, "r8", 50},
        {"the item height of a row without its own",
         [](measured_list& t) { t.rows->add_at(0, std::make_unique<list_row>()); },
         [](measured_list& t) { t.rows->set_attribute("itemheight", "40"); }, 360, "r0", 40},
    };
    for (const change& c : changes) {
        SCOPED_TRACE(c.what);
        fresh();
        if (c.before) {
            c.before(*this);
            lay_out();
        }
        rows->walks = 0;
        c.act(*this);
        lay_out();
        EXPECT_EQ(rows->walks, 1) << "the rows were not measured again, or more than once";
        EXPECT_EQ(rows->scroll_range().height, std::max(0, c.content - rows->view().height()));
        if (c.probe) {
            EXPECT_EQ(top_of(c.probe), c.probe_top);
        }
        relayout_elsewhere();
        EXPECT_EQ(rows->walks, 1) << "a later layout that changed no row walked them";
    }
}

TEST_F(list_window, ten_thousand_rows_lay_out_only_what_shows_and_scroll) {
    fill(10000);
    size range = files->scroll_range();
    rect view = files->bounds();
    int view_height = view.height() - 2 - 28;
    EXPECT_EQ(range.height, 10000 * 32 - view_height);
    EXPECT_EQ(range.width, 0);
    auto [first, last] = files->laid_out_rows();
    EXPECT_EQ(first, 0);
    EXPECT_LE(last, view_height / 32 + 2);

    // The wheel tells the window first, then scrolls three rows a notch.
    w.input_wheel(view.center(), -120);
    EXPECT_EQ(seen({"scroolwheel"}), (std::vector<std::string>{"scroolwheel:fileList"}));
    EXPECT_EQ(files->scroll_pos().y, 96);
    w.input_wheel(view.center(), 240);
    EXPECT_EQ(files->scroll_pos().y, 0);

    files->set_scroll_pos({0, range.height});
    EXPECT_EQ(files->scroll_pos().y, range.height);
    std::tie(first, last) = files->laid_out_rows();
    EXPECT_EQ(last, 10000);
    EXPECT_LT(last - first, view_height / 32 + 3);
    // The last row sits at the bottom of the view, and a click there picks it.
    rect bottom_row = files->item_at(9999)->bounds();
    EXPECT_EQ(bottom_row.bottom, view.bottom - 1);
    click(bottom_row.center());
    EXPECT_EQ(files->cur_sel(), 9999);
    EXPECT_EQ(seen({"itemclick"}).back(), "itemclick:id9999");
    w.render();

    // Without the vertical bar the list cannot scroll.
    files->enable_scroll_bar(false, false);
    EXPECT_EQ(files->scroll_range().height, 0);
    EXPECT_EQ(files->scroll_pos().y, 0);
}

TEST_F(list_window, rows_are_found_by_name_through_renames_and_shared_names) {
    fill(3);
    control* second = files->row("id1");
    ASSERT_NE(second, nullptr);
    second->set_name("renamed");
    EXPECT_EQ(files->row("id1"), nullptr);
    EXPECT_EQ(files->row("renamed"), second);
    // Of rows that share a name, the first in the list's order.
    files->item_at(2)->set_name("renamed");
    EXPECT_EQ(files->row("renamed"), second);
    EXPECT_EQ(files->rows("renamed"), (std::vector<control*>{second, files->item_at(2)}));
    EXPECT_TRUE(files->set_item_index(files->item_at(2), 0));
    EXPECT_EQ(files->row("renamed"), files->item_at(0));
    EXPECT_EQ(files->rows("renamed"), (std::vector<control*>{files->item_at(0), second}));
    EXPECT_TRUE(files->rows("id1").empty());
    EXPECT_TRUE(files->remove(files->item_at(0)));
    EXPECT_EQ(files->row("renamed"), second);
    // A row taken out of the list is no longer found by it.
    auto taken = files->take(second);
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(files->row("renamed"), nullptr);
    EXPECT_EQ(files->index_of(taken.get()), -1);
    EXPECT_EQ(files->index_of(files->item_at(0)), 0);
}

TEST_F(list_window, reorder_moves_rows_in_one_pass_keeping_selection_hover_and_view) {
    fill(200);
    // Rows 10 and 11 selected (11 current), the pointer on row 12.
    click(row_point(10));
    click(row_point(11), mod_control);
    w.input_mouse_move(row_point(12));
    ASSERT_EQ(files->hot_row(), 12);
    control* selected_a = files->item_at(10);
    control* current = files->item_at(11);
    // Row 5 is left out of the order: it tells when it is destroyed.
    bool left_out_destroyed = false;
    auto* left_out = dynamic_cast<container*>(files->item_at(5));
    ASSERT_NE(left_out, nullptr);
    left_out->add(std::make_unique<destruction_watch>(left_out_destroyed));
    files->set_scroll_pos({0, 40 * 32});
    const int scrolled = files->scroll_pos().y;

    // Reverse the order and leave row 5 out.
    std::vector<control*> order;
    for (int i = 199; i >= 0; --i)
        if (i != 5) order.push_back(files->item_at(static_cast<std::size_t>(i)));
    // Entries that are no rows of the list, or come twice, change nothing.
    std::vector<control*> twice = order;
    twice.push_back(order.front());
    EXPECT_FALSE(files->reorder_rows(twice));
    EXPECT_FALSE(files->reorder_rows({files->header()}));
    EXPECT_EQ(files->count(), 200u);
    EXPECT_EQ(files->item_at(0)->name(), "id0");
    EXPECT_FALSE(left_out_destroyed);

    EXPECT_TRUE(files->reorder_rows(order));
    ASSERT_EQ(files->count(), 199u);
    EXPECT_EQ(files->item_at(0)->name(), "id199");
    EXPECT_EQ(files->item_at(198)->name(), "id0");
    EXPECT_EQ(files->row("id5"), nullptr);
    for (std::size_t i = 0; i < files->count(); ++i)
        ASSERT_EQ(files->index_of(files->item_at(i)), static_cast<int>(i));
    EXPECT_TRUE(left_out_destroyed);
    // Selection and the current row went with their rows; the hover left
    // the row that moved away from under the pointer, without a notice.
    EXPECT_EQ(files->selected_rows(),
              (std::vector<int>{files->index_of(current), files->index_of(selected_a)}));
    EXPECT_EQ(files->cur_sel(), files->index_of(current));
    EXPECT_EQ(files->hot_row(), -1);
    EXPECT_EQ(seen({"itemmouseleave"}).size(), 0u);
    EXPECT_EQ(files->scroll_pos().y, scrolled);

    // The rows that show are those now at the scrolled place, at their places.
    w.render();
    auto [first, last] = files->laid_out_rows();
    EXPECT_EQ(first, scrolled / 32);
    const point in_view = files->item_at(static_cast<std::size_t>(first + 2))->bounds().center();
    w.input_mouse_move(in_view);
    EXPECT_EQ(files->hot_row(), first + 2);
    click(in_view);
    EXPECT_EQ(files->cur_sel(), first + 2);
    EXPECT_EQ(seen({"itemclick"}).back(),
              "itemclick:" + files->item_at(static_cast<std::size_t>(first + 2))->name());
    // An empty order leaves an empty list.
    EXPECT_TRUE(files->reorder_rows({}));
    EXPECT_EQ(files->count(), 0u);
    EXPECT_EQ(files->cur_sel(), -1);
    EXPECT_EQ(files->hot_row(), -1);
}

TEST_F(list_window, automation_reads_rows_selects_scrolls_and_reaches_controls_in_rows) {
    fill(50);
    automation::driver drive;
    ASSERT_TRUE(drive.select_row(w.id(), "fileList", 2));
    ASSERT_TRUE(drive.select_row(w.id(), "fileList", 4, mod_shift));
    auto info = drive.rows(w.id(), "fileList");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->rows.size(), 50u);
    EXPECT_EQ(info->rows[3].name, "id3");
    EXPECT_TRUE(info->rows[3].selected);
    EXPECT_FALSE(info->rows[5].selected);
    EXPECT_EQ(info->current, 4);
    EXPECT_FALSE(drive.rows(w.id(), "title"));
    EXPECT_EQ(drive.row_counts(w.id(), {"fileList", "title", "nothing"}), (std::vector<int>{50, -1, -1}));

    // A control of a row far down, by path: the list scrolls to it first.
    ASSERT_TRUE(drive.click(w.id(), "fileList/id40/checkboxSelectItem"));
    EXPECT_TRUE(w.find<list>("fileList")->row("id40")->find("checkboxSelectItem")->bounds().top > 0);
    EXPECT_TRUE(dynamic_cast<check_box*>(files->row("id40")->find("checkboxSelectItem"))->checked());
    EXPECT_GT(drive.rows(w.id(), "fileList")->scroll.y, 0);
    EXPECT_EQ(drive.control(w.id(), "fileList/id40/textFileSize")->text, "40KB");

    ASSERT_TRUE(drive.click(w.id(), "fileList/id41", 1, true, 0));
    ASSERT_TRUE(drive.click(w.id(), "fileList/id42", 3, false, 0));
    auto tail = seen({"itemclick", "itemdbclick", "itemrclick"});
    EXPECT_EQ(std::vector<std::string>(tail.end() - 3, tail.end()),
              (std::vector<std::string>{"itemclick:id41", "itemdbclick:id41", "itemrclick:id42"}));
    ASSERT_TRUE(drive.scroll(w.id(), "fileList", {0, 0}));
    EXPECT_EQ(drive.rows(w.id(), "fileList")->scroll.y, 0);
    ASSERT_TRUE(drive.click(w.id(), "headerFileSize"));
    EXPECT_EQ(seen({"headerclick"}), (std::vector<std::string>{"headerclick:headerFileSize"}));
}

TEST_F(list_window, automation_reads_rows_that_another_thread_takes_away_and_brings_back) {
    // A window's router thread replaces a row while automation reads it on
    // the UI thread: what automation reads is the row before or after, never
    // a row on its way out.
    fill(3);
    std::atomic<bool> stop{false};
    std::atomic<int> replaced{0};
    std::thread router([&] {
        while (!stop) {
            files->remove(files->row("id1"));
            // Named last, as a listing does: found only once filled.
            auto* row = files->insert_from_skin(1, "SampleListItem.xml");
            row->find("textFileName")->set_text("文件1.txt");
            row->set_name("id1");
            ++replaced;
        }
    });
    automation::driver drive;
    for (int i = 0; i < 500 || replaced < 100; ++i) {
        // Found or not by chance (a busy machine may never catch it named),
        // but whole when found.
        const auto named = drive.control(w.id(), "fileList/id1/textFileName");
        EXPECT_EQ(named ? named->text : std::string("文件1.txt"), "文件1.txt");
        auto rows = drive.rows(w.id(), "fileList");
        ASSERT_TRUE(rows);
        EXPECT_TRUE(rows->rows.size() == 2u || rows->rows.size() == 3u) << rows->rows.size();
    }
    stop = true;
    router.join();
    // The row the router left is read whole.
    auto info = drive.control(w.id(), "fileList/id1/textFileName");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->text, "文件1.txt");
}

TEST(scrolling_layout, a_taller_content_scrolls_under_its_bar_with_the_wheel) {
    sample_window w("SampleScroll.xml");
    ASSERT_TRUE(w.create(nullptr, "scroll"));
    auto* page = w.find<vertical_layout>("page");
    ASSERT_NE(page, nullptr);
    // Four rows of 40 with 5 between need 175 pixels of the 100 shown.
    EXPECT_EQ(page->scroll_range().height, 75);
    rect c0 = w.find_control("c0")->bounds();
    EXPECT_EQ(c0.top, 20);
    EXPECT_EQ(c0.right, 200 - page->vertical_bar()->thickness());
    w.input_wheel(c0.center(), -120);
    EXPECT_EQ(page->scroll_pos().y, 30);
    EXPECT_EQ(w.find_control("c0")->bounds().top, -10);
    // The bar takes the pointer where it shows.
    EXPECT_EQ(w.control_at({198, 60}), page->vertical_bar());
    page->set_scroll_pos({0, 500});
    EXPECT_EQ(page->scroll_pos().y, 75);
    EXPECT_EQ(w.find_control("c3")->bounds().bottom, 120);
    automation::driver drive;
    EXPECT_TRUE(drive.scroll(w.id(), "page", {0, 0}));
    EXPECT_EQ(w.find_control("c0")->bounds().top, 20);
    page->enable_scroll_bar(false);
    EXPECT_EQ(page->scroll_range().height, 0);
    w.close();
}

TEST(scrolling_layout, a_wider_content_scrolls_sideways_under_its_bar_with_the_wheel) {
    sample_window w("SampleHScroll.xml");
    ASSERT_TRUE(w.create(nullptr, "hscroll"));
    auto* strip = w.find<horizontal_layout>("strip");
    ASSERT_NE(strip, nullptr);
    ASSERT_NE(strip->horizontal_bar(), nullptr);
    // Four columns of 60 with 5 between need 255 pixels of the 160 shown.
    EXPECT_EQ(strip->scroll_range().width, 95);
    const int bar = strip->horizontal_bar()->thickness();
    rect c0 = w.find_control("c0")->bounds();
    EXPECT_EQ(c0.left, 20);
    EXPECT_EQ(c0.bottom, 100 - bar);
    w.input_wheel(c0.center(), -120);
    EXPECT_EQ(strip->scroll_pos().x, 30);
    EXPECT_EQ(w.find_control("c0")->bounds().left, -10);
    // The bar along the bottom takes the pointer.
    EXPECT_EQ(w.control_at({100, 100 - bar / 2 - 1}), strip->horizontal_bar());
    w.input_wheel({100, 40}, 240);
    EXPECT_EQ(strip->scroll_pos().x, 0);
    strip->set_scroll_pos({500, 0});
    EXPECT_EQ(strip->scroll_pos().x, 95);
    EXPECT_EQ(w.find_control("c3")->bounds().right, 180);
    automation::driver drive;
    EXPECT_TRUE(drive.scroll(w.id(), "strip", {0, 0}));
    EXPECT_EQ(w.find_control("c0")->bounds().left, 20);
    // Content that fits shows no bar.
    w.find_control("c3")->set_visible(false);
    w.find_control("c2")->set_visible(false);
    EXPECT_EQ(strip->scroll_range().width, 0);
    EXPECT_FALSE(strip->horizontal_bar()->visible());
    EXPECT_EQ(w.find_control("c0")->bounds().bottom, 100);
    w.close();
}
