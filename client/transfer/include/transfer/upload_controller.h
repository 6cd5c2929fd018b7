// The component "upload_controller": runs the client's uploads.
//
// The task manager tells it which uploads to start ("new_task"), pause
// ("pause_task") and remove ("remove_task"); the main window starts and stops
// it with a user's work ("start", "stop"), polls it ("query_upload") and sets
// the global limit ("set_global_option"). Each running upload is one
// single_upload_task, resumed from the user's "uploads" table in "tasks_info",
// which keeps the hashes and upload ticket per resource id ("save_upload_info").
#pragma once

#include "transfer/single_upload_task.h"

#include "runtime/fast_lock.h"
#include "runtime/msg_routine.h"
#include "runtime/sqlite_db.h"

#include <json/json.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class upload_controller : public msg_routine_client, public upload_task_owner {
public:
    // waits: the tasks' pauses after a lost answer; stall_limit: how long a
    // block may move nothing before it is sent again.
    explicit upload_controller(
        single_upload_task::unsure_waits waits = {},
        std::chrono::milliseconds stall_limit = single_upload_task::default_stall_limit);
    ~upload_controller() override;

    // The global limit divided by the number of listed tasks, whatever their
    // status; 0 without a global limit. Takes no lock.
    uint32_t per_task_speed_limit() const override;
    // The tasks' synchronous requests go through the router.
    std::string send_and_wait(const Json::Value& message, const std::string& target) override;

protected:
    void on_message(const std::string& text) override;

private:
    void on_start(const std::string& sender, const Json::Value& param);
    void on_stop(const std::string& sender);
    void on_new_task(const Json::Value& param);
    void on_pause_task(const Json::Value& param);
    void on_remove_task(const Json::Value& param);
    void on_query_upload(const std::string& sender);
    void on_set_global_option(const std::string& sender, const Json::Value& param);
    void on_save_upload_info(const std::string& sender, const Json::Value& param);

    void reply(const std::string& sender, const std::string& msg, const Json::Value& param = Json::Value());
    // Stops, destroys and unlists the first task with that id.
    void stop_and_remove(const std::string& res_id);
    // The task's saved hashes and ticket, or a new row for it.
    void resume_from_row(single_upload_task& task);
    // A row with the task's hashes and ticket where it has none; under db_lock.
    void add_missing_row(const single_upload_task& task);

    std::vector<std::unique_ptr<single_upload_task>> tasks;
    CFastLock lock;
    std::atomic<std::size_t> listed{0};  // tasks.size(), readable without lock
    // Both router threads use the one connection, and "stop" closes it.
    std::mutex db_lock;
    sqlite_db db;
    std::atomic<uint32_t> global_upload_limit{0};
    const single_upload_task::unsure_waits unsure_waits;
    const std::chrono::milliseconds stall_limit;
};
