// The routing name of the image preview, which receives only other components' replies.
#pragma once

namespace preview_window_msg {

inline constexpr char routing_name[] = "preview_window";

}  // namespace preview_window_msg
