// The transfer engine's one question to the user: an error box with an OK
// button. The client's window kit installs the box; until then the text is logged.
#pragma once

#include <functional>
#include <string>

using error_box_function = std::function<void(const std::string& caption, const std::string& text)>;

// Installs the box (an empty function restores the log line).
void set_transfer_error_box(error_box_function show);
// Shows the box and returns once it is closed.
void show_transfer_error_box(const std::string& caption, const std::string& text);
