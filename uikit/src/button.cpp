/*
 * Implements push buttons and the option buttons derived from them. State read by painting and
 * input (hot, pushed, selected, images, colors) is written under tree_mutex, and invalidate or
 * raise is called only after the lock is released. Mouse press and release on an enabled button
 * lead to on_clicked, which raises "click". An option adds a selected state and an optional group.
 * The window keeps track of each option in a group, so the window is told when one of them becomes
 * selected.
 */
#include "uikit/button.h"

#include "input.h"
#include "painter.h"
#include "uikit/notification.h"
#include "uikit/window.h"

namespace uikit {

// Dark enough to read on the usual light grey of a disabled button's picture.
constexpr color disabled_button_text = 0xFF707070;

button::button() {
    text_style_ = align_center | align_vcenter | align_singleline;
}

// Each skin attribute is stored under the tree lock and then repaints. Color values go through
// parse_color, and names not listed here fall through to label.
void button::set_attribute(std::string_view n, std::string_view v) {
    std::string value(v);
    auto set = [&](auto& member, auto val) {
        {
            guard g(tree_mutex());
            member = val;
        }
        invalidate();
    };
    if (n == "normalimage")
        set(normal_image_, value);
    else if (n == "hotimage")
        set(hot_image_, value);
    else if (n == "pushedimage")
        set(pushed_image_, value);
    else if (n == "focusedimage")
        set(focused_image_, value);
    else if (n == "disabledimage")
        set(disabled_image_, value);
    else if (n == "foreimage")
        set(fore_image_, value);
    else if (n == "hotforeimage")
        set(hot_fore_image_, value);
    else if (n == "hottextcolor")
        set(hot_text_color_, parse_color(v));
    else if (n == "pushedtextcolor")
        set(pushed_text_color_, parse_color(v));
    else if (n == "focusedtextcolor")
        set(focused_text_color_, parse_color(v));
    else if (n == "hotbkcolor")
        set(hot_bk_color_, parse_color(v));
    else if (n == "pushedbkcolor")
        set(pushed_bk_color_, parse_color(v));
    else
        label::set_attribute(n, v);
}

// Each use makes a getter that copies the member under the lock and a setter that moves the new
// value in, then invalidates after unlocking.
#define BUTTON_IMAGE(getter, setter, member) \
    std::string button::getter() const {     \
        guard g(tree_mutex());               \
        return member;                       \
    }                                        \
    void button::setter(std::string ref) {   \
        {                                    \
            guard g(tree_mutex());           \
            member = std::move(ref);         \
        }                                    \
        invalidate();                        \
    }
BUTTON_IMAGE(normal_image, set_normal_image, normal_image_)
BUTTON_IMAGE(hot_image, set_hot_image, hot_image_)
BUTTON_IMAGE(pushed_image, set_pushed_image, pushed_image_)
BUTTON_IMAGE(disabled_image, set_disabled_image, disabled_image_)

void button::set_hot_text_color(color c) {
    {
        guard g(tree_mutex());
        hot_text_color_ = c;
    }
    invalidate();
}

bool button::hot() const {
    guard g(tree_mutex());
    return hot_;
}

bool button::pushed() const {
    guard g(tree_mutex());
    return pushed_;
}

// A button counts as hot between mouse enter and leave. Press and double-click mark it pushed only
// when enabled; the early return skips the repaint.
void button::do_event(input_event& e) {
    switch (e.kind) {
        case input_event::mouse_enter:
        case input_event::mouse_leave: {
            {
                guard g(tree_mutex());
                hot_ = e.kind == input_event::mouse_enter;
            }
            invalidate();
            break;
        }
        case input_event::button_down:
        case input_event::double_click: {
            {
                guard g(tree_mutex());
                if (!enabled_) return;
                pushed_ = true;
            }
            invalidate();
            break;
        }
        case input_event::button_up: {
            bool fire;
            {
                guard g(tree_mutex());
                // A click fires only if the press began on this enabled button and the release is
                // inside its bounds. Pressing, dragging out and releasing clears pushed with no
                // click.
                fire = pushed_ && enabled_ && bounds_.contains(e.where);
                pushed_ = false;
            }
            invalidate();
            // Called after the lock is released, so click handlers may read or change the tree.
            if (fire) on_clicked();
            break;
        }
        case input_event::key_down:
            if (e.key == ' ' || e.key == key_return) activate();
            break;
        default:
            label::do_event(e);
    }
}

void button::on_clicked() {
    raise("click");
}

// States take priority in the order disabled, pushed, hot, focused. A color of 0 counts as unset:
// pushed falls back to the hot image and hot background, and the focused look applies only when a
// focused image exists.
void button::paint(painter& p) {
    control::paint(p);
    std::string img;
    color tc = text_color_, bk = 0;
    if (!enabled_) {
        img = disabled_image_;
        tc = disabled_text_color_ ? disabled_text_color_ : disabled_button_text;
    } else if (pushed_) {
        img = pushed_image_.empty() ? hot_image_ : pushed_image_;
        if (pushed_text_color_) tc = pushed_text_color_;
        bk = pushed_bk_color_ ? pushed_bk_color_ : hot_bk_color_;
    } else if (hot_) {
        img = hot_image_;
        if (hot_text_color_) tc = hot_text_color_;
        bk = hot_bk_color_;
    } else if (focused() && !focused_image_.empty()) {
        img = focused_image_;
        if (focused_text_color_) tc = focused_text_color_;
    }
    if (bk) p.fill(bounds_, bk, border_round_);
    // The normal image is drawn when the chosen image is empty or fails to paint.
    if (img.empty() || !paint_image(p, img)) paint_image(p, normal_image_);
    // While hot, the hot foreground image replaces the plain one if it paints. Otherwise the plain
    // foreground image is drawn.
    if (!(hot_ && !hot_fore_image_.empty() && paint_image(p, hot_fore_image_))) paint_image(p, fore_image_);
    paint_text_block(p, text_, tc,
                     {bounds_.left + text_padding_.left, bounds_.top + text_padding_.top,
                      bounds_.right - text_padding_.right, bounds_.bottom - text_padding_.bottom});
}

// The skin's "selected" attribute sets the state without raising "selectchanged", so loading a
// skin fires no change events.
void option::set_attribute(std::string_view n, std::string_view v) {
    std::string value(v);
    auto set = [&](auto& member, auto val) {
        {
            guard g(tree_mutex());
            member = val;
        }
        invalidate();
    };
    if (n == "group")
        set_group(value);
    else if (n == "selected")
        set_selected(parse_bool(v), false);
    else if (n == "selectedimage")
        set(selected_image_, value);
    else if (n == "selectedhotimage")
        set(selected_hot_image_, value);
    else if (n == "selectedpushedimage")
        set(selected_pushed_image_, value);
    else if (n == "selectedforeimage")
        set(selected_fore_image_, value);
    else if (n == "selectedtextcolor")
        set(selected_text_color_, parse_color(v));
    else if (n == "selectedbkcolor")
        set(selected_bk_color_, parse_color(v));
    else
        button::set_attribute(n, v);
}

std::string option::group() const {
    guard g(tree_mutex());
    return group_;
}

void option::set_group(std::string group) {
    guard g(tree_mutex());
    group_ = std::move(group);
    // The window finds a group's options without walking its tree.
    if (window_) window_->group_option(this, !group_.empty());
}

void option::attach(window* w, container* parent) {
    window* was = window_;
    button::attach(w, parent);
    guard g(tree_mutex());
    // The option registers only when it moves to a different window, so attaching again to the
    // same window adds no second entry.
    if (w && w != was && !group_.empty()) w->group_option(this, true);
}

bool option::selected() const {
    guard g(tree_mutex());
    return selected_;
}

// Setting the current value again returns early, so no repaint or event happens. The group name is
// copied under the lock and used after it is released.
void option::set_selected(bool selected, bool notify) {
    std::string group;
    {
        guard g(tree_mutex());
        if (selected_ == selected) return;
        selected_ = selected;
        group = group_;
    }
    invalidate();
    // Only a newly selected option in a group tells the window; deselecting does not.
    if (selected && !group.empty() && window_) window_->group_selected(this, group);
    if (notify) raise("selectchanged");
}

void option::activate() {
    if (!enabled()) return;
    on_clicked();
}

void option::do_event(input_event& e) {
    // Options handle every key themselves: space clicks, return raises "return", and other keys
    // are dropped rather than passed to button.
    if (e.kind != input_event::key_down) return button::do_event(e);
    if (e.key == ' ')
        activate();
    else if (e.key == key_return)
        raise("return");
}

void option::on_clicked() {
    // "click" goes out before the state changes, so handlers see the old state.
    raise("click");
    bool in_group = !group().empty();
    // An option in a group only ever selects, so clicking a selected option leaves it selected. An
    // option with no group toggles.
    if (in_group)
        set_selected(true);
    else
        set_selected(!selected());
}

// When selected, the selected variants are drawn. The pushed image beats the hot one, a disabled
// image overrides both if set, and a disabled text color overrides the selected one.
void option::paint(painter& p) {
    if (!selected_) {
        button::paint(p);
        return;
    }
    control::paint(p);
    if (selected_bk_color_) p.fill(bounds_, selected_bk_color_, border_round_);
    std::string img = selected_image_;
    if (pushed_ && !selected_pushed_image_.empty())
        img = selected_pushed_image_;
    else if (hot_ && !selected_hot_image_.empty())
        img = selected_hot_image_;
    if (!enabled_ && !disabled_image_.empty()) img = disabled_image_;
    if (img.empty() || !paint_image(p, img)) paint_image(p, normal_image_);
    if (!paint_image(p, selected_fore_image_)) paint_image(p, fore_image_);
    color tc = selected_text_color_ ? selected_text_color_ : text_color_;
    if (!enabled_) tc = disabled_text_color_ ? disabled_text_color_ : disabled_button_text;
    paint_text_block(p, text_, tc,
                     {bounds_.left + text_padding_.left, bounds_.top + text_padding_.top,
                      bounds_.right - text_padding_.right, bounds_.bottom - text_padding_.bottom});
}

}  // namespace uikit
