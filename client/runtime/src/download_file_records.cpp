#include "runtime/download_file_records.h"

#include "runtime/log.h"
#include "runtime/storage_fault.h"

#include <cerrno>
#include <filesystem>

namespace {

const char* const schema =
    "CREATE TABLE download_files (res_id TEXT PRIMARY KEY NOT NULL, identity TEXT NOT NULL, "
    "whole INTEGER NOT NULL DEFAULT 0, size INTEGER NOT NULL DEFAULT -1, "
    "modified_ns INTEGER NOT NULL DEFAULT -1);";

// Columns a table of an earlier version lacks; its records' files were never
// seen at rest (-1).
const char* const added_columns[][2] = {
    {"size", "ALTER TABLE download_files ADD COLUMN size INTEGER NOT NULL DEFAULT -1;"},
    {"modified_ns", "ALTER TABLE download_files ADD COLUMN modified_ns INTEGER NOT NULL DEFAULT -1;"},
};

}  // namespace

bool download_file_records::open(const std::string& file_name, const std::string& folder_name) {
    std::lock_guard guard(lock);
    records.clear();
    places.clear();
    handed_paths.clear();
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
    const bool made_before = db.table_exists("download_files");
    if (!made_before && !db.execute(schema)) {
        log_warning("download_file_records: the table of download files cannot be made");
        db.close();
        return false;
    }
    for (const auto& [column, statement] : added_columns)
        if (made_before && !db.column_exists("download_files", column) && !db.execute(statement))
            log_warning("download_file_records: the table of download files cannot take the files' state");
    if (!made_before) adopt_earlier_rows();
    sqlite_values rows;
    if (!db.query("SELECT res_id, identity, whole, size, modified_ns FROM download_files;", rows)) {
        log_warning("download_file_records: the download files cannot be read");
        return true;
    }
    for (std::size_t i = 0; i + 4 < rows.size(); i += 5) {
        record& r = records[sqlite_value_text(rows[i])];
        r.identity = sqlite_value_text(rows[i + 1]);
        r.whole = sqlite_value_int64(rows[i + 2]) != 0;
        r.at_rest = {sqlite_value_int64(rows[i + 3]), sqlite_value_int64(rows[i + 4])};
    }
    return true;
}

// A version without this table proved a row's file by its control data
// alone: the partial files it paused are its rows' own, once, as they stand
// now. A file put there after this is no row's.
void download_file_records::adopt_earlier_rows() {
    if (!db.table_exists("tasks")) return;
    sqlite_values rows;
    if (!db.query("SELECT res_id, res_name, res_local_path FROM tasks WHERE task_type = 'download' AND "
                  "res_type = 'file' AND task_status != 'completed';",
                  rows))
        return;
    for (std::size_t i = 0; i + 2 < rows.size(); i += 3) {
        const std::string res_id = sqlite_value_text(rows[i]);
        const std::string name = sqlite_value_text(rows[i + 1]);
        const std::string folder_path = sqlite_value_text(rows[i + 2]);
        const download_folder folder(folder_path, folder_path);
        file_state state;
        const std::string identity = folder.identity(name, &state);
        if (res_id.empty() || identity.empty() ||
            folder.look(name + engine_control_suffix) != download_folder::entry::regular)
            continue;
        if (!db.execute("INSERT OR REPLACE INTO download_files (res_id, identity, whole, size, modified_ns) "
                        "VALUES (?, ?, 0, ?, ?);",
                        {res_id, identity, state.size, state.modified_ns}))
            log_warning(
                "download_file_records: an earlier version's partial file was not taken as its row's");
    }
}

void download_file_records::close() {
    std::lock_guard guard(lock);
    db.close();
    records.clear();
    places.clear();
    handed_paths.clear();
}

std::optional<download_file_records::record> download_file_records::find(const std::string& res_id) const {
    std::lock_guard guard(lock);
    const auto it = records.find(res_id);
    if (it == records.end()) return std::nullopt;
    return it->second;
}

bool download_file_records::keep(const std::string& res_id, const std::string& identity,
                                 const file_state& made) {
    if (res_id.empty() || identity.empty()) return false;
    std::lock_guard guard(lock);
    records[res_id] = {identity, false, made, false};
    let_go_of_place(res_id);
    places.erase(res_id);
    return write(
        "INSERT OR REPLACE INTO download_files (res_id, identity, whole, size, modified_ns) VALUES (?, ?, 0, "
        "?, ?);",
        {res_id, identity, made.size, made.modified_ns});
}

void download_file_records::hand_over(const std::string& res_id, const std::string& root,
                                      const std::string& folder, const std::string& name) {
    // Looked at without the lock: the folder's way may be slow to walk.
    place handed;
    handed.root = root;
    handed.folder = folder;
    handed.name = name;
    handed.identity = download_folder(root, folder).identity(name, &handed.handed);
    std::lock_guard guard(lock);
    const auto it = records.find(res_id);
    if (it == records.end()) return;
    it->second.held = true;
    let_go_of_place(res_id);
    handed_paths[engine_path(handed)] = res_id;
    places[res_id] = std::move(handed);
}

std::string download_file_records::engine_path(const place& p) {
    // The engine joins the folder and the name its own way ("//" after a folder ending in "/").
    return std::filesystem::path(p.folder + "/" + p.name).lexically_normal().string();
}

