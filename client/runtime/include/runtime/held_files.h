// The main window's running download rows: the remote file each stands for
// (its key, the task's res_id), which no new download may queue a second
// time, and the local file each holds, a failed row too (it keeps its name
// for its restart), which no new download may take as its name. The window
// keeps the set current as its rows come and go, and the task manager asks it
// while it queues, so that no download click has to list the rows. Any
// thread: its own lock is held for one look-up or change and no other lock is
// taken under it.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

class held_files {
public:
    // The owner's row `key` stands and holds path (an empty path holds no
    // file); a row that held another path lets it go.
    void hold(const void* owner, const std::string& key, const std::string& path);
    void release(const void* owner, const std::string& key);
    // Everything the owner's rows hold, as its rows go with it.
    void release_all(const void* owner);
    bool held(const std::string& path) const;
    // Whether a row of that key stands, whoever owns it.
    bool row_stands(const std::string& key) const;

private:
    void release_locked(std::map<std::pair<const void*, std::string>, std::string>::iterator row);
    mutable std::mutex lock;
    std::map<std::pair<const void*, std::string>, std::string> by_row;
    // How many rows hold each path, and how many rows have each key.
    std::unordered_map<std::string, std::size_t> rows_of;
    std::unordered_map<std::string, std::size_t> rows_keyed;
};

// The download rows' files of this process.
held_files& download_row_files();
