// Text entry: single-line (scrolled to keep the caret in view) or multi-line
// ("multiline"), a grey tip while empty (also while focused), password mode,
// digits only, a maximum length counted in UTF-16 units, a selection made with
// the mouse or shift and the arrows, ctrl+A/C/X/V with the clipboard (a password
// edit never copies out), and the input method's text being composed shown at the
// caret, where the input method also places its candidate window.
#pragma once

#include "uikit/label.h"

namespace uikit {

class edit : public label {
public:
    edit();
    std::string kind() const override { return "Edit"; }
    void set_attribute(std::string_view name, std::string_view value) override;
    void do_event(input_event& e) override;
    void paint(painter& p) override;
    bool wants_focus() const override { return true; }
    bool takes_text() const override { return true; }
    void set_text(std::string text) override;

    std::string tip_text() const;
    void set_tip_text(std::string tip);
    bool password_mode() const;
    void set_password_mode(bool on);
    bool read_only() const;
    void set_read_only(bool on);
    bool digits_only() const;
    void set_digits_only(bool on);
    int max_chars() const;
    void set_max_chars(int n);
    bool multi_line() const;
    void set_multi_line(bool on);
    std::size_t caret() const;  // byte offset

    // The selection as byte offsets [start, end); empty when start == end.
    std::pair<std::size_t, std::size_t> selection() const;
    // Selects the bytes from `anchor` to `caret` (clamped to code point boundaries).
    void set_selection(std::size_t anchor, std::size_t caret);
    void select_all();
    std::string selected_text() const;
    // Clipboard operations as the keys do them; false when nothing was done.
    bool copy() const;
    bool cut();
    bool paste();
    // The text being composed by the input method ("" when none).
    std::string preedit() const;
    // Where the caret is drawn, in window client coordinates (the input method's cursor).
    rect caret_rect() const;

private:
    struct view;
    view layout_view() const;
    std::size_t index_at(point p) const;
    // Replaces the selection with typed or pasted text, filtered as the edit allows;
    // false when nothing changed.
    bool replace_selection(std::string_view typed);
    bool erase_selection();
    void moved();
    std::string tip_;
    color tip_color_ = 0xFFBABABA;
    color selected_bk_color_ = 0xFF3399FF, selected_text_color_ = 0xFFFFFFFF;
    bool password_ = false, read_only_ = false, digits_only_ = false, multi_line_ = false;
    int max_chars_ = 255;
    std::size_t caret_ = 0, anchor_ = 0;
    std::string preedit_;
    std::size_t preedit_cursor_ = 0;
    bool selecting_ = false;
    mutable int scroll_x_ = 0, scroll_y_ = 0;
};

}  // namespace uikit
