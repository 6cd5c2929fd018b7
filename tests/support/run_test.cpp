// veltra_run_test PROGRAM [ARGS...]: runs one test program as CTest starts
// it (cmake/VeltraTesting.cmake).
//
// In a network of its own, where only its loopback exists. Tests start
// services, download engines and helpers that listen on loopback ports; the
// engine's range is the same on every machine, so two suites run at once (two
// checkouts, or a developer's second run) would otherwise take each other's
// ports. In a network of its own a test cannot meet another test's ports at
// all. As root the program only leaves the machine's network. Another user
// first enters a user namespace of its own in which it keeps its own user and
// group ids, so the program runs with the same rights as without it (files it
// cannot read stay unreadable). Where neither is allowed the program runs in
// the machine's network and a line on standard error says so;
// VELTRA_SHARED_NET=1 asks for that on purpose.
//
// With VELTRA_USER_RIGHTS=1 root runs the program without the capabilities
// that let it read, search and write every file, as a user: a test of a
// folder its user cannot read runs on a machine that tests as root too.
#include <fcntl.h>
#include <linux/capability.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool write_file(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

// The calling process's user and group ids, unchanged, inside a new user
// namespace; the process holds every capability there until it runs a program.
bool enter_user_namespace(std::string& why) {
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER) != 0) {
        why = std::string("no user namespace: ") + std::strerror(errno);
        return false;
    }
    if (!write_file("/proc/self/setgroups", "deny") ||
        !write_file("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1\n") ||
        !write_file("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1\n")) {
        why = std::string("cannot map the user into its namespace: ") + std::strerror(errno);
        return false;
    }
    return true;
}

bool loopback_up(std::string& why) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    if (ok) {
        request.ifr_flags |= IFF_UP | IFF_RUNNING;
        ok = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    }
    if (!ok) why = std::string("cannot bring up the loopback: ") + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return ok;
}

bool user_and_network(std::string& why) {
    if (!enter_user_namespace(why)) return false;
    if (::unshare(CLONE_NEWNET) != 0) {
        why = std::string("no network namespace in the user namespace: ") + std::strerror(errno);
        return false;
    }
    return loopback_up(why);
}

bool private_network(std::string& why) {
    if (::unshare(CLONE_NEWNET) == 0) return loopback_up(why);
    if (errno != EPERM || ::geteuid() == 0) {
        why = std::string("no network namespace: ") + std::strerror(errno);
        return false;
    }
    // A user namespace whose ids could not be mapped cannot be left again:
    // a child tries first, and this process follows only where it succeeded.
    const pid_t child = ::fork();
    if (child == 0) {
        std::string reason;
        if (user_and_network(reason)) _exit(0);
        std::fprintf(stderr, "veltra_run_test: %s\n", reason.c_str());
        _exit(1);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        why = "no user namespace of its own for this user";
        return false;
    }
    return user_and_network(why);
}

// Root without CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH from here on: out of
// the bounding set the program's rights are made from, and out of the
// inheritable set.
bool drop_file_rights(std::string& why) {
    for (int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
        if (::prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0) {
            why = std::string("cannot give up root's rights over files: ") + std::strerror(errno);
            return false;
        }
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0) return true;
    for (int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
        data[capability / 32].inheritable &= ~(1u << (capability % 32));
    ::syscall(SYS_capset, &header, data);
    return true;
}

bool set(const char* name) {
    const char* value = std::getenv(name);
    return value && std::strcmp(value, "1") == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: veltra_run_test PROGRAM [ARGS...]\n");
        return 2;
    }
    if (set("VELTRA_USER_RIGHTS") && ::geteuid() == 0) {
        std::string why;
        if (!drop_file_rights(why)) std::fprintf(stderr, "veltra_run_test: %s\n", why.c_str());
    }
    if (!set("VELTRA_SHARED_NET")) {
        std::string why;
        if (!private_network(why))
            std::fprintf(stderr,
                         "veltra_run_test: %s; the test runs in the machine's network, where a test "
                         "run at the same time may take its ports\n",
                         why.c_str());
    }
    ::execvp(argv[1], argv + 1);
    std::fprintf(stderr, "veltra_run_test: cannot run %s: %s\n", argv[1], std::strerror(errno));
    return 127;
}
