/*
 * Checks the record of one transfer in both directions. from_json reads a request forgivingly,
 * taking names, sizes and paths but never status, type, error or address. to_insert_json and
 * to_status_json write fixed key sets for the window's notices, and an insert can be read back.
 * append_task_json adds a task to a notice only when it has an id.
 */
#include "transfer/transmission_task.h"

#include "runtime/json_helpers.h"

#include <gtest/gtest.h>

namespace {

TEST(TransmissionTask, ReadsRequestRecordsForgivingly) {
    struct row {
        const char* json;
        std::string name;
        int64_t size;
        int64_t completed;
    };
    // Numbers are cut toward zero (1048576.9 to 1048576, -3.7 to -3); a non-string name reads as
    // empty and a string or bool size as 0. 9007199254740993 is 2^53 + 1, which a double cannot
    // hold exactly, so its survival shows sizes are read as integers.
    const row rows[] = {
        {R"({"res_name":"a.txt","res_size":10,"res_completed_length":4})", "a.txt", 10, 4},
        {R"({"res_name":"a.txt"})", "a.txt", 0, 0},
        {R"({"res_name":7,"res_size":1048576.9})", "", 1048576, 0},
        {R"({"res_size":"12","res_completed_length":true})", "", 0, 0},
        {R"({"res_size":9007199254740993})", "", 9007199254740993LL, 0},
        {R"({"res_size":-3.7})", "", -3, 0},
    };
    for (const auto& r : rows) {
        auto task = transmission_task::from_json(json_parse(r.json));
        EXPECT_EQ(task.res_name, r.name) << r.json;
        EXPECT_EQ(task.res_size, r.size) << r.json;
        EXPECT_EQ(task.res_completed_length, r.completed) << r.json;
        // query_retry_count always starts at 0, whatever the record holds.
        EXPECT_EQ(task.query_retry_count, 0u);
    }
}

TEST(TransmissionTask, NeverTakesStatusKindErrorOrAddressFromARequest) {
    auto task = transmission_task::from_json(json_parse(
        R"({"res_id":"r1","res_type":"file","res_ext":"txt","res_local_path":"/d","res_remote_path":"p",
            "res_update_time":"u","res_finished_date":"f","task_status":"completed","task_type":"upload",
            "task_error_type":"error_network","task_error_message":"m","res_transmission_url":"https://x","upload_folder":"/u"})"));
    EXPECT_EQ(task.res_id, "r1");
    EXPECT_EQ(task.res_type, "file");
    EXPECT_EQ(task.res_ext, "txt");
    EXPECT_EQ(task.res_local_path, "/d");
    EXPECT_EQ(task.upload_folder, "/u");
    EXPECT_EQ(task.res_remote_path, "p");
    EXPECT_EQ(task.res_update_time, "u");
    EXPECT_EQ(task.res_finished_date, "f");
    EXPECT_EQ(task.task_status, "");
    EXPECT_EQ(task.task_type, "");
    EXPECT_EQ(task.task_error_type, "");
    EXPECT_EQ(task.task_error_message, "");
    EXPECT_EQ(task.res_transmission_url, "");
}

TEST(TransmissionTask, WritesTheKeysOfEachNotice) {
    transmission_task task;
    task.res_id = "r1";
    task.res_name = "名字.txt";
    task.res_size = 5;
    task.res_completed_length = 2;
    task.res_transmission_url = "https://secret-link";
    task.query_retry_count = 3;
    task.task_type = "download";
    task.task_status = "error";
    task.task_error_type = "error_network";

    Json::Value insert = task.to_insert_json();
    // getMemberNames returns the names sorted; the address, retry count, task type and an empty
    // upload_folder are left out.
    EXPECT_EQ(insert.getMemberNames(),
              (std::vector<std::string>{"res_completed_length", "res_ext", "res_finished_date", "res_id",
                                        "res_local_path", "res_name", "res_remote_path", "res_size",
                                        "res_type", "res_update_time", "task_error_message",
                                        "task_error_type", "task_status"}));
    // Sizes go out as doubles even when set from integers.
    EXPECT_TRUE(insert["res_size"].isDouble());
    EXPECT_TRUE(insert["res_completed_length"].isDouble());
    EXPECT_EQ(insert["res_name"].asString(), "名字.txt");

    Json::Value status = task.to_status_json();
    // The status notice has the insert's keys except res_completed_length.
    EXPECT_EQ(
        status.getMemberNames(),
        (std::vector<std::string>{"res_ext", "res_finished_date", "res_id", "res_local_path", "res_name",
                                  "res_remote_path", "res_size", "res_type", "res_update_time",
                                  "task_error_message", "task_error_type", "task_status"}));
    task.task_error_type.clear();
    EXPECT_FALSE(task.to_status_json().isMember("task_error_type")) << "a task without an error kind";

    // Round trip of what a request may carry.
    auto back = transmission_task::from_json(insert);
    // The sizes written as doubles read back as the integers 5 and 2.
    EXPECT_EQ(back.res_name, task.res_name);
    EXPECT_EQ(back.res_size, 5);
    EXPECT_EQ(back.res_completed_length, 2);

    // A folder upload's file tells the window its chosen folder once, with the insert.
    task.upload_folder = "/home/u/照片";
    EXPECT_EQ(json_get_string(task.to_insert_json(), "upload_folder"), "/home/u/照片");
    EXPECT_FALSE(task.to_status_json().isMember("upload_folder"));
    EXPECT_EQ(transmission_task::from_json(task.to_insert_json()).upload_folder, "/home/u/照片");
}

TEST(TransmissionTask, NoticesLeaveOutRecordsWithoutId) {
    Json::Value tasks(Json::arrayValue);
    transmission_task nameless;
    nameless.res_name = "x";
    transmission_task named;
    named.res_id = "r";
    // The nameless task has no res_id and is skipped whatever the third argument, leaving only the
    // named one.
    append_task_json(tasks, nameless, true);
    append_task_json(tasks, named, false);
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks[0]["res_id"].asString(), "r");
}

}  // namespace
