// Small helpers the tests share: a free loopback port, a socket listening on
// one, a port's connection left in TIME_WAIT, a file's bytes and state, and
// whether a process has a file open.
#pragma once

#include <string>

namespace test_support {

// A TCP port on 127.0.0.1 that nothing listened on a moment ago; 0 when none could be had.
int free_port();
// A socket listening on 127.0.0.1 at a port the system picks (set in port);
// -1 when none could be had.
int listen_on_loopback(int& port, int backlog = 16);
// A socket listening on 127.0.0.1 at the given port; -1 when the port cannot be had.
int listen_on_loopback_at(int port, int backlog = 16);
// Leaves a connection of 127.0.0.1:port in TIME_WAIT, as a server that closed
// first leaves it, and returns once the kernel lists it so; nothing else of
// the port stays open. False when that could not be done.
bool leave_time_wait(int port);
// The whole file, byte for byte; empty when it cannot be read.
std::string read_file(const std::string& path);

// Whether the process (0: this one) has the file open: one of its
// descriptors names it, also once the file was deleted.
bool has_open(int pid, const std::string& path);

// A file's size, modification time and bytes: two equal states mean that
// nothing was written into it in between.
struct file_state {
    bool exists = false;
    long long size = 0;
    long long mtime_ns = 0;
    std::string bytes;
    bool operator==(const file_state&) const = default;
};
file_state state_of(const std::string& path);

}  // namespace test_support
