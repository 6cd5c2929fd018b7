/*
 * Gathers device facts (MAC address, host name, OS name, file version, install channel) and joins
 * them into a semicolon-separated device string. It also wraps platform calls for the updater,
 * power actions, autostart, free engine ports, and writing a QR code as a BMP temp file. The
 * functions that touch the system catch every exception and return an empty or default value
 * instead, so callers see failure only as an empty string, 0, or a default process. The pure
 * helpers (pick_mac_address, computer_name_from_host, os_name_from_release,
 * first_free_engine_port) hold the logic that the system-facing functions feed.
 */
#include "runtime/system_helpers.h"

#include "platform/autostart.h"
#include "platform/folders.h"
#include "platform/ports.h"
#include "platform/power.h"
#include "platform/registry.h"
#include "runtime/log.h"
#include "runtime/md5.h"
#include "runtime/settings.h"

#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <qrencode.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

namespace {

constexpr const char* install_key = "SOFTWARE\\Veltra_Cloud";
constexpr const char* autostart_name = "Orlo";
// A stored channel longer than this many bytes is ignored and get_channel returns "pc".
constexpr std::size_t channel_room = 259;

// Writes v little-endian into bytes that already exist; the string must be sized beforehand.
void put16(std::string& out, std::size_t at, std::uint16_t v) {
    out[at] = static_cast<char>(v & 0xFF);
    out[at + 1] = static_cast<char>(v >> 8);
}

void put32(std::string& out, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

struct qrcode_deleter {
    void operator()(QRcode* code) const { QRcode_free(code); }
};

}  // namespace

// Takes the first adapter, in the given order, that is not loopback and has exactly 6 address
// bytes. It formats the bytes as uppercase hex pairs such as "0A:1B:2C:3D:4E:5F". It returns an
// empty string when no adapter qualifies.
std::string pick_mac_address(const std::vector<network_adapter>& adapters) {
    for (const auto& adapter : adapters) {
        if (adapter.loopback || adapter.address.size() != 6) continue;
        // 17 characters for six pairs and five colons, plus the terminating zero.
        char buf[18];
        const auto& a = adapter.address;
        std::snprintf(buf, sizeof buf, "%02X:%02X:%02X:%02X:%02X:%02X", a[0], a[1], a[2], a[3], a[4], a[5]);
        return buf;
    }
    return {};
}

std::string get_mac_address() {
    try {
        ifaddrs* list = nullptr;
        if (getifaddrs(&list) != 0) return {};
        std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> guard(list, freeifaddrs);
        std::vector<std::pair<int, network_adapter>> found;
        for (ifaddrs* it = list; it; it = it->ifa_next) {
            // Only AF_PACKET entries carry a link-layer address; the same interface also appears
            // under IP families, and those entries are skipped.
            if (!it->ifa_addr || it->ifa_addr->sa_family != AF_PACKET) continue;
            const auto* ll = reinterpret_cast<const sockaddr_ll*>(it->ifa_addr);
            network_adapter adapter;
            adapter.loopback = (it->ifa_flags & IFF_LOOPBACK) != 0;
            // sll_addr holds 8 bytes, so the copy is capped there even if sll_halen claims more.
            adapter.address.assign(ll->sll_addr, ll->sll_addr + std::min<std::size_t>(ll->sll_halen, 8));
            found.emplace_back(ll->sll_ifindex, std::move(adapter));
        }
        // The system's order of adapters is the order of their indexes.
        std::stable_sort(found.begin(), found.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<network_adapter> adapters;
        for (auto& item : found) adapters.push_back(std::move(item.second));
        return pick_mac_address(adapters);
    } catch (...) {
        return {};
    }
}

// Keeps the text before the first dot, cuts it to 15 characters, and uppercases only ASCII a to z.
// For example, "build-box.local" becomes "BUILD-BOX".
std::string computer_name_from_host(std::string_view host) {
    host = host.substr(0, host.find('.'));
    std::string out;
    for (char c : host.substr(0, 15)) out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    return out;
}

std::string get_computer_name() {
    try {
        char buf[256] = {};
        // Passing one byte less than the buffer keeps the zeroed last byte, so the name is
        // terminated even when gethostname truncates it.
        if (gethostname(buf, sizeof buf - 1) != 0) return {};
        return computer_name_from_host(buf);
    } catch (...) {
        return {};
    }
}

// Reads KEY=value lines and uses PRETTY_NAME when it is non-empty, else NAME, else "Linux". Lines
// without "=" are skipped, and a later duplicate key overwrites an earlier one.
std::string os_name_from_release(std::string_view text) {
    std::string name, pretty;
    std::istringstream in{std::string(text)};
    std::string line;
    while (std::getline(in, line)) {
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq);
        std::string value = line.substr(eq + 1);
        while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) value.pop_back();
        // A value wrapped in matching single or double quotes loses the quotes. Inside them a
        // backslash is dropped and the next character kept, so "\"A \\\"B\\\"\"" yields A "B".
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front()) {
            std::string raw = value.substr(1, value.size() - 2);
            value.clear();
            for (std::size_t i = 0; i < raw.size(); ++i) {
                if (raw[i] == '\\' && i + 1 < raw.size()) ++i;
                value += raw[i];
            }
        }
        if (key == "PRETTY_NAME")
            pretty = value;
        else if (key == "NAME")
            name = value;
    }
    if (!pretty.empty()) return pretty;
    return name.empty() ? std::string("Linux") : name;
}

