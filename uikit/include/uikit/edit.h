// Single-line text entry with a grey tip while empty, password mode, digits-only
// and a maximum length counted in UTF-16 units.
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
    std::size_t caret() const;  // byte offset

private:
    // Inserts typed text at the caret; false when nothing could go in.
    bool insert_typed(std::string_view typed);
    std::string tip_;
    color tip_color_ = 0xFFBABABA;
    bool password_ = false, read_only_ = false, digits_only_ = false;
    int max_chars_ = 255;
    std::size_t caret_ = 0;
};

}  // namespace uikit
