/*
 * Tests reading local ports from the kernel's socket tables: parsing table text, listing the ports
 * of live sockets, and probing whether a loopback port can be listened on.
 */
#include "platform/ports.h"

#include "test_support.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using platform::port_table;

TEST(PortTables, ParseLocalPortsOfEveryState) {
    const std::string tcp =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0100007F:68B1 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 1 1\n"
        "   1: 0100007F:68B2 0100007F:C350 06 00000000:00000000 03:00000F9A 00000000     0        0 0 3\n"
        "  12: 00000000:0016 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 2 1\n";
    const std::string tcp6 =
        "  sl  local_address                         remote_address                        st\n"
        "   0: 00000000000000000000000001000000:68B5 00000000000000000000000000000000:0000 0A\n";
    // Header lines and lines without a valid port add nothing: ZZZZ is not hex, and 123 is only
    // three digits.
    const std::string garbage = "header\nnot a line\n  3: 0100007F:ZZZZ x\n  4: 0100007F:123 x\n";
    std::set<std::uint16_t> ports;
    platform::parse_port_table(tcp, ports);
    platform::parse_port_table(tcp6, ports);
    platform::parse_port_table(garbage, ports);
    platform::parse_port_table("", ports);
    // Parsing adds to the set across calls; only the local port counts, so 68B1 gives 26801, 0016
    // gives 22 and 68B5 gives 26805.
    EXPECT_EQ(ports, (std::set<std::uint16_t>{22, 26801, 26802, 26805}));
}

TEST(PortTables, LiveSocketsAreListed) {
    int tcp = socket(AF_INET, SOCK_STREAM, 0);
    int udp6 = socket(AF_INET6, SOCK_DGRAM, 0);
    ASSERT_GE(tcp, 0);
    ASSERT_GE(udp6, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The address carries port 0, so the kernel picks a free one, which getsockname reads back
    // below.
    ASSERT_EQ(bind(tcp, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(tcp, 1), 0);
    sockaddr_in6 b{};
    b.sin6_family = AF_INET6;
    b.sin6_addr = in6addr_loopback;
    // The host may have no IPv6, so the UDP socket's port is checked only when its bind worked.
    bool have_v6 = bind(udp6, reinterpret_cast<sockaddr*>(&b), sizeof b) == 0;
    socklen_t len = sizeof a;
    getsockname(tcp, reinterpret_cast<sockaddr*>(&a), &len);
    len = sizeof b;
    getsockname(udp6, reinterpret_cast<sockaddr*>(&b), &len);

    std::set<std::uint16_t> tcp_ports;
    ASSERT_TRUE(platform::read_port_table(port_table::tcp, tcp_ports));
    EXPECT_TRUE(tcp_ports.count(ntohs(a.sin_port)));
    auto all = platform::used_local_ports();
    EXPECT_TRUE(all.count(ntohs(a.sin_port)));
    if (have_v6) {
        EXPECT_TRUE(all.count(ntohs(b.sin6_port)));
    }
    close(tcp);
    close(udp6);
}

// The engine's listener binds with SO_REUSEADDR: a connection of its port left
// in TIME_WAIT does not keep it out, another listener does.
TEST(PortTables, ALoopbackPortCanBeListenedOnUnlessAListenerHoldsIt) {
    int port = 0;
    const int holder = test_support::listen_on_loopback(port);
    ASSERT_GE(holder, 0);
    EXPECT_FALSE(platform::can_listen_on_loopback(static_cast<std::uint16_t>(port)));
    close(holder);
    EXPECT_TRUE(platform::can_listen_on_loopback(static_cast<std::uint16_t>(port)));
    // A connection on the port now waits out TIME_WAIT: the port stays listed as used, yet
    // listening on it works, and a second probe shows the first left nothing bound.
    ASSERT_TRUE(test_support::leave_time_wait(port));
    EXPECT_TRUE(platform::used_local_ports().count(static_cast<std::uint16_t>(port)))
        << "the port search still counts the connection";
    EXPECT_TRUE(platform::can_listen_on_loopback(static_cast<std::uint16_t>(port)));
    EXPECT_TRUE(platform::can_listen_on_loopback(static_cast<std::uint16_t>(port)))
        << "the probe leaves nothing open";
}
