// The first-run guide: full-window picture pages, each with a button to the
// next; the last page's button closes the guide with 1. Shown modally without
// an owner the first time a user signs in on this machine.
#pragma once

#include "uikit/window.h"

class guide_window : public uikit::window {
public:
    // Creates the guide (a tool window: no taskbar button of its own), centres
    // it and runs it modally; its result.
    static int show_modal();

    std::string window_class_name() const override { return "CloudClientGuideWindow"; }
    std::string skin_file() const override { return "GuideWnd.xml"; }
    void init_window() override;
    void notify(uikit::notification& n) override;
    virtual void center_window();

private:
    // Shows exactly that page of the four; nothing unless all four exist.
    void show_page(char page);
};
