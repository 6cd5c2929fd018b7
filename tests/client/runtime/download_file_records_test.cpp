#include "runtime/download_file_records.h"

#include "runtime/download_folder.h"
#include "runtime/sqlite_db.h"
#include "temp_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

using claim = download_file_records::claim;

void write_file(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// Moves the file's modification time a second on: a write the clock's
// granularity could hide from a test that follows its own write at once.
void touch_later(const std::string& path) {
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    const timespec times[2] = {st.st_atim, {st.st_mtim.tv_sec + 1, st.st_mtim.tv_nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

}  // namespace

// What a store commits survives the process: another store opened on the
// same database (the client after a restart) finds every record as it was
// last written, whole marks and the files' states included, and none that
// was forgotten.
TEST(DownloadFileRecords, SurviveAReopenWithTheirWholeMarksAndWithoutForgottenRows) {
    const file_state made{0, 1000}, other{0, 2000};
    {
        download_file_records store;
        ASSERT_TRUE(store.open("local_storage", "5001"));
        EXPECT_TRUE(store.keep("partial", "1:2:3", made));
        EXPECT_TRUE(store.keep("whole", "1:2:4", made));
        EXPECT_TRUE(store.mark_whole("whole"));
        EXPECT_TRUE(store.keep("replaced", "1:2:5", made));
        EXPECT_TRUE(store.mark_whole("replaced"));
        // Made anew: the new file is not whole.
        EXPECT_TRUE(store.keep("replaced", "1:2:6", other));
        EXPECT_TRUE(store.keep("gone", "1:2:7", made));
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
    EXPECT_EQ(partial->at_rest, made);
    EXPECT_FALSE(partial->held);
    const auto whole = after.find("whole");
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->identity, "1:2:4");
    EXPECT_TRUE(whole->whole);
    const auto replaced = after.find("replaced");
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->identity, "1:2:6");
    EXPECT_FALSE(replaced->whole);
    EXPECT_EQ(replaced->at_rest, other);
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
    EXPECT_TRUE(store.keep("r'1", "9:9:9", {0, 5}));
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
    EXPECT_FALSE(store.keep("r", "1:1:1", {0, 1}));
    EXPECT_FALSE(store.mark_whole("r"));
    const auto record = store.find("r");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->identity, "1:1:1");
    EXPECT_TRUE(record->whole);
}

// Without the engine's control data a row's file is the engine's only as the
// engine left it: what the engine writes while it holds the file is its own,
// the file as it stands when the engine lets go is recorded, and any change
// after that (an edit, a restored older record, a write the client never saw
// the engine let go of) makes the file the user's. With control data beside
// it the engine continues it, and another file at the name is no row's.
TEST(DownloadFileRecords, JudgeTheRowsFileByWhatTheEngineLastLeftInIt) {
    test_support::temp_folder dir;
    const download_folder folder(dir.path, dir.path);
    const std::string path = dir.path + "/f.bin";
    download_file_records store;
    ASSERT_TRUE(store.open("local_storage", "5003"));
    file_state made;
    const std::string identity = folder.create("f.bin", &made);
    ASSERT_FALSE(identity.empty());
    ASSERT_TRUE(store.keep("r", identity, made));
    EXPECT_EQ(store.judge("r", folder, "f.bin", 10), claim::engine) << "as the client made it";

    store.hand_over("r", dir.path, dir.path, "f.bin");
    write_file(path, "engine");
    EXPECT_EQ(store.judge("r", folder, "f.bin", 10), claim::engine) << "the engine writes";
    ASSERT_TRUE(store.settle("r"));
    EXPECT_FALSE(store.find("r")->held);
    EXPECT_EQ(store.find("r")->at_rest.size, 6);
    EXPECT_EQ(store.judge("r", folder, "f.bin", 10), claim::engine) << "as the engine left it";

    touch_later(path);
    EXPECT_EQ(store.judge("r", folder, "f.bin", 10), claim::changed) << "written since, same size";
    write_file(path + engine_control_suffix, "control");
    EXPECT_EQ(store.judge("r", folder, "f.bin", 10), claim::partial);
    ::unlink((path + engine_control_suffix).c_str());

    // Handed over again and reported whole: the file as the engine finished it.
    store.hand_over("r", dir.path, dir.path, "f.bin");
    write_file(path, "engine's 10");
    ASSERT_TRUE(store.mark_whole("r"));
    EXPECT_EQ(store.judge("r", folder, "f.bin", 11), claim::whole);
    EXPECT_EQ(store.judge("r", folder, "f.bin", 12), claim::engine) << "whole, but not the row's size";
    write_file(path, "the user's!");
    touch_later(path);
    EXPECT_EQ(store.judge("r", folder, "f.bin", 11), claim::changed) << "edited after it was finished";

    // After a restart nothing is held: a write no let-go was seen for is no one's proof.
    ASSERT_TRUE(store.keep("k", folder.create("k.bin", &made), made));
    store.hand_over("k", dir.path, dir.path, "k.bin");
    write_file(dir.path + "/k.bin", "last bytes");
    download_file_records restarted;
    ASSERT_TRUE(restarted.open("local_storage", "5003"));
    EXPECT_EQ(restarted.judge("k", folder, "k.bin", 10), claim::changed);

    // Another file in the row's place, or a row without record.
    ::unlink(path.c_str());
    write_file(path, "another");
    EXPECT_EQ(store.judge("r", folder, "f.bin", 7), claim::foreign);
    EXPECT_EQ(store.judge("none", folder, "f.bin", 7), claim::foreign);
    // The report of a file gone changes nothing of the file in its place.
    store.hand_over("r", dir.path, dir.path, "f.bin");
    EXPECT_FALSE(store.settle("r"));
}

// A table of the last version keeps its records; their files were never
// seen at rest, so a file of theirs without control data is the user's,
// unless the engine reported it whole at the row's size.
TEST(DownloadFileRecords, ATableOfTheLastVersionGetsTheFilesStateWithoutProof) {
    test_support::temp_folder dir;
    const download_folder folder(dir.path, dir.path);
    const std::string identity = folder.create("old.bin");
    {
        sqlite_db db;
        ASSERT_TRUE(db.open("local_storage", "5004"));
        ASSERT_TRUE(db.execute(
            "CREATE TABLE download_files (res_id TEXT PRIMARY KEY NOT NULL, identity TEXT NOT NULL, "
            "whole INTEGER NOT NULL DEFAULT 0);"));
        ASSERT_TRUE(db.execute("INSERT INTO download_files (res_id, identity, whole) VALUES ('old', ?, 0);",
                               {identity}));
        ASSERT_TRUE(db.execute("INSERT INTO download_files (res_id, identity, whole) VALUES ('done', ?, 1);",
                               {folder.create("done.bin")}));
    }
    write_file(dir.path + "/done.bin", "0123456789");
    download_file_records store;
    ASSERT_TRUE(store.open("local_storage", "5004"));
    const auto old = store.find("old");
    ASSERT_TRUE(old);
    EXPECT_EQ(old->identity, identity);
    EXPECT_EQ(old->at_rest, file_state{});
    EXPECT_EQ(store.judge("old", folder, "old.bin", 10), claim::changed);
    EXPECT_EQ(store.judge("done", folder, "done.bin", 10), claim::whole);
    EXPECT_EQ(store.judge("done", folder, "done.bin", 11), claim::changed) << "not the row's size";
    write_file(dir.path + "/old.bin" + engine_control_suffix, "control");
    EXPECT_EQ(store.judge("old", folder, "old.bin", 10), claim::partial);
    // Kept anew, with its state, from now on.
    file_state made;
    ASSERT_TRUE(store.keep("new", folder.create("new.bin", &made), made));
    download_file_records after;
    ASSERT_TRUE(after.open("local_storage", "5004"));
    EXPECT_EQ(after.find("new")->at_rest, made);
}

// An earlier version without the table proved a paused row's partial file by
// the control data beside it: when the table is first made, the unfinished
// rows whose file stands with its control data are taken as the rows' own,
// once, as they stand. A row without one then, or whose file has no control
// data, proves no file put there later.
TEST(DownloadFileRecords, AnEarlierVersionsPausedFilesAreTheirRowsOwnOnce) {
    test_support::temp_folder dir;
    const download_folder folder(dir.path, dir.path);
    for (const char* name : {"paused.bin", "bare.bin", "done.bin"})
        write_file(dir.path + "/" + name, "partial");
    for (const char* name : {"paused.bin", "done.bin", "later.bin"})
        write_file(dir.path + "/" + name + engine_control_suffix, "control");
    {
        sqlite_db db;
        ASSERT_TRUE(db.open("local_storage", "5005"));
        ASSERT_TRUE(
            db.execute("CREATE TABLE tasks (res_id TEXT, res_name TEXT, res_type TEXT, res_local_path TEXT, "
                       "task_status TEXT, task_type TEXT);"));
        const std::vector<std::vector<std::string>> rows = {
            {"paused", "paused.bin", "file", "pause", "download"},
            {"bare", "bare.bin", "file", "pause", "download"},
            {"done", "done.bin", "file", "completed", "download"},
            {"later", "later.bin", "file", "error", "download"},
            {"up", "paused.bin", "file", "pause", "upload"},
        };
        for (const auto& r : rows)
            ASSERT_TRUE(db.execute("INSERT INTO tasks VALUES (?, ?, ?, ?, ?, ?);",
                                   {r[0], r[1], r[2], dir.path, r[3], r[4]}));
    }
    file_state paused_state;
    const std::string paused_identity = folder.identity("paused.bin", &paused_state);
    {
        download_file_records store;
        ASSERT_TRUE(store.open("local_storage", "5005"));
        const auto paused = store.find("paused");
        ASSERT_TRUE(paused);
        EXPECT_EQ(paused->identity, paused_identity);
        EXPECT_EQ(paused->at_rest, paused_state);
        EXPECT_EQ(store.judge("paused", folder, "paused.bin", 100), claim::partial);
        for (const char* id : {"bare", "done", "later", "up"}) EXPECT_FALSE(store.find(id)) << id;
    }
    // The user's file saved for the row that had none, beside a control file.
    write_file(dir.path + "/later.bin", "the user's");
    download_file_records store;
    ASSERT_TRUE(store.open("local_storage", "5005"));
    EXPECT_FALSE(store.find("later"));
    EXPECT_EQ(store.judge("later", folder, "later.bin", 100), claim::foreign);
    EXPECT_TRUE(store.find("paused"));
}

// The engine opens a row's file by its name once a server answers, seconds
// after the file was handed over: each open is admitted only for the very
// file of the record, the first one only while that file is as it was handed
// over, and a file the engine finished without an open it was admitted (it
// found the file at the download's length) holds no byte of the engine's.
TEST(DownloadFileRecords, AdmitTheEnginesOpensOnlyOfTheFileHandedOverAsItWasThen) {
    test_support::temp_folder dir;
    const download_folder folder(dir.path, dir.path);
    download_file_records store;
    ASSERT_TRUE(store.open("local_storage", "5010"));
    store.check_engine_opens(true);
    // As the engine's guard asks: whether the path is watched, then with the
    // descriptor of the file as it stands. -1: not watched.
    const auto engine_open = [&](const std::string& name) {
        const std::string path = dir.path + "//" + name;
        if (store.admit_engine_open(path, -1) == 0) return -1;
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) return -2;
        const int answer = store.admit_engine_open(path, fd);
        ::close(fd);
        return answer;
    };
    const auto handed_over = [&](const std::string& row) {
        file_state made;
        EXPECT_TRUE(store.keep(row, folder.create(row + ".bin", &made), made));
        EXPECT_EQ(engine_open(row + ".bin"), -1) << row << ": not handed over yet";
        store.hand_over(row, dir.path, dir.path, row + ".bin");
    };

    handed_over("admitted");
    EXPECT_EQ(engine_open("admitted.bin"), 0);
    write_file(dir.path + "/admitted.bin", "the engine's");
    EXPECT_EQ(engine_open("admitted.bin"), 0) << "opened again after it wrote";
    ASSERT_TRUE(store.mark_whole("admitted"));
    EXPECT_FALSE(store.refusal("admitted"));
    EXPECT_TRUE(store.written_by_engine("admitted"));
    EXPECT_EQ(engine_open("admitted.bin"), -1) << "let go of";

    handed_over("written");
    write_file(dir.path + "/written.bin", "the user's");
    EXPECT_EQ(engine_open("written.bin"), EACCES);
    EXPECT_EQ(store.refusal("written"), claim::changed);
    EXPECT_FALSE(store.written_by_engine("written"));

    handed_over("replaced");
    ::unlink((dir.path + "/replaced.bin").c_str());
    write_file(dir.path + "/replaced.bin", "");
    EXPECT_EQ(engine_open("replaced.bin"), EEXIST);
    EXPECT_EQ(store.refusal("replaced"), claim::foreign);

    // Filled to the download's length before the engine's first open: the
    // engine finishes it without opening it, and it is never the row's whole file.
    handed_over("filled");
    write_file(dir.path + "/filled.bin", "the user's");
    EXPECT_FALSE(store.mark_whole("filled"));
    EXPECT_FALSE(store.written_by_engine("filled"));
    EXPECT_FALSE(store.find("filled")->whole);
    EXPECT_EQ(store.judge("filled", folder, "filled.bin", 10), claim::changed);
    // Handed over whole, as the engine finished it, and finished again
    // without an open; so is an empty download, the file as it was made.
    store.hand_over("admitted", dir.path, dir.path, "admitted.bin");
    EXPECT_FALSE(store.written_by_engine("admitted")) << "not finished since";
    ASSERT_TRUE(store.mark_whole("admitted"));
    EXPECT_TRUE(store.written_by_engine("admitted"));
    handed_over("empty");
    ASSERT_TRUE(store.mark_whole("empty"));
    EXPECT_TRUE(store.written_by_engine("empty"));

    // Where the engine cannot tell of its opens nothing is watched or proven.
    store.check_engine_opens(false);
    handed_over("unchecked");
    EXPECT_EQ(engine_open("unchecked.bin"), -1);
    EXPECT_TRUE(store.written_by_engine("unchecked"));
}
