// Small helpers the tests share: a free loopback port, a socket listening on
// one, a port's connection left in TIME_WAIT, and a file's bytes.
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

}  // namespace test_support
