/*
 * A text box control that keeps UTF-8 text with caret and anchor byte offsets, an input-method
 * composition (preedit) with its own cursor, and flags that filter input. All of this state is
 * guarded by the window's recursive tree mutex. do_event changes that state under the lock, then
 * calls moved and raises "textchanged" or "return" after the lock is released. layout_view builds
 * the shown string (masked, or with the composition inserted at the caret), moves its offsets to
 * match, and updates the scroll state. paint, caret_rect, index_at and vertical caret movement all
 * measure text through layout_view.
 */
#include "uikit/edit.h"

#include <cairo.h>

#include <algorithm>

#include "balloon_tip_hooks.h"
#include "host.h"
#include "input.h"
#include "painter.h"
#include "uikit/clipboard.h"
#include "uikit/window.h"

namespace uikit {

namespace {

// Counts code points that start before byte end. In "aé", where é takes two bytes, end=2 gives 2,
// because é starts at byte 1.
std::size_t code_points(std::string_view text, std::size_t end) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < end && i < text.size(); i = utf8_next(text, i)) ++n;
    return n;
}

// Byte offset of the n-th code point.
std::size_t nth_code_point(std::string_view text, std::size_t n) {
    std::size_t i = 0;
    for (; n > 0 && i < text.size(); --n) i = utf8_next(text, i);
    return i;
}

std::size_t boundary(std::string_view text, std::size_t at) {
    at = std::min(at, text.size());
    while (at > 0 && at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
    return at;
}

// Used when the edit is not attached to a window, so measuring still has a font table.
const font_table& no_fonts() {
    static const font_table t;
    return t;
}

}  // namespace

// What paint draws and where: the shown text (masked, with the composed text at the
// caret), offsets into it, and the top-left of its layout in window coordinates.
struct edit::view {
    rect area;
    std::string shown;
    // These are byte offsets into shown. In password mode they are code-point counts, which equal
    // byte offsets in the all-asterisk string.
    std::size_t caret = 0, sel_start = 0, sel_end = 0, pre_start = 0, pre_end = 0;
    // -1 means a single line. Otherwise it holds the wrap width.
    int wrap = -1;
    point origin;
    // The caret in window coordinates, already moved by origin.
    rect caret_box;
    int line_height = 0;
};

edit::edit() {
    text_style_ = align_left | align_vcenter | align_singleline;
    bk_color_ = 0xFFFFFFFF;
}

void edit::set_attribute(std::string_view n, std::string_view v) {
    if (n == "tipvalue" || n == "prompttext")
        set_tip_text(std::string(v));
    else if (n == "tipvaluecolor" || n == "prompttextcolor") {
        guard g(tree_mutex());
        tip_color_ = parse_color(v);
    } else if (n == "password")
        set_password_mode(parse_bool(v));
    else if (n == "readonly")
        set_read_only(parse_bool(v));
    else if (n == "numberonly")
        set_digits_only(parse_bool(v));
    else if (n == "maxchar")
        set_max_chars(parse_int(v, 255));
    else if (n == "multiline")
        set_multi_line(parse_bool(v));
    else if (n == "selectedbkcolor") {
        guard g(tree_mutex());
        selected_bk_color_ = parse_color(v);
    } else if (n == "selectedtextcolor") {
        guard g(tree_mutex());
        selected_text_color_ = parse_color(v);
    } else
        label::set_attribute(n, v);
}

void edit::set_text(std::string text) {
    {
        guard g(tree_mutex());
        // Unchanged text returns before invalidate. New text puts both caret and anchor at its
        // end, and "textchanged" is not raised.
        if (text_ == text) return;
        text_ = std::move(text);
        caret_ = anchor_ = text_.size();
    }
    invalidate();
}

// The getter reads under the lock. The setter stores under the lock and invalidates after the lock
// is released. set_max_chars does not shorten text that is already there.
#define EDIT_PROPERTY(type, getter, setter, member) \
    type edit::getter() const {                     \
        guard g(tree_mutex());                      \
        return member;                              \
    }                                               \
    void edit::setter(type v) {                     \
        {                                           \
            guard g(tree_mutex());                  \
            member = std::move(v);                  \
        }                                           \
        invalidate();                               \
    }
