// What the upload controller receives and replies; "new_task", "pause_task"
// and "remove_task" are notices without a reply.
#pragma once

namespace upload_controller_msg {

inline constexpr char routing_name[] = "upload_controller";

// Received.
inline constexpr char start[] = "start";
inline constexpr char stop[] = "stop";
inline constexpr char new_task[] = "new_task";
inline constexpr char pause_task[] = "pause_task";
inline constexpr char remove_task[] = "remove_task";
inline constexpr char query_upload[] = "query_upload";
inline constexpr char set_global_option[] = "set_global_option";
inline constexpr char save_upload_info[] = "save_upload_info";

// Replies sent.
inline constexpr char start_upload_service_response[] = "start_upload_service_response";
inline constexpr char stop_upload_service_response[] = "stop_upload_service_response";
inline constexpr char query_upload_response[] = "query_upload_response";
inline constexpr char set_global_option_response[] = "set_global_option_response";
inline constexpr char save_upload_info_response[] = "save_upload_info_response";

}  // namespace upload_controller_msg
