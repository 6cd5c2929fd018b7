// The task manager's sequences of tasks, with the look-ups that queueing makes
// for every file kept by key: a folder download asks them for each of its
// files, so they must cost the same however many tasks the lists hold.
#pragma once

#include "transfer/transmission_task.h"

#include <cstddef>
#include <deque>
#include <string>
#include <unordered_map>
#include <utility>

// Local file names (a folder and a name in it) that tasks will write, each
// counted as often as it is taken, looked up by key.
class written_names {
public:
    void take(const std::string& folder, const std::string& name);
    // Gives back one taking of the name.
    void give_back(const std::string& folder, const std::string& name);
    bool taken(const std::string& folder, const std::string& name) const;

private:
    using key = std::pair<std::string, std::string>;
    struct key_hash {
        std::size_t operator()(const key& k) const noexcept;
    };
    std::unordered_map<key, std::size_t, key_hash> counts;
};

// One sequence of tasks (held, waiting or active) in its order, and by key:
// whether a task of a remote file (res_id) is in it, and whether one of its
// tasks writes a file name in a local folder. Tasks go in and out only
// through it, so the keys never fall behind the tasks; the caller's lock
// guards both.
class task_sequence {
public:
    using const_iterator = std::deque<transmission_task>::const_iterator;
    using const_reverse_iterator = std::deque<transmission_task>::const_reverse_iterator;

    const_iterator begin() const { return tasks.begin(); }
    const_iterator end() const { return tasks.end(); }
    const_reverse_iterator rbegin() const { return tasks.rbegin(); }
    const_reverse_iterator rend() const { return tasks.rend(); }
    bool empty() const { return tasks.empty(); }
    std::size_t size() const { return tasks.size(); }
    const transmission_task& front() const { return tasks.front(); }
    const transmission_task& operator[](std::size_t index) const { return tasks[index]; }

    void push_back(const transmission_task& task);
    void push_front(const transmission_task& task);
    void pop_front();
    // The first task of the id leaves; false when none is in the sequence.
    bool erase(const std::string& res_id);
    // The first task of the id is replaced by this record of it; false when none is in the sequence.
    bool replace(const transmission_task& task);

    bool contains(const std::string& res_id) const { return ids.count(res_id) != 0; }
    // The first task of the id, or null.
    const transmission_task* find(const std::string& res_id) const;
    // Whether a task of the sequence writes the file name in the folder.
    bool writes(const std::string& folder, const std::string& name) const {
        return names.taken(folder, name);
    }

private:
    void keep_keys(const transmission_task& task);
    void drop_keys(const transmission_task& task);

    std::deque<transmission_task> tasks;
    // How many tasks have each id.
    std::unordered_map<std::string, std::size_t> ids;
    written_names names;
};
