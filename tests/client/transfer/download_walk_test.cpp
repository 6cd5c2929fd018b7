// A seeded random walk over one download row: its file, the engine's control
// data beside it and the row's record, driven through the real task manager
// (the starts, pauses and stops the client sends) and the real records, with
// a stand-in engine that does to the files what the aria2 engine does, a
// stand-in of the main window's calls at a finish, a failure and each
// second, the user's hands on the files between, and a data folder that
// fills and has room again. After each step the rule is checked:
// no row ends 已完成 with bytes the service did not send, none reads
// 文件已改动 or 文件未核实 over bytes only the engine wrote where a stored
// record can tell, and no byte of the user's is written over or deleted.
//
// VELTRA_WALKS sets how many walks run (300), from the seed VELTRA_WALK_FROM
// (1) on; VELTRA_WALK_SEED runs that one walk again. A failing walk prints
// its seed and its steps; the run stops there unless VELTRA_WALK_ALL is set.
#include "messages/aria2_controller.h"
#include "messages/main_window.h"
#include "messages/orlo_core.h"
#include "messages/transmission_tasks_manager.h"
#include "router_fakes.h"
#include "runtime/download_file_records.h"
#include "runtime/download_folder.h"
#include "runtime/download_refusals.h"
#include "runtime/file_helpers.h"
#include "runtime/sqlite_db.h"
#include "runtime/storage_fault.h"
#include "temp_folder.h"
#include "transfer/transmission_tasks_manager.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A file system that keeps whole seconds (ext2 with small inodes, FAT): while
// set, every time statx reports is cut to a coarse stamp, as if the walk's
// changes all fell within one tick of such a file system's clock.
std::atomic<bool> coarse_times{false};

}  // namespace

// Interposed for the whole test binary (the records' looks go through it).
extern "C" int statx(int dirfd, const char* path, int flags, unsigned int mask, struct statx* out) {
    using statx_fn = int (*)(int, const char*, int, unsigned int, struct statx*);
    static const auto real = reinterpret_cast<statx_fn>(::dlsym(RTLD_NEXT, "statx"));
    const int result = real(dirfd, path, flags, mask, out);
    if (result == 0 && coarse_times.load()) {
        // Whole seconds, in steps long enough that no walk crosses one.
        for (struct statx_timestamp* t : {&out->stx_mtime, &out->stx_ctime}) {
            t->tv_sec -= t->tv_sec % 4096;
            t->tv_nsec = 0;
        }
    }
    return result;
}

