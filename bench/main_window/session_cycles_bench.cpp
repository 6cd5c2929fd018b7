// Log-outs and sign-ins of the real client against the local service: what a
// session leaves resident after it ended.
//
//   session_cycles_bench [cycles]: signs the demo user in, waits for the
//     account panel, logs out and waits for the login window's QR code, so
//     many times; prints the resident KiB after each cycle on one line, then
//     "<KiB per cycle>" on the last: the least-squares slope over the cycles
//     after the first five, which fill what any use of the client fills once.
//
// The window host follows $DISPLAY (gtk when set, headless otherwise).
#include "../support/measure.h"
#include "client_harness.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using namespace client_e2e;

namespace {

constexpr int warm_up_cycles = 5;

// Polls until ready() or 15 s.
template <class F>
bool until(F ready) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < end) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

double slope(const std::vector<long>& values) {
    const double n = static_cast<double>(values.size());
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const double x = static_cast<double>(i), y = static_cast<double>(values[i]);
        sx += x, sy += y, sxx += x * x, sxy += x * y;
    }
    const double d = n * sxx - sx * sx;
    return d == 0 ? 0 : (n * sxy - sx * sy) / d;
}

}  // namespace

int main(int argc, char** argv) {
    const int cycles = std::max(warm_up_cycles + 2, std::atoi(argc > 1 ? argv[1] : "20"));
    service_fixture svc;
    if (!svc.start()) {
        std::fprintf(stderr, "session cycles bench: the local service did not start\n");
        return 1;
    }
    std::map<std::string, std::string> extra;
    if (const char* display = std::getenv("DISPLAY"); display && *display) {
        extra["DISPLAY"] = display;
        extra["GDK_BACKEND"] = "x11";
    }
    client_home home;
    client_process client(home, svc.settings_file, extra);
    auto& ui = client.ui();
    std::vector<long> resident;
    for (int i = 0; i < cycles; ++i) {
        const int login = ui.find_window("CloudClientLoginWnd");
        if (login == 0 || !until([&] {
                return ui.control(login, "labelQRCode")["image"].asString().rfind("file='/", 0) == 0;
            }) ||
            !ui.type(login, "editUsername", "demo") || !ui.type(login, "editPassword", "demo1234") ||
            !ui.click(login, "btnLogin")) {
            std::fprintf(stderr, "session cycles bench: no login window with its QR code\n");
            return 1;
        }
        const int main = ui.find_window("CloudClientMainFrame");
        if (main == 0 || !until([&] {
                return ui.text(main, "nicknameText") == "演示用户" && ui.visible(main, "btnAD") &&
                       !ui.text(main, "diskSizeText").empty();
            })) {
            std::fprintf(stderr, "session cycles bench: the account panel did not fill\n");
            return 1;
        }
        ui.close(main, 1);  // log-out
        if (!ui.window_gone(main)) {
            std::fprintf(stderr, "session cycles bench: the main window stayed\n");
            return 1;
        }
        resident.push_back(resident_kib(client.id()));
        std::printf("%ld ", resident.back());
    }
    std::printf("\n%.1f\n", slope({resident.begin() + warm_up_cycles, resident.end()}));
    const int login = ui.find_window("CloudClientLoginWnd");
    if (login != 0) ui.click(login, "btnClose");
    client.wait_exit(15000);
    return 0;
}
