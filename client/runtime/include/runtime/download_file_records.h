// What proves a download row's local file its own: the identity of the file
// the client made for the row before the engine wrote into it (see
// download_folder::identity), whether the engine reported it whole, and the
// file's size, modification and change times and a sample of its bytes as
// the engine last left it. Kept in the
// signed-in user's database, table "download_files", so that it outlives the
// process: a file is the row's after a restart only when it is still the very
// file recorded here, and the client deletes or writes over it only while no
// one but the engine changed it since. A mirror in memory answers the reads.
//
// Any thread: the store's lock is held for one look-up or change (with its
// commit) and no other lock is taken under it.
#pragma once

#include "runtime/download_folder.h"
#include "runtime/sqlite_db.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

// The engine's control data beside a download's file, which lets it continue
// the file where it stopped.
inline constexpr const char* engine_control_suffix = ".aria2";

class download_file_records {
public:
    struct record {
        std::string identity;
        bool whole = false;
        // The file as the client last saw it while the engine did not write
        // into it: when it made the file, and each time the engine let go of
        // it. Unknown for a record an earlier version kept.
        file_state at_rest;
        // Handed to the engine in this process and not let go of since: what
        // changes in it meanwhile is the engine's writing. Never stored.
        bool held = false;
        // With at_rest: the file's change time then (-1 unknown) and its
        // sample digest (download_folder::sample_digest; empty unknown). A
        // change time moved on without a write (a read, chmod, a tag, cp -p)
        // leaves the sample as it was.
        int64_t changed_ns = -1;
        std::string digest;
        // Handed to the engine and not let go of, stored: found so by a later
        // process, the engine held it when the earlier one ended. Its bytes
        // are then the engine's, as they stand when the user's records are
        // next opened (or the file is next judged): the record is settled to
        // them.
        bool handed = false;
        // Refused as changed since the engine left it: the user's for good.
        bool refused = false;
        // With handed: its file could not be seen (its folder away, or
        // another file in its place) when a later process first looked, so
        // what it holds since may be anyone's. It is settled only as last
        // recorded, and is unverified otherwise. Stored as handed = 2.
        bool unseen = false;
        // The engine's control data the client last left beside the file: a
        // mark of that very file (its identity, owner and a digest of its
        // bytes), empty where none stood. The engine is handed no other.
        // Unknown (control_known false) for a record of a version that kept
        // none.
        bool control_known = false;
        std::string control;
    };

    // Opens <data folder>/<folder_name>/<file_name> through a connection of
    // its own and reads the records into memory. Without it the records live
    // in memory only (and are logged as such when written). Where the table
    // is made for the first time, the task table's unfinished downloads are
    // marked in the same transaction as rows an earlier version left, and
    // each is decided as its file is seen (see adopt_earlier): at this and
    // every later open, and at the row's start. The files the engine of
    // this process still holds from the user's last sign-in stay held.
    bool open(const std::string& file_name, const std::string& folder_name);
    // The files an earlier process ended with in the engine's hands, found
    // by the last open: each record is settled to its file as it stands, all
    // in one transaction. It reads a sample of each file, so it runs once the
    // user's rows are listed, off the UI thread; a row judged before then is
    // settled by its judge. Nothing once the records were closed since.
    void settle_left_behind();
    // The user's records go with the user; memory is emptied. A file the
    // engine still holds keeps its record, and the user's database stays
    // open, until the engine lets go of it, whoever signs in meanwhile.
    void close();

