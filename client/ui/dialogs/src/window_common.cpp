#include "dialogs/window_common.h"

#include "uikit/app.h"

void set_program_icon(uikit::window& window) {
    if (auto icon = window.load_image("RES/Common/app_icon.png")) window.set_icon(icon);
}

void center_window(uikit::window& window) {
    if (!window.is_window()) return;
    const uikit::size screen = uikit::screen_size();
    const uikit::size own = window.client_size();
    window.move_to((screen.width - own.width) / 2, (screen.height - own.height) / 2);
}

int run_modal_result(uikit::window& window) {
    const int result = window.run_modal();
    return result >= 0 ? result : window.result();
}
