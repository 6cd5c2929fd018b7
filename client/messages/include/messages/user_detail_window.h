// What the account card receives besides orlo_core's replies.
#pragma once

namespace user_detail_window_msg {

inline constexpr char routing_name[] = "user_detail_window";

// Received.
inline constexpr char update_head_icon[] = "update_head_icon";

}  // namespace user_detail_window_msg
