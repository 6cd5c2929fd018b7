/*
 * Implements pushable header column items that can also be resized. A press and release inside an
 * item sends "headerclick". A press on the right-edge strip of a dragable item starts a drag that
 * changes fixed_width_, lays the tree out again and sends "headerstretch". hot_, pushed_ and
 * dragging_ change under tree_mutex() in do_event, and paint reads them to choose an image; the
 * list takes the items' laid-out widths as its columns.
 */
#include <algorithm>

#include "input.h"
#include "painter.h"
#include "uikit/list.h"
#include "uikit/window.h"

namespace uikit {

list_header_item::list_header_item() {
    // Items center their text on one line by default.
    text_style_ = align_center | align_vcenter | align_singleline;
}

bool list_header_item::dragable() const {
    guard g(tree_mutex());
    return dragable_;
}

void list_header_item::set_dragable(bool on) {
    guard g(tree_mutex());
    dragable_ = on;
}

void list_header_item::set_attribute(std::string_view n, std::string_view v) {
    {
        guard g(tree_mutex());
        if (n == "dragable") {
            dragable_ = parse_bool(v);
            return;
        }
        if (n == "sepwidth") {
            // A negative width becomes 0.
            sep_width_ = std::max(0, parse_int(v));
            return;
        }
        if (n == "sepcolor") {
            sep_color_ = parse_color(v);
            return;
        }
        // Image attributes keep names only; paint draws them.
        std::string* image = n == "normalimage"   ? &normal_image_
                             : n == "hotimage"    ? &hot_image_
                             : n == "pushedimage" ? &pushed_image_
                             : n == "sepimage"    ? &sep_image_
                                                  : nullptr;
        if (image) {
            *image = std::string(v);
            return;
        }
    }
    container::set_attribute(n, v);
}

// Controls that take input (a check box) get the pointer; elsewhere the item does.
control* list_header_item::control_under(point p, pointer_use use) {
    guard g(tree_mutex());
    control* hit = container::control_under(p, use);
    // Tooltips go to whatever is under the point.
    if (!hit || hit == this || use == pointer_use::tooltip) return hit;
    return hit->wants_focus() ? hit : this;
}

void list_header_item::do_event(input_event& e) {
    enum { none, click, stretch } what = none;
    notification n;
    {
        guard g(tree_mutex());
        // The edge is the last sep_width_ pixels inside the right side: right 200, width 4 gives x
        // 196 to 199.
        bool on_edge = dragable_ && e.where.x >= bounds_.right - sep_width_ && e.where.x < bounds_.right;
        switch (e.kind) {
            case input_event::mouse_enter:
            case input_event::mouse_leave:
                hot_ = e.kind == input_event::mouse_enter;
                break;
            case input_event::button_down:
            case input_event::double_click:
                if (!enabled_) break;
                if (on_edge) {
                    dragging_ = true;
                    drag_start_x_ = e.where.x;
                    // The drag is measured from the press point and the width at that moment.
                    drag_start_width_ = bounds_.width();
                } else {
                    pushed_ = true;
                }
                break;
            case input_event::mouse_move:
                if (dragging_) {
                    // Example: a press at x 150 on a 100-wide item, then a move to 170, gives 120,
                    // kept between the larger of min_.width and sep_width_ + 1 and max_.width.
                    int width = std::clamp(drag_start_width_ + e.where.x - drag_start_x_,
                                           std::max(min_.width, sep_width_ + 1), max_.width);
                    // Only a real change relayouts and notifies.
                    if (width != fixed_width_) {
                        fixed_width_ = width;
                        what = stretch;
                    }
                }
                break;
            case input_event::button_up:
                // It is a click only when there was no drag and the release falls inside the item.
                if (!dragging_ && pushed_ && bounds_.contains(e.where)) what = click;
                dragging_ = pushed_ = false;
                break;
            default:
                break;
        }
    }
    if (e.kind == input_event::timer) control::do_event(e);
    // Layout runs outside the lock.
    if (what == stretch) relayout();
    invalidate();
    if (what == none || !window_) return;
    n.type = what == click ? "headerclick" : "headerstretch";
    n.sender = this;
    n.where = e.where;
    window_->deliver(std::move(n));
}

void list_header_item::paint(painter& p) {
    paint_background(p);
    // Pushed uses the pushed image, hot or pushed the hot image, otherwise the normal one, each
    // falling back when unset.
    const std::string& state = pushed_ && !pushed_image_.empty()          ? pushed_image_
                               : (hot_ || pushed_) && !hot_image_.empty() ? hot_image_
                                                                          : normal_image_;
    if (!state.empty()) paint_image(p, state);
    color c = enabled_ ? text_color_ : (disabled_text_color_ ? disabled_text_color_ : 0xFFA7A6AA);
    if (!text_.empty()) {
        rect area{bounds_.left + text_padding_.left, bounds_.top + text_padding_.top,
                  bounds_.right - text_padding_.right, bounds_.bottom - text_padding_.bottom};
        paint_text_block(p, text_, c, area);
    }
    if (!sep_image_.empty()) {
        // A separator image fills the edge strip; otherwise a 1-pixel line inset 4 from the top
        // and bottom.
        p.draw_image(sep_image_, {bounds_.right - sep_width_, bounds_.top, bounds_.right, bounds_.bottom});
    } else if (sep_color_) {
        p.fill({bounds_.right - 1, bounds_.top + 4, bounds_.right, bounds_.bottom - 4}, sep_color_);
    }
    // Children are clipped to the item.
    p.push_clip(bounds_);
    for (auto& c2 : children_)
        if (c2->visible() && p.visible(c2->bounds())) c2->paint(p);
    p.pop_clip();
    paint_border(p);
}

}  // namespace uikit
