// The control requests of the task manager that downloads and uploads share:
// start, start all, pause, pause all and remove, and the requeue used when the
// running limit is lowered. Every operation here runs with the kind's list
// lock held.
//
// The two kinds differ in a few places, each named below where it matters:
// - a download is stopped in the engine with "pause_task" and "remove_task",
//   an upload in the upload controller with "pause_task" alone;
// - an active download is handed to the engine once it has an address (else
//   the address is asked for), an upload goes to the upload controller at once;
// - a download is started or restarted only under a name that can be a local
//   file name, and only where its file, seen from its download folder, is no
//   link and no file it never wrote; a start first deletes a partial file of
//   its own that the engine cannot continue;
// - an upload started again from the manager's held or waiting record, or
//   put back to wait for a start, takes the completed length of the main
//   window's row, so that it goes on from the bytes the service holds;
// - a restart of all uploads is told to the main window as an insertion, of
//   all downloads as a change of status;
// - pausing all active uploads also erases them, which clears the ran flags
//   even for a task that reads "error" or "completed".
#include "runtime/download_file_records.h"
#include "runtime/download_folder.h"
#include "runtime/download_refusals.h"
#include "runtime/file_helpers.h"
#include "runtime/json_helpers.h"
#include "runtime/log.h"
#include "transfer/local_names.h"
#include "transfer/transmission_tasks_manager.h"

#include <cerrno>

namespace {

const std::string download_kind = "download";
const std::string upload_kind = "upload";
// The engine writes its control data to "<file>.aria2__temp" and renames it.
const char* const side_file_suffixes[] = {".aria2", ".aria2__temp"};

// A row refused at insertion (a name no local file can have, or one the disk
// cannot hold) is not started by a retry either.
bool fits_local_download(const transmission_task& task) {
    return is_safe_local_name(task.res_name) &&
           local_name_fits(task.res_local_path, task.res_name, engine_side_file_room);
}

}  // namespace

bool transmission_tasks_manager::is_element(const Json::Value& element) {
    return element.isObject() && !element.empty();
}

transmission_task transmission_tasks_manager::build_task(const std::string& kind,
                                                         const Json::Value& element) {
    transmission_task task = transmission_task::from_json(element);
    task.task_type = kind;
    task.task_status = "waiting";
    return task;
}

void transmission_tasks_manager::control_tasks(const std::string& kind, const std::string& control,
                                               const Json::Value& elements) {
    if (!elements.isArray()) return;
    if (control == "start")
        start_tasks(kind, elements);
    else if (control == "start_all")
        start_all_tasks(kind, elements);
    else if (control == "pause")
        pause_tasks(kind, elements);
    else if (control == "pause_all")
        pause_all_tasks(kind, elements);
    else if (control == "remove")
        remove_tasks(kind, elements);
    else if (control == "stop_unrecorded" && kind == download_kind)
        stop_unrecorded_downloads(elements);
}

void transmission_tasks_manager::start_tasks(const std::string& kind, const Json::Value& elements) {
    std::vector<transmission_task> batch;
    for (const auto& element : elements) {
        if (!is_element(element)) continue;
        transmission_task task = build_task(kind, element);
        if (kind == download_kind && !prepare_download_start(task)) continue;
        if (!start_task(kind, task)) continue;
        batch.push_back(task);
    }
    notify_status(kind, batch);
}

bool transmission_tasks_manager::prepare_download_start(const transmission_task& task) {
    if (!task.res_name.empty() && !fits_local_download(task)) {
        log_warning(
            "transmission_tasks_manager: a download whose name is no local file name was not started");
        return false;
    }
    const std::string refused = check_download_target(task, target_use::start);
    if (refused.empty()) return true;
    fail_download(task, refused);
    return false;
}

