/*
 * Drives upload_controller through routed messages against a fake block server and a fake
 * orlo_core, and checks its progress reports and the per-user uploads table. Each test calls
 * start(user_id) to open that user's table. It then posts new_task requests, whose pre-upload the
 * orlo fake answers with a ticket "tokN" for the server's URL, or with small_code alone when a
 * test changes it. The test then polls query_upload until the expected entry appears. Rows are
 * read back through a separate sqlite_db opened on the same user folder, and TearDown sends stop
 * before destroying the controller.
 */
#include "transfer/upload_controller.h"

#include "fake_block_server.h"
#include "routed_fakes.h"
#include "upload_test_support.h"

#include "messages/orlo_core.h"
#include "messages/upload_controller.h"
#include "runtime/file_helpers.h"
#include "runtime/md5.h"
#include "runtime/settings.h"
#include "runtime/sqlite_db.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

class UploadController : public ::testing::Test {
protected:
    // Scratch folder for the uploaded files; the block server is given its path as well.
    temp_folder folder;
    fake_block_server server{folder.path};
    // Atomic because the orlo fake's handler can run off the test thread. The first ticket handed
    // out is "tok1".
    std::atomic<int> tickets{0};
    // The pre-upload reply code. Left at "10200", the fake hands out a ticket; any other value is
    // sent back as the reply with no ticket.
    std::string small_code = "10200";
    fake_orlo_core orlo{[this](const std::string& msg, const Json::Value& param) -> Json::Value {
        if (msg == orlo_core_msg::pre_upload_small_file || msg == orlo_core_msg::pre_upload_large_file) {
            if (small_code != "10200") return code_reply(small_code);
            return ticket_reply(server.url(), "tok" + std::to_string(++tickets),
                                param["res_name"].asString());
        }
        // Every other orlo message is answered "10200".
        return code_reply("10200");
    }};
    std::unique_ptr<upload_controller> controller;
    // Numbers the files that new_task writes: up'1, up'2 and so on.
    int files = 0;

    // Copies the current settings, swaps in the fake server's CA file and stores them before the
    // controller is constructed.
    void SetUp() override {
        client_settings s = settings();
        s.ca_file = server.ca_file();
        set_settings(s);
        controller = std::make_unique<upload_controller>();
    }
    void TearDown() override {
        // Stops the service while the controller still exists.
        request(upload_controller_msg::routing_name, upload_controller_msg::stop);
        controller.reset();
    }

    Json::Value start(int user_id) {
        Json::Value param;
        param["user_id"] = user_id;
        return request(upload_controller_msg::routing_name, upload_controller_msg::start, param);
    }

    // Writes bytes to a new file whose name contains a single quote, then posts new_task without
    // waiting. The returned param can be posted again, as the resume test does with a new
    // completed length.
    Json::Value new_task(const std::string& res_id, const std::string& bytes, int64_t completed = 0,
                         uint32_t speed = 65536) {
        const std::string path = write_file(folder.path + "/up'" + std::to_string(++files), bytes);
        Json::Value param;
        param["res_id"] = res_id;
        param["res_local_path"] = path;
        param["res_remote_path"] = "P0";
        param["res_name"] = "file.bin";
        param["res_size"] = static_cast<double>(bytes.size());
        param["res_completed_length"] = static_cast<double>(completed);
        param["max_upload_speed"] = speed;
        param["res_transmission_url"] = "";
        post(upload_controller_msg::routing_name, upload_controller_msg::new_task, param);
        return param;
    }

    // The progress entry of res_id under kind ("active", "stopped", "error"), null when absent.
    static Json::Value entry(const Json::Value& reply, const std::string& kind, const std::string& res_id) {
        for (const auto& e : reply["param"][kind]) {
            if (e["resId"].asString() == res_id) return e;
        }
        return Json::Value();
    }
    // Polls query_upload until res_id appears under kind; returns false if it never appears within
    // eventually's wait.
    bool reported(const std::string& kind, const std::string& res_id) {
        return eventually([&] {
            return !entry(request(upload_controller_msg::routing_name, upload_controller_msg::query_upload),
                          kind, res_id)
                        .isNull();
        });
    }

    // Opens the user's tasks database and returns the query's values. One row of five columns
    // comes back as five values.
    static sqlite_values rows(int user_id, const std::string& sql, const sqlite_values& params = {}) {
        sqlite_db db;
        db.open(tasks_info_name, user_folder_name(user_id));
        sqlite_values out;
        db.query(sql, out, params);
        return out;
    }
};

