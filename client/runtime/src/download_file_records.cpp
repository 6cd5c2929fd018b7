#include "runtime/download_file_records.h"

#include "runtime/log.h"
#include "runtime/md5.h"
#include "runtime/storage_fault.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <filesystem>

#include <unistd.h>

namespace {

const char* const schema =
    "CREATE TABLE download_files (res_id TEXT PRIMARY KEY NOT NULL, identity TEXT NOT NULL, "
    "whole INTEGER NOT NULL DEFAULT 0, size INTEGER NOT NULL DEFAULT -1, "
    "modified_ns INTEGER NOT NULL DEFAULT -1, changed_ns INTEGER NOT NULL DEFAULT -1, "
    "digest TEXT NOT NULL DEFAULT '', handed INTEGER NOT NULL DEFAULT 0, "
    "refused INTEGER NOT NULL DEFAULT 0, earlier INTEGER NOT NULL DEFAULT 0, "
    "control_known INTEGER NOT NULL DEFAULT 0, control TEXT NOT NULL DEFAULT '');";

// Columns a table of an earlier version lacks; its records' files were never
// seen at rest (-1), and none of its rows waits to be decided.
const char* const added_columns[][2] = {
    {"size", "ALTER TABLE download_files ADD COLUMN size INTEGER NOT NULL DEFAULT -1;"},
    {"modified_ns", "ALTER TABLE download_files ADD COLUMN modified_ns INTEGER NOT NULL DEFAULT -1;"},
    {"changed_ns", "ALTER TABLE download_files ADD COLUMN changed_ns INTEGER NOT NULL DEFAULT -1;"},
    {"digest", "ALTER TABLE download_files ADD COLUMN digest TEXT NOT NULL DEFAULT '';"},
    {"handed", "ALTER TABLE download_files ADD COLUMN handed INTEGER NOT NULL DEFAULT 0;"},
    {"refused", "ALTER TABLE download_files ADD COLUMN refused INTEGER NOT NULL DEFAULT 0;"},
    {"earlier", "ALTER TABLE download_files ADD COLUMN earlier INTEGER NOT NULL DEFAULT 0;"},
    // Nor did it keep which control data it left: what stands beside is
    // taken as it was, until the engine next lets go of the file.
    {"control_known", "ALTER TABLE download_files ADD COLUMN control_known INTEGER NOT NULL DEFAULT 0;"},
    {"control", "ALTER TABLE download_files ADD COLUMN control TEXT NOT NULL DEFAULT '';"},
};

// The unfinished file downloads of the task table.
const char* const unfinished_downloads =
    "task_type = 'download' AND res_type = 'file' AND task_status != 'completed'";

// What the engine's control data says of its download's file: the total
// length, and how many bytes the engine wrote (its finished pieces, and the
// finished blocks of the pieces under way). aria2's format: a 2-byte version
// (0 in the host's byte order, 1 big-endian), a 4-byte extension, a 4-byte
// info-hash length and the hash, a 4-byte piece length, the 8-byte total and
// upload lengths, a 4-byte bitfield length and the pieces' bitfield, then a
// 4-byte count of pieces under way, each with its 4-byte index and length and
// the bitfield of its 16 KiB blocks. Nothing where it cannot be read.
struct control_claim {
    int64_t total = -1;
    int64_t written = -1;
};

constexpr int64_t engine_block = 16 * 1024;

control_claim read_control(const std::string& data) {
    if (data.size() < 2 || data[0] != 0 || (data[1] != 0 && data[1] != 1)) return {};
    const bool big_endian = data[1] == 1 || std::endian::native == std::endian::big;
    std::size_t at = 2;
    const auto number = [&](std::size_t width, uint64_t& out) {
        if (at + width > data.size()) return false;
        out = 0;
        for (std::size_t i = 0; i < width; ++i)
            out = out << 8 | static_cast<uint8_t>(data[big_endian ? at + i : at + width - 1 - i]);
        at += width;
        return true;
    };
    const auto bit = [&](std::size_t field, uint64_t i) {
        return (static_cast<uint8_t>(data[field + i / 8]) >> (7 - i % 8)) & 1;
    };
    uint64_t extension = 0, hash = 0, piece = 0, total = 0, upload = 0, field = 0;
    if (!number(4, extension) || !number(4, hash) || hash > 64 || (at += hash) > data.size() ||
        !number(4, piece) || piece == 0 || !number(8, total) || total > INT64_MAX || !number(8, upload) ||
        !number(4, field))
        return {};
    const uint64_t pieces = (total + piece - 1) / piece;
    if (field != (pieces + 7) / 8 || at + field > data.size()) return {};
    uint64_t written = 0;
    for (uint64_t i = 0; i < pieces; ++i)
        if (bit(at, i)) written += std::min(piece, total - i * piece);
    at += field;
    uint64_t under_way = 0;
    if (at < data.size() && !number(4, under_way)) return {};
    for (uint64_t n = 0; n < under_way; ++n) {
        uint64_t index = 0, length = 0, blocks_field = 0;
        if (!number(4, index) || !number(4, length) || !number(4, blocks_field) || index >= pieces ||
            at + blocks_field > data.size())
            return {};
        const uint64_t start = index * piece, end = std::min(start + length, total);
        const uint64_t blocks = (end - std::min(end, start) + engine_block - 1) / engine_block;
        if (blocks_field != (blocks + 7) / 8) return {};
        for (uint64_t j = 0; j < blocks; ++j)
            if (bit(at, j)) written += std::min<uint64_t>(engine_block, end - (start + j * engine_block));
        at += blocks_field;
    }
    return {static_cast<int64_t>(total), static_cast<int64_t>(std::min(written, total))};
}

// The most control data read: a bitfield of a piece a MiB covers a file of
// eight TiB with room to spare.
constexpr std::size_t control_read_limit = 1 << 20;

// The engine makes a download's file its full length at its start, except
// below this size, where the file grows as the engine writes it.
constexpr int64_t engine_unallocated_below = 5 * 1024 * 1024;

// Whether a file of file_size beside such control data is what the engine
// left for a download of size: the full length, or as long as what the
// engine wrote (up to a block it had not finished).
bool left_by_engine(const control_claim& claim, int64_t size, int64_t file_size) {
    if (size <= 0 || claim.total != size || claim.written < 0) return false;
    if (size >= engine_unallocated_below) return file_size == size;
    return file_size >= claim.written && file_size <= std::min(size, claim.written + engine_block);
}

// What tells the engine's control data beside the file at name from any
// other: the identity of the control file (a new one at every save of the
// engine's, which renames it into place), its owner, a digest of its bytes
// and, after "@", its modification time (the same bytes written into it in
// place since). Empty where none stands.
std::string control_mark(const download_folder& folder, const std::string& name) {
    const std::string side = name + engine_control_suffix;
    file_state state;
    const std::string identity = folder.identity(side, &state);
    if (identity.empty()) return {};
    return identity + "/" + std::to_string(folder.owner(side)) + "/" +
           md5_string(folder.head(side, control_read_limit)) + "@" + std::to_string(state.modified_ns);
}

// Whether the mark of the control data standing now is the one recorded. A
// mark of an earlier version, without the time, is compared without it.
bool same_control(const std::string& recorded, const std::string& now) {
    if (recorded.empty() || recorded.find('@') != std::string::npos) return recorded == now;
    const std::size_t time = now.rfind('@');
    return time != std::string::npos && now.compare(0, time, recorded) == 0;
}

// Whether the file system stamps the file's times in whole seconds (ext2 and
// ext3 with small inodes, FAT): then a write within the second of the last
// change leaves every time as it was.
bool whole_second_times(const file_state& state, int64_t changed_ns) {
    constexpr int64_t second = 1000000000;
    return state.modified_ns % second == 0 && changed_ns % second == 0;
}

// Whether a row's file, now in state with change time changed_now, is as its
// record says it was last left: the same size and modification time, and
// either the same change time or, where that moved on without a write (a
// read, chmod, a tag, cp -p), the same sample of its bytes. Where times are
// whole seconds the same change time proves nothing: the sample is compared
// always. A record that kept no change time or sample has its size and time
// alone; one that never saw the file at rest has nothing to show. sample is
// read only when needed.
template <class sample_fn>
bool as_left(const download_file_records::record& r, const file_state& now, int64_t changed_now,
             sample_fn sample) {
    if (r.at_rest.size < 0 || r.at_rest != now) return false;
    if (r.changed_ns == changed_now && !whole_second_times(now, changed_now)) return true;
    return r.digest.empty() || sample() == r.digest;
}

}  // namespace

