#include "platform/process.h"

#include "unique_fd.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
// glibc 2.36 declares these without C linkage.
extern "C" {
#include <sys/pidfd.h>
}
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

extern char** environ;

namespace platform {
namespace {

using detail::unique_fd;
using clock_type = std::chrono::steady_clock;

// Children whose owner let go before they ended (the desktop's opener of
// every page the client opens, a program started and left to run): a thread
// of their own waits for them, each by its pidfd, and reaps each as it ends,
// so that none stays a zombie until the program ends. It waits for these
// children alone, never for any child, and leaves SIGCHLD as it is: every
// other wait for a child of the process goes on as before.
struct orphan {
    pid_t pid;
    int pidfd;  // -1 where none could be had: looked at every so often
};

struct orphanage {
    std::mutex lock;
    std::vector<orphan> children;
    int wake = -1;        // an eventfd: the reaper has a child more to wait for
    pid_t reaper_of = 0;  // the process whose reaper runs: a forked child has none
};

// Never destroyed: the reaper looks at it until the program ends.
orphanage& orphans() {
    static orphanage* const kept = new orphanage;
    return *kept;
}

// Whether the child ended and was reaped now, or is no child of ours to reap.
bool reaped(const orphan& child) {
    for (;;) {
        siginfo_t info{};
        int r = -1;
        if (child.pidfd >= 0) {
            r = ::waitid(P_PIDFD, static_cast<id_t>(child.pidfd), &info, WEXITED | WNOHANG);
            // A kernel that has pidfds but cannot wait on them (5.3).
            if (r < 0 && errno == EINVAL)
                r = ::waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOHANG);
        } else {
            r = ::waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOHANG);
        }
        if (r == 0) return info.si_pid != 0;
        if (errno != EINTR) return errno == ECHILD;
    }
}

// With the lock held: reaps those that ended.
void reap_ended(orphanage& o) {
    std::erase_if(o.children, [](const orphan& child) {
        if (!reaped(child)) return false;
        if (child.pidfd >= 0) ::close(child.pidfd);
        return true;
    });
}

[[noreturn]] void reap_as_they_end(orphanage& o) {
    std::vector<pollfd> watched;
    for (;;) {
        watched.assign(1, pollfd{o.wake, POLLIN, 0});
        bool unwatched = false;
        {
            std::lock_guard<std::mutex> guard(o.lock);
            reap_ended(o);
            for (const orphan& child : o.children) {
                if (child.pidfd >= 0)
                    watched.push_back({child.pidfd, POLLIN, 0});
                else
                    unwatched = true;
            }
        }
        // Only this thread closes the pidfds it polls. A pidfd turns readable
        // as its process ends; one without a pidfd is looked at twice a second.
        if (::poll(watched.data(), watched.size(), unwatched ? 500 : -1) > 0 &&
            (watched[0].revents & POLLIN)) {
            eventfd_t added = 0;
            ::eventfd_read(o.wake, &added);
        }
    }
}

// With the lock held: whether this process's reaper runs, started if it does not yet.
bool reaper_running(orphanage& o) {
    const pid_t self = ::getpid();
    if (o.reaper_of == self) return true;
    // A forked child shares its parent's eventfd: it gets one of its own.
    if (o.wake >= 0) ::close(o.wake);
    o.wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (o.wake < 0) return false;
    try {
        std::thread([&o] { reap_as_they_end(o); }).detach();
    } catch (const std::system_error&) {
        ::close(o.wake);
        o.wake = -1;
        return false;
    }
    o.reaper_of = self;
    return true;
}

// The child is the reaper's from now on, its pidfd too.
void let_go(orphan child) {
    orphanage& o = orphans();
    std::lock_guard<std::mutex> guard(o.lock);
    o.children.push_back(child);
    if (reaper_running(o)) {
        ::eventfd_write(o.wake, 1);
        return;
    }
    // No thread to wait for them: they are reaped whenever we pass by.
    reap_ended(o);
}

