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

}  // namespace platform
