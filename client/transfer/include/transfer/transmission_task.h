// The record of one transfer task (a download or an upload of one file) and
// its JSON form where it crosses between the task manager and the main window.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <string>

class transmission_task {
public:
    transmission_task() = default;
    transmission_task(const transmission_task&) = default;
    transmission_task& operator=(const transmission_task&) = default;
    virtual ~transmission_task() = default;

    // Reads the keys every request record carries: "res_id", "res_name",
    // "res_type", "res_size", "res_completed_length", "res_ext",
    // "res_local_path", "res_remote_path", "res_update_time" and
    // "res_finished_date". A text member of another type reads as empty, a
    // size that is no number as 0, a real size is truncated toward zero.
    // The status, kind, error and address are never taken from a request.
    // A download also reads "download_folder" (the folder the user chose,
    // which the task's file lies in or below), an upload "upload_folder".
    static transmission_task from_json(const Json::Value& object);

    // The record as the insert notice carries it ("upload_folder" where the
    // task has one, so that the main window keeps it with the row).
    Json::Value to_insert_json() const;
    // The record as the status notice carries it (no completed length; the
    // error kind only where the task has one).
    Json::Value to_status_json() const;

    std::string res_id;
    std::string res_name;
    std::string res_type;
    int64_t res_size = 0;
    int64_t res_completed_length = 0;
    std::string res_ext;
    std::string res_remote_path;
    std::string res_local_path;
    // A download's folder chosen by the user: its file is reached from there
    // without following a link. Empty: res_local_path itself. Never in a notice.
    std::string download_folder;
    // The folder the user chose to upload, where the walk found this file:
    // the file is read from there without following a link out of it. Empty
    // for a file chosen by itself.
    std::string upload_folder;
    std::string res_transmission_url;
    std::string res_update_time;
    std::string res_finished_date;
    uint32_t query_retry_count = 0;  // address queries that failed; never in JSON
    std::string task_type;
    std::string task_status;
    std::string task_error_type;
    std::string task_error_message;
};

// Appends the records of a notice's "tasks" array; a record without res_id is left out.
void append_task_json(Json::Value& tasks, const transmission_task& task, bool insert_form);
