/*
 * Runs a modal four-page guide. show_modal creates and centres the window and returns its modal
 * result. The btnNext buttons step through the pages with show_page, from A to D, and btnNextFinal
 * closes the guide with 1.
 */
#include "dialogs/guide_window.h"

#include "dialogs/window_common.h"
#include "runtime/log.h"

int guide_window::show_modal() {
    guide_window guide;
    // If the skin cannot be loaded, the result is 0 and no window is shown.
    if (!guide.create(nullptr, "CloudClientGuideWnd", uikit::style_tool)) {
        log_error("guide: GuideWnd.xml cannot be read");
        return 0;
    }
    guide.center();
    return run_modal_result(guide);
}

void guide_window::init_window() {
    set_title("Orlo云盘_引导页");
}

void guide_window::show_page(char page) {
    uikit::control* pages[4];
    for (int i = 0; i < 4; ++i) {
        // The pages are layoutGuideMask_A to layoutGuideMask_D. If any one of them is missing, no
        // page's visibility changes.
        pages[i] = find_control(std::string("layoutGuideMask_") + static_cast<char>('A' + i), 0);
        if (!pages[i]) return;
    }
    // Exactly the requested page is made visible and the other three are hidden.
    for (int i = 0; i < 4; ++i) pages[i]->set_visible(page == 'A' + i);
}

void guide_window::notify(uikit::notification& n) {
    try {
        if (n.type != "click" || !n.sender) return;
        const std::string name = n.sender->name();
        if (name == "btnNextA")
            show_page('B');
        else if (name == "btnNextB")
            show_page('C');
        else if (name == "btnNextC")
            show_page('D');
        else if (name == "btnNextFinal")
            close(1);
    } catch (...) {
        log_warning("guide: a notification handler failed");
    }
}

void guide_window::center_window() {
    ::center_window(*this);
}
