// What the client's windows share beside the kit: the program icon, the
// centring on the primary screen that most dialogs use, the desktop's folder
// chooser as the dialogs ask for a folder, and the list thumbnails of the
// user's cache.
#pragma once

#include "uikit/file_chooser.h"
#include "uikit/window.h"

#include <string>

// The program icon of the skin on the window's title bar and taskbar entry.
void set_program_icon(uikit::window& window);
// Moves the window to the middle of the primary screen, keeping its size;
// nothing when it is not created.
void center_window(uikit::window& window);
// Runs the window modally and gives its close result, also when it was closed
// before its modal run began (a reply on another thread can be that fast).
int run_modal_result(uikit::window& window);

// The desktop's folder chooser opened at the user's desktop folder; the chosen
// folder, "" when cancelled.
std::string choose_folder_from_desktop(uikit::window* owner, const std::string& title);

// Refuses a folder another user can change as the download folder (the
// engine reaches its files by name) with a message box over owner that says
// why; false when the folder can be used. The check runs away from the UI
// thread, a toast over owner saying so meanwhile: a directory service asked
// for a group's members may be slow or gone, and a folder whose groups could
// not be read within a few seconds is refused as one that cannot be told safe.
bool refuse_download_folder(uikit::window* owner, const std::string& folder);

// Lets an open-files chooser end with a folder as well: an existing folder
// typed as the name (or selected) is the answer instead of being opened.
void ofn_folder_hook(uikit::chooser_request& request);

// The list thumbnail "<data>/<user id>/Cache/Small/<res_id>.<res_ext>" when it
// exists and is a picture at least as wide as high; "" otherwise (no data
// folder, a user id that is not a number, names that cannot be file names).
std::string landscape_thumbnail(const std::string& user_id, const std::string& res_id,
                                const std::string& res_ext);
// The kit's image markup that draws a thumbnail into an icon control.
std::string thumbnail_image(const std::string& path);
