// What the sort popup receives besides orlo_core's replies.
#pragma once

namespace sort_window_msg {

inline constexpr char routing_name[] = "sort_window";

// Received.
inline constexpr char find_l2_pswd[] = "find_l2_pswd";
inline constexpr char has_l2_pswd[] = "has_l2_pswd";

}  // namespace sort_window_msg
