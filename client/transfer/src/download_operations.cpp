// The download side of the task manager: insert and reinsert on "downloads",
// folder expansion, the address query with its back-off, and the messages to
// the engine controller. Every operation here runs with download_lock held,
// except insert and reinsert (which list folders without it and take it to
// queue) and the address reply, which take it themselves. The other control
// requests on downloads are shared with uploads (task_controls.cpp).
#include "messages/aria2_controller.h"
#include "messages/main_window.h"
#include "messages/orlo_core.h"
#include "runtime/download_folder.h"
#include "runtime/download_refusals.h"
#include "runtime/held_files.h"
#include "runtime/json_helpers.h"
#include "runtime/log.h"
#include "runtime/text.h"
#include "transfer/local_names.h"
#include "transfer/transmission_tasks_manager.h"

#include <unistd.h>

#include <algorithm>
#include <optional>
#include <set>

using namespace std::chrono_literals;

namespace {

const std::string kind = "download";
const char* const file_missing_text = "<f 1><c #FF0000>下载失败，文件不存在！</c></f>";
const char* const folder_listing_text = "<f 1><c #FF0000>下载失败，无法获取完整的文件夹列表</c></f>";
const char* const folder_cycle_text = "<f 1><c #FF0000>下载失败，文件夹层级过深或包含自身</c></f>";
const char* const folder_pages_text = "<f 1><c #FF0000>下载失败，文件夹列表的页数不合理</c></f>";
// The row of a refused name never had a local file: a file of that name on
// the disk is someone else's, so its row neither deletes nor starts anything.
const char* const refused_name_error = "error_local_name";
const char* const local_name_text = "<f 1><c #FF0000>下载失败，文件名无法用作本地文件名</c></f>";
const char* const folder_name_text = "<f 1><c #FF0000>下载失败，文件夹中有无法用作本地文件名的名称</c></f>";
constexpr int folder_page_size = 50;
constexpr int page_attempts = 3;
constexpr uint32_t list_wait_ms = 10000;
// The service keeps no folder past 20 levels, so no tree it holds is deeper
// below a downloaded folder (the folder itself being the first level).
constexpr unsigned max_folder_levels = 20;
// 50 items a page: five million items, far past any real folder.
constexpr uint64_t max_folder_pages = 100000;

// The wait before the n-th repetition of an address query.
std::chrono::milliseconds back_off(uint32_t n) {
    if (n <= 1) return std::chrono::seconds(1);
    if (n <= 9) return std::chrono::seconds(2);
    if (n <= 29) return std::chrono::seconds(5);
    if (n <= 49) return std::chrono::seconds(10);
    return std::chrono::milliseconds(0);
}

}  // namespace

// What one folder download's expansion has seen and gathered so far.
struct transmission_tasks_manager::folder_walk {
    std::set<std::string> seen;
    std::set<std::string> files;
    // The local folders the expansion made, outermost first.
    std::vector<std::string> made;
    std::vector<transmission_task> tasks;
    // How many tasks the request can still take; passing it (or listing more
    // subfolders than that) ends the walk.
    uint64_t room = 0;
    bool limit_passed = false;
    // The user's work the walk is for; a clear (a sign-out) ends the walk.
    uint64_t session = 0;
    // The download folder the user chose, from which the local folders are made.
    std::string root;
    // The error kind of a failed walk, when it has one.
    std::string failed_type;
};

void transmission_tasks_manager::control_downloads(const std::string& control, const Json::Value& downloads) {
    if (!downloads.isArray()) return;
    control_tasks(kind, control, downloads);
}

