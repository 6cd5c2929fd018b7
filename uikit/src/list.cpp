/*
 * Implements a scrolling list whose rows are child controls, with a header of column items and two
 * scroll bars. Layout runs through set_bounds. measure_rows builds a running table of row tops.
 * The shown header items' widths become columns_, which list_row::set_bounds uses to line up each
 * row's cells. place_rows then lays out only the rows that meet the view. Mouse events that reach
 * a row are handed to the list, which maps the point to a row through the same tops table and
 * keeps the selection, current, anchor and hot row itself; rows read that state and their colors
 * back from it under tree_mutex().
 */
#include "uikit/list.h"

#include <algorithm>

#include "input.h"
#include "painter.h"
#include "uikit/label.h"
#include "uikit/window.h"

namespace uikit {

namespace {
// Fallback height for a row with no fixed height of its own when the list has no positive
// "itemheight"; measure_rows and row_height_hint both use it.
constexpr int default_row_height = 24;
// Header height used when the header has items but no fixed height of its own.
constexpr int default_header_height = 24;
// Timer id for the hover delay. set_hot starts it for each new hot row, and it is killed when the
// hot row changes, goes or the timer fires.
constexpr unsigned hover_timer = 0x4C48;  // "LH"
// How long the pointer must stay on one row before "itemhover" is sent.
constexpr unsigned hover_delay_ms = 400;

// Controls inside a row that handle the pointer themselves; anything else lets the list have it.
bool takes_input(control* c) {
    if (c->wants_focus()) return true;
    // A label takes the pointer only when it has links; a plain label leaves clicks to the list,
    // so clicking it selects the row.
    if (auto* t = dynamic_cast<text_label*>(c)) return !t->links().empty();
    return false;
}
}  // namespace

// --- rows

list* list_row::owner() const {
    // Only a list parent counts as owner. A row in any other container gets null, so its state
    // queries report false and its colors fall back to its own values or 0.
    return dynamic_cast<list*>(parent_);
}

bool list_row::selected() const {
    auto* l = owner();
    if (!l) return false;
    guard g(tree_mutex());
    // The list holds selection as a set of row pointers, so a row asks the list rather than
    // keeping a flag.
    return l->selected_.count(this) != 0;
}

bool list_row::hot() const {
    auto* l = owner();
    if (!l) return false;
    guard g(tree_mutex());
    return l->hot_ == this;
}

color list_row::selected_bk_color() const {
    auto* l = owner();
    guard g(tree_mutex());
    // A non-zero color set on the row wins, else the list's, else 0, which callers treat as unset;
    // the three getters below resolve the same way.
    return selected_bk_ ? selected_bk_ : l ? l->selected_bk_ : 0;
}

color list_row::hot_bk_color() const {
    auto* l = owner();
    guard g(tree_mutex());
    return hot_bk_ ? hot_bk_ : l ? l->hot_bk_ : 0;
}

color list_row::hot_text_color() const {
    auto* l = owner();
    guard g(tree_mutex());
    return hot_text_ ? hot_text_ : l ? l->hot_text_ : 0;
}

color list_row::selected_text_color() const {
    auto* l = owner();
    guard g(tree_mutex());
    return selected_text_ ? selected_text_ : l ? l->selected_text_ : 0;
}

void list_row::set_attribute(std::string_view n, std::string_view v) {
    // Only these four names set row colors; any other name goes on to horizontal_layout.
    color* target = n == "itemselectedbkcolor"     ? &selected_bk_
                    : n == "itemhotbkcolor"        ? &hot_bk_
                    : n == "itemhottextcolor"      ? &hot_text_
                    : n == "itemselectedtextcolor" ? &selected_text_
                                                   : nullptr;
    if (!target) {
        horizontal_layout::set_attribute(n, v);
        return;
    }
    {
        guard g(tree_mutex());
        *target = parse_color(v);
    }
    invalidate();
}

void list_row::set_bounds(rect r) {
    auto* l = owner();
    std::vector<int> columns;
    if (l) columns = l->columns_;
    // Without header columns the row lays out like any horizontal layout; with them each cell is
    // sized to its column.
    if (columns.empty()) {
        horizontal_layout::set_bounds(r);
        return;
    }
    control::set_bounds(r);
    rect client = client_rect();
    int x = client.left;
    std::size_t column = 0;
    for (auto& c : children_) {
        if (!c->visible() || c->is_float()) continue;
        rect pad = c->padding();
        auto want = c->estimate_size({client.width(), client.height()});
        // The i-th shown, non-floating cell takes column i's width minus its own horizontal
        // padding, so padding stays inside the column; cells past the last column take their
        // estimated width, or the rest of the row. Example: columns {100, 80}, padding 4 each
        // side: the first cell is 92 wide at client.left + 4, and x moves on by 100.
        int width = column < columns.size() ? columns[column] - pad.left - pad.right
                                            : (want.width > 0 ? want.width : client.right - x);
        ++column;
        // Padding wider than the column gives a zero width, not a negative one.
        width = std::max(0, width);
        int top = client.top + pad.top;
        // Without a height estimate the cell fills the row's height less its vertical padding.
        int height = want.height > 0 ? want.height : client.height() - pad.top - pad.bottom;
        c->set_bounds({x + pad.left, top, x + pad.left + width, top + height});
        x += pad.left + width + pad.right;
    }
    // Floating children are placed against the client area after the flowed cells.
    place_floats(client);
}

void list_row::do_event(input_event& e) {
    auto* l = owner();
    // Key, text, focus and timer events stay with the row, as does every event of a row outside a
    // list; the remaining events go to the list.
    if (!l || e.kind == input_event::timer || e.kind == input_event::key_down ||
        e.kind == input_event::text || e.kind == input_event::set_focus ||
        e.kind == input_event::kill_focus) {
        horizontal_layout::do_event(e);
        return;
    }
    if (e.kind == input_event::mouse_enter) {
        e.kind = input_event::mouse_move;  // the list tracks rows by moves
    } else if (e.kind == input_event::mouse_leave) {
        return;  // the pointer may have moved to the list itself; its own moves say where it went
    }
    // The list maps e.where to a row itself, so the event acts as if it had hit the list.
    l->do_event(e);
}

void list_label_element::paint(painter& p) {
    auto* l = owner();
    // Text color order: selected text color when selected, then hot text color when hot, then the
    // element's own color, then the list's item color, then a fixed default.
    color c = text_color();
    if (selected() && selected_text_color())
        c = selected_text_color();
    else if (hot() && hot_text_color())
        c = hot_text_color();
    else if (!c && l)
        c = l->item_text_color();
    if (!c) c = 0xFF000000;
    control::paint(p);
    // Text is drawn inside the bounds inset by text_padding_, in a fixed gray when disabled.
    rect area{bounds_.left + text_padding_.left, bounds_.top + text_padding_.top,
              bounds_.right - text_padding_.right, bounds_.bottom - text_padding_.bottom};
    paint_text_block(p, text_, enabled_ ? c : 0xFFA7A6AA, area);
    // Children are painted after the text, so they draw over it.
    container::paint(p);
}

// --- the list

list::list() : vbar_(std::make_unique<scroll_bar>(false)), hbar_(std::make_unique<scroll_bar>(true)) {
    // The bars start without a window; attach later gives them the list's window.
    vbar_->attach(nullptr, this);
    hbar_->attach(nullptr, this);
    // A vertical scroll only moves rows, since tops_ is unchanged, so place_rows is enough.
    vbar_->on_scroll([this](int) {
        place_rows();
        invalidate();
    });
    // A horizontal scroll needs a full layout, because set_bounds places the header from the bar's
    // position.
    hbar_->on_scroll([this](int) { relayout(); });
}

list::~list() = default;

list_header* list::header() const {
    guard g(tree_mutex());
    // The cast is needed because a const look-up may create the empty header on first use.
    const_cast<list*>(this)->adopt_header();
    return header_.get();
}

// The skin's <ListHeader> arrives as a child, and add_at takes it out of the
// rows then: the rows never hold one, so a list without one only gets an
// empty header here (layout and look-ups call this; it must not visit the rows).
void list::adopt_header() {
    // The header is created only once; a list_header passed to add_at replaces it.
    if (!header_) {
        header_ = std::make_unique<list_header>();
        header_->attach(window_, this);
    }
}

void list::attach(window* w, container* parent) {
    {
        guard g(tree_mutex());
        // The header must exist before it is attached below.
        adopt_header();
    }
    container::attach(w, parent);
    header_->attach(w, this);
    vbar_->attach(w, this);
    hbar_->attach(w, this);
}

control* list::append_from_skin(std::string_view item_skin) {
    // Appending is inserting at the current row count.
    std::size_t n = count();
    return insert_from_skin(n, item_skin);
}

control* list::insert_from_skin(std::size_t index, std::string_view item_skin) {
    // Building from a skin needs the window, so a detached list or a failed build gives null.
    if (!window_) return nullptr;
    auto row = window_->build(item_skin);
    if (!row) return nullptr;
    // Goes through add_at, so a skin that builds a list_header sets the header instead of adding a
    // row.
    return add_at(index, std::move(row));
}

control* list::row(std::string_view name) const {
    guard g(tree_mutex());
    // by_name_ keeps every row with a name in no particular order, so the one with the lowest
    // slot_ is picked; for rows named alike in slots 5 and 2, slot 2 is returned.
    auto it = by_name_.find(std::string(name));
    if (it == by_name_.end()) return nullptr;
    control* first = nullptr;
    for (control* c : it->second)
        if (!first || c->slot_ < first->slot_) first = c;
    return first;
}

std::vector<control*> list::rows(std::string_view name) const {
    guard g(tree_mutex());
    auto it = by_name_.find(std::string(name));
    if (it == by_name_.end()) return {};
    std::vector<control*> named = it->second;
    // Sorted by slot_ so callers get the rows in list order.
    std::sort(named.begin(), named.end(), [](control* a, control* b) { return a->slot_ < b->slot_; });
    return named;
}

void list::index_name(control* row) {
    // Rows that share a name share one entry.
    by_name_[row->name_].push_back(row);
}

void list::unindex_name(control* row, const std::string& name) {
    auto it = by_name_.find(name);
    if (it == by_name_.end()) return;
    auto& rows = it->second;
    rows.erase(std::remove(rows.begin(), rows.end(), row), rows.end());
    // Empty entries are erased, so a failed look-up means no row has that name.
    if (rows.empty()) by_name_.erase(it);
}

void list::child_renamed(control* child, const std::string& old_name) {
    guard g(tree_mutex());
    // Only rows are indexed, so renames of the header or of non-rows are ignored; the old name is
    // passed because the row already holds the new one.
    if (child == header_.get() || index_of(child) < 0) return;
    unindex_name(child, old_name);
    index_name(child);
}

// Clears every pointer the list keeps to the row; callers hold the lock.
void list::forget_row(control* row) {
    selected_.erase(row);
    if (current_ == row) current_ = nullptr;
    if (anchor_ == row) anchor_ = nullptr;
    // A row that goes while hovered takes its hover with it, without a late "itemmouseleave".
    if (hot_ == row) {
        hot_ = nullptr;
        kill_timer(hover_timer);
    }
    unindex_name(row, row->name_);
}

// Makes the rows exactly those given, in that order, and destroys any current row not listed. A
// pointer that is not a row or is given twice returns false before anything moves, leaving the
// rows unchanged.
bool list::reorder_rows(const std::vector<control*>& rows) {
    // Removed rows stay alive here until every pointer to them has been dropped.
    std::vector<std::unique_ptr<control>> gone;
    {
        guard g(tree_mutex());
        std::vector<std::size_t> from;
        from.reserve(rows.size());
        std::vector<bool> kept(children_.size(), false);
        for (control* c : rows) {
            const int at = index_of(c);
            // kept also catches duplicates: a second mention of a position fails.
            if (at < 0 || kept[static_cast<std::size_t>(at)]) return false;
            kept[static_cast<std::size_t>(at)] = true;
            from.push_back(static_cast<std::size_t>(at));
        }
        std::vector<std::unique_ptr<control>> next;
        next.reserve(rows.size());
        for (std::size_t at : from) next.push_back(std::move(children_[at]));
        for (std::size_t i = 0; i < children_.size(); ++i) {
            if (kept[i]) continue;
            control* c = children_[i].get();
            // An unlisted row is forgotten by the list and the window and detached before its
            // ownership moves to gone.
            forget_row(c);
            if (window_) window_->forget_control(c);
            c->attach(nullptr, nullptr);
            gone.push_back(std::move(children_[i]));
        }
        children_.swap(next);
        // Every position is renumbered, since any row may have moved.
        renumber(0, children_.size());
        if (window_) window_->forget_found();
        // Another row is under the pointer now: the next move says which.
        if (hot_) {
            hot_ = nullptr;
            kill_timer(hover_timer);
        }
        // Row order changed, so the tops table is rebuilt on next use.
        rows_changed();
        // The window's hot and focus pointers forgot them under this lock.
        gone.clear();
    }
    // Layout and repaint run after the lock is released.
    relayout();
    invalidate();
    return true;
}

int list::row_height_hint() const {
    guard g(tree_mutex());
    // Uses the same fallback as measure_rows.
    return item_height_ > 0 ? item_height_ : default_row_height;
}

void list::rows_changed() {
    // Only marks the tops stale; set_bounds, place_rows and ensure_visible rebuild them when
    // needed.
    tops_valid_ = false;
}

void list::child_measure_changed(control* child) {
    // The header and the bars are laid out beside the rows, not measured with them.
    if (child != header_.get() && child != vbar_.get() && child != hbar_.get()) rows_changed();
}

control* list::add_at(std::size_t index, std::unique_ptr<control> child) {
    // A list_header child replaces the current header, which reset destroys, and never joins the
    // rows.
    if (auto* h = dynamic_cast<list_header*>(child.get())) {
        {
            guard g(tree_mutex());
            // Ownership passes from child to header_ through the raw pointer.
            child.release();
            header_.reset(h);
            h->attach(window_, this);
        }
        relayout();
        return h;
    }
    guard g(tree_mutex());
    rows_changed();
    control* added = container::add_at(index, std::move(child));
    // A row is named in the index only if the container accepted it.
    if (added) index_name(added);
    return added;
}

std::unique_ptr<control> list::take(control* child) {
    guard g(tree_mutex());
    // The header, the bars and foreign controls are not rows; they give null.
    if (index_of(child) < 0) return nullptr;
    forget_row(child);
    rows_changed();
    return container::take(child);
}

void list::remove_all() {
    guard g(tree_mutex());
    selected_.clear();
    by_name_.clear();
    current_ = anchor_ = nullptr;
    // Clearing all rows drops the hover without sending "itemmouseleave".
    if (hot_) kill_timer(hover_timer);
    hot_ = nullptr;
    rows_changed();
    container::remove_all();
}

bool list::set_item_index(control* child, std::size_t index) {
    guard g(tree_mutex());
    // Moving a row changes where every later row starts.
    rows_changed();
    return container::set_item_index(child, index);
}

void list::set_attribute(std::string_view n, std::string_view v) {
    // "itemheight" is the fallback height for rows without one of their own, so the tops go stale.
    if (n == "itemheight") {
        {
            guard g(tree_mutex());
            item_height_ = parse_int(v);
            rows_changed();
        }
        // Rows without a height of their own take it: they move.
        relayout();
        return;
    }
    {
        guard g(tree_mutex());
        // These are the list-wide defaults that rows use when their own value is 0.
        if (n == "itemselectedbkcolor") {
            selected_bk_ = parse_color(v);
            return;
        }
        if (n == "itemhotbkcolor") {
            hot_bk_ = parse_color(v);
            return;
        }
        if (n == "itemtextcolor") {
            item_text_ = parse_color(v);
            return;
        }
        if (n == "itemhottextcolor") {
            hot_text_ = parse_color(v);
            return;
        }
        if (n == "itemselectedtextcolor") {
            selected_text_ = parse_color(v);
            return;
        }
        if (n == "itemfont") {
            item_font_ = parse_int(v, -1);
            return;
        }
        if (n == "itemtextpadding") {
            item_text_padding_ = parse_rect(v);
            return;
        }
        if (n == "multipleselect" || n == "multiselect") {
            multi_ = parse_bool(v);
            return;
        }
        if (n == "header") {
            // Any value other than "hidden" or "false" shows the header.
            show_header_ = v != "hidden" && v != "false";
            return;
        }
        if (n == "vscrollbarstyle") {
            // The value is an attribute list applied to the bar itself.
            vbar_->apply_attribute_list(v);
            return;
        }
        if (n == "hscrollbarstyle") {
            hbar_->apply_attribute_list(v);
            return;
        }
    }
    // These run outside the lock, because enable_scroll_bar and the getters take it themselves.
    if (n == "vscrollbar")
        enable_scroll_bar(parse_bool(v), horizontal_scroll_enabled());
    else if (n == "hscrollbar")
        enable_scroll_bar(vertical_scroll_enabled(), parse_bool(v));
    else
        container::set_attribute(n, v);
}

// --- selection

bool list::multi_select() const {
    guard g(tree_mutex());
    return multi_;
}

void list::set_multi_select(bool on) {
    guard g(tree_mutex());
    multi_ = on;
}

int list::cur_sel() const {
    guard g(tree_mutex());
    // -1 when there is no current row.
    return current_ ? index_of(current_) : -1;
}

// Selects only this row, even in multi-select mode, and makes it current and anchor. -1 clears the
// selection, while an index past the end fails without change.
bool list::select(int index, bool notify) {
    int old;
    {
        guard g(tree_mutex());
        control* row = index >= 0 ? item_at(static_cast<std::size_t>(index)) : nullptr;
        if (index >= 0 && !row) return false;
        old = current_ ? index_of(current_) : -1;
        selected_.clear();
        if (row) selected_.insert(row);
        current_ = anchor_ = row;
    }
    invalidate();
    // "itemselect" carries the new and old index and is raised only when the current row changed,
    // outside the lock.
    if (notify && old != index) raise("itemselect", static_cast<std::uintptr_t>(index), old);
    return true;
}

// Adds or removes one row; in single mode adding clears the others first. The anchor stays, and
// nothing is raised.
bool list::set_selected(int index, bool on) {
    {
        guard g(tree_mutex());
        control* row = index >= 0 ? item_at(static_cast<std::size_t>(index)) : nullptr;
        if (!row) return false;
        if (on) {
            if (!multi_) selected_.clear();
            selected_.insert(row);
            current_ = row;
        } else {
            selected_.erase(row);
            if (current_ == row) current_ = nullptr;
        }
    }
    invalidate();
    return true;
}

void list::select_all() {
    {
        guard g(tree_mutex());
        // Does nothing in single mode; current and anchor are kept.
        if (!multi_) return;
        for (auto& c : children_) selected_.insert(c.get());
    }
    invalidate();
}

void list::unselect_all() {
    {
        guard g(tree_mutex());
        selected_.clear();
        current_ = anchor_ = nullptr;
    }
    invalidate();
}

bool list::is_selected(int index) const {
    guard g(tree_mutex());
    control* row = index >= 0 ? item_at(static_cast<std::size_t>(index)) : nullptr;
    return row && selected_.count(row);
}

// Indices come out in list order.
std::vector<int> list::selected_rows() const {
    guard g(tree_mutex());
    std::vector<int> out;
    for (std::size_t i = 0; i < children_.size(); ++i)
        if (selected_.count(children_[i].get())) out.push_back(static_cast<int>(i));
    return out;
}

int list::hot_row() const {
    guard g(tree_mutex());
    return hot_ ? index_of(hot_) : -1;
}

// Defines locked getters for the list-wide colors.
#define LIST_COLOR(fn, member) \
    color list::fn() const {   \
        guard g(tree_mutex()); \
        return member;         \
    }
LIST_COLOR(item_selected_bk_color, selected_bk_)
LIST_COLOR(item_hot_bk_color, hot_bk_)
LIST_COLOR(item_text_color, item_text_)
LIST_COLOR(item_hot_text_color, hot_text_)
LIST_COLOR(item_selected_text_color, selected_text_)

// --- scrolling and layout

point list::scroll_pos() const {
    // x comes from the horizontal bar, y from the vertical.
    return {hbar_->position(), vbar_->position()};
}

void list::set_scroll_pos(point p) {
    // Layout runs first so the bars hold their current ranges and pages before the positions are
    // set.
    if (window_) window_->ensure_layout();
    hbar_->set_position(p.x);
    vbar_->set_position(p.y);
}

size list::scroll_range() const {
    if (window_) window_->ensure_layout();
    return {hbar_->range(), vbar_->range()};
}

void list::enable_scroll_bar(bool vertical, bool horizontal) {
    {
        guard g(tree_mutex());
        vscroll_ = vertical;
        hscroll_ = horizontal;
    }
    relayout();
}

bool list::vertical_scroll_enabled() const {
    guard g(tree_mutex());
    return vscroll_;
}

bool list::horizontal_scroll_enabled() const {
    guard g(tree_mutex());
    return hscroll_;
}

// Scrolls the least that brings the whole row into view. Example: rows 24 high, page 100, position
// 0, index 4: top 96, bottom 120 > 100, so the target is 20; at position 110 the target is 96.
void list::ensure_visible(int index) {
    int target;
    {
        guard g(tree_mutex());
        if (window_) window_->ensure_layout();
        if (!tops_valid_) measure_rows();
        // tops_ has one more entry than there are rows, so this rejects indices past the last row.
        if (index < 0 || index + 1 >= static_cast<int>(tops_.size())) return;
        int top = tops_[static_cast<std::size_t>(index)], bottom = tops_[static_cast<std::size_t>(index) + 1];
        int pos = vbar_->position(), page = view_.height();
        target = top < pos ? top : bottom > pos + page ? bottom - page : pos;
    }
    // Set outside the lock; the bar's scroll handler then places the rows.
    vbar_->set_position(target);
}

std::vector<int> list::column_widths() const {
    if (window_) window_->ensure_layout();
    guard g(tree_mutex());
    return columns_;
}

std::pair<int, int> list::laid_out_rows() const {
    if (window_) window_->ensure_layout();
    guard g(tree_mutex());
    return {laid_first_, laid_last_};
}

// tops_[i] is row i's top from the start of the content, and the last entry is the total height.
// Each row adds its fixed height or the fallback, plus vertical padding. Example: fallback 24,
// padding 2 and 2: 0, 28, 56.
void list::measure_rows() {
    tops_.resize(children_.size() + 1);
    int y = 0, fallback = item_height_ > 0 ? item_height_ : default_row_height;
    for (std::size_t i = 0; i < children_.size(); ++i) {
        tops_[i] = y;
        const control* c = children_[i].get();
        // A hidden row adds nothing, so it has the same top as the next row.
        if (!c->visible_) continue;
        int h = c->fixed_height_;
        y += (h > 0 ? h : fallback) + c->padding_.top + c->padding_.bottom;
    }
    tops_.back() = y;
    tops_valid_ = true;
}

void list::set_bounds(rect r) {
    guard g(tree_mutex());
    control::set_bounds(r);
    adopt_header();
    if (!tops_valid_) measure_rows();
    rect client = client_rect();
    int header_height = 0;
    // The header takes room only when shown, visible and holding items.
    if (show_header_ && header_->visible() && header_->count()) {
        header_height = header_->fixed_height() > 0 ? header_->fixed_height() : default_header_height;
    }
    // The content's width is the header's when its columns are all fixed, else the view's.
    int natural = 0;
    // With no header there are no fixed columns, so no horizontal bar.
    bool all_fixed = header_height > 0;
    for (std::size_t i = 0; header_height && i < header_->count(); ++i) {
        control* item = header_->item_at(i);
        if (!item->visible() || item->is_float()) continue;
        // One item without a fixed width makes the content follow the view's width.
        if (item->fixed_width() <= 0) all_fixed = false;
        natural += item->fixed_width() + item->padding().left + item->padding().right;
    }
    int content_height = tops_.back();
    int vthick = vbar_->thickness(), hthick = hbar_->thickness();
    bool need_v = false, need_h = false;
    // Two passes: one bar can make room short enough to need the other.
    for (int pass = 0; pass < 2; ++pass) {
        int width = client.width() - (need_v ? vthick : 0);
        int height = client.height() - header_height - (need_h ? hthick : 0);
        need_v = vscroll_ && content_height > height;
        need_h = hscroll_ && all_fixed && natural > width;
    }
    // The view is the client area less the header at the top and the bars at the right and bottom.
    view_ = {client.left, client.top + header_height, client.right - (need_v ? vthick : 0),
             client.bottom - (need_h ? hthick : 0)};
    content_width_ = need_h ? natural : view_.width();
    vbar_->set_visible(need_v);
    hbar_->set_visible(need_h);
    vbar_->set_bounds({view_.right, view_.top, view_.right + vthick, view_.bottom});
    hbar_->set_bounds({view_.left, view_.bottom, view_.right, view_.bottom + hthick});
    vbar_->set_page(view_.height());
    // A line is a row.
    vbar_->set_line_size(std::max(1, tops_.size() > 1 && tops_[1] > 0 ? tops_[1] : row_height_hint()));
    hbar_->set_page(view_.width());
    // Horizontal steps are 30 pixels.
    hbar_->set_line_size(30);
    // Without a bar the content cannot move that way: the position goes back to 0.
    vbar_->set_range(need_v ? content_height - view_.height() : 0);
    hbar_->set_range(need_h ? content_width_ - view_.width() : 0);
    // The header and rows shift left by the horizontal scroll position.
    int x = view_.left - hbar_->position();
    header_->set_visible(header_height > 0);
    // The header spans the content's width, not the view's, so its items scroll with the rows.
    header_->set_bounds({x, client.top, x + content_width_, client.top + header_height});
    columns_.clear();
    if (header_height)
        for (std::size_t i = 0; i < header_->count(); ++i) {
            control* item = header_->item_at(i);
            // Widths are read after the header is laid out, skipping hidden and floating items as
            // list_row does, so column i matches a row's i-th shown cell.
            if (item->visible() && !item->is_float()) columns_.push_back(item->bounds().width());
        }
    // Forgetting the old range means place_rows lays out just the rows in the new one.
    laid_first_ = laid_last_ = 0;
    place_rows();
}

// Lays out the rows that meet the view, and moves those that just left it to
// where they would be, so no stale row lies over the view.
void list::place_rows() {
    guard g(tree_mutex());
    if (!tops_valid_) measure_rows();
    int pos = vbar_->position();
    int x = view_.left - hbar_->position();
    int n = static_cast<int>(children_.size());
    // The last row whose top is at or above the position is the first one shown. Example: tops {0,
    // 24, 48, 72}, position 30: the bound finds 48, so the first row is 1.
    auto first_it = std::upper_bound(tops_.begin(), tops_.end() - 1, pos);
    int first = std::max(0, static_cast<int>(first_it - tops_.begin()) - 1);
    int last = first;
    while (last < n && tops_[static_cast<std::size_t>(last)] < pos + view_.height()) ++last;
    auto place = [&](int i) {
        control* c = children_[static_cast<std::size_t>(i)].get();
        if (!c->visible()) return;
        rect pad = c->padding();
        int top = view_.top + tops_[static_cast<std::size_t>(i)] - pos + pad.top;
        int bottom = view_.top + tops_[static_cast<std::size_t>(i) + 1] - pos - pad.bottom;
        // Rows span the content's width, less their own padding.
        c->set_bounds({x + pad.left, top, x + content_width_ - pad.right, bottom});
    };
    // Rows that were laid out last time but now fall outside are moved to their true place off the
    // view.
    for (int i = laid_first_; i < std::min(laid_last_, n); ++i)
        if (i < first || i >= last) place(i);
    for (int i = first; i < last; ++i) place(i);
    laid_first_ = first;
    laid_last_ = last;
}

rect list::view() const {
    guard g(tree_mutex());
    return view_;
}

control* list::row_at(point p) const {
    guard g(tree_mutex());
    const int i = row_index_at(p);
    return i >= 0 ? children_[static_cast<std::size_t>(i)].get() : nullptr;
}

// Maps a point to a row index, or -1 outside the view, below the last row or on a hidden row;
// callers hold the lock.
int list::row_index_at(point p) const {
    if (!view_.contains(p) || tops_.size() < 2) return -1;
    // Changes view coordinates into content coordinates. Example: view top 24, scroll 50, point y
    // 40 gives y 66, which with tops {0, 24, 48, 72, 96} falls in row 2.
    int y = p.y - view_.top + vbar_->position();
    auto it = std::upper_bound(tops_.begin(), tops_.end(), y);
    int i = static_cast<int>(it - tops_.begin()) - 1;
    if (i < 0 || i >= static_cast<int>(children_.size())) return -1;
    // Hidden rows have no height; the row found is the shown one at that spot.
    while (i > 0 && tops_[static_cast<std::size_t>(i)] == tops_[static_cast<std::size_t>(i) + 1]) --i;
    return children_[static_cast<std::size_t>(i)]->visible() ? i : -1;
}

control* list::find(std::string_view n) {
    guard g(tree_mutex());
    adopt_header();
    // The header is searched before the rows.
    if (auto* hit = header_->find(n)) return hit;
    return container::find(n);
}

long list::find_rank(const control* part) const {
    // find() looks into the header before the list itself and its rows.
    return part == header_.get() ? -1 : container::find_rank(part);
}

// The bars win first, then the header above the view, then a row. Inside a row only a control that
// takes input gets the pointer (tooltips get whatever is hit); otherwise it goes to the list, so a
// click selects the row.
control* list::control_under(point p, pointer_use use) {
    guard g(tree_mutex());
    if (!visible_ || !bounds_.contains(p)) return nullptr;
    if (vbar_->visible() && vbar_->bounds().contains(p)) return vbar_.get();
    if (hbar_->visible() && hbar_->bounds().contains(p)) return hbar_.get();
    if (header_->visible() && p.y < view_.top) {
        if (auto* hit = header_->control_under(p, use)) return hit;
    }
    int i = row_index_at(p);
    if (i >= 0) {
        control* row = children_[static_cast<std::size_t>(i)].get();
        control* hit = row->control_under(p, use);
        if (hit && use == pointer_use::tooltip) return hit;
        if (hit && hit != row && takes_input(hit)) return hit;
    }
    return this;
}

void list::set_hot(control* row) {
    control* old;
    {
        guard g(tree_mutex());
        // No change means no events and no timer reset.
        if (hot_ == row) return;
        old = hot_;
        hot_ = row;
    }
    invalidate();
    if (old && window_)
        window_->send_notify(old, "itemmouseleave", static_cast<std::uintptr_t>(std::max(0, index_of(old))));
    // The row may have gone in a handler of the leave.
    if (row && index_of(row) >= 0) {
        // Restarting the timer for each new hot row makes "itemhover" wait until the pointer rests
        // on one row.
        set_timer(hover_timer, hover_delay_ms);
        window* w = window_;
        if (w) w->send_notify(row, "itemmouseenter", static_cast<std::uintptr_t>(index_of(row)));
    } else {
        kill_timer(hover_timer);
    }
}

void list::on_click(point p, unsigned modifiers, bool double_click) {
    control* row = nullptr;
    int index, old;
    {
        guard g(tree_mutex());
        index = row_index_at(p);
        if (index < 0) return;
        row = children_[static_cast<std::size_t>(index)].get();
        old = current_ ? index_of(current_) : -1;
        // A double-click leaves the selection as it is; only the notifications below happen.
        if (!double_click) {
            // Ctrl toggles the row and makes it current and anchor.
            if (multi_ && (modifiers & mod_control)) {
                if (selected_.count(row)) {
                    selected_.erase(row);
                } else {
                    selected_.insert(row);
                }
                current_ = anchor_ = row;
            } else if (multi_ && (modifiers & mod_shift) && anchor_ && index_of(anchor_) >= 0) {
                int a = index_of(anchor_);
                selected_.clear();
                for (int i = std::min(a, index); i <= std::max(a, index); ++i)
                    selected_.insert(children_[static_cast<std::size_t>(i)].get());
                current_ = row;
            } else {
                selected_.clear();
                selected_.insert(row);
                current_ = anchor_ = row;
            }
        }
    }
    invalidate();
    window* w = window_;
    if (!w) return;
    // "itemselect" is raised only when the current row changed, and before "itemclick".
    if (!double_click && old != index) raise("itemselect", static_cast<std::uintptr_t>(index), old);
    if (double_click) before_item_double_click(row);
    // A handler of "itemselect" may have removed the row.
    index = index_of(row);
    if (index < 0) return;
    // The index is taken again so the notice carries the row's position after any handler ran.
    w->send_notify(row, double_click ? "itemdbclick" : "itemclick", static_cast<std::uintptr_t>(index));
}

void list::do_event(input_event& e) {
    switch (e.kind) {
        case input_event::mouse_move: {
            control* row;
            {
                guard g(tree_mutex());
                int i = row_index_at(e.where);
                row = i >= 0 ? children_[static_cast<std::size_t>(i)].get() : nullptr;
            }
            // The hot row follows the pointer; a point on no row clears it.
            set_hot(row);
            break;
        }
        case input_event::mouse_enter:
            // The moves that follow set the hot row.
            break;
        case input_event::mouse_leave:
            set_hot(nullptr);
            break;
        case input_event::button_down:
        case input_event::double_click:
            // A disabled list ignores clicks.
            if (enabled()) on_click(e.where, e.modifiers, e.kind == input_event::double_click);
            break;
        case input_event::right_button_down: {
            if (!enabled() || !window_) break;
            e.handled = true;
            control* row;
            int i;
            {
                guard g(tree_mutex());
                i = row_index_at(e.where);
                row = i >= 0 ? children_[static_cast<std::size_t>(i)].get() : nullptr;
            }
            // A right click on a row sends "itemrclick"; anywhere else in the list raises
            // "listrclick".
            if (row)
                window_->send_notify(row, "itemrclick", static_cast<std::uintptr_t>(i));
            else
                raise("listrclick");
            break;
        }
        case input_event::wheel: {
            e.handled = true;
            // "scroolwheel" is raised with 0 for up and 1 for down before the list scrolls.
            raise("scroolwheel", e.delta > 0 ? 0 : 1);
            // 120 delta units are one notch and each notch is three lines; a smaller delta still
            // counts as one notch. Example: delta -240 moves down six lines.
            int notches = e.delta / 120;
            if (notches == 0) notches = e.delta > 0 ? 1 : -1;
            vbar_->set_position(vbar_->position() - notches * 3 * vbar_->line_size());
            break;
        }
        case input_event::key_down: {
            int n = static_cast<int>(count()), cur = cur_sel();
            // Ctrl+A selects all rows, which does nothing in single mode.
            if (e.key == 'A' && (e.modifiers & mod_control)) {
                select_all();
                break;
            }
            // -2 marks keys that are not handled. With no current row Up yields -2 and is ignored,
            // while Down yields 0.
            int next = e.key == key_up     ? cur - 1
                       : e.key == key_down ? cur + 1
                       : e.key == key_home ? 0
                       : e.key == key_end  ? n - 1
                                           : -2;
            if (next == -2 || n == 0) break;
            // Clamping keeps Up on the first row and Down on the last.
            next = std::clamp(next, 0, n - 1);
            select(next);
            ensure_visible(next);
            break;
        }
        case input_event::timer:
            if (e.timer_id == hover_timer) {
                // Killed on firing, so "itemhover" comes once per hot row.
                kill_timer(hover_timer);
                control* row;
                {
                    guard g(tree_mutex());
                    row = hot_;
                }
                if (row && window_)
                    window_->send_notify(row, "itemhover", static_cast<std::uintptr_t>(index_of(row)));
            } else {
                // Other timers go to the base control.
                control::do_event(e);
            }
            break;
        default:
            break;
    }
}

// Selected beats hot. A list_row resolves its own colors, while other rows use the list's; 0 means
// no fill.
void list::paint_row_background(painter& p, control* row, rect r) {
    auto* r2 = dynamic_cast<list_row*>(row);
    color c = 0;
    if (selected_.count(row))
        c = r2 ? r2->selected_bk_color() : selected_bk_;
    else if (row == hot_)
        c = r2 ? r2->hot_bk_color() : hot_bk_;
    if (c) p.fill(r, c);
}

void list::paint(painter& p) {
    paint_background(p);
    p.push_clip(bounds_);
    if (header_->visible()) {
        // The header is clipped to the strip above the view and to the view's width, so it stays
        // off the vertical bar.
        p.push_clip({view_.left, bounds_.top, view_.right, view_.top});
        header_->paint(p);
        p.pop_clip();
    }
    p.push_clip(view_);
    // Only rows from the last place_rows are painted, each with its background first.
    for (int i = laid_first_; i < std::min(laid_last_, static_cast<int>(children_.size())); ++i) {
        control* row = children_[static_cast<std::size_t>(i)].get();
        if (!row->visible()) continue;
        rect r = row->bounds();
        if (!p.visible(r)) continue;
        paint_row_background(p, row, r);
        row->paint(p);
    }
    p.pop_clip();
    // The bars paint after the rows, outside the view's clip but inside the list's bounds.
    if (vbar_->visible()) vbar_->paint(p);
    if (hbar_->visible()) hbar_->paint(p);
    p.pop_clip();
    paint_border(p);
}

}  // namespace uikit
