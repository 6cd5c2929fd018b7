// What the download-engine controller receives and replies. "pause_task" is a
// notice without a reply; "remove_task" is answered once the engine has let go
// of the download's file, "new_task" only when the engine could not take it.
#pragma once

namespace aria2_controller_msg {

inline constexpr char routing_name[] = "aria2_controller";

// Received.
inline constexpr char start[] = "start";
inline constexpr char stop[] = "stop";
inline constexpr char new_task[] = "new_task";
inline constexpr char pause_task[] = "pause_task";
inline constexpr char remove_task[] = "remove_task";
inline constexpr char query_download[] = "query_download";
inline constexpr char set_global_option[] = "set_global_option";

// Replies sent.
inline constexpr char start_download_service_response[] = "start_download_service_response";
inline constexpr char stop_download_service_response[] = "stop_download_service_response";
inline constexpr char query_download_response[] = "query_download_response";
inline constexpr char set_global_option_response[] = "set_global_option_response";
// {"gid": task id}: the engine writes nothing more of that download.
inline constexpr char remove_task_response[] = "remove_task_response";
// {"gid": task id, "started": false, "reason": why}: the download cannot start.
inline constexpr char new_task_response[] = "new_task_response";
// Its reasons. No engine listens: the engine library could not be loaded or
// started, or every port of the engine's range was taken when the client
// started; without a reason, the engine stopped since.
inline constexpr char refused_engine_missing[] = "engine_missing";
inline constexpr char refused_ports_taken[] = "ports_taken";
// The engine has not let go of the file of the task's earlier download yet.
inline constexpr char refused_engine_busy[] = "engine_busy";

}  // namespace aria2_controller_msg
