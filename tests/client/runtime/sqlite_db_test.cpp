#include "runtime/sqlite_db.h"

#include "runtime/file_helpers.h"
#include "runtime/storage_fault.h"
#include "test_io.h"
#include "wait.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

mode_t mode_of(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Each test opens a user folder of its own under the shared data folder.
class SqliteDb : public ::testing::Test {
protected:
    void SetUp() override {
        static std::atomic<int> next{1000};
        folder = std::to_string(next++);
        ASSERT_TRUE(db.open("local_storage", folder));
        ASSERT_TRUE(db.execute("CREATE TABLE tasks (id INTEGER, name TEXT, size INTEGER);"));
    }

    int64_t count(const std::string& table) {
        sqlite_values out;
        db.query("SELECT COUNT(*) FROM " + table + ";", out);
        return out.size() == 1 ? sqlite_value_int64(out[0]) : -1;
    }

    std::string folder;
    sqlite_db db;
};

}  // namespace

TEST(SqliteDbOpen, CreatesAPrivateFolderAndEmptyFile) {
    const std::string folder = get_data_directory() + "/424242";
    ASSERT_FALSE(path_exists(folder));
    sqlite_db db;
    ASSERT_TRUE(db.open("local_storage", "424242"));
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_EQ(mode_of(folder + "/local_storage"), 0600u);
    EXPECT_EQ(get_file_size(folder + "/local_storage"), 0u);
    EXPECT_FALSE(db.table_exists("tasks"));
    EXPECT_FALSE(db.table_exists("sqlite_master"));
    EXPECT_TRUE(db.open("other", "elsewhere"));  // already open: kept as is
    EXPECT_FALSE(path_exists(get_data_directory() + "/elsewhere"));
}

// The folders and files below the data folder are the client's own: a link
// planted in place of the user's folder or of the database file is refused,
// and nothing is made or written where it leads.
TEST(SqliteDbOpen, ALinkPlantedBelowTheDataFolderIsRefused) {
    const std::string data = get_data_directory();
    const std::string outside = data + "/../outside_" + std::to_string(::getpid());
    ASSERT_EQ(::mkdir(outside.c_str(), 0700), 0);
    { std::ofstream(outside + "/victim") << "the user's"; }
    ASSERT_EQ(::mkdir((data + "/424244").c_str(), 0700), 0);
    ASSERT_EQ(symlink(outside.c_str(), (data + "/424245").c_str()), 0);
    ASSERT_EQ(symlink((outside + "/victim").c_str(), (data + "/424244/local_storage").c_str()), 0);
    for (const char* folder : {"424244", "424245"}) {
        sqlite_db db;
        EXPECT_FALSE(db.open("local_storage", folder)) << folder;
        EXPECT_FALSE(db.is_open()) << folder;
    }
    EXPECT_EQ(test_support::read_file(outside + "/victim"), "the user's");
    EXPECT_FALSE(path_exists(outside + "/local_storage")) << "made through the planted folder";
}

TEST(SqliteDbOpen, ClosedDatabaseFailsEverythingAndEmptiesTheStream) {
    sqlite_db db;
    for (const char* folder : {"..", ".", "a/b", ""})
        EXPECT_FALSE(db.open("local_storage", folder)) << folder;
    EXPECT_FALSE(db.open("../escape", "424243"));
    EXPECT_FALSE(db.is_open());
    EXPECT_FALSE(db.execute("SELECT 1;"));
    sqlite_values out;
    std::ostringstream sql;
    sql << "SELECT 1;";
    EXPECT_FALSE(db.query(sql, out));
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(sql.str(), "");
    EXPECT_FALSE(db.table_exists("tasks"));
    EXPECT_FALSE(db.column_exists("tasks", "id"));
    EXPECT_EQ(db.commit(), 0);
}