EDIT_PROPERTY(std::string, tip_text, set_tip_text, tip_)
EDIT_PROPERTY(bool, password_mode, set_password_mode, password_)
EDIT_PROPERTY(bool, read_only, set_read_only, read_only_)
EDIT_PROPERTY(bool, digits_only, set_digits_only, digits_only_)
EDIT_PROPERTY(int, max_chars, set_max_chars, max_chars_)
EDIT_PROPERTY(bool, multi_line, set_multi_line, multi_line_)

std::size_t edit::caret() const {
    guard g(tree_mutex());
    return caret_;
}

std::pair<std::size_t, std::size_t> edit::selection() const {
    guard g(tree_mutex());
    // Both offsets are clamped to the text size, and the pair is ordered, so the result is the
    // same whichever way the selection was dragged.
    auto a = std::min(anchor_, text_.size()), c = std::min(caret_, text_.size());
    return {std::min(a, c), std::max(a, c)};
}

void edit::set_selection(std::size_t anchor, std::size_t caret) {
    {
        guard g(tree_mutex());
        anchor_ = boundary(text_, anchor);
        caret_ = boundary(text_, caret);
    }
    moved();
}

void edit::select_all() {
    {
        guard g(tree_mutex());
        anchor_ = 0;
        caret_ = text_.size();
    }
    moved();
}

std::string edit::selected_text() const {
    guard g(tree_mutex());
    // selection locks again, which the recursive mutex allows.
    auto [s, e] = selection();
    return text_.substr(s, e - s);
}

bool edit::copy() const {
    std::string text;
    {
        guard g(tree_mutex());
        if (password_) return false;  // a password never leaves its edit
        text = selected_text();
    }
    // Nothing selected means the clipboard is left as it was.
    if (text.empty()) return false;
    set_clipboard_text(text);
    return true;
}

bool edit::cut() {
    {
        guard g(tree_mutex());
        if (read_only_ || !enabled_) return false;
    }
    // If copy refuses (password mode or an empty selection), nothing is erased.
    if (!copy()) return false;
    if (!erase_selection()) return false;
    moved();
    raise("textchanged");
    return true;
}

bool edit::paste() {
    {
        guard g(tree_mutex());
        if (read_only_ || !enabled_) return false;
    }
    auto text = clipboard_text();
    // Filtering can accept nothing, for example letters pasted into a digits-only edit. In that
    // case the call returns false and no event is raised.
    if (text.empty() || !replace_selection(text)) return false;
    moved();
    raise("textchanged");
    return true;
}

std::string edit::preedit() const {
    guard g(tree_mutex());
    return preedit_;
}

bool edit::erase_selection() {
    // Neither moved nor raise is called here: every caller does that itself after this returns.
    guard g(tree_mutex());
    auto [s, e] = selection();
    if (s == e) return false;
    text_.erase(s, e - s);
    caret_ = anchor_ = s;
    return true;
}

bool edit::replace_selection(std::string_view typed) {
    guard g(tree_mutex());
    if (read_only_ || !enabled_) return false;
    auto [s, e] = selection();
    std::string accepted;
    // A max_chars of zero or less means no limit. Length is counted in utf16_length units, and the
    // text being replaced does not count as used.
    std::size_t room = max_chars_ > 0 ? static_cast<std::size_t>(max_chars_) : SIZE_MAX;
    std::size_t used = utf16_length(text_) - utf16_length(std::string_view(text_).substr(s, e - s));
    for (std::size_t i = 0; i < typed.size();) {
        std::size_t next = utf8_next(typed, i);
        auto ch = typed.substr(i, next - i);
        i = next;
        if (ch == "\r") continue;  // "\r\n" breaks a line once
        if (ch == "\n" && !multi_line_) continue;
        if (ch == "\t") continue;
        if (digits_only_ && (ch.size() != 1 || ch[0] < '0' || ch[0] > '9')) continue;
        std::size_t units = utf16_length(ch);
        // The first character that does not fit stops the loop. With max_chars 5, text "abcd" and
        // typed "xyz", "x" is accepted and "y" stops the loop, giving "abcdx". Characters that are
        // skipped, such as "a" in a digits-only edit, do not stop it: "1a2" gives "12".
        if (used + units > room) break;
        used += units;
        accepted += ch;
    }
    if (accepted.empty()) return false;
    text_.replace(s, e - s, accepted);
    // The caret lands after the accepted text, with an empty selection.
    caret_ = anchor_ = s + accepted.size();
    return true;
}

