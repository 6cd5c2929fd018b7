#include "platform/users.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>
#include <system_error>
#include <unordered_map>
#include <utility>

namespace platform {

namespace {

// getpwent walks one list shared by the whole process. Never destroyed: a
// re-read of the members' cache that the cache let go of as the program
// ended may still be walking it while the program's statics go.
std::mutex& user_walk() {
    static std::mutex* const walk = new std::mutex;
    return *walk;
}

// The nsswitch.conf last read, as it was when looked at.
std::mutex nsswitch_lock;
std::string nsswitch_path;
database_state::file nsswitch_looked_at;
bool nsswitch_directory = false;

}  // namespace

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
    std::lock_guard<std::mutex> guard(user_walk());
    ::setpwent();
    while (passwd* pw = ::getpwent())
        if (pw->pw_gid == gid && pw->pw_name) members.emplace_back(pw->pw_name);
    ::endpwent();
    return members;
}

bool directory_service_in(const std::string& nsswitch_conf) {
    std::istringstream lines(nsswitch_conf);
    std::string line;
    while (std::getline(lines, line)) {
        line = line.substr(0, line.find('#'));
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::istringstream name_of(line.substr(0, colon));
        std::string name;
        name_of >> name;
        if (name != "passwd" && name != "group") continue;
        // The sources, and what to do on each answer in brackets between them.
        std::string rest = line.substr(colon + 1);
        for (std::size_t open = rest.find('['); open != std::string::npos; open = rest.find('[')) {
            const std::size_t close = rest.find(']', open);
            rest.erase(open, close == std::string::npos ? std::string::npos : close - open + 1);
        }
        std::istringstream sources(rest);
        for (std::string source; sources >> source;)
            if (source != "files") return true;
    }
    return false;
}

namespace {

database_state::file look_at(const std::string& path) {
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
    return f;
}

// Whether the nsswitch.conf at path, as it was when looked at, names a
// directory service: read again only once the file changed, as each download
// start asks. One that cannot be read is no file, as the C library takes it.
bool names_directory_service(const std::string& path, const database_state::file& looked_at) {
    {
        std::lock_guard<std::mutex> guard(nsswitch_lock);
        if (path == nsswitch_path && looked_at == nsswitch_looked_at) return nsswitch_directory;
    }
    std::ifstream in(path);
    const bool directory = in && directory_service_in(std::string(std::istreambuf_iterator<char>(in), {}));
    std::lock_guard<std::mutex> guard(nsswitch_lock);
    nsswitch_path = path;
    nsswitch_looked_at = looked_at;
    nsswitch_directory = directory;
    return directory;
}

}  // namespace

database_state read_database_state(const std::vector<std::string>& files, const std::string& nsswitch) {
    database_state state;
    for (const std::string& path : files) state.files.push_back(look_at(path));
    // Looked at before it is read: an edit meanwhile is read at the next call.
    state.files.push_back(look_at(nsswitch));
    state.directory = names_directory_service(nsswitch, state.files.back());
    return state;
}

struct group_members_cache::shared_state {
    explicit shared_state(std::function<std::vector<std::string>(gid_t)> read) : read(std::move(read)) {}
    const std::function<std::vector<std::string>(gid_t)> read;
    std::mutex lock;
    std::condition_variable wake;
    // Told when groups asked of the thread were read.
    std::condition_variable answered;
    database_state read_in;
    clock::time_point read_since;
    std::unordered_map<gid_t, std::vector<std::string>> groups;
    // reading: the thread is in its re-read, between its reads of the groups.
    bool refresh_due = false, refreshing = false, reading = false, stopping = false;
    clock::time_point refresh_from;
    std::uint64_t changes = 0, refreshed = 0, cleared = 0;
    // Groups not kept that callers wait for the thread to read, and when the
    // first of them was asked for.
    std::vector<gid_t> asked, asked_in_read;
    clock::time_point asked_at;
};

