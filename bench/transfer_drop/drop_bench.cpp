// A folder of many small files dropped on the real client's main window,
// signed in as demo on the local service (headless host).
//
//   transfer_drop_bench <files>: makes a folder of that many files (1 KiB,
//     100 to a sub-folder), drops it on the main window and waits until every
//     file has a row in the upload lists (running or finished). Prints
//     "<ms until listed> <peak resident KiB> <service requests> <ms walking the folder>
//      <ms until the first row>"
//     where the last figure is a plain walk of the same folder with stat, the
//     least any listing of it costs.
#include "client_harness.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

using namespace client_e2e;
namespace fs = std::filesystem;

namespace {

long peak_resident_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return 0;
}

// The rows of the two upload lists together, -1 when they cannot be read.
// Only the counts: reading every row's name (10,000 of them) is itself work
// for the client's UI thread and holds the window's controls meanwhile.
int rows_listed(automation& ui, int window) {
    Json::Value request;
    request["cmd"] = "row_counts";
    request["window"] = window;
    request["names"].append("uploadingList");
    request["names"].append("uploadFinishList");
    const Json::Value reply = ui.call(request);
    if (!reply["ok"].asBool() || reply["counts"].size() != 2) return -1;
    const int running = reply["counts"][0].asInt(), finished = reply["counts"][1].asInt();
    return running < 0 || finished < 0 ? -1 : running + finished;
}

double walk_ms(const std::string& folder) {
    const auto start = std::chrono::steady_clock::now();
    size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        struct stat st {};
        if (::stat(entry.path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) ++files;
    }
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return files > 0 ? ms : -1;
}

}  // namespace

int main(int argc, char** argv) {
    const int files = std::max(1, std::atoi(argc > 1 ? argv[1] : "10000"));
    service_fixture svc;
    if (!svc.start()) {
        std::fprintf(stderr, "drop bench: the local service did not start\n");
        return 1;
    }
    temp_dir work;
    const std::string folder = work.path + "/dropped";
    const std::string block(1024, 'x');
    for (int i = 0; i < files; ++i) {
        const std::string sub = folder + "/part" + std::to_string(i / 100);
        if (i % 100 == 0) fs::create_directories(sub);
        std::ofstream(sub + "/file" + std::to_string(i) + ".txt") << block << i;
    }
    const double walk = walk_ms(folder);

    // The membership's task limit (3 for the seeded user) would refuse the
    // whole drop: allow every file of it.
    Json::Value user;
    user["passport"] = "demo";
    user["privilege"]["maxUploadTaskCount"] = files;
    svc.control("/__control/user", user);

    client_home home;
    client_process client(home, svc.settings_file);
    auto& ui = client.ui();
    const int login = ui.find_window("CloudClientLoginWnd");
    if (login == 0 || !ui.type(login, "editUsername", "demo") ||
        !ui.type(login, "editPassword", "demo1234") || !ui.click(login, "btnLogin")) {
        std::fprintf(stderr, "drop bench: the sign-in failed\n");
        return 1;
    }
    const int main = ui.find_window("CloudClientMainFrame");
    if (main == 0 || !ui.wait(main, "nicknameText", "text", "演示用户")) {
        std::fprintf(stderr, "drop bench: no main window\n");
        return 1;
    }
    // Let the start of the user's work settle before counting requests.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const int64_t requests_before = svc.control_get("/__control/requests")["last"].asInt64();

    Json::Value drop;
    drop["cmd"] = "drop";
    drop["window"] = main;
    drop["uris"].append(folder);
    const auto start = std::chrono::steady_clock::now();
    if (!ui.call(drop)["ok"].asBool()) {
        std::fprintf(stderr, "drop bench: the drop was refused\n");
        return 1;
    }
    const auto limit = start + std::chrono::seconds(
                                   std::getenv("DROP_WAIT_S") ? std::atoi(std::getenv("DROP_WAIT_S")) : 600);
    int listed = 0;
    double first_ms = -1;
    auto report = start;
    while (std::chrono::steady_clock::now() < limit) {
        listed = rows_listed(ui, main);
        if (listed > 0 && first_ms < 0)
            first_ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (listed >= files) break;
        if (std::chrono::steady_clock::now() - report > std::chrono::seconds(10)) {
            report = std::chrono::steady_clock::now();
            std::fprintf(stderr, "drop bench: %d of %d files listed\n", listed, files);
        }
        // Often until the first row shows, then now and then.
        std::this_thread::sleep_for(std::chrono::milliseconds(listed > 0 ? 250 : 20));
    }
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (listed < files) {
        const std::string log = read_file(home.data() + "/Orlo/Log/Veltra_Cloud.log");
        std::fprintf(stderr, "drop bench: %d of %d files listed in time; the client's log:\n%s\n", listed,
                     files, log.c_str());
        return 1;
    }
    const long peak = peak_resident_kib(client.id());
    const int64_t requests = svc.control_get("/__control/requests")["last"].asInt64() - requests_before;
    std::printf("%.0f %ld %lld %.1f %.0f\n", ms, peak, static_cast<long long>(requests), walk, first_ms);
    ui.close(main, 2);
    client.wait_exit(30000);
    return 0;
}
