/*
 * Shows a short message in a small popup that closes itself with result 1 when its timer fires.
 * Callers create it, call show_text and then start_timer. Clicks on the frame are swallowed, and
 * timer messages go to on_timer.
 */
#include "dialogs/toast_window.h"

#include "dialogs/window_common.h"

void toast_window::init_window() {
    set_title("Orlo云盘");
    set_program_icon(*this);
}

bool toast_window::handle_custom_message(uikit::message& m) {
    switch (m.kind) {
        case uikit::message_kind::nc_left_button_down:
        case uikit::message_kind::nc_left_button_dblclk:
        case uikit::message_kind::nc_right_button_down:
            return true;  // neither dragged nor maximised nor given a menu
        case uikit::message_kind::timer:
            on_timer(static_cast<unsigned>(m.wparam));
            return true;
        default:
            return false;
    }
}

void toast_window::on_timer(unsigned id) {
    // Other timer ids are ignored. The timer is killed before closing so it cannot fire again.
    if (id != close_timer_id) return;
    kill_timer(close_timer_id);
    close(1);
}

void toast_window::show_text(const std::string& text) {
    if (text.empty()) return;
    auto* label = find_control("textToastMsg", 0);
    if (!label) return;
    const uikit::size measured = measure_text(0, text);
    // A zero width keeps the skin's size. Otherwise 12 pixels pad each side: 200×20 text gives a
    // 224×44 window.
    if (measured.width != 0) resize(measured.width + 24, measured.height + 24);
    label->set_text(text);
}

void toast_window::start_timer(unsigned milliseconds) {
    set_timer(close_timer_id, milliseconds);
}