TEST_F(SqliteDb, BoundValuesNeverChangeTheStatement) {
    const std::string evil = "x'); DROP TABLE tasks; --\"中";
    ASSERT_TRUE(
        db.execute("INSERT INTO tasks (id, name, size) VALUES (?, ?, ?);", {int64_t{1}, evil, int64_t{-7}}));
    EXPECT_TRUE(db.table_exists("tasks"));
    sqlite_values out;
    ASSERT_TRUE(db.query("SELECT id, name, size FROM tasks WHERE name = ?;", out, {evil}));
    EXPECT_EQ(out, (sqlite_values{int64_t{1}, evil, int64_t{-7}}));
    EXPECT_FALSE(db.table_exists("tasks' OR '1'='1"));

    // Parameters must match the statement's placeholders.
    EXPECT_FALSE(db.execute("INSERT INTO tasks (id) VALUES (?);"));
    EXPECT_FALSE(db.execute("INSERT INTO tasks (id) VALUES (?);", {int64_t{1}, int64_t{2}}));
    EXPECT_EQ(count("tasks"), 1);
}

TEST_F(SqliteDb, EveryColumnKeepsItsPlaceInTheFlatList) {
    ASSERT_TRUE(db.execute("CREATE TABLE mixed (a, b, c, d, e);"));
    ASSERT_TRUE(db.execute("INSERT INTO mixed VALUES (1, NULL, 2.5, x'00ff', 'z');"));
    ASSERT_TRUE(
        db.execute("INSERT INTO mixed VALUES (?, ?, 3, '', NULL);", {std::monostate{}, std::string("t")}));
    sqlite_values out{std::string("kept")};  // results are appended
    ASSERT_TRUE(db.query("SELECT a, b, c, d, e FROM mixed ORDER BY rowid;", out));
    const sqlite_values expected = {std::string("kept"), int64_t{1},       std::monostate{}, std::monostate{},
                                    std::monostate{},    std::string("z"), std::monostate{}, std::string("t"),
                                    int64_t{3},          std::string(""),  std::monostate{}};
    EXPECT_EQ(out, expected);
    EXPECT_EQ(sqlite_value_text(out[5]), "z");
    EXPECT_EQ(sqlite_value_int64(out[5]), 0);
    EXPECT_EQ(sqlite_value_text(out[1]), "");
    sqlite_db::clear_result(out);
    EXPECT_TRUE(out.empty());
}

TEST_F(SqliteDb, QueryEndsAtTheLastRowAndRunsTheStatementOnce) {
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(db.execute("INSERT INTO tasks (id, name, size) VALUES (?, 'n', 0);", {int64_t{i}}));
    }
    sqlite_values out;
    ASSERT_TRUE(db.query("SELECT id FROM tasks ORDER BY id;", out));
    EXPECT_EQ(out, (sqlite_values{int64_t{0}, int64_t{1}, int64_t{2}}));

    out.clear();
    EXPECT_TRUE(db.query("INSERT INTO tasks (id, name, size) VALUES (9, 'once', 0);", out));
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(count("tasks"), 4);

    out.clear();
    EXPECT_TRUE(db.query("SELECT id FROM tasks WHERE id > 100;", out));
    EXPECT_TRUE(out.empty());
}

TEST_F(SqliteDb, TheStatementStreamIsEmptiedInEveryCase) {
    sqlite_values out;
    std::ostringstream sql;
    sql << "SELECT COUNT(*) FROM tasks;";
    EXPECT_TRUE(db.query(sql, out));
    EXPECT_EQ(sql.str(), "");
    EXPECT_EQ(out, (sqlite_values{int64_t{0}}));
    sql << "SELECT nonsense FROM nowhere;";
    EXPECT_FALSE(db.query(sql, out));
    EXPECT_EQ(sql.str(), "");
    sql << "SELECT 5;";  // the same stream builds the next statement
    EXPECT_TRUE(db.query(sql, out));
    EXPECT_EQ(out, (sqlite_values{int64_t{0}, int64_t{5}}));
}

TEST_F(SqliteDb, ExecuteRunsOnlyTheFirstStatement) {
    EXPECT_TRUE(db.execute("INSERT INTO tasks (id) VALUES (1); INSERT INTO tasks (id) VALUES (2);"));
    EXPECT_EQ(count("tasks"), 1);
    EXPECT_FALSE(db.execute(""));
    EXPECT_FALSE(db.execute("   "));
    EXPECT_FALSE(db.execute("NOT SQL AT ALL;"));
    EXPECT_FALSE(db.execute("INSERT INTO missing (id) VALUES (1);"));
}

