// The desktop's clipboard as text (on the headless host, one kept by the process).
// Any thread may call; the work runs on the UI thread.
#pragma once

#include <string>

namespace uikit {

void set_clipboard_text(const std::string& text);
std::string clipboard_text();

}  // namespace uikit