namespace {

// The walk's data folder (where the user's databases lie), and whether it
// takes no more bytes: full, or its process gone (a killed client writes
// nothing more). The downloads' own folder takes every write all the same.
char data_home_path[4096];
std::atomic<bool> data_home_full{false}, process_gone{false}, probing{false};

bool under_data_home(const char* path) {
    const std::size_t length = std::strlen(data_home_path);
    return length > 0 && std::strncmp(path, data_home_path, length) == 0 &&
           (path[length] == '/' || path[length] == '\0');
}
bool refusing() {
    return (data_home_full.load() || process_gone.load()) && !probing.load();
}
// Whether a write through fd lands in the data folder while it takes none.
bool refused(int fd) {
    if (!refusing()) return false;
    char link[64], target[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = ::readlink(link, target, sizeof target - 1);
    if (length <= 0) return false;
    target[length] = '\0';
    return under_data_home(target);
}
template <class fn>
fn real(const char* name) {
    return reinterpret_cast<fn>(::dlsym(RTLD_NEXT, name));
}
ssize_t no_space() {
    errno = ENOSPC;
    return -1;
}

}  // namespace

// A full disk as SQLite meets it: its writes into the data folder, and any
// growth of a file there, fail with ENOSPC; a file shrinks as ever.
extern "C" ssize_t write(int fd, const void* data, size_t size) {
    static const auto next = real<ssize_t (*)(int, const void*, size_t)>("write");
    return refused(fd) ? no_space() : next(fd, data, size);
}
extern "C" ssize_t pwrite(int fd, const void* data, size_t size, off_t at) {
    static const auto next = real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    return refused(fd) ? no_space() : next(fd, data, size, at);
}
extern "C" ssize_t pwrite64(int fd, const void* data, size_t size, off64_t at) {
    static const auto next = real<ssize_t (*)(int, const void*, size_t, off64_t)>("pwrite64");
    return refused(fd) ? no_space() : next(fd, data, size, at);
}
namespace {
bool grows(int fd, off64_t length) {
    struct stat st {};
    return ::fstat(fd, &st) != 0 || length > st.st_size;
}
}  // namespace
extern "C" int ftruncate(int fd, off_t length) noexcept {
    static const auto next = real<int (*)(int, off_t)>("ftruncate");
    return refused(fd) && grows(fd, length) ? static_cast<int>(no_space()) : next(fd, length);
}
extern "C" int ftruncate64(int fd, off64_t length) noexcept {
    static const auto next = real<int (*)(int, off64_t)>("ftruncate64");
    return refused(fd) && grows(fd, length) ? static_cast<int>(no_space()) : next(fd, length);
}
// A new folder takes a block of its own.
extern "C" int mkdirat(int dirfd, const char* path, mode_t mode) noexcept {
    static const auto next = real<int (*)(int, const char*, mode_t)>("mkdirat");
    if (refusing()) {
        std::string full = path;
        if (path[0] != '/') {
            char link[64], target[4096];
            std::snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
            const ssize_t length = dirfd == AT_FDCWD ? -1 : ::readlink(link, target, sizeof target - 1);
            full = (length > 0 ? std::string(target, static_cast<std::size_t>(length))
                               : fs::current_path().string()) +
                   "/" + path;
        }
        struct stat st {};
        if (under_data_home(full.c_str()) && ::lstat(full.c_str(), &st) != 0)
            return static_cast<int>(no_space());
    }
    return next(dirfd, path, mode);
}
extern "C" int mkdir(const char* path, mode_t mode) noexcept {
    return mkdirat(AT_FDCWD, path, mode);
}

namespace {

constexpr int64_t piece = 16 * 1024;

// How often SQLite told the stores of a full disk, over all walks.
std::atomic<int> records_found_full{0}, task_table_found_full{0};

// The service's bytes of the row's download: never zero, never the user's.
char service_byte(int64_t at) {
    return static_cast<char>('A' + (at * 7 + at / 97) % 26);
}
std::string service_bytes(int64_t from, int64_t length) {
    std::string out(static_cast<std::size_t>(length), '\0');
    for (int64_t i = 0; i < length; ++i) out[static_cast<std::size_t>(i)] = service_byte(from + i);
    return out;
}

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}
bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// aria2's control data (version 1, big-endian): no extension and no info
// hash, pieces of 16 KiB, the finished pieces' bitfield, none under way.
std::string control_data(int64_t total, const std::vector<bool>& done) {
    const auto number = [](uint64_t value, int width) {
        std::string bytes(static_cast<std::size_t>(width), '\0');
        for (int i = 0; i < width; ++i)
            bytes[static_cast<std::size_t>(width - 1 - i)] = static_cast<char>(value >> (8 * i));
        return bytes;
    };
    std::string field((done.size() + 7) / 8, '\0');
    for (std::size_t i = 0; i < done.size(); ++i)
        if (done[i]) field[i / 8] = static_cast<char>(field[i / 8] | (0x80 >> (i % 8)));
    return std::string("\0\1", 2) + number(0, 4) + number(0, 4) + number(piece, 4) +
           number(static_cast<uint64_t>(total), 8) + number(0, 8) + number(field.size(), 4) + field +
           number(0, 4);
}

// The finished pieces that control data claims, as the engine loads it;
// nothing where it is not control data of a download of total bytes.
std::optional<std::vector<bool>> loaded_pieces(const std::string& data, int64_t total) {
    if (data.size() < 34 || data[0] != 0 || data[1] != 1) return std::nullopt;
    std::size_t at = 2;
    const auto number = [&](int width) {
        uint64_t value = 0;
        for (int i = 0; i < width && at < data.size(); ++i)
            value = value << 8 | static_cast<uint8_t>(data[at++]);
        return value;
    };
    number(4);
    if (number(4) != 0 || number(4) != static_cast<uint64_t>(piece) ||
        number(8) != static_cast<uint64_t>(total))
        return std::nullopt;
    number(8);
    const std::size_t pieces = static_cast<std::size_t>((total + piece - 1) / piece);
    if (number(4) != (pieces + 7) / 8 || at + (pieces + 7) / 8 > data.size()) return std::nullopt;
    std::vector<bool> done(pieces);
    for (std::size_t i = 0; i < pieces; ++i)
        done[i] = (static_cast<uint8_t>(data[at + i / 8]) >> (7 - i % 8)) & 1;
    return done;
}

// The real task manager, handed each message on the walk's own thread: the
// walk's steps are then done when the call returns, and what the manager
// sends lies in the stand-ins' queues.
class manager_at_hand : public transmission_tasks_manager {
public:
    using transmission_tasks_manager::on_message;
    using transmission_tasks_manager::transmission_tasks_manager;
};

const std::string changed_text = download_changed_file_text;
const std::string unverified_text = download_unverified_file_text;

// The columns of the main window's task table that the records read.
const char* const task_table =
    "CREATE TABLE IF NOT EXISTS tasks (res_id TEXT, res_name TEXT, res_type TEXT, res_local_path TEXT, "
    "task_status TEXT, task_type TEXT, res_size INTEGER);";

class walk {
public:
    walk(uint64_t seed, int steps) : seed(seed), steps(steps), random(seed) {
        home = dir.path + "/downloads";
        away = dir.path + "/away";
        fs::create_directories(home);
        coarse = pick(4) == 0;
        allocates = pick(2) == 0;
        new_row();
    }
    ~walk() {
        coarse_times = false;
        data_home_full = false;
        set_storage_fault_notice(nullptr);
        manager.reset();
        tasks.reset();
        download_records().close();
    }

    // Runs the walk; empty when the rule held, else what broke it.
    std::string run() {
        coarse_times = coarse;
        note(std::string("seed ") + std::to_string(seed) + (coarse ? ", whole-second times" : "") +
             (allocates ? ", the engine allocates" : ""));
        new_process();
        for (int i = 0; i < steps && fault.empty(); ++i) step();
        return fault;
    }
    std::string trail() const {
        std::string out;
        for (const std::string& line : log) out += "  " + line + "\n";
        return out;
    }

private:
    enum class status { fresh, running, stopping, paused, failed, completed };
    struct row {
        std::string id, name;
        int64_t size = 0;
        status state = status::fresh;
        std::string failure;
        // The file the client last handed the engine, and what befell it
        // since: the user changed it (tainted), put control data of their own
        // beside it, or the engine wrote it when its process ended.
        std::string handed_identity;
        bool tainted = false, foreign_control = false, unprovable = false;
        // Left in the engine's hands by a process that ended, until the user
        // next signs in: what is written into the file meanwhile is taken as
        // the engine's (the bytes of a file the engine wrote to its end
        // cannot be told from them), and the file no longer holds the
        // service's bytes alone.
        bool in_engines_hands = false, unseen_edit = false;
        // Written by the user while handed over and not yet opened: the
        // engine's open would refuse it, but a process that ends before
        // leaves it to the next sign-in as the engine's.
        bool edited_while_handed = false;
        // The same of control data put beside the file while handed over.
        bool control_while_handed = false;
        // Since the file was last handed over: the user wrote into it or put
        // control data beside it, the engine wrote into it. Where the let-go
        // that followed (or a sign-in's look at a file a process left) was
        // lost with what the data folder could not take, the next sign-in
        // takes the file as it then stands, as after a kill.
        bool edited_since_handed = false, control_since_handed = false, engine_wrote = false;
        // Shown in the window's list, so read back from the task table at a
        // sign-in: a row whose write was lost is gone.
        bool listed = false;
        // Stopped by the window for a record it cannot store: the row fails
        // once the engine lets go.
        bool stopped_unrecorded = false;
    };
    struct engine_task {
        std::string path;
        int fd = -1;
        bool opened = false, stopping = false, wrote = false;
        std::vector<bool> done;
    };

    // ------------------------------------------------------------ the walk's tools

