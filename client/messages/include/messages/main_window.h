// What the main window receives of its own (besides the other components'
// replies) and the replies it sends.
#pragma once

namespace main_window_msg {

inline constexpr char routing_name[] = "main_window";

// Received.
inline constexpr char menu_exit[] = "menu_exit";
inline constexpr char set_config[] = "set_config";
inline constexpr char has_l2_pswd[] = "has_l2_pswd";
inline constexpr char show_private[] = "show_private";
inline constexpr char init_user_info[] = "init_user_info";
inline constexpr char follow_location[] = "follow_location";
inline constexpr char auto_flush_files[] = "auto_flush_files";
inline constexpr char preview_download[] = "preview_download";
inline constexpr char ui_change_show_type[] = "ui_change_show_type";
inline constexpr char ui_change_sort_type[] = "ui_change_sort_type";
inline constexpr char upload_tasks_finish[] = "upload_tasks_finish";
inline constexpr char download_tasks_finish[] = "download_tasks_finish";
inline constexpr char show_uploading_list[] = "show_uploading_list";
inline constexpr char show_downloading_list[] = "show_downloading_list";
inline constexpr char transmission_tasks_insert[] = "transmission_tasks_insert";
inline constexpr char transmission_tasks_status[] = "transmission_tasks_status";
inline constexpr char transmission_tasks_finish[] = "transmission_tasks_finish";
inline constexpr char transmission_insert_valid[] = "transmission_insert_valid";
inline constexpr char get_upload_task_completed_length[] = "get_upload_task_completed_length";
inline constexpr char get_download_task_completed_length[] = "get_download_task_completed_length";
// What the user's database keeps cannot be stored ("cause": "disk_full",
// "no_permission" or "unusable"); sent by the main window to itself.
inline constexpr char storage_fault[] = "storage_fault";

// Replies sent.
inline constexpr char set_config_response[] = "set_config_response";
inline constexpr char init_user_info_response[] = "init_user_info_response";
inline constexpr char show_uploading_list_response[] = "show_uploading_list_response";
inline constexpr char show_downloading_list_response[] = "show_downloading_list_response";
inline constexpr char get_upload_task_completed_length_response[] =
    "get_upload_task_completed_length_response";
inline constexpr char get_download_task_completed_length_response[] =
    "get_download_task_completed_length_response";

}  // namespace main_window_msg
