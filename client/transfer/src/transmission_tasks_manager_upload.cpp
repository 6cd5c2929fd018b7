// Insert and reinsert on "uploads", with the local folder walk and the remote
// folder tree. They take upload_lock themselves, each time briefly; the other
// control requests on uploads are shared with downloads (task_controls.cpp).
#include "messages/main_window.h"
#include "messages/orlo_core.h"
#include "runtime/file_helpers.h"
#include "runtime/json_helpers.h"
#include "runtime/log.h"
#include "runtime/md5.h"
#include "runtime/settings.h"
#include "runtime/text.h"
#include "transfer/local_names.h"
#include "transfer/transmission_tasks_manager.h"

#include <map>
#include <vector>

namespace {

const std::string kind = "upload";
constexpr uint32_t list_wait_ms = 10000;
constexpr std::size_t max_name_width = 255;
constexpr std::size_t max_path_components = 20;

const char* const folder_failed_text = "<f 1><c #FF0000>创建文件夹失败</c></f>";
const char* const walked_name_text = "<f 1><c #FF0000>上传失败，文件（夹）名称长度超过限制（255）</c></f>";
const char* const direct_name_text = "<f 1><c #FF0000>文件名长度超过限制（255）</c></f>";

// The same local file sent into the same remote folder always gets the same id.
std::string upload_task_id(const std::string& local_path, const std::string& remote_folder) {
    if (local_path.empty()) return {};
    return md5_string(local_path + "::" + remote_folder);
}

// The anchor to the service's membership page inside two refusal texts.
std::string membership_link() {
    return "<a " + settings().web_host + "/vip>获取特权</a>";
}

std::string extension_of_name(const std::string& name) {
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

std::vector<std::string> path_components(const std::string& relative) {
    std::vector<std::string> parts;
    split_wstring(relative, '/', parts);
    return parts;
}

// One walked local folder of a request.
struct walked_folder {
    std::string local_path;
    std::map<std::string, std::vector<std::string>> entries;  // relative folder -> its files
};

// Where the files of one walked entry go, or why they cannot.
struct entry_target {
    std::string remote_folder;
    std::string error_type;
    std::string error_message;
    bool failed() const { return !error_type.empty(); }
};

Json::Value new_directory(const std::string& parent_id, const std::string& name, bool conflict_check) {
    Json::Value message(Json::objectValue);
    message["msg"] = orlo_core_msg::new_directory;
    message["param"]["parent_id"] = parent_id;
    message["param"]["dir_name"] = name;
    if (conflict_check) message["param"]["conflict_check"] = true;
    std::string reply;
    send_and_wait(message, reply, orlo_core_msg::routing_name);
    return json_get_object("param", json_parse(reply));
}

}  // namespace

void transmission_tasks_manager::insert_uploads(const Json::Value& uploads, bool insert) {
    // Runs without upload_lock: the walk and the remote folders can take
    // seconds, and a poll or another request must not wait for them. The
    // sequences are looked at and changed under the lock, each time briefly.
    const auto refuse = [this](const std::string& why, const Json::Value& extra = Json::Value()) {
        Json::Value param = extra.isObject() ? extra : Json::Value(Json::objectValue);
        param["task_type"] = kind;
        param["task_status"] = "error";
        param["task_error_message"] = why;
        notify(main_window_msg::transmission_tasks_insert, param);
    };

    // 1. Gather.
    const uint32_t count = get_task_count_locked(kind);
    std::vector<walked_folder> walked;
    std::vector<transmission_task> files;
    std::string request_folder;
    bool request_folder_set = false;
    // What the walks left out (links out of their folders, pipes, devices), told with the insert.
    std::vector<std::string> left_out;
    uint64_t gathered = 0;
    for (const auto& element : uploads) {
        if (static_cast<uint64_t>(count) + gathered > max_upload_task_count) break;
        if (!is_element(element)) continue;
        if (!insert) {
            const std::string res_id = json_get_string(element, "res_id");
            lock_scope guard(upload_lock, list_wait_ms);
            if (res_id.empty() || find_active(kind, res_id) || find_waiting(kind, res_id)) continue;
        }
        if (json_get_string(element, "res_type") == "folder") {
            walked_folder folder;
            folder.local_path = json_get_string(element, "res_local_path");
            const std::string remote = json_get_string(element, "res_remote_path");
            if (!request_folder_set && !remote.empty()) {
                request_folder = remote;
                request_folder_set = true;
            }
            // A folder that is gone gives no entries; one that is there but
            // cannot be walked whole refuses the request: part of a tree must
            // never be uploaded as if it were all of it.
            const std::string top = leaf_name_of_path(folder.local_path);
            if (!top.empty() && !list_files_recursive(folder.local_path, top, folder.entries, &left_out) &&
                insert && local_path_exists(folder.local_path)) {
                log_warning("transmission_tasks_manager: a folder to upload cannot be walked whole; refused");
                refuse("error_name_limit");
                return;
            }
            for (const auto& [relative, paths] : folder.entries) gathered += paths.size();
            walked.push_back(std::move(folder));
            continue;
        }
        transmission_task task = build_task(kind, element);
        if (task.res_local_path.empty()) {
            // It could never get an id, so it could never be removed again.
            log_warning("transmission_tasks_manager: an upload without a local file was refused");
            continue;
        }
        task.res_transmission_url = json_get_string(element, "res_transmission_url");
        task.res_id = insert ? upload_task_id(task.res_local_path, task.res_remote_path)
                             : json_get_string(element, "res_id");
        files.push_back(task);
        ++gathered;
    }

    // 2. Count.
    if (static_cast<uint64_t>(count) + gathered > max_upload_task_count) {
        Json::Value extra(Json::objectValue);
        extra["count"] = static_cast<Json::UInt>(gathered);
        refuse("error_task_count_limit", extra);
        return;
    }

    // 3. Structure, before anything is created remotely.
    for (const auto& folder : walked) {
        for (const auto& [relative, paths] : folder.entries) {
            const std::vector<std::string> parts = path_components(relative);
            if (parts.size() >= max_path_components) {
                refuse("error_local_path");
                return;
            }
        }
        for (const auto& [relative, paths] : folder.entries) {
            for (const auto& part : path_components(relative)) {
                if (display_width(part) > max_name_width) {
                    refuse("error_name_limit");
                    return;
                }
            }
        }
    }

    // 4.
    if (insert && (!walked.empty() || !files.empty())) {
        Json::Value param(Json::objectValue);
        param["type"] = kind;
        if (!left_out.empty()) {
            Json::Value names(Json::arrayValue);
            for (const auto& name : left_out) names.append(name);
            param["left_out"] = names;
        }
        notify(main_window_msg::transmission_insert_valid, param);
    }

    // 5. Each walked entry in the walk's order: its remote folder first
    // (synchronous requests, outside the lock), then its files become tasks.
    // A level several entries share is asked for once: its answer is kept for
    // the entries below it. Only queueing and announcing take upload_lock, a
    // few tasks at a time, so a poll or the scheduler never waits for the
    // folders of a large drop, and its first rows are listed at once.
    const uint64_t size_limit = static_cast<uint64_t>(max_upload_file_size.load());
    const uint64_t remote_room = static_cast<uint64_t>(disk_remain_size.load());
    const auto check = [&](transmission_task& task, const char* name_text, const entry_target* target) {
        std::string error_type, error_message;
        if (display_width(task.res_name) > max_name_width) {
            error_type = "error_local_path";
            error_message = name_text;
        }
        if (static_cast<uint64_t>(task.res_size) > size_limit) {
            error_type = "error_local_file";
            error_message = "<f 1><c #FF0000>文件超过大小限制，" + membership_link() + "</c></f>";
        }
        if (static_cast<uint64_t>(task.res_size) > remote_room) {
            error_type = "error_remote_disk_space";
            error_message = "<f 1><c #FF0000>空间不足，" + membership_link() + "</c></f>";
        }
        if (error_type.empty() && target && target->failed()) {
            error_type = target->error_type;
            error_message = target->error_message;
        }
        if (!error_type.empty()) {
            task.task_status = "error";
            task.task_error_type = error_type;
            task.task_error_message = error_message;
        }
    };
    // A task is queued when its notice goes out, under the same hold of the
    // lock: the scheduler never starts a task the main window has not been
    // told of.
    std::vector<transmission_task> batch;
    const auto announce = [&] {
        for (const transmission_task& task : batch) {
            if (task.task_status == "error") continue;
            push_waiting(kind, task, true);
            // Only queued tasks are counted: a refused one never enters a
            // sequence, so no removal would ever give its count back.
            inc_task_count(kind);
        }
        notify_insert(kind, batch);
        batch.clear();
    };
    const auto queue = [&](std::vector<transmission_task>& tasks) {
        for (transmission_task& task : tasks) {
            batch.push_back(std::move(task));
            if (batch.size() < 10) continue;
            lock_scope guard(upload_lock, list_wait_ms);
            announce();
        }
        tasks.clear();
    };

    for (const auto& folder : walked) {
        std::map<std::string, entry_target> known;  // remote path so far -> where it leads
        std::string remote_name;
        bool top_failed = false;
        bool first = true;
        for (const auto& [relative, paths] : folder.entries) {
            entry_target target{request_folder, {}, {}};
            if (first) {
                first = false;
                const Json::Value answer =
                    new_directory(target.remote_folder, leaf_name_of_path(folder.local_path), false);
                const std::string code = json_get_string(answer, "code");
                const Json::Value data = json_get_object("data", answer);
                if (code == "10200" && !json_get_string(data, "dirId").empty()) {
                    Json::Value flush(Json::objectValue);
                    flush["parent_id"] = target.remote_folder;
                    notify(main_window_msg::auto_flush_files, flush);
                    remote_name = json_get_string(data, "name");
                    target.remote_folder = json_get_string(data, "dirId");
                } else {
                    // Without its own remote folder the tree must not land in the parent.
                    log_warning("transmission_tasks_manager: new_directory failed for an uploaded folder");
                    top_failed = true;
                }
                if (top_failed) {
                    target.error_type = "error_remote_path";
                    target.error_message = folder_failed_text;
                }
            } else if (top_failed) {
                target.error_type = "error_remote_path";
                target.error_message = folder_failed_text;
            } else {
                std::vector<std::string> parts = path_components(relative);
                if (!remote_name.empty() && !parts.empty()) parts[0] = remote_name;
                std::string path;
                for (const auto& part : parts) {
                    path += "/" + part;
                    if (auto found = known.find(path); found != known.end()) {
                        target = found->second;
                        if (target.failed()) break;
                        continue;
                    }
                    const Json::Value answer = new_directory(target.remote_folder, part, true);
                    const std::string code = json_get_string(answer, "code");
                    const std::string id = json_get_string(json_get_object("data", answer), "dirId");
                    if ((code == "10200" || code == "30110") && !id.empty()) {
                        target.remote_folder = id;
                        known[path] = target;
                        continue;
                    }
                    if (code == "30120") {
                        target.error_type = "error_local_path";
                        target.error_message = folder_depth_text;
                    } else {
                        // A level that was not created must not shift the deeper ones up.
                        target.error_type = "error_remote_path";
                        target.error_message = folder_failed_text;
                    }
                    known[path] = target;
                    break;
                }
            }
            std::vector<transmission_task> tasks;
            tasks.reserve(paths.size());
            for (const auto& path : paths) {
                transmission_task& task = tasks.emplace_back();
                task.task_type = kind;
                task.task_status = "waiting";
                task.res_id = upload_task_id(path, target.remote_folder);
                task.res_name = file_name_of_path(path);
                task.res_type = "file";
                task.res_size = static_cast<int64_t>(get_file_size(path));
                task.res_ext = extension_of_name(task.res_name);
                task.res_local_path = path;
                task.upload_folder = folder.local_path;
                task.res_remote_path = target.remote_folder;
                check(task, walked_name_text, &target);
            }
            queue(tasks);
        }
    }
    for (auto& task : files) check(task, direct_name_text, nullptr);
    queue(files);
    lock_scope guard(upload_lock, list_wait_ms);
    announce();
}