std::string transmission_tasks_manager::free_local_name(const std::string& folder, const std::string& name,
                                                        const written_names& gathered,
                                                        const std::set<std::string>& row_files,
                                                        bool with_rows) {
    // Besides files on the disk, the names that queued tasks, the tasks of
    // this request and the main window's rows (a failed one keeps its name
    // for its restart) will write count as taken: two downloads of one file
    // name would otherwise write into one file.
    const held_files& rows = download_row_files();
    auto taken = [&](const std::string& candidate) {
        const std::string path = join_local_path(folder, candidate);
        if (local_path_exists(path) || row_files.count(path) || (with_rows && rows.held(path))) return true;
        if (gathered.taken(folder, candidate)) return true;
        for (const sequence* s : {&held_downloads, &waiting_downloads, &active_downloads})
            if (s->writes(folder, candidate)) return true;
        return false;
    };
    if (!taken(name)) return name;
    for (unsigned n = 1;; ++n) {
        std::string candidate = numbered_name(name, n);
        if (!taken(candidate)) return candidate;
    }
}

void transmission_tasks_manager::insert_downloads(const Json::Value& downloads, bool insert,
                                                  const std::set<std::string>& row_files) {
    // 1. Gather, without download_lock: a folder's listings can take seconds,
    // or from a hostile service forever, and no other transfer may wait for
    // them. The sequences are looked at under the lock, each time briefly.
    struct pending {
        Json::Value element;
        bool folder = false;
        bool name_refused = false;
        std::string failed;  // the row's text of a folder that cannot be downloaded whole
        folder_walk walk;
    };
    const uint64_t session = clear_count;
    // Files the lists hold already, left out of this request.
    uint64_t already_listed = 0;
    const uint64_t count = get_task_count_locked(kind);
    const uint64_t limit = max_download_task_count;
    std::vector<pending> entries;
    uint64_t counted = 0;
    bool limit_passed = false;
    for (const auto& element : downloads) {
        if (!is_element(element)) continue;
        const std::string res_id = json_get_string(element, "res_id");
        const std::string res_type = json_get_string(element, "res_type");
        if (res_id.empty() || (res_type != "folder" && res_type != "file")) continue;
        if (res_type == "file") {
            lock_scope guard(download_lock, list_wait_ms);
            if (download_listed(res_id, insert)) {
                ++already_listed;
                continue;
            }
        }
        const std::string res_name = json_get_string(element, "res_name");
        const std::string res_local_path = json_get_string(element, "res_local_path");
        pending& entry = entries.emplace_back();
        entry.element = element;
        entry.folder = res_type == "folder";
        if (!entry.folder) {
            if (is_safe_local_name(res_name) &&
                local_name_fits(res_local_path, res_name, engine_side_file_room))
                ++counted;
            continue;
        }
        if (!is_safe_local_name(res_name) || !local_name_fits(res_local_path, res_name)) {
            entry.name_refused = true;
            continue;
        }
        // The limit is counted as the walk goes: a listing of endless files
        // ends once the request could no longer be queued.
        if (count + counted > limit) {
            limit_passed = true;
            break;
        }
        entry.walk.room = limit - count - counted;
        entry.walk.session = session;
        entry.walk.root = download_folder_of(json_get_string(element, "download_folder"), res_local_path);
        entry.failed = expand_remote_folder(res_id, join_local_path(res_local_path, res_name), entry.walk, 0);
        if (entry.walk.limit_passed) {
            counted += std::max<uint64_t>(entry.walk.tasks.size(), entry.walk.seen.size() - 1);
            limit_passed = true;
            break;
        }
        if (!entry.failed.empty()) {
            // Nothing of a tree that could not be listed whole is queued, and
            // the folders made for it go again when empty.
            entry.walk.tasks.clear();
            remove_made_folders(entry.walk.made);
            entry.walk.made.clear();
        }
        counted += entry.walk.tasks.size();
    }

    std::vector<std::string> made_folders;
    for (const auto& entry : entries)
        made_folders.insert(made_folders.end(), entry.walk.made.begin(), entry.walk.made.end());
    lock_scope guard(download_lock, list_wait_ms);
    if (clear_count != session || stopping) {
        // The user's work ended meanwhile: nothing of it is queued, and no
        // main window (perhaps the next user's) is told of it.
        remove_made_folders(made_folders);
        return;
    }
    const auto refuse_count = [&](uint64_t tasks) {
        Json::Value param(Json::objectValue);
        param["task_type"] = kind;
        param["task_status"] = "error";
        param["task_error_message"] = "error_task_count_limit";
        param["count"] = static_cast<Json::UInt>(tasks);
        notify(main_window_msg::transmission_tasks_insert, param);
        remove_made_folders(made_folders);
    };
    if (limit_passed) {
        refuse_count(counted);
        return;
    }

    // 2. Name and check, under the lock: a free name must be free of the
    // queued tasks' names too.
    std::vector<transmission_task> gathered;
    // The local names of the gathered tasks, looked up for each file.
    written_names gathered_names;
    const auto gather = [&](const transmission_task& task) {
        gathered.push_back(task);
        gathered_names.take(task.res_local_path, task.res_name);
    };
    std::vector<transmission_task> refused;
    // A file of this request taken already (a file chosen beside its folder).
    std::set<std::string> requested;
    const auto listed = [&](const std::string& res_id) {
        if (!download_listed(res_id, insert) && requested.insert(res_id).second) return false;
        ++already_listed;
        return true;
    };
    made_folders.clear();
    for (auto& entry : entries) {
        const Json::Value& element = entry.element;
        const std::string res_id = json_get_string(element, "res_id");
        const std::string res_name = json_get_string(element, "res_name");
        const std::string res_local_path = json_get_string(element, "res_local_path");
        if (!entry.folder && listed(res_id)) continue;
        // The name a new file gets on the disk must fit there too, and so
        // must the engine's side file beside it.
        std::string local_name = res_name;
        if (insert && !entry.folder && is_safe_local_name(res_name))
            local_name = free_local_name(res_local_path, res_name, gathered_names, row_files, insert);
        if (entry.name_refused ||
            (!entry.folder && (!is_safe_local_name(res_name) ||
                               !local_name_fits(res_local_path, local_name, engine_side_file_room)))) {
            log_warning(
                "transmission_tasks_manager: a download whose name is no local file name was refused");
            if (insert) {
                // A new row that tells why, rather than a click that does nothing.
                transmission_task task = build_task(kind, element);
                task.task_status = "error";
                task.task_error_type = refused_name_error;
                task.task_error_message = local_name_text;
                refused.push_back(task);
            }
            continue;
        }
        if (!entry.folder) {
            transmission_task task = build_task(kind, element);
            task.res_name = local_name;
            gather(task);
            continue;
        }
        const size_t before = gathered.size();
        for (auto& task : entry.walk.tasks) {
            if (!entry.failed.empty()) break;
            if (listed(task.res_id)) continue;
            // A file already on the disk is neither overwritten nor taken over.
            task.res_name =
                free_local_name(task.res_local_path, task.res_name, gathered_names, row_files, insert);
            if (!local_name_fits(task.res_local_path, task.res_name, engine_side_file_room)) {
                log_warning(
                    "transmission_tasks_manager: a remote file's free local name does not fit; folder "
                    "download refused");
                entry.failed = folder_name_text;
                break;
            }
            gather(task);
        }
        if (entry.failed.empty()) {
            made_folders.insert(made_folders.end(), entry.walk.made.begin(), entry.walk.made.end());
            // The folder's files are reached from the folder the user chose.
            const std::string chosen =
                download_folder_of(json_get_string(element, "download_folder"), res_local_path);
            for (size_t i = before; i < gathered.size(); ++i) gathered[i].download_folder = chosen;
            continue;
        }
        // The folder is shown as one failed task instead.
        for (size_t i = before; i < gathered.size(); ++i)
            gathered_names.give_back(gathered[i].res_local_path, gathered[i].res_name);
        gathered.resize(before);
        remove_made_folders(entry.walk.made);
        transmission_task folder = build_task(kind, element);
        folder.res_type = "folder";
        folder.task_status = "error";
        folder.task_error_type = entry.walk.failed_type;
        folder.task_error_message = entry.failed;
        refused.push_back(folder);
    }

    // 3. Check, 4. queue.
    if (static_cast<uint64_t>(get_task_count_locked(kind)) + gathered.size() > max_download_task_count) {
        refuse_count(gathered.size());
        return;
    }
    if (insert) {
        Json::Value param(Json::objectValue);
        param["type"] = kind;
        notify(main_window_msg::transmission_insert_valid, param);
    }
    std::vector<transmission_task> batch;
    for (const auto& task : gathered) {
        push_waiting(kind, task, true);
        batch.push_back(task);
        if (batch.size() == 10) {
            notify_insert(kind, batch);
            batch.clear();
        }
        inc_task_count(kind);
    }
    // Failed folders and refused names are shown, never queued nor counted:
    // nothing would give their count back.
    for (const auto& task : refused) {
        batch.push_back(task);
        if (batch.size() == 10) {
            notify_insert(kind, batch);
            batch.clear();
        }
    }
    notify_insert(kind, batch);
    if (insert && already_listed > 0) {
        // The user is told why nothing came of those files.
        Json::Value param(Json::objectValue);
        param["task_type"] = kind;
        param["task_status"] = "error";
        param["task_error_message"] = "error_task_in_list";
        param["count"] = static_cast<Json::UInt64>(already_listed);
        notify(main_window_msg::transmission_tasks_insert, param);
    }
}