TEST_F(UploadController, StartCreatesTheTableAndAnEmptyReportHasNoErrorArray) {
    const Json::Value started = start(41);
    EXPECT_EQ(started["msg"].asString(), upload_controller_msg::start_upload_service_response);
    sqlite_db db;
    ASSERT_TRUE(db.open(tasks_info_name, user_folder_name(41)));
    // Every column the controller uses exists after start.
    for (const char* column : {"res_id", "local_path", "hash", "sample_hash", "user_id", "app_id", "file_uid",
                               "file_sid", "parent_id", "token", "serial_number", "url"}) {
        EXPECT_TRUE(db.column_exists("uploads", column)) << column;
    }
    const Json::Value report =
        request(upload_controller_msg::routing_name, upload_controller_msg::query_upload);
    EXPECT_EQ(report["msg"].asString(), upload_controller_msg::query_upload_response);
    EXPECT_TRUE(report["param"]["active"].isArray());
    EXPECT_TRUE(report["param"]["stopped"].isArray());
    EXPECT_EQ(report["param"]["active"].size(), 0u);
    // An empty report still carries the active and stopped arrays, but no error member.
    EXPECT_FALSE(report["param"].isMember("error"));
    // A second start, sent without user_id, still gets the start response.
    EXPECT_EQ(request(upload_controller_msg::routing_name, upload_controller_msg::start)["msg"].asString(),
              upload_controller_msg::start_upload_service_response);
}

TEST_F(UploadController, OldTablesGainTheMissingColumnsAndOldRowsStayUnfound) {
    {
        sqlite_db db;
        ASSERT_TRUE(db.open(tasks_info_name, user_folder_name(42)));
        // A table in an older form, without res_id and sample_hash, holding a row with only
        // local_path and hash.
        ASSERT_TRUE(
            db.execute("CREATE TABLE uploads (local_path VARCHAR(512), hash VARCHAR(128), user_id "
                       "VARCHAR(256), app_id VARCHAR(256), file_uid VARCHAR(256), file_sid VARCHAR(256), "
                       "parent_id VARCHAR(256), token VARCHAR(256), serial_number VARCHAR(256), url "
                       "VARCHAR(512));"));
        ASSERT_TRUE(db.execute("INSERT INTO uploads(local_path, hash) VALUES('/old', 'h');"));
    }
    start(42);
    sqlite_db db;
    ASSERT_TRUE(db.open(tasks_info_name, user_folder_name(42)));
    EXPECT_TRUE(db.column_exists("uploads", "res_id"));
    EXPECT_TRUE(db.column_exists("uploads", "sample_hash"));
    // The old row's res_id is NULL once the column is added, and NULL never equals '', so the
    // lookup finds nothing.
    EXPECT_EQ(rows(42, "SELECT hash FROM uploads WHERE res_id = ?;", {std::string("")}).size(), 0u);
}

TEST_F(UploadController, AnUploadIsReportedUntilRemovedAndItsRowGoesWithCompleted) {
    start(43);
    const std::string bytes = pattern_bytes(100000);
    server.expect_file(100000);
    new_task("r1", bytes);
    // A finished upload is reported under stopped, with both lengths at 100000.
    ASSERT_TRUE(reported("stopped", "r1"));
    EXPECT_EQ(server.stored(), bytes);
    const Json::Value done = entry(
        request(upload_controller_msg::routing_name, upload_controller_msg::query_upload), "stopped", "r1");
    EXPECT_EQ(done["totalLength"].asDouble(), 100000.0);
    EXPECT_EQ(done["completedLength"].asDouble(), 100000.0);
    EXPECT_EQ(done["errorMessage"].asString(), "");

    // The row holds the ticket the pre-upload gave, and the path with its quote.
    const sqlite_values row =
        rows(43, "SELECT local_path, hash, user_id, token, url FROM uploads WHERE res_id = ?;",
             {std::string("r1")});
    ASSERT_EQ(row.size(), 5u);
    // The stored path keeps its single quote as written.
    EXPECT_EQ(sqlite_value_text(row[0]), folder.path + "/up'1");
    EXPECT_EQ(sqlite_value_text(row[1]), md5_string(bytes));
    EXPECT_EQ(sqlite_value_text(row[2]), "5000000000");
    EXPECT_EQ(sqlite_value_text(row[3]), "tok1");
    EXPECT_EQ(sqlite_value_text(row[4]), server.url());

    // Still reported at the next poll; "error" removal keeps the row, "completed" deletes it.
    ASSERT_TRUE(reported("stopped", "r1"));
    Json::Value remove;
    remove["res_id"] = "r1";
    remove["res_status"] = "error";
    post(upload_controller_msg::routing_name, upload_controller_msg::remove_task, remove);
    ASSERT_TRUE(eventually([&] {
        return request(upload_controller_msg::routing_name,
                       upload_controller_msg::query_upload)["param"]["stopped"]
            .empty();
    }));
    // An error removal drops the report entry but leaves the row in place.
    EXPECT_EQ(rows(43, "SELECT token FROM uploads WHERE res_id = ?;", {std::string("r1")}).size(), 1u);
    remove["res_status"] = "completed";
    post(upload_controller_msg::routing_name, upload_controller_msg::remove_task, remove);
    EXPECT_TRUE(eventually([&] {
        return rows(43, "SELECT token FROM uploads WHERE res_id = ?;", {std::string("r1")}).empty();
    }));
}

