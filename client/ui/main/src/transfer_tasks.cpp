/*
 * Builds the user-facing messages and the JSON task objects for the client's upload and download
 * lists, and sends requests to delete downloaded files. Dropped paths are checked on disk and
 * become file or folder upload tasks. Download tasks and save-dialog tasks are copied from a
 * resource_item. record_of and task_json convert between the JSON form and resource_item.
 * removed_download_file chooses which file to delete, and delete_local_files sends the whole batch
 * as one message.
 */
#include "main/transfer_tasks.h"

#include "messages/delay_delete_files.h"
#include "runtime/file_helpers.h"
#include "runtime/json_helpers.h"
#include "runtime/msg_routine.h"

#include <sys/stat.h>

namespace transfer_tasks {

// An empty result means no message is shown. The count limit has a text for download and for
// upload. The in-list case has a text only for download. The name-length and folder-depth limits
// have texts only for upload. Any other pair gives empty.
std::string refusal_text(const std::string& task_type, const std::string& error_kind) {
    if (error_kind == "error_task_count_limit") {
        if (task_type == "download") return "当前任务超过最大任务数，下载失败";
        if (task_type == "upload") return "当前任务超过最大任务数，上传失败";
        return {};
    }
    // A download of a file the lists hold already adds no second task or row.
    if (error_kind == "error_task_in_list") return task_type == "download" ? "文件已在下载列表中" : "";
    if (task_type != "upload") return {};
    if (error_kind == "error_name_limit") return "文件（夹）名称长度超过限制（255），上传失败";
    if (error_kind == "error_local_path") return "文件夹层级不能超过20，上传失败";
    return {};
}

// The 等 suffix is added only when count exceeds 1. For example, count 3 with first "a" names "a"
// followed by 等, while count 1 names "a" alone.
std::string left_out_text(std::size_t count, const std::string& first) {
    return "已跳过" + std::to_string(count) + "项链接或特殊文件（" + first + (count > 1 ? "等" : "") +
           "），未上传";
}

// Actions 1, 2 and 3 ask whether to shut down, sleep or quit, wrapped in font and colour tags. Any
// other action gives an empty string, so no question is asked.
std::string finish_question(int action) {
    switch (action) {
        case 1:
            return "<f 2><c #333333>本次传输已全部完成，是否关机？</c></f>";
        case 2:
            return "<f 2><c #333333>本次传输已全部完成，是否睡眠？</c></f>";
        case 3:
            return "<f 2><c #333333>本次传输已全部完成，是否退出程序？</c></f>";
        default:
            return {};
    }
}

std::string unsaved_transfers_text(storage_fault fault) {
    // This cause is the fallback for every fault other than disk_full and no_permission.
    const char* cause = "数据库无法打开";
    if (fault == storage_fault::disk_full)
        cause = "磁盘空间不足";
    else if (fault == storage_fault::no_permission)
        cause = "数据目录无写入权限";
    return std::string("<f 2><c #333333>") + cause + "，传输记录无法保存，重启客户端后可能丢失</c></f>";
}

Json::Value upload_file_task(const std::string& path, const std::string& remote_folder) {
    Json::Value task(Json::objectValue);
    const std::string name = file_name_of_path(path);
    task["res_type"] = "file";
    // The size is read from disk when the task is built, so it reflects the file at that moment.
    task["res_size"] = static_cast<double>(get_file_size(path));
    task["res_name"] = name;
    task["res_ext"] = file_extension(name);
    task["res_local_path"] = path;
    task["res_remote_path"] = remote_folder;
    return task;
}

// Unlike chosen_folder_task, a dropped folder also carries a name and an extension. Like it, a
// dropped folder carries no size.
Json::Value dropped_folder_task(const std::string& path, const std::string& remote_folder) {
    Json::Value task(Json::objectValue);
    const std::string name = file_name_of_path(path);
    task["res_type"] = "folder";
    task["res_name"] = name;
    task["res_ext"] = file_extension(name);
    task["res_local_path"] = path;
    task["res_remote_path"] = remote_folder;
    return task;
}

Json::Value chosen_folder_task(const std::string& path, const std::string& remote_folder) {
    Json::Value task(Json::objectValue);
    task["res_type"] = "folder";
    task["res_local_path"] = path;
    task["res_remote_path"] = remote_folder;
    return task;
}

// Paths that end up empty or that fail stat are skipped without notice, so the result can be
// shorter than paths. has_folder becomes true if at least one kept path is a directory.
Json::Value dropped_upload_tasks(const std::vector<std::string>& paths, const std::string& remote_folder,
                                 bool& has_folder) {
    Json::Value tasks(Json::arrayValue);
    has_folder = false;
    for (std::string path : paths) {
        // A folder dropped with its trailing "/" still has a name.
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        struct stat st {};
        // stat follows symbolic links, so a link to a folder becomes a folder task. A path such as
        // "/a/b//" was trimmed to "/a/b" above, but "/" alone stays as it is.
        if (path.empty() || ::stat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            tasks.append(dropped_folder_task(path, remote_folder));
            has_folder = true;
        } else {
            tasks.append(upload_file_task(path, remote_folder));
        }
    }
    return tasks;
}

Json::Value download_task(const resource_item& item, const std::string& save_path) {
    Json::Value task(Json::objectValue);
    task["res_id"] = item.res_id;
    task["res_name"] = item.res_name;
    task["res_type"] = item.res_type;
    task["res_size"] = static_cast<double>(item.res_size);
    // A new download starts with nothing completed. Its local path is the chosen save folder, not
    // the file's full path.
    task["res_completed_length"] = 0;
    task["res_update_time"] = item.res_update_time;
    task["res_local_path"] = save_path;
    task["res_remote_path"] = item.res_remote_path;
    task["res_ext"] = item.res_ext;
    return task;
}

// Carries only identity, name, type, size and extension, with no paths or times.
Json::Value save_path_dialog_task(const resource_item& item) {
    Json::Value task(Json::objectValue);
    task["res_id"] = item.res_id;
    task["res_name"] = item.res_name;
    task["res_type"] = item.res_type;
    task["res_size"] = static_cast<double>(item.res_size);
    task["res_ext"] = item.res_ext;
    return task;
}

// task_type comes from the argument and not from the JSON. retry_times always starts at 0.
resource_item record_of(const Json::Value& task, const std::string& task_type) {
    resource_item r;
    r.res_id = json_get_string(task, "res_id");
    r.res_name = json_get_string(task, "res_name");
    r.res_type = json_get_string(task, "res_type");
    r.res_size = json_get_int64("res_size", task);
    r.res_completed_length = json_get_int64("res_completed_length", task);
    r.res_update_time = json_get_string(task, "res_update_time");
    r.res_remote_path = json_get_string(task, "res_remote_path");
    r.res_local_path = json_get_string(task, "res_local_path");
    r.upload_folder = json_get_string(task, "upload_folder");
    r.res_ext = json_get_string(task, "res_ext");
    r.res_finished_date = json_get_string(task, "res_finished_date");
    r.task_status = json_get_string(task, "task_status");
    r.task_error_type = json_get_string(task, "task_error_type");
    r.task_error_message = json_get_string(task, "task_error_message");
    r.task_type = task_type;
    r.retry_times = 0;
    return r;
}

// task_status is taken from the argument, not from record.task_status. upload_folder is written
// only when it is non-empty.
Json::Value task_json(const resource_item& record, const std::string& task_status) {
    Json::Value task(Json::objectValue);
    task["res_id"] = record.res_id;
    task["res_name"] = record.res_name;
    task["res_type"] = record.res_type;
    task["res_size"] = static_cast<double>(static_cast<uint64_t>(record.res_size));
    task["res_completed_length"] = static_cast<double>(static_cast<uint64_t>(record.res_completed_length));
    task["res_update_time"] = record.res_update_time;
    task["res_local_path"] = record.res_local_path;
    task["res_remote_path"] = record.res_remote_path;
    task["res_ext"] = record.res_ext;
    task["task_status"] = task_status;
    if (!record.upload_folder.empty()) task["upload_folder"] = record.upload_folder;
    return task;
}

std::string download_file_path(const std::string& folder, const std::string& name) {
    return contained_file_path(folder, name);
}

std::string removed_download_file(const resource_item& record) {
    // A folder's row stands for a refused folder download, and a refused
    // name's row never had a file: a file of that name is someone else's.
    if (record.res_type == "folder" || record.task_error_type == refused_name_error) return {};
    return download_file_path(record.res_local_path, record.res_name);
}

// An empty list sends nothing. Otherwise one message is sent and the call blocks until the reply
// arrives. The reply is not inspected.
void delete_local_files(const std::vector<local_file>& files) {
    if (files.empty()) return;
    Json::Value message(Json::objectValue);
    message["msg"] = delay_delete_files_msg::delete_files;
    // The four arrays are parallel: index i of each describes files[i].
    Json::Value& paths = message["param"]["files"];
    Json::Value& folders = message["param"]["folders"];
    Json::Value& identities = message["param"]["identities"];
    Json::Value& kept = message["param"]["foreign_control"];
    paths = Json::Value(Json::arrayValue);
    folders = Json::Value(Json::arrayValue);
    identities = Json::Value(Json::arrayValue);
    kept = Json::Value(Json::arrayValue);
    for (const auto& file : files) {
        paths.append(file.path);
        folders.append(file.folder);
        identities.append(file.identity);
        kept.append(file.foreign_control);
    }
    std::string reply;
    send_and_wait(message, reply, delay_delete_files_msg::routing_name);
}

}  // namespace transfer_tasks
