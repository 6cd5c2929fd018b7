/*
 * Implements plain, word-wrapping and markup labels. label adds an autocalcwidth attribute that
 * sizes the control to its measured text and paints an inset text block. text_label draws plain or
 * marked-up text; when markup is on, paint records each link's box in link_boxes_, and do_event
 * hit-tests those boxes to track the hot link and raise "link" on release, so links respond only
 * after a paint. All shared state is read and written under tree_mutex.
 */
#include "uikit/label.h"

#include "input.h"
#include "painter.h"
#include "uikit/window.h"

namespace uikit {

namespace {
// Insets each side by the matching field of by: {0,0,100,20} by {4,2,4,2} gives {4,2,96,18}.
rect shrink(rect r, rect by) {
    return {r.left + by.left, r.top + by.top, r.right - by.right, r.bottom - by.bottom};
}
}  // namespace

void label::set_attribute(std::string_view n, std::string_view v) {
    if (n == "autocalcwidth") {
        guard g(tree_mutex());
        auto_width_ = parse_bool(v);
    } else {
        control::set_attribute(n, v);
    }
}

// With autocalcwidth the width is the measured text, markup stripped when shown as markup, plus
// left and right padding, e.g. 80 + 4 + 6 = 90; the height stays fixed_height_ and available is
// ignored.
size label::estimate_size(size available) const {
    guard g(tree_mutex());
    if (!auto_width_) return control::estimate_size(available);
    std::string shown = show_html_ ? parse_markup(text_).plain() : text_;
    auto s = measure_text(shown);
    return {s.width + text_padding_.left + text_padding_.right, fixed_height_};
}

void label::paint(painter& p) {
    control::paint(p);
    // A zero disabled_text_color_ falls back to a fixed default grey.
    color c = enabled_ ? text_color_ : (disabled_text_color_ ? disabled_text_color_ : 0xFFA7A6AA);
    paint_text_block(p, text_, c, shrink(bounds_, text_padding_));
}

text_label::text_label() {
    text_style_ = align_left | align_top | align_wordbreak;
}

// Re-parses the markup on each call; plain-text labels have no links.
std::vector<std::string> text_label::links() const {
    guard g(tree_mutex());
    return show_html_ ? parse_markup(text_).links : std::vector<std::string>{};
}

void text_label::set_attribute(std::string_view n, std::string_view v) {
    if (n == "linkcolor") {
        guard g(tree_mutex());
        link_color_ = parse_color(v);
    } else if (n == "linkhovercolor") {
        guard g(tree_mutex());
        hot_link_color_ = parse_color(v);
    } else {
        label::set_attribute(n, v);
    }
}

void text_label::paint(painter& p) {
    control::paint(p);
    color c = enabled_ ? text_color_ : (disabled_text_color_ ? disabled_text_color_ : 0xFFA7A6AA);
    rect area = shrink(bounds_, text_padding_);
    if (show_html_) {
        p.draw_rich(parse_markup(text_), area, font_, c, text_style_, link_color_, hot_link_color_, hot_link_,
                    &link_boxes_);
    } else {
        p.draw_text(text_, area, font_, c, text_style_);
    }
}

// The hit test runs under the lock, which is released before invalidate or raise is called. With
// overlapping boxes the last match wins, and an index beyond the freshly parsed links leaves
// target empty.
void text_label::do_event(input_event& e) {
    int hit = -1;
    std::string target;
    {
        guard g(tree_mutex());
        for (auto& [index, box] : link_boxes_)
            if (box.contains(e.where)) hit = index;
        if (hit >= 0) {
            auto links = parse_markup(text_).links;
            if (hit < static_cast<int>(links.size())) target = links[static_cast<std::size_t>(hit)];
        }
    }
    switch (e.kind) {
        case input_event::mouse_move:
        case input_event::mouse_enter:
        case input_event::mouse_leave: {
            // Leaving clears the hot link wherever the pointer is; a repaint is requested only
            // when it changes.
            int now = e.kind == input_event::mouse_leave ? -1 : hit;
            bool changed;
            {
                guard g(tree_mutex());
                changed = now != hot_link_;
                hot_link_ = now;
            }
            if (changed) invalidate();
            break;
        }
        case input_event::button_up:
            // Links fire on release, only while enabled, carrying the link index and its target.
            if (hit >= 0 && enabled()) raise("link", static_cast<std::uintptr_t>(hit), 0, target);
            break;
        default:
            control::do_event(e);
    }
}

rich_text_label::rich_text_label() {
    show_html_ = true;
}

}  // namespace uikit
