// Lists: a header of column titles over rows that are containers (usually built
// from an item skin file), with selection, hover colours and scroll bars. Rows
// are the list's children: count, item_at, index_of, add, add_at, remove,
// remove_at, remove_all and set_item_index of the container work on them.
//
// Only the rows that meet the visible rectangle are laid out and painted, so a
// list of many thousands of rows scrolls at the cost of one screen of them.
//
// Notifications: "itemclick" (sender the row, wparam its index; after the click
// selected it), "itemdbclick", "itemrclick", "listrclick" (a right click beside
// the rows; sender the list), "itemselect" (the current row changed; wparam the
// new index, lparam the old), "scroolwheel" (before the list scrolls; wparam 0
// up, 1 down), "itemmouseenter", "itemmouseleave", "itemhover" (the pointer
// rested on a row), and from header items "headerclick" (where = the point) and
// "headerstretch" (the item's width changed by a drag of its right edge).
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "uikit/container.h"
#include "uikit/scroll_bar.h"

namespace uikit {

class list;

// "ListHeaderItem": a column title. Children (a check box) float inside it.
class list_header_item : public container {
public:
    list_header_item();
    std::string kind() const override { return "ListHeaderItem"; }
    // Whether dragging the right edge ("sepwidth" pixels) resizes the column.
    bool dragable() const;
    void set_dragable(bool on);
    void set_attribute(std::string_view name, std::string_view value) override;
    control* control_under(point p, pointer_use use) override;
    void do_event(input_event& e) override;
    void paint(painter& p) override;

private:
    bool dragable_ = true, hot_ = false, pushed_ = false, dragging_ = false;
    int sep_width_ = 4, drag_start_x_ = 0, drag_start_width_ = 0;
    std::string normal_image_, hot_image_, pushed_image_, sep_image_;
    color sep_color_ = 0;
};

// "ListHeader": the row of header items.
class list_header : public horizontal_layout {
public:
    std::string kind() const override { return "ListHeader"; }
};

// "ListContainerElement": a row whose top-level children take the widths of the
// header items in order, so a header drag resizes that column in every row.
class list_row : public horizontal_layout {
public:
    std::string kind() const override { return "ListContainerElement"; }
    void set_bounds(rect r) override;
    // Pointer input that reaches the row itself goes to its list.
    void do_event(input_event& e) override;
    // The list the row belongs to; nullptr outside a list.
    list* owner() const;
    bool selected() const;
    bool hot() const;
    // The row's own item colours ("itemselectedbkcolor", "itemhotbkcolor",
    // "itemhottextcolor", "itemselectedtextcolor" on the row); else the list's.
    color selected_bk_color() const;
    color hot_bk_color() const;
    color hot_text_color() const;
    color selected_text_color() const;
    void set_attribute(std::string_view name, std::string_view value) override;

protected:
    color selected_bk_ = 0, hot_bk_ = 0, hot_text_ = 0, selected_text_ = 0;
};

// "ListLabelElement": a row that shows its own text, in the list's item colours.
class list_label_element : public list_row {
public:
    std::string kind() const override { return "ListLabelElement"; }
    void paint(painter& p) override;
};

class list : public container {
public:
    list();
    ~list() override;
    std::string kind() const override { return "List"; }

    list_header* header() const;
    // Builds a row from an item skin of the window's skin source and appends or
    // inserts it; nullptr when the list is in no window or the skin is missing.
    control* append_from_skin(std::string_view item_skin);
    control* insert_from_skin(std::size_t index, std::string_view item_skin);
    // The row with that control name (rows are named by an item id; of rows
    // sharing a name, the first); nullptr when none. Constant time.
    control* row(std::string_view name) const;
    // Every row with that control name, in the list's order.
    std::vector<control*> rows(std::string_view name) const;
    // The row under a client point; nullptr beside the rows.
    control* row_at(point p) const;
    // Puts the rows into the given order in one pass: `rows` lists rows of this
    // list, each once; rows left out are destroyed. Selection, the current row
    // and the hovered row stay with their rows; the scroll position stays (as
    // far as the new height allows). False, changing nothing, when an entry is
    // no row of this list or comes twice.
    bool reorder_rows(const std::vector<control*>& rows);
    int row_height_hint() const;