std::string get_os_name() {
    try {
        // The first file that opens decides the result, even if it names nothing; only when
        // neither opens is "Linux" returned.
        for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
            std::ifstream in(path, std::ios::binary);
            if (!in) continue;
            std::stringstream text;
            text << in.rdbuf();
            return os_name_from_release(text.str());
        }
        return "Linux";
    } catch (...) {
        // Unlike the fallback above, an exception yields an empty name.
        return {};
    }
}

std::string get_file_version() {
    try {
        return platform::file_version();
    } catch (...) {
        return {};
    }
}

std::string get_channel() {
    try {
        auto value =
            platform::registry_read_value(platform::registry_hive::local_machine, install_key, "channel");
        if (!value || value->size() > channel_room) return "pc";
        return *value;
    } catch (...) {
        return "pc";
    }
}

// The fields are app id; file version; MAC; the literal pc; computer name; OS name. A failed
// lookup leaves its field empty between the semicolons, not missing.
std::string build_device_info() {
    try {
        return settings().app_id + ";" + get_file_version() + ";" + get_mac_address() + ";pc;" +
               get_computer_name() + ";" + get_os_name();
    } catch (...) {
        return {};
    }
}

// Hashes a, then "::", then b; an empty a gives an empty result without hashing.
std::string md5_of_pair(std::string_view a, std::string_view b) {
    try {
        if (a.empty()) return {};
        std::string joined(a);
        joined += "::";
        joined += b;
        return md5_string(joined);
    } catch (...) {
        return {};
    }
}

// Returns a default process when the program folder is unknown or an exception occurs. A process
// that failed to start is still returned, after a warning.
platform::process launch_updater() {
    try {
        std::string folder = platform::program_folder();
        if (folder.empty()) return {};
        platform::process p =
            platform::run_elevated(folder + "/Veltra_Cloud_Updater", {"-mannual_check_version=true"});
        if (!p.valid()) log_warning("launch_updater: cannot start the updater");
        return p;
    } catch (...) {
        return {};
    }
}

void shutdown_system() {
    try {
        auto result = platform::power().shutdown();
        if (!result.ok) log_warning("shutdown_system: " + result.error);
    } catch (...) {
    }
}

void hibernate_system() {
    try {
        auto result = platform::power().hibernate();
        if (!result.ok) log_warning("hibernate_system: " + result.error);
    } catch (...) {
    }
}

