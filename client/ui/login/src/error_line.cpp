#include "login/error_line.h"

#include "dialogs/message_box_window.h"
#include "runtime/text.h"

void show_error_line(uikit::window& window, const std::string& text) {
    if (text.empty()) return;
    auto* tip = window.find_control("errorTip", 0);
    auto* line = window.find_control("textErrorTip", 0);
    if (!tip || !line) return;
    // A hidden line has no laid-out width; its fixed width says what it can hold.
    const int width = line->fixed_width() > 0 ? line->fixed_width() : line->bounds().width();
    if (window.measure_text(2, text).width > width) {
        // The line shows plain text; the box reads markup, so it gets the text escaped.
        message_box_window::show(message_box_window::show_error, 0, &window, escape_markup(text));
        return;
    }
    line->set_text(text);
    tip->set_visible(true);
}

void hide_error_line(uikit::window& window) {
    if (auto* line = window.find_control("textErrorTip", 0)) line->set_text("");
    if (auto* tip = window.find_control("errorTip", 0)) tip->set_visible(false);
}