std::string transmission_tasks_manager::check_download_target(const transmission_task& task, target_use use) {
    // A folder's row has no file of its own, and a refused name is never started.
    if (task.res_type == "folder" || !is_safe_local_name(task.res_name)) return {};
    const std::string root = download_folder_of(task.download_folder, task.res_local_path);
    // The engine reaches its files by name: no other user may be able to change the way there.
    if (check_download_folder(root, task.res_local_path) != download_folder_trust::trusted) {
        log_warning("transmission_tasks_manager: another user can change a download's folder");
        return download_shared_folder_text;
    }
    const download_folder folder(root, task.res_local_path, use == target_use::hand_over);
    if (folder.missing()) return {};
    if (folder.refused()) {
        log_warning("transmission_tasks_manager: a download's folder is a link or lies outside its folder");
        return download_link_text;
    }
    for (const char* suffix : side_file_suffixes)
        if (const auto side = folder.look(task.res_name + suffix);
            side != download_folder::entry::missing && side != download_folder::entry::regular) {
            log_warning("transmission_tasks_manager: a download's control file is a link or no file");
            return download_link_text;
        }
    const download_folder::entry file = folder.look(task.res_name);
    // An earlier version's row whose folder was away when it was first seen.
    if (file == download_folder::entry::regular)
        download_records().adopt_earlier(task.res_id, folder, task.res_name, task.res_size);
    if (file == download_folder::entry::missing) {
        // Beside a file the client makes the engine finds no control data:
        // the row's own, left with a file that went, goes with it; any other
        // is kept, and the row not started.
        if (folder.look(task.res_name + engine_control_suffix) == download_folder::entry::regular) {
            if (!download_records().own_control_data(task.res_id, folder, task.res_name)) {
                log_warning(
                    "transmission_tasks_manager: control data the download never left stands beside it");
                return download_foreign_control_text;
            }
            if (use == target_use::hand_over && !folder.remove(task.res_name + engine_control_suffix))
                return download_foreign_control_text;
        }
        // Where the engine keeps the control data of a file it writes now, a
        // file made would be taken for it.
        if (download_records().engine_side_name(task.res_local_path, task.res_name)) {
            log_warning(
                "transmission_tasks_manager: a download's name is the engine's control file of another");
            return download_foreign_file_text;
        }
        return use == target_use::hand_over ? make_download_file(task, folder, root) : std::string();
    }
    if (file != download_folder::entry::regular) {
        log_warning("transmission_tasks_manager: a download's file is a link or no file");
        return download_link_text;
    }
    switch (download_records().judge(task.res_id, folder, task.res_name, task.res_size)) {
        case download_file_records::claim::foreign:
            // Only the very file made for the row is its own, control file
            // beside it or not: any other (one put there since, or beside a
            // control file left behind) is someone else's, neither deleted nor
            // written into.
            log_warning("transmission_tasks_manager: a download was not started over a file it never wrote");
            return download_foreign_file_text;
        case download_file_records::claim::changed:
            // Someone wrote into the row's file since the engine left it: it
            // is theirs now, kept as it is, and the row's delete leaves it.
            // The verdict stays with the row, so every later start says so.
            log_warning("transmission_tasks_manager: a download's file changed since the engine left it");
            download_records().refuse(task.res_id);
            return download_changed_file_text;
        case download_file_records::claim::unverified:
            // Neither the engine's to continue nor known to be the user's:
            // kept as it is, and the row's delete leaves it.
            log_warning(
                "transmission_tasks_manager: a download's file left in the engine's hands is unverified");
            return download_unverified_file_text;
        case download_file_records::claim::foreign_control:
            // The engine would take that control data's claims for bytes it
            // wrote: neither file is handed to it.
            log_warning("transmission_tasks_manager: control data the download never left stands beside it");
            return download_foreign_control_text;
        case download_file_records::claim::partial:
        case download_file_records::claim::whole:
            // The engine continues the file, or finishes a whole one at once.
            break;
        case download_file_records::claim::engine:
            // A partial file the engine alone wrote, without control data,
            // which it cannot continue: it starts again over a new file.
            if (use == target_use::look || !folder.remove(task.res_name)) return {};
            download_records().forget(task.res_id);
            return use == target_use::hand_over ? make_download_file(task, folder, root) : std::string();
    }
    if (use == target_use::hand_over &&
        !download_records().hand_over(task.res_id, root, task.res_local_path, task.res_name, task.res_size))
        return download_unrecorded_text;
    return {};
}