void download_file_records::let_go_of_place(const std::string& res_id) {
    const auto p = places.find(res_id);
    if (p == places.end()) return;
    const auto h = handed_paths.find(engine_path(p->second));
    if (h != handed_paths.end() && h->second == res_id) handed_paths.erase(h);
}

void download_file_records::check_engine_opens(bool on) {
    std::lock_guard guard(lock);
    opens_checked = on;
}

int download_file_records::admit_engine_open(const std::string& path, int fd) {
    const std::string key = std::filesystem::path(path).lexically_normal().string();
    if (fd < 0) {
        std::lock_guard guard(lock);
        return opens_checked && handed_paths.count(key) ? 1 : 0;
    }
    file_state now;
    const std::string identity = descriptor_identity(fd, &now);
    std::lock_guard guard(lock);
    const auto handed = handed_paths.find(key);
    if (handed == handed_paths.end()) return 0;
    place& p = places[handed->second];
    const auto own = records.find(handed->second);
    if (own == records.end() || identity.empty() || identity != own->second.identity) {
        // Another file was put at the row's name since the client made or
        // judged it: the engine writes none of it.
        log_warning("download_file_records: the engine was about to open another file than its row's");
        p.refused = claim::foreign;
        return EEXIST;
    }
    if (!p.opened && now != p.handed) {
        // Written into before the engine opened it (the engine would take
        // those bytes as downloaded): the row's file is someone else's now.
        log_warning("download_file_records: a download's file changed before the engine opened it");
        p.refused = claim::changed;
        return EACCES;
    }
    p.opened = true;
    return 0;
}

std::optional<download_file_records::claim> download_file_records::refusal(const std::string& res_id) const {
    std::lock_guard guard(lock);
    const auto p = places.find(res_id);
    return p == places.end() ? std::nullopt : p->second.refused;
}

bool download_file_records::written_by_engine(const std::string& res_id) const {
    std::lock_guard guard(lock);
    if (!opens_checked) return true;
    const auto p = places.find(res_id);
    return p != places.end() && !p->second.refused && p->second.finished;
}

bool download_file_records::settle(const std::string& res_id) {
    return record_at_rest(res_id, false);
}

bool download_file_records::mark_whole(const std::string& res_id) {
    return record_at_rest(res_id, true);
}

bool download_file_records::record_at_rest(const std::string& res_id, bool whole) {
    std::string identity;
    std::optional<place> at;
    {
        std::lock_guard guard(lock);
        const auto it = records.find(res_id);
        if (it == records.end()) return false;
        identity = it->second.identity;
        if (const auto p = places.find(res_id); p != places.end()) at = p->second;
    }
    // Looked at without the lock: the folder's way may be slow to walk.
    file_state state;
    const bool seen = at && download_folder(at->root, at->folder).identity(at->name, &state) == identity;
    std::lock_guard guard(lock);
    const auto it = records.find(res_id);
    // Made anew or forgotten meanwhile: this report is of a file gone.
    if (it == records.end() || it->second.identity != identity) return false;
    record& r = it->second;
    r.held = false;
    // Let go of: the engine opens the file no more until it is handed over again.
    let_go_of_place(res_id);
    // Another file, or none, in the row's file's place: nothing of it to record.
    if (at && !seen) return false;
    // Where the engine never opened the file it was handed, what changed in
    // it since was written by someone else (the engine finds a file of the
    // download's length done without opening it): the file stays recorded
    // as it was, never whole.
    if (opens_checked && at && !at->opened && state != at->handed) return false;
    if (whole)
        if (const auto p = places.find(res_id); p != places.end() && !p->second.refused)
            p->second.finished = true;
    const bool unchanged = (!seen || r.at_rest == state) && (!whole || r.whole);
    if (seen) r.at_rest = state;
    if (whole) r.whole = true;
    if (unchanged) return true;
    return write("UPDATE download_files SET whole = ?, size = ?, modified_ns = ? WHERE res_id = ?;",
                 {int64_t{r.whole ? 1 : 0}, r.at_rest.size, r.at_rest.modified_ns, res_id});
}

bool download_file_records::forget(const std::string& res_id) {
    std::lock_guard guard(lock);
    let_go_of_place(res_id);
    places.erase(res_id);
    if (records.erase(res_id) == 0) return true;
    return write("DELETE FROM download_files WHERE res_id = ?;", {res_id});
}

download_file_records::claim download_file_records::judge(const std::string& res_id,
                                                          const download_folder& folder,
                                                          const std::string& name, int64_t size) const {
    const std::optional<record> own = find(res_id);
    file_state now;
    if (!own || own->identity.empty() || own->identity != folder.identity(name, &now)) return claim::foreign;
    if (folder.look(name + engine_control_suffix) == download_folder::entry::regular) return claim::partial;
    // Without control data nothing tells the engine's bytes from the user's
    // but the state the engine left the file in; one never seen is no proof,
    // except for a file reported whole before its state was kept, whose size
    // is the proof it always had. Finishing it writes nothing.
    const bool whole = own->whole && now.size == size;
    const bool as_left = own->at_rest.size >= 0 && own->at_rest == now;
    if (!own->held && !as_left && !(whole && own->at_rest.size < 0)) return claim::changed;
    return whole ? claim::whole : claim::engine;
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