bool transmission_tasks_manager::download_listed(const std::string& res_id, bool with_rows) {
    return find_active(kind, res_id) || find_waiting(kind, res_id) || find_held(kind, res_id) ||
           (with_rows && download_row_files().row_stands(res_id));
}

std::string transmission_tasks_manager::expand_remote_folder(const std::string& folder_id,
                                                             const std::string& local_folder,
                                                             folder_walk& walk, unsigned depth) {
    if (folder_id.empty()) return {};
    // A service that lists a folder inside itself would otherwise be walked without end.
    if (!walk.seen.insert(folder_id).second) {
        log_warning("transmission_tasks_manager: a remote folder lists itself; download refused");
        return folder_cycle_text;
    }
    // Within the levels, a tree of folders alone could still be listed without
    // end: no more subfolders are listed than files would be queued.
    if (walk.seen.size() - 1 > walk.room) {
        log_warning(
            "transmission_tasks_manager: a folder download lists more folders than the task limit; refused");
        walk.limit_passed = true;
        return {};
    }
    uint64_t page_count = 0;
    uint64_t page_bound = max_folder_pages;
    std::optional<uint64_t> claimed_items;
    uint64_t listed_items = 0;
    for (uint64_t page = 1; page == 1 || page <= page_count; ++page) {
        if (stopping || clear_count != walk.session) return folder_listing_text;
        Json::Value request(Json::objectValue);
        request["msg"] = orlo_core_msg::enum_remote_files;
        Json::Value param(Json::objectValue);
        param["parent_id"] = folder_id;
        param["page"] = static_cast<Json::UInt64>(page);
        param["limit"] = folder_page_size;
        param["order"] = "createTime";
        param["desc"] = 1;
        param["model"] = 1;
        request["param"] = param;
        request["user_data"]["type"] = "all";
        // A page that does not come is asked for again a few times; a tree
        // with a page missing is never downloaded as if it were whole.
        Json::Value reply_param;
        for (int attempt = 0; attempt < page_attempts; ++attempt) {
            std::string text;
            send_and_wait(request, text, orlo_core_msg::routing_name);
            reply_param = json_get_object("param", json_parse(text));
            if (!reply_param.isNull() && !reply_param.empty() &&
                json_get_string(reply_param, "code") == "10200")
                break;
            reply_param = Json::Value();
            if (stopping || clear_count != walk.session) return folder_listing_text;
        }
        if (reply_param.isNull()) {
            log_warning(
                "transmission_tasks_manager: enum_remote_files failed for a folder page; download refused");
            return folder_listing_text;
        }
        Json::Value data = json_get_object("data", reply_param);
        const Json::Value& total = data["totalPageCount"];
        if (total.type() == Json::intValue)
            page_count = static_cast<uint64_t>(std::max<Json::Int64>(0, total.asInt64()));
        else if (total.type() == Json::uintValue)
            page_count = total.asUInt64();
        if (page == 1) {
            // The first page's claim bounds the listing: no more pages than
            // its item count fills, and no more than it names.
            const Json::Value& items = data["totalCount"];
            if (items.isIntegral() && items.asLargestInt() >= 0) {
                claimed_items = static_cast<uint64_t>(items.asLargestInt());
                page_bound = std::min<uint64_t>(page_bound,
                                                (*claimed_items + folder_page_size - 1) / folder_page_size);
            }
            if (page_count <= page_bound) page_bound = page_count;
        }
        if (page_count > page_bound) {
            log_warning(
                "transmission_tasks_manager: a folder listing claims more pages than it can hold; download "
                "refused");
            return folder_pages_text;
        }
        // Pages are full up to the last one: a short page before the claimed
        // end means the count is false, and following it would ask for
        // thousands of pages that add nothing.
        const Json::Value& items = data["data"];
        const uint64_t on_page = items.isArray() ? items.size() : 0;
        listed_items += on_page;
        if (page < page_count && on_page < folder_page_size) {
            log_warning(
                "transmission_tasks_manager: a folder listing has a short page before its last; download "
                "refused");
            return folder_pages_text;
        }
        uint64_t usable = 0;
        for (const auto& item : items) {
            if (!item.isObject()) continue;
            int64_t type = json_get_int64("resourceType", item);
            if (!item["resourceType"].isIntegral()) continue;
            std::string name = json_get_string(item, "name");
            // Such an item cannot be written; leaving it out would show a
            // partial folder as complete.
            if ((type == 1 || type == 2) &&
                (!is_safe_local_name(name) ||
                 !local_name_fits(local_folder, name, type == 2 ? engine_side_file_room : 0))) {
                log_warning(
                    "transmission_tasks_manager: a remote item whose name is no local file name; folder "
                    "download "
                    "refused");
                return folder_name_text;
            }
            if (type == 1) {
                ++usable;
                // Below the folder's own level, as the service counts its levels.
                if (depth + 2 > max_folder_levels) {
                    log_warning(
                        "transmission_tasks_manager: a remote folder lies too deep; download refused");
                    walk.failed_type = "error_local_path";
                    return folder_depth_text;
                }
                std::string subfolder = join_local_path(local_folder, name);
                make_local_folders(walk.root, subfolder, walk.made);
                std::string failed =
                    expand_remote_folder(json_get_string(item, "resourceId"), subfolder, walk, depth + 1);
                if (!failed.empty() || walk.limit_passed) return failed;
            } else if (type == 2) {
                transmission_task task;
                task.res_id = json_get_string(item, "resourceId");
                // A file listed twice is one download: the engine knows a
                // download by its id.
                if (!walk.files.insert(task.res_id).second) continue;
                ++usable;
                task.res_type = "file";
                task.res_size = json_get_int64("size", item);
                task.res_ext = json_get_string(item, "extName");
                task.res_local_path = local_folder;
                task.res_remote_path = json_get_string(item, "parentId");
                task.res_update_time = json_get_string(item, "updateTime");
                task.task_type = kind;
                task.task_status = "waiting";
                // Its free local name is given when it is queued.
                task.res_name = name;
                walk.tasks.push_back(task);
                if (walk.tasks.size() > walk.room) {
                    log_warning(
                        "transmission_tasks_manager: a folder download passes the task limit; refused");
                    walk.limit_passed = true;
                    return {};
                }
            }
        }
        if (page < page_count && usable == 0) {
            log_warning(
                "transmission_tasks_manager: a folder listing page adds nothing before its last; download "
                "refused");
            return folder_pages_text;
        }
    }
    // Fewer items than the first page claimed: the listing is not whole.
    if (claimed_items && listed_items < *claimed_items) {
        log_warning(
            "transmission_tasks_manager: a folder listing holds fewer items than it claims; download "
            "refused");
        return folder_pages_text;
    }
    return {};
}

