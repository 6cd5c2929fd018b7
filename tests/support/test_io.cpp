/*
 * Loopback sockets and file probes for tests. free_port lets the kernel pick a loopback port,
 * reads it back and closes the socket, so the port is only likely to be free. listen_on_loopback
 * keeps its socket open instead. leave_time_wait makes a connection to a given port and has the
 * port's side close first, so /proc/net/tcp lists that port in TIME_WAIT. listen_on_loopback_at
 * sets SO_REUSEADDR, so it can bind such a port again. read_file, has_open and state_of look at
 * files and /proc.
 */
#include "test_io.h"

#include "wait.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace test_support {

int free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = 0;
    // sin_port is 0, so bind picks the port and getsockname reports it; any failure returns 0.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

// Returns the listening descriptor, which the caller closes, or -1; port is written only on
// success.
int listen_on_loopback(int& port, int backlog) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, backlog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd);
        return -1;
    }
    port = ntohs(addr.sin_port);
    return fd;
}

int listen_on_loopback_at(int port, int backlog) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int on = 1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, backlog) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

namespace {

// Whether /proc/net/tcp lists a socket of 127.0.0.1:port in TIME_WAIT.
bool listed_in_time_wait(int port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    // Drops the table's heading line.
    std::getline(table, line);
    char wanted[16];
    std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (local == wanted && state == "06") return true;
    }
    return false;
}

}  // namespace

bool leave_time_wait(int port) {
    const int listener = listen_on_loopback_at(port);
    if (listener < 0) return false;
    bool closed_first = false;
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (client >= 0 && ::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        const int served = ::accept(listener, nullptr, nullptr);
        if (served >= 0) {
            // The port's side closes first, so its end is the one kept in TIME_WAIT.
            ::close(served);
            char byte;
            // A read of 0 bytes means the client saw the served side's close.
            closed_first = ::read(client, &byte, 1) == 0;
        }
    }
    if (client >= 0) ::close(client);
    ::close(listener);
    // True only if the served side closed first and the table then lists the port in TIME_WAIT.
    return closed_first && eventually([port] { return listed_in_time_wait(port); });
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

bool has_open(int pid, const std::string& path) {
    // A pid of 0 or below looks at this process itself.
    const std::string fds = "/proc/" + (pid > 0 ? std::to_string(pid) : std::string("self")) + "/fd";
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(fds, ec)) {
        std::error_code gone;
        const std::string target = std::filesystem::read_symlink(entry.path(), gone).string();
        // A file unlinked while still open shows its old path with " (deleted)" appended, so it
        // still counts.
        if (!gone && (target == path || target == path + " (deleted)")) return true;
    }
    return false;
}

file_state state_of(const std::string& path) {
    file_state state;
    struct stat st {};
    // A path stat cannot reach returns the default file_state.
    if (::stat(path.c_str(), &st) != 0) return state;
    state.exists = true;
    state.size = st.st_size;
    // For example, 2 s and 5 ns give 2000000005.
    state.mtime_ns = st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
    state.bytes = read_file(path);
    return state;
}

}  // namespace test_support
