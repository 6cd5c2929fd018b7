// What the edits and the window base tell the balloon tip.
#pragma once

#include "uikit/control.h"

namespace uikit {

// The edit got a key or text, or lost the focus: its balloon goes (UI thread).
void balloon_tip_input(const control* e);
// Controls leave their window: a balloon of an edit among them goes (any thread).
void balloon_tip_forget(const control* removed);
// The kit ends.
void balloon_tip_shutdown();

}  // namespace uikit
