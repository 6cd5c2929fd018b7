// The balloon tip of an edit: a small popup under the edit's caret that says
// why typed input was refused. It goes on the edit's next key or typed text,
// its loss of focus, its removal, its window's close, another balloon, or
// after ten seconds. One shows at a time; it never takes the focus.
#pragma once

#include <string>

namespace uikit {

class edit;

// Any thread; the popup shows on the UI thread.
void show_balloon_tip(edit& e, std::string text);
void hide_balloon_tip();
// The text of the balloon tip showing now, "" when none (any thread).
std::string shown_balloon_tip();

}  // namespace uikit
