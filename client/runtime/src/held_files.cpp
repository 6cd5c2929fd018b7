#include "runtime/held_files.h"

void held_files::hold(const void* owner, const std::string& key, const std::string& path) {
    std::lock_guard guard(lock);
    auto it = by_row.find({owner, key});
    if (it != by_row.end()) {
        if (it->second == path) return;
        drop_locked(it->second);
        if (path.empty()) {
            by_row.erase(it);
            return;
        }
        it->second = path;
    } else {
        if (path.empty()) return;
        by_row.emplace(std::make_pair(owner, key), path);
    }
    ++rows_of[path];
}

void held_files::release(const void* owner, const std::string& key) {
    std::lock_guard guard(lock);
    auto it = by_row.find({owner, key});
    if (it == by_row.end()) return;
    drop_locked(it->second);
    by_row.erase(it);
}

void held_files::release_all(const void* owner) {
    std::lock_guard guard(lock);
    auto it = by_row.lower_bound({owner, std::string()});
    while (it != by_row.end() && it->first.first == owner) {
        drop_locked(it->second);
        it = by_row.erase(it);
    }
}

bool held_files::held(const std::string& path) const {
    std::lock_guard guard(lock);
    return rows_of.count(path) != 0;
}

void held_files::drop_locked(const std::string& path) {
    auto it = rows_of.find(path);
    if (it != rows_of.end() && --it->second == 0) rows_of.erase(it);
}

held_files& download_row_files() {
    // Never destroyed: a window that goes after the statics still lets go.
    static held_files* files = new held_files;
    return *files;
}
