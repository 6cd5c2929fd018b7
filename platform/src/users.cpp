#include "platform/users.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <mutex>
#include <utility>

namespace platform {

std::string user_name(uid_t uid) {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_name)
        return {};
    return found->pw_name;
}

std::vector<std::string> read_group_members(gid_t gid) {
    std::vector<std::string> members;
    std::vector<char> buffer(16384);
    group entry{};
    group* found = nullptr;
    int looked = 0;
    // A group with many members needs more room than the system suggests.
    while ((looked = ::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
           buffer.size() < (1u << 24))
        buffer.resize(buffer.size() * 4);
    if (looked != 0 || !found) return members;
    for (char** name = found->gr_mem; name && *name; ++name) members.emplace_back(*name);
    // getpwent walks one list shared by the whole process.
    static std::mutex walk;
    std::lock_guard<std::mutex> guard(walk);
    ::setpwent();
    while (passwd* pw = ::getpwent())
        if (pw->pw_gid == gid && pw->pw_name) members.emplace_back(pw->pw_name);
    ::endpwent();
    return members;
}

database_state read_database_state(const std::vector<std::string>& files,
                                   std::chrono::steady_clock::time_point now) {
    database_state state;
    for (const std::string& path : files) {
        database_state::file f;
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0) {
            f.device = st.st_dev;
            f.inode = st.st_ino;
            f.size = st.st_size;
            f.modified_ns = st.st_mtim.tv_sec * int64_t{1000000000} + st.st_mtim.tv_nsec;
            f.changed_ns = st.st_ctim.tv_sec * int64_t{1000000000} + st.st_ctim.tv_nsec;
        } else {
            f.error = errno;
        }
        state.files.push_back(f);
    }
    state.span = now.time_since_epoch() / directory_lifetime;
    return state;
}

database_state user_databases_state() {
    static const std::vector<std::string> files = {"/etc/passwd", "/etc/group"};
    return read_database_state(files, std::chrono::steady_clock::now());
}

group_members_cache::group_members_cache(std::function<std::vector<std::string>(gid_t)> read,
                                         std::function<database_state()> state)
    : read(std::move(read)), state(std::move(state)) {}

std::vector<std::string> group_members_cache::members(gid_t gid) {
    // The state before the read: what is read then is of that state or a
    // later one, and a change meanwhile is seen at the next call.
    const database_state current = state();
    {
        std::lock_guard<std::mutex> guard(lock);
        if (current != read_in) {
            groups.clear();
            read_in = current;
        }
        const auto found = groups.find(gid);
        if (found != groups.end()) return found->second;
    }
    // Read without the lock: a slow directory service holds up no one asking
    // about a group already kept.
    std::vector<std::string> members = read(gid);
    std::lock_guard<std::mutex> guard(lock);
    if (current == read_in) {
        // Only groups on the way to folders are asked about: a map this full
        // holds mostly groups of folders judged long ago.
        if (groups.size() >= 256) groups.clear();
        groups[gid] = members;
    }
    return members;
}

std::vector<std::string> group_members(gid_t gid) {
    static group_members_cache cache(read_group_members, user_databases_state);
    return cache.members(gid);
}

bool unmapped_owner(uid_t uid) {
    static const uid_t overflow = [] {
        std::ifstream in("/proc/sys/kernel/overflowuid");
        unsigned long value = 65534;
        in >> value;
        return static_cast<uid_t>(value);
    }();
    if (uid != overflow) return false;
    std::ifstream map("/proc/self/uid_map");
    unsigned long inside = 0, outside = 0, count = 0;
    bool read_any = false;
    while (map >> inside >> outside >> count) {
        read_any = true;
        if (uid >= inside && uid - inside < count) return false;
    }
    return read_any;
}

}  // namespace platform
