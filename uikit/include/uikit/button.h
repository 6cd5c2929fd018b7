// Buttons: Button (state images and colours), Option (selected state, groups)
// and CheckBox (an option that toggles on its own).
#pragma once

#include "uikit/label.h"

namespace uikit {

class button : public label {
public:
    button();
    std::string kind() const override { return "Button"; }
    void set_attribute(std::string_view name, std::string_view value) override;
    void do_event(input_event& e) override;
    void paint(painter& p) override;
    bool wants_focus() const override { return true; }

    std::string normal_image() const;
    void set_normal_image(std::string ref);
    std::string hot_image() const;
    void set_hot_image(std::string ref);
    std::string pushed_image() const;
    void set_pushed_image(std::string ref);
    std::string disabled_image() const;
    void set_disabled_image(std::string ref);
    void set_hot_text_color(color c);
    bool hot() const;
    bool pushed() const;

protected:
    // What a completed click does; the option changes its state here.
    virtual void on_clicked();
    std::string normal_image_, hot_image_, pushed_image_, focused_image_, disabled_image_, fore_image_,
        hot_fore_image_;
    color hot_text_color_ = 0, pushed_text_color_ = 0, focused_text_color_ = 0;
    color hot_bk_color_ = 0, pushed_bk_color_ = 0;
    bool hot_ = false, pushed_ = false;
};

class option : public button {
public:
    std::string kind() const override { return "Option"; }
    void set_attribute(std::string_view name, std::string_view value) override;
    void paint(painter& p) override;

    std::string group() const;
    void set_group(std::string group);
    bool selected() const;
    // Changes the state; with `notify` a change raises "selectchanged".
    void set_selected(bool selected, bool notify = true);
    void activate() override;
    // Space toggles; Return is the window's (its default action), raised as "return".
    void do_event(input_event& e) override;
    void attach(window* w, container* parent) override;

protected:
    friend class window;
    void on_clicked() override;
    std::string group_, selected_image_, selected_hot_image_, selected_pushed_image_, selected_fore_image_;
    color selected_text_color_ = 0, selected_bk_color_ = 0;
    bool selected_ = false;
};

class check_box : public option {
public:
    std::string kind() const override { return "CheckBox"; }
    bool checked() const { return selected(); }
    void set_check(bool checked, bool notify = true) { set_selected(checked, notify); }
};

}  // namespace uikit
