/*
 * A progress bar built on the label control: it keeps a value within min..max, paints the filled
 * share of its bounds in the fore colour and fore image, then draws the label text on top. Each
 * setter changes fields under tree_mutex() and calls invalidate() only after the guard is
 * released; a setter that changes nothing skips the repaint.
 */
#include "uikit/progress.h"

#include <algorithm>

#include "painter.h"

namespace uikit {

void progress::set_attribute(std::string_view n, std::string_view v) {
    if (n == "min")
        set_range(parse_int(v), max_value());
    else if (n == "max")
        set_range(min_value(), parse_int(v));
    else if (n == "value")
        set_value(parse_int(v));
    else if (n == "hor") {
        guard g(tree_mutex());
        horizontal_ = parse_bool(v);
    } else if (n == "foreimage") {
        guard g(tree_mutex());
        fore_image_ = std::string(v);
    } else if (n == "forecolor") {
        guard g(tree_mutex());
        fore_color_ = parse_color(v);
    } else {
        label::set_attribute(n, v);
    }
}

int progress::min_value() const {
    guard g(tree_mutex());
    return min_;
}

int progress::max_value() const {
    guard g(tree_mutex());
    return max_;
}

void progress::set_range(int min, int max) {
    {
        guard g(tree_mutex());
        min_ = min;
        // A max below min collapses the range to one value. For example, set_range(10, 5) gives
        // 10..10, and the current value is pulled into the new range.
        max_ = std::max(min, max);
        value_ = std::clamp(value_, min_, max_);
    }
    invalidate();
}

int progress::value() const {
    guard g(tree_mutex());
    return value_;
}

void progress::set_value(int value) {
    {
        guard g(tree_mutex());
        // The value is clamped before it is compared, so an out-of-range value that clamps to the
        // current one causes no repaint.
        value = std::clamp(value, min_, max_);
        if (value == value_) return;
        value_ = value;
    }
    invalidate();
}

void progress::paint(painter& p) {
    control::paint(p);
    // An empty range shows nothing filled. For example, min 0, max 200 and value 50 give 0.25, so
    // a bar 100 pixels wide fills 25 of them.
    double fraction = max_ > min_ ? static_cast<double>(value_ - min_) / (max_ - min_) : 0.0;
    rect part = bounds_;
    // Horizontal bars grow from the left edge and vertical ones up from the bottom.
    if (horizontal_)
        part.right = part.left + static_cast<int>(bounds_.width() * fraction);
    else
        part.top = part.bottom - static_cast<int>(bounds_.height() * fraction);
    if (!part.empty()) {
        // The fill and the image are drawn at full size and only clipped to the filled part, so
        // rounded corners and the image are not squeezed.
        p.push_clip(part);
        p.fill(bounds_, fore_color_, border_round_);
        paint_image(p, fore_image_);
        p.pop_clip();
    }
    // The text is drawn last, across both the filled and the empty part.
    paint_text_block(p, text_, text_color_, bounds_);
}

}  // namespace uikit
