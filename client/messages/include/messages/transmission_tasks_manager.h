// What the task manager receives and replies. It also takes orlo_core's
// "query_download_url_response" to the requests it sends there.
#pragma once

namespace transmission_tasks_manager_msg {

inline constexpr char routing_name[] = "transmission_tasks_manager";

// Received.
inline constexpr char control_transmission_tasks[] = "control_transmission_tasks";
inline constexpr char set_option[] = "set_option";
inline constexpr char set_global_option[] = "set_global_option";
inline constexpr char clear_all_transmission_tasks[] = "clear_all_transmission_tasks";

// Replies sent.
inline constexpr char control_transmission_tasks_response[] = "control_transmission_tasks_response";
inline constexpr char set_option_response[] = "set_option_response";
inline constexpr char set_global_option_response[] = "set_global_option_response";
inline constexpr char clear_all_transmission_tasks_response[] = "clear_all_transmission_tasks_response";

}  // namespace transmission_tasks_manager_msg
