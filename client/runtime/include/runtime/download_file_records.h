// What proves a download row's local file its own: the identity of the file
// the client made for the row before the engine wrote into it (see
// download_folder::identity), and whether the engine reported it whole. Kept
// in the signed-in user's database, table "download_files", so that it
// outlives the process: a file is the row's after a restart only when it is
// still the very file recorded here. A mirror in memory answers the reads.
//
// Any thread: the store's lock is held for one look-up or change (with its
// commit) and no other lock is taken under it.
#pragma once

#include "runtime/sqlite_db.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>

class download_file_records {
public:
    struct record {
        std::string identity;
        bool whole = false;
    };

    // Opens <data folder>/<folder_name>/<file_name> through a connection of
    // its own and reads the records into memory. Without it the records live
    // in memory only (and are logged as such when written).
    bool open(const std::string& file_name, const std::string& folder_name);
    // The user's records go with the user; memory is emptied.
    void close();

    std::optional<record> find(const std::string& res_id) const;
    // The row's file is the one of this identity, not (yet) whole. Committed
    // before it returns; false when only memory holds it.
    bool keep(const std::string& res_id, const std::string& identity);
    // The engine reported the row's file whole; nothing for a row without record.
    bool mark_whole(const std::string& res_id);
    // The row went (completed or deleted).
    bool forget(const std::string& res_id);

private:
    bool write(const std::string& sql, const sqlite_values& params);
    mutable std::mutex lock;
    sqlite_db db;
    std::map<std::string, record> records;
};

// The download rows' records of this process.
download_file_records& download_records();