TEST_F(UploadController, AnUploadTheUserRemovedIsForgottenOneThatEndedWithTheWorkIsKept) {
    start(45);
    sqlite_db db;
    ASSERT_TRUE(db.open(tasks_info_name, user_folder_name(45)));
    // Two rows inserted directly, differing only in res_id.
    for (const char* id : {"kept", "gone"})
        ASSERT_TRUE(
            db.execute("INSERT INTO uploads(res_id, local_path, hash, user_id, token, url) VALUES(?, "
                       "'', 'h', '5000000000', 't', 'u');",
                       {std::string(id)}));
    Json::Value remove;
    remove["res_id"] = "kept";
    // safe_exit keeps its row, while removed deletes it.
    remove["res_status"] = "safe_exit";
    post(upload_controller_msg::routing_name, upload_controller_msg::remove_task, remove);
    remove["res_id"] = "gone";
    remove["res_status"] = "removed";
    post(upload_controller_msg::routing_name, upload_controller_msg::remove_task, remove);
    EXPECT_TRUE(eventually([&] {
        return rows(45, "SELECT token FROM uploads WHERE res_id = ?;", {std::string("gone")}).empty();
    }));
    EXPECT_EQ(rows(45, "SELECT token FROM uploads WHERE res_id = ?;", {std::string("kept")}).size(), 1u);
}

TEST_F(UploadController, ARowWithNullCellsResumesWithoutShiftingTheTicket) {
    start(44);
    const std::string bytes = pattern_bytes(90000);
    {
        sqlite_db db;
        ASSERT_TRUE(db.open(tasks_info_name, user_folder_name(44)));
        // sample_hash NULL, as a row from before that column existed has it.
        ASSERT_TRUE(
            db.execute("INSERT INTO uploads(res_id, local_path, hash, sample_hash, user_id, app_id, "
                       "file_uid, file_sid, parent_id, token, serial_number, url) VALUES(?, '', ?, NULL, "
                       "?, 'app', 'uid', 'sid', 'P0', 'it''s', 'sn', ?);",
                       {std::string("r2"), md5_string(bytes), std::string("5000000001"), server.url()}));
    }
    // The server starts out holding the first 40000 bytes, as if an earlier run had sent them.
    server.expect_file(90000, bytes.substr(0, 40000));
    // Resumes from 40000 with the row already present, so no pre-upload is requested and the
    // blocks carry the row's ticket.
    new_task("r2", bytes, 40000);
    ASSERT_TRUE(reported("stopped", "r2"));
    EXPECT_EQ(orlo.count(orlo_core_msg::pre_upload_small_file), 0);
    const auto blocks = server.blocks();
    ASSERT_FALSE(blocks.empty());
    EXPECT_EQ(blocks[0].headers.at("offset"), "40000");
    // The token inserted as 'it''s', SQL's doubled quote, arrives as it's and stays in its own
    // field even though the sample_hash cell before it is NULL.
    EXPECT_EQ(blocks[0].headers.at("token"), "it's");
    EXPECT_EQ(blocks[0].headers.at("userId"), "5000000001");
    EXPECT_EQ(blocks[0].headers.at("serialNumber"), "sn");
    EXPECT_EQ(blocks[0].headers.at("hash"), md5_string(bytes));
    EXPECT_EQ(server.stored(), bytes);
}

