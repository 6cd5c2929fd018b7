// The routing names of the move and restore folder pickers, which receive only
// orlo_core's replies.
#pragma once

namespace folder_picker_window_msg {

inline constexpr char move_file_window[] = "move_file_window";
inline constexpr char recovery_file_window[] = "recovery_file_window";

}  // namespace folder_picker_window_msg