edit::view edit::layout_view() const {
    guard g(tree_mutex());
    view v;
    v.area = {bounds_.left + text_padding_.left, bounds_.top + text_padding_.top,
              bounds_.right - text_padding_.right, bounds_.bottom - text_padding_.bottom};
    std::size_t caret = std::min(caret_, text_.size());
    auto [s, e] = selection();
    // Password mode shows one asterisk per code point and no composition, so nothing composed is
    // revealed.
    if (password_) {
        v.shown.assign(code_points(text_, text_.size()), '*');
        v.caret = code_points(text_, caret);
        v.sel_start = code_points(text_, s);
        v.sel_end = code_points(text_, e);
        v.pre_start = v.pre_end = v.caret;
    } else {
        v.shown = text_;
        v.shown.insert(caret, preedit_);
        // Offsets after the caret move right by the composition's length. With text "abc", caret
        // 1, composition "xy" and cursor 1, shown is "axybc", the composition spans 1..3 and the
        // caret is at 2. A selection end at 3 becomes 5.
        auto shift = [&](std::size_t i) { return i > caret ? i + preedit_.size() : i; };
        v.sel_start = shift(s);
        v.sel_end = shift(e);
        v.pre_start = caret;
        v.pre_end = caret + preedit_.size();
        v.caret = caret + std::min(preedit_cursor_, preedit_.size());
    }
    const auto& fonts = window_ ? window_->fonts() : no_fonts();
    v.wrap = multi_line_ ? std::max(1, v.area.width()) : -1;
    rect c = text_caret(fonts, font_, v.shown, v.wrap, v.caret);
    size extent = text_extent(fonts, font_, v.shown, v.wrap);
    v.line_height = c.height();
    if (!multi_line_) {
        // The caret stays in view: the text scrolls under it, and back when it fits again.
        int room = std::max(1, v.area.width() - 1);
        // scroll_x_ is kept between calls and changes even in this const method. With room 99,
        // extent 300 and the caret at 250 while scroll is 0, scroll becomes 151. If the text later
        // measures 50 wide, the first line resets scroll to 0.
        scroll_x_ = std::min(scroll_x_, std::max(0, extent.width - room));
        if (c.left - scroll_x_ < 0) scroll_x_ = c.left;
        if (c.left - scroll_x_ > room) scroll_x_ = c.left - room;
        v.origin = {v.area.left - scroll_x_, v.area.top + (v.area.height() - v.line_height) / 2};
    } else {
        int room = std::max(1, v.area.height());
        // The same rule applied vertically, using the caret's top and bottom against the area's
        // height.
        scroll_y_ = std::min(scroll_y_, std::max(0, extent.height - room));
        if (c.top - scroll_y_ < 0) scroll_y_ = c.top;
        if (c.bottom - scroll_y_ > room) scroll_y_ = c.bottom - room;
        v.origin = {v.area.left, v.area.top - scroll_y_};
    }
    v.caret_box = c.offset(v.origin.x, v.origin.y);
    return v;
}

rect edit::caret_rect() const {
    guard g(tree_mutex());
    // Layout is brought up to date first, so the bounds used for the caret are current.
    if (window_) window_->ensure_layout();
    return layout_view().caret_box;
}

std::size_t edit::index_at(point p) const {
    guard g(tree_mutex());
    auto v = layout_view();
    const auto& fonts = window_ ? window_->fonts() : no_fonts();
    auto at = text_index_at(fonts, font_, v.shown, v.wrap, {p.x - v.origin.x, p.y - v.origin.y});
    // A hit is a position in the shown string and is mapped back to a text offset. In password
    // mode it is a code-point count. A hit inside the composition snaps to the caret, and a hit
    // after it loses the composition's length.
    if (password_) return nth_code_point(text_, at);
    std::size_t caret = std::min(caret_, text_.size());
    if (at <= caret) return at;
    if (at >= caret + preedit_.size()) return at - preedit_.size();
    return caret;
}

void edit::moved() {
    invalidate();
    // The input method's candidate window follows the caret.
    if (window_ && focused())
        if (auto* n = window_->native()) n->set_ime_cursor(caret_rect());
}

