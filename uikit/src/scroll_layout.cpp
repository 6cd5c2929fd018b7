// Scrolling of the linear layouts ("vscrollbar" on the vertical one,
// "hscrollbar" on the horizontal one): the bar shows when the children need
// more room along the layout than it has.
#include <algorithm>

#include "input.h"
#include "painter.h"
#include "uikit/container.h"
#include "uikit/window.h"

namespace uikit {

vertical_layout::vertical_layout() = default;
vertical_layout::~vertical_layout() = default;

void vertical_layout::set_attribute(std::string_view n, std::string_view v) {
    if (n == "vscrollbar")
        enable_scroll_bar(parse_bool(v));
    else if (n == "vscrollbarstyle") {
        // The bar is turned on first, so vbar_ exists before its attribute list is applied.
        enable_scroll_bar(true);
        vbar_->apply_attribute_list(v);
    } else
        container::set_attribute(n, v);
}

void vertical_layout::enable_scroll_bar(bool on) {
    {
        guard g(tree_mutex());
        scrolls_ = on;
        // The bar is made once; turning scrolling off only clears scrolls_, and scrolled_client
        // then hides the bar.
        if (on && !vbar_) {
            vbar_ = std::make_unique<scroll_bar>(false);
            vbar_->attach(window_, this);
            // Every scroll lays the children out again at the new offset. The layout owns the bar,
            // so the captured this outlives it.
            vbar_->on_scroll([this](int) { relayout(); });
        }
    }
    relayout();
}

void vertical_layout::attach(window* w, container* parent) {
    container::attach(w, parent);
    // The bar follows the layout into the new window and keeps this layout as its parent.
    if (vbar_) vbar_->attach(w, this);
}

// Adds up the height the children need. For example, children of 40, 50 and 60 with no padding and
// child_padding_ 5 need 160; in a client 100 high the bar shows with page 100 and range 60.
rect vertical_layout::scrolled_client(rect client) {
    if (!vbar_) return client;
    int need = 0, shown = 0;
    for (auto& c : children_) {
        // Hidden and floating children take no room along the layout.
        if (!c->visible() || c->is_float()) continue;
        auto want = c->estimate_size({client.width(), client.height()});
        // An estimate of zero or less falls back to the minimum height.
        int h = want.height > 0 ? std::clamp(want.height, c->min_size().height, c->max_size().height)
                                : c->min_size().height;
        need += h + c->padding().top + c->padding().bottom;
        ++shown;
    }
    if (shown > 1) need += child_padding_ * (shown - 1);
    // With scrolling off but a bar present, the bar is hidden and the range set to 0 resets the
    // position to 0.
    bool show = scrolls_ && need > client.height();
    // The bar's strip is taken out of the client so the children are not laid out under it.
    if (show) client.right -= vbar_->thickness();
    vbar_->set_visible(show);
    vbar_->set_bounds({client.right, client.top, client.right + vbar_->thickness(), client.bottom});
    vbar_->set_page(client.height());
    // set_range re-clamps the position, so content that shrinks pulls the view back.
    vbar_->set_range(show ? need - client.height() : 0);
    if (!show) return client;
    int pos = vbar_->position();
    // The client is shifted up by the position and stretched to the full content height. For
    // example, position 30 puts its top 30 pixels above the visible top.
    return {client.left, client.top - pos, client.right, client.top - pos + need};
}

point vertical_layout::scroll_pos() const {
    guard g(tree_mutex());
    return {0, vbar_ ? vbar_->position() : 0};
}

void vertical_layout::set_scroll_pos(point p) {
    // Lays the window out first, so the position is clamped against the current range.
    if (window_) window_->ensure_layout();
    if (vbar_) vbar_->set_position(p.y);
}

size vertical_layout::scroll_range() const {
    if (window_) window_->ensure_layout();
    guard g(tree_mutex());
    return {0, vbar_ ? vbar_->range() : 0};
}

control* vertical_layout::control_under(point p, pointer_use use) {
    guard g(tree_mutex());
    // The bar gets the pointer before the children are searched.
    if (vbar_ && vbar_->visible() && visible_ && vbar_->bounds().contains(p)) return vbar_.get();
    return container::control_under(p, use);
}

void vertical_layout::paint(painter& p) {
    container::paint(p);
    // The bar is painted after the children so it lies on top.
    if (vbar_ && vbar_->visible()) vbar_->paint(p);
}

void vertical_layout::do_event(input_event& e) {
    // A wheel event goes to the bar only while it shows; otherwise the container handles it.
    if (e.kind == input_event::wheel && vbar_ && vbar_->visible()) {
        vbar_->do_event(e);  // a notch moves a line; the bar marks it handled
        return;
    }
    container::do_event(e);
}

horizontal_layout::horizontal_layout() = default;
horizontal_layout::~horizontal_layout() = default;

void horizontal_layout::set_attribute(std::string_view n, std::string_view v) {
    if (n == "hscrollbar")
        enable_scroll_bar(parse_bool(v));
    else if (n == "hscrollbarstyle") {
        // The bar is made first so the style can be applied to it.
        enable_scroll_bar(true);
        hbar_->apply_attribute_list(v);
    } else
        container::set_attribute(n, v);
}

void horizontal_layout::enable_scroll_bar(bool on) {
    {
        guard g(tree_mutex());
        scrolls_ = on;
        if (on && !hbar_) {
            hbar_ = std::make_unique<scroll_bar>(true);
            hbar_->attach(window_, this);
            hbar_->on_scroll([this](int) { relayout(); });
        }
    }
    relayout();
}

void horizontal_layout::attach(window* w, container* parent) {
    container::attach(w, parent);
    if (hbar_) hbar_->attach(w, this);
}

// Works like the vertical layout with widths; the bar takes a strip off the bottom of the client.
rect horizontal_layout::scrolled_client(rect client) {
    if (!hbar_) return client;
    int need = 0, shown = 0;
    for (auto& c : children_) {
        if (!c->visible() || c->is_float()) continue;
        auto want = c->estimate_size({client.width(), client.height()});
        int w = want.width > 0 ? std::clamp(want.width, c->min_size().width, c->max_size().width)
                               : c->min_size().width;
        need += w + c->padding().left + c->padding().right;
        ++shown;
    }
    if (shown > 1) need += child_padding_ * (shown - 1);
    bool show = scrolls_ && need > client.width();
    if (show) client.bottom -= hbar_->thickness();
    hbar_->set_visible(show);
    hbar_->set_bounds({client.left, client.bottom, client.right, client.bottom + hbar_->thickness()});
    hbar_->set_page(client.width());
    hbar_->set_range(show ? need - client.width() : 0);
    if (!show) return client;
    int pos = hbar_->position();
    // The client is shifted left by the position and widened to the full content width.
    return {client.left - pos, client.top, client.left - pos + need, client.bottom};
}

point horizontal_layout::scroll_pos() const {
    guard g(tree_mutex());
    return {hbar_ ? hbar_->position() : 0, 0};
}

void horizontal_layout::set_scroll_pos(point p) {
    // Lays the window out first so the range is current.
    if (window_) window_->ensure_layout();
    if (hbar_) hbar_->set_position(p.x);
}

size horizontal_layout::scroll_range() const {
    if (window_) window_->ensure_layout();
    guard g(tree_mutex());
    return {hbar_ ? hbar_->range() : 0, 0};
}

control* horizontal_layout::control_under(point p, pointer_use use) {
    guard g(tree_mutex());
    if (hbar_ && hbar_->visible() && visible_ && hbar_->bounds().contains(p)) return hbar_.get();
    return container::control_under(p, use);
}

void horizontal_layout::paint(painter& p) {
    container::paint(p);
    if (hbar_ && hbar_->visible()) hbar_->paint(p);
}

void horizontal_layout::do_event(input_event& e) {
    if (e.kind == input_event::wheel && hbar_ && hbar_->visible()) {
        hbar_->do_event(e);  // without a vertical bar the wheel moves sideways
        return;
    }
    container::do_event(e);
}

}  // namespace uikit
