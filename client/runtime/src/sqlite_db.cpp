#include "runtime/sqlite_db.h"

#include "fd_guard.h"
#include "platform/crash_stack.h"
#include "runtime/file_helpers.h"
#include "runtime/log.h"
#include "runtime/text.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace {

constexpr int kBusyWaitMs = 10000;

struct statement_deleter {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using statement = std::unique_ptr<sqlite3_stmt, statement_deleter>;

// Binds params to a statement's "?" in order; false when they do not fit it.
bool bind_all(sqlite3_stmt* stmt, const sqlite_values& params) {
    if (sqlite3_bind_parameter_count(stmt) != static_cast<int>(params.size())) return false;
    for (std::size_t i = 0; i < params.size(); ++i) {
        const int index = static_cast<int>(i) + 1;
        int rc = SQLITE_OK;
        if (const auto* n = std::get_if<int64_t>(&params[i])) {
            rc = sqlite3_bind_int64(stmt, index, *n);
        } else if (const auto* s = std::get_if<std::string>(&params[i])) {
            rc = sqlite3_bind_text64(stmt, index, s->data(), s->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        } else {
            rc = sqlite3_bind_null(stmt, index);
        }
        if (rc != SQLITE_OK) return false;
    }
    return true;
}

// Prepares the first statement of sql and binds params to it, for a one-off
// statement; null when the text does not prepare or the parameters do not fit it.
statement prepare(sqlite3* db, const std::string& sql, const sqlite_values& params) {
    if (!db || sql.empty()) return nullptr;
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &raw, nullptr) != SQLITE_OK) {
        sqlite3_finalize(raw);
        return nullptr;
    }
    statement stmt(raw);
    if (!stmt) return nullptr;  // only white space or a comment
    if (!bind_all(stmt.get(), params)) return nullptr;
    return stmt;
}

// A kept statement in use: reset and unbound again on every way out, so it
// holds no read or write lock between runs.
class statement_use {
public:
    explicit statement_use(sqlite3_stmt* stmt) : stmt(stmt) {}
    ~statement_use() {
        if (!stmt) return;
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
    }
    statement_use(const statement_use&) = delete;
    statement_use& operator=(const statement_use&) = delete;
    sqlite3_stmt* get() const { return stmt; }

private:
    sqlite3_stmt* stmt;
};

constexpr std::size_t most_kept_statements = 64;

bool step_succeeded(int rc) {
    return rc == SQLITE_ROW || rc == SQLITE_DONE || rc == SQLITE_OK;
}

// The first word of a statement's text, in capitals.
std::string first_word(const std::string& sql) {
    std::string word;
    std::size_t at = sql.find_first_not_of(" \t\r\n");
    for (; at < sql.size() && std::isalpha(static_cast<unsigned char>(sql[at])); ++at)
        word.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(sql[at]))));
    return word;
}

std::string quoted_identifier(const std::string& name) {
    std::string out = "\"";
    for (char c : name) {
        out.push_back(c);
        if (c == '"') out.push_back('"');
    }
    out.push_back('"');
    return out;
}

}  // namespace

int64_t sqlite_value_int64(const sqlite_value& cell) {
    const auto* n = std::get_if<int64_t>(&cell);
    return n ? *n : 0;
}

std::string sqlite_value_text(const sqlite_value& cell) {
    const auto* s = std::get_if<std::string>(&cell);
    return s ? *s : std::string();
}

struct sqlite_db::background_checkpoint {
    sqlite3* connection = nullptr;
    int pages = 0;
    std::mutex mutex;
    std::condition_variable wake;
    bool due = false, stopping = false;
    std::thread thread;

    // Called by SQLite after each commit of the writing connection.
    static int committed(void* self, sqlite3*, const char*, int log_pages) {
        auto* me = static_cast<background_checkpoint*>(self);
        if (log_pages < me->pages) return SQLITE_OK;
        {
            std::lock_guard<std::mutex> guard(me->mutex);
            me->due = true;
        }
        me->wake.notify_one();
        return SQLITE_OK;
    }