void transmission_tasks_manager::send_engine_new_task(const transmission_task& task) {
    Json::Value message(Json::objectValue);
    message["msg"] = aria2_controller_msg::new_task;
    Json::Value& param = message["param"];
    param["max_download_speed"] = static_cast<Json::UInt>(max_download_speed.load());
    param["download_url"] = task.res_transmission_url;
    param["out_file_name"] = task.res_name;
    param["gid"] = task.res_id;
    param["max_connection"] = "2";
    param["pause"] = "false";
    param["save_folder"] = task.res_local_path;
    post_message(aria2_controller_msg::routing_name, message);
}

void transmission_tasks_manager::send_engine_pause(const transmission_task& task) {
    Json::Value message(Json::objectValue);
    message["msg"] = aria2_controller_msg::pause_task;
    message["param"]["gid"] = task.res_id;
    post_message(aria2_controller_msg::routing_name, message);
}

void transmission_tasks_manager::send_engine_remove(const transmission_task& task) {
    Json::Value message(Json::objectValue);
    message["msg"] = aria2_controller_msg::remove_task;
    message["param"]["gid"] = task.res_id;
    message["param"]["res_status"] = task.task_status;
    if (!task.res_id.empty()) unanswered_stops[task.res_id].push_back(std::chrono::steady_clock::now());
    post_message(aria2_controller_msg::routing_name, message);
}