void edit::do_event(input_event& e) {
    // Whatever the user does next answers the balloon tip.
    if (e.kind == input_event::text || e.kind == input_event::key_down || e.kind == input_event::kill_focus)
        balloon_tip_input(this);
    switch (e.kind) {
        case input_event::text:
            if (replace_selection(e.typed)) {
                moved();
                raise("textchanged");
            }
            break;
        case input_event::preedit: {
            {
                guard g(tree_mutex());
                if (read_only_ || !enabled_) break;
                preedit_ = e.typed;
                // A preedit event carries its cursor in e.key, clamped to the composition's
                // length. Read-only and disabled edits ignore compositions.
                preedit_cursor_ = std::min<std::size_t>(e.key, preedit_.size());
            }
            moved();
            break;
        }
        case input_event::key_down: {
            bool shift = e.modifiers & mod_shift;
            if (e.modifiers & mod_control) {
                // Letters arrive uppercased, as key_code produces them. Any other key held with
                // control does nothing here.
                if (e.key == 'A')
                    select_all();
                else if (e.key == 'C')
                    copy();
                else if (e.key == 'X')
                    cut();
                else if (e.key == 'V')
                    paste();
                break;
            }
            bool changed = false, moved_caret = false, ret = false;
            {
                guard g(tree_mutex());
                // Both offsets are clamped first, so every edit below works inside the text.
                caret_ = std::min(caret_, text_.size());
                anchor_ = std::min(anchor_, text_.size());
                bool editable = !read_only_ && enabled_;
                auto [s, end] = selection();
                auto move_to = [&](std::size_t at) {
                    caret_ = at;
                    if (!shift) anchor_ = at;
                    moved_caret = true;
                };
                auto vertical = [&](int direction) {
                    auto v = layout_view();
                    const auto& fonts = window_ ? window_->fonts() : no_fonts();
                    rect c = text_caret(fonts, font_, v.shown, v.wrap, v.caret);
                    // Aims one pixel above or below the caret's line. From the top line, up goes
                    // to offset 0. If down lands on the same index, the caret is on the last line
                    // and moves to the end of the text.
                    point target{c.left, direction < 0 ? c.top - 1 : c.bottom + 1};
                    if (target.y < 0) return std::size_t{0};
                    auto at = text_index_at(fonts, font_, v.shown, v.wrap, target);
                    if (direction > 0 && at == v.caret) return text_.size();  // the last line
                    // A shown index at or after the composition's end loses the composition's
                    // length to become a text offset.
                    return at > caret_ ? at - (at >= v.pre_end ? preedit_.size() : 0) : at;
                };
                switch (e.key) {
                    case key_backspace:
                        if (!editable) break;
                        if (s != end) {
                            changed = erase_selection();
                        } else if (caret_ > 0) {
                            auto prev = utf8_prev(text_, caret_);
                            text_.erase(prev, caret_ - prev);
                            caret_ = anchor_ = prev;
                            changed = true;
                        }
                        break;
                    case key_delete:
                        if (!editable) break;
                        if (s != end) {
                            changed = erase_selection();
                        } else if (caret_ < text_.size()) {
                            text_.erase(caret_, utf8_next(text_, caret_) - caret_);
                            changed = true;
                        }
                        break;
                    case key_left:
                        // Without shift, an existing selection collapses to its start. Otherwise
                        // the caret moves back one code point.
                        move_to(!shift && s != end ? s : utf8_prev(text_, caret_));
                        break;
                    case key_right:
                        move_to(!shift && s != end ? end : utf8_next(text_, caret_));
                        break;
                    case key_home: {
                        std::size_t at = 0;
                        if (multi_line_ && caret_ > 0) {
                            auto nl = text_.rfind('\n', caret_ - 1);
                            at = nl == std::string::npos ? 0 : nl + 1;
                        }
                        move_to(at);
                        break;
                    }
                    case key_end: {
                        std::size_t at = text_.size();
                        // In a multi-line edit, End stops at the next newline, or at the end of
                        // the text when there is none.
                        if (multi_line_) at = std::min(text_.find('\n', caret_), text_.size());
                        move_to(at);
                        break;
                    }
                    case key_up:
                    case key_down:
                        if (multi_line_ && !password_) move_to(vertical(e.key == key_up ? -1 : 1));
                        break;
                    case key_return:
                        ret = true;
                        break;
                    default:
                        break;
                }
            }
            if (ret) {
                if (multi_line_) {
                    // The newline is inserted after the lock is released, through the same filter
                    // as typing, so max_chars still applies to it.
                    if (replace_selection("\n")) {
                        moved();
                        raise("textchanged");
                    }
                } else {
                    raise("return");
                }
                break;
            }
            if (changed || moved_caret) moved();
            if (changed) raise("textchanged");
            break;
        }
        case input_event::button_down:
        case input_event::double_click: {
            // Measured before the lock is taken here. index_at locks on its own.
            auto at = index_at(e.where);
            {
                guard g(tree_mutex());
                if (e.kind == input_event::double_click) {
                    // A double click selects all of the text rather than one word.
                    anchor_ = 0;
                    caret_ = text_.size();
                } else {
                    // Shift keeps the anchor: the click extends the selection to its point.
                    caret_ = at;
                    if (!(e.modifiers & mod_shift)) anchor_ = at;
                    selecting_ = true;
                }
            }
            moved();
            break;
        }
        case input_event::mouse_move: {
            bool dragging;
            {
                guard g(tree_mutex());
                dragging = selecting_;
            }
            if (!dragging) break;
            auto at = index_at(e.where);
            {
                guard g(tree_mutex());
                caret_ = at;
            }
            moved();
            break;
        }
        case input_event::button_up: {
            guard g(tree_mutex());
            selecting_ = false;
            break;
        }
        case input_event::set_focus:
        case input_event::kill_focus: {
            {
                guard g(tree_mutex());
                // Gaining or losing the focus moves the caret to the end, drops any composition
                // and ends a drag.
                caret_ = anchor_ = text_.size();
                preedit_.clear();
                preedit_cursor_ = 0;
                selecting_ = false;
            }
            moved();
            break;
        }
        default:
            // Only the event kinds not handled above reach the label.
            label::do_event(e);
    }
}