TEST_F(SqliteDb, ColumnsAndTables) {
    EXPECT_TRUE(db.table_exists("tasks"));
    EXPECT_FALSE(db.table_exists("task"));
    EXPECT_FALSE(db.table_exists(""));
    EXPECT_TRUE(db.column_exists("tasks", "size"));  // an empty table still names its columns
    EXPECT_FALSE(db.column_exists("tasks", "Size"));
    EXPECT_FALSE(db.column_exists("tasks", "missing"));
    EXPECT_FALSE(db.column_exists("missing", "id"));
    EXPECT_FALSE(db.column_exists("", "id"));
    EXPECT_FALSE(db.column_exists("tasks; DROP TABLE tasks", "id"));
    EXPECT_TRUE(db.table_exists("tasks"));
}

TEST_F(SqliteDb, CommitEndsATransactionOthersThenSee) {
    ASSERT_TRUE(db.execute("BEGIN;"));
    ASSERT_TRUE(db.execute("INSERT INTO tasks (id) VALUES (5);"));
    EXPECT_EQ(db.commit(), SQLITE_OK);
    EXPECT_NE(db.commit(), SQLITE_OK);  // no transaction left

    sqlite_db other;
    ASSERT_TRUE(other.open("local_storage", folder));
    sqlite_values out;
    ASSERT_TRUE(other.query("SELECT id FROM tasks;", out));
    EXPECT_EQ(out, (sqlite_values{int64_t{5}}));
}

TEST_F(SqliteDb, AWriteThatMeetsAnotherObjectsTransactionWaitsInsteadOfGettingLost) {
    sqlite_db other;
    ASSERT_TRUE(other.open("local_storage", folder));
    ASSERT_TRUE(db.execute("BEGIN IMMEDIATE;"));
    ASSERT_TRUE(db.execute("INSERT INTO tasks (id) VALUES (1);"));
    bool written = false;
    std::atomic<pid_t> writer_id{0};
    std::thread writer([&] {
        writer_id = ::gettid();
        written = other.execute("INSERT INTO tasks (id) VALUES (2);");
    });
    // The writer has met the lock once it sleeps in SQLite's busy wait.
    const auto sleeping = [&] {
        const std::string call =
            test_support::read_file("/proc/self/task/" + std::to_string(writer_id.load()) + "/syscall");
        const std::string number = call.substr(0, call.find(' '));
        return writer_id != 0 &&
               (number == std::to_string(SYS_nanosleep) || number == std::to_string(SYS_clock_nanosleep));
    };
    EXPECT_TRUE(test_support::eventually(sleeping));
    EXPECT_EQ(db.commit(), SQLITE_OK);
    writer.join();
    EXPECT_TRUE(written);
    EXPECT_EQ(count("tasks"), 2);
}

TEST_F(SqliteDb, CloseThenOpenAnotherUsersFile) {
    db.close();
    EXPECT_FALSE(db.is_open());
    EXPECT_FALSE(db.table_exists("tasks"));
    db.close();  // closing twice is harmless
    ASSERT_TRUE(db.open("tasks_info", folder + "0"));
    EXPECT_FALSE(db.table_exists("tasks"));
    db.close();
    ASSERT_TRUE(db.open("local_storage", folder));
    EXPECT_TRUE(db.table_exists("tasks"));
}

// With the checkpoints in the background, the commits leave the log to grow
// and the object's own connection copies it into the file: the file grows
// while no commit checkpoints, and every row is there after a reopen.
TEST_F(SqliteDb, TheLogIsCopiedIntoTheFileInTheBackground) {
    const std::string file = get_data_directory() + "/" + folder + "/local_storage";
    ASSERT_TRUE(db.execute("PRAGMA journal_mode=WAL;"));
    ASSERT_TRUE(db.checkpoint_in_background(8));
    EXPECT_FALSE(db.checkpoint_in_background(8));  // one is enough
    const auto before = get_file_size(file);
    const std::string name(2000, 'n');
    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE(db.execute("INSERT INTO tasks VALUES (?, ?, ?);", {int64_t{i}, name, int64_t{i}}));
    EXPECT_TRUE(test_support::eventually([&] { return get_file_size(file) > before + 200 * 2000; }));
    db.close();
    EXPECT_FALSE(db.checkpoint_in_background(8));
    ASSERT_TRUE(db.open("local_storage", folder));
    EXPECT_EQ(count("tasks"), 200);
}

