#include "platform/users.h"

#include <grp.h>
#include <pwd.h>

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

group_members_cache::group_members_cache(std::function<std::vector<std::string>(gid_t)> read,
                                         clock::duration lifetime, std::function<clock::time_point()> now)
    : read(std::move(read)), lifetime(lifetime), now(std::move(now)) {}

std::vector<std::string> group_members_cache::members(gid_t gid) {
    {
        std::lock_guard<std::mutex> guard(lock);
        const auto found = groups.find(gid);
        if (found != groups.end() && now() - found->second.read_at < lifetime) return found->second.members;
    }
    // Read without the lock: a slow directory service holds up no one asking
    // about a group already kept.
    const clock::time_point read_at = now();
    std::vector<std::string> members = read(gid);
    std::lock_guard<std::mutex> guard(lock);
    // Only groups on the way to folders are asked about; what is out of date
    // goes before the map could grow.
    if (groups.size() >= 256)
        std::erase_if(groups, [&](const auto& group) { return read_at - group.second.read_at >= lifetime; });
    groups[gid] = {read_at, members};
    return members;
}

std::vector<std::string> group_members(gid_t gid) {
    static group_members_cache cache(read_group_members, group_members_lifetime);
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
