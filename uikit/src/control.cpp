/*
 * Implements the base control. Properties live under the window's recursive tree lock, or a shared
 * one while detached; the setters compare, store under that lock, then repaint or request a
 * relayout after releasing it. Skin attributes arrive by name through set_attribute, and
 * apply_attribute_list turns a list of key="value" pairs into such calls. raise hands
 * notifications to the window, and a lock-guarded registry maps skin element names to factories
 * for create_control.
 */
#include "uikit/control.h"

#include <map>

#include "input.h"
#include "painter.h"
#include "uikit/animated_picture.h"
#include "uikit/app.h"
#include "uikit/button.h"
#include "uikit/combo.h"
#include "uikit/container.h"
#include "uikit/edit.h"
#include "uikit/label.h"
#include "uikit/list.h"
#include "uikit/progress.h"
#include "uikit/tree.h"
#include "uikit/web_browser.h"
#include "uikit/window.h"

namespace uikit {

namespace {
// Controls not (yet) in a window share one lock.
std::recursive_mutex& detached_mutex() {
    static std::recursive_mutex m;
    return m;
}

// Clears only the bits of the chosen axis, then sets the named one; any other value leaves that
// axis at its cleared default. valign="bottom" on a vcenter style drops vcenter and sets bottom.
unsigned parse_align(std::string_view v, unsigned style, bool vertical) {
    if (vertical) {
        style &= ~(align_vcenter | align_bottom);
        if (v == "center" || v == "vcenter")
            style |= align_vcenter;
        else if (v == "bottom")
            style |= align_bottom;
        return style;
    }
    style &= ~(align_center | align_right);
    if (v == "center")
        style |= align_center;
    else if (v == "right")
        style |= align_right;
    return style;
}
}  // namespace

control::control() = default;

// A control dying while attached is dropped from the window's records.
control::~control() {
    if (!window_) return;
    window_->forget_control(this);
    window_->delist_control(this);
}

// The lock follows the control: the shared detached one before attach, the window's after.
std::recursive_mutex& control::tree_mutex() const {
    return window_ ? window_->tree_mutex() : detached_mutex();
}

void control::invalidate() const {
    if (window_) window_->invalidate();
}

void control::relayout() const {
    if (window_) window_->invalidate_layout();
}

// Returns a copy taken under the lock.
#define UIKIT_GETTER(type, fn, member) \
    type control::fn() const {         \
        guard g(tree_mutex());         \
        return member;                 \
    }
// An equal value returns early without running after; otherwise after (repaint, relayout or
// nothing) runs once the lock is released.
#define UIKIT_SETTER(type, fn, member, after) \
    void control::fn(type v) {                \
        {                                     \
            guard g(tree_mutex());            \
            if (member == v) return;          \
            member = std::move(v);            \
        }                                     \
        after();                              \
    }
// A setter of what a list measures its rows by: the parent hears of it.
#define UIKIT_MEASURED_SETTER(type, fn, member)                \
    void control::fn(type v) {                                 \
        {                                                      \
            guard g(tree_mutex());                             \
            if (member == v) return;                           \
            member = std::move(v);                             \
            if (parent_) parent_->child_measure_changed(this); \
        }                                                      \
        relayout();                                            \
    }

UIKIT_GETTER(std::string, name, name_)
void control::set_name(std::string v) {
    // Unlike the macro setters, the lock stays held while the parent and the window are told of
    // the old name.
    guard g(tree_mutex());
    if (name_ == v) return;
    std::string old = std::move(name_);
    name_ = std::move(v);
    // A list finds its rows by name: it hears of the change.
    if (parent_) parent_->child_renamed(this, old);
    if (window_) window_->rename_control(this, old);
}
// The setters below only store data and input flags, relayout for sizes and font, and repaint for
// colours, images and text style.
UIKIT_GETTER(std::string, text, text_)
UIKIT_GETTER(std::string, tooltip, tooltip_)
UIKIT_SETTER(std::string, set_tooltip, tooltip_, [] {})
UIKIT_GETTER(std::string, user_data, user_data_)
UIKIT_SETTER(std::string, set_user_data, user_data_, [] {})
UIKIT_GETTER(std::uintptr_t, tag, tag_)
UIKIT_SETTER(std::uintptr_t, set_tag, tag_, [] {})
UIKIT_GETTER(bool, visible, visible_)
UIKIT_GETTER(bool, enabled, enabled_)
UIKIT_GETTER(bool, mouse_enabled, mouse_enabled_)
UIKIT_SETTER(bool, set_mouse_enabled, mouse_enabled_, [] {})
UIKIT_GETTER(bool, keyboard_enabled, keyboard_enabled_)
UIKIT_SETTER(bool, set_keyboard_enabled, keyboard_enabled_, [] {})
UIKIT_GETTER(int, fixed_width, fixed_width_)
UIKIT_SETTER(int, set_fixed_width, fixed_width_, relayout)
UIKIT_GETTER(int, fixed_height, fixed_height_)
UIKIT_MEASURED_SETTER(int, set_fixed_height, fixed_height_)
UIKIT_GETTER(size, min_size, min_)
UIKIT_SETTER(size, set_min_size, min_, relayout)
UIKIT_GETTER(size, max_size, max_)
UIKIT_SETTER(size, set_max_size, max_, relayout)
UIKIT_GETTER(bool, is_float, float_)
UIKIT_SETTER(bool, set_float, float_, relayout)
UIKIT_GETTER(rect, pos, pos_)
UIKIT_GETTER(rect, padding, padding_)
UIKIT_MEASURED_SETTER(rect, set_padding, padding_)
UIKIT_GETTER(color, bk_color, bk_color_)
UIKIT_SETTER(color, set_bk_color, bk_color_, invalidate)
UIKIT_GETTER(std::string, bk_image, bk_image_)
UIKIT_SETTER(std::string, set_bk_image, bk_image_, invalidate)
UIKIT_GETTER(color, border_color, border_color_)
UIKIT_SETTER(color, set_border_color, border_color_, invalidate)
UIKIT_GETTER(int, border_size, border_size_)
UIKIT_SETTER(int, set_border_size, border_size_, invalidate)
UIKIT_GETTER(color, text_color, text_color_)
UIKIT_SETTER(color, set_text_color, text_color_, invalidate)
UIKIT_GETTER(color, disabled_text_color, disabled_text_color_)
UIKIT_SETTER(color, set_disabled_text_color, disabled_text_color_, invalidate)
UIKIT_GETTER(int, font, font_)
UIKIT_SETTER(int, set_font, font_, relayout)
UIKIT_GETTER(rect, text_padding, text_padding_)
UIKIT_SETTER(rect, set_text_padding, text_padding_, invalidate)
UIKIT_GETTER(unsigned, text_style, text_style_)
UIKIT_SETTER(unsigned, set_text_style, text_style_, invalidate)
UIKIT_GETTER(bool, show_html, show_html_)
UIKIT_SETTER(bool, set_show_html, show_html_, invalidate)

void control::set_text(std::string text) {
    {
        // Text changes ask for a relayout rather than only a repaint.
        guard g(tree_mutex());
        if (text_ == text) return;
        text_ = std::move(text);
    }
    relayout();
}

// The parent hears of it under the lock, then a relayout is requested.
void control::set_visible(bool v) {
    {
        guard g(tree_mutex());
        if (visible_ == v) return;
        visible_ = v;
        if (parent_) parent_->child_measure_changed(this);
    }
    relayout();
}

// Enabling changes only the look, so only a repaint.
void control::set_enabled(bool v) {
    {
        guard g(tree_mutex());
        if (enabled_ == v) return;
        enabled_ = v;
    }
    invalidate();
}

// For a non-float control the pos size becomes the fixed size, zeros included: set_pos with width
// 0 makes the width fill, whereas the pos attribute keeps the old width. Floats only store pos.
void control::set_pos(rect r) {
    {
        guard g(tree_mutex());
        pos_ = r;
        if (!float_) {
            fixed_width_ = r.width();
            fixed_height_ = r.height();
            if (parent_) parent_->child_measure_changed(this);
        }
    }
    relayout();
}

// True only in a window with every ancestor visible.
bool control::shown() const {
    guard g(tree_mutex());
    if (!window_) return false;
    for (const control* c = this; c; c = c->parent_)
        if (!c->visible_) return false;
    return true;
}

bool control::focused() const {
    return window_ && window_->focused_control() == this;
}

void control::set_focus() {
    if (window_) window_->set_focus_to(this);
}

// Any pending layout is run first, so the bounds are current.
rect control::bounds() const {
    guard g(tree_mutex());
    if (window_) window_->ensure_layout();
    return bounds_;
}

// Keeps an existing value for the key, unlike set_custom_attribute, which overwrites.
void control::add_custom_attribute(const std::string& key, const std::string& value) {
    guard g(tree_mutex());
    custom_.emplace(key, value);
}

void control::set_custom_attribute(const std::string& key, const std::string& value) {
    guard g(tree_mutex());
    custom_[key] = value;
}

// A missing key and an empty value both give an empty string.
std::string control::custom_attribute(const std::string& key) const {
    guard g(tree_mutex());
    auto it = custom_.find(key);
    return it == custom_.end() ? std::string{} : it->second;
}

void control::remove_custom_attribute(const std::string& key) {
    guard g(tree_mutex());
    custom_.erase(key);
}

std::map<std::string, std::string> control::custom_attributes() const {
    guard g(tree_mutex());
    return custom_;
}

// Unknown names are ignored. pos, focusbordercolor and borderround store directly without repaint
// or relayout, and pos sets fixed sizes only when positive. The min and max pairs read the other
// half first. Names starting custom: need at least one more character: custom:role sets key role.
void control::set_attribute(std::string_view n, std::string_view v) {
    std::string value(v);
    if (n == "name")
        set_name(value);
    else if (n == "text")
        set_text(value);
    else if (n == "tooltip")
        set_tooltip(value);
    else if (n == "userdata")
        set_user_data(value);
    else if (n == "visible")
        set_visible(parse_bool(v));
    else if (n == "enabled")
        set_enabled(parse_bool(v));
    else if (n == "mouse")
        set_mouse_enabled(parse_bool(v));
    else if (n == "keyboard")
        set_keyboard_enabled(parse_bool(v));
    else if (n == "float")
        set_float(parse_bool(v));
    else if (n == "pos") {
        auto r = parse_rect(v);
        guard g(tree_mutex());
        pos_ = r;
        if (r.width() > 0) fixed_width_ = r.width();
        if (r.height() > 0) fixed_height_ = r.height();
        if (parent_) parent_->child_measure_changed(this);
    } else if (n == "width")
        set_fixed_width(parse_int(v));
    else if (n == "height")
        set_fixed_height(parse_int(v));
    else if (n == "minwidth")
        set_min_size({parse_int(v), min_size().height});
    else if (n == "minheight")
        set_min_size({min_size().width, parse_int(v)});
    else if (n == "maxwidth")
        set_max_size({parse_int(v), max_size().height});
    else if (n == "maxheight")
        set_max_size({max_size().width, parse_int(v)});
    else if (n == "padding")
        set_padding(parse_rect(v));
    else if (n == "bkcolor")
        set_bk_color(parse_color(v));
    else if (n == "bkimage")
        set_bk_image(value);
    else if (n == "bordercolor")
        set_border_color(parse_color(v));
    else if (n == "focusbordercolor") {
        guard g(tree_mutex());
        focus_border_color_ = parse_color(v);
    } else if (n == "bordersize")
        set_border_size(parse_int(v));
    else if (n == "borderround") {
        guard g(tree_mutex());
        border_round_ = parse_size(v);
    } else if (n == "textcolor")
        set_text_color(parse_color(v));
    else if (n == "disabledtextcolor")
        set_disabled_text_color(parse_color(v));
    else if (n == "font")
        set_font(parse_int(v, -1));
    else if (n == "textpadding")
        set_text_padding(parse_rect(v));
    else if (n == "align")
        set_text_style(parse_align(v, text_style(), false));
    else if (n == "valign")
        set_text_style(parse_align(v, text_style(), true));
    else if (n == "endellipsis") {
        auto s = text_style();
        set_text_style(parse_bool(v) ? s | align_end_ellipsis : s & ~align_end_ellipsis);
    } else if (n == "multiline" || n == "wordbreak") {
        auto s = text_style();
        set_text_style(parse_bool(v) ? (s | align_wordbreak) & ~align_singleline
                                     : (s | align_singleline) & ~align_wordbreak);
    } else if (n == "showhtml")
        set_show_html(parse_bool(v));
    else if (n.size() > 7 && n.substr(0, 7) == "custom:")
        set_custom_attribute(std::string(n.substr(7)), value);
}

// Reads key="value" pairs; spaces before a key and trailing ones are dropped, values can't hold
// quotes, and it stops at the first pair lacking = or a quote. text="Hi" width="40" sets text to
// Hi, then width to 40.
void control::apply_attribute_list(std::string_view list) {
    std::size_t i = 0;
    while (i < list.size()) {
        while (i < list.size() && list[i] == ' ') ++i;
        auto eq = list.find('=', i);
        if (eq == std::string_view::npos) break;
        auto key = list.substr(i, eq - i);
        while (!key.empty() && key.back() == ' ') key.remove_suffix(1);
        auto q1 = list.find('"', eq);
        if (q1 == std::string_view::npos) break;
        auto q2 = list.find('"', q1 + 1);
        if (q2 == std::string_view::npos) break;
        set_attribute(key, list.substr(q1 + 1, q2 - q1 - 1));
        i = q2 + 1;
    }
}

control* control::find(std::string_view n) {
    guard g(tree_mutex());
    return name_ == n ? this : nullptr;
}

// A plain control hits itself only when visible, inside its bounds and mouse-enabled.
control* control::control_under(point p, pointer_use) {
    guard g(tree_mutex());
    if (!visible_ || !bounds_.contains(p)) return nullptr;
    return mouse_enabled_ ? this : nullptr;
}

// A disabled control raises no click.
void control::activate() {
    if (!enabled()) return;
    raise("click");
}

// Fails without a window.
bool control::set_timer(unsigned id, unsigned period_ms) {
    return window_ && window_->set_control_timer(this, id, period_ms);
}

void control::kill_timer(unsigned id) {
    if (window_) window_->kill_control_timer(this, id);
}

// Handlers are kept in the order added.
void control::on_notify(std::function<bool(notification&)> handler) {
    guard g(tree_mutex());
    notify_handlers_.push_back(std::move(handler));
}

// Dropped when detached; otherwise the window gets a notification with this control as sender.
void control::raise(std::string type, std::uintptr_t wparam, std::intptr_t lparam, std::string text) {
    if (!window_) return;
    notification n;
    n.type = std::move(type);
    n.sender = this;
    n.wparam = wparam;
    n.lparam = lparam;
    n.text = std::move(text);
    window_->deliver(std::move(n));
}

// The fill uses borderround's corners; the image is drawn over it.
void control::paint_background(painter& p) {
    p.fill(bounds_, bk_color_, border_round_);
    if (!bk_image_.empty()) paint_image(p, bk_image_);
}

// The focus colour applies only when set and this control has focus.
void control::paint_border(painter& p) {
    color c = (focus_border_color_ && focused()) ? focus_border_color_ : border_color_;
    p.border(bounds_, c, border_size_, border_round_);
}

bool control::paint_image(painter& p, const std::string& ref) {
    return p.draw_image(ref, bounds_);
}

// With showhtml the text is parsed as markup and drawn rich.
void control::paint_text_block(painter& p, const std::string& text, color c, rect area) {
    if (show_html_) {
        p.draw_rich(parse_markup(text), area, font_, c, text_style_, 0xFF0000FF, 0xFF0000FF, -1, nullptr);
    } else {
        p.draw_text(text, area, font_, c, text_style_);
    }
}

void control::paint(painter& p) {
    paint_background(p);
    paint_border(p);
}

// Only timer events turn into a notification, with the timer id as wparam.
void control::do_event(input_event& e) {
    if (e.kind == input_event::timer) raise("timer", e.timer_id);
}

// The fixed sizes; the layouts read a zero in either as fill the space.
size control::estimate_size(size) const {
    return {fixed_width_, fixed_height_};
}

// A repaint is asked for only when the bounds changed.
void control::set_bounds(rect r) {
    bool changed;
    {
        guard g(tree_mutex());
        changed = !(bounds_ == r);
        bounds_ = r;
    }
    if (changed) invalidate();
}

// The window's list changes only when the window does; the parent is always replaced.
void control::attach(window* w, container* parent) {
    if (w != window_) {
        if (window_) window_->delist_control(this);
        if (w) w->enlist_control(this);
    }
    window_ = w;
    parent_ = parent;
}

// Detached, the text is measured with an empty font table and font -1.
size control::measure_text(std::string_view text) const {
    if (window_) return window_->measure_text(font(), text);
    font_table none;
    return uikit::measure_text(none, -1, text);
}

namespace {
// std::less<> lets find take a string_view without building a string.
std::map<std::string, std::function<std::unique_ptr<control>()>, std::less<>>& factories() {
    static std::map<std::string, std::function<std::unique_ptr<control>()>, std::less<>> f = {
        {"Control", [] { return std::make_unique<control>(); }},
        {"Container", [] { return std::make_unique<container>(); }},
        {"VerticalLayout", [] { return std::make_unique<vertical_layout>(); }},
        {"HorizontalLayout", [] { return std::make_unique<horizontal_layout>(); }},
        {"TabLayout", [] { return std::make_unique<tab_layout>(); }},
        {"Label", [] { return std::make_unique<label>(); }},
        {"Text", [] { return std::make_unique<text_label>(); }},
        {"RichText", [] { return std::make_unique<rich_text_label>(); }},
        {"Button", [] { return std::make_unique<button>(); }},
        {"Option", [] { return std::make_unique<option>(); }},
        {"CheckBox", [] { return std::make_unique<check_box>(); }},
        {"Edit", [] { return std::make_unique<edit>(); }},
        {"Progress", [] { return std::make_unique<progress>(); }},
        {"GifAnim", [] { return std::make_unique<animated_picture>(); }},
        {"WebBrowser", [] { return std::make_unique<web_browser>(); }},
        {"List", [] { return std::make_unique<list>(); }},
        {"ListHeader", [] { return std::make_unique<list_header>(); }},
        {"ListHeaderItem", [] { return std::make_unique<list_header_item>(); }},
        {"ListContainerElement", [] { return std::make_unique<list_row>(); }},
        {"ListLabelElement", [] { return std::make_unique<list_label_element>(); }},
        {"TreeView", [] { return std::make_unique<tree_view>(); }},
        {"TreeNode", [] { return std::make_unique<tree_node>(); }},
        {"Combo", [] { return std::make_unique<combo>(); }},
    };
    return f;
}
std::mutex factories_mutex;
}  // namespace

// Null for an unknown kind; the factory runs under the registry lock.
std::unique_ptr<control> create_control(std::string_view kind) {
    std::lock_guard g(factories_mutex);
    auto it = factories().find(kind);
    return it == factories().end() ? nullptr : it->second();
}

// An existing kind is replaced, built-ins included.
void register_control_kind(std::string kind, std::function<std::unique_ptr<control>()> factory) {
    std::lock_guard g(factories_mutex);
    factories()[std::move(kind)] = std::move(factory);
}

}  // namespace uikit
