// The routing name of the phone-binding window after a QQ or WeChat sign-in, which receives only other
// components' replies.
#pragma once

namespace bind_third_login_window_msg {

inline constexpr char routing_name[] = "bind_third_login_window";

}  // namespace bind_third_login_window_msg