    std::optional<record> find(const std::string& res_id) const;
    // The row's file is the one of this identity, just made (not whole), with
    // its change time. Committed before it returns; false when only memory
    // holds it.
    bool keep(const std::string& res_id, const std::string& identity, const file_state& made,
              int64_t changed_ns = -1);
    // Whether records are stored at all: without the user's database they
    // live in memory only, and a failed write is no news.
    bool storing() const;
    // The engine is handed the row's file, name in folder (reached from the
    // download folder root), for a download of size: until it lets go, it
    // alone writes there. The record says so, stored before the engine is
    // asked; false, and nothing handed, where the database cannot take that
    // (a process ended while the engine writes would leave the next one a
    // file it cannot tell from the user's). The engine's first open must
    // find the file as the record says it was left.
    bool hand_over(const std::string& res_id, const std::string& root, const std::string& folder,
                   const std::string& name, int64_t size);
    // The engine let go of the row's file (paused, removed, failed): the file
    // as it stands is what the engine left. Nothing for a row without record
    // or whose file another took the place of.
    bool settle(const std::string& res_id);
    // The engine reported the row's file whole, and let go of it.
    bool mark_whole(const std::string& res_id);
    // No engine took the row's file: the empty file the client made for it
    // goes with its record while it is still that very file as made, deleted
    // from its folder; any other file of the row is settled. True when it went.
    bool take_back(const std::string& res_id);
    // The row went (completed or deleted).
    bool forget(const std::string& res_id);
    // The row's file was refused as changed: it stays the user's (judged
    // changed) until the row goes or makes a new file.
    bool refuse(const std::string& res_id);
    // A row an earlier version left, not decided yet (its folder was away):
    // the file at name in folder becomes its own if it is what that
    // version's engine left for it, a partial file of the row's size whose
    // control data names that size; any other file decides it no one's.
    // Nothing while no file stands there.
    void adopt_earlier(const std::string& res_id, const download_folder& folder, const std::string& name,
                       int64_t size);

    // What the row's file at name in folder is to the row whose size is given.
    enum class claim {
        foreign,  // no file of the row's record stands there (or no record)
        partial,  // its file with the engine's control data, as the engine left it: the engine continues it
        whole,    // its file, whole as the engine reported it and unchanged since
        engine,   // its file as the engine alone left it, without control data
        changed,  // its file, changed since the engine last left it: the user's
        // its file, which the engine held when an earlier process ended, without
        // the engine's control data and not as last recorded: written by the
        // engine to its end, or by the user since, none can tell. It is kept.
        unverified,
        // its file as the engine left it, beside control data the client
        // never left for it (the user's, another user's, another row's
        // file): neither is handed to the engine.
        foreign_control,
    };
    claim judge(const std::string& res_id, const download_folder& folder, const std::string& name,
                int64_t size);
    // Whether the control data at name in folder is what the client last
    // left beside the row's file (the file itself is gone): it goes with
    // that file. False where none stands, or another.
    bool own_control_data(const std::string& res_id, const download_folder& folder, const std::string& name);
    // Whether name in folder (a path as the engine names it, without the
    // name) is where the engine keeps the control data of a row's file it
    // holds now: no row's file may be made there.
    bool engine_side_name(const std::string& folder, const std::string& name) const;
    // On the engine's thread, before the engine deletes path: a finished
    // download's control data goes once its file is closed and whole, so
    // the row's file handed over, at the download's full size, is recorded
    // whole first. A process ended before the engine's report of the finish
    // then finds the whole file its own. False where that record cannot be
    // stored yet: the control data stays (the engine continues the file at
    // the next start) until it is, and goes then.
    bool control_data_going(const std::string& path);

    // Stores what the user's database could not take when it was written
    // (see sqlite_db::keep_unstored_writes); true when nothing is left.
    // Without wait, true at once where another writes: that write stores
    // what was kept before it.
    bool store_unstored(bool wait = true);

