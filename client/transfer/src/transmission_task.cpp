/*
 * Converts a transfer task to and from the JSON exchanged with the main window. Reading takes only
 * the resource fields, leaving status, error and transmission address at their defaults for the
 * caller to set. Writing builds a shared core and then adds what differs between an insert notice
 * and a status notice.
 */
#include "transfer/transmission_task.h"

#include "runtime/json_helpers.h"

// A value that is not an object yields a task with every field at its default, including an empty
// res_id, which append_task_json later skips.
transmission_task transmission_task::from_json(const Json::Value& object) {
    transmission_task task;
    if (!object.isObject()) return task;
    task.res_id = json_get_string(object, "res_id");
    task.res_name = json_get_string(object, "res_name");
    task.res_type = json_get_string(object, "res_type");
    task.res_size = json_get_int64("res_size", object);
    task.res_completed_length = json_get_int64("res_completed_length", object);
    task.res_ext = json_get_string(object, "res_ext");
    task.res_local_path = json_get_string(object, "res_local_path");
    task.download_folder = json_get_string(object, "download_folder");
    task.upload_folder = json_get_string(object, "upload_folder");
    task.res_remote_path = json_get_string(object, "res_remote_path");
    task.res_update_time = json_get_string(object, "res_update_time");
    task.res_finished_date = json_get_string(object, "res_finished_date");
    return task;
}

namespace {

// Fields both notice forms carry; download_folder is written by neither form, and the sizes go out
// as doubles, which hold integers exactly only up to 2^53.
Json::Value common_json(const transmission_task& task) {
    Json::Value out(Json::objectValue);
    out["res_id"] = task.res_id;
    out["res_name"] = task.res_name;
    out["res_type"] = task.res_type;
    out["res_size"] = static_cast<double>(task.res_size);
    out["res_ext"] = task.res_ext;
    out["res_local_path"] = task.res_local_path;
    out["res_remote_path"] = task.res_remote_path;
    out["res_update_time"] = task.res_update_time;
    out["res_finished_date"] = task.res_finished_date;
    out["task_status"] = task.task_status;
    out["task_error_message"] = task.task_error_message;
    return out;
}

}  // namespace

// Always names the error type, empty or not, and the completed length; upload_folder appears only
// when it is set.
Json::Value transmission_task::to_insert_json() const {
    Json::Value out = common_json(*this);
    out["res_completed_length"] = static_cast<double>(res_completed_length);
    out["task_error_type"] = task_error_type;
    if (!upload_folder.empty()) out["upload_folder"] = upload_folder;
    return out;
}

// Unlike the insert form, a status notice carries no completed length and no upload folder.
Json::Value transmission_task::to_status_json() const {
    Json::Value out = common_json(*this);
    // A failure names its kind where its row or the row's restore acts on it.
    if (!task_error_type.empty()) out["task_error_type"] = task_error_type;
    return out;
}

// A task without an id is dropped without notice, so a list can hold fewer tasks than it was
// given, or none.
void append_task_json(Json::Value& tasks, const transmission_task& task, bool insert_form) {
    if (task.res_id.empty()) return;
    tasks.append(insert_form ? task.to_insert_json() : task.to_status_json());
}
