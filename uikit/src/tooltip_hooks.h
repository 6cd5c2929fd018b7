// What the window base tells the tooltip (UI thread).
#pragma once

#include "uikit/control.h"
#include "uikit/window.h"

namespace uikit {

// The pointer rests on another control (nullptr: on none).
void tooltip_hover(const window* w, const control* c, point client_point);
// A press, the hovered control's removal or the window's close: its tooltip goes.
void tooltip_dismiss(const window* w);
// The kit ends.
void tooltip_shutdown();

}  // namespace uikit
