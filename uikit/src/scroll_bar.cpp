/*
 * A scroll bar whose position stays within 0..range; the page and line sizes set the thumb length
 * and the step sizes. Input events become a target position, and set_position clamps it, calls the
 * on_scroll handler and repaints. State is read and written under tree_mutex(). The handler is
 * copied under the lock and called after it is released, so the handler can call back into the bar
 * or relayout its owner.
 */
#include "uikit/scroll_bar.h"

#include <algorithm>

#include "input.h"
#include "painter.h"

namespace uikit {

scroll_bar::scroll_bar(bool horizontal) : horizontal_(horizontal) {
    // One size serves both axes; thickness() returns the dimension across the track.
    fixed_width_ = fixed_height_ = 8;
}

int scroll_bar::range() const {
    guard g(tree_mutex());
    return range_;
}

void scroll_bar::set_range(int range) {
    {
        guard g(tree_mutex());
        range_ = std::max(0, range);
    }
    // Re-clamps the current position into the new range; the handler fires only if that moves it.
    set_position(position());
}

int scroll_bar::position() const {
    guard g(tree_mutex());
    return position_;
}

void scroll_bar::set_position(int position) {
    std::function<void(int)> handler;
    {
        guard g(tree_mutex());
        position = std::clamp(position, 0, range_);
        if (position == position_) return;
        position_ = position;
        handler = on_scroll_;
    }
    // Called outside the guard so the handler may take tree_mutex() itself.
    if (handler) handler(position);
    invalidate();
}

void scroll_bar::set_page(int page) {
    guard g(tree_mutex());
    page_ = std::max(0, page);
}

int scroll_bar::line_size() const {
    guard g(tree_mutex());
    return line_;
}

void scroll_bar::set_line_size(int px) {
    guard g(tree_mutex());
    line_ = std::max(1, px);
}

int scroll_bar::thickness() const {
    guard g(tree_mutex());
    return horizontal_ ? fixed_height_ : fixed_width_;
}

void scroll_bar::on_scroll(std::function<void(int)> handler) {
    guard g(tree_mutex());
    on_scroll_ = std::move(handler);
}

void scroll_bar::set_attribute(std::string_view n, std::string_view v) {
    guard g(tree_mutex());
    if (n == "thumbcolor")
        thumb_color_ = parse_color(v);
    else if (n == "thumbhotcolor")
        thumb_hot_color_ = parse_color(v);
    else if (n == "bkcolor")
        track_color_ = parse_color(v);
    else if (n == "linesize")
        line_ = std::max(1, parse_int(v));
    else if (n == "width" || n == "height")
        fixed_width_ = fixed_height_ = std::max(1, parse_int(v));
    else
        control::set_attribute(n, v);
}

// The thumb's share of the track is the page's share of the content, never under 16 pixels.
rect scroll_bar::thumb_rect() const {
    int track = horizontal_ ? bounds_.width() : bounds_.height();
    int content = page_ + range_;
    if (track <= 0 || content <= 0) return {};
    // The length is never below 16 pixels or the whole track, whichever is smaller. For example,
    // track 100, page 50 and range 150 give content 200 and a length of 25. Position 75 then gives
    // an offset of 75 * 75 / 150 = 37.
    int length =
        std::max(std::min(track, 16), static_cast<int>(static_cast<long long>(track) * page_ / content));
    // A zero range would divide by zero, so it pins the thumb to the start.
    int offset = range_ ? static_cast<int>(static_cast<long long>(track - length) * position_ / range_) : 0;
    return horizontal_
               ? rect{bounds_.left + offset, bounds_.top, bounds_.left + offset + length, bounds_.bottom}
               : rect{bounds_.left, bounds_.top + offset, bounds_.right, bounds_.top + offset + length};
}

void scroll_bar::do_event(input_event& e) {
    // The target is worked out under the guard, and set_position is called after it is released,
    // because set_position locks on its own.
    int target = 0;
    bool move = false;
    {
        guard g(tree_mutex());
        int track = horizontal_ ? bounds_.width() : bounds_.height();
        rect thumb = thumb_rect();
        int along = horizontal_ ? e.where.x : e.where.y;
        int thumb_start = horizontal_ ? thumb.left : thumb.top;
        int thumb_length = horizontal_ ? thumb.width() : thumb.height();
        switch (e.kind) {
            case input_event::mouse_enter:
            case input_event::mouse_leave:
                hot_ = e.kind == input_event::mouse_enter;
                break;
            case input_event::button_down:
            case input_event::double_click:
                if (thumb.contains(e.where)) {
                    dragging_ = true;
                    // Remembers where in the thumb it was grabbed, so the thumb does not jump
                    // under the pointer.
                    drag_offset_ = along - thumb_start;
                } else {
                    // A press on the track moves a page towards it.
                    target = position_ + (along < thumb_start ? -page_ : page_);
                    move = true;
                }
                break;
            case input_event::mouse_move:
                // A thumb that fills the whole track leaves nothing to divide by, so dragging does
                // nothing.
                if (dragging_ && track > thumb_length) {
                    int start = (horizontal_ ? bounds_.left : bounds_.top);
                    int moved = along - drag_offset_ - start;
                    target =
                        static_cast<int>(static_cast<long long>(moved) * range_ / (track - thumb_length));
                    move = true;
                }
                break;
            case input_event::button_up:
                dragging_ = false;
                break;
            case input_event::wheel:
                target = position_ - e.delta / 120 * line_;
                move = true;
                e.handled = true;
                break;
            default:
                break;
        }
    }
    if (move) set_position(target);
    // Repaints on every event, which also covers changes to hot_ and dragging_.
    invalidate();
}

void scroll_bar::paint(painter& p) {
    // A radius as large as the bar is thick gives a pill-shaped thumb.
    int radius = std::min(bounds_.width(), bounds_.height());
    p.fill(bounds_, track_color_);
    // With a zero range everything fits, and only the track is drawn.
    if (range_ > 0)
        p.fill(thumb_rect(), hot_ || dragging_ ? thumb_hot_color_ : thumb_color_, {radius, radius});
}

}  // namespace uikit
