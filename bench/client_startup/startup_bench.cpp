// Start-up and exit of the real client against the local service.
//
//   client_startup_bench [runs]: milliseconds from the process start to the
//     login window shown, the resident memory then, and milliseconds from the
//     close of the last window to the end of the process; prints
//     "<median start ms> <median KiB> <median exit ms>".
//   client_startup_bench cycles N: signs in as demo, then logs out and in
//     again N times; prints "<KiB after 1 cycle> <KiB after N cycles>".
//
// The window host follows $DISPLAY (gtk when set, headless otherwise).
#include "../support/measure.h"
#include "client_harness.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

using namespace client_e2e;

namespace {

// One sign-in as demo from an empty login window; the main window's id or 0.
int sign_in(automation& ui) {
    const int login = ui.find_window("CloudClientLoginWnd");
    if (login == 0 || !ui.type(login, "editUsername", "demo") ||
        !ui.type(login, "editPassword", "demo1234") || !ui.click(login, "btnLogin"))
        return 0;
    const int main = ui.find_window("CloudClientMainFrame");
    return main != 0 && ui.wait(main, "nicknameText", "text", "演示用户") ? main : 0;
}

int sign_in_cycles(service_fixture& svc, const std::map<std::string, std::string>& extra, int cycles) {
    client_home home;
    client_process client(home, svc.settings_file, extra);
    auto& ui = client.ui();
    int main = sign_in(ui);
    long first = 0;
    for (int i = 1; main != 0 && i <= cycles; ++i) {
        if (!ui.close(main, 1) || !ui.window_gone(main)) break;  // log-out
        main = sign_in(ui);
        if (i == 1) first = resident_kib(client.id());
        if (i == cycles && main != 0) {
            std::printf("%ld %ld\n", first, resident_kib(client.id()));
            ui.close(main, 8);
            return client.wait_exit(10000) == 0 ? 0 : 1;
        }
    }
    std::fprintf(stderr, "startup bench: a log-out and sign-in cycle failed\n");
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const bool cycles = argc > 2 && std::string(argv[1]) == "cycles";
    const int runs = std::max(1, std::atoi(argc > 2 ? argv[2] : argc > 1 ? argv[1] : "10"));
    service_fixture svc;
    if (!svc.start()) {
        std::fprintf(stderr, "startup bench: the local service did not start\n");
        return 1;
    }
    std::map<std::string, std::string> extra;
    if (const char* display = std::getenv("DISPLAY"); display && *display) {
        extra["DISPLAY"] = display;
        extra["GDK_BACKEND"] = "x11";
    }
    if (cycles) return sign_in_cycles(svc, extra, runs);
    std::vector<double> times;
    std::vector<long> memory;
    std::vector<double> exits;
    for (int i = 0; i < runs; ++i) {
        client_home home;
        const auto start = std::chrono::steady_clock::now();
        client_process client(home, svc.settings_file, extra);
        auto& ui = client.ui();
        const int login = ui.find_window("CloudClientLoginWnd");
        const auto shown = std::chrono::steady_clock::now();
        if (login == 0) {
            std::fprintf(stderr, "startup bench: no login window\n");
            return 1;
        }
        times.push_back(std::chrono::duration<double, std::milli>(shown - start).count());
        memory.push_back(resident_kib(client.id()));
        const auto closing = std::chrono::steady_clock::now();
        ui.close(login, 8);
        if (client.wait_exit(10000) < 0) {
            std::fprintf(stderr, "startup bench: the client did not end\n");
            return 1;
        }
        exits.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - closing).count());
    }
    std::printf("%.1f %ld %.1f\n", median(times), median(memory), median(exits));
    return 0;
}
