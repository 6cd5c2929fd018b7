// The routing name of the settings dialog, which receives only other components' replies.
#pragma once

namespace config_window_msg {

inline constexpr char routing_name[] = "config_window";

}  // namespace config_window_msg
