// Local ports in use, from the kernel's socket tables.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

namespace platform {

enum class port_table { tcp, tcp6, udp, udp6 };

std::string port_table_path(port_table table);  // /proc/net/tcp, ...
// Adds the local port of every socket listed in a table's text (every state).
void parse_port_table(std::string_view text, std::set<std::uint16_t>& ports);
// False when the table cannot be read; its ports then stay uncounted.
bool read_port_table(port_table table, std::set<std::uint16_t>& ports);
// The local ports of all four tables together.
std::set<std::uint16_t> used_local_ports();

// Whether a TCP socket can listen on 127.0.0.1 at port now. It is bound with
// SO_REUSEADDR, as the download engine binds its listener, so a connection of
// that port left in TIME_WAIT does not count, while a listener does. The
// socket is closed again before this returns.
bool can_listen_on_loopback(std::uint16_t port);

}  // namespace platform
