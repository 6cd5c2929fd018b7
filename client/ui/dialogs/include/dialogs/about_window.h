// The about box: the product name with the program's file version, the maker
// and the copyright line. Modal over the main window; "btnClose" gives 2.
#pragma once

#include "uikit/window.h"

class about_window : public uikit::window {
public:
    // Creates the box over the owner, centres it there and runs it modally; its result.
    static int show_modal(uikit::window* owner);

    std::string window_class_name() const override { return "CloudClientAbout"; }
    std::string skin_file() const override { return "AboutWnd.xml"; }
    void init_window() override;
    void on_final_message() override {}
    void notify(uikit::notification& n) override;
    virtual void center_window();
};