// A database whose storage takes no more pages (as a full disk) until room
// is made again; its owner keeps what the storage cannot take.
class SqliteDbFilled : public SqliteDb {
protected:
    void SetUp() override {
        SqliteDb::SetUp();
        db.keep_unstored_writes();
        ASSERT_TRUE(db.execute("INSERT INTO tasks VALUES (0, 'first', 0);"));
        sqlite_values pages;
        ASSERT_TRUE(db.query("PRAGMA page_count;", pages));
        ASSERT_EQ(pages.size(), 1u);
        ASSERT_TRUE(
            db.execute("PRAGMA max_page_count = " + std::to_string(sqlite_value_int64(pages[0])) + ";"));
    }
    void make_room() { ASSERT_TRUE(db.execute("PRAGMA max_page_count = 1000000;")); }

    sqlite_values rows() {
        sqlite_values out;
        db.query("SELECT id, size FROM tasks ORDER BY id;", out);
        return out;
    }

    // More than a page: it needs a page the storage does not give.
    const std::string large = std::string(20000, 'x');
};

TEST_F(SqliteDbFilled, AChangeTheStorageCannotTakeIsStoredInOrderOnceItCan) {
    EXPECT_FALSE(db.execute("INSERT INTO tasks VALUES (1, ?, 0);", {large}));
    EXPECT_TRUE(db.holds_unstored());
    // It would fit, but it must not overtake the one kept before it.
    EXPECT_FALSE(db.execute("UPDATE tasks SET size = 7 WHERE id = 1;"));
    EXPECT_FALSE(db.execute("UPDATE tasks SET size = 5 WHERE id = 0;"));
    EXPECT_FALSE(db.store_unstored());
    EXPECT_EQ(rows(), (sqlite_values{int64_t{0}, int64_t{0}}));
    make_room();
    // The next change joins them, and is stored after them.
    EXPECT_FALSE(db.execute("INSERT INTO tasks VALUES (2, 'b', 0);"));
    EXPECT_TRUE(db.store_unstored());
    EXPECT_FALSE(db.holds_unstored());
    EXPECT_EQ(rows(),
              (sqlite_values{int64_t{0}, int64_t{5}, int64_t{1}, int64_t{7}, int64_t{2}, int64_t{0}}));
}

// A transaction is stored whole or kept whole, also one begun while changes
// are kept; one its owner rolls back is neither.
TEST_F(SqliteDbFilled, ATransactionIsKeptWholeAndStoredAfterWhatWasKeptBefore) {
    ASSERT_TRUE(db.execute("BEGIN;"));
    EXPECT_TRUE(db.execute("UPDATE tasks SET size = 1 WHERE id = 0;"));
    EXPECT_FALSE(db.execute("INSERT INTO tasks VALUES (1, ?, 0);", {large}));
    EXPECT_FALSE(db.execute("INSERT INTO tasks VALUES (2, 'b', 0);"));
    EXPECT_FALSE(db.execute("COMMIT;"));
    EXPECT_EQ(rows(), (sqlite_values{int64_t{0}, int64_t{0}}));

    ASSERT_TRUE(db.execute("BEGIN;"));
    EXPECT_FALSE(db.execute("UPDATE tasks SET size = 3 WHERE id = 2;"));
    EXPECT_FALSE(db.execute("COMMIT;"));
    ASSERT_TRUE(db.execute("BEGIN;"));
    EXPECT_FALSE(db.execute("INSERT INTO tasks VALUES (9, 'rolled back', 0);"));
    EXPECT_TRUE(db.execute("ROLLBACK;"));
    EXPECT_EQ(rows(), (sqlite_values{int64_t{0}, int64_t{0}}));

    make_room();
    EXPECT_TRUE(db.store_unstored());
    EXPECT_EQ(rows(),
              (sqlite_values{int64_t{0}, int64_t{1}, int64_t{1}, int64_t{0}, int64_t{2}, int64_t{3}}));
}