bool download_file_records::open(const std::string& file, const std::string& folder) {
    std::lock_guard guard(lock);
    ++session;
    left_behind.clear();
    // The engine's files stay held, whoever signs in, until it lets go: a
    // closed user's records it still holds are kept aside for another user,
    // and are the user's own again, newer in memory than stored, when the
    // user is back.
    const bool same_user = file == file_name && folder == folder_name;
    if (closed && db.is_open() && !same_user) hold_over();
    std::map<std::string, record> still_held;
    std::map<std::string, place> held_places;
    if (closed && db.is_open() && same_user) {
        for (const auto& [res_id, r] : records)
            if (r.held) {
                still_held[res_id] = r;
                if (const auto p = places.find(res_id); p != places.end()) held_places[res_id] = p->second;
            }
    } else if (const auto h = closed_users.find(folder + "/" + file); h != closed_users.end()) {
        still_held = std::move(h->second.records);
        held_places = std::move(h->second.places);
        closed_users.erase(h);
    }
    db.close();
    closed = false;
    file_name = file;
    folder_name = folder;
    records = still_held;
    places = held_places;
    earlier.clear();
    handed_paths.clear();
    for (const auto& [res_id, p] : places) handed_paths[engine_path(p)] = res_id;
    // What cannot be kept is told to the user once, with its cause.
    db.on_fault(report_storage_fault);
    db.keep_unstored_writes();
    if (!db.open(file, folder)) {
        log_warning(
            "download_file_records: the user's database cannot be opened; records are kept in memory");
        return false;
    }
    // As the task table's connection: every commit survives the process,
    // without a sync of the file each time.
    db.execute("PRAGMA journal_mode=WAL;");
    db.execute("PRAGMA synchronous=NORMAL;");
    const bool made_before = db.table_exists("download_files");
    if (!made_before && !make_table()) {
        log_warning("download_file_records: the table of download files cannot be made");
        db.close();
        return false;
    }
    for (const auto& [column, statement] : added_columns)
        if (made_before && !db.column_exists("download_files", column) && !db.execute(statement))
            log_warning("download_file_records: the table of download files cannot take the files' state");
    sqlite_values rows;
    if (!db.query("SELECT res_id, identity, whole, size, modified_ns, changed_ns, digest, handed, refused, "
                  "earlier, control_known, control FROM download_files;",
                  rows)) {
        log_warning("download_file_records: the download files cannot be read");
        return true;
    }
    for (std::size_t i = 0; i + 11 < rows.size(); i += 12) {
        const std::string res_id = sqlite_value_text(rows[i]);
        if (still_held.count(res_id)) continue;
        if (sqlite_value_int64(rows[i + 9]) != 0) {
            earlier.insert(res_id);
            continue;
        }
        record& r = records[res_id];
        r.identity = sqlite_value_text(rows[i + 1]);
        r.whole = sqlite_value_int64(rows[i + 2]) != 0;
        r.at_rest = {sqlite_value_int64(rows[i + 3]), sqlite_value_int64(rows[i + 4])};
        r.changed_ns = sqlite_value_int64(rows[i + 5]);
        r.digest = sqlite_value_text(rows[i + 6]);
        r.handed = sqlite_value_int64(rows[i + 7]) != 0;
        r.unseen = sqlite_value_int64(rows[i + 7]) == 2;
        r.refused = sqlite_value_int64(rows[i + 8]) != 0;
        r.control_known = sqlite_value_int64(rows[i + 10]) != 0;
        r.control = sqlite_value_text(rows[i + 11]);
    }
    // The task table is read at the open only for rows an earlier version or
    // process left to decide or settle.
    const auto left = [](const auto& r) { return r.second.handed && !r.second.held; };
    if (!earlier.empty() || std::any_of(records.begin(), records.end(), left))
        if (const auto rows = unfinished_download_rows()) {
            decide_earlier_rows(*rows);
            for (const unfinished_download& row : *rows)
                if (const auto it = records.find(row.res_id); it != records.end() && left(*it))
                    left_behind.push_back(row);
        }
    return true;
}