void sleep_seconds(int seconds) {
    // The multiplication is done in long long so a large count does not overflow int; zero or
    // negative counts return at once.
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(seconds * 1000LL));
}

// Scans from engine_port_first through engine_port_last and returns the first port not in used, or
// 0 when all are taken.
std::uint16_t first_free_engine_port(const std::set<std::uint16_t>& used) {
    for (std::uint16_t port = engine_port_first; port <= engine_port_last; ++port)
        if (!used.count(port)) return port;
    return 0;
}

std::uint16_t find_free_engine_port() {
    try {
        return first_free_engine_port(platform::used_local_ports());
    } catch (...) {
        return 0;
    }
}

// Encodes text as a QR code and renders each module as an 8 by 8 block in a 24-bit BMP written to
// a new temp file. out receives the file path only when the whole file was written; on any failure
// it keeps its old value.
void qr_to_bmp_file(std::string& out, const std::string& text) {
    try {
        std::unique_ptr<QRcode, qrcode_deleter> code(
            QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_L, QR_MODE_8, 1));
        if (!code || code->width <= 0) return;
        const std::size_t n = static_cast<std::size_t>(code->width);
        // For a code 21 modules wide: side 168, pixel bytes 168*168*3 = 84672, file size 84726
        // with the 54-byte header.
        const std::size_t side = 8 * n;
        const std::size_t pixel_bytes = side * side * 3;

        std::string bmp(54 + pixel_bytes, '\0');
        bmp[0] = 'B';
        bmp[1] = 'M';
        put32(bmp, 2, static_cast<std::uint32_t>(bmp.size()));
        put32(bmp, 10, 54);
        put32(bmp, 14, 40);
        put32(bmp, 18, static_cast<std::uint32_t>(side));
        // A negative height tells readers the rows are stored top-down, so row 0 below is the top
        // of the picture.
        put32(bmp, 22, static_cast<std::uint32_t>(-static_cast<std::int32_t>(side)));
        put16(bmp, 26, 1);
        put16(bmp, 28, 24);
        // A row is 24n bytes, a multiple of 4: no padding.
        for (std::size_t y = 0; y < side; ++y) {
            char* row = bmp.data() + 54 + y * side * 3;
            for (std::size_t x = 0; x < side; ++x) {
                // The low bit of each module byte marks a dark module; dark modules become black
                // and all others white.
                bool dark = code->data[(y / 8) * n + x / 8] & 1;
                char v = dark ? '\0' : static_cast<char>(0xFF);
                row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = v;
            }
        }

        // mkostemps replaces the six X characters and keeps the 4-character ".tmp" suffix; the
        // file is opened close-on-exec.
        std::string path = platform::get_special_folder(platform::special_folder::temp) + "/~AeXXXXXX.tmp";
        int fd = mkostemps(path.data(), 4, O_CLOEXEC);
        if (fd < 0) return;
        std::size_t done = 0;
        while (done < bmp.size()) {
            ssize_t w = write(fd, bmp.data() + done, bmp.size() - done);
            // An interrupted write is retried; an error or zero-byte write ends the loop with the
            // file short.
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) break;
            done += static_cast<std::size_t>(w);
        }
        close(fd);
        if (done != bmp.size()) {
            // A short file would show as a broken picture; leave out unchanged instead.
            unlink(path.c_str());
            return;
        }
        out = path;
    } catch (...) {
    }
}

// The same entry name is used to write and to remove, so on=false removes what on=true created;
// failure is only logged.
void set_autostart(const std::string& program_path, bool on) {
    try {
        bool ok = on ? platform::write_autostart_entry(autostart_name, program_path)
                     : platform::remove_autostart_entry(autostart_name);
        if (!ok)
            log_warning(std::string("set_autostart: cannot ") + (on ? "write" : "remove") + " the entry");
    } catch (...) {
    }
}
