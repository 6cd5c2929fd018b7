#include "uikit/edit.h"

#include <cairo.h>

#include "input.h"
#include "painter.h"
#include "uikit/window.h"

namespace uikit {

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
    else
        label::set_attribute(n, v);
}

void edit::set_text(std::string text) {
    {
        guard g(tree_mutex());
        if (text_ == text) return;
        text_ = std::move(text);
        caret_ = text_.size();
    }
    invalidate();
}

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

std::size_t edit::caret() const {
    guard g(tree_mutex());
    return caret_;
}

bool edit::insert_typed(std::string_view typed) {
    guard g(tree_mutex());
    if (read_only_ || !enabled_) return false;
    std::string accepted;
    std::size_t room = max_chars_ > 0 ? static_cast<std::size_t>(max_chars_) : SIZE_MAX;
    std::size_t used = utf16_length(text_);
    for (std::size_t i = 0; i < typed.size();) {
        std::size_t next = utf8_next(typed, i);
        auto ch = typed.substr(i, next - i);
        i = next;
        if (ch == "\n" || ch == "\r" || ch == "\t") continue;
        if (digits_only_ && (ch.size() != 1 || ch[0] < '0' || ch[0] > '9')) continue;
        std::size_t units = utf16_length(ch);
        if (used + units > room) break;
        used += units;
        accepted += ch;
    }
    if (accepted.empty()) return false;
    caret_ = std::min(caret_, text_.size());
    text_.insert(caret_, accepted);
    caret_ += accepted.size();
    return true;
}

void edit::do_event(input_event& e) {
    switch (e.kind) {
        case input_event::text:
            if (insert_typed(e.typed)) {
                invalidate();
                raise("textchanged");
            }
            break;
        case input_event::key_down: {
            bool changed = false, moved = false;
            {
                guard g(tree_mutex());
                caret_ = std::min(caret_, text_.size());
                bool editable = !read_only_ && enabled_;
                switch (e.key) {
                    case key_backspace:
                        if (editable && caret_ > 0) {
                            auto prev = utf8_prev(text_, caret_);
                            text_.erase(prev, caret_ - prev);
                            caret_ = prev;
                            changed = true;
                        }
                        break;
                    case key_delete:
                        if (editable && caret_ < text_.size()) {
                            text_.erase(caret_, utf8_next(text_, caret_) - caret_);
                            changed = true;
                        }
                        break;
                    case key_left:
                        caret_ = utf8_prev(text_, caret_);
                        moved = true;
                        break;
                    case key_right:
                        caret_ = utf8_next(text_, caret_);
                        moved = true;
                        break;
                    case key_home:
                        caret_ = 0;
                        moved = true;
                        break;
                    case key_end:
                        caret_ = text_.size();
                        moved = true;
                        break;
                    default:
                        break;
                }
            }
            if (changed || moved) invalidate();
            if (changed) raise("textchanged");
            if (e.key == key_return) raise("return");
            break;
        }
        case input_event::set_focus:
        case input_event::kill_focus: {
            {
                guard g(tree_mutex());
                caret_ = text_.size();
            }
            invalidate();
            break;
        }
        default:
            label::do_event(e);
    }
}

void edit::paint(painter& p) {
    control::paint(p);
    rect area{bounds_.left + text_padding_.left, bounds_.top + text_padding_.top,
              bounds_.right - text_padding_.right, bounds_.bottom - text_padding_.bottom};
    bool has_focus = focused();
    if (text_.empty()) {
        if (!has_focus) p.draw_text(tip_, area, font_, tip_color_, text_style_);
    } else {
        std::string shown = text_;
        if (password_) shown.assign(utf16_length(text_), '*');
        color c = enabled_ ? text_color_ : (disabled_text_color_ ? disabled_text_color_ : 0xFFA7A6AA);
        p.draw_text(shown, area, font_, c, text_style_);
    }
    if (has_focus && enabled_ && !read_only_) {
        std::string before = text_.substr(0, std::min(caret_, text_.size()));
        if (password_) before.assign(utf16_length(before), '*');
        auto w = window_ ? window_->measure_text(font_, before).width : 0;
        auto h = window_ ? window_->measure_text(font_, "Ag").height : 14;
        int x = area.left + w, top = area.top + (area.height() - h) / 2;
        p.fill({x, top, x + 1, top + h}, text_color_ ? text_color_ : 0xFF000000);
    }
}

}  // namespace uikit
