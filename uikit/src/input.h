// Input as the kit hands it to a control.
#pragma once

#include <string>

#include "uikit/types.h"

namespace uikit {

struct input_event {
    enum kind_t {
        mouse_enter,
        mouse_leave,
        mouse_move,
        button_down,
        right_button_down,
        button_up,
        double_click,
        wheel,
        key_down,
        text,
        set_focus,
        kill_focus,
        timer,
        preedit  // typed: the text being composed, key: the cursor's byte offset in it
    };
    kind_t kind = mouse_move;
    point where;
    unsigned key = 0;
    unsigned modifiers = 0;
    int delta = 0;
    std::string typed;
    unsigned timer_id = 0;
    bool handled = false;
};

}  // namespace uikit
