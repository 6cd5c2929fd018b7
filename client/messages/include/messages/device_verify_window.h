// The routing name of the device-verification window, which receives only other components' replies.
#pragma once

namespace device_verify_window_msg {

inline constexpr char routing_name[] = "device_verify_window";

}  // namespace device_verify_window_msg