    void run() {
        for (;;) {
            {
                std::unique_lock<std::mutex> guard(mutex);
                wake.wait(guard, [this] { return due || stopping; });
                if (stopping) return;
                due = false;
            }
            // A connection learns that the file keeps a log on its first read;
            // until then a checkpoint does nothing. The checkpoint copies what no
            // reader still needs and never waits for the writer.
            sqlite3_exec(connection, "PRAGMA schema_version;", nullptr, nullptr, nullptr);
            sqlite3_wal_checkpoint_v2(connection, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        }
    }

    void stop() {
        {
            std::lock_guard<std::mutex> guard(mutex);
            stopping = true;
        }
        wake.notify_one();
        if (thread.joinable()) thread.join();
        sqlite3_close_v2(connection);
        connection = nullptr;
    }
};

sqlite_db::sqlite_db() = default;

sqlite_db::~sqlite_db() {
    close();
}

bool sqlite_db::open(const std::string& file_name, const std::string& folder_name) {
    return open_as(file_name, folder_name, false);
}

bool sqlite_db::open_as(const std::string& file_name, const std::string& folder_name, bool full) {
    try {
        if (handle) return true;
        // The data folder's path holds no link (links at or above it are the
        // user's, followed when it was found); the folder and file below it are
        // the client's own and are neither made nor opened through a link.
        int why_none = ENOENT;
        std::string data = get_data_directory(&why_none);
        // A database the client made in its data folder under the user's
        // application data is read there while that folder cannot be written
        // and the client writes beside the program (or nowhere): the user's
        // transfers stay in view, and no second database hides them.
        if (const std::string own = app_data_directory(); !own.empty() && own != data) {
            struct stat st {};
            const std::string stored = safe_join_path(safe_join_path(own, folder_name), file_name);
            if (!stored.empty() && ::lstat(stored.c_str(), &st) == 0) data = own;
        }
        if (data.empty()) {
            noticed_errno(why_none);
            return false;
        }
        const std::string folder = safe_join_path(data, folder_name);
        const std::string path = safe_join_path(folder, file_name);
        if (folder.empty() || path.empty()) return false;
        // Where the file or its folder cannot be written, a database that
        // stands is opened to be read: the user's rows show, and what cannot be
        // written is kept in memory by its owner and told as a fault.
        bool read_only = false;
        bool log_beside = false;
        {
            const fd_guard data_dir(::open(data.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            const int made = data_dir.fd >= 0 ? ::mkdirat(data_dir.fd, folder_name.c_str(), 0700) : -1;
            int why = made == 0 || errno == EEXIST ? 0 : errno;
            const fd_guard dir(data_dir.fd < 0 ? -1
                                               : ::openat(data_dir.fd, folder_name.c_str(),
                                                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (dir.fd < 0 && why == 0) why = errno;
            // The databases hold the user's data: private to the user. SQLite
            // gives its journal the same mode as the file.
            const fd_guard file(dir.fd < 0 ? -1
                                           : ::openat(dir.fd, file_name.c_str(),
                                                      O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
            if (file.fd < 0 && dir.fd >= 0) why = errno;
            const fd_guard readable(
                file.fd < 0 && dir.fd >= 0 && storage_fault_of_errno(why) == storage_fault::no_permission
                    ? ::openat(dir.fd, file_name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)
                    : -1);
            const int opened = file.fd >= 0 ? file.fd : readable.fd;
            if (opened < 0) {
                log_warning("sqlite_db: cannot create " + path);
                noticed_errno(why);
                return false;
            }
            read_only = full || file.fd < 0 || ::faccessat(dir.fd, ".", W_OK, 0) != 0;
            if (read_only) {
                // An empty log (one a connection made and could not write
                // into, the disk full) holds no commit.
                struct stat beside {};
                for (const char* suffix : {"-wal", "-journal"})
                    log_beside = log_beside || (::fstatat(dir.fd, (file_name + suffix).c_str(), &beside,
                                                          AT_SYMLINK_NOFOLLOW) == 0 &&
                                                beside.st_size > 0);
            }
            struct stat st {};
            if (fstat(opened, &st) == 0 && (st.st_mode & 077) != 0)
                fchmod(opened, read_only ? st.st_mode & 0700 : 0600);
        }
        // SQLite opens by name; refusing a link anywhere in that path now
        // refuses only one planted below the data folder.
        sqlite3* db = nullptr;
        // A read of a database in write-ahead-log mode needs its shared-memory
        // file, which a folder that cannot be written cannot take. Without a
        // log or journal beside it the file holds every committed row: it is
        // read as it stands, unchanged by anyone while the client cannot write.
        const std::string name =
            read_only ? "file:" + url_encode(path, "/") + "?mode=ro" + (log_beside ? "" : "&immutable=1")
                      : path;
        const int flags =
            read_only ? SQLITE_OPEN_READONLY | SQLITE_OPEN_URI : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
        if (sqlite3_open_v2(name.c_str(), &db, flags | SQLITE_OPEN_NOFOLLOW, nullptr) != SQLITE_OK) {
            sqlite3_close(db);
            log_warning("sqlite_db: cannot open " + path);
            noticed_errno(0);
            return false;
        }
        if (!read_only) {
            // A database in write-ahead-log mode is read through its
            // shared-memory file, which a full disk cannot take: it is read
            // as it stands then, as where its folder cannot be written.
            storage_fault fault;
            if (sqlite3_exec(db, "SELECT count(*) FROM sqlite_master;", nullptr, nullptr, nullptr) !=
                    SQLITE_OK &&
                storage_fault_of(sqlite3_extended_errcode(db), sqlite3_system_errno(db), fault) &&
                fault == storage_fault::disk_full) {
                sqlite3_close(db);
                return open_as(file_name, folder_name, true);
            }
        }
        if (read_only) {
            log_warning("sqlite_db: " + path + " cannot be written; it is read as it stands");
            if (fault_observer)
                fault_observer(full ? storage_fault::disk_full : storage_fault::no_permission);
        }
        // Another object may hold the file for a moment (two owners of one
        // database): wait for it as the client's locks do, rather than fail the
        // statement at once and lose what it wrote.
        sqlite3_busy_timeout(db, kBusyWaitMs);
        handle = db;
        this->path = path;
        return true;
    } catch (...) {
        return false;
    }
}

sqlite3_stmt* sqlite_db::statement_of(const std::string& sql) {
    if (!handle || sql.empty()) return nullptr;
    if (auto it = statements.find(sql); it != statements.end()) return it->second;
    sqlite3_stmt* raw = nullptr;
    if (const int rc = sqlite3_prepare_v2(handle, sql.c_str(), static_cast<int>(sql.size()), &raw, nullptr);
        rc != SQLITE_OK) {
        sqlite3_finalize(raw);
        noticed(rc);
        return nullptr;
    }
    if (!raw) return nullptr;  // only white space or a comment
    // Texts built with values in them would fill the store: it starts again.
    if (statements.size() >= most_kept_statements) forget_statements();
    statements.emplace(sql, raw);
    return raw;
}

void sqlite_db::forget_statements() {
    for (auto& [sql, stmt] : statements) sqlite3_finalize(stmt);
    statements.clear();
}

bool sqlite_db::execute(const std::string& sql, const sqlite_values& params) {
    try {
        if (keeping_unstored && handle) return execute_kept(sql, params);
        statement_use stmt(statement_of(sql));
        if (!stmt.get() || !bind_all(stmt.get(), params)) return false;
        const int rc = sqlite3_step(stmt.get());
        if (step_succeeded(rc)) return true;
        noticed(rc);
        return false;
    } catch (...) {
        return false;
    }
}

int sqlite_db::run(const std::string& sql, const sqlite_values& params) {
    statement_use stmt(statement_of(sql));
    if (!stmt.get()) {
        const int rc = handle ? sqlite3_errcode(handle) : SQLITE_MISUSE;
        return rc == SQLITE_OK ? SQLITE_MISUSE : rc;
    }
    if (!bind_all(stmt.get(), params)) return SQLITE_MISUSE;
    const int rc = sqlite3_step(stmt.get());
    if (step_succeeded(rc)) return SQLITE_OK;
    noticed(rc);
    return rc;
}

bool sqlite_db::storage_failed(int result) const {
    storage_fault fault;
    return result != SQLITE_OK && handle && storage_fault_of(result, sqlite3_system_errno(handle), fault);
}

bool sqlite_db::execute_kept(const std::string& sql, const sqlite_values& params) {
    const std::string word = first_word(sql);
    if (word == "BEGIN") return begin_transaction(sql);
    if (word == "COMMIT" || word == "END") return commit_transaction(sql);
    if (word == "ROLLBACK") return roll_back_transaction(sql);
    sqlite3_stmt* const stmt = statement_of(sql);
    if (!stmt) return false;
    // Reads, and the connection's settings, are never kept.
    if (sqlite3_stmt_readonly(stmt) || word == "PRAGMA") return run(sql, params) == SQLITE_OK;
    if (transaction.open) {
        transaction.writes.push_back({sql, params});
        // After a failure the rest only waits to be stored with it.
        if (transaction.deferred || transaction.failed) return false;
        const int rc = run(sql, params);
        if (storage_failed(rc)) transaction.failed = true;
        return rc == SQLITE_OK;
    }
    if (!unstored.empty()) {
        unstored.push_back({sql, params});
        return false;
    }
    const int rc = run(sql, params);
    if (storage_failed(rc)) {
        log_warning("sqlite_db: a change the storage cannot take is kept until it can");
        unstored.push_back({sql, params});
    }
    return rc == SQLITE_OK;
}

bool sqlite_db::execute_now(const std::string& sql, const sqlite_values& params) {
    try {
        if (!handle || transaction.open || !store_unstored()) return false;
        return run(sql, params) == SQLITE_OK;
    } catch (...) {
        return false;
    }
}

bool sqlite_db::begin_transaction(const std::string& sql) {
    if (transaction.open) return run(sql, {}) == SQLITE_OK;
    transaction = {};
    transaction.open = true;
    // Its writes join the kept ones, to be stored after them.
    transaction.deferred = !unstored.empty();
    if (transaction.deferred || run(sql, {}) == SQLITE_OK) return true;
    transaction.open = false;
    return false;
}

bool sqlite_db::commit_transaction(const std::string& sql) {
    if (!transaction.open) return run(sql, {}) == SQLITE_OK;
    std::vector<write_call> writes = std::move(transaction.writes);
    const bool deferred = transaction.deferred;
    const bool failed = transaction.failed;
    transaction = {};
    if (!deferred) {
        if (!failed && run(sql, {}) == SQLITE_OK) return true;
        // Nothing of it is stored half: the whole transaction is kept.
        if (!sqlite3_get_autocommit(handle)) sqlite3_exec(handle, "ROLLBACK;", nullptr, nullptr, nullptr);
        if (!writes.empty())
            log_warning("sqlite_db: a transaction the storage cannot take is kept until it can");
    }
    for (write_call& w : writes) unstored.push_back(std::move(w));
    return writes.empty();
}

bool sqlite_db::roll_back_transaction(const std::string& sql) {
    if (!transaction.open) return run(sql, {}) == SQLITE_OK;
    const bool deferred = transaction.deferred;
    transaction = {};
    return deferred || run(sql, {}) == SQLITE_OK;
}

bool sqlite_db::store_unstored() {
    if (unstored.empty()) return true;
    if (!handle || transaction.open) return false;
    try {
        if (sqlite3_exec(handle, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr) != SQLITE_OK) return false;
        const auto give_up = [this] {
            if (!sqlite3_get_autocommit(handle)) sqlite3_exec(handle, "ROLLBACK;", nullptr, nullptr, nullptr);
            return false;
        };
        for (const write_call& w : unstored) {
            const int rc = run(w.sql, w.params);
            if (rc == SQLITE_OK) continue;
            if (storage_failed(rc) || sqlite3_get_autocommit(handle)) return give_up();
            // Refused for itself (no fault of the storage): it never will be stored.
            log_warning("sqlite_db: a kept change was refused by the database and is dropped");
        }
        if (const int rc = sqlite3_exec(handle, "COMMIT;", nullptr, nullptr, nullptr); rc != SQLITE_OK) {
            noticed(rc);
            return give_up();
        }
        log_info("sqlite_db: " + std::to_string(unstored.size()) + " kept changes are stored");
        unstored.clear();
        return true;
    } catch (...) {
        return false;
    }
}

bool sqlite_db::query(const std::string& sql, sqlite_values& out, const sqlite_values& params) {
    try {
        statement_use stmt(statement_of(sql));
        if (!stmt.get() || !bind_all(stmt.get(), params)) return false;
        const int columns = sqlite3_column_count(stmt.get());
        for (;;) {
            // Stepping again after SQLITE_DONE would run the statement anew.
            const int rc = sqlite3_step(stmt.get());
            if (rc == SQLITE_DONE) return true;
            if (rc != SQLITE_ROW) {
                noticed(rc);
                return false;
            }
            for (int c = 0; c < columns; ++c) {
                switch (sqlite3_column_type(stmt.get(), c)) {
                    case SQLITE_INTEGER:
                        out.emplace_back(static_cast<int64_t>(sqlite3_column_int64(stmt.get(), c)));
                        break;
                    case SQLITE_TEXT: {
                        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), c));
                        const int bytes = sqlite3_column_bytes(stmt.get(), c);
                        out.emplace_back(
                            std::string(text ? text : "", text ? static_cast<std::size_t>(bytes) : 0));
                        break;
                    }
                    default:
                        // Keeps the later cells of the row in their columns.
                        out.emplace_back(std::monostate{});
                        break;
                }
            }
        }
    } catch (...) {
        return false;
    }
}

bool sqlite_db::query(std::ostringstream& sql, sqlite_values& out, const sqlite_values& params) {
    bool ok = false;
    try {
        ok = query(sql.str(), out, params);
    } catch (...) {
        ok = false;
    }
    sql.str(std::string());
    sql.clear();
    return ok;
}

void sqlite_db::noticed(int result) {
    storage_fault fault;
    if (fault_observer && handle && storage_fault_of(result, sqlite3_system_errno(handle), fault))
        fault_observer(fault);
}

void sqlite_db::noticed_errno(int system_error) {
    if (fault_observer) fault_observer(storage_fault_of_errno(system_error));
}

void sqlite_db::clear_result(sqlite_values& out) {
    out.clear();
    out.shrink_to_fit();
}

bool sqlite_db::table_exists(const std::string& table) {
    try {
        if (table.empty()) return false;
        statement stmt =
            prepare(handle, "SELECT COUNT(*) FROM sqlite_master WHERE TYPE = 'table' AND NAME = ?;", {table});
        if (!stmt) return false;
        const int rc = sqlite3_step(stmt.get());
        return rc == SQLITE_ROW && sqlite3_column_int64(stmt.get(), 0) != 0;
    } catch (...) {
        return false;
    }
}

bool sqlite_db::column_exists(const std::string& table, const std::string& column) {
    try {
        if (table.empty()) return false;
        statement stmt = prepare(handle, "SELECT * FROM " + quoted_identifier(table) + " LIMIT 0,1;", {});
        if (!stmt || !step_succeeded(sqlite3_step(stmt.get()))) return false;
        const int columns = sqlite3_column_count(stmt.get());
        for (int c = 0; c < columns; ++c) {
            const char* name = sqlite3_column_name(stmt.get(), c);
            if (name && column == name) return true;
        }
        return false;
    } catch (...) {
        return false;
    }
}

int sqlite_db::commit() {
    if (!handle) return 0;
    return sqlite3_exec(handle, "commit;", nullptr, nullptr, nullptr);
}

bool sqlite_db::checkpoint_in_background(int pages) {
    if (!handle || checkpointer || pages < 1) return false;
    try {
        auto background = std::make_unique<background_checkpoint>();
        background->pages = pages;
        if (sqlite3_open_v2(path.c_str(), &background->connection,
                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr) != SQLITE_OK) {
            sqlite3_close(background->connection);
            return false;
        }
        background->thread = platform::start_thread([b = background.get()] { b->run(); });
        // Takes the place of the automatic checkpoint of the writing connection.
        sqlite3_wal_hook(handle, &background_checkpoint::committed, background.get());
        checkpointer = std::move(background);
        return true;
    } catch (...) {
        return false;
    }
}

void sqlite_db::close() {
    if (!handle) return;
    if (transaction.open && !transaction.deferred && !sqlite3_get_autocommit(handle))
        sqlite3_exec(handle, "ROLLBACK;", nullptr, nullptr, nullptr);
    transaction = {};
    // The last chance for what the storage could not take.
    if (!store_unstored())
        log_error("sqlite_db: " + std::to_string(unstored.size()) +
                  " changes the storage could not take are lost");
    unstored.clear();
    if (checkpointer) {
        sqlite3_wal_hook(handle, nullptr, nullptr);
        checkpointer->stop();
        checkpointer.reset();
    }
    forget_statements();
    sqlite3_close_v2(handle);
    handle = nullptr;
}