    // The engine opens its files by name, once a server first answers: each
    // open of a row's file handed over is admitted here (the engine's
    // file_open hook), where the engine can tell of its opens. Before the
    // open (fd -1): whether path names a row's file handed over. With the
    // descriptor the engine got: 0 for the very file of the row's record, at
    // the first open since the hand-over still as the record says it was
    // left (judged as at a start: a change of no byte is none); else
    // the error the open fails with, and the row's file is refused as
    // foreign (another file) or changed (written into since).
    void check_engine_opens(bool on);
    int admit_engine_open(const std::string& path, int fd);
    // Why the engine's open of the row's file was refused since its last
    // hand-over; nothing when it was not.
    std::optional<claim> refusal(const std::string& res_id) const;
    // Whether the engine reported the row's file whole since its last
    // hand-over with no byte in it but its own: the engine's first open of
    // it was admitted, or it never opened it and the file is as it was
    // handed over (an engine finds a file of the download's length done
    // without opening it). Always so where opens are not checked.
    bool written_by_engine(const std::string& res_id) const;

private:
    struct place {
        std::string root, folder, name;
        // The download's size.
        int64_t size = -1;
        // Since then: the engine opened it (an open admitted), or was
        // refused; it reported the file whole, with no byte but its own.
        bool opened = false;
        std::optional<claim> refused;
        bool finished = false;
    };
    // The path the engine names a place's file by.
    // The engine's open of the control data beside a handed file at key:
    // the answer admit_engine_open gives, or -1 where key names none.
    int admit_control_open(const std::string& key, int fd);
    static std::string engine_path(const place& p);
    // The engine opens the row's file no more (under the lock).
    void let_go_of_place(const std::string& res_id);
    bool write(const std::string& sql, const sqlite_values& params);
    // A write that gates what follows: stored now, or not at all.
    bool write_now(const std::string& sql, const sqlite_values& params);
    // Under the lock: once nothing is left unstored, the finished downloads'
    // control data kept for their records goes.
    bool stored_all();
    bool record_at_rest(const std::string& res_id, bool whole);
    struct unfinished_download {
        std::string res_id, name, folder;
        int64_t size = -1;
    };
    // A record stored as handed with no engine of this process holding its
    // file: settled to the file as it stands (under the lock).
    void settle_left_behind(const std::string& res_id, const download_folder& folder,
                            const std::string& name);
    // What was seen of such a file, looked at without the lock.
    struct left_file {
        std::string identity;
        file_state now;
        int64_t changed_ns = -1;
        std::string digest;
        bool control = false;
        // The mark of the control data beside it (see control_mark).
        std::string control_data;
    };
    static left_file look_at_left(const download_folder& folder, const std::string& name,
                                  const std::string& identity);
    void settle_left_behind(const std::string& res_id, const left_file& seen);
    // After close(): the records still held, and the database, go once the
    // engine has let go of the last of them.
    void end_if_closed();
    // The records of the user whose records closed, still held by the
    // engine, with a connection of their own to the user's database: another
    // user signs in (under the lock).
    void hold_over();
    // The let-go of a file of such a user: recorded in their database; the
    // user goes with the last of them.
    bool closed_user_at_rest(const std::string& res_id, bool whole);
    bool make_table();
    // The task table's unfinished file downloads, each once; nothing where
    // the table cannot be read.
    std::optional<std::vector<unfinished_download>> unfinished_download_rows();
    void decide_earlier_rows(const std::vector<unfinished_download>& rows);
    void decide_earlier(const std::string& res_id, const download_folder& folder, const std::string& name,
                        int64_t size);
    mutable std::mutex lock;
    sqlite_db db;
    // Control data the engine was kept from deleting, its record not stored.
    std::set<std::string> kept_control;
    std::map<std::string, record> records;
    std::map<std::string, place> places;
    // Rows an earlier version left, marked and not decided yet.
    std::set<std::string> earlier;
    // The rows whose files are handed over, by the path the engine opens.
    std::map<std::string, std::string> handed_paths;
    bool opens_checked = false;
    // The database's names, and whether the user's records were closed while
    // the engine still held files of theirs.
    std::string file_name, folder_name;
    bool closed = false;
    // Users signed out while the engine held files of theirs, with another
    // signed in since, by their database's path.
    struct held_over {
        std::unique_ptr<sqlite_db> db;
        std::map<std::string, record> records;
        std::map<std::string, place> places;
    };
    std::map<std::string, held_over> closed_users;
    // The rows the last open found left in the engine's hands, to settle;
    // and a count of the opens and closes, by which a settle under way
    // learns that the user's records closed meanwhile.
    std::vector<unfinished_download> left_behind;
    uint64_t session = 0;
};

// The download rows' records of this process.
download_file_records& download_records();