// The files an earlier process ended with in the engine's hands hold what the
// engine wrote until then, and are the user's from here on: each record is
// settled to its file as it stands before anyone can change it unseen. Only
// the engine's control data says a file is the engine's to continue: without
// it, a file as last recorded is settled, and any other stays unverified. A
// file not seen then (its folder away) may be anyone's by the time it is:
// it too is settled only as last recorded.
void download_file_records::settle_left_behind() {
    std::vector<std::pair<unfinished_download, std::string>> rows;
    uint64_t opened = 0;
    {
        std::lock_guard guard(lock);
        opened = session;
        for (unfinished_download& row : left_behind)
            if (const auto it = records.find(row.res_id);
                it != records.end() && it->second.handed && !it->second.held)
                rows.emplace_back(std::move(row), it->second.identity);
        left_behind.clear();
    }
    if (rows.empty()) return;
    // Looked at without the lock: a judge or a find meanwhile waits for no sample.
    std::vector<left_file> seen;
    seen.reserve(rows.size());
    for (const auto& [row, identity] : rows)
        seen.push_back(look_at_left(download_folder(row.folder, row.folder), row.name, identity));
    std::lock_guard guard(lock);
    // Closed since: the user's next open finds them again.
    if (session != opened) return;
    const bool batch = db.is_open() && db.execute("BEGIN IMMEDIATE;");
    for (std::size_t i = 0; i < rows.size(); ++i) settle_left_behind(rows[i].first.res_id, seen[i]);
    if (batch && !db.execute("COMMIT;")) {
        log_warning(
            "download_file_records: the files the engine was left writing were recorded in memory only");
        db.execute("ROLLBACK;");
    }
}

download_file_records::left_file download_file_records::look_at_left(const download_folder& folder,
                                                                     const std::string& name,
                                                                     const std::string& identity) {
    left_file seen;
    seen.identity = folder.identity(name, &seen.now, &seen.changed_ns);
    if (identity.empty() || seen.identity != identity) return seen;
    seen.digest = folder.sample_digest(name);
    seen.control = folder.look(name + engine_control_suffix) == download_folder::entry::regular;
    if (seen.control) seen.control_data = control_mark(folder, name);
    return seen;
}

void download_file_records::settle_left_behind(const std::string& res_id, const download_folder& folder,
                                               const std::string& name) {
    const auto it = records.find(res_id);
    if (it == records.end() || !it->second.handed || it->second.held) return;
    settle_left_behind(res_id, look_at_left(folder, name, it->second.identity));
}

void download_file_records::settle_left_behind(const std::string& res_id, const left_file& seen) {
    const auto it = records.find(res_id);
    if (it == records.end() || !it->second.handed || it->second.held) return;
    record& r = it->second;
    if (r.identity.empty() || seen.identity != r.identity) {
        // Not there (its folder away) or another file: nothing of it to
        // record, and the engine's control data proves nothing once it is.
        if (!r.unseen &&
            !write("UPDATE download_files SET handed = 2 WHERE res_id = ? AND handed != 0;", {res_id}) &&
            db.is_open())
            log_warning(
                "download_file_records: a file the engine was left writing, not seen, was noted in memory "
                "only");
        r.unseen = true;
        return;
    }
    if ((r.unseen || !seen.control) && !as_left(r, seen.now, seen.changed_ns, [&] { return seen.digest; })) {
        // Without control data and not as last recorded, what the engine
        // wrote cannot be told from what anyone else did: control data put
        // beside it since the sign-in proves nothing of it.
        if (!r.unseen &&
            !write("UPDATE download_files SET handed = 2 WHERE res_id = ? AND handed != 0;", {res_id}) &&
            db.is_open())
            log_warning("download_file_records: a file the engine was left writing was noted in memory only");
        r.unseen = true;
        return;
    }
    // One not seen then is settled as last recorded, its control data too:
    // the engine wrote nothing into it, and what stands beside it now may
    // be anyone's.
    const bool as_recorded = r.unseen && r.control_known;
    r.at_rest = seen.now;
    r.changed_ns = seen.changed_ns;
    r.digest = seen.digest;
    r.handed = false;
    r.unseen = false;
    // Otherwise the control data beside it is the engine's too.
    if (!as_recorded) {
        r.control_known = true;
        r.control = seen.control_data;
    }
    if (!write("UPDATE download_files SET size = ?, modified_ns = ?, changed_ns = ?, digest = ?, handed = 0, "
               "control_known = 1, control = ? WHERE res_id = ?;",
               {seen.now.size, seen.now.modified_ns, seen.changed_ns, r.digest, r.control, res_id}))
        log_warning("download_file_records: a file the engine was left writing was recorded in memory only");
}

