// What the window base tells the tooltip (UI thread).
#pragma once

#include <string>

#include "uikit/window.h"

namespace uikit {

// The pointer moved to where another control's tooltip shows, its text given ("": where none does).
void tooltip_hover(const window* w, std::string text, point client_point);
// A press, the removal of the control whose tooltip shows, or the window's close: the tooltip goes.
void tooltip_dismiss(const window* w);
// The kit ends.
void tooltip_shutdown();

}  // namespace uikit