    int pick(int n) { return static_cast<int>(random() % static_cast<uint64_t>(n)); }
    void note(const std::string& what) { log.push_back(what); }
    void broke(const std::string& why) {
        if (fault.empty()) fault = why;
    }
    std::string folder() const { return folder_away ? away : home; }
    std::string at(const std::string& name) const { return folder() + "/" + name; }
    std::string file() const { return at(current.name); }
    std::string control() const { return file() + engine_control_suffix; }
    std::string identity_now() const { return download_folder(folder(), folder()).identity(current.name); }

    void new_row() {
        ++rows_made;
        current = row{};
        current.id = "r" + std::to_string(rows_made);
        current.name = "f" + std::to_string(rows_made) + ".bin";
        current.size = piece * (3 + pick(5)) + 1 + pick(static_cast<int>(piece - 1));
        if (tasks) write_row();
    }
    int64_t pieces() const { return (current.size + piece - 1) / piece; }

    Json::Value element() const {
        Json::Value e;
        e["res_id"] = current.id;
        e["res_name"] = current.name;
        e["res_type"] = "file";
        e["res_size"] = static_cast<Json::Int64>(current.size);
        e["res_local_path"] = home;
        return e;
    }
    void deliver(Json::Value message) {
        message["sender"] = replies_name;
        manager->on_message(json_write_styled(message));
        replies.drain();
    }
    void control_request(const std::string& word) {
        Json::Value list(Json::arrayValue);
        list.append(element());
        Json::Value request;
        request["msg"] = transmission_tasks_manager_msg::control_transmission_tasks;
        request["param"]["control"] = word;
        request["param"]["downloads"] = list;
        deliver(request);
    }
    // The error the manager reported for the row since the last look, if any.
    std::optional<std::string> reported_error() {
        for (const Json::Value& m : main_window.drain()) {
            if (json_get_string(m, "msg") != main_window_msg::transmission_tasks_status) continue;
            for (const Json::Value& t : m["param"]["tasks"])
                if (t["res_id"].asString() == current.id && t["task_status"].asString() == "error")
                    errors.push_back(t["task_error_message"].asString());
        }
        if (errors.empty()) return std::nullopt;
        std::string e = errors.front();
        errors.erase(errors.begin());
        return e;
    }

    // The user's own files: each must keep its bytes whatever the client and
    // the engine do.
    void users_file(const std::string& name) { users[name] = read_all(at(name)); }
    void check_users_files() {
        for (const auto& [name, bytes] : users) {
            if (!exists(at(name)))
                broke("the user's " + name + " was deleted");
            else if (read_all(at(name)) != bytes)
                broke("the user's " + name + " was written over");
        }
    }

    // ------------------------------------------------------------ the process

    void new_process() {
        // A new process: the records' store the client's calls reach is made
        // anew in its place, knowing only what its database holds.
        // The process's store is never destroyed: what it still kept unstored
        // is lost, and its database is left as the process left it.
        download_file_records& store = download_records();
        process_gone = true;
        store.~download_file_records();
        process_gone = false;
        new (&store) download_file_records;
        store.check_engine_opens(true);
        transmission_tasks_manager::options o;
        o.run_scheduler = false;
        o.back_off_wait = [](std::chrono::milliseconds) {};
        manager = std::make_unique<manager_at_hand>(o);
        engine_tasks.clear();
        signed_in.clear();
        current.stopped_unrecorded = false;
        // What the ended process was sent is gone with it.
        engine.drain();
        engine_backlog.clear();
        main_window.drain();
        core.drain();
    }
    std::string user_folder(const std::string& user) const { return "walk" + std::to_string(seed) + user; }
    void sign_in(const std::string& user) {
        signed_in = user;
        set_storage_fault_notice([](storage_fault fault) {
            if (fault == storage_fault::disk_full) ++records_found_full;
        });
        if (user == "a") {
            taken_as_stored();
            tasks = std::make_unique<sqlite_db>();
            tasks->on_fault([](storage_fault fault) {
                if (fault == storage_fault::disk_full) ++task_table_found_full;
            });
            // As the main window's: a row the data folder cannot take now is
            // stored once it can.
            tasks->keep_unstored_writes();
            tasks->open("local_storage", user_folder(user));
            tasks->execute("PRAGMA journal_mode=WAL;");
            tasks->execute(task_table);
        }
        download_records().open("local_storage", user_folder(user));
        if (user == "a") current.in_engines_hands = false;
        if (user == "a" && current.state != status::completed && !dropped_lost_row()) {
            write_row();
            // Rows come back paused; a failed one keeps its text.
            if (current.state == status::running || current.state == status::stopping)
                current.state = status::paused;
        }
        // As the main window once it listed the rows: the files a kill left
        // in the engine's hands are settled as they stand, before the user's
        // hands are on them again.
        download_records().settle_left_behind();
    }
    void write_row() {
        if (!tasks) return;
        current.listed = true;
        tasks->execute("DELETE FROM tasks WHERE res_id = ?;", {current.id});
        const char* word = current.state == status::completed ? "completed" : "pause";
        tasks->execute("INSERT INTO tasks VALUES (?, ?, 'file', ?, ?, 'download', ?);",
                       {current.id, current.name, home, std::string(word), current.size});
        // Kept, unless the database cannot even be read (opened read-only
        // beside a log it cannot take in): then nothing of it is written.
        sqlite_values cells;
        if (data_home_full && tasks->is_open() && !tasks->holds_unstored() &&
            tasks->query("SELECT count(*) FROM tasks;", cells))
            broke("the task table took a row while the data folder was full");
    }
    // A row the window listed whose write the data folder never took is
    // listed no more at the next sign-in: the user sees it no more.
    bool dropped_lost_row() {
        sqlite_values cells;
        if (!current.listed || !tasks->is_open() ||
            !tasks->query("SELECT count(*) FROM tasks WHERE res_id = ?;", cells, {current.id}) ||
            cells.size() != 1 || sqlite_value_int64(cells[0]) != 0)
            return false;
        note("  (" + current.id + " is gone: its row was never stored)");
        // Its file is the user's from now on; the engine lets go of it first.
        if (engine_tasks.count(current.id)) {
            note("  (the engine lets go of " + current.id + ")");
            let_go(current.id);
        }
        new_row();
        return true;
    }
    // What the user's database holds of the row's record, as the next
    // process would read it: its file's identity, and whether the engine was
    // handed it. Read from a copy, so that nothing of the data folder moves.
    std::optional<std::pair<std::string, int64_t>> stored_record(const std::string& res_id) {
        const std::string data = get_data_directory();
        const std::string stored = data + "/" + user_folder("a") + "/local_storage";
        const std::string copy = data + "/walk_probe";
        if (data.empty() || !exists(stored)) return std::nullopt;
        probing = true;
        std::error_code ignored;
        fs::remove_all(copy, ignored);
        fs::create_directories(copy, ignored);
        for (const char* suffix : {"", "-wal"})
            if (exists(stored + suffix))
                fs::copy_file(stored + suffix, copy + "/local_storage" + suffix, ignored);
        std::optional<std::pair<std::string, int64_t>> found;
        {
            sqlite_db db;
            sqlite_values cells;
            if (db.open("local_storage", "walk_probe") &&
                db.query("SELECT identity, handed FROM download_files WHERE res_id = ?;", cells, {res_id}) &&
                cells.size() == 2)
                found.emplace(sqlite_value_text(cells[0]), sqlite_value_int64(cells[1]));
        }
        fs::remove_all(copy, ignored);
        probing = false;
        return found;
    }
    // Where the user's database says the engine holds the row's very file
    // while no engine of this process does (a kill, or a let-go or a
    // sign-in's look lost with what the data folder could not take), this
    // sign-in takes the file as it stands: what was done to it since it was
    // handed over is taken as the engine's.
    void taken_as_stored() {
        if (current.handed_identity.empty() || engine_tasks.count(current.id)) return;
        const auto stored = stored_record(current.id);
        if (!stored || stored->second != 1 || stored->first.empty() || stored->first != identity_now())
            return;
        // What the engine wrote since then cannot be told from anyone's
        // without its control data; nor where the sign-in cannot see the
        // file (its folder away), which then settles it only as last recorded.
        if (current.engine_wrote) current.unprovable = true;
        if (folder_away) return;
        if (current.edited_since_handed || current.control_since_handed)
            note("  (what the user did to it since it was handed over is taken as the engine's)");
        if (current.edited_since_handed) {
            current.unseen_edit = true;
            users.erase(current.name);
        }
        if (current.control_since_handed) {
            current.unseen_edit = true;
            users.erase(current.name + engine_control_suffix);
        }
    }
    void sign_out() {
        // The window's rows go, the manager is cleared and the engine stops.
        current.stopped_unrecorded = false;
        Json::Value clear;
        clear["msg"] = transmission_tasks_manager_msg::clear_all_transmission_tasks;
        deliver(clear);
        handle_engine_messages();
        std::vector<std::string> running;
        for (const auto& [id, task] : engine_tasks)
            if (!task.stopping) running.push_back(id);
        for (const std::string& id : running) stop(id, pick(2) == 0);
        // Closed, the task table stores what it kept if the data folder
        // takes it; the records are tried once more before they close.
        tasks.reset();
        download_records().store_unstored();
        download_records().close();
        signed_in.clear();
    }

