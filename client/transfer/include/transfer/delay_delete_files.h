// Deletes the partial files of removed downloads once the engine lets go of
// them: "delete_files" lists paths; a thread of its own tries every period to
// delete each listed file with its engine control file ("<file>.aria2"), and
// forgets a path once its file is gone. The list lives in memory only.
#pragma once

#include "runtime/fast_lock.h"
#include "runtime/msg_routine.h"

#include <json/json.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class delay_delete_files : public msg_routine_client {
public:
    explicit delay_delete_files(std::chrono::milliseconds period = std::chrono::seconds(5));
    ~delay_delete_files() override;

    // The paths still listed, in order (diagnostics and tests).
    std::vector<std::string> pending();

protected:
    void on_message(const std::string& text) override;
    virtual void on_delete_files(const std::string& sender, const Json::Value& param);

private:
    void worker_thread();
    void delete_pending();

    std::vector<std::string> pending_list;
    CFastLock list_lock;
    std::chrono::milliseconds period;
    std::atomic<bool> stopping{false};
    std::mutex stop_mutex;
    std::condition_variable stop_cv;
    std::thread worker;
};
