// Tooltips: a control's "tooltip" text shows in a small window below the pointer
// once the pointer has rested on the control; it goes when the pointer moves to
// another control, a button is pressed or the window closes.
#pragma once

#include <string>

namespace uikit {

// The text of the tooltip showing now, "" when none (UI thread or any thread).
std::string shown_tooltip();
// How long the pointer rests before the tooltip shows; 500 ms by default, 0 at once.
void set_tooltip_delay(unsigned ms);

}  // namespace uikit