std::string transmission_tasks_manager::make_download_file(const transmission_task& task,
                                                           const download_folder& folder,
                                                           const std::string& root) {
    file_state made;
    int error = 0;
    int64_t changed_ns = -1;
    const std::string identity = folder.create(task.res_name, &made, &error, &changed_ns);
    if (identity.empty()) {
        // A file that appeared since the look is someone else's: nothing is
        // written into it, and no file the row cannot prove its own is handed over.
        log_warning("transmission_tasks_manager: a download's file could not be made before the engine");
        return error == EEXIST ? download_foreign_file_text : download_file_unmade_text;
    }
    if (!download_records().keep(task.res_id, identity, made, changed_ns)) {
        if (download_records().storing()) {
            // The user's database cannot take the record now (full, or no
            // longer writable): the empty file goes, and the row waits.
            if (folder.identity(task.res_name) == identity) folder.remove(task.res_name);
            download_records().forget(task.res_id);
            return download_unrecorded_text;
        }
        log_warning(
            "transmission_tasks_manager: a download's file is proven its own only while the client runs");
    }
    if (!download_records().hand_over(task.res_id, root, task.res_local_path, task.res_name, task.res_size))
        return download_unrecorded_text;
    return {};
}

void transmission_tasks_manager::fail_download(transmission_task task, const std::string& text) {
    task.task_status = "error";
    task.task_error_message = text;
    if (const char* type = download_refusal_error_type(text); *type) task.task_error_type = type;
    task.res_transmission_url.clear();
    // The task leaves the manager; the main window keeps the error row.
    bool known = false;
    if (find_held(download_kind, task.res_id)) {
        erase_held(download_kind, task);
        known = true;
    }
    if (find_waiting(download_kind, task.res_id)) {
        erase_waiting(download_kind, task);
        known = true;
    }
    if (find_active(download_kind, task.res_id)) {
        drop_active(download_kind, task);
        known = true;
    }
    if (known) dec_task_count(download_kind);
    notify_status(download_kind, {task});
}

bool transmission_tasks_manager::start_task(const std::string& kind, transmission_task task) {
    if (!find_active(kind, task.res_id)) {
        bool known = true;
        if (take_held(kind, task))
            erase_held(kind, task);
        else if (get_waiting(kind, task))
            erase_waiting(kind, task);
        else
            known = false;
        // The record of a held or waiting upload keeps the length it was
        // started with; the main window's row has what the service holds.
        if (known && kind == upload_kind) get_upload_completed_length(task);
        if (active_count(kind) >= max_running(kind)) {
            transmission_task room;
            if (last_active_file_task(kind, room)) {
                stop_running(kind, room);
                erase_active(kind, room);
                // Resumed by the scheduler from the bytes the service holds.
                if (kind == upload_kind) get_upload_completed_length(room);
                push_waiting(kind, room, false);
                // Shown as waiting: it is resumed first when a slot frees.
                room.task_status = "waiting";
                notify_status(kind, {room});
            }
        }
        push_active(kind, task);
        // Counted once, when the manager first learns of the task, so that its
        // removal balances; a start or a retry of a task it holds already
        // changes nothing.
        if (!known) inc_task_count(kind);
    }
    return run_active(kind, task);
}

void transmission_tasks_manager::start_all_tasks(const std::string& kind, const Json::Value& elements) {
    std::vector<transmission_task> batch;
    for (const auto& element : elements) {
        if (!is_element(element)) continue;
        transmission_task task = build_task(kind, element);
        if (kind == download_kind && !task.res_name.empty() && !fits_local_download(task)) continue;
        // A row the manager no longer holds starts again only where no file
        // it never wrote stands in its way.
        if (kind == download_kind && !find_active(kind, task.res_id) && !find_held(kind, task.res_id) &&
            !find_waiting(kind, task.res_id)) {
            const std::string refused = check_download_target(task, target_use::look);
            if (!refused.empty()) {
                fail_download(task, refused);
                continue;
            }
        }
        requeue_to_start(kind, task);
        batch.push_back(task);
    }
    if (kind == upload_kind)
        notify_insert(kind, batch);
    else
        notify_status(kind, batch);
}