// The close is the last chance: what the storage takes by then is stored,
// and what it still cannot take is gone, never given to the next file opened.
TEST_F(SqliteDbFilled, TheCloseStoresWhatTheStorageTakesByThen) {
    for (const bool room : {true, false}) {
        SCOPED_TRACE(room);
        EXPECT_FALSE(db.execute("INSERT INTO tasks VALUES (1, ?, 0);", {large}));
        if (room) make_room();
        db.close();
        EXPECT_FALSE(db.holds_unstored());
        ASSERT_TRUE(db.open("local_storage", folder));
        EXPECT_EQ(count("tasks"), room ? 2 : 1);
        ASSERT_TRUE(db.execute("DELETE FROM tasks WHERE id = 1;"));
        // Full again, without the pages the row freed.
        ASSERT_TRUE(db.execute("VACUUM;"));
        ASSERT_TRUE(db.execute("PRAGMA max_page_count = 1;"));
    }
}

// A failed SQLite call is a fault of the storage, with its cause, only where
// the storage failed: a statement's own error or a lock is none.
TEST(StorageFault, NamesTheCauseOfAFailedCall) {
    struct failure {
        int code;
        int error;
        bool fault;
        storage_fault cause;
    };
    const failure failures[] = {
        {SQLITE_FULL, 0, true, storage_fault::disk_full},
        {SQLITE_IOERR_WRITE, ENOSPC, true, storage_fault::disk_full},
        {SQLITE_IOERR_FSYNC, EDQUOT, true, storage_fault::disk_full},
        {SQLITE_READONLY, 0, true, storage_fault::no_permission},
        {SQLITE_READONLY_DIRECTORY, 0, true, storage_fault::no_permission},
        {SQLITE_CANTOPEN, EACCES, true, storage_fault::no_permission},
        {SQLITE_IOERR_WRITE, EROFS, true, storage_fault::no_permission},
        {SQLITE_CANTOPEN, EISDIR, true, storage_fault::unusable},
        {SQLITE_NOTADB, 0, true, storage_fault::unusable},
        {SQLITE_CORRUPT, 0, true, storage_fault::unusable},
        {SQLITE_BUSY, 0, false, {}},
        {SQLITE_ERROR, 0, false, {}},
        {SQLITE_CONSTRAINT_PRIMARYKEY, 0, false, {}},
    };
    for (const failure& f : failures) {
        SCOPED_TRACE(f.code);
        storage_fault cause = storage_fault::unusable;
        EXPECT_EQ(storage_fault_of(f.code, f.error, cause), f.fault);
        if (f.fault) {
            EXPECT_EQ(cause, f.cause);
        }
    }
}

// A database that cannot be opened, or is none, is told to the database's
// observer; the one notice hears of the first fault after it was set only.
TEST(StorageFault, ADatabaseThatCannotBeUsedIsToldOnceANotice) {
    std::vector<storage_fault> heard;
    set_storage_fault_notice([&](storage_fault fault) { heard.push_back(fault); });
    const std::string data = get_data_directory();
    ASSERT_FALSE(data.empty());
    ASSERT_EQ(::mkdir((data + "/5006").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((data + "/5006/local_storage").c_str(), 0700), 0);
    sqlite_db folder_in_place;
    folder_in_place.on_fault(report_storage_fault);
    EXPECT_FALSE(folder_in_place.open("local_storage", "5006"));
    std::ofstream(data + "/5006/not_a_database") << std::string(4096, 'x');
    sqlite_db none;
    none.on_fault(report_storage_fault);
    ASSERT_TRUE(none.open("not_a_database", "5006"));
    EXPECT_FALSE(none.execute("CREATE TABLE t (x);"));
    ASSERT_EQ(heard.size(), 1u) << "told once";
    EXPECT_EQ(heard[0], storage_fault::unusable);

    set_storage_fault_notice([&](storage_fault fault) { heard.push_back(fault); });
    EXPECT_FALSE(none.execute("CREATE TABLE t (x);"));
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[1], storage_fault::unusable);
    set_storage_fault_notice(nullptr);
}
