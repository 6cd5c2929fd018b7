/*
 * Finds local ports in use by parsing the kernel's /proc/net socket tables, and checks whether a
 * TCP port can be bound on IPv4 loopback. parse_port_table adds the hex port from each line's
 * local address to a shared set. read_port_table does this for one table, and used_local_ports
 * merges all four tables.
 */
#include "platform/ports.h"

#include "unique_fd.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace platform {

std::string port_table_path(port_table table) {
    switch (table) {
        case port_table::tcp:
            return "/proc/net/tcp";
        case port_table::tcp6:
            return "/proc/net/tcp6";
        case port_table::udp:
            return "/proc/net/udp";
        case port_table::udp6:
            return "/proc/net/udp6";
    }
    // Reached only for a value outside the four enumerators.
    return {};
}

void parse_port_table(std::string_view text, std::set<std::uint16_t>& ports) {
    // "  sl  local_address rem_address   st ..." then one line a socket, with
    // the local address as hex "ADDRESS:PORT".
    std::size_t pos = text.find('\n');
    // Starting at the first newline skips the header line. Text with no newline adds nothing, and
    // a trailing newline yields an empty last line that fails the colon check.
    while (pos != std::string_view::npos && pos < text.size()) {
        std::size_t start = pos + 1;
        std::size_t end = text.find('\n', start);
        std::string_view line = text.substr(start, end == std::string_view::npos ? text.npos : end - start);
        pos = end;
        std::size_t i = 0;
        auto skip_spaces = [&] {
            while (i < line.size() && line[i] == ' ') ++i;
        };
        auto skip_word = [&] {
            while (i < line.size() && line[i] != ' ') ++i;
        };
        skip_spaces();
        skip_word();  // "0:"
        skip_spaces();
        std::size_t word = i;
        skip_word();
        std::string_view local = line.substr(word, i - word);
        auto colon = local.rfind(':');
        // Only a port of exactly four hex digits is taken; for example, a local address ending in
        // :1F90 gives 0x1F90 = 8080.
        if (colon == std::string_view::npos || local.size() - colon - 1 != 4) continue;
        unsigned value = 0;
        bool ok = true;
        for (char c : local.substr(colon + 1)) {
            int digit = (c >= '0' && c <= '9')   ? c - '0'
                        : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                        : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                                                 : -1;
            // Any non-hex character drops the line; the loop still finishes, with 0 standing in
            // for that digit.
            if (digit < 0) ok = false;
            value = value * 16 + static_cast<unsigned>(digit < 0 ? 0 : digit);
        }
        if (ok) ports.insert(static_cast<std::uint16_t>(value));
    }
}

bool read_port_table(port_table table, std::set<std::uint16_t>& ports) {
    std::string text;
    // A table that cannot be read leaves ports untouched and reports false.
    if (!detail::read_file(port_table_path(table), text)) return false;
    parse_port_table(text, ports);
    return true;
}

std::set<std::uint16_t> used_local_ports() {
    std::set<std::uint16_t> ports;
    // Failures are ignored, so a table that is absent, such as an IPv6 one, simply adds nothing.
    // Every line's local port counts, whatever the socket's state.
    for (auto table : {port_table::tcp, port_table::tcp6, port_table::udp, port_table::udp6})
        read_port_table(table, ports);
    return ports;
}

bool can_listen_on_loopback(std::uint16_t port) {
    detail::unique_fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return false;
    int on = 1;
    // SO_REUSEADDR lets a port left in TIME_WAIT count as free. fd closes the socket on return, so
    // the port is released again right away.
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
           ::listen(fd.get(), 1) == 0;
}

}  // namespace platform
