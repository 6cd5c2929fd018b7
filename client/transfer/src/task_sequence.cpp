/*
 * Holds an ordered run of tasks together with two counted indexes, one of task ids and one of
 * (folder, name) pairs, and each change made here updates the run and both indexes together
 * through keep_keys and drop_keys. A key stays in its map only while its count is above zero. The
 * same task pushed twice is therefore counted twice and stays indexed until its last copy leaves.
 */
#include "transfer/task_sequence.h"

#include <algorithm>
#include <functional>

namespace {

// Decrements the count for key and erases the entry at zero, so a map holds only keys still
// present at least once; a key that is not in the map is ignored rather than driven below zero.
template <class Map, class Key>
void count_down(Map& counts, const Key& key) {
    auto it = counts.find(key);
    if (it != counts.end() && --it->second == 0) counts.erase(it);
}

}  // namespace

// Folds the folder hash into the name hash with shifts and an added constant, so ("a", "b") and
// ("b", "a") hash differently, which a plain XOR of the two hashes would not give.
std::size_t written_names::key_hash::operator()(const key& k) const noexcept {
    const std::size_t folder = std::hash<std::string>{}(k.first);
    return folder ^
           (std::hash<std::string>{}(k.second) + 0x9e3779b97f4a7c15ULL + (folder << 6) + (folder >> 2));
}

void written_names::take(const std::string& folder, const std::string& name) {
    ++counts[key{folder, name}];
}

void written_names::give_back(const std::string& folder, const std::string& name) {
    count_down(counts, key{folder, name});
}

// True while at least one held task carries this folder and name; after two takes and one
// give_back the pair still reads taken.
bool written_names::taken(const std::string& folder, const std::string& name) const {
    return counts.count(key{folder, name}) != 0;
}

void task_sequence::keep_keys(const transmission_task& task) {
    ++ids[task.res_id];
    names.take(task.res_local_path, task.res_name);
}

void task_sequence::drop_keys(const transmission_task& task) {
    count_down(ids, task.res_id);
    names.give_back(task.res_local_path, task.res_name);
}

void task_sequence::push_back(const transmission_task& task) {
    tasks.push_back(task);
    keep_keys(task);
}

void task_sequence::push_front(const transmission_task& task) {
    tasks.push_front(task);
    keep_keys(task);
}

// Must not be called on an empty sequence, since front is read before the pop.
void task_sequence::pop_front() {
    drop_keys(tasks.front());
    tasks.pop_front();
}

// The id index is consulted first so an absent id costs no scan; only the first task with the id
// is removed, dropping one count.
bool task_sequence::erase(const std::string& res_id) {
    if (!contains(res_id)) return false;
    const auto it = std::find_if(tasks.begin(), tasks.end(),
                                 [&](const transmission_task& t) { return t.res_id == res_id; });
    if (it == tasks.end()) return false;
    drop_keys(*it);
    tasks.erase(it);
    return true;
}

// Overwrites the first task with the same id; returns false and changes nothing when none is held.
bool task_sequence::replace(const transmission_task& task) {
    if (!contains(task.res_id)) return false;
    auto it = std::find_if(tasks.begin(), tasks.end(),
                           [&](const transmission_task& t) { return t.res_id == task.res_id; });
    if (it == tasks.end()) return false;
    // The old task's keys are given back before the copy, so a changed name or folder moves in the
    // name index instead of leaving the old pair counted.
    drop_keys(*it);
    *it = task;
    keep_keys(*it);
    return true;
}

// The returned pointer reflects the stored task only until that task is replaced or erased.
const transmission_task* task_sequence::find(const std::string& res_id) const {
    if (!contains(res_id)) return nullptr;
    const auto it = std::find_if(tasks.begin(), tasks.end(),
                                 [&](const transmission_task& t) { return t.res_id == res_id; });
    return it == tasks.end() ? nullptr : &*it;
}
