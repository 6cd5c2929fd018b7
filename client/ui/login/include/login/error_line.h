// The error line of the account windows: errorTip with textErrorTip. A text
// wider than the line (measured in the window's font 2) goes into a message box.
#pragma once

#include "uikit/window.h"

#include <string>

void show_error_line(uikit::window& window, const std::string& text);
void hide_error_line(uikit::window& window);
