// The requests that hand tasks to the task manager. Removals wait for the
// manager's answer, so what follows them (deleting files, dropping rows) comes
// after the manager has let go of the tasks; everything else is posted.
#include "main/main_window.h"
#include "messages/transmission_tasks_manager.h"

namespace {

Json::Value control_request(const char* control, const char* key, const Json::Value& tasks) {
    Json::Value request(Json::objectValue);
    request["msg"] = transmission_tasks_manager_msg::control_transmission_tasks;
    request["param"]["control"] = control;
    request["param"][key] = tasks;
    return request;
}

}  // namespace

void main_window::post_control(const char* control, const char* key, const Json::Value& tasks,
                               bool with_user_data) {
    Json::Value request = control_request(control, key, tasks);
    if (with_user_data) request["user_data"] = Json::Value();
    post_to(transmission_tasks_manager_msg::routing_name, std::move(request));
}

void main_window::reinsert_download_tasks(const Json::Value& tasks) {
    post_control("reinsert", "downloads", tasks, false);
    transfer_failed = false;
}
void main_window::insert_download_tasks(const Json::Value& tasks) {
    post_control("insert", "downloads", tasks, false);
    transfer_failed = false;
}
void main_window::start_download_tasks(const Json::Value& tasks) {
    post_control("start", "downloads", tasks, false);
}
void main_window::start_all_download_tasks(const Json::Value& tasks) {
    post_control("start_all", "downloads", tasks, false);
}
void main_window::pause_download_tasks(const Json::Value& tasks) {
    post_control("pause", "downloads", tasks, false);
}
void main_window::pause_all_download_tasks(const Json::Value& tasks) {
    post_control("pause_all", "downloads", tasks, false);
}
void main_window::remove_download_tasks(const Json::Value& tasks) {
    send_and_forget(control_request("remove", "downloads", tasks),
                    transmission_tasks_manager_msg::routing_name);
}
void main_window::reinsert_upload_tasks(const Json::Value& tasks) {
    post_control("reinsert", "uploads", tasks, true);
    transfer_failed = false;
}
void main_window::insert_upload_tasks(const Json::Value& tasks) {
    post_control("insert", "uploads", tasks, true);
    transfer_failed = false;
}
void main_window::start_upload_tasks(const Json::Value& tasks) {
    post_control("start", "uploads", tasks, false);
}
void main_window::start_all_upload_tasks(const Json::Value& tasks) {
    post_control("start_all", "uploads", tasks, false);
}
void main_window::pause_upload_tasks(const Json::Value& tasks) {
    post_control("pause", "uploads", tasks, false);
}
void main_window::pause_all_upload_tasks(const Json::Value& tasks) {
    post_control("pause_all", "uploads", tasks, false);
}
void main_window::remove_upload_tasks(const Json::Value& tasks) {
    send_and_forget(control_request("remove", "uploads", tasks),
                    transmission_tasks_manager_msg::routing_name);
}
