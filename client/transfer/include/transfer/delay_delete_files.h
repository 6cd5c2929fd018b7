// Deletes the partial files of removed downloads once the engine lets go of
// them: "delete_files" lists paths, each with the download folder the user
// chose ("folders", in the same order; the file's own folder when missing)
// and the identity of the file made for its download ("identities", where the
// row has one recorded); a thread of its own tries every period to
// delete each listed file with its engine control file ("<file>.aria2").
// Only the file the removed download left is deleted, reached from its
// download folder without following a link: the file of the identity given,
// or else the regular file that stood at the path when it was listed, while
// the engine's control file stands beside it. A path is forgotten once that
// file is gone or another stands in its place; one that leads through a link
// is forgotten. A file the engine may still write (engine_files()) waits
// until the engine has let go of it. The list lives in memory only.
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
    struct pending_file {
        std::string path;
        std::string folder;  // the download folder the path lies in or below
        // The file to delete: the one the download wrote (proven), or the one
        // that stood at the path when it was listed; empty when none did.
        std::string identity;
        bool proven = false;
        // The control data beside the file is not the download's: it stays.
        bool foreign_control = false;
    };
    void delete_pending();
    // The identity of the regular file at the path now; empty when none.
    static std::string identity_at(const pending_file& file);
    // Deletes the entry's file when it stands there; whether it stays listed.
    bool delete_one(const pending_file& file);

    std::vector<pending_file> pending_list;
    CFastLock list_lock;
    std::chrono::milliseconds period;
    std::atomic<bool> stopping{false};
    std::mutex stop_mutex;
    std::condition_variable stop_cv;
    std::thread worker;
};
