// Start-up of the real client against the local service: milliseconds from
// the process start to the login window shown, and the resident memory then.
// Prints "<median ms> <median KiB>" for the given number of runs; the window
// host follows $DISPLAY (gtk when set, headless otherwise).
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

long resident_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return 0;
}

template <class T>
T median(std::vector<T> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? T() : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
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
    std::vector<double> times;
    std::vector<long> memory;
    for (int i = 0; i < runs; ++i) {
        client_home home;
        const auto start = std::chrono::steady_clock::now();
        client_process client(home, svc.settings_file, extra);
        auto& ui = client.ui();
        const int login = ui.find_window("CloudClientLoginWnd", 15000);
        const auto shown = std::chrono::steady_clock::now();
        if (login == 0) {
            std::fprintf(stderr, "startup bench: no login window\n");
            return 1;
        }
        times.push_back(std::chrono::duration<double, std::milli>(shown - start).count());
        memory.push_back(resident_kib(client.id()));
        ui.close(login, 8);
        client.wait_exit(10000);
    }
    std::printf("%.1f %ld\n", median(times), median(memory));
    return 0;
}
