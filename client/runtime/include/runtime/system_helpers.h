// Facts about the machine and the installed program, and actions on the
// system. Every function is stateless, usable from any thread, and never
// throws: a failure gives the empty text, 0, an invalid process or nothing.
#pragma once

#include "platform/process.h"

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

struct network_adapter {
    bool loopback = false;
    std::vector<std::uint8_t> address;  // hardware address, any length
};

// "%02X:%02X:..." of the first adapter with a 6-byte address; empty when none.
std::string get_mac_address();
// The rule of get_mac_address over a given adapter list, in the system's order.
std::string pick_mac_address(const std::vector<network_adapter>& adapters);

// The host name as a NetBIOS-style name: up to the first ".", upper case, at most 15 characters.
std::string get_computer_name();
std::string computer_name_from_host(std::string_view host_name);

// The distribution's pretty name from os-release.
std::string get_os_name();
std::string os_name_from_release(std::string_view os_release_text);

std::string get_file_version();
// The installer's "channel" value; "pc" when missing or unreadable.
std::string get_channel();
// "app id;file version;mac;pc;computer name;os name", the device text of API requests.
std::string build_device_info();
// Empty when a is empty; otherwise md5_string(a + "::" + b).
std::string md5_of_pair(std::string_view a, std::string_view b);

// Starts the updater from the program's folder, elevated, with
// "-mannual_check_version=true"; an invalid process when it cannot start.
platform::process launch_updater();
void shutdown_system();
void hibernate_system();
// Blocks the calling thread for seconds x 1000 ms; nothing for 0 or less.
void sleep_seconds(int seconds);

inline constexpr std::uint16_t engine_port_first = 26801;
inline constexpr std::uint16_t engine_port_last = 26819;
// The first engine port no local socket uses; 0 when all are taken.
std::uint16_t find_free_engine_port();
std::uint16_t first_free_engine_port(const std::set<std::uint16_t>& used);

// Writes text as a QR code bitmap (24-bit, top-down, 8 pixels a module, no
// border) to a new file "~Ae*.tmp" in the temporary folder and sets out to its
// path; out stays unchanged on failure.
void qr_to_bmp_file(std::string& out, const std::string& text);

// Start with the desktop session ("Orlo" autostart entry) on or off.
void set_autostart(const std::string& program_path, bool on);
