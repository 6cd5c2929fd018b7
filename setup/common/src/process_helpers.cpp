/*
 * Starts and stops programs for the installer. start_child forks and execs with a prepared
 * environment, an optional working folder, an optional switch to another account and optional
 * detachment. A failure before exec comes back through a close-on-exec pipe. StartAsDesktopUser
 * runs a program as the desktop user, switching accounts when running as root. SpawnDetached
 * starts a detached program, and KillProcessByName ends named processes inside an install folder.
 */
#include "setup/process_helpers.h"

#include "platform/folders.h"
#include "platform/process.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace {

std::optional<target_user> user_of(uid_t uid) {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // When sysconf gives no limit (-1), a 16384-byte buffer is used.
    std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd pw{};
    passwd* found = nullptr;
    // A failed lookup and a missing account both give nullopt; null name or home fields become
    // empty strings.
    if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) != 0 || !found) return std::nullopt;
    return target_user{found->pw_uid, found->pw_gid, found->pw_name ? found->pw_name : "",
                       found->pw_dir ? found->pw_dir : ""};
}

// Our automation socket is ours: a program we start gets the one named for
// it in VELTRA_AUTOMATION_CLIENT, or none.
void add_automation(std::vector<std::string>& env) {
    if (const char* client = std::getenv("VELTRA_AUTOMATION_CLIENT"); client && *client)
        env.push_back(std::string("VELTRA_AUTOMATION=") + client);
}

std::vector<std::string> own_environment() {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        // 18 and 25 are the lengths of the two prefixes, so both automation variables are removed
        // before add_automation adds back the one for the child.
        if (std::strncmp(*e, "VELTRA_AUTOMATION=", 18) == 0 ||
            std::strncmp(*e, "VELTRA_AUTOMATION_CLIENT=", 25) == 0)
            continue;
        env.emplace_back(*e);
    }
    add_automation(env);
    return env;
}

// The environment a desktop program of the invoking user needs, taken over
// from the installer's; everything else of root's environment stays behind.
std::vector<std::string> user_environment(const target_user& user) {
    std::vector<std::string> env;
    for (const char* keep : {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "LANG", "LC_ALL", "LANGUAGE", "PATH",
                             "VELTRA_PLATFORM_ROOT", "VELTRA_SETTINGS"}) {
        if (const char* v = std::getenv(keep)) env.push_back(std::string(keep) + "=" + v);
    }
    add_automation(env);
    env.push_back("HOME=" + user.home);
    env.push_back("USER=" + user.name);
    env.push_back("LOGNAME=" + user.name);
    const std::string runtime = "/run/user/" + std::to_string(user.uid);
    struct stat st {};
    // The runtime folder and session bus are passed only when /run/user/<uid> exists and belongs
    // to the user, e.g. /run/user/1000 and unix:path=/run/user/1000/bus.
    if (::stat(runtime.c_str(), &st) == 0 && st.st_uid == user.uid) {
        env.push_back("XDG_RUNTIME_DIR=" + runtime);
        env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + runtime + "/bus");
    }
    return env;
}