void transmission_tasks_manager::pause_tasks(const std::string& kind, const Json::Value& elements) {
    for (const auto& element : elements) {
        if (!is_element(element)) continue;
        pause_task(kind, build_task(kind, element));
    }
}

void transmission_tasks_manager::pause_task(const std::string& kind, transmission_task task) {
    if (task.res_id.empty()) return;
    stop_running(kind, task);
    hold_paused(kind, task);
    task.task_status = "pause";
    notify_status(kind, {task});
}

void transmission_tasks_manager::stop_unrecorded_downloads(const Json::Value& elements) {
    for (const auto& element : elements) {
        if (!is_element(element)) continue;
        transmission_task task = build_task(download_kind, element);
        if (task.res_id.empty()) continue;
        // A row paused, failed or finished meanwhile keeps its state.
        if (find_active(download_kind, task.res_id))
            stop_running(download_kind, task);
        else if (!find_waiting(download_kind, task.res_id))
            continue;
        fail_download(task, download_unrecorded_text);
    }
}

void transmission_tasks_manager::pause_all_tasks(const std::string& kind, const Json::Value& elements) {
    std::vector<transmission_task> batch;
    for (const auto& element : elements) {
        if (!is_element(element)) continue;
        transmission_task task = build_task(kind, element);
        if (task.res_id.empty()) continue;
        if (get_active(kind, task)) {
            drop_active(kind, task);
            stop_running(kind, task);
            if (kind == upload_kind) erase_active(kind, task);
        } else if (get_waiting(kind, task)) {
            erase_waiting(kind, task);
        }
        if (!find_held(kind, task.res_id)) push_held(kind, task);
        task.task_status = "pause";
        batch.push_back(task);
    }
    notify_status(kind, batch);
}

void transmission_tasks_manager::remove_tasks(const std::string& kind, const Json::Value& elements) {
    for (const auto& element : elements) {
        if (!is_element(element)) continue;
        transmission_task task;
        task.res_id = json_get_string(element, "res_id");
        task.task_status = json_get_string(element, "task_status");
        task.task_type = kind;
        if (task.res_id.empty()) continue;
        if (find_held(kind, task.res_id)) {
            erase_held(kind, task);
            dec_task_count(kind);
        }
        if (find_waiting(kind, task.res_id)) {
            erase_waiting(kind, task);
            dec_task_count(kind);
        }
        if (find_active(kind, task.res_id) && task.task_status != "retry") {
            drop_active(kind, task);
            dec_task_count(kind);
        }
        // Both kinds are paused and then removed where they run.
        send_pause(kind, task);
        send_remove(kind, task);
    }
}

void transmission_tasks_manager::requeue_task(const std::string& kind, transmission_task task) {
    if (task.res_id.empty()) return;
    stop_running(kind, task);
    if (get_active(kind, task)) erase_active(kind, task);
    if (!find_waiting(kind, task.res_id)) push_waiting(kind, task, false);
    task.task_status = "waiting";
    notify_status(kind, {task});
}

// ---------------------------------------------------------------- where the kinds differ

void transmission_tasks_manager::stop_running(const std::string& kind, const transmission_task& task) {
    send_pause(kind, task);
    // A download also leaves the engine; an upload is only paused.
    if (kind == download_kind) send_remove(kind, task);
}

void transmission_tasks_manager::send_pause(const std::string& kind, const transmission_task& task) {
    if (kind == download_kind)
        send_engine_pause(task);
    else
        send_upload_pause(task);
}

void transmission_tasks_manager::send_remove(const std::string& kind, const transmission_task& task) {
    if (kind == download_kind)
        send_engine_remove(task);
    else
        send_upload_remove(task);
}

bool transmission_tasks_manager::run_active(const std::string& kind, const transmission_task& task) {
    if (kind == upload_kind) {
        send_upload_new_task(task);
    } else if (task.res_transmission_url.empty()) {
        query_download_url(task);
    } else {
        // Looked at right before the engine opens the file by its name.
        const std::string refused = check_download_target(task, target_use::hand_over);
        if (!refused.empty()) {
            fail_download(task, refused);
            return false;
        }
        send_engine_new_task(task);
    }
    return true;
}