// A version without this table proved a row's file by its control data
// alone. Its unfinished rows are marked with the table, in one transaction,
// so that no end of the process in between leaves a row without its claim;
// each is then decided by itself.
bool download_file_records::make_table() {
    if (!db.execute("BEGIN IMMEDIATE;")) return false;
    bool made = db.execute(schema);
    const auto listed = [&](const char* column) { return db.column_exists("tasks", column); };
    if (made && db.table_exists("tasks") && listed("task_type") && listed("res_type") &&
        listed("task_status"))
        made = db.execute(std::string("INSERT OR IGNORE INTO download_files (res_id, identity, earlier) "
                                      "SELECT res_id, '', 1 FROM tasks WHERE res_id != '' AND ") +
                          unfinished_downloads + ";");
    if (made && db.execute("COMMIT;")) return true;
    db.execute("ROLLBACK;");
    return false;
}

// The marked rows whose file is there now are decided, each committed by
// itself; one whose folder is away (a drive not mounted yet) waits.
std::optional<std::vector<download_file_records::unfinished_download>>
download_file_records::unfinished_download_rows() {
    sqlite_values cells;
    if (!db.table_exists("tasks") || !db.column_exists("tasks", "res_size") ||
        !db.query(std::string("SELECT res_id, res_name, res_local_path, res_size FROM tasks WHERE ") +
                      unfinished_downloads + ";",
                  cells))
        return std::nullopt;
    std::vector<unfinished_download> rows;
    std::set<std::string> listed;
    for (std::size_t i = 0; i + 3 < cells.size(); i += 4)
        if (std::string res_id = sqlite_value_text(cells[i]); listed.insert(res_id).second)
            rows.push_back({std::move(res_id), sqlite_value_text(cells[i + 1]),
                            sqlite_value_text(cells[i + 2]), sqlite_value_int64(cells[i + 3])});
    return rows;
}

void download_file_records::decide_earlier_rows(const std::vector<unfinished_download>& rows) {
    if (earlier.empty()) return;
    std::set<std::string> listed;
    for (const unfinished_download& row : rows) {
        if (!earlier.count(row.res_id)) continue;
        listed.insert(row.res_id);
        decide_earlier(row.res_id, download_folder(row.folder, row.folder), row.name, row.size);
    }
    // A marked row that is no longer unfinished has nothing left to claim.
    for (auto it = earlier.begin(); it != earlier.end();) {
        if (listed.count(*it)) {
            ++it;
            continue;
        }
        write("DELETE FROM download_files WHERE res_id = ? AND earlier = 1;", {*it});
        it = earlier.erase(it);
    }
}

void download_file_records::adopt_earlier(const std::string& res_id, const download_folder& folder,
                                          const std::string& name, int64_t size) {
    std::lock_guard guard(lock);
    if (earlier.count(res_id)) decide_earlier(res_id, folder, name, size);
}

// Only what that version's engine left for the row is the row's: a file as
// long as its control data, naming the row's size, says it left it. A file
// the user saved at the name since is another.
void download_file_records::decide_earlier(const std::string& res_id, const download_folder& folder,
                                           const std::string& name, int64_t size) {
    if (folder.look(name) == download_folder::entry::missing || !folder.opened()) return;
    file_state state;
    int64_t changed_ns = -1;
    const std::string identity = folder.identity(name, &state, &changed_ns);
    const bool its_own =
        !identity.empty() &&
        left_by_engine(read_control(folder.head(name + engine_control_suffix, control_read_limit)), size,
                       state.size);
    earlier.erase(res_id);
    if (!its_own) {
        write("DELETE FROM download_files WHERE res_id = ? AND earlier = 1;", {res_id});
        return;
    }
    // Its bytes are not sampled: many rows may be decided at a sign-in.
    // The control data that proved it is the one the engine is handed.
    const std::string control = control_mark(folder, name);
    records[res_id] = {identity, false, state, false, changed_ns, std::string(),
                       false,    false, false, true,  control};
    if (!write(
            "UPDATE download_files SET identity = ?, size = ?, modified_ns = ?, changed_ns = ?, earlier = 0, "
            "control_known = 1, control = ? WHERE res_id = ?;",
            {identity, state.size, state.modified_ns, changed_ns, control, res_id}))
        log_warning("download_file_records: an earlier version's partial file was not taken as its row's");
}

void download_file_records::close() {
    std::lock_guard guard(lock);
    for (auto it = records.begin(); it != records.end();) {
        if (it->second.held) {
            ++it;
            continue;
        }
        let_go_of_place(it->first);
        places.erase(it->first);
        it = records.erase(it);
    }
    earlier.clear();
    left_behind.clear();
    ++session;
    closed = true;
    end_if_closed();
}

void download_file_records::hold_over() {
    held_over& h = closed_users[folder_name + "/" + file_name];
    for (const auto& [res_id, r] : records)
        if (r.held) {
            h.records[res_id] = r;
            if (const auto p = places.find(res_id); p != places.end()) h.places[res_id] = p->second;
        }
    // The engine opens none of them again: only the signed-in user's opens are checked.
    for (const auto& [res_id, p] : h.places) let_go_of_place(res_id);
    h.db = std::make_unique<sqlite_db>();
    if (h.db->open(file_name, folder_name))
        h.db->execute("PRAGMA synchronous=NORMAL;");
    else
        log_warning(
            "download_file_records: a signed-out user's files the engine holds are recorded in memory only");
}