TEST_F(UploadController, ASecondNewTaskIsDroppedAndPauseKeepsTheRow) {
    start(45);
    small_code = "10700";  // the pre-upload keeps asking again: the task stays active
    new_task("r3", pattern_bytes(100));
    ASSERT_TRUE(reported("active", "r3"));
    // A second new_task with the same id while r3 is active adds no entry.
    new_task("r3", pattern_bytes(100));
    // Three or more pre-upload requests show that the first task keeps retrying.
    ASSERT_TRUE(eventually([&] { return orlo.count(orlo_core_msg::pre_upload_small_file) >= 3; }));
    EXPECT_EQ(
        request(upload_controller_msg::routing_name, upload_controller_msg::query_upload)["param"]["active"]
            .size(),
        1u);

    Json::Value pause;
    pause["res_id"] = "r3";
    post(upload_controller_msg::routing_name, upload_controller_msg::pause_task, pause);
    ASSERT_TRUE(eventually([&] {
        return request(upload_controller_msg::routing_name,
                       upload_controller_msg::query_upload)["param"]["active"]
            .empty();
    }));
    // Pause ends the active entry but keeps the row.
    EXPECT_EQ(rows(45, "SELECT parent_id FROM uploads WHERE res_id = ?;", {std::string("r3")}).size(), 1u);
}

// The main window lets the user work while the sign-in's last steps still
// wait, so an upload may start before the controller knows whose it is. Its
// ticket is kept all the same once it does: paused and started again, the
// upload goes on under it from the bytes the service holds.
TEST_F(UploadController, AnUploadStartedBeforeTheUserIsKnownKeepsItsTicket) {
    const std::string bytes = pattern_bytes(200000);
    server.expect_file(200000);
    // Posted before start, so the controller has no user yet.
    Json::Value param = new_task("r9", bytes);
    // Running before the start: its ticket came, and a block went out under it.
    ASSERT_TRUE(eventually([&] { return !server.blocks().empty(); }));
    start(48);
    ASSERT_TRUE(eventually([&] {
        // After start, the row is found under user 48, carrying the first ticket.
        return !rows(48, "SELECT token FROM uploads WHERE res_id = ? AND token = 'tok1';",
                     {std::string("r9")})
                    .empty();
    })) << "the ticket was not kept";

    Json::Value pause;
    pause["res_id"] = "r9";
    post(upload_controller_msg::routing_name, upload_controller_msg::pause_task, pause);
    ASSERT_TRUE(eventually([&] {
        return request(upload_controller_msg::routing_name,
                       upload_controller_msg::query_upload)["param"]["active"]
            .empty();
    }));
    const std::size_t sent = server.blocks().size();
    // Resumes from the bytes the server holds, reusing the same param.
    param["res_completed_length"] = static_cast<double>(server.stored().size());
    post(upload_controller_msg::routing_name, upload_controller_msg::new_task, param);
    ASSERT_TRUE(reported("stopped", "r9"));
    // Only the single pre-upload from the first run was made.
    EXPECT_EQ(orlo.count(orlo_core_msg::pre_upload_small_file), 1) << "a second ticket was asked for";
    const auto blocks = server.blocks();
    ASSERT_GT(blocks.size(), sent);
    EXPECT_EQ(blocks[sent].headers.at("token"), "tok1");
    EXPECT_EQ(server.stored(), bytes);
}

TEST_F(UploadController, TheGlobalLimitIsSharedByEveryListedTask) {
    start(46);
    small_code = "10700";
    // All three stay active because the pre-upload keeps answering 10700.
    for (const char* id : {"a", "b", "c"}) new_task(id, pattern_bytes(10));
    ASSERT_TRUE(eventually([&] {
        return request(upload_controller_msg::routing_name,
                       upload_controller_msg::query_upload)["param"]["active"]
                   .size() == 3;
    }));
    Json::Value option;
    option["global_max_upload_speed"] = 128;
    EXPECT_EQ(
        request(upload_controller_msg::routing_name, upload_controller_msg::set_global_option, option)["msg"]
            .asString(),
        upload_controller_msg::set_global_option_response);
    // 43690 is 128 × 1024 = 131072 divided over the three active tasks and rounded down.
    EXPECT_EQ(controller->per_task_speed_limit(), 43690u);
    option["global_max_upload_speed"] = 0;
    request(upload_controller_msg::routing_name, upload_controller_msg::set_global_option, option);
    // A global limit of 0 gives a per-task limit of 0.
    EXPECT_EQ(controller->per_task_speed_limit(), 0u);
}

TEST_F(UploadController, AFailedUploadIsReportedUnderError) {
    start(47);
    small_code = "30500";
    new_task("r4", pattern_bytes(10));
    ASSERT_TRUE(reported("error", "r4"));
    // The error entry's message is the markup wrapper around empty text.
    EXPECT_EQ(entry(request(upload_controller_msg::routing_name, upload_controller_msg::query_upload),
                    "error", "r4")["errorMessage"]
                  .asString(),
              "<f 1><c #FF0000></c></f>");
}

}  // namespace
