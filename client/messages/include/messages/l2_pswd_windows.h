// The routing names of the three second-level password windows and what they
// receive besides orlo_core's replies.
#pragma once

namespace l2_pswd_window_msg {

inline constexpr char set_l2_pswd_window[] = "set_l2_pswd_window";
inline constexpr char change_l2_pswd_window[] = "change_l2_pswd_window";
inline constexpr char check_l2_pswd_window[] = "check_l2_pswd_window";

// Received.
inline constexpr char menu_exit[] = "menu_exit";

// Replies sent.
inline constexpr char menu_exit_response[] = "menu_exit_response";

}  // namespace l2_pswd_window_msg
