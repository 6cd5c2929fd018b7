// The task objects the main window hands to the task manager, the records it
// makes of the manager's notices, the texts it shows about them, and the
// hand-over of unfinished download files to the delayed deletion.
#pragma once

#include "main/resource_item.h"
#include "runtime/storage_fault.h"

#include <json/json.h>

#include <string>
#include <vector>

namespace transfer_tasks {

// The toast for a refused insert of a kind ("download", "upload"); empty when
// the refusal is not shown.
std::string refusal_text(const std::string& task_type, const std::string& error_kind);
// The toast's text for the entries a folder upload left out (links that do not
// lead to a file inside the folder, pipes, devices): how many, and the first.
std::string left_out_text(std::size_t count, const std::string& first);
// The question asked when all transfers are done for an after-finish action
// (1 shut down, 2 sleep, 3 leave the program); empty for any other value.
std::string finish_question(int action);
// The error box's text when what the client keeps of the transfers cannot be
// stored in the user's database: why, and what that means for the user.
std::string unsaved_transfers_text(storage_fault fault);

// A chosen or dropped local file to upload into the remote folder.
Json::Value upload_file_task(const std::string& path, const std::string& remote_folder);
// A dropped local folder (its name and extension travel with it).
Json::Value dropped_folder_task(const std::string& path, const std::string& remote_folder);
// A folder picked in the folder chooser: only its path and the remote folder.
Json::Value chosen_folder_task(const std::string& path, const std::string& remote_folder);
// Upload objects for dropped paths in their order; a path that cannot be
// looked at is left out. has_folder tells whether a folder is among them.
Json::Value dropped_upload_tasks(const std::vector<std::string>& paths, const std::string& remote_folder,
                                 bool& has_folder);

// A remote item to download into save_path.
Json::Value download_task(const resource_item& item, const std::string& save_path);
// What the download-folder dialog shows of a remote item.
Json::Value save_path_dialog_task(const resource_item& item);

// The record of a task object of the manager's insert notice; missing keys
// give empty texts and 0.
resource_item record_of(const Json::Value& task, const std::string& task_type);
// The task as the manager takes it back from a row's record, with the status given.
Json::Value task_json(const resource_item& record, const std::string& task_status);

// The error kind of a download row whose name the task manager refused.
inline constexpr const char* refused_name_error = "error_local_name";

// The local file of a download: folder, one "/" and the name; empty when the
// name could lead out of the folder (contained_file_path).
std::string download_file_path(const std::string& folder, const std::string& name);
// The file a download's row holds, to delete when the user removes the row:
// empty for a row that never had a local file and for a path that would leave
// its folder.
std::string removed_download_file(const resource_item& record);

// A download's local file and the download folder the user chose for it,
// from which it is reached without following a link, with the identity of the
// file the row's download wrote where the row recorded one while it ran.
struct local_file {
    std::string path;
    std::string folder;
    std::string identity = {};
    // The control data beside it is not the one the download left (the
    // user's, or another download's file): it stays.
    bool foreign_control = false;
};

// Hands the files to "delay_delete_files", waiting until it took them (at
// most the synchronous wait); an empty list sends nothing.
void delete_local_files(const std::vector<local_file>& files);

}  // namespace transfer_tasks
