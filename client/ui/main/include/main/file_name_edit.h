// The in-place name editor of a file list row ("editFileName" beside the name
// button "btnFileName"): opening and closing it on a row, and the rules for
// what it keeps of typed text, what it selects, where the caret goes after a
// refused character and which committed names pass.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace uikit {
class control;
}

// The balloon tip shown when typed characters were dropped.
extern const char* const refused_name_chars_tip;
// The message boxes of a refused commit.
extern const char* const empty_name_message;
extern const char* const long_name_message;
// The name a new folder is asked for with.
extern const char* const new_folder_name;

// The text without / \ : * ? " < > | and ;. `dropped` tells whether any went.
std::string filter_file_name(std::string_view text, bool& dropped);
// The end of what the focused editor selects from the start: up to, not
// including, the last "."; all of it without one. A byte offset.
std::size_t name_part_end(std::string_view text);
// Where the caret goes after characters were dropped: a file's before its
// last "." (at the end without one), a folder's at the end. A byte offset;
// npos for any other kind (the caret stays where it is).
std::size_t caret_after_refusal(std::string_view text, std::string_view res_type);

enum class name_check { ok, empty, too_long };
// A name passes with 1 to 255 characters (UTF-16 units).
name_check check_file_name(std::string_view name);

// The row's editor, on the row's controls. Opening hides the name button and
// shows the editor with the row's name and gives it the keyboard focus when it
// was hidden; closing answers whether it was open and shows the name button.
void begin_file_name_edit(uikit::control* row);
bool end_file_name_edit(uikit::control* row);
// The editor's text; "" when the row has no editor.
std::string file_name_edit_text(uikit::control* row);
