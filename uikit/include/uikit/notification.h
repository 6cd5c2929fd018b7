// What a window hears: notifications from its controls ("click", "textchanged"...)
// and window messages (timers, session end, moves, sizes...).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "uikit/types.h"

namespace uikit {

class control;
class window;

// Types the kit raises: "click" (before an option or check box changes),
// "selectchanged", "textchanged" (typed only, never on a programmatic set),
// "return" (Return in a single-line edit, or on an option or check box, which
// leave it to the window's default action), "setfocus", "killfocus",
// "mouseenter", "mouseleave", "link" (text = target), "windowinit", "timer"
// (wparam = id), "scroolwheel" (wparam: 0 up, 1 down), "menu". Later controls
// add their own.
struct notification {
    std::string type;
    control* sender = nullptr;
    window* target = nullptr;
    std::uintptr_t wparam = 0;
    std::intptr_t lparam = 0;
    std::string text;
    point where;  // client point of mouse notifications ("mouseenter", "mouseleave")
};

enum class message_kind {
    timer,              // wparam: timer id
    query_end_session,  // the desktop session ends; handled = the window agrees to go
    close,              // a close request (wparam: result)
    move,               // where: new top-left
    size,  // where: new client size (x = width, y = height), wparam: 0 restored, 1 minimised, 2 maximised
    show_window,  // wparam: 1 shown, 0 hidden
    activate,     // wparam: 1 activated, 0 deactivated
    key_down,     // wparam: key code (see keys below), lparam: modifier bits
    mouse_move,   // where: client point
    nc_left_button_down,
    nc_left_button_dblclk,
    nc_right_button_down,
    drop_files,    // paths
    menu_command,  // text: item name, context: the menu context name (see menu.h)
    tray,          // wparam/lparam: program's values
    user,          // wparam/lparam: program's values, text: name
    destroy,       // the window is going away (observers only)
};

// Modifier bits of key and mouse messages.
enum : unsigned { mod_shift = 1, mod_control = 2, mod_alt = 4 };

// Key codes: printable keys use their upper-case ASCII letter or digit, as the
// Windows messages the windows were written for do.
enum : unsigned {
    key_backspace = 8,
    key_tab = 9,
    key_return = 13,
    key_escape = 27,
    key_end = 35,
    key_home = 36,
    key_left = 37,
    key_up = 38,
    key_right = 39,
    key_down = 40,
    key_delete = 46,
};

struct message {
    message_kind kind = message_kind::user;
    std::uintptr_t wparam = 0;
    std::intptr_t lparam = 0;
    point where;
    std::string text;
    std::vector<std::string> paths;
    std::string context;
};

}  // namespace uikit