bool download_file_records::closed_user_at_rest(const std::string& res_id, bool whole) {
    std::string user, identity;
    std::optional<place> at;
    {
        std::lock_guard guard(lock);
        for (const auto& [key, h] : closed_users)
            if (const auto it = h.records.find(res_id); it != h.records.end()) {
                user = key;
                identity = it->second.identity;
                if (const auto p = h.places.find(res_id); p != h.places.end()) at = p->second;
                break;
            }
    }
    if (user.empty()) return false;
    file_state state;
    int64_t changed_ns = -1;
    std::string digest;
    bool seen = false;
    if (at) {
        const download_folder folder(at->root, at->folder);
        seen = folder.identity(at->name, &state, &changed_ns) == identity;
        if (seen) digest = folder.sample_digest(at->name);
    }
    std::lock_guard guard(lock);
    const auto h = closed_users.find(user);
    if (h == closed_users.end()) return false;
    const auto it = h->second.records.find(res_id);
    if (it == h->second.records.end() || it->second.identity != identity) return false;
    const record r = it->second;
    h->second.records.erase(it);
    h->second.places.erase(res_id);
    sqlite_db& db_of_user = *h->second.db;
    bool written = false;
    if (!at || !seen) {
        // Another file, or none, in its place: nothing of it to record; the
        // user's next sign-in finds it left in the engine's hands, unless the
        // engine never opened it (see record_at_rest).
        if (opens_checked && at && !at->opened && r.handed)
            written = db_of_user.execute("UPDATE download_files SET handed = 0 WHERE res_id = ?;", {res_id});
    } else if (opens_checked && !at->opened && !as_left(r, state, changed_ns, [&] { return digest; })) {
        // Written by someone else since (see record_at_rest): as it was, and the engine's no more.
        written = db_of_user.execute("UPDATE download_files SET handed = 0 WHERE res_id = ?;", {res_id});
    } else {
        written = db_of_user.execute(
            "UPDATE download_files SET whole = ?, size = ?, modified_ns = ?, changed_ns = ?, digest = ?, "
            "handed = 0 WHERE res_id = ?;",
            {int64_t{whole || r.whole ? 1 : 0}, state.size, state.modified_ns, changed_ns, digest, res_id});
        if (!written)
            log_warning(
                "download_file_records: a signed-out user's file the engine let go of was not recorded");
    }
    if (h->second.records.empty()) closed_users.erase(h);
    return written;
}

// A let-go the engine reports after the user's records closed is recorded
// all the same: until then the engine may still write the file.
void download_file_records::end_if_closed() {
    if (!closed) return;
    for (const auto& [res_id, r] : records)
        if (r.held) return;
    db.close();
    records.clear();
    places.clear();
    earlier.clear();
    handed_paths.clear();
}

bool download_file_records::storing() const {
    std::lock_guard guard(lock);
    return db.is_open();
}

std::optional<download_file_records::record> download_file_records::find(const std::string& res_id) const {
    std::lock_guard guard(lock);
    const auto it = records.find(res_id);
    if (it == records.end()) return std::nullopt;
    return it->second;
}

bool download_file_records::keep(const std::string& res_id, const std::string& identity,
                                 const file_state& made, int64_t changed_ns) {
    if (res_id.empty() || identity.empty()) return false;
    std::lock_guard guard(lock);
    // Beside a file just made the engine finds no control data of the client's.
    records[res_id] = {identity, false, made,  false, changed_ns, std::string(),
                       false,    false, false, true,  {}};
    let_go_of_place(res_id);
    places.erase(res_id);
    earlier.erase(res_id);
    return write(
        "INSERT OR REPLACE INTO download_files (res_id, identity, whole, size, modified_ns, changed_ns, "
        "control_known) VALUES (?, ?, 0, ?, ?, ?, 1);",
        {res_id, identity, made.size, made.modified_ns, changed_ns});
}

