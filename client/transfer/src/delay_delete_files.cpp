#include "transfer/delay_delete_files.h"

#include "messages/delay_delete_files.h"
#include "platform/crash_stack.h"
#include "runtime/download_folder.h"
#include "runtime/file_helpers.h"
#include "runtime/json_helpers.h"
#include "runtime/log.h"
#include "transfer/engine_files.h"

#include <algorithm>

delay_delete_files::delay_delete_files(std::chrono::milliseconds p)
    : msg_routine_client(delay_delete_files_msg::routing_name), period(p) {
    worker = platform::start_thread([this] { worker_thread(); });
    start();
}

delay_delete_files::~delay_delete_files() {
    stop();
    {
        std::lock_guard guard(stop_mutex);
        stopping = true;
    }
    stop_cv.notify_all();
    worker.join();
}

std::vector<std::string> delay_delete_files::pending() {
    lock_scope guard(list_lock, 10000);
    std::vector<std::string> paths;
    for (const pending_file& file : pending_list) paths.push_back(file.path);
    return paths;
}

void delay_delete_files::on_message(const std::string& text) {
    Json::Value message;
    if (!json_parse(message, text) || !message.isObject()) return;
    if (json_get_string(message, "msg") == delay_delete_files_msg::delete_files)
        on_delete_files(json_get_string(message, "sender"), json_get_object("param", message));
}

void delay_delete_files::on_delete_files(const std::string& sender, const Json::Value& param) {
    if (!param.isNull() && !param.empty() && param.isMember("files") && !param["files"].empty()) {
        std::vector<pending_file> files;
        const Json::Value& folders = param["folders"];
        const Json::Value& identities = param["identities"];
        const Json::Value& foreign_control = param["foreign_control"];
        for (Json::ArrayIndex i = 0; i < param["files"].size(); ++i) {
            const Json::Value& file = param["files"][i];
            // A member that is no text ends the request unanswered, as a malformed message.
            if (!file.isString() && !file.isNull()) return;
            std::string path = file.isString() ? file.asString() : std::string();
            // The last guard of every download delete: a path that could name
            // something outside its folder is never listed.
            if (!path.empty() && !is_plain_absolute_path(path)) {
                log_warning("delay_delete_files: a path that is not plain and absolute was refused");
                continue;
            }
            std::string folder = path.substr(0, path.empty() ? 0 : std::max<std::size_t>(path.rfind('/'), 1));
            if (folders.isArray() && i < folders.size() && folders[i].isString() &&
                !folders[i].asString().empty())
                folder = folders[i].asString();
            pending_file entry{std::move(path), std::move(folder), {}, false};
            if (identities.isArray() && i < identities.size() && identities[i].isString() &&
                !identities[i].asString().empty()) {
                entry.identity = identities[i].asString();
                entry.proven = true;
            } else {
                // Without the download's own record, only what stands there
                // now may be deleted later, never a file put there since.
                entry.identity = identity_at(entry);
            }
            entry.foreign_control = foreign_control.isArray() && i < foreign_control.size() &&
                                    foreign_control[i].isBool() && foreign_control[i].asBool();
            files.push_back(std::move(entry));
        }
        lock_scope guard(list_lock, 10000);
        pending_list.insert(pending_list.end(), files.begin(), files.end());
    }
    Json::Value reply(Json::objectValue);
    reply["msg"] = delay_delete_files_msg::delete_files_response;
    post_message(sender, reply);
}

void delay_delete_files::worker_thread() {
    std::unique_lock guard(stop_mutex);
    while (!stopping) {
        guard.unlock();
        delete_pending();
        guard.lock();
        stop_cv.wait_for(guard, period, [this] { return stopping.load(); });
    }
}

std::string delay_delete_files::identity_at(const pending_file& file) {
    std::string holder, name;
    if (!split_file_path(file.path, holder, name)) return {};
    return download_folder(file.folder, holder).identity(name);
}

bool delay_delete_files::delete_one(const pending_file& file) {
    std::string holder, name;
    if (!split_file_path(file.path, holder, name)) return false;
    // Deleted while the engine still writes it, its control data would be
    // written anew beside nothing: it waits until the engine lets go.
    if (engine_files().held(file.path)) return true;
    const download_folder folder(file.folder, holder);
    if (folder.missing()) return false;
    if (folder.refused()) {
        log_warning("delay_delete_files: a path that leads through a link or out of its folder was refused");
        return false;
    }
    switch (folder.look(name)) {
        case download_folder::entry::missing:
            return false;
        case download_folder::entry::folder:
            // Exists, but is no file: it stays listed.
            return true;
        case download_folder::entry::other:
            log_warning("delay_delete_files: a link or a special file stands at a listed path; not deleted");
            return false;
        case download_folder::entry::regular:
            break;
    }
    // Another file than the removed download's stands there now (the user's,
    // or a later download's): it is not this entry's to delete.
    if (file.identity.empty() || folder.identity(name) != file.identity) return false;
    const std::string side_file = name + ".aria2";
    const bool partial = folder.look(side_file) == download_folder::entry::regular;
    // A file the download is not known to have written is a partial download
    // only with the engine's control data beside it (which the engine may
    // still be about to write as it lets go of the file).
    if (!file.proven && !partial) return true;
    const bool removed = folder.remove(name);
    if (partial && !file.foreign_control) folder.remove(side_file);
    // So does a save of the engine's control data it never finished.
    if (removed && folder.look(name + ".aria2__temp") == download_folder::entry::regular)
        folder.remove(name + ".aria2__temp");
    // Forgotten once deleted: a later file of the name may get the same inode.
    return !removed;
}

void delay_delete_files::delete_pending() {
    lock_scope guard(list_lock, 10000);
    for (auto it = pending_list.begin(); it != pending_list.end();) {
        if (delete_one(*it))
            ++it;
        else
            it = pending_list.erase(it);
    }
}
