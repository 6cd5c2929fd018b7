/*
 * Keeps reference counts of which paths and keys are held by rows, where a row is one (owner, key)
 * pair that points at one path. hold inserts a row or repoints it, and keeps two count maps in
 * step: one counts rows per path, one counts rows per key. release and release_all remove rows
 * through release_locked, which lowers both counts. held and row_stands answer from the counts
 * alone. A count that reaches zero is erased, so a name's presence in a map means at least one row
 * holds it. One mutex guards all three maps.
 */
#include "runtime/held_files.h"

namespace {

void count_up(std::unordered_map<std::string, std::size_t>& counts, const std::string& name) {
    // An empty name is never counted, so a row holding an empty path is not reported by held.
    if (!name.empty()) ++counts[name];
}

void count_down(std::unordered_map<std::string, std::size_t>& counts, const std::string& name) {
    auto it = counts.find(name);
    // A name with no entry, such as an empty one that was never counted, is left alone instead of
    // going below zero.
    if (it != counts.end() && --it->second == 0) counts.erase(it);
}

}  // namespace

void held_files::hold(const void* owner, const std::string& key, const std::string& path) {
    std::lock_guard guard(lock);
    auto [it, added] = by_row.try_emplace({owner, key}, path);
    if (added) {
        // Key counts go up only when a row is new, so two owners holding key "a" give a count of
        // 2, and releasing one leaves row_stands("a") true.
        count_up(rows_keyed, key);
    } else {
        // Holding the same path again returns here, so the path's count is not raised twice for
        // one row.
        if (it->second == path) return;
        count_down(rows_of, it->second);
        it->second = path;
    }
    count_up(rows_of, path);
}

void held_files::release(const void* owner, const std::string& key) {
    std::lock_guard guard(lock);
    auto it = by_row.find({owner, key});
    if (it != by_row.end()) release_locked(it);
}

void held_files::release_all(const void* owner) {
    std::lock_guard guard(lock);
    // The map orders rows by (owner, key), so each owner's rows sit together, and the empty
    // string, the smallest key, lands on that owner's first row.
    auto it = by_row.lower_bound({owner, std::string()});
    while (it != by_row.end() && it->first.first == owner) release_locked(it++);
}

bool held_files::held(const std::string& path) const {
    std::lock_guard guard(lock);
    return rows_of.count(path) != 0;
}

bool held_files::row_stands(const std::string& key) const {
    std::lock_guard guard(lock);
    return rows_keyed.count(key) != 0;
}

// Callers already hold the lock.
void held_files::release_locked(std::map<std::pair<const void*, std::string>, std::string>::iterator row) {
    count_down(rows_of, row->second);
    count_down(rows_keyed, row->first.second);
    by_row.erase(row);
}

held_files& download_row_files() {
    // Never destroyed: a window that goes after the statics still lets go.
    static held_files* files = new held_files;
    return *files;
}
