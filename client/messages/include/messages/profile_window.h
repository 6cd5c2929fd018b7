// The routing name of the properties dialog, which receives only other components' replies.
#pragma once

namespace profile_window_msg {

inline constexpr char routing_name[] = "profile_window";

}  // namespace profile_window_msg
