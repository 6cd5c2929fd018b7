// What the manager of the QQ and WeChat sign-in browser windows receives.
#pragma once

namespace third_login_window_manager_msg {

inline constexpr char routing_name[] = "third_login_window_manager";

// Received.
inline constexpr char show_window[] = "show_window";

}  // namespace third_login_window_manager_msg