// fork + exec with everything prepared before the fork (only async-signal-safe
// calls in the child).
pid_t start_child(const std::string& program, const std::vector<std::string>& args,
                  const std::vector<std::string>* env, const std::string& folder, const target_user* drop,
                  bool detach, int* error) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    if (env) {
        for (const auto& e : *env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
    }
    int pipe_fds[2];
    // A successful exec closes the write end, so the parent reads end-of-file; on failure the
    // child first writes its errno there.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        if (error) *error = errno;
        return -1;
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        if (error) *error = errno;
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        return -1;
    }
    if (pid == 0) {
        ::close(pipe_fds[0]);
        auto fail = [&]() {
            int e = errno;
            (void)!::write(pipe_fds[1], &e, sizeof e);
            ::_exit(127);
        };
        if (detach) {
            ::setsid();
            // A second fork so that the program is nobody's child but init's.
            pid_t inner = ::fork();
            if (inner < 0) fail();
            // The intermediate child exits at once and is reaped by the parent; only the
            // grandchild goes on to exec.
            if (inner > 0) ::_exit(0);
            int null_fd = ::open("/dev/null", O_RDWR);
            if (null_fd >= 0) {
                ::dup2(null_fd, 0);
                ::dup2(null_fd, 1);
                ::dup2(null_fd, 2);
            }
        }
        if (drop) {
            // An EPERM from setgroups is tolerated. The group id is set before the user id, since
            // after setuid the process could no longer change its group.
            if (::setgroups(0, nullptr) != 0 && errno != EPERM) fail();
            ::initgroups(drop->name.c_str(), drop->gid);
            if (::setgid(drop->gid) != 0 || ::setuid(drop->uid) != 0) fail();
            if (::setuid(0) == 0) fail();  // the drop must not be undoable
        }
        if (!folder.empty() && ::chdir(folder.c_str()) != 0) fail();
        ::execve(program.c_str(), argv.data(), env ? envp.data() : environ);
        fail();
    }
    ::close(pipe_fds[1]);
    int child_error = 0;
    // Gets 0 bytes when the exec succeeded, or a full errno when the child failed.
    const ssize_t n = ::read(pipe_fds[0], &child_error, sizeof child_error);
    ::close(pipe_fds[0]);
    if (detach) ::waitpid(pid, nullptr, 0);
    if (n == static_cast<ssize_t>(sizeof child_error)) {
        // The failed child has exited with 127 and is reaped here; in detach mode the intermediate
        // was already reaped above.
        if (!detach) ::waitpid(pid, nullptr, 0);
        if (error) *error = child_error;
        return -1;
    }
    // In detach mode this is the reaped intermediate's pid, so it only signals success.
    return pid;
}

}  // namespace

unsigned KillProcessByName(const std::string& exe_name, const std::string& install_folder) {
    // Returns the errno when /proc/self/exe is not accessible, otherwise 0, also when an empty
    // name means nothing is ended.
    if (::access("/proc/self/exe", F_OK) != 0) return static_cast<unsigned>(errno);
    if (exe_name.empty() || install_folder.empty()) return 0;
    platform::end_processes_in_folder(exe_name, install_folder, std::chrono::seconds(5));
    return 0;
}

int GetProcessExePath(pid_t pid, std::string& out) {
    std::string path = platform::process_executable(pid);
    // Returns 1 with out set, or -1 with out untouched when no path is known.
    if (path.empty()) return -1;
    out = std::move(path);
    return 1;
}

std::optional<target_user> desktop_user() {
    // A non-root installer targets its own account; as root it targets the invoking user, or none
    // when that is unknown.
    if (::geteuid() != 0) return user_of(::geteuid());
    if (auto uid = platform::invoking_user()) return user_of(*uid);
    return std::nullopt;
}

bool StartAsDesktopUser(const std::string& program, const std::string& working_folder, int* error) {
    auto user = desktop_user();
    // Never starts anything as root: that case and a missing desktop user both give EPERM.
    if (!user || user->uid == 0) {
        if (error) *error = EPERM;
        return false;
    }
    if (::geteuid() != 0) {
        const auto env = own_environment();
        return start_child(program, {}, &env, working_folder, nullptr, false, error) > 0;
    }
    const auto env = user_environment(*user);
    // As root the child switches to the user's ids and groups and gets the trimmed user
    // environment.
    return start_child(program, {}, &env, working_folder, &*user, false, error) > 0;
}

bool SpawnDetached(const std::string& program, const std::vector<std::string>& args) {
    int error = 0;
    const auto env = own_environment();
    // The child's error code is discarded; only success is returned.
    return start_child(program, args, &env, {}, nullptr, true, &error) > 0;
}
