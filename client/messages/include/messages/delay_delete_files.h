// What the delayed deletion of abandoned downloads receives and replies.
#pragma once

namespace delay_delete_files_msg {

inline constexpr char routing_name[] = "delay_delete_files";

// Received.
inline constexpr char delete_files[] = "delete_files";

// Replies sent.
inline constexpr char delete_files_response[] = "delete_files_response";

}  // namespace delay_delete_files_msg
