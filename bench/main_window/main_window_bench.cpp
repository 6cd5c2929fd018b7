// Sign-in of the real client against the local service, until the main
// window shows the account panel filled.
//
//   main_window_bench [runs]: milliseconds from the click on "登 录" to the
//     main window with nickname, head image, quota and advertisement, and
//     the resident memory then; and, as the floor of the same exchanges, the
//     milliseconds curl takes to fetch the head image and the advertisement
//     over new TLS connections, after each sign-in. Prints "<median ms>
//     <median KiB> <median curl ms>".
//
// The window host follows $DISPLAY (gtk when set, headless otherwise). With
// $VELTRA_BENCH_SMAPS naming a folder, each run also copies the client's
// /proc/PID/smaps there when the panel is filled (main_window_N.smaps; group
// them with bench/common/smaps_groups.py).
#include "../support/measure.h"
#include "client_harness.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace client_e2e;

namespace {

using clock_type = std::chrono::steady_clock;

bool ends_with(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The panel is filled once the pictures arrived and the quota is written.
bool panel_filled(automation& ui, int main) {
    const auto end = clock_type::now() + std::chrono::seconds(15);
    while (clock_type::now() < end) {
        if (ui.text(main, "nicknameText") == "演示用户" &&
            ends_with(ui.control(main, "headImage")["image"].asString(), "/icon.jpg") &&
            ui.visible(main, "btnAD") && !ui.text(main, "diskSizeText").empty())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

// One fetch of the two pictures by curl; 0 when it failed.
double curl_floor_ms(const service_fixture& svc) {
    const std::string base = svc.service.base_url();
    const std::string command = "curl -s -o /dev/null -o /dev/null --cacert '" + svc.service.ca_file() +
                                "' '" + base + "/static/avatar/10001.jpg' '" + base + "/static/ad.png'";
    const auto start = clock_type::now();
    if (std::system(command.c_str()) != 0) return 0;
    return std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = std::max(1, std::atoi(argc > 1 ? argv[1] : "5"));
    service_fixture svc;
    if (!svc.start()) {
        std::fprintf(stderr, "main window bench: the local service did not start\n");
        return 1;
    }
    std::map<std::string, std::string> extra;
    if (const char* display = std::getenv("DISPLAY"); display && *display) {
        extra["DISPLAY"] = display;
        extra["GDK_BACKEND"] = "x11";
    }
    std::vector<double> times, curl_times;
    std::vector<long> memory;
    for (int i = 0; i < runs; ++i) {
        client_home home;
        client_process client(home, svc.settings_file, extra);
        auto& ui = client.ui();
        const int login = ui.find_window("CloudClientLoginWnd");
        if (login == 0 || !ui.type(login, "editUsername", "demo") ||
            !ui.type(login, "editPassword", "demo1234")) {
            std::fprintf(stderr, "main window bench: no login window\n");
            return 1;
        }
        const auto click = clock_type::now();
        ui.click(login, "btnLogin");
        const int main = ui.find_window("CloudClientMainFrame");
        if (main == 0 || !panel_filled(ui, main)) {
            std::fprintf(stderr, "main window bench: the account panel did not fill\n");
            return 1;
        }
        times.push_back(std::chrono::duration<double, std::milli>(clock_type::now() - click).count());
        memory.push_back(resident_kib(client.id()));
        if (const char* dir = std::getenv("VELTRA_BENCH_SMAPS"); dir && *dir) {
            std::ifstream in("/proc/" + std::to_string(client.id()) + "/smaps");
            std::ofstream(std::string(dir) + "/main_window_" + std::to_string(i) + ".smaps") << in.rdbuf();
        }
        ui.close(main, 2);
        client.wait_exit(15000);
        // The reference after each sign-in, so that both see the same load.
        const double curl = curl_floor_ms(svc);
        if (curl <= 0) {
            std::fprintf(stderr, "main window bench: curl could not fetch the pictures\n");
            return 1;
        }
        curl_times.push_back(curl);
    }
    std::printf("%.1f %ld %.1f\n", median(times), median(memory), median(curl_times));
    return 0;
}