bool download_file_records::hand_over(const std::string& res_id, const std::string& root,
                                      const std::string& folder, const std::string& name, int64_t size) {
    // Looked at without the lock: the folder's way may be slow to walk.
    place handed;
    handed.root = root;
    handed.folder = folder;
    handed.name = name;
    handed.size = size;
    file_state now;
    int64_t changed_now = -1;
    const download_folder at(root, folder);
    const std::string identity = at.identity(name, &now, &changed_now);
    const bool control = at.look(name + engine_control_suffix) == download_folder::entry::regular;
    std::lock_guard guard(lock);
    const auto it = records.find(res_id);
    if (it == records.end()) return true;
    record& r = it->second;
    // A record of a version that never saw the file at rest, or kept no
    // change time where the engine's control data claims the file, was
    // judged by what it had: the file as it stands now is what the engine
    // is handed.
    const bool restate =
        !identity.empty() && identity == r.identity && (r.at_rest.size < 0 || (r.changed_ns < 0 && control));
    // Stored before the engine is asked: a process ended while the engine
    // writes leaves the next one the file as the engine's.
    if (!r.handed || restate) {
        const file_state state = restate ? now : r.at_rest;
        const int64_t changed = restate ? changed_now : r.changed_ns;
        const std::string digest = restate ? std::string() : r.digest;
        if (!write_now(
                "UPDATE download_files SET size = ?, modified_ns = ?, changed_ns = ?, digest = ?, handed = 1 "
                "WHERE res_id = ?;",
                {state.size, state.modified_ns, changed, digest, res_id}) &&
            db.is_open()) {
            log_warning(
                "download_file_records: a download was not handed to the engine: its record cannot be "
                "stored");
            return false;
        }
        r.at_rest = state;
        r.changed_ns = changed;
        r.digest = digest;
        r.handed = true;
    }
    // Handed over again while the engine still holds it from the run before:
    // what that run writes until it lets go is the engine's still.
    if (const auto p = places.find(res_id); r.held && p != places.end()) handed.opened = p->second.opened;
    r.held = true;
    let_go_of_place(res_id);
    handed_paths[engine_path(handed)] = res_id;
    places[res_id] = std::move(handed);
    return true;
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
    if (const int refused = admit_control_open(key, fd); refused >= 0) return refused;
    if (fd < 0) {
        std::lock_guard guard(lock);
        return opens_checked && handed_paths.count(key) ? 1 : 0;
    }
    file_state now;
    int64_t changed_now = -1;
    const std::string identity = descriptor_identity(fd, &now, &changed_now);
    record own;
    place at;
    {
        std::lock_guard guard(lock);
        const auto handed = handed_paths.find(key);
        if (handed == handed_paths.end()) return 0;
        place& p = places[handed->second];
        const auto it = records.find(handed->second);
        if (it == records.end() || identity.empty() || identity != it->second.identity) {
            // Another file was put at the row's name since the client made or
            // judged it: the engine writes none of it.
            log_warning("download_file_records: the engine was about to open another file than its row's");
            p.refused = claim::foreign;
            return EEXIST;
        }
        if (p.opened) return 0;
        own = it->second;
        at = p;
    }
    // Sampled without the lock, and only where the change time moved on.
    const bool left = as_left(own, now, changed_now, [&] { return descriptor_sample_digest(fd); });
    // Without the control data the client left beside it the engine would
    // continue the file from its length, over pieces it never wrote. A whole
    // file's control data went with its finish.
    const bool control_gone = !own.whole && own.control_known && !own.control.empty() &&
                              download_folder(at.root, at.folder).look(at.name + engine_control_suffix) !=
                                  download_folder::entry::regular;
    std::lock_guard guard(lock);
    const auto handed = handed_paths.find(key);
    if (handed == handed_paths.end()) return 0;
    place& p = places[handed->second];
    if (left && control_gone) {
        log_warning(
            "download_file_records: the control data left beside a download's file went before the engine "
            "opened it");
        p.refused = claim::foreign_control;
        return EACCES;
    }
    if (!left) {
        // Written into before the engine opened it (the engine would take
        // those bytes as downloaded): the row's file is someone else's now.
        log_warning("download_file_records: a download's file changed before the engine opened it");
        p.refused = claim::changed;
        return EACCES;
    }
    p.opened = true;
    return 0;
}

