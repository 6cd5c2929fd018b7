// What the client's windows share beside the kit: the program icon and the
// centring on the primary screen that most dialogs use.
#pragma once

#include "uikit/window.h"

// The program icon of the skin on the window's title bar and taskbar entry.
void set_program_icon(uikit::window& window);
// Moves the window to the middle of the primary screen, keeping its size;
// nothing when it is not created.
void center_window(uikit::window& window);
// Runs the window modally and gives its close result, also when it was closed
// before its modal run began (a reply on another thread can be that fast).
int run_modal_result(uikit::window& window);
