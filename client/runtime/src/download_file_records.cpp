#include "runtime/download_file_records.h"

#include "runtime/log.h"
#include "runtime/storage_fault.h"

namespace {

const char* const schema =
    "CREATE TABLE IF NOT EXISTS download_files (res_id TEXT PRIMARY KEY NOT NULL, identity TEXT NOT NULL, "
    "whole INTEGER NOT NULL DEFAULT 0);";

}  // namespace

bool download_file_records::open(const std::string& file_name, const std::string& folder_name) {
    std::lock_guard guard(lock);
    records.clear();
    // What cannot be kept is told to the user once, with its cause.
    db.on_fault(report_storage_fault);
    if (!db.open(file_name, folder_name)) {
        log_warning(
            "download_file_records: the user's database cannot be opened; records are kept in memory");
        return false;
    }
    // As the task table's connection: every commit survives the process,
    // without a sync of the file each time.
    db.execute("PRAGMA journal_mode=WAL;");
    db.execute("PRAGMA synchronous=NORMAL;");
    if (!db.execute(schema)) {
        log_warning("download_file_records: the table of download files cannot be made");
        db.close();
        return false;
    }
    sqlite_values rows;
    if (!db.query("SELECT res_id, identity, whole FROM download_files;", rows)) {
        log_warning("download_file_records: the download files cannot be read");
        return true;
    }
    for (std::size_t i = 0; i + 2 < rows.size(); i += 3)
        records[sqlite_value_text(rows[i])] = {sqlite_value_text(rows[i + 1]),
                                               sqlite_value_int64(rows[i + 2]) != 0};
    return true;
}

void download_file_records::close() {
    std::lock_guard guard(lock);
    db.close();
    records.clear();
}

std::optional<download_file_records::record> download_file_records::find(const std::string& res_id) const {
    std::lock_guard guard(lock);
    const auto it = records.find(res_id);
    if (it == records.end()) return std::nullopt;
    return it->second;
}

bool download_file_records::keep(const std::string& res_id, const std::string& identity) {
    if (res_id.empty() || identity.empty()) return false;
    std::lock_guard guard(lock);
    records[res_id] = {identity, false};
    return write("INSERT OR REPLACE INTO download_files (res_id, identity, whole) VALUES (?, ?, 0);",
                 {res_id, identity});
}

bool download_file_records::mark_whole(const std::string& res_id) {
    std::lock_guard guard(lock);
    const auto it = records.find(res_id);
    if (it == records.end()) return false;
    it->second.whole = true;
    return write("UPDATE download_files SET whole = 1 WHERE res_id = ?;", {res_id});
}

bool download_file_records::forget(const std::string& res_id) {
    std::lock_guard guard(lock);
    if (records.erase(res_id) == 0) return true;
    return write("DELETE FROM download_files WHERE res_id = ?;", {res_id});
}

bool download_file_records::write(const std::string& sql, const sqlite_values& params) {
    if (!db.is_open()) return false;
    if (db.execute(sql, params)) return true;
    log_warning(
        "download_file_records: a download file's record was not written; it lasts until the client ends");
    return false;
}

download_file_records& download_records() {
    // Never destroyed: the engine's thread may report a finished download
    // while the statics go.
    static download_file_records* store = new download_file_records;
    return *store;
}