group_members_cache::group_members_cache(std::function<std::vector<std::string>(gid_t)> read,
                                         std::function<database_state()> files_state,
                                         std::function<clock::time_point()> now)
    : files_state(std::move(files_state)),
      now(std::move(now)),
      shared(std::make_shared<shared_state>(std::move(read))) {
    shared->read_since = this->now();
}

group_members_cache::~group_members_cache() {
    bool reading = false;
    {
        std::lock_guard<std::mutex> guard(shared->lock);
        shared->stopping = true;
        reading = shared->reading;
    }
    shared->wake.notify_all();
    shared->answered.notify_all();
    if (!worker.joinable()) return;
    // A thread in its re-read waits for a directory service, which may be
    // slow to answer or gone: nothing waits for it, the program's end least
    // of all. It holds the state it reaches, reads nothing more once its read
    // returns, and lets go of the state then. One that reads nothing sees the
    // stop before it would read and ends at once.
    if (reading)
        worker.detach();
    else
        worker.join();
}

std::vector<std::string> group_members_cache::members(gid_t gid) {
    shared_state& s = *shared;
    // The state before the read: what is read then is of that state or a
    // later one, and a change meanwhile is seen at the next call.
    const database_state current = files_state();
    const clock::time_point at = now();
    {
        std::lock_guard<std::mutex> guard(s.lock);
        if (current != s.read_in) {
            s.groups.clear();
            ++s.cleared;
            s.read_in = current;
            s.read_since = at;
        }
        refresh_if_due(current, at);
        const auto found = s.groups.find(gid);
        if (found != s.groups.end()) return found->second;
    }
    // Read without the lock: a slow directory service holds up no one asking
    // about a group already kept.
    std::vector<std::string> members = s.read(gid);
    std::lock_guard<std::mutex> guard(s.lock);
    if (current == s.read_in) {
        // Only groups on the way to folders are asked about: a map this full
        // holds mostly groups of folders judged long ago.
        if (s.groups.size() >= 256) {
            s.groups.clear();
            ++s.cleared;
        }
        if (s.groups.empty()) s.read_since = at;
        s.groups[gid] = members;
        // Started by the call that waits for a read anyway, not by the
        // first whose members' lifetime has passed.
        if (current.directory) start_worker();
    }
    return members;
}

std::optional<std::vector<std::string>> group_members_cache::members_within(gid_t gid,
                                                                            std::chrono::milliseconds limit) {
    shared_state& s = *shared;
    const auto until = std::chrono::steady_clock::now() + limit;
    const database_state current = files_state();
    const clock::time_point at = now();
    std::unique_lock<std::mutex> guard(s.lock);
    if (current != s.read_in) {
        s.groups.clear();
        ++s.cleared;
        s.read_in = current;
        s.read_since = at;
    }
    refresh_if_due(current, at);
    if (const auto found = s.groups.find(gid); found != s.groups.end()) return found->second;
    if (!start_worker()) return std::nullopt;
    if (s.asked.empty()) s.asked_at = at;
    // One read of a group at a time: a caller asking while it is under way waits for that one.
    const auto asked_already = [&](const std::vector<gid_t>& list) {
        return std::find(list.begin(), list.end(), gid) != list.end();
    };
    if (!asked_already(s.asked) && !asked_already(s.asked_in_read)) s.asked.push_back(gid);
    s.wake.notify_all();
    s.answered.wait_until(guard, until, [&] { return s.stopping || s.groups.count(gid) != 0; });
    if (const auto found = s.groups.find(gid); found != s.groups.end()) return found->second;
    return std::nullopt;
}

void group_members_cache::refresh_if_due(const database_state& current, clock::time_point at) {
    shared_state& s = *shared;
    if (!current.directory || current != s.read_in || s.groups.empty() || s.refreshing ||
        at - s.read_since < directory_lifetime)
        return;
    if (!start_worker()) {
        // No thread to read them: they go, and whoever asks reads them.
        s.groups.clear();
        ++s.cleared;
        ++s.changes;
        s.read_since = at;
        return;
    }
    s.refreshing = s.refresh_due = true;
    s.refresh_from = at;
    s.wake.notify_one();
}