bool transmission_tasks_manager::engine_holds(const std::string& res_id) const {
    return unanswered_stops.count(res_id) != 0;
}

void transmission_tasks_manager::on_engine_let_go(const Json::Value& param) {
    const std::string res_id = json_get_string(param, "gid");
    lock_scope guard(download_lock, list_wait_ms);
    const auto found = unanswered_stops.find(res_id);
    if (found == unanswered_stops.end()) return;
    found->second.pop_front();
    if (found->second.empty()) unanswered_stops.erase(found);
    send_held_back_notices();
}

void transmission_tasks_manager::expire_unanswered_stops() {
    const auto oldest = std::chrono::steady_clock::now() - opts.engine_answer_limit;
    bool expired = false;
    for (auto it = unanswered_stops.begin(); it != unanswered_stops.end();) {
        auto& sent = it->second;
        while (!sent.empty() && sent.front() < oldest) {
            sent.pop_front();
            expired = true;
        }
        it = sent.empty() ? unanswered_stops.erase(it) : std::next(it);
    }
    if (!expired) return;
    log_warning("transmission_tasks_manager: the engine controller did not answer a removal; taken as done");
    send_held_back_notices();
}

void transmission_tasks_manager::on_engine_refused(const Json::Value& param) {
    if (!param["started"].isBool() || param["started"].asBool()) return;
    transmission_task task;
    task.res_id = json_get_string(param, "gid");
    const std::string reason = json_get_string(param, "reason");
    const char* text = download_engine_unavailable_text;
    if (reason == aria2_controller_msg::refused_engine_missing)
        text = download_engine_missing_text;
    else if (reason == aria2_controller_msg::refused_ports_taken)
        text = download_ports_taken_text;
    else if (reason == aria2_controller_msg::refused_engine_busy)
        text = download_engine_busy_text;
    lock_scope guard(download_lock, list_wait_ms);
    if (task.res_id.empty() || !get_active(kind, task)) return;
    task.task_error_type = engine_refused_error;
    fail_download(task, text);
}

