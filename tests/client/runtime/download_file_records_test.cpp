#include "runtime/download_file_records.h"

#include "runtime/download_folder.h"
#include "runtime/sqlite_db.h"
#include "temp_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

using claim = download_file_records::claim;

// The columns of the window's task table the records read.
const char* const task_table =
    "CREATE TABLE tasks (res_id TEXT, res_name TEXT, res_type TEXT, res_local_path TEXT, task_status TEXT, "
    "task_type TEXT, res_size INTEGER);";

void write_file(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// Writes the bytes over the file's own at offset, as an editor saving in place.
void write_at(const std::string& path, long offset, const std::string& bytes) {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(offset);
    file << bytes;
}

// The engine's control data of a download of total bytes, all of them
// written: version 1 (big-endian) or 0 (this machine's byte order), no
// extension, no info hash, 16 KiB pieces, every piece done, none under way.
std::string control_data(uint64_t total, bool big_endian) {
    const auto number = [&](uint64_t value, int width) {
        std::string bytes(static_cast<std::size_t>(width), '\0');
        for (int i = 0; i < width; ++i)
            bytes[static_cast<std::size_t>(big_endian ? width - 1 - i : i)] =
                static_cast<char>(value >> (8 * i));
        return bytes;
    };
    const uint64_t pieces = (total + 16383) / 16384;
    std::string field((pieces + 7) / 8, '\0');
    for (uint64_t i = 0; i < pieces; ++i) field[i / 8] = static_cast<char>(field[i / 8] | (0x80 >> (i % 8)));
    return std::string("\0", 1) + (big_endian ? "\1" : std::string("\0", 1)) + number(0, 4) + number(0, 4) +
           number(16384, 4) + number(total, 8) + number(0, 8) + number(field.size(), 4) + field +
           number(0, 4);
}

// Returns once the clock the file system stamps files with has moved past the
// file's change time: a change made then cannot share its stamp.
void past_change_time(const std::string& path) {
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    const auto ns = [](const timespec& t) { return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec; };
    timespec now{};
    do ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    while (ns(now) <= ns(st.st_ctim));
}

// Moves the file's modification time a second on: a write the clock's
// granularity could hide from a test that follows its own write at once.
void touch_later(const std::string& path) {
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    const timespec times[2] = {st.st_atim, {st.st_mtim.tv_sec + 1, st.st_mtim.tv_nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// While it stands, no file of this process grows by a byte (a data folder
// that takes no more writes); the write fails rather than ending the process.
class no_room {
public:
    no_room() {
        ::getrlimit(RLIMIT_FSIZE, &before);
        ignored = std::signal(SIGXFSZ, SIG_IGN);
        rlimit none = before;
        none.rlim_cur = 0;
        ::setrlimit(RLIMIT_FSIZE, &none);
    }
    ~no_room() { end(); }
    void end() {
        if (ended) return;
        ended = true;
        ::setrlimit(RLIMIT_FSIZE, &before);
        std::signal(SIGXFSZ, ignored);
    }
    no_room(const no_room&) = delete;
    no_room& operator=(const no_room&) = delete;

private:
    rlimit before{};
    void (*ignored)(int) = SIG_DFL;
    bool ended = false;
};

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

    store.hand_over("r", dir.path, dir.path, "f.bin", 300000);
    write_file(path, "engine");
    EXPECT_EQ(store.judge("r", folder, "f.bin", 10), claim::engine) << "the engine writes";
    ASSERT_TRUE(store.settle("r"));
    EXPECT_FALSE(store.find("r")->held);
    EXPECT_EQ(store.find("r")->at_rest.size, 6);
    EXPECT_EQ(store.judge("r", folder, "f.bin", 10), claim::engine) << "as the engine left it";

    touch_later(path);
    EXPECT_EQ(store.judge("r", folder, "f.bin", 10), claim::changed) << "written since, same size";
    write_file(path + engine_control_suffix, "control");
    EXPECT_EQ(store.judge("r", folder, "f.bin", 10), claim::changed) << "with control data too";
    ::unlink((path + engine_control_suffix).c_str());

    // Handed over again and reported whole: the file as the engine finished it.
    store.hand_over("r", dir.path, dir.path, "f.bin", 300000);
    write_file(path, "engine's 10");
    ASSERT_TRUE(store.mark_whole("r"));
    EXPECT_EQ(store.judge("r", folder, "f.bin", 11), claim::whole);
    EXPECT_EQ(store.judge("r", folder, "f.bin", 12), claim::engine) << "whole, but not the row's size";
    write_file(path, "the user's!");
    touch_later(path);
    EXPECT_EQ(store.judge("r", folder, "f.bin", 11), claim::changed) << "edited after it was finished";

    // Left in the engine's hands by a process that ended, without control
    // data: written by the engine or by the user since, none can tell.
    ASSERT_TRUE(store.keep("k", folder.create("k.bin", &made), made));
    store.hand_over("k", dir.path, dir.path, "k.bin", 10);
    write_file(dir.path + "/k.bin", "last bytes");
    download_file_records restarted;
    ASSERT_TRUE(restarted.open("local_storage", "5003"));
    EXPECT_EQ(restarted.judge("k", folder, "k.bin", 10), claim::unverified);
    EXPECT_EQ(restarted.judge("k", folder, "k.bin", 10), claim::unverified) << "and stays so";

    // Another file in the row's place, or a row without record.
    ::unlink(path.c_str());
    write_file(path, "another");
    EXPECT_EQ(store.judge("r", folder, "f.bin", 7), claim::foreign);
    EXPECT_EQ(store.judge("none", folder, "f.bin", 7), claim::foreign);
    // The report of a file gone changes nothing of the file in its place.
    store.hand_over("r", dir.path, dir.path, "f.bin", 300000);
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
// the control data beside it: when the table is first made, its unfinished
// rows are marked, and a row's file becomes its own only where it is what
// that version's engine left (the row's size, control data naming it). A
// row whose file is not there yet (its folder away) keeps its claim until
// it is; one whose file is another (the user's, saved over it) is no row's.
TEST(DownloadFileRecords, AnEarlierVersionsPausedFilesAreTheirRowsOwnOnlyAsItsEngineLeftThem) {
    test_support::temp_folder dir, away;
    const download_folder folder(dir.path, dir.path);
    const std::string away_folder = away.path + "/drive";
    for (const char* name : {"paused.bin", "bare.bin", "done.bin", "other.bin", "short.bin"})
        write_file(dir.path + "/" + name, std::string(name == std::string("short.bin") ? 64 : 100, 'p'));
    for (const char* name : {"paused.bin", "done.bin", "later.bin", "short.bin"})
        write_file(dir.path + "/" + name + engine_control_suffix, control_data(100, true));
    write_file(dir.path + "/other.bin" + engine_control_suffix, control_data(200, false));
    {
        sqlite_db db;
        ASSERT_TRUE(db.open("local_storage", "5005"));
        ASSERT_TRUE(db.execute(task_table));
        const std::vector<std::vector<std::string>> rows = {
            {"paused", "paused.bin", "file", "pause", "download", dir.path},
            {"bare", "bare.bin", "file", "pause", "download", dir.path},
            {"done", "done.bin", "file", "completed", "download", dir.path},
            {"later", "later.bin", "file", "error", "download", dir.path},
            {"up", "paused.bin", "file", "pause", "upload", dir.path},
            {"other", "other.bin", "file", "pause", "download", dir.path},
            {"short", "short.bin", "file", "pause", "download", dir.path},
            {"away", "away.bin", "file", "pause", "download", away_folder},
        };
        for (const auto& r : rows)
            ASSERT_TRUE(db.execute("INSERT INTO tasks VALUES (?, ?, ?, ?, ?, ?, 100);",
                                   {r[0], r[1], r[2], r[5], r[3], r[4]}));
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
        for (const char* id : {"bare", "done", "later", "up", "other", "short", "away"})
            EXPECT_FALSE(store.find(id)) << id;
    }
    // The drive comes back, and the user saves a file of their own for the
    // row that had none, beside the control file left there.
    std::filesystem::create_directories(away_folder);
    write_file(away_folder + "/away.bin", std::string(100, 'a'));
    write_file(away_folder + "/away.bin" + engine_control_suffix, control_data(100, false));
    write_file(dir.path + "/later.bin", "the user's");
    download_file_records store;
    ASSERT_TRUE(store.open("local_storage", "5005"));
    EXPECT_TRUE(store.find("paused"));
    EXPECT_TRUE(store.find("away")) << "its claim was lost while its folder was away";
    EXPECT_EQ(store.judge("away", download_folder(away_folder, away_folder), "away.bin", 100),
              claim::partial);
    EXPECT_FALSE(store.find("later"));
    store.adopt_earlier("later", folder, "later.bin", 100);
    EXPECT_EQ(store.judge("later", folder, "later.bin", 100), claim::foreign);
    for (const char* id : {"other", "short"})
        EXPECT_EQ(store.judge(id, folder, std::string(id) + ".bin", 100), claim::foreign) << id;
}

// A first start that ends before it has looked at every row (killed, or its
// data folder full) leaves the rows it did not decide their claim: the next
// open decides them.
TEST(DownloadFileRecords, AFirstStartCutShortLeavesEveryRowItsClaim) {
    test_support::temp_folder dir;
    const download_folder folder(dir.path, dir.path);
    {
        sqlite_db db;
        ASSERT_TRUE(db.open("local_storage", "5016"));
        ASSERT_TRUE(db.execute(task_table));
        for (const char* id : {"a", "b"}) {
            ASSERT_TRUE(db.execute("INSERT INTO tasks VALUES (?, ?, 'file', ?, 'pause', 'download', 100);",
                                   {std::string(id), std::string(id) + ".bin", dir.path}));
            write_file(dir.path + "/" + id + ".bin", std::string(100, 'p'));
            write_file(dir.path + "/" + id + ".bin" + engine_control_suffix, control_data(100, true));
        }
    }
    // The first start made the table and its marks, decided "a" and was
    // killed: what it left is what such a start commits.
    {
        download_file_records first;
        ASSERT_TRUE(first.open("local_storage", "5016"));
        sqlite_db db;
        ASSERT_TRUE(db.open("local_storage", "5016"));
        ASSERT_TRUE(db.execute("UPDATE download_files SET identity = '', earlier = 1 WHERE res_id = 'b';"));
    }
    download_file_records store;
    ASSERT_TRUE(store.open("local_storage", "5016"));
    for (const char* id : {"a", "b"})
        EXPECT_EQ(store.judge(id, folder, std::string(id) + ".bin", 100), claim::partial) << id;
}

// With the engine's control data the engine continues only the file as it
// left it: size and modification time as then, and the change time as then
// or, where only it moved (a read, touch -a, chmod, a tag, cp -p of the same
// bytes), the sampled bytes as then. Written into since, even with its time
// put back, the file is the user's, and stays so after a restart. What the
// engine wrote until a process was killed is its own.
TEST(DownloadFileRecords, AFileWithControlDataIsContinuedOnlyAsTheEngineLeftIt) {
    test_support::temp_folder dir;
    const download_folder folder(dir.path, dir.path);
    const std::string engine_bytes = std::string(150000, 'e') + std::string(150000, 'f');
    struct edit {
        const char* what;
        std::function<void(const std::string& path)> make;
        claim expected;
    };
    const auto put_time_back = [](const std::string& path, const struct stat& before) {
        const timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    };
    const edit edits[] = {
        {"untouched", [](const std::string&) {}, claim::partial},
        {"read", [](const std::string& path) { std::ifstream(path).get(); }, claim::partial},
        {"touch -a",
         [](const std::string& path) {
             const timespec times[2] = {{0, UTIME_NOW}, {0, UTIME_OMIT}};
             ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
         },
         claim::partial},
        {"chmod", [](const std::string& path) { ASSERT_EQ(::chmod(path.c_str(), 0600), 0); }, claim::partial},
        {"a tag",
         [](const std::string& path) {
             if (::setxattr(path.c_str(), "user.tag", "x", 1, 0) != 0) ::chmod(path.c_str(), 0640);
         },
         claim::partial},
        {"cp -p of the same bytes",
         [&](const std::string& path) {
             struct stat before {};
             ASSERT_EQ(::stat(path.c_str(), &before), 0);
             write_file(path, engine_bytes);
             put_time_back(path, before);
         },
         claim::partial},
        {"16 bytes at 0",
         [](const std::string& path) {
             write_at(path, 0, "the user's tags!");
             touch_later(path);
         },
         claim::changed},
        {"16 bytes at 0, time put back",
         [&](const std::string& path) {
             struct stat before {};
             ASSERT_EQ(::stat(path.c_str(), &before), 0);
             write_at(path, 0, "the user's tags!");
             put_time_back(path, before);
         },
         claim::changed},
        {"128 bytes appended",
         [](const std::string& path) {
             std::ofstream(path, std::ios::binary | std::ios::app) << std::string(128, 'u');
         },
         claim::changed},
    };
    for (const bool control : {true, false})
        for (const edit& e : edits) {
            SCOPED_TRACE(std::string(e.what) + (control ? ", with control data" : ", without control data"));
            const std::string id = std::string(control ? "r " : "bare ") + e.what;
            // Without control data the engine cannot continue the file: as it
            // left it, it is downloaded anew; changed, it is kept as the user's.
            const claim expected = control || e.expected == claim::changed ? e.expected : claim::engine;
            download_file_records store;
            ASSERT_TRUE(store.open("local_storage", "5017"));
            file_state made;
            ::unlink((dir.path + "/f.bin").c_str());
            ASSERT_TRUE(store.keep(id, folder.create("f.bin", &made), made));
            store.hand_over(id, dir.path, dir.path, "f.bin", 300000);
            write_file(dir.path + "/f.bin", engine_bytes);
            ::unlink((dir.path + "/f.bin" + engine_control_suffix).c_str());
            if (control) write_file(dir.path + "/f.bin" + engine_control_suffix, control_data(300000, true));
            ASSERT_TRUE(store.settle(id));
            past_change_time(dir.path + "/f.bin");
            e.make(dir.path + "/f.bin");
            EXPECT_EQ(store.judge(id, folder, "f.bin", 300000), expected);
            download_file_records restarted;
            ASSERT_TRUE(restarted.open("local_storage", "5017"));
            EXPECT_EQ(restarted.judge(id, folder, "f.bin", 300000), expected) << "after a restart";
            if (expected != claim::changed) continue;
            // Refused: the user's for good, whatever is done to the file after.
            ASSERT_TRUE(restarted.refuse(id));
            write_file(dir.path + "/f.bin", engine_bytes);
            download_file_records again;
            ASSERT_TRUE(again.open("local_storage", "5017"));
            EXPECT_EQ(again.judge(id, folder, "f.bin", 300000), claim::changed) << "refused, then restarted";
        }

    // Killed while the engine wrote: after the restart the bytes are the engine's.
    download_file_records store;
    ASSERT_TRUE(store.open("local_storage", "5017"));
    file_state made;
    ::unlink((dir.path + "/f.bin").c_str());
    ASSERT_TRUE(store.keep("killed", folder.create("f.bin", &made), made));
    store.hand_over("killed", dir.path, dir.path, "f.bin", 300000);
    write_file(dir.path + "/f.bin", engine_bytes);
    write_file(dir.path + "/f.bin" + engine_control_suffix, control_data(300000, true));
    download_file_records restarted;
    ASSERT_TRUE(restarted.open("local_storage", "5017"));
    EXPECT_EQ(restarted.judge("killed", folder, "f.bin", 300000), claim::partial);
    // Let go of in that process: what is found after is the user's.
    restarted.hand_over("killed", dir.path, dir.path, "f.bin", 300000);
    ASSERT_TRUE(restarted.settle("killed"));
    past_change_time(dir.path + "/f.bin");
    write_at(dir.path + "/f.bin", 1000, "the user's");
    download_file_records later;
    ASSERT_TRUE(later.open("local_storage", "5017"));
    EXPECT_EQ(later.judge("killed", folder, "f.bin", 300000), claim::changed);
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
        store.hand_over(row, dir.path, dir.path, row + ".bin", 300000);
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

    // What changes no byte before the engine's first open is no change, as at rest.
    const struct {
        const char* what;
        std::function<void(const std::string& path)> make;
        int answer;
    } acts[] = {
        {"chmod 600 then 644",
         [](const std::string& path) {
             ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
             ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
         },
         0},
        {"a tag", [](const std::string& path) { ::setxattr(path.c_str(), "user.tag", "x", 1, 0); }, 0},
        {"touch -a",
         [](const std::string& path) {
             const timespec times[2] = {{0, UTIME_NOW}, {0, UTIME_OMIT}};
             ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
         },
         0},
        {"16 bytes at 0, time put back",
         [](const std::string& path) {
             struct stat before {};
             ASSERT_EQ(::stat(path.c_str(), &before), 0);
             write_at(path, 0, "the user's tags!");
             const timespec times[2] = {before.st_atim, before.st_mtim};
             ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
         },
         EACCES},
    };
    for (const auto& act : acts) {
        SCOPED_TRACE(act.what);
        const std::string row = std::string("paused, ") + act.what;
        const std::string path = dir.path + "/" + row + ".bin";
        handed_over(row);
        ASSERT_EQ(engine_open(row + ".bin"), 0);
        write_file(path, std::string(200000, 'e'));
        ASSERT_TRUE(store.settle(row));
        store.hand_over(row, dir.path, dir.path, row + ".bin", 300000);
        past_change_time(path);
        act.make(path);
        EXPECT_EQ(engine_open(row + ".bin"), act.answer);
    }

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
    store.hand_over("admitted", dir.path, dir.path, "admitted.bin", 300000);
    EXPECT_FALSE(store.written_by_engine("admitted")) << "not finished since";
    ASSERT_TRUE(store.mark_whole("admitted"));
    EXPECT_TRUE(store.written_by_engine("admitted"));
    handed_over("empty");
    ASSERT_TRUE(store.mark_whole("empty"));
    EXPECT_TRUE(store.written_by_engine("empty"));

    // The engine reads the control data beside the file before it opens the
    // file: only what the client left there is the engine's to read, and the
    // row's file without what it left would be continued from its length.
    const auto control_of = [&](const std::string& row) { return dir.path + "/" + row + ".bin.aria2"; };
    const auto paused_with_control = [&](const std::string& row) {
        handed_over(row);
        ASSERT_EQ(engine_open(row + ".bin"), 0);
        write_file(dir.path + "/" + row + ".bin", std::string(200000, 'e'));
        write_file(control_of(row), control_data(300000, true));
        ASSERT_TRUE(store.settle(row));
        store.hand_over(row, dir.path, dir.path, row + ".bin", 300000);
    };
    paused_with_control("continued");
    EXPECT_EQ(engine_open("continued.bin.aria2"), 0);
    EXPECT_EQ(engine_open("continued.bin"), 0);
    EXPECT_FALSE(store.refusal("continued"));
    paused_with_control("control copied over");
    write_file(control_of("control copied over") + ".other", control_data(300000, true));
    ASSERT_EQ(::rename((control_of("control copied over") + ".other").c_str(),
                       control_of("control copied over").c_str()),
              0);
    EXPECT_EQ(engine_open("control copied over.bin.aria2"), EEXIST);
    EXPECT_EQ(store.refusal("control copied over"), claim::foreign_control);
    handed_over("control planted");
    write_file(control_of("control planted"), control_data(300000, true));
    EXPECT_EQ(engine_open("control planted.bin.aria2"), EEXIST);
    EXPECT_EQ(store.refusal("control planted"), claim::foreign_control);
    paused_with_control("control gone");
    ::unlink(control_of("control gone").c_str());
    EXPECT_EQ(engine_open("control gone.bin"), EACCES);
    EXPECT_EQ(store.refusal("control gone"), claim::foreign_control);
    // The same, the engine allocated the file to its length: it finds it
    // done by its length and finishes it without an open.
    handed_over("control gone, full length");
    ASSERT_EQ(engine_open("control gone, full length.bin"), 0);
    write_file(dir.path + "/control gone, full length.bin", std::string(200000, 'e'));
    ASSERT_EQ(::truncate((dir.path + "/control gone, full length.bin").c_str(), 300000), 0);
    write_file(control_of("control gone, full length"), control_data(300000, true));
    ASSERT_TRUE(store.settle("control gone, full length"));
    store.hand_over("control gone, full length", dir.path, dir.path, "control gone, full length.bin", 300000);
    ::unlink(control_of("control gone, full length").c_str());
    EXPECT_FALSE(store.mark_whole("control gone, full length"));
    EXPECT_FALSE(store.written_by_engine("control gone, full length"));
    EXPECT_EQ(store.refusal("control gone, full length"), claim::foreign_control);
    EXPECT_FALSE(store.find("control gone, full length")->whole);
    // Let go of before the engine's first open: what was put beside the file
    // meanwhile is not what the engine left there.
    handed_over("never opened");
    write_file(control_of("never opened"), control_data(300000, true));
    store.settle("never opened");
    EXPECT_EQ(store.judge("never opened", folder, "never opened.bin", 300000), claim::foreign_control);
    // Let go of while its folder was away, before the engine opened it: the
    // engine wrote nothing there, and control data put beside it since is
    // no one's the engine may read.
    const std::string drive = dir.path + "/drive";
    ASSERT_EQ(::mkdir(drive.c_str(), 0700), 0);
    const download_folder on_drive(drive, drive);
    file_state made;
    ASSERT_TRUE(store.keep("away", on_drive.create("f.bin", &made), made));
    ASSERT_TRUE(store.hand_over("away", drive, drive, "f.bin", 300000));
    ASSERT_EQ(std::rename(drive.c_str(), (drive + ".away").c_str()), 0);
    EXPECT_FALSE(store.settle("away"));
    ASSERT_EQ(std::rename((drive + ".away").c_str(), drive.c_str()), 0);
    write_file(drive + "/f.bin" + engine_control_suffix, control_data(300000, true));
    EXPECT_EQ(store.judge("away", on_drive, "f.bin", 300000), claim::foreign_control);
    // So when the let-go comes while another user is signed in.
    ::unlink((drive + "/f.bin" + engine_control_suffix).c_str());
    ASSERT_TRUE(store.keep("away late", on_drive.create("g.bin", &made), made));
    ASSERT_TRUE(store.hand_over("away late", drive, drive, "g.bin", 300000));
    store.close();
    ASSERT_TRUE(store.open("local_storage", "5011"));
    ASSERT_EQ(std::rename(drive.c_str(), (drive + ".away").c_str()), 0);
    store.settle("away late");
    store.close();
    ASSERT_EQ(std::rename((drive + ".away").c_str(), drive.c_str()), 0);
    write_file(drive + "/g.bin" + engine_control_suffix, control_data(300000, true));
    ASSERT_TRUE(store.open("local_storage", "5010"));
    store.settle_left_behind();
    EXPECT_EQ(store.judge("away late", on_drive, "g.bin", 300000), claim::foreign_control);

    // Where the engine cannot tell of its opens nothing is watched or proven.
    store.check_engine_opens(false);
    handed_over("unchecked");
    EXPECT_EQ(engine_open("unchecked.bin"), -1);
    EXPECT_TRUE(store.written_by_engine("unchecked"));
}

// A start no engine took gives back the empty file made for it: the very
// file, empty and as made, goes with its record, also from the database; any
// other file of the row (one written or touched since, with control data
// beside it, whole, or another in its place) stays and is settled.
TEST(DownloadFileRecords, AStartNoEngineTookTakesBackOnlyTheEmptyFileItMade) {
    struct take_back_case {
        const char* why;
        std::function<void(download_file_records&, const std::string& path)> since;
        bool gone;
    };
    const take_back_case cases[] = {
        {"as made", [](download_file_records&, const std::string&) {}, true},
        {"written since", [](download_file_records&, const std::string& path) { write_file(path, "x"); },
         false},
        {"touched since", [](download_file_records&, const std::string& path) { touch_later(path); }, false},
        {"control data beside",
         [](download_file_records&, const std::string& path) {
             write_file(path + engine_control_suffix, "control");
         },
         false},
        {"whole", [](download_file_records& store, const std::string&) { store.mark_whole("r"); }, false},
        {"another in its place",
         [](download_file_records&, const std::string& path) {
             write_file(path + ".new", "");
             std::rename((path + ".new").c_str(), path.c_str());
         },
         false},
    };
    for (const take_back_case& c : cases) {
        SCOPED_TRACE(c.why);
        test_support::temp_folder dir;
        const download_folder folder(dir.path, dir.path);
        const std::string path = dir.path + "/f.bin";
        download_file_records store;
        ASSERT_TRUE(store.open("local_storage", "5004"));
        file_state made;
        ASSERT_TRUE(store.keep("r", folder.create("f.bin", &made), made));
        c.since(store, path);
        store.hand_over("r", dir.path, dir.path, "f.bin", 300000);
        EXPECT_EQ(store.take_back("r"), c.gone);
        EXPECT_EQ(::access(path.c_str(), F_OK) == 0, !c.gone);
        EXPECT_EQ(::access((path + engine_control_suffix).c_str(), F_OK) == 0,
                  std::string(c.why) == "control data beside");
        download_file_records restarted;
        ASSERT_TRUE(restarted.open("local_storage", "5004"));
        for (const download_file_records* records : {&store, &restarted})
            EXPECT_EQ(records->find("r").has_value(), !c.gone);
        if (!c.gone && store.find("r")) {
            EXPECT_FALSE(store.find("r")->held) << "not settled";
        }
        store.forget("r");
    }
}

// A file the engine held when its process ended, or when the user's records
// closed, holds the engine's bytes up to the moment it is next seen: the
// next open of the user's records settles it to the file as it stands, and
// a let-go reported after a log-out is recorded all the same. From there on
// it is judged like any other, with control data or without.
TEST(DownloadFileRecords, AFileLeftInTheEnginesHandsIsSettledAtTheNextOpenOrItsLateLetGo) {
    test_support::temp_folder dir;
    const download_folder folder(dir.path, dir.path);
    {
        sqlite_db db;
        ASSERT_TRUE(db.open("local_storage", "5020"));
        ASSERT_TRUE(db.execute(task_table));
        for (const char* id : {"killed", "bare", "planted", "late", "again"})
            ASSERT_TRUE(db.execute("INSERT INTO tasks VALUES (?, ?, 'file', ?, 'pause', 'download', 300000);",
                                   {std::string(id), std::string(id) + ".bin", dir.path}));
    }
    const std::string engine_bytes(200000, 'e');
    const auto handed = [&](download_file_records& store, const std::string& id, bool control) {
        file_state made;
        ASSERT_TRUE(store.keep(id, folder.create(id + ".bin", &made), made));
        ASSERT_TRUE(store.hand_over(id, dir.path, dir.path, id + ".bin", 300000));
        write_file(dir.path + "/" + id + ".bin", engine_bytes);
        if (control)
            write_file(dir.path + "/" + id + ".bin" + engine_control_suffix, control_data(300000, true));
    };
    {
        download_file_records store;
        ASSERT_TRUE(store.open("local_storage", "5020"));
        handed(store, "killed", true);
        handed(store, "bare", false);
        handed(store, "planted", false);
        // The process is killed here, the engine with it.
    }
    download_file_records store;
    ASSERT_TRUE(store.open("local_storage", "5020"));
    // Settled once the rows are listed, not by the open: no sample is read before.
    ASSERT_TRUE(store.find("killed"));
    EXPECT_TRUE(store.find("killed")->handed);
    store.settle_left_behind();
    EXPECT_FALSE(store.find("killed")->handed);
    EXPECT_EQ(store.find("killed")->at_rest.size, 200000);
    // Written into after the sign-in, its time put back.
    struct stat before {};
    const std::string path = dir.path + "/killed.bin";
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    past_change_time(path);
    write_at(path, 0, "the user's tags!");
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    EXPECT_EQ(store.judge("killed", folder, "killed.bin", 300000), claim::changed);
    // Without control data the engine's bytes cannot be told from the user's.
    EXPECT_TRUE(store.find("bare")->handed);
    EXPECT_EQ(store.judge("bare", folder, "bare.bin", 300000), claim::unverified);
    // Found so, it stays so: control data put beside it since proves nothing.
    write_file(dir.path + "/bare.bin" + engine_control_suffix, control_data(300000, true));
    EXPECT_EQ(store.judge("bare", folder, "bare.bin", 300000), claim::unverified);
    // So from the sign-in on, before its first judge too.
    write_file(dir.path + "/planted.bin" + engine_control_suffix, control_data(300000, true));
    EXPECT_EQ(store.judge("planted", folder, "planted.bin", 300000), claim::unverified);

    // Logged out while the engine still writes: its late let-go is recorded.
    handed(store, "late", true);
    handed(store, "again", true);
    store.close();
    EXPECT_FALSE(store.find("killed")) << "the user's records went";
    write_file(dir.path + "/late.bin", engine_bytes + "last");
    EXPECT_TRUE(store.settle("late"));
    {
        download_file_records other;
        ASSERT_TRUE(other.open("local_storage", "5020"));
        ASSERT_TRUE(other.find("late"));
        EXPECT_FALSE(other.find("late")->handed);
        EXPECT_EQ(other.find("late")->at_rest.size, 200004);
        EXPECT_EQ(other.judge("late", folder, "late.bin", 300000), claim::partial);
    }
    // The same user back before the engine let go: still the engine's.
    ASSERT_TRUE(store.open("local_storage", "5020"));
    ASSERT_TRUE(store.find("again"));
    EXPECT_TRUE(store.find("again")->held);
    write_file(dir.path + "/again.bin", engine_bytes + "more");
    EXPECT_EQ(store.judge("again", folder, "again.bin", 300000), claim::partial);
    ASSERT_TRUE(store.settle("again"));
    EXPECT_EQ(store.find("again")->at_rest.size, 200004);
}

// The engine lets go of a paused file late, after a log-out: the user's
// records it holds stay held, and their database open, whoever signs in
// meanwhile. The user back before the let-go finds the file still the
// engine's, its last bytes included; a let-go while another user is signed
// in is recorded in the first user's database, so that an edit made after it
// is the user's at their next sign-in.
TEST(DownloadFileRecords, TheEnginesFilesStayHeldWhoeverSignsInUntilItLetsGo) {
    struct late_case {
        const char* what;
        bool back_before_let_go;
    };
    const late_case cases[] = {{"back before the let-go", true},
                               {"let go while another user is signed in, then edited", false}};
    for (const late_case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case its two users.
        const std::string first = c.back_before_let_go ? "5040" : "5042",
                          second = c.back_before_let_go ? "5041" : "5043";
        test_support::temp_folder dir;
        const download_folder folder(dir.path, dir.path);
        const std::string path = dir.path + "/f.bin", engine_bytes(200000, 'e');
        {
            sqlite_db db;
            ASSERT_TRUE(db.open("local_storage", first));
            ASSERT_TRUE(db.execute(task_table));
            ASSERT_TRUE(
                db.execute("INSERT INTO tasks VALUES ('r', 'f.bin', 'file', ?, 'pause', 'download', "
                           "300000);",
                           {dir.path}));
        }
        download_file_records store;
        ASSERT_TRUE(store.open("local_storage", first));
        file_state made;
        ASSERT_TRUE(store.keep("r", folder.create("f.bin", &made), made));
        ASSERT_TRUE(store.hand_over("r", dir.path, dir.path, "f.bin", 300000));
        write_file(path, engine_bytes);
        write_file(path + engine_control_suffix, control_data(300000, true));
        // Paused, signed out before the engine let go, another user signed in.
        store.close();
        ASSERT_TRUE(store.open("local_storage", second));
        store.settle_left_behind();
        EXPECT_FALSE(store.find("r"));
        if (c.back_before_let_go) {
            store.close();
            ASSERT_TRUE(store.open("local_storage", first));
            store.settle_left_behind();
            ASSERT_TRUE(store.find("r"));
            EXPECT_TRUE(store.find("r")->held) << "settled as it stood while the engine held it";
            write_file(path, engine_bytes + "last");
            ASSERT_TRUE(store.settle("r"));
            EXPECT_EQ(store.find("r")->at_rest.size, 200004);
            EXPECT_EQ(store.judge("r", folder, "f.bin", 300000), claim::partial);
        } else {
            write_file(path, engine_bytes + "last");
            EXPECT_TRUE(store.settle("r")) << "the let-go was not recorded";
            EXPECT_FALSE(store.find("r")) << "another user's record";
            past_change_time(path);
            write_at(path, 0, "the user's tags!");
            store.close();
            ASSERT_TRUE(store.open("local_storage", first));
            store.settle_left_behind();
            EXPECT_EQ(store.judge("r", folder, "f.bin", 300000), claim::changed);
        }
        store.close();
    }
}

// A file left in the engine's hands by a process that ended, whose folder is
// away when the user next signs in (a drive not mounted): what it holds once
// the folder is back may be anyone's. Its record is proof only as last
// recorded, with or without control data, now and after a restart;
// otherwise the file is kept unverified.
TEST(DownloadFileRecords, AFileAwayAtTheSignInIsSettledOnlyAsLastRecorded) {
    struct away_case {
        const char* what;
        bool engine_wrote;
        bool edited_while_away;
        claim expected;
        // Control data put beside it once it is back.
        bool planted = false;
    };
    const away_case cases[] = {
        {"written by the engine, edited while away", true, true, claim::unverified},
        {"written by the engine, untouched", true, false, claim::unverified},
        {"never written", false, false, claim::engine},
        {"never written, control data planted", false, false, claim::foreign_control, true},
    };
    for (const away_case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string user = "505" + std::to_string(&c - cases);
        test_support::temp_folder dir;
        const std::string drive = dir.path + "/drive", path = drive + "/f.bin";
        ASSERT_EQ(::mkdir(drive.c_str(), 0700), 0);
        const download_folder folder(drive, drive);
        {
            sqlite_db db;
            ASSERT_TRUE(db.open("local_storage", user));
            ASSERT_TRUE(db.execute(task_table));
            ASSERT_TRUE(
                db.execute("INSERT INTO tasks VALUES ('r', 'f.bin', 'file', ?, 'pause', 'download', "
                           "300000);",
                           {drive}));
            download_file_records store;
            ASSERT_TRUE(store.open("local_storage", user));
            file_state made;
            ASSERT_TRUE(store.keep("r", folder.create("f.bin", &made), made));
            ASSERT_TRUE(store.hand_over("r", drive, drive, "f.bin", 300000));
            if (c.engine_wrote) {
                write_file(path, std::string(200000, 'e'));
                write_file(path + engine_control_suffix, control_data(300000, true));
            }
            // Killed while the engine held the file.
        }
        ASSERT_EQ(std::rename(drive.c_str(), (drive + ".away").c_str()), 0);
        {
            download_file_records store;
            ASSERT_TRUE(store.open("local_storage", user));
            store.settle_left_behind();
            if (c.edited_while_away) {
                past_change_time(drive + ".away/f.bin");
                write_at(drive + ".away/f.bin", 0, "the user's tags!");
            }
            ASSERT_EQ(std::rename((drive + ".away").c_str(), drive.c_str()), 0);
            if (c.planted) write_file(path + engine_control_suffix, control_data(300000, true));
            EXPECT_EQ(store.judge("r", folder, "f.bin", 300000), c.expected);
        }
        download_file_records restarted;
        ASSERT_TRUE(restarted.open("local_storage", user));
        restarted.settle_left_behind();
        EXPECT_EQ(restarted.judge("r", folder, "f.bin", 300000), c.expected) << "after a restart";
    }
}

// The engine deletes a finished download's control data before it reports the
// finish: the whole file is recorded whole then, so a process ended in
// between finds it finished; a file short of the download's size is not.
TEST(DownloadFileRecords, AFileWholeAsItsControlDataGoesIsRecordedWhole) {
    test_support::temp_folder dir;
    const download_folder folder(dir.path, dir.path);
    {
        download_file_records store;
        ASSERT_TRUE(store.open("local_storage", "5021"));
        for (const char* id : {"done", "short"}) {
            file_state made;
            ASSERT_TRUE(store.keep(id, folder.create(std::string(id) + ".bin", &made), made));
            ASSERT_TRUE(store.hand_over(id, dir.path, dir.path, std::string(id) + ".bin", 100));
        }
        write_file(dir.path + "/done.bin", std::string(100, 'd'));
        write_file(dir.path + "/short.bin", std::string(99, 's'));
        store.control_data_going(dir.path + "//done.bin.aria2");
        store.control_data_going(dir.path + "//short.bin.aria2");
        store.control_data_going(dir.path + "//done.bin");
        EXPECT_TRUE(store.find("done")->whole);
        EXPECT_FALSE(store.find("short")->whole);
        // The process ends before the engine's report.
    }
    download_file_records store;
    ASSERT_TRUE(store.open("local_storage", "5021"));
    EXPECT_EQ(store.judge("done", folder, "done.bin", 100), claim::whole);
    EXPECT_EQ(store.judge("short", folder, "short.bin", 100), claim::unverified);
}

// The engine takes the control data beside a file for what it wrote: it is
// handed only what the client last left there with the row's file (that very
// file, its owner and bytes as then), and none beside a file just made. Any
// other (planted, copied over it, another user's, or written since) keeps the
// row from the engine; without any, the engine starts the file anew.
TEST(DownloadFileRecords, TheEngineIsHandedOnlyTheControlDataTheClientLeftBesideTheFile) {
    test_support::temp_folder dir;
    const download_folder folder(dir.path, dir.path);
    const std::string path = dir.path + "/f.bin", control = path + engine_control_suffix;
    const std::string engine_bytes(200000, 'e');
    struct change {
        const char* what;
        std::function<void()> make;
        claim expected;
    };
    const change changes[] = {
        {"untouched", [] {}, claim::partial},
        {"read", [&] { std::ifstream(control).get(); }, claim::partial},
        {"gone", [&] { ::unlink(control.c_str()); }, claim::engine},
        {"the same bytes moved over it",
         [&] {
             write_file(control + ".other", control_data(300000, true));
             ASSERT_EQ(::rename((control + ".other").c_str(), control.c_str()), 0);
         },
         claim::foreign_control},
        {"written in place", [&] { write_at(control, 30, std::string(8, '\xff')); }, claim::foreign_control},
        {"the same bytes written into it",
         [&] {
             past_change_time(control);
             write_file(control, control_data(300000, true));
         },
         claim::foreign_control},
        {"another user's",
         [&] {
             if (::geteuid() != 0 || ::chown(control.c_str(), 4321, 4321) != 0)
                 write_at(control, 30, std::string(8, '\xff'));
         },
         claim::foreign_control},
    };
    for (const bool restarted : {false, true})
        for (const change& c : changes) {
            SCOPED_TRACE(std::string(c.what) + (restarted ? ", after a restart" : ""));
            const std::string id = std::string(restarted ? "again " : "r ") + c.what;
            download_file_records store;
            ASSERT_TRUE(store.open("local_storage", "5040"));
            ::unlink(path.c_str());
            ::unlink(control.c_str());
            file_state made;
            ASSERT_TRUE(store.keep(id, folder.create("f.bin", &made), made));
            ASSERT_TRUE(store.hand_over(id, dir.path, dir.path, "f.bin", 300000));
            write_file(path, engine_bytes);
            write_file(control, control_data(300000, true));
            ASSERT_TRUE(store.settle(id));
            c.make();
            if (!restarted) {
                EXPECT_EQ(store.judge(id, folder, "f.bin", 300000), c.expected);
                continue;
            }
            download_file_records after;
            ASSERT_TRUE(after.open("local_storage", "5040"));
            EXPECT_EQ(after.judge(id, folder, "f.bin", 300000), c.expected);
        }

    // A mark an earlier version stored, without the control file's time,
    // still knows its control data.
    {
        download_file_records store;
        ASSERT_TRUE(store.open("local_storage", "5040"));
        ::unlink(path.c_str());
        ::unlink(control.c_str());
        file_state made;
        ASSERT_TRUE(store.keep("earlier", folder.create("f.bin", &made), made));
        ASSERT_TRUE(store.hand_over("earlier", dir.path, dir.path, "f.bin", 300000));
        write_file(path, engine_bytes);
        write_file(control, control_data(300000, true));
        ASSERT_TRUE(store.settle("earlier"));
        sqlite_db db;
        ASSERT_TRUE(db.open("local_storage", "5040"));
        ASSERT_TRUE(
            db.execute("UPDATE download_files SET control = substr(control, 1, instr(control, '@') - 1) "
                       "WHERE res_id = 'earlier';"));
    }
    {
        download_file_records after;
        ASSERT_TRUE(after.open("local_storage", "5040"));
        EXPECT_EQ(after.judge("earlier", folder, "f.bin", 300000), claim::partial);
        write_at(control, 30, std::string(8, '\xff'));
        EXPECT_EQ(after.judge("earlier", folder, "f.bin", 300000), claim::foreign_control);
    }

    // Beside a file just made, or one the engine left without any, control
    // data put there since is no one's the engine may read.
    download_file_records store;
    ASSERT_TRUE(store.open("local_storage", "5040"));
    ::unlink(path.c_str());
    ::unlink(control.c_str());
    file_state made;
    ASSERT_TRUE(store.keep("made", folder.create("f.bin", &made), made));
    write_file(control, control_data(300000, true));
    EXPECT_EQ(store.judge("made", folder, "f.bin", 300000), claim::foreign_control);
    ::unlink(control.c_str());
    ASSERT_TRUE(store.hand_over("made", dir.path, dir.path, "f.bin", 300000));
    write_file(path, engine_bytes);
    ASSERT_TRUE(store.settle("made"));
    write_file(control, control_data(300000, true));
    EXPECT_EQ(store.judge("made", folder, "f.bin", 300000), claim::foreign_control);
    // While the engine holds the file, what it writes beside it is its own.
    ASSERT_TRUE(store.hand_over("made", dir.path, dir.path, "f.bin", 300000));
    EXPECT_EQ(store.judge("made", folder, "f.bin", 300000), claim::partial);

    // A second word of letting go (a paused download removed) tells nothing
    // of a file the engine no longer held: control data put there since
    // stays no one's the engine may read.
    write_file(control, control_data(300000, true));
    ASSERT_TRUE(store.settle("made"));
    write_file(control + ".other", control_data(300000, true));
    ASSERT_EQ(::rename((control + ".other").c_str(), control.c_str()), 0);
    store.settle("made");
    EXPECT_EQ(store.judge("made", folder, "f.bin", 300000), claim::foreign_control);
}

// The row's file went and its control data stayed: only the very control
// data the client left with that file goes with it; any other there is not
// the row's. While the engine holds a row's file, its control files' names
// are the engine's: no row's file is made there.
TEST(DownloadFileRecords, KnowTheControlDataLeftWithAFileThatWentAndTheNamesTheEngineHolds) {
    test_support::temp_folder dir;
    const download_folder folder(dir.path, dir.path);
    const std::string path = dir.path + "/m.bin", control = path + engine_control_suffix;
    download_file_records store;
    ASSERT_TRUE(store.open("local_storage", "5041"));
    file_state made;
    ASSERT_TRUE(store.keep("m", folder.create("m.bin", &made), made));
    ASSERT_TRUE(store.hand_over("m", dir.path, dir.path, "m.bin", 300000));
    for (const char* name : {"m.bin.aria2", "m.bin.aria2__temp"})
        EXPECT_TRUE(store.engine_side_name(dir.path + "/", name)) << name;
    for (const char* name : {"m.bin", "n.bin.aria2", "m.bin.aria2.aria2", ".aria2"})
        EXPECT_FALSE(store.engine_side_name(dir.path, name)) << name;
    write_file(path, std::string(200000, 'e'));
    write_file(control, control_data(300000, true));
    ASSERT_TRUE(store.settle("m"));
    EXPECT_FALSE(store.engine_side_name(dir.path, "m.bin.aria2")) << "let go of";

    ::unlink(path.c_str());
    EXPECT_TRUE(store.own_control_data("m", folder, "m.bin"));
    EXPECT_FALSE(store.own_control_data("other", folder, "m.bin")) << "no record";
    download_file_records restarted;
    ASSERT_TRUE(restarted.open("local_storage", "5041"));
    EXPECT_TRUE(restarted.own_control_data("m", folder, "m.bin"));
    write_at(control, 30, std::string(8, '\xff'));
    EXPECT_FALSE(restarted.own_control_data("m", folder, "m.bin")) << "written since";
    ::unlink(control.c_str());
    EXPECT_FALSE(restarted.own_control_data("m", folder, "m.bin")) << "none";
}

namespace {

// A small ext2 file system with 128-byte inodes (as an old ext3 disk), whose
// times are whole seconds, mounted for the test and gone with it. Needs root.
struct whole_second_file_system {
    test_support::temp_folder holder;
    std::string path;
    whole_second_file_system() {
        const std::string image = holder.path + "/disk.img", mount_point = holder.path + "/disk";
        std::filesystem::create_directories(mount_point);
        if (::geteuid() == 0 &&
            std::system(("truncate -s 8M " + image + " && mkfs.ext2 -q -F -I 128 " + image +
                         " >/dev/null 2>&1 && mount -o loop " + image + " " + mount_point + " 2>/dev/null")
                            .c_str()) == 0)
            path = mount_point;
    }
    ~whole_second_file_system() {
        if (!path.empty()) std::system(("umount " + path).c_str());
    }
};

}  // namespace

// Where the file system keeps whole seconds, a write within the second of the
// file's last change leaves its size and times as they were: the sample of
// its bytes is compared always, with control data or without.
TEST(DownloadFileRecords, OnWholeSecondTimesAWriteWithinTheSecondIsSeen) {
    const whole_second_file_system disk;
    if (disk.path.empty()) GTEST_SKIP() << "no ext2 file system can be mounted here (needs root)";
    const download_folder folder(disk.path, disk.path);
    const std::string path = disk.path + "/f.bin", control = path + engine_control_suffix;
    const std::string engine_bytes(300000, 'e');
    struct edit {
        const char* what;
        const char* bytes;
        claim with_control, without_control;
    };
    const edit edits[] = {
        {"untouched", "", claim::partial, claim::engine},
        {"16 bytes at 0", "the user's tags!", claim::changed, claim::changed},
    };
    for (const bool with_control : {true, false})
        for (const edit& e : edits) {
            SCOPED_TRACE(std::string(e.what) + (with_control ? ", with control data" : ""));
            download_file_records store;
            ASSERT_TRUE(store.open("local_storage", "5042"));
            const std::string id = std::string(with_control ? "c " : "") + e.what;
            // The edit must fall within the second the engine left the file
            // in: a second that turned in between is tried again.
            for (bool within = false; !within;) {
                ::unlink(path.c_str());
                ::unlink(control.c_str());
                file_state made;
                ASSERT_TRUE(store.keep(id, folder.create("f.bin", &made), made));
                ASSERT_TRUE(store.hand_over(id, disk.path, disk.path, "f.bin", 300000));
                write_file(path, engine_bytes);
                if (with_control) write_file(control, control_data(300000, true));
                ASSERT_TRUE(store.settle(id));
                if (*e.bytes) write_at(path, 0, e.bytes);
                int64_t changed_now = -1;
                file_state now;
                folder.identity("f.bin", &now, &changed_now);
                within = now == store.find(id)->at_rest && changed_now == store.find(id)->changed_ns;
            }
            EXPECT_EQ(store.judge(id, folder, "f.bin", 300000),
                      with_control ? e.with_control : e.without_control);
        }
}

// Killed in its first tenths, the engine leaves the file it was handed empty
// at its full length with no byte written and no control data (or only a
// save of it never finished): nothing there is anyone's, and it downloads
// again. Any byte in it, or a length the engine never gave it, leaves it
// unverified.
TEST(DownloadFileRecords, AFileTheEngineOnlyMadeItsFullLengthBeforeAKillDownloadsAgain) {
    test_support::temp_folder dir;
    const download_folder folder(dir.path, dir.path);
    const std::string path = dir.path + "/z.bin";
    constexpr int64_t size = 6 * 1024 * 1024;
    struct left {
        const char* what;
        std::function<void()> make;
        claim expected;
    };
    const left lefts[] = {
        {"its full length", [] {}, claim::engine},
        {"its full length, a save of control data begun", [&] { write_file(path + ".aria2__temp", ""); },
         claim::engine},
        {"a byte near its end", [&] { write_at(path, size - 10, "x"); }, claim::unverified},
        {"a byte at its start", [&] { write_at(path, 0, "x"); }, claim::unverified},
        {"longer than the download", [&] { ASSERT_EQ(::truncate(path.c_str(), size + 1), 0); },
         claim::unverified},
    };
    for (const left& l : lefts) {
        SCOPED_TRACE(l.what);
        const std::string id = l.what;
        ::unlink(path.c_str());
        ::unlink((path + ".aria2__temp").c_str());
        {
            download_file_records store;
            ASSERT_TRUE(store.open("local_storage", "5043"));
            file_state made;
            ASSERT_TRUE(store.keep(id, folder.create("z.bin", &made), made));
            ASSERT_TRUE(store.hand_over(id, dir.path, dir.path, "z.bin", size));
            ASSERT_EQ(::truncate(path.c_str(), size), 0);
            l.make();
            // Killed here, with the engine.
        }
        download_file_records store;
        ASSERT_TRUE(store.open("local_storage", "5043"));
        EXPECT_EQ(store.judge(id, folder, "z.bin", size), l.expected);
    }
}

// A download that finishes while its record cannot be stored keeps its
// control data: ended then, the next start has the engine continue (and so
// finish) the file rather than find it unverified. Every record the store
// could not write is stored once it can, in order, and the control data goes
// only then.
TEST(DownloadFileRecords, AFinishedDownloadKeepsItsControlDataUntilItsWholeRecordIsStored) {
    test_support::temp_folder dir;
    const download_folder folder(dir.path, dir.path);
    const std::string control = dir.path + "/done.bin" + engine_control_suffix;
    {
        download_file_records store;
        ASSERT_TRUE(store.open("local_storage", "5031"));
        for (const char* id : {"done", "paused"}) {
            file_state made;
            ASSERT_TRUE(store.keep(id, folder.create(std::string(id) + ".bin", &made), made));
            ASSERT_TRUE(store.hand_over(id, dir.path, dir.path, std::string(id) + ".bin", 100));
        }
        write_file(dir.path + "/done.bin", std::string(100, 'd'));
        write_file(control, control_data(100, true));
        write_file(dir.path + "/paused.bin", std::string(50, 'p'));
        {
            no_room full;
            EXPECT_FALSE(store.control_data_going(dir.path + "//done.bin.aria2"));
            EXPECT_FALSE(store.settle("paused"));
            // No engine is handed a file while its record waits.
            EXPECT_FALSE(store.hand_over("paused", dir.path, dir.path, "paused.bin", 100));
            EXPECT_FALSE(store.store_unstored());
            full.end();
            EXPECT_TRUE(std::filesystem::exists(control)) << "went with its record unstored";
            // Ended now: the next start continues the file.
            download_file_records next;
            ASSERT_TRUE(next.open("local_storage", "5031"));
            EXPECT_EQ(next.judge("done", folder, "done.bin", 100), claim::partial);
        }
        EXPECT_TRUE(store.store_unstored());
        EXPECT_FALSE(std::filesystem::exists(control));
    }
    // The paused file was let go of, and no hand-over refused is stored: a
    // change made to it now is the user's.
    write_at(dir.path + "/paused.bin", 0, "the user's");
    touch_later(dir.path + "/paused.bin");
    download_file_records store;
    ASSERT_TRUE(store.open("local_storage", "5031"));
    EXPECT_EQ(store.judge("done", folder, "done.bin", 100), claim::whole);
    EXPECT_EQ(store.judge("paused", folder, "paused.bin", 100), claim::changed);
}
