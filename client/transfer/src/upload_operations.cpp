// The messages of the task manager to the upload controller, and the asking
// for an upload's progress when the running limit is lowered. Insert and
// reinsert on "uploads" are in transmission_tasks_manager_upload.cpp, the
// other control requests in task_controls.cpp.
#include "messages/main_window.h"
#include "messages/upload_controller.h"
#include "runtime/json_helpers.h"
#include "transfer/transmission_tasks_manager.h"

void transmission_tasks_manager::send_upload_new_task(const transmission_task& task) {
    Json::Value message(Json::objectValue);
    message["msg"] = upload_controller_msg::new_task;
    Json::Value& param = message["param"];
    // Stored as an unsigned JSON integer; the controller accepts the value whether it arrives
    // signed or unsigned.
    param["max_upload_speed"] = static_cast<Json::UInt>(max_upload_speed.load());
    param["res_id"] = task.res_id;
    param["res_name"] = task.res_name;
    param["res_type"] = task.res_type;
    // Sizes go as doubles, which hold whole byte counts exactly up to 2^53; the controller reads
    // them back with json_get_int64.
    param["res_size"] = static_cast<double>(task.res_size);
    param["res_completed_length"] = static_cast<double>(task.res_completed_length);
    // The controller keeps this remote path as the task's parent id.
    param["res_remote_path"] = task.res_remote_path;
    param["res_local_path"] = task.res_local_path;
    param["upload_folder"] = task.upload_folder;
    param["res_transmission_url"] = task.res_transmission_url;
    post_message(upload_controller_msg::routing_name, message);
}

// Pausing only stops the running task; its row in the uploads table stays, so the next new_task
// for this res_id resumes from the saved ticket.
void transmission_tasks_manager::send_upload_pause(const transmission_task& task) {
    Json::Value message(Json::objectValue);
    message["msg"] = upload_controller_msg::pause_task;
    message["param"]["res_id"] = task.res_id;
    post_message(upload_controller_msg::routing_name, message);
}

void transmission_tasks_manager::send_upload_remove(const transmission_task& task) {
    Json::Value message(Json::objectValue);
    message["msg"] = upload_controller_msg::remove_task;
    message["param"]["res_id"] = task.res_id;
    // The controller deletes the saved ticket only when this is "completed" or "removed"; any
    // other status keeps it for a later resume.
    message["param"]["res_status"] = task.task_status;
    post_message(upload_controller_msg::routing_name, message);
}

// Blocks until the main window answers; a failed send leaves res_completed_length unchanged.
void transmission_tasks_manager::get_upload_completed_length(transmission_task& task) {
    if (task.res_id.empty()) return;
    Json::Value request(Json::objectValue);
    request["msg"] = main_window_msg::get_upload_task_completed_length;
    request["param"]["res_id"] = task.res_id;
    std::string text;
    if (!send_and_wait(request, text, main_window_msg::routing_name)) return;
    Json::Value param = json_get_object("param", json_parse(text));
    // A reply that is empty or names another res_id is ignored, so a stale answer never overwrites
    // this task's length.
    if (!param.isNull() && !param.empty() && json_get_string(param, "res_id") == task.res_id)
        task.res_completed_length = json_get_int64("res_completed_length", param);
}
