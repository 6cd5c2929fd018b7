#include "runtime/download_file_records.h"

#include "runtime/download_folder.h"
#include "runtime/sqlite_db.h"

#include <gtest/gtest.h>

#include <string>

// What a store commits survives the process: another store opened on the
// same database (the client after a restart) finds every record as it was
// last written, whole marks included, and none that was forgotten.
TEST(DownloadFileRecords, SurviveAReopenWithTheirWholeMarksAndWithoutForgottenRows) {
    {
        download_file_records store;
        ASSERT_TRUE(store.open("local_storage", "5001"));
        EXPECT_TRUE(store.keep("partial", "1:2:3"));
        EXPECT_TRUE(store.keep("whole", "1:2:4"));
        EXPECT_TRUE(store.mark_whole("whole"));
        EXPECT_TRUE(store.keep("replaced", "1:2:5"));
        EXPECT_TRUE(store.mark_whole("replaced"));
        // Made anew: the new file is not whole.
        EXPECT_TRUE(store.keep("replaced", "1:2:6"));
        EXPECT_TRUE(store.keep("gone", "1:2:7"));
        EXPECT_TRUE(store.forget("gone"));
        // No record, nothing to mark.
        EXPECT_FALSE(store.mark_whole("unknown"));
        ASSERT_TRUE(store.find("whole"));
        EXPECT_TRUE(store.find("whole")->whole);
        // The process is killed here: nothing is closed.
    }
    download_file_records after;
    ASSERT_TRUE(after.open("local_storage", "5001"));
    const auto partial = after.find("partial");
    ASSERT_TRUE(partial);
    EXPECT_EQ(partial->identity, "1:2:3");
    EXPECT_FALSE(partial->whole);
    const auto whole = after.find("whole");
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->identity, "1:2:4");
    EXPECT_TRUE(whole->whole);
    const auto replaced = after.find("replaced");
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->identity, "1:2:6");
    EXPECT_FALSE(replaced->whole);
    EXPECT_FALSE(after.find("gone"));
    EXPECT_FALSE(after.find("unknown"));
    // The user's records go with the user.
    after.close();
    EXPECT_FALSE(after.find("partial"));
}

// The records sit beside the task table in the user's database, written
// through a connection of their own while the window's connection holds it.
TEST(DownloadFileRecords, ShareTheUsersDatabaseWithTheTaskTable) {
    sqlite_db tasks;
    ASSERT_TRUE(tasks.open("local_storage", "5002"));
    ASSERT_TRUE(tasks.execute("PRAGMA journal_mode=WAL;"));
    ASSERT_TRUE(tasks.execute("CREATE TABLE tasks (res_id TEXT);"));
    download_file_records store;
    ASSERT_TRUE(store.open("local_storage", "5002"));
    ASSERT_TRUE(tasks.execute("INSERT INTO tasks (res_id) VALUES (?);", {std::string("r'1")}));
    EXPECT_TRUE(store.keep("r'1", "9:9:9"));
    sqlite_values rows;
    ASSERT_TRUE(
        tasks.query("SELECT t.res_id, d.identity, d.whole FROM tasks t JOIN download_files d ON "
                    "d.res_id = t.res_id;",
                    rows));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(sqlite_value_text(rows[1]), "9:9:9");
    EXPECT_EQ(sqlite_value_int64(rows[2]), 0);
}

// Without a database (no user signed in) a record still proves its file for
// as long as the process runs.
TEST(DownloadFileRecords, LiveInMemoryWithoutADatabase) {
    download_file_records store;
    EXPECT_FALSE(store.keep("r", "1:1:1"));
    EXPECT_FALSE(store.mark_whole("r"));
    const auto record = store.find("r");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->identity, "1:1:1");
    EXPECT_TRUE(record->whole);
}