    // ------------------------------------------------------------ the engine

    void handle_engine_messages() {
        std::vector<Json::Value> messages;
        messages.swap(engine_backlog);
        for (Json::Value& m : engine.drain()) messages.push_back(std::move(m));
        for (const Json::Value& m : messages) {
            const std::string msg = json_get_string(m, "msg");
            const std::string id = m["param"]["gid"].asString();
            if (msg == aria2_controller_msg::new_task) {
                engine_task task;
                task.path =
                    m["param"]["save_folder"].asString() + "/" + m["param"]["out_file_name"].asString();
                engine_tasks[id] = task;
            } else if (msg == aria2_controller_msg::remove_task) {
                const auto t = engine_tasks.find(id);
                if (t == engine_tasks.end() || t->second.stopping) {
                    answer_let_go(id);
                    continue;
                }
                // Sometimes the engine lets go late: the user acts meanwhile.
                stop(id, pick(2) == 0);
            }
        }
    }
    void answer_let_go(const std::string& id) {
        Json::Value answer;
        answer["msg"] = aria2_controller_msg::remove_task_response;
        answer["param"]["gid"] = id;
        if (manager) deliver(answer);
    }
    void stop(const std::string& id, bool late) {
        engine_tasks[id].stopping = true;
        if (late) {
            note("  (the engine lets go of " + id + " late)");
            return;
        }
        let_go(id);
    }
    // The engine writes what it had under way, saves its control data, closes
    // the file and tells of it.
    void let_go(const std::string& id) {
        engine_task& task = engine_tasks[id];
        // A late let-go comes seconds after what the client last saw of the file.
        if (task.opened && task.stopping) past_change_of(task.path);
        if (task.opened) {
            if (pick(2) == 0) write_pieces(task, 1);
            save_control(task);
            ::close(task.fd);
        }
        engine_tasks.erase(id);
        download_records().settle(id);
        answer_let_go(id);
        if (id != current.id || current.state != status::stopping) return;
        current.state = status::paused;
        if (!current.stopped_unrecorded) return;
        current.stopped_unrecorded = false;
        const std::optional<std::string> error = reported_error();
        if (!error) return broke("the stop of an unrecorded download failed no row");
        fail_row(*error);
    }
    void save_control(engine_task& task) {
        const std::string temp = task.path + engine_control_suffix + "__temp";
        std::ofstream(temp, std::ios::binary | std::ios::trunc) << control_data(current.size, task.done);
        std::rename(temp.c_str(), (task.path + engine_control_suffix).c_str());
    }
    void write_pieces(engine_task& task, int count) {
        std::vector<int64_t> missing;
        for (int64_t i = 0; i < pieces(); ++i)
            if (!task.done[static_cast<std::size_t>(i)]) missing.push_back(i);
        for (int n = 0; n < count && !missing.empty(); ++n) {
            const std::size_t k = static_cast<std::size_t>(pick(static_cast<int>(missing.size())));
            const int64_t i = missing[k];
            missing.erase(missing.begin() + static_cast<long>(k));
            const int64_t from = i * piece, length = std::min(piece, current.size - from);
            const std::string bytes = service_bytes(from, length);
            if (::pwrite(task.fd, bytes.data(), bytes.size(), from) != static_cast<ssize_t>(bytes.size()))
                broke("the engine could not write");
            task.done[static_cast<std::size_t>(i)] = true;
            task.wrote = current.engine_wrote = true;
        }
    }
    // The engine's failure as the window shows it: the records' refusal of
    // its open, or an error of its own.
    void engine_failed(const std::string& id, const std::string& why) {
        engine_tasks.erase(id);
        download_records().settle(id);
        std::string text = why;
        if (const auto refused = download_records().refusal(id)) {
            const bool changed = *refused == download_file_records::claim::changed;
            if (changed) download_records().refuse(id);
            text = changed                                                     ? changed_text
                   : *refused == download_file_records::claim::foreign_control ? download_foreign_control_text
                                                                               : download_foreign_file_text;
        }
        fail_row(text);
        control_request("remove");
        handle_engine_messages();
    }
    // The engine's first open, once the service answers: it loads whatever
    // control data lies beside the file, finds a file of the download's
    // length done, continues one without control data from its length, and
    // opens the file through the hook the client installs.
    void engine_open(const std::string& id, engine_task& task) {
        const std::size_t count = static_cast<std::size_t>(pieces());
        task.done.assign(count, false);
        struct stat st {};
        const bool there = ::stat(task.path.c_str(), &st) == 0;
        const std::string control_path = task.path + engine_control_suffix;
        if (exists(control_path)) {
            // Read through the same hook as the file's open.
            std::string data;
            if (download_records().admit_engine_open(control_path, -1) != 0) {
                const int control_fd = ::open(control_path.c_str(), O_RDONLY | O_CLOEXEC);
                if (control_fd < 0) return engine_failed(id, "the engine cannot open its control data");
                if (download_records().admit_engine_open(control_path, control_fd) != 0) {
                    ::close(control_fd);
                    note("  (the engine's open of the control data is refused)");
                    return engine_failed(id, "refused");
                }
                char buffer[4096];
                for (ssize_t n; (n = ::read(control_fd, buffer, sizeof buffer)) > 0;)
                    data.append(buffer, static_cast<std::size_t>(n));
                ::close(control_fd);
            } else {
                data = read_all(control_path);
            }
            const auto loaded = loaded_pieces(data, current.size);
            if (!loaded) return engine_failed(id, "the engine cannot use the control data");
            task.done = *loaded;
        } else if (there && st.st_size == current.size) {
            note("  (the engine finds the file whole)");
            return finish(id, task);
        } else if (there) {
            for (std::size_t i = 0; i < count; ++i)
                task.done[i] = static_cast<int64_t>(i + 1) * piece <= st.st_size;
        }
        int fd = -1;
        if (download_records().admit_engine_open(task.path, -1) != 0) {
            fd = ::open(task.path.c_str(), O_RDWR | O_CLOEXEC);
            if (fd < 0) return engine_failed(id, "the engine cannot open its file");
            if (const int refused = download_records().admit_engine_open(task.path, fd); refused != 0) {
                ::close(fd);
                note("  (the engine's open is refused)");
                return engine_failed(id, "refused");
            }
        } else {
            fd = ::open(task.path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
            if (fd < 0) return engine_failed(id, "the engine cannot open its file");
        }
        task.fd = fd;
        task.opened = true;
        if (allocates && ::fstat(fd, &st) == 0 && st.st_size < current.size) {
            if (::ftruncate(fd, current.size) != 0) broke("the engine could not allocate");
            task.wrote = current.engine_wrote = true;
        }
        // Control data that claims every piece leaves nothing to fetch.
        if (std::find(task.done.begin(), task.done.end(), false) == task.done.end()) finish(id, task);
    }
    void engine_step() {
        const auto t = engine_tasks.find(current.id);
        if (t == engine_tasks.end()) return;
        engine_task& task = t->second;
        if (!task.opened) {
            note("engine opens " + current.id);
            engine_open(current.id, task);
            return;
        }
        const int count = 1 + pick(3);
        note("engine writes " + std::to_string(count) + " pieces");
        write_pieces(task, count);
        if (pick(2) == 0) save_control(task);
        if (std::find(task.done.begin(), task.done.end(), false) == task.done.end()) finish(current.id, task);
    }
    // The finish: the file closed, its control data deleted through the hook,
    // the finish told, and the window's look at the file.
    void finish(const std::string& id, engine_task& task) {
        if (task.opened) ::close(task.fd);
        const std::string control_path = task.path + engine_control_suffix;
        // Kept where the file's whole record cannot be stored yet.
        if (exists(control_path) && download_records().control_data_going(control_path))
            ::unlink(control_path.c_str());
        download_records().mark_whole(id);
        engine_tasks.erase(id);
        note("  (the engine finishes)");
        // As the main window: only the very file made for the row, whole,
        // with no byte in it but the engine's, is finished.
        const auto own = download_records().find(id);
        file_state state;
        const std::string now = download_folder(home, home).identity(current.name, &state);
        if (!own || own->identity.empty() || now != own->identity || state.size != current.size) {
            fail_row("下载失败，本地文件已修改或已删除");
        } else if (!download_records().written_by_engine(id)) {
            const auto why = download_records().refusal(id).value_or(download_file_records::claim::changed);
            if (why == download_file_records::claim::changed) download_records().refuse(id);
            fail_row(why == download_file_records::claim::changed ? changed_text
                                                                  : download_foreign_control_text);
        } else {
            download_records().forget(id);
            current.state = status::completed;
            write_row();
            note("  row reads 已完成");
            if (!current.unseen_edit && read_all(file()) != service_bytes(0, current.size))
                broke("已完成 with bytes the service did not send");
        }
        control_request("remove");
        handle_engine_messages();
        if (current.state == status::completed && fault.empty()) {
            // The finished file is the user's from now on.
            users_file(current.name);
            new_row();
        }
    }

    // ------------------------------------------------------------ the window

    void fail_row(const std::string& text) {
        current.state = status::failed;
        current.failure = text;
        note("  row fails: " + text);
        const bool changed = text.find("文件已改动") != std::string::npos;
        const bool unverified = text.find("文件未核实") != std::string::npos;
        if (!changed && !unverified) return;
        // Where the file is the one the engine was handed and only the engine
        // wrote it, the records can tell; unless the engine wrote it when its
        // process ended, without proof of what it left.
        if (current.handed_identity.empty() || identity_now() != current.handed_identity || current.tainted ||
            current.foreign_control)
            return;
        if (changed || !current.unprovable)
            broke(std::string(changed ? "文件已改动" : "文件未核实") + " over bytes only the engine wrote");
    }
    void start() {
        note("start " + current.id);
        main_window.drain();
        errors.clear();
        control_request("start");
        if (auto e = reported_error()) return fail_row(*e);
        bool asked = false;
        for (const Json::Value& m : core.drain())
            asked = asked || json_get_string(m, "msg") == orlo_core_msg::query_download_url;
        if (!asked) return broke("the start neither asked for an address nor failed");
        Json::Value answer;
        answer["msg"] = orlo_core_msg::query_download_url_response;
        answer["param"]["code"] = "10200";
        answer["param"]["data"]["url"] = "https://files.example/" + current.id;
        answer["user_data"]["res_id"] = current.id;
        deliver(answer);
        const std::optional<std::string> error = reported_error();
        bool handed = false;
        for (const Json::Value& m : engine.drain()) {
            engine_backlog.push_back(m);
            handed = handed || json_get_string(m, "msg") == aria2_controller_msg::new_task;
        }
        if (!error && !handed) return broke("the start neither reached the engine nor failed");
        if (error) return fail_row(*error);
        handle_engine_messages();
        current.state = status::running;
        current.edited_while_handed = current.control_while_handed = false;
        current.edited_since_handed = current.control_since_handed = current.engine_wrote = false;
        const std::string now = identity_now();
        if (now != current.handed_identity) {
            current.handed_identity = now;
            current.tainted = current.unprovable = current.unseen_edit = false;
            current.foreign_control = exists(control()) && users.count(current.name + engine_control_suffix);
        }
    }
    void pause() {
        note("pause " + current.id);
        control_request("pause");
        current.state = status::stopping;
        handle_engine_messages();
    }
    // A second passes, as the main window's timer: what the data folder
    // could not take is stored where it takes it now; where some is still
    // unstored, the running download not recorded whole is stopped and its
    // row fails.
    void tick() {
        note("a second passes");
        bool unstored = tasks && !tasks->store_unstored();
        if (!download_records().store_unstored(false)) unstored = true;
        if (!unstored || signed_in != "a" || current.state != status::running) return;
        if (const auto own = download_records().find(current.id); own && own->whole) return;
        note("  (the window stops " + current.id + ")");
        main_window.drain();
        errors.clear();
        control_request("stop_unrecorded");
        // Its row fails once the engine has let go of its file.
        current.state = status::stopping;
        current.stopped_unrecorded = true;
        handle_engine_messages();
    }
    // The user deletes the row; the window lets go of its file and deletes
    // it only where the records say it is the row's, with its control data
    // unless that is not what the row left there.
    void delete_row() {
        note("delete " + current.id);
        control_request("remove");
        handle_engine_messages();
        if (tasks) tasks->execute("DELETE FROM tasks WHERE res_id = ?;", {current.id});
        const auto own = download_records().find(current.id);
        const download_folder here(home, home);
        const auto claim = download_records().judge(current.id, here, current.name, current.size);
        download_records().forget(current.id);
        const bool users_now = claim == download_file_records::claim::changed ||
                               claim == download_file_records::claim::unverified;
        if (!users_now && own && !own->identity.empty() && here.identity(current.name) == own->identity) {
            here.remove(current.name);
            if (claim != download_file_records::claim::foreign_control)
                here.remove(current.name + engine_control_suffix);
        }
        new_row();
    }

    // ------------------------------------------------------------ the user's hands

    bool engine_writes_file() const {
        const auto t = engine_tasks.find(current.id);
        return t != engine_tasks.end() && t->second.opened;
    }
    // Returns once the clock that stamps the file's changes has moved past
    // its last change (a file system of whole seconds aside, whose stamps no
    // walk sees move): what comes later at a human or a network's pace
    // cannot share its stamp.
    void past_change_of(const std::string& path) const {
        struct stat st {};
        if (coarse || ::stat(path.c_str(), &st) != 0) return;
        const auto ns = [](const timespec& t) { return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec; };
        timespec now{};
        do ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
        while (ns(now) <= ns(st.st_ctim));
    }
    void user_act() {
        const std::string path = file();
        const bool there = exists(path);
        const std::string name = current.name;
        struct stat before {};
        ::stat(path.c_str(), &before);
        // The user acts at a human pace.
        if (there) past_change_of(path);
        bool emptied = false;
        const auto put_time_back = [&] {
            const timespec times[2] = {before.st_atim, before.st_mtim};
            ::utimensat(AT_FDCWD, path.c_str(), times, 0);
        };
        switch (pick(12)) {
            case 0:
            case 1:
                if (!there) return;
                {
                    const long offset =
                        pick(2) == 0 ? 0 : pick(static_cast<int>(std::max<int64_t>(1, before.st_size)));
                    const bool back = pick(2) == 0;
                    note(std::string("user writes 16 bytes at ") + std::to_string(offset) +
                         (back ? ", time put back" : ""));
                    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
                    f.seekp(offset);
                    f << "the user's tags!";
                    f.close();
                    if (back) put_time_back();
                }
                break;
            case 2:
                if (!there) return;
                note("user appends 128 bytes");
                std::ofstream(path, std::ios::binary | std::ios::app) << std::string(128, 'u');
                break;
            case 3: {
                if (!there || before.st_size == 0) return;
                const int length = pick(static_cast<int>(before.st_size));
                note("user truncates the file to " + std::to_string(length) + " bytes");
                if (::truncate(path.c_str(), length) != 0) return;
                emptied = length == 0;
                break;
            }
            case 4:
                if (!there) return;
                note("user deletes the file");
                ::unlink(path.c_str());
                users.erase(name);
                current.tainted = true;
                current.in_engines_hands = false;
                return;
            case 5: {
                if (!there) return;
                note("user touches the file");
                const timespec times[2] = {{0, UTIME_OMIT},
                                           {before.st_mtim.tv_sec + 1, before.st_mtim.tv_nsec}};
                ::utimensat(AT_FDCWD, path.c_str(), times, 0);
                current.tainted = true;
                return;
            }
            case 6:
                if (!there) return;
                note("user chmods the file");
                ::chmod(path.c_str(), pick(2) == 0 ? 0600 : 0644);
                return;
            case 7: {
                // Another download's control data of the same size, or one
                // that claims every piece (now and then: it finds what it
                // finds in a few steps).
                if (pick(3) != 0) return;
                std::vector<bool> claims(static_cast<std::size_t>(pieces()));
                const bool all = pick(2) == 0;
                for (std::size_t i = 0; i < claims.size(); ++i) claims[i] = all || pick(3) == 0;
                note(all ? "user plants control data claiming every piece"
                         : "user copies in another download's control data");
                std::ofstream(path + engine_control_suffix, std::ios::binary | std::ios::trunc)
                    << control_data(current.size, claims);
                current.control_since_handed = true;
                // Beside a file a process ended in the engine's hands, control
                // data is the engine's until the next sign-in, as its bytes are.
                if (current.in_engines_hands) {
                    note("  (unseen: taken as the engine's)");
                    current.unseen_edit = true;
                    users.erase(name + engine_control_suffix);
                    return;
                }
                users_file(name + engine_control_suffix);
                current.foreign_control = true;
                if (engine_tasks.count(current.id)) current.control_while_handed = true;
                return;
            }
            case 8: {
                note("user renames a file of theirs over the file");
                const std::string mine = at(name + ".mine");
                std::ofstream(mine, std::ios::binary)
                    << std::string(static_cast<std::size_t>(pick(2) == 0 ? current.size : 100), 'm');
                std::rename(mine.c_str(), path.c_str());
                users_file(name);
                current.in_engines_hands = false;
                return;
            }
            case 9:
                if (!there) return;
                note("user makes a hard link of the file");
                ::link(path.c_str(), at(name + ".link" + std::to_string(log.size())).c_str());
                return;
            case 10:
                if (!exists(path + engine_control_suffix)) return;
                note("user deletes the control data");
                ::unlink((path + engine_control_suffix).c_str());
                users.erase(name + engine_control_suffix);
                return;
            case 11:
                if (!there) return;
                note("user reads the file and touches its access time");
                {
                    const timespec times[2] = {{0, UTIME_NOW}, {0, UTIME_OMIT}};
                    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
                }
                return;
        }
        current.tainted = current.edited_since_handed = true;
        if (current.in_engines_hands) {
            note("  (unseen: taken as the engine's)");
            current.unseen_edit = true;
            return;
        }
        if (engine_tasks.count(current.id)) current.edited_while_handed = true;
        // The bytes written are the user's; an emptied file holds none (on a
        // file system of whole seconds it is the very file the client made).
        if (emptied)
            users.erase(name);
        else
            users_file(name);
    }

    // ------------------------------------------------------------ one step

    void step() {
        const bool signed_a = signed_in == "a";
        const bool engine_holds = engine_writes_file();
        std::vector<std::function<void()>> can;
        const auto add = [&](int weight, std::function<void()> f) {
            for (int i = 0; i < weight; ++i) can.push_back(f);
        };
        bool stopping = false;
        for (const auto& [id, task] : engine_tasks) stopping = stopping || task.stopping;
        if (!engine_holds) add(4, [&] { user_act(); });
        if (signed_a && !folder_away && current.state != status::running &&
            current.state != status::stopping && engine_tasks.count(current.id) == 0 &&
            !(current.state == status::failed && (current.failure.find("文件已改动") != std::string::npos ||
                                                  current.failure.find("文件未核实") != std::string::npos)))
            add(5, [&] { start(); });
        if (signed_a && current.state == status::running) add(3, [&] { pause(); });
        if (signed_a && !folder_away && current.state != status::running &&
            current.state != status::stopping && !engine_tasks.count(current.id))
            add(1, [&] { delete_row(); });
        if (engine_tasks.count(current.id) && !engine_tasks[current.id].stopping)
            add(6, [&] { engine_step(); });
        for (const auto& [id, task] : engine_tasks)
            if (task.stopping) {
                const std::string which = id;
                add(3, [&, which] {
                    note("the engine lets go of " + which);
                    let_go(which);
                });
            }
        if (!signed_in.empty())
            add(2, [&] {
                note("sign out");
                sign_out();
            });
        if (signed_in.empty())
            add(4, [&, stopping] {
                // Another user's sign-in matters most while the engine still
                // holds a file of the one before.
                const std::string user = pick(stopping ? 3 : 5) < 2 ? "b" : "a";
                note("sign in as " + user);
                sign_in(user);
            });
        add(engine_holds && !stopping ? 3 : 1, [&] {
            note("kill");
            for (auto& [id, task] : engine_tasks) {
                if (task.opened) ::close(task.fd);
                // Only the very file handed over is left in the engine's hands.
                if (id != current.id || identity_now() != current.handed_identity) continue;
                if (task.opened && task.wrote) current.unprovable = true;
                current.in_engines_hands = true;
                if (current.edited_while_handed) {
                    current.unseen_edit = true;
                    users.erase(current.name);
                }
                if (current.control_while_handed) {
                    current.unseen_edit = true;
                    users.erase(current.name + engine_control_suffix);
                }
            }
            manager.reset();
            process_gone = true;
            tasks.reset();
            new_process();
            if (current.state == status::running || current.state == status::stopping)
                current.state = status::paused;
        });
        add(1, [&] {
            note("exit");
            if (!signed_in.empty()) sign_out();
            std::vector<std::string> holding;
            for (const auto& [id, task] : engine_tasks) holding.push_back(id);
            for (const std::string& id : holding) let_go(id);
            manager.reset();
            new_process();
        });
        if (!engine_holds && !folder_away)
            add(signed_in.empty() ? 2 : 1, [&] {
                note("the folder goes away");
                fs::rename(home, away);
                folder_away = true;
            });
        if (folder_away)
            add(2, [&] {
                note("the folder comes back");
                fs::rename(away, home);
                folder_away = false;
            });
        if (!data_home_full)
            add(1, [&] {
                note("the data folder fills");
                data_home_full = true;
            });
        else
            add(2, [&] {
                note("the data folder has room again");
                data_home_full = false;
            });
        if (!signed_in.empty()) add(3, [&] { tick(); });
        can[static_cast<std::size_t>(pick(static_cast<int>(can.size())))]();
        check_users_files();
    }

    uint64_t seed;
    int steps;
    std::mt19937_64 random;
    test_support::temp_folder dir;
    std::string home, away;
    bool coarse = false, allocates = false, folder_away = false;
    int rows_made = 0;
    row current;
    std::string signed_in;
    std::map<std::string, engine_task> engine_tasks;
    std::map<std::string, std::string> users;
    std::vector<std::string> errors;
    std::vector<Json::Value> engine_backlog;
    std::vector<std::string> log;
    std::string fault;
    routed_queue main_window{main_window_msg::routing_name};
    routed_queue engine{aria2_controller_msg::routing_name};
    routed_queue core{orlo_core_msg::routing_name};
    const std::string replies_name = "download_walk";
    routed_queue replies{replies_name};
    std::unique_ptr<manager_at_hand> manager;
    std::unique_ptr<sqlite_db> tasks;
};

// The walks sign in and out hundreds of times, and each database made and
// closed is synced: the data folder lies in memory where the system has a
// folder there (the downloads stay on the disk of the temporary folder).
class data_home_in_memory : public ::testing::Environment {
public:
    void SetUp() override {
        std::string pattern = "/dev/shm/veltra_walk_XXXXXX";
        if (::mkdtemp(pattern.data())) {
            path = pattern;
        } else {
            fallback = std::make_unique<test_support::temp_folder>();
            path = fallback->path;
        }
        setenv("XDG_DATA_HOME", path.c_str(), 1);
        std::snprintf(data_home_path, sizeof data_home_path, "%s", path.c_str());
        // Found once per process: while the folder has room, before a walk
        // fills it (a data folder that cannot be made is looked for elsewhere).
        get_data_directory();
    }
    void TearDown() override {
        std::error_code ignored;
        if (!fallback) fs::remove_all(path, ignored);
        fallback.reset();
    }

private:
    std::string path;
    std::unique_ptr<test_support::temp_folder> fallback;
};

[[maybe_unused]] ::testing::Environment* const data_home =
    ::testing::AddGlobalTestEnvironment(new data_home_in_memory);

uint64_t env_number(const char* name, uint64_t fallback) {
    const char* text = std::getenv(name);
    if (!text || !*text) return fallback;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    return end && *end == '\0' ? value : fallback;
}

}  // namespace

TEST(DownloadWalk, NoWalkBreaksTheRuleOfTheRowsFile) {
    const uint64_t only = env_number("VELTRA_WALK_SEED", 0);
    const uint64_t walks = only ? 1 : env_number("VELTRA_WALKS", 300);
    const uint64_t from = only ? only : std::max<uint64_t>(1, env_number("VELTRA_WALK_FROM", 1));
    const bool keep_going = std::getenv("VELTRA_WALK_ALL") != nullptr;
    ASSERT_TRUE(under_data_home(get_data_directory().c_str())) << get_data_directory();
    int failed = 0;
    for (uint64_t seed = from; seed < from + walks; ++seed) {
        walk w(seed, 40);
        const std::string fault = w.run();
        if (fault.empty()) continue;
        ++failed;
        ADD_FAILURE() << "walk " << seed << " (VELTRA_WALK_SEED=" << seed << " replays it): " << fault << "\n"
                      << w.trail();
        if (!keep_going) break;
    }
    EXPECT_EQ(failed, 0);
    // The full data folder reached both stores as SQLite's own failure.
    if (walks >= 100) {
        EXPECT_GT(records_found_full.load(), 0);
        EXPECT_GT(task_table_found_full.load(), 0);
    }
}

// The walk's full data folder is a full disk to SQLite, in either journal
// mode: a commit there fails with SQLITE_FULL and leaves the rows committed
// before, the downloads' own folder takes every write meanwhile, and with
// room again the same commit goes through.
TEST(DownloadWalk, AFullDataFolderFailsTheDatabasesWritesAlone) {
    const std::string data = get_data_directory();
    ASSERT_FALSE(data.empty());
    test_support::temp_folder downloads;
    const struct room_again {
        ~room_again() { data_home_full = false; }
    } room;
    for (const char* mode : {"WAL", "DELETE"}) {
        SCOPED_TRACE(mode);
        const std::string path = data + "/full_check_" + mode + ".db";
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
                  SQLITE_OK);
        const auto run = [&](const std::string& sql) {
            return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
        };
        const auto rows = [&] {
            sqlite3_stmt* count = nullptr;
            sqlite3_prepare_v2(db, "SELECT count(*) FROM t;", -1, &count, nullptr);
            const int n = sqlite3_step(count) == SQLITE_ROW ? sqlite3_column_int(count, 0) : -1;
            sqlite3_finalize(count);
            return n;
        };
        ASSERT_EQ(run(std::string("PRAGMA journal_mode=") + mode + ";"), SQLITE_OK);
        ASSERT_EQ(run("CREATE TABLE t (v BLOB); INSERT INTO t VALUES (zeroblob(100000));"), SQLITE_OK);
        data_home_full = true;
        EXPECT_EQ(run("INSERT INTO t VALUES (zeroblob(100000));") & 0xff, SQLITE_FULL);
        EXPECT_EQ(rows(), 1);
        const int fd = ::open((downloads / "file").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(::write(fd, "abc", 3), 3);
        EXPECT_EQ(::pwrite(fd, "abc", 3, 100), 3);
        EXPECT_EQ(::ftruncate(fd, 1 << 20), 0);
        ::close(fd);
        data_home_full = false;
        EXPECT_EQ(run("INSERT INTO t VALUES (zeroblob(100000));"), SQLITE_OK);
        EXPECT_EQ(rows(), 2);
        sqlite3_close(db);
    }
}