void transmission_tasks_manager::query_download_url(const transmission_task& task) {
    Json::Value message(Json::objectValue);
    message["msg"] = orlo_core_msg::query_download_url;
    message["param"]["res_id"] = task.res_id;
    message["user_data"]["res_id"] = task.res_id;
    post_message(orlo_core_msg::routing_name, message);
}

void transmission_tasks_manager::on_query_download_url_response(const Json::Value& param,
                                                                const Json::Value& user_data) {
    if (param.isNull() || param.empty()) return;
    std::string code = json_get_string(param, "code");
    std::string msg = json_get_string(param, "msg");
    Json::Value data = json_get_object("data", param);
    transmission_task task;
    task.res_id = json_get_string(user_data, "res_id");
    std::chrono::milliseconds wait{0};
    {
        lock_scope guard(download_lock, 10000);
        if (task.res_id.empty() || !get_active(kind, task)) return;
        std::string url = json_get_string(data, "url");
        // The engine fetches only over verified TLS; any other address counts as a failed answer.
        const std::string refused =
            code == "10200" ? check_download_target(task, target_use::hand_over) : std::string();
        if (code == "10200" && url.rfind("https://", 0) == 0 && refused.empty()) {
            task.res_transmission_url = url;
            update_active(kind, task);
            // Under the lock a pause takes too: its pause and removal reach the
            // engine after this, never before it.
            send_engine_new_task(task);
            return;
        } else if (!refused.empty()) {
            // Looked at right before the engine opens the file by its name.
            task.task_error_message = refused;
            if (const char* type = download_refusal_error_type(refused); *type) task.task_error_type = type;
            task.task_status = "error";
            drop_active(kind, task);
            dec_task_count(kind);
        } else if (code == "30603") {
            task.task_error_message = file_missing_text;
            task.task_status = "error";
            drop_active(kind, task);
            dec_task_count(kind);
        } else if (task.query_retry_count >= 50) {
            // The row shows the text as markup: the service's words show as sent.
            task.task_error_message = escape_markup(msg);
            task.task_status = "error";
            drop_active(kind, task);
            dec_task_count(kind);
        } else {
            ++task.query_retry_count;
            wait = back_off(task.query_retry_count);
            task.task_status = "";  // marks the repetition below
        }
    }
    if (task.task_status == "error") {
        lock_scope guard(download_lock, list_wait_ms);
        notify_status(kind, {task});
        return;
    }
    {
        // The wait runs on the back-off thread: two downloads backing off
        // would otherwise take both router threads, and a control request
        // would wait for them.
        std::lock_guard guard(stop_mutex);
        if (stopping) return;
        backing_off.emplace(std::chrono::steady_clock::now() + (opts.back_off_wait ? 0ms : wait),
                            backing_off_query{wait, task});
    }
    stop_cv.notify_all();
}

void transmission_tasks_manager::back_off_thread() {
    std::unique_lock guard(stop_mutex);
    while (!stopping) {
        if (backing_off.empty()) {
            stop_cv.wait(guard);
            continue;
        }
        auto first = backing_off.begin();
        if (first->first > std::chrono::steady_clock::now()) {
            stop_cv.wait_until(guard, first->first);
            continue;
        }
        backing_off_query due = std::move(first->second);
        backing_off.erase(first);
        guard.unlock();
        if (opts.back_off_wait) opts.back_off_wait(due.wait);
        if (!stopping) repeat_address_query(due.task);
        guard.lock();
    }
}

void transmission_tasks_manager::repeat_address_query(const transmission_task& task) {
    {
        lock_scope guard(download_lock, 10000);
        transmission_task listed = task;
        if (get_active(kind, listed)) {
            // The listed record may have changed meanwhile; only the count is ours.
            listed.query_retry_count = task.query_retry_count;
            update_active(kind, listed);
        }
    }
    query_download_url(task);
}