void edit::paint(painter& p) {
    control::paint(p);
    auto v = layout_view();
    bool has_focus = focused();
    p.push_clip(v.area);
    // shown includes the composition, so the tip is hidden while text is being composed.
    if (v.shown.empty()) {
        // The tip shows until there is text, also while the edit has the focus.
        p.draw_text(tip_, v.area, font_, tip_color_, text_style_);
    } else {
        // Used when the edit is disabled: disabled_text_color_ if set, else the fixed colour.
        color c = enabled_ ? text_color_ : (disabled_text_color_ ? disabled_text_color_ : 0xFFA7A6AA);
        const auto& fonts = window_ ? window_->fonts() : no_fonts();
        unsigned style = align_left | align_top | (multi_line_ ? align_wordbreak : align_singleline);
        // In a multi-line edit the box's bottom grows by scroll_y_, so text scrolled above the
        // area still gets its full height for wrapping.
        rect text_box = multi_line_
                            ? rect{v.area.left, v.origin.y, v.area.right, v.area.bottom + scroll_y_}
                            : rect{v.origin.x, v.origin.y, v.area.right, v.origin.y + v.line_height + 1};
        // Rectangles of a range of the shown text, one per line it covers.
        auto spans = [&](std::size_t from, std::size_t to) {
            std::vector<rect> out;
            if (from >= to) return out;
            rect a = text_caret(fonts, font_, v.shown, v.wrap, from).offset(v.origin.x, v.origin.y);
            rect b = text_caret(fonts, font_, v.shown, v.wrap, to).offset(v.origin.x, v.origin.y);
            // A range on one line gives one rectangle. A range over several lines gives the first
            // line out to the right edge, a block for any whole lines between, and the last line
            // up to the end point.
            if (a.top == b.top) {
                out.push_back({a.left, a.top, b.left, a.bottom});
            } else {
                out.push_back({a.left, a.top, v.area.right, a.bottom});
                if (b.top > a.bottom) out.push_back({v.area.left, a.bottom, v.area.right, b.top});
                out.push_back({v.area.left, b.top, b.left, b.bottom});
            }
            return out;
        };
        auto selected = spans(v.sel_start, v.sel_end);
        for (auto& r : selected) p.fill(r, selected_bk_color_);
        // The text is drawn twice: once in the normal colour, then again in the selected colour
        // clipped to each selection rectangle.
        p.draw_text(v.shown, text_box, font_, c, style);
        for (auto& r : selected) {
            p.push_clip(r);
            p.draw_text(v.shown, text_box, font_, selected_text_color_, style);
            p.pop_clip();
        }
        // The composed text is underlined.
        for (auto& r : spans(v.pre_start, v.pre_end)) p.fill({r.left, r.bottom - 1, r.right, r.bottom}, c);
    }
    // The caret shows only when the edit is focused, enabled and editable. A zero text colour
    // falls back to 0xFF000000.
    if (has_focus && enabled_ && !read_only_) p.fill(v.caret_box, text_color_ ? text_color_ : 0xFF000000);
    p.pop_clip();
}

}  // namespace uikit