int download_file_records::admit_control_open(const std::string& key, int fd) {
    const std::string suffix = engine_control_suffix;
    if (key.size() <= suffix.size() || key.compare(key.size() - suffix.size(), suffix.size(), suffix) != 0)
        return -1;
    const std::string file = key.substr(0, key.size() - suffix.size());
    record own;
    place at;
    {
        std::lock_guard guard(lock);
        // A handed file's own name is its file's, whatever it ends in.
        if (handed_paths.count(key)) return -1;
        const auto handed = handed_paths.find(file);
        if (handed == handed_paths.end()) return -1;
        if (fd < 0) return opens_checked ? 1 : 0;
        const auto it = records.find(handed->second);
        const auto p = places.find(handed->second);
        // What the engine reads once it has the file open is its own.
        if (it == records.end() || p == places.end() || p->second.opened) return 0;
        own = it->second;
        at = p->second;
    }
    // A record of a version that kept no mark: its control data stays the engine's.
    if (!own.control_known) return 0;
    // Read without the lock: the control data may be long.
    const download_folder folder(at.root, at.folder);
    const std::string standing = folder.identity(at.name + suffix);
    const bool left = !own.control.empty() && !standing.empty() && standing == descriptor_identity(fd) &&
                      same_control(own.control, control_mark(folder, at.name));
    if (left) return 0;
    // Put or copied beside the file since the client handed it over: the
    // engine would take its claims for bytes it wrote, and delete it at the
    // finish.
    log_warning("download_file_records: the engine was about to read control data the download never left");
    std::lock_guard guard(lock);
    if (const auto handed = handed_paths.find(file); handed != handed_paths.end())
        places[handed->second].refused = claim::foreign_control;
    return EEXIST;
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
    bool signed_out = false;
    {
        std::lock_guard guard(lock);
        const auto it = records.find(res_id);
        // A file of a user who signed out, held by the engine since.
        signed_out = (it == records.end() || !it->second.held) &&
                     std::any_of(closed_users.begin(), closed_users.end(),
                                 [&](const auto& h) { return h.second.records.count(res_id) != 0; });
        if (it == records.end() && !signed_out) return false;
        // Let go of already (a paused download removed): the engine's word
        // tells nothing of a file it no longer held, and what stands there
        // now may be anyone's.
        if (!signed_out && !whole && !it->second.held) return false;
        if (!signed_out) {
            identity = it->second.identity;
            if (const auto p = places.find(res_id); p != places.end()) at = p->second;
        }
    }
    if (signed_out) return closed_user_at_rest(res_id, whole);
    // Looked at without the lock: the folder's way may be slow to walk, and
    // the sample is read from the disk.
    file_state state;
    int64_t changed_ns = -1;
    std::string digest, control;
    bool seen = false;
    if (at) {
        const download_folder folder(at->root, at->folder);
        seen = folder.identity(at->name, &state, &changed_ns) == identity;
        if (seen) {
            digest = folder.sample_digest(at->name);
            control = control_mark(folder, at->name);
        }
    }
    std::lock_guard guard(lock);
    // The user's records closed while the engine held this file go with its let-go.
    const struct ending {
        download_file_records* store;
        ~ending() { store->end_if_closed(); }
    } end{this};
    const auto it = records.find(res_id);
    // Made anew or forgotten meanwhile: this report is of a file gone.
    if (it == records.end() || it->second.identity != identity) return false;
    record& r = it->second;
    r.held = false;
    // Let go of: the engine opens the file no more until it is handed over again.
    let_go_of_place(res_id);
    // Another file, or none, in the row's file's place: nothing of it to
    // record. Where the engine never opened it, it wrote nothing there: the
    // record stands as it was, no longer the engine's.
    if (at && !seen) {
        if (opens_checked && !at->opened && r.handed) {
            r.handed = false;
            write("UPDATE download_files SET handed = 0 WHERE res_id = ?;", {res_id});
        }
        return false;
    }
    // Where the engine never opened the file it was handed, what changed in
    // it since was written by someone else (the engine finds a file of the
    // download's length done without opening it): the file stays recorded
    // as it was, never whole, and the engine's no more.
    // So too where the control data the client left beside a partial file
    // went before the engine opened it: the engine took the file's length
    // for the download's end.
    const bool control_gone = whole && !r.whole && r.control_known && !r.control.empty() && control.empty();
    if (opens_checked && at && !at->opened &&
        (control_gone || !as_left(r, state, changed_ns, [&] { return digest; }))) {
        if (control_gone)
            if (const auto p = places.find(res_id); p != places.end() && !p->second.refused)
                p->second.refused = claim::foreign_control;
        if (r.handed) {
            r.handed = false;
            write("UPDATE download_files SET handed = 0 WHERE res_id = ?;", {res_id});
        }
        return false;
    }
    if (whole)
        if (const auto p = places.find(res_id); p != places.end() && !p->second.refused)
            p->second.finished = true;
    const bool unchanged = (!seen || (r.at_rest == state && r.changed_ns == changed_ns &&
                                      r.digest == digest && r.control_known && r.control == control)) &&
                           (!whole || r.whole) && (!seen || !r.handed);
    if (seen) {
        r.at_rest = state;
        r.changed_ns = changed_ns;
        r.digest = digest;
        r.handed = false;
        // What the engine left beside it is the control data it is handed
        // next; where it never opened the file, what stands beside it was put
        // there by someone else, and the record keeps what the client left.
        if (!opens_checked || !at || at->opened) {
            r.control_known = true;
            r.control = control;
        }
    }
    if (whole) r.whole = true;
    if (unchanged) return true;
    return write(
        "UPDATE download_files SET whole = ?, size = ?, modified_ns = ?, changed_ns = ?, digest = ?, "
        "handed = ?, control_known = ?, control = ? WHERE res_id = ?;",
        {int64_t{r.whole ? 1 : 0}, r.at_rest.size, r.at_rest.modified_ns, r.changed_ns, r.digest,
         int64_t{r.handed ? 1 : 0}, int64_t{r.control_known ? 1 : 0}, r.control, res_id});
}

bool download_file_records::control_data_going(const std::string& path) {
    const std::string suffix = engine_control_suffix;
    if (path.size() <= suffix.size() || path.compare(path.size() - suffix.size(), suffix.size(), suffix) != 0)
        return true;
    const std::string key =
        std::filesystem::path(path.substr(0, path.size() - suffix.size())).lexically_normal().string();
    std::string res_id, identity;
    place at;
    {
        std::lock_guard guard(lock);
        const auto handed = handed_paths.find(key);
        if (handed == handed_paths.end()) return true;
        res_id = handed->second;
        const auto r = records.find(res_id);
        const auto p = places.find(res_id);
        if (r == records.end() || p == places.end()) return true;
        identity = r->second.identity;
        at = p->second;
    }
    // The engine deletes the control data of a download it finished, and of
    // no other whose file it left standing: its file at the full size is whole.
    file_state state;
    if (at.size <= 0 || download_folder(at.root, at.folder).identity(at.name, &state) != identity ||
        state.size != at.size || record_at_rest(res_id, true))
        return true;
    std::lock_guard guard(lock);
    // Without its record the file, kept with its control data, is the
    // engine's to continue at the next start.
    if (!db.holds_unstored()) return true;
    kept_control.insert(path);
    log_warning(
        "download_file_records: a finished download keeps its control data until its record is stored");
    return false;
}

bool download_file_records::store_unstored(bool wait) {
    std::unique_lock guard(lock, std::defer_lock);
    if (!wait && !guard.try_lock()) return true;
    if (wait) guard.lock();
    db.store_unstored();
    return stored_all();
}

bool download_file_records::stored_all() {
    if (db.holds_unstored()) return false;
    for (const std::string& path : kept_control) ::unlink(path.c_str());
    kept_control.clear();
    return true;
}