// Where no reaper runs, reaps those that ended.
void reap_orphans() {
    orphanage& o = orphans();
    std::lock_guard<std::mutex> guard(o.lock);
    if (o.reaper_of != ::getpid()) reap_ended(o);
}

int status_code(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// Waits for the pidfd to turn readable (the process ended), at most until deadline.
bool wait_readable(int pidfd, std::optional<clock_type::time_point> deadline) {
    for (;;) {
        int timeout = -1;
        if (deadline) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - clock_type::now()).count();
            timeout = left < 0 ? 0 : static_cast<int>(std::min<long long>(left, INT_MAX));
        }
        pollfd p{pidfd, POLLIN, 0};
        int r = ::poll(&p, 1, timeout);
        if (r > 0) return true;
        if (r == 0) return false;
        if (errno != EINTR) return false;
    }
}

std::string basename_of(std::string_view path) {
    auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

bool inside_folder(std::string_view path, std::string_view folder) {
    std::string f(folder);
    while (f.size() > 1 && f.back() == '/') f.pop_back();
    if (f.empty() || f[0] != '/' || f == "/") return false;
    return path.size() > f.size() + 1 && path.substr(0, f.size()) == f && path[f.size()] == '/';
}

}  // namespace

std::string process_executable(pid_t pid) {
    char buf[PATH_MAX];
    std::string link = "/proc/" + std::to_string(pid) + "/exe";
    ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
    if (n <= 0) return {};
    std::string path(buf, static_cast<std::size_t>(n));
    // A program replaced on disk while running (an update) keeps its name.
    constexpr std::string_view deleted = " (deleted)";
    if (path.size() > deleted.size() &&
        path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
        path.resize(path.size() - deleted.size());
    return path;
}

std::vector<process_entry> find_processes_by_name(std::string_view exe_name) {
    std::vector<process_entry> found;
    if (exe_name.empty()) return found;
    DIR* dir = ::opendir("/proc");
    if (!dir) return found;
    while (dirent* entry = ::readdir(dir)) {
        char* end = nullptr;
        long pid = std::strtol(entry->d_name, &end, 10);
        if (!end || *end != '\0' || pid <= 0) continue;
        std::string exe = process_executable(static_cast<pid_t>(pid));
        if (!exe.empty() && basename_of(exe) == exe_name) found.push_back({static_cast<pid_t>(pid), exe});
    }
    ::closedir(dir);
    return found;
}

bool end_process(pid_t pid, std::chrono::milliseconds wait) {
    if (pid <= 0) return false;
    unique_fd fd(::pidfd_open(pid, 0));
    if (!fd.valid()) return errno == ESRCH;
    if (::pidfd_send_signal(fd.get(), SIGKILL, nullptr, 0) != 0 && errno != ESRCH) return false;
    return wait_readable(fd.get(), clock_type::now() + wait);
}

int end_processes_in_folder(std::string_view exe_name, std::string_view folder,
                            std::chrono::milliseconds wait) {
    int ended = 0;
    pid_t self = ::getpid();
    // Executables are listed by their real path; compare with the folder's.
    std::string real_folder(folder);
    if (char* resolved = ::realpath(real_folder.c_str(), nullptr)) {
        real_folder = resolved;
        std::free(resolved);
    }
    for (const auto& entry : find_processes_by_name(exe_name)) {
        if (entry.pid == self || !inside_folder(entry.exe_path, real_folder)) continue;
        if (end_process(entry.pid, wait)) ++ended;
    }
    return ended;
}

process::process(process&& other) noexcept
    : pid_(std::exchange(other.pid_, 0)),
      pidfd_(std::exchange(other.pidfd_, -1)),
      status_(std::exchange(other.status_, std::nullopt)) {}

process& process::operator=(process&& other) noexcept {
    if (this != &other) {
        drop();
        pid_ = std::exchange(other.pid_, 0);
        pidfd_ = std::exchange(other.pidfd_, -1);
        status_ = std::exchange(other.status_, std::nullopt);
    }
    return *this;
}

process::~process() {
    drop();
}

void process::drop() {
    if (pid_ > 0 && !status_) let_go({pid_, std::exchange(pidfd_, -1)});
    if (pidfd_ >= 0) ::close(pidfd_);
    pid_ = 0;
    pidfd_ = -1;
    status_.reset();
}

std::optional<int> process::wait(std::optional<std::chrono::milliseconds> limit) {
    if (status_ || pid_ <= 0) return status_;
    if (limit && pidfd_ >= 0 && !wait_readable(pidfd_, clock_type::now() + *limit)) return std::nullopt;
    int status = 0;
    pid_t r;
    if (limit && pidfd_ < 0) {
        // No descriptor to wait on: look every 10 ms until the limit.
        const auto deadline = clock_type::now() + *limit;
        for (;;) {
            r = ::waitpid(pid_, &status, WNOHANG);
            if (r < 0 && errno == EINTR) continue;
            if (r != 0 || clock_type::now() >= deadline) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    } else {
        do {
            r = ::waitpid(pid_, &status, 0);
        } while (r < 0 && errno == EINTR);
    }
    if (r != pid_) return std::nullopt;
    status_ = status_code(status);
    return status_;
}

std::string find_in_path(std::string_view name) {
    if (name.empty() || name.find('/') != std::string_view::npos) return {};
    const char* path = std::getenv("PATH");
    std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t pos = 0;
    while (pos <= dirs.size()) {
        std::size_t end = dirs.find(':', pos);
        if (end == std::string_view::npos) end = dirs.size();
        std::string_view dir = dirs.substr(pos, end - pos);
        pos = end + 1;
        if (dir.empty() || dir[0] != '/') continue;
        std::string candidate = std::string(dir) + "/" + std::string(name);
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

process spawn_process(const std::string& program, const std::vector<std::string>& args,
                      const spawn_options& options) {
    reap_orphans();
    std::string path = program.find('/') == std::string::npos ? find_in_path(program) : program;
    if (path.empty()) return {};

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    if (::posix_spawn_file_actions_init(&actions) != 0) return {};
    if (::posix_spawnattr_init(&attr) != 0) {
        ::posix_spawn_file_actions_destroy(&actions);
        return {};
    }
    if (options.quiet) {
        ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    if (options.stdout_fd >= 0) ::posix_spawn_file_actions_adddup2(&actions, options.stdout_fd, 1);
    if (!options.working_folder.empty())
        ::posix_spawn_file_actions_addchdir_np(&actions, options.working_folder.c_str());
    // The child gets only the standard streams, a clean signal mask and default handlers.
    ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    sigset_t empty, defaults;
    sigemptyset(&empty);
    sigfillset(&defaults);
    sigdelset(&defaults, SIGKILL);
    sigdelset(&defaults, SIGSTOP);
    ::posix_spawnattr_setsigmask(&attr, &empty);
    ::posix_spawnattr_setsigdefault(&attr, &defaults);
    ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attr);
    if (rc != 0) return {};
    return process(pid, ::pidfd_open(pid, 0));
}

std::optional<int> run_process(const std::string& program, const std::vector<std::string>& args,
                               const spawn_options& options) {
    process p = spawn_process(program, args, options);
    if (!p.valid()) return std::nullopt;
    return p.wait();
}

process run_elevated(const std::string& program, const std::vector<std::string>& args) {
    std::string pkexec = find_in_path("pkexec");
    if (pkexec.empty() || ::geteuid() == 0) return spawn_process(program, args);
    if (program.empty() || program[0] != '/') return {};
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    return spawn_process(pkexec, all);
}

bool open_with_desktop(std::string_view target) {
    if (target.empty() || target[0] == '-') return false;
    std::string opener = find_in_path("xdg-open");
    if (opener.empty()) return false;
    return spawn_process(opener, {std::string(target)}, {.working_folder = {}, .quiet = true}).valid();
}

}  // namespace platform
