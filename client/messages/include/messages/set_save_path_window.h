// The routing name of the download-folder dialog, which receives only other components' replies.
#pragma once

namespace set_save_path_window_msg {

inline constexpr char routing_name[] = "set_save_path_window";

}  // namespace set_save_path_window_msg
