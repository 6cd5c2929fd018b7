// The requests that hand tasks to the task manager. Removals wait for the
// manager's answer, so what follows them (deleting files, dropping rows) comes
// after the manager has let go of the tasks; everything else is posted.
#include "main/main_window.h"
#include "messages/transmission_tasks_manager.h"
#include "runtime/download_folder.h"
#include "runtime/json_helpers.h"

namespace {

// The tasks are moved in: a press of 全部暂停 copies no list of 1,000 tasks.
Json::Value control_request(const char* control, const char* key, Json::Value tasks) {
    Json::Value request(Json::objectValue);
    request["msg"] = transmission_tasks_manager_msg::control_transmission_tasks;
    request["param"]["control"] = control;
    request["param"][key] = std::move(tasks);
    return request;
}

}  // namespace

void main_window::post_control(const char* control, const char* key, Json::Value tasks, bool with_user_data,
                               const std::function<void()>& before_queued) {
    Json::Value request = control_request(control, key, std::move(tasks));
    if (with_user_data) request["user_data"] = Json::Value();
    post_to(transmission_tasks_manager_msg::routing_name, std::move(request), before_queued);
}

void main_window::post_download_control(const char* control, Json::Value tasks,
                                        const std::function<void()>& before_queued) {
    Json::Value stamped = std::move(tasks);
    const std::string chosen = save_path();
    for (Json::Value& task : stamped)
        if (task.isObject() && !task.isMember("download_folder"))
            task["download_folder"] = download_folder_of(chosen, json_get_string(task, "res_local_path"));
    // The files the rows hold (a failed row keeps its name for its restart)
    // are kept in download_row_files() as rows come and go, where the manager
    // reads them: a click costs the same however many rows stand.
    post_to(transmission_tasks_manager_msg::routing_name,
            control_request(control, "downloads", std::move(stamped)), before_queued);
}

transfer_tasks::local_file main_window::download_row_file(const resource_item& record) const {
    return {transfer_tasks::removed_download_file(record),
            download_folder_of(save_path(), record.res_local_path)};
}

void main_window::reinsert_download_tasks(const Json::Value& tasks) {
    post_download_control("reinsert", tasks);
    transfer_failed = false;
}
void main_window::insert_download_tasks(const Json::Value& tasks) {
    post_download_control("insert", tasks);
    transfer_failed = false;
}
void main_window::start_download_tasks(Json::Value tasks, const std::function<void()>& stored) {
    post_download_control("start", std::move(tasks), stored);
}
void main_window::start_all_download_tasks(Json::Value tasks, const std::function<void()>& stored) {
    post_download_control("start_all", std::move(tasks), stored);
}
void main_window::pause_download_tasks(Json::Value tasks, const std::function<void()>& stored) {
    post_control("pause", "downloads", std::move(tasks), false, stored);
}
void main_window::pause_all_download_tasks(Json::Value tasks, const std::function<void()>& stored) {
    post_control("pause_all", "downloads", std::move(tasks), false, stored);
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
void main_window::start_upload_tasks(Json::Value tasks, const std::function<void()>& stored) {
    post_control("start", "uploads", std::move(tasks), false, stored);
}
void main_window::start_all_upload_tasks(Json::Value tasks, const std::function<void()>& stored) {
    post_control("start_all", "uploads", std::move(tasks), false, stored);
}
void main_window::pause_upload_tasks(Json::Value tasks, const std::function<void()>& stored) {
    post_control("pause", "uploads", std::move(tasks), false, stored);
}
void main_window::pause_all_upload_tasks(Json::Value tasks, const std::function<void()>& stored) {
    post_control("pause_all", "uploads", std::move(tasks), false, stored);
}
void main_window::remove_upload_tasks(const Json::Value& tasks) {
    send_and_forget(control_request("remove", "uploads", tasks),
                    transmission_tasks_manager_msg::routing_name);
}