    // --- selection
    bool multi_select() const;
    void set_multi_select(bool on);
    // The current row (last selected); -1 when none.
    int cur_sel() const;
    // Selects only that row (-1: none); raises "itemselect" when the current row changes and notify is set.
    bool select(int index, bool notify = true);
    // Adds or removes one row of a multiple selection.
    bool set_selected(int index, bool selected);
    void select_all();
    void unselect_all();
    bool is_selected(int index) const;
    std::vector<int> selected_rows() const;
    // The row under the pointer; -1 when none.
    int hot_row() const;
    color item_selected_bk_color() const;
    color item_hot_bk_color() const;
    color item_text_color() const;
    color item_hot_text_color() const;
    color item_selected_text_color() const;

    // --- scrolling (x horizontal, y vertical; range = content beyond the view)
    point scroll_pos() const;
    void set_scroll_pos(point p);
    size scroll_range() const;
    void enable_scroll_bar(bool vertical, bool horizontal);
    bool vertical_scroll_enabled() const;
    bool horizontal_scroll_enabled() const;
    scroll_bar* vertical_bar() const { return vbar_.get(); }
    scroll_bar* horizontal_bar() const { return hbar_.get(); }
    // Scrolls the least that shows the whole row.
    void ensure_visible(int index);
    // Widths of the header items as laid out, in order.
    std::vector<int> column_widths() const;
    // Rows laid out for the view now: [first, last).
    std::pair<int, int> laid_out_rows() const;
    // Where the rows show, as last laid out; a row scrolled away lies outside it.
    rect view() const;

    // --- container and control hooks
    control* add_at(std::size_t index, std::unique_ptr<control> child) override;
    std::unique_ptr<control> take(control* child) override;
    void remove_all() override;
    bool set_item_index(control* child, std::size_t index) override;
    void set_attribute(std::string_view name, std::string_view value) override;
    control* find(std::string_view name) override;
    long find_rank(const control* part) const override;
    control* control_under(point p, pointer_use use) override;
    void paint(painter& p) override;
    void set_bounds(rect r) override;
    void attach(window* w, container* parent) override;
    void do_event(input_event& e) override;
    bool wants_focus() const override { return true; }

protected:
    friend class list_row;
    // Rows' tops from the first row, one more entry than rows. It walks every
    // row, so it runs only once the measure changed (tops_valid_ false): a row
    // joined, left or moved, or was shown, hidden or resized, or the item
    // height changed. The view's width is no part of it.
    virtual void measure_rows();
    void place_rows();
    int row_index_at(point p) const;
    void on_click(point p, unsigned modifiers, bool double_click);
    void set_hot(control* row);
    void adopt_header();
    void rows_changed();
    void child_renamed(control* child, const std::string& old_name) override;
    void child_measure_changed(control* child) override;
    void index_name(control* row);
    void unindex_name(control* row, const std::string& name);
    // Forgets a row that leaves the list: selection, current, anchor, hover, name.
    void forget_row(control* row);
    virtual void paint_row_background(painter& p, control* row, rect r);
    // A double click on a row, before "itemdbclick" goes out.
    virtual void before_item_double_click(control* row) { (void)row; }

    std::unique_ptr<list_header> header_;
    std::unique_ptr<scroll_bar> vbar_, hbar_;
    bool vscroll_ = true, hscroll_ = false, multi_ = false, show_header_ = true;
    std::vector<int> tops_;
    bool tops_valid_ = false;
    std::vector<int> columns_;
    rect view_;  // where the rows show
    int content_width_ = 0;
    int laid_first_ = 0, laid_last_ = 0;
    int item_height_ = 0;
    std::unordered_set<const control*> selected_;
    // Rows by control name, for row(): a name may be shared by several rows.
    std::unordered_map<std::string, std::vector<control*>> by_name_;
    control* current_ = nullptr;
    control* anchor_ = nullptr;
    control* hot_ = nullptr;
    color selected_bk_ = 0, hot_bk_ = 0, item_text_ = 0, hot_text_ = 0, selected_text_ = 0;
    std::string item_font_attr_;
    int item_font_ = -1;
    rect item_text_padding_;
};

}  // namespace uikit