bool download_file_records::take_back(const std::string& res_id) {
    std::string identity;
    std::optional<place> at;
    file_state made;
    {
        std::lock_guard guard(lock);
        const auto it = records.find(res_id);
        if (it == records.end()) return false;
        // Only a file never reported whole and never seen with a byte can be
        // the one made; what the engine wrote before is the row's.
        if (!it->second.whole && it->second.at_rest.size == 0) {
            identity = it->second.identity;
            made = it->second.at_rest;
            if (const auto p = places.find(res_id); p != places.end()) at = p->second;
        }
    }
    // Looked at and deleted without the lock, from the file's folder.
    bool gone = false;
    if (at) {
        const download_folder folder(at->root, at->folder);
        file_state now;
        gone = folder.identity(at->name, &now) == identity && now == made &&
               folder.look(at->name + engine_control_suffix) == download_folder::entry::missing &&
               folder.remove(at->name);
    }
    if (!gone) {
        settle(res_id);
        return false;
    }
    std::lock_guard guard(lock);
    const auto it = records.find(res_id);
    // Made anew meanwhile: that record is of another file.
    if (it == records.end() || it->second.identity != identity) return true;
    records.erase(it);
    places.erase(res_id);
    write("DELETE FROM download_files WHERE res_id = ?;", {res_id});
    end_if_closed();
    return true;
}

bool download_file_records::forget(const std::string& res_id) {
    std::lock_guard guard(lock);
    let_go_of_place(res_id);
    places.erase(res_id);
    if (records.erase(res_id) == 0 && earlier.erase(res_id) == 0) return true;
    const bool written = write("DELETE FROM download_files WHERE res_id = ?;", {res_id});
    end_if_closed();
    return written;
}

bool download_file_records::refuse(const std::string& res_id) {
    std::lock_guard guard(lock);
    const auto it = records.find(res_id);
    if (it == records.end()) return false;
    if (it->second.refused) return true;
    it->second.refused = true;
    return write("UPDATE download_files SET refused = 1 WHERE res_id = ?;", {res_id});
}

download_file_records::claim download_file_records::judge(const std::string& res_id,
                                                          const download_folder& folder,
                                                          const std::string& name, int64_t size) {
    {
        std::lock_guard guard(lock);
        settle_left_behind(res_id, folder, name);
    }
    const std::optional<record> own = find(res_id);
    file_state now;
    int64_t changed_now = -1;
    if (!own || own->identity.empty() || own->identity != folder.identity(name, &now, &changed_now))
        return claim::foreign;
    if (own->refused) return claim::changed;
    const bool control = folder.look(name + engine_control_suffix) == download_folder::entry::regular;
    if (own->handed && !own->held) {
        // Handed over as made, then made its full length by the engine, and
        // ended before it wrote a byte or its control data: nothing in it is
        // anyone's, so the engine starts it again.
        if (!control && !own->whole && own->at_rest.size == 0 && size > 0 && now.size == size &&
            folder.zeros(name))
            return claim::engine;
        // Found unverified, it stays so: control data put beside it later
        // proves nothing of what the engine wrote.
        if (!own->unseen) {
            std::lock_guard guard(lock);
            if (const auto it = records.find(res_id); it != records.end() && it->second.handed) {
                it->second.unseen = true;
                write("UPDATE download_files SET handed = 2 WHERE res_id = ? AND handed != 0;", {res_id});
            }
        }
        return claim::unverified;
    }
    const bool whole = own->whole && now.size == size;
    // What the engine writes in this process is its own: it continues a file
    // with control data, and finishes a whole one at once.
    if (own->held) return control ? claim::partial : whole ? claim::whole : claim::engine;
    // A record of a version that kept no change time keeps the engine's
    // claim with control data, and a file reported whole before its state
    // was kept has its size for proof, as it always had.
    if (control && own->changed_ns < 0 && !own->control_known) return claim::partial;
    if (!control && whole && own->at_rest.size < 0) return claim::whole;
    // Otherwise the file is the engine's only as it left it, with control
    // data or without: finishing a whole one writes nothing, and one the
    // engine cannot continue is downloaded anew.
    if (!as_left(*own, now, changed_now, [&] { return folder.sample_digest(name); })) return claim::changed;
    // Only the control data the client left beside the file is the engine's
    // to read: any other would have it take its claims for downloaded bytes.
    if (control)
        return own->control_known && !same_control(own->control, control_mark(folder, name))
                   ? claim::foreign_control
                   : claim::partial;
    return whole ? claim::whole : claim::engine;
}

bool download_file_records::own_control_data(const std::string& res_id, const download_folder& folder,
                                             const std::string& name) {
    const std::optional<record> own = find(res_id);
    if (!own || !own->control_known || own->control.empty()) return false;
    return same_control(own->control, control_mark(folder, name));
}

bool download_file_records::engine_side_name(const std::string& folder, const std::string& name) const {
    std::lock_guard guard(lock);
    for (const char* suffix : {".aria2", ".aria2__temp"}) {
        const std::string_view side = suffix;
        if (name.size() <= side.size() || name.compare(name.size() - side.size(), side.size(), side) != 0)
            continue;
        const std::string path =
            std::filesystem::path(folder + "/" + name.substr(0, name.size() - side.size()))
                .lexically_normal()
                .string();
        if (handed_paths.count(path)) return true;
    }
    return false;
}

bool download_file_records::write(const std::string& sql, const sqlite_values& params) {
    if (!db.is_open()) return false;
    if (db.execute(sql, params)) {
        stored_all();
        return true;
    }
    log_warning(db.holds_unstored()
                    ? "download_file_records: a download file's record is kept until the data folder takes it"
                    : "download_file_records: a download file's record was not written; it lasts until the "
                      "client ends");
    return false;
}

bool download_file_records::write_now(const std::string& sql, const sqlite_values& params) {
    if (!db.is_open()) return false;
    if (db.execute_now(sql, params)) return true;
    log_warning("download_file_records: a download file's record was not written");
    return false;
}

download_file_records& download_records() {
    // Never destroyed: the engine's thread may report a finished download
    // while the statics go.
    static download_file_records* store = new download_file_records;
    return *store;
}
