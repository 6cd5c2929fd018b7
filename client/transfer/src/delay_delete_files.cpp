#include "transfer/delay_delete_files.h"

#include "messages/delay_delete_files.h"
#include "platform/crash_stack.h"
#include "runtime/file_helpers.h"
#include "runtime/json_helpers.h"
#include "runtime/log.h"

#include <unistd.h>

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
    return pending_list;
}

void delay_delete_files::on_message(const std::string& text) {
    Json::Value message;
    if (!json_parse(message, text) || !message.isObject()) return;
    if (json_get_string(message, "msg") == delay_delete_files_msg::delete_files)
        on_delete_files(json_get_string(message, "sender"), json_get_object("param", message));
}

void delay_delete_files::on_delete_files(const std::string& sender, const Json::Value& param) {
    if (!param.isNull() && !param.empty() && param.isMember("files") && !param["files"].empty()) {
        std::vector<std::string> paths;
        for (const auto& file : param["files"]) {
            // A member that is no text ends the request unanswered, as a malformed message.
            if (!file.isString() && !file.isNull()) return;
            std::string path = file.isString() ? file.asString() : std::string();
            // The last guard of every download delete: a path that could name
            // something outside its folder is never listed.
            if (!path.empty() && !is_plain_absolute_path(path)) {
                log_warning("delay_delete_files: a path that is not plain and absolute was refused");
                continue;
            }
            paths.push_back(std::move(path));
        }
        lock_scope guard(list_lock, 10000);
        pending_list.insert(pending_list.end(), paths.begin(), paths.end());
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

void delay_delete_files::delete_pending() {
    lock_scope guard(list_lock, 10000);
    for (auto it = pending_list.begin(); it != pending_list.end();) {
        if (!it->empty() && ::access(it->c_str(), F_OK) == 0) {
            // A folder passes the test but is no file: it stays listed.
            ::unlink(it->c_str());
            ::unlink((*it + ".aria2").c_str());
            ++it;
        } else {
            it = pending_list.erase(it);
        }
    }
}
