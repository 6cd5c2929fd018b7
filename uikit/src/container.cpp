/*
 * Holds and lays out child controls. Children are owned in children_, and each child's slot_
 * caches its index; renumber keeps it in step after every insert, erase and move, so index_of
 * usually needs one lookup. Changes happen under the tree lock, and relayout is requested after it
 * is released. set_bounds places children: a plain container gives each the whole client area, the
 * two linear layouts share lay_out_line, a tab layout shows only its selected child, and floating
 * children sit at pos_ from the container's top-left.
 */
#include "uikit/container.h"

#include <algorithm>
#include <functional>

#include "painter.h"
#include "uikit/window.h"

namespace uikit {

// Count and insert take the lock separately; add_at clamps the index, so a removal in between
// cannot push the insert past the end.
control* container::add(std::unique_ptr<control> child) {
    if (!child) return nullptr;
    std::size_t n;
    {
        guard g(tree_mutex());
        n = children_.size();
    }
    return add_at(n, std::move(child));
}

// Clamped: add_at(99) with three children inserts at 3. Every child from index on has shifted, so
// all are renumbered, and attach gives the new child this window and parent.
control* container::add_at(std::size_t index, std::unique_ptr<control> child) {
    if (!child) return nullptr;
    control* raw = child.get();
    {
        guard g(tree_mutex());
        index = std::min(index, children_.size());
        children_.insert(children_.begin() + static_cast<std::ptrdiff_t>(index), std::move(child));
        renumber(index, children_.size());
        raw->attach(window_, this);
    }
    relayout();
    return raw;
}

// Returns null for anything not a direct child. The window forgets the child and attach(nullptr,
// nullptr) delists it, so the caller gets a detached control it owns.
std::unique_ptr<control> container::take(control* child) {
    std::unique_ptr<control> out;
    {
        guard g(tree_mutex());
        const int at = index_of(child);
        if (at < 0) return nullptr;
        auto it = children_.begin() + at;
        out = std::move(*it);
        children_.erase(it);
        renumber(static_cast<std::size_t>(at), children_.size());
        if (window_) window_->forget_control(out.get());
        out->attach(nullptr, nullptr);
    }
    relayout();
    return out;
}

// False if the control was not a direct child.
bool container::remove(control* child) {
    auto owned = take(child);
    if (!owned) return false;
    guard g(tree_mutex());  // the window's hot and focus pointers forget it under the same lock
    owned.reset();
    return true;
}

bool container::remove_at(std::size_t index) {
    return remove(item_at(index));
}

// Each child is forgotten by the window and then destroyed inside the lock while still attached,
// so its destructor reaches the window too.
void container::remove_all() {
    std::vector<std::unique_ptr<control>> gone;
    {
        guard g(tree_mutex());
        gone.swap(children_);
        for (auto& c : gone)
            if (window_) window_->forget_control(c.get());
        gone.clear();
    }
    relayout();
}

std::size_t container::count() const {
    guard g(tree_mutex());
    return children_.size();
}

control* container::item_at(std::size_t index) const {
    guard g(tree_mutex());
    return index < children_.size() ? children_[index].get() : nullptr;
}

// slot_ is trusted only after the parent check and a match at that slot; null or another parent's
// child gives -1.
int container::index_of(const control* child) const {
    if (!child) return -1;
    guard g(tree_mutex());
    if (child->parent_ != this) return -1;
    const std::size_t slot = child->slot_;
    if (slot < children_.size() && children_[slot].get() == child) return static_cast<int>(slot);
    // A child placed by a derived container without renumbering.
    for (std::size_t i = 0; i < children_.size(); ++i)
        if (children_[i].get() == child) return static_cast<int>(i);
    return -1;
}

// Walks up from c to the ancestor that is a direct child of this container and returns that child,
// so a control nested several levels down maps to its top-level ancestor here.
control* container::child_holding(const control* c) const {
    if (!c) return nullptr;
    guard g(tree_mutex());
    // A control the window still holds is alive, and so are its parents, while the lock is held.
    if (!window_ || !window_->holds_control(c)) return nullptr;
    for (const control* x = c; x; x = x->parent_) {
        if (x->parent_ != this) continue;
        // Not a row of a list: its header or a scroll bar.
        const int at = index_of(x);
        return at < 0 ? nullptr : children_[static_cast<std::size_t>(at)].get();
    }
    return nullptr;
}

// Half-open range [from, to); to is clamped to the child count.
void container::renumber(std::size_t from, std::size_t to) {
    to = std::min(to, children_.size());
    for (std::size_t i = from; i < to; ++i) children_[i]->slot_ = i;
}

// index must be an existing position, so the last place is count-1. Only the span between the two
// positions shifts: moving from 4 to 1 renumbers 1 to 4. The window's forget_found is called
// because the order changed.
bool container::set_item_index(control* child, std::size_t index) {
    {
        guard g(tree_mutex());
        int from = index_of(child);
        if (from < 0 || index >= children_.size()) return false;
        auto owned = std::move(children_[static_cast<std::size_t>(from)]);
        children_.erase(children_.begin() + from);
        children_.insert(children_.begin() + static_cast<std::ptrdiff_t>(index), std::move(owned));
        renumber(std::min(static_cast<std::size_t>(from), index),
                 std::max(static_cast<std::size_t>(from), index) + 1);
        if (window_) window_->forget_found();
    }
    relayout();
    return true;
}

rect container::inset() const {
    guard g(tree_mutex());
    return inset_;
}

void container::set_inset(rect r) {
    {
        guard g(tree_mutex());
        inset_ = r;
    }
    relayout();
}

int container::child_padding() const {
    guard g(tree_mutex());
    return child_padding_;
}

void container::set_child_padding(int px) {
    {
        guard g(tree_mutex());
        child_padding_ = px;
    }
    relayout();
}

void container::set_attribute(std::string_view n, std::string_view v) {
    if (n == "inset")
        set_inset(parse_rect(v));
    else if (n == "childpadding")
        set_child_padding(parse_int(v));
    else
        control::set_attribute(n, v);
}

// Depth-first in child order, this container first; the first name match wins.
control* container::find(std::string_view n) {
    guard g(tree_mutex());
    if (name_ == n) return this;
    for (auto& c : children_)
        if (auto* hit = c->find(n)) return hit;
    return nullptr;
}

// The 1-based index of a direct child whose slot_ is current, else never_found; part must not be
// null.
long container::find_rank(const control* part) const {
    const std::size_t at = part->slot_;
    if (at < children_.size() && children_[at].get() == part) return static_cast<long>(at) + 1;
    return never_found;
}

// Children are tried last to first, so the one painted on top wins; the container itself counts
// only if mouse-enabled.
control* container::control_under(point p, pointer_use use) {
    guard g(tree_mutex());
    if (!visible_ || !bounds_.contains(p)) return nullptr;
    for (auto it = children_.rbegin(); it != children_.rend(); ++it)
        if (auto* hit = (*it)->control_under(p, use)) return hit;
    return mouse_enabled_ ? this : nullptr;
}

// Children are clipped to this container and skipped when hidden or outside the clip.
void container::paint(painter& p) {
    control::paint(p);
    p.push_clip(bounds_);
    for (auto& c : children_)
        if (c->visible_ && p.visible(c->bounds_)) c->paint(p);
    p.pop_clip();
}

// Bounds (0,0,100,50) with an inset of 5 on every side give (5,5,95,45).
rect container::client_rect() const {
    return {bounds_.left + inset_.left, bounds_.top + inset_.top, bounds_.right - inset_.right,
            bounds_.bottom - inset_.bottom};
}

void container::attach(window* w, container* parent) {
    control::attach(w, parent);
    for (auto& c : children_) c->attach(w, this);
}

static int clamp_size(int v, int lo, int hi) {
    return std::max(lo, std::min(v, hi));
}

// Floats are placed from the bounds' top-left, ignoring inset; a zero pos width or height falls
// back to the fixed size.
void container::place_floats(rect) {
    for (auto& c : children_) {
        if (!c->visible_ || !c->float_) continue;
        rect pos = c->pos_;
        int w = pos.width() > 0 ? pos.width() : c->fixed_width_;
        int h = pos.height() > 0 ? pos.height() : c->fixed_height_;
        int x = bounds_.left + pos.left, y = bounds_.top + pos.top;
        c->set_bounds({x, y, x + w, y + h});
    }
}

// Each non-float child gets the client area minus its padding, then is cut from the top-left to
// its estimate clamped to min and max, and a zero estimate fills. Client (0,0,200,100), padding
// 10, estimate {50,0}: box (10,10,60,90), if min and max allow 50.
void container::set_bounds(rect r) {
    control::set_bounds(r);
    rect client = client_rect();
    for (auto& c : children_) {
        if (!c->visible_ || c->float_) continue;
        rect pad = c->padding_;
        rect box{client.left + pad.left, client.top + pad.top, client.right - pad.right,
                 client.bottom - pad.bottom};
        auto want = c->estimate_size({box.width(), box.height()});
        if (want.width > 0) box.right = box.left + clamp_size(want.width, c->min_.width, c->max_.width);
        if (want.height > 0) box.bottom = box.top + clamp_size(want.height, c->min_.height, c->max_.height);
        c->set_bounds(box);
    }
    place_floats(client);
}

// The two linear layouts share one routine with the axes swapped.
namespace {
// Lays children along the main axis. First pass: children with a nonzero main estimate take it
// clamped to min and max, and all padding and gaps are added, giving fixed. The space left is
// split evenly among zero-estimate children, the last taking the remainder. Vertical, client
// height 301, gap 5, estimates 50, 0, 0: fixed is 60 and 241 is left, so 120 and 121. On the cross
// axis a zero estimate fills the client minus side padding.
template <bool Vertical>
void lay_out_line(std::vector<std::unique_ptr<control>>& children, rect client, int child_padding,
                  const std::function<void(control*, rect)>& place,
                  const std::function<size(control*, size)>& estimate,
                  const std::function<rect(control*)>& padding_of,
                  const std::function<std::pair<size, size>(control*)>& limits) {
    auto main = [](size s) { return Vertical ? s.height : s.width; };
    auto cross = [](size s) { return Vertical ? s.width : s.height; };
    int avail_main = Vertical ? client.height() : client.width();
    int avail_cross = Vertical ? client.width() : client.height();
    std::vector<control*> items;
    for (auto& c : children)
        if (c->visible() && !c->is_float()) items.push_back(c.get());
    if (items.empty()) return;
    int fixed = 0, adjustable = 0;
    for (auto* c : items) {
        auto pad = padding_of(c);
        auto [lo, hi] = limits(c);
        int m = main(estimate(c, {client.width(), client.height()}));
        if (m == 0)
            ++adjustable;
        else
            fixed += clamp_size(m, main(lo), main(hi));
        fixed += Vertical ? pad.top + pad.bottom : pad.left + pad.right;
    }
    // items is not empty here, so size()-1 can't wrap.
    fixed += child_padding * static_cast<int>(items.size() - 1);
    int expand = adjustable ? std::max(0, avail_main - fixed) / adjustable : 0;
    int remainder = adjustable ? std::max(0, avail_main - fixed) - expand * adjustable : 0;
    int cursor = Vertical ? client.top : client.left;
    int seen_adjustable = 0;
    for (auto* c : items) {
        auto pad = padding_of(c);
        auto [lo, hi] = limits(c);
        auto want = estimate(c, {client.width(), client.height()});
        int m = main(want);
        if (m == 0) {
            ++seen_adjustable;
            m = expand + (seen_adjustable == adjustable ? remainder : 0);
        }
        m = clamp_size(m, main(lo), main(hi));
        int lead = Vertical ? pad.top : pad.left, trail = Vertical ? pad.bottom : pad.right;
        int side_lead = Vertical ? pad.left : pad.top, side_trail = Vertical ? pad.right : pad.bottom;
        int x = cross(want);
        if (x == 0) x = avail_cross - side_lead - side_trail;
        x = clamp_size(x, cross(lo), cross(hi));
        cursor += lead;
        rect box = Vertical ? rect{client.left + side_lead, cursor, client.left + side_lead + x, cursor + m}
                            : rect{cursor, client.top + side_lead, cursor + m, client.top + side_lead + x};
        place(c, box);
        cursor += m + trail + child_padding;
    }
}
}  // namespace

// Children are laid out in scrolled_client of the client area, and container's stacking is
// skipped; floats are still placed from the bounds' top-left.
void vertical_layout::set_bounds(rect r) {
    control::set_bounds(r);
    lay_out_line<true>(
        children_, scrolled_client(client_rect()), child_padding_,
        [](control* c, rect b) { c->set_bounds(b); }, [](control* c, size a) { return c->estimate_size(a); },
        [](control* c) { return c->padding(); },
        [](control* c) {
            return std::pair{c->min_size(), c->max_size()};
        });
    place_floats(client_rect());
}

void horizontal_layout::set_bounds(rect r) {
    control::set_bounds(r);
    lay_out_line<false>(
        children_, scrolled_client(client_rect()), child_padding_,
        [](control* c, rect b) { c->set_bounds(b); }, [](control* c, size a) { return c->estimate_size(a); },
        [](control* c) { return c->padding(); },
        [](control* c) {
            return std::pair{c->min_size(), c->max_size()};
        });
    place_floats(client_rect());
}

int tab_layout::selected_index() const {
    guard g(tree_mutex());
    return selected_;
}

// visible_ is set directly on every child, floats included, so only the chosen page shows; an
// index out of range changes nothing and returns false.
bool tab_layout::select(int index) {
    {
        guard g(tree_mutex());
        if (index < 0 || index >= static_cast<int>(children_.size())) return false;
        selected_ = index;
        for (std::size_t i = 0; i < children_.size(); ++i)
            children_[i]->visible_ = static_cast<int>(i) == index;
    }
    relayout();
    return true;
}

bool tab_layout::select(control* page) {
    return select(index_of(page));
}

// selectedid only stores the index; it takes effect at the next set_bounds and is not
// range-checked.
void tab_layout::set_attribute(std::string_view n, std::string_view v) {
    if (n == "selectedid") {
        guard g(tree_mutex());
        selected_ = parse_int(v);
    } else {
        container::set_attribute(n, v);
    }
}

// Reapplies the selection to non-float children before the container layout; floats keep whatever
// visibility they have.
void tab_layout::set_bounds(rect r) {
    {
        guard g(tree_mutex());
        for (std::size_t i = 0; i < children_.size(); ++i)
            if (!children_[i]->float_) children_[i]->visible_ = static_cast<int>(i) == selected_;
    }
    container::set_bounds(r);
}

control* tab_layout::control_under(point p, pointer_use use) {
    return container::control_under(p, use);
}

void tab_layout::paint(painter& p) {
    container::paint(p);
}

}  // namespace uikit
