#include "dialogs/about_window.h"

#include "dialogs/window_common.h"
#include "runtime/log.h"
#include "runtime/system_helpers.h"

// Gives 0 when the skin cannot be read and the dialog never shows; otherwise the modal result.
int about_window::show_modal(uikit::window* owner) {
    about_window about;
    if (!about.create(owner, "CloudClientAbout", uikit::style_dialog)) {
        log_error("about box: AboutWnd.xml cannot be read");
        return 0;
    }
    about.center();
    return run_modal_result(about);
}

void about_window::init_window() {
    set_title("Orlo云盘");
    set_program_icon(*this);
    if (auto* version = find_control("textVersion", 0)) version->set_text("Orlo云盘 " + get_file_version());
    if (auto* rights = find_control("textCopyRights", 0))
        rights->set_text("Copyright © 2026 Veltra Cloud. All rights reserved.");
}

void about_window::notify(uikit::notification& n) {
    try {
        if (n.type == "click" && n.sender && n.sender->name() == "btnClose") close(2);
    } catch (...) {
        log_warning("about box: a notification handler failed");
    }
}

void about_window::center_window() {
    ::center_window(*this);
}
