// One SQLite database file of the client's data folder.
//
// Values travel as bound parameters ("?" in the SQL text); only fixed table
// and column names of the program are part of SQL texts. The owner
// serialises use of one object; two objects may open the same file.
#pragma once

#include "runtime/storage_fault.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

// A cell of a query result or a bound parameter: empty (NULL, or a cell that
// is neither INTEGER nor TEXT), a 64-bit integer, or UTF-8 text.
using sqlite_value = std::variant<std::monostate, int64_t, std::string>;
using sqlite_values = std::vector<sqlite_value>;

// The cell's integer, else 0; the cell's text, else the empty text.
int64_t sqlite_value_int64(const sqlite_value& cell);
std::string sqlite_value_text(const sqlite_value& cell);

class sqlite_db {
public:
    sqlite_db();
    virtual ~sqlite_db();
    sqlite_db(const sqlite_db&) = delete;
    sqlite_db& operator=(const sqlite_db&) = delete;

    // Opens <data folder>/<folder_name>/<file_name>, creating the folder
    // (0700) and an empty file (0600) when missing. Does nothing when already
    // open. True when the database is open afterwards.
    bool open(const std::string& file_name, const std::string& folder_name);
    bool is_open() const { return handle != nullptr; }
    // Hears of each open, statement or query that failed for a fault of the
    // storage (set before open to hear of a failed open too).
    void on_fault(std::function<void(storage_fault)> observer) { fault_observer = std::move(observer); }

    // Runs the first statement of sql with params bound to its "?" in order
    // (their count must match). False for an empty text, a closed database or
    // a failed step. A statement text is compiled once and kept for the next
    // run of the same text.
    bool execute(const std::string& sql, const sqlite_values& params = {});

    // From now on a change of rows that the storage cannot take (full, or no
    // longer writable) is kept in memory, in order, with the rest of its
    // transaction, and stored at store_unstored() or at the latest at
    // close(). execute() is false for it, as for a write lost; while some
    // are kept, every later change joins them (stored with them, never
    // tried on its own), so no change ever overtakes an earlier one.
    void keep_unstored_writes() { keeping_unstored = true; }
    // A change that is stored now or not at all, never kept: false where the
    // kept ones cannot be stored before it.
    bool execute_now(const std::string& sql, const sqlite_values& params = {});
    // Stores the kept changes, in one transaction; true when none is left.
    bool store_unstored();
    bool holds_unstored() const { return !unstored.empty(); }

    // Runs sql and appends every row, column after column, to out (not
    // cleared first). An INTEGER cell gives an int64_t, a TEXT cell a string,
    // any other cell an empty value, so a row always gives one value per
    // column. False when nothing could be run or a step failed.
    bool query(const std::string& sql, sqlite_values& out, const sqlite_values& params = {});
    // The same for a statement built in a stream, which is emptied afterwards
    // in every case so it can build the next statement.
    bool query(std::ostringstream& sql, sqlite_values& out, const sqlite_values& params = {});
    static void clear_result(sqlite_values& out);

    bool table_exists(const std::string& table);
    // Exact, case-sensitive; works on an empty table.
    bool column_exists(const std::string& table, const std::string& column);
    // Runs "commit;"; the SQLite result, 0 when closed.
    int commit();
    // For a database in write-ahead-log mode: from now on the log is copied
    // back into the file (a checkpoint, which waits for the disk) by a thread
    // of this object over a connection of its own, once the log holds `pages`
    // pages, and no longer by the writer inside its commit. False when it
    // cannot be started (the commits then checkpoint as before).
    bool checkpoint_in_background(int pages = 1000);
    void close();

private:
    struct background_checkpoint;
    // open(), read as it stands where full is set: the disk had no room even
    // to read the database.
    bool open_as(const std::string& file_name, const std::string& folder_name, bool full);
    // The compiled statement of that text (kept); null when it does not compile.
    sqlite3_stmt* statement_of(const std::string& sql);
    void forget_statements();
    // Tells the observer of the connection's last failure when it is a fault of the storage.
    void noticed(int result);
    void noticed_errno(int system_error);
    // A change of rows, as the caller gave it.
    struct write_call {
        std::string sql;
        sqlite_values params;
    };
    // Runs the statement, telling the observer of its failure: SQLITE_OK, or
    // the failure's result code.
    int run(const std::string& sql, const sqlite_values& params);
    bool storage_failed(int result) const;
    bool execute_kept(const std::string& sql, const sqlite_values& params);
    // The caller's transaction: its writes kept until it commits.
    bool begin_transaction(const std::string& sql);
    bool commit_transaction(const std::string& sql);
    bool roll_back_transaction(const std::string& sql);
    bool keeping_unstored = false;
    std::vector<write_call> unstored;
    struct {
        bool open = false;
        // Begun while changes were kept: its writes only join them.
        bool deferred = false;
        bool failed = false;
        std::vector<write_call> writes;
    } transaction;
    sqlite3* handle = nullptr;
    std::string path;
    std::unordered_map<std::string, sqlite3_stmt*> statements;
    std::unique_ptr<background_checkpoint> checkpointer;
    std::function<void(storage_fault)> fault_observer;
};