bool group_members_cache::start_worker() {
    if (worker.joinable()) return true;
    try {
        // The thread holds the state, which outlives the cache while it reads.
        worker = std::thread([state = shared] { refresh_kept(state); });
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

void group_members_cache::refresh_kept(const std::shared_ptr<shared_state>& state) {
    shared_state& s = *state;
    std::unique_lock<std::mutex> guard(s.lock);
    // The groups' members, read without the lock; nothing where the cache
    // went during the read (no more of them are read then).
    const auto read_groups = [&](const std::vector<gid_t>& groups) {
        s.reading = true;
        guard.unlock();
        std::optional<std::vector<std::vector<std::string>>> read(std::in_place);
        for (const gid_t gid : groups) {
            read->push_back(s.read(gid));
            std::lock_guard<std::mutex> stop_guard(s.lock);
            if (s.stopping) return decltype(read)();
        }
        guard.lock();
        s.reading = false;
        return read;
    };
    for (;;) {
        s.wake.wait(guard, [&s] { return s.stopping || s.refresh_due || !s.asked.empty(); });
        if (s.stopping) return;
        if (!s.asked.empty()) {
            // Groups a caller waits for, read as members() would read them:
            // kept where the files stayed as they were during the read.
            s.asked_in_read = std::exchange(s.asked, {});
            const std::vector<gid_t> asked = s.asked_in_read;
            const clock::time_point at = s.asked_at;
            const std::uint64_t asked_since = s.cleared;
            auto read = read_groups(asked);
            if (!read) return;
            s.asked_in_read.clear();
            if (s.cleared == asked_since) {
                if (s.groups.size() + asked.size() > 256) {
                    s.groups.clear();
                    ++s.cleared;
                }
                if (s.groups.empty()) s.read_since = at;
                for (std::size_t i = 0; i < asked.size(); ++i) s.groups[asked[i]] = std::move((*read)[i]);
            }
            s.answered.notify_all();
            continue;
        }
        s.refresh_due = false;
        std::vector<gid_t> kept;
        for (const auto& group : s.groups) kept.push_back(group.first);
        const clock::time_point from = s.refresh_from;
        const std::uint64_t kept_since = s.cleared;
        auto read = read_groups(kept);
        if (!read) return;
        std::vector<std::vector<std::string>>& fresh = *read;
        s.refreshing = false;
        ++s.refreshed;
        // Groups dropped meanwhile, as their files changed, are read anew
        // by whoever asks; members read of changed files that no call has
        // seen yet are dropped with them at the next one.
        if (s.cleared != kept_since) continue;
        bool changed = false;
        for (std::size_t i = 0; i < kept.size(); ++i) {
            const auto found = s.groups.find(kept[i]);
            if (found == s.groups.end() || found->second == fresh[i]) continue;
            found->second = std::move(fresh[i]);
            changed = true;
        }
        if (changed) ++s.changes;
        s.read_since = from;
    }
}

database_state group_members_cache::state() {
    database_state state = files_state();
    const clock::time_point at = now();
    std::lock_guard<std::mutex> guard(shared->lock);
    // A rule that keeps its verdicts by this state asks for no members while
    // it stays: the kept ones past their lifetime are read again from here.
    refresh_if_due(state, at);
    state.directory_changes = shared->changes;
    return state;
}

std::uint64_t group_members_cache::refreshes() const {
    std::lock_guard<std::mutex> guard(shared->lock);
    return shared->refreshed;
}

namespace {

group_members_cache& system_members() {
    static const std::vector<std::string> files = {"/etc/passwd", "/etc/group"};
    static group_members_cache cache(read_group_members,
                                     [] { return read_database_state(files, "/etc/nsswitch.conf"); });
    return cache;
}

}  // namespace

database_state user_databases_state() {
    return system_members().state();
}

std::vector<std::string> group_members(gid_t gid) {
    return system_members().members(gid);
}

std::optional<std::vector<std::string>> group_members_within(gid_t gid, std::chrono::milliseconds limit) {
    return system_members().members_within(gid, limit);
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
