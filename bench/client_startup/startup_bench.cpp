// Start-up and exit of the real client against the local service.
//
//   client_startup_bench [runs] [hello]: milliseconds from the process start
//     to the login window shown, the resident memory then, and milliseconds
//     from the close of the last window to the end of the process; prints
//     "<median start ms> <median KiB> <median exit ms>". With "hello", each
//     run of the client is followed by one of the reference, the GTK 3 hello
//     window (gtk_hello_window beside this program), started the same way
//     and timed until its window is mapped, so that both sides meet the same
//     load; its "<median ms> <median KiB>" follow on the line.
//   client_startup_bench cycles N: signs in as demo, then logs out and in
//     again N times; prints "<KiB after 1 cycle> <KiB after N cycles>".
//
// The window host follows $DISPLAY (gtk when set, headless otherwise).
#include "../support/measure.h"
#include "client_harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace client_e2e;

extern char** environ;

namespace {

// True once the line "shown" came on fd; false when it ended or a minute passed.
bool read_shown(int fd) {
    std::string line;
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (line.find('\n') == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        char buf[64];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) return false;
        line.append(buf, static_cast<std::size_t>(n));
    }
    return line.rfind("shown\n", 0) == 0;
}

// One start of the hello window with this process's environment: the
// milliseconds until it said "shown" and its resident KiB then; a negative
// time when it did not show.
std::pair<double, long> hello_once(const std::string& program) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return {-1, 0};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string path = program;
    char* argv[] = {path.data(), nullptr};
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    const bool spawned = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    const bool shown = spawned && read_shown(out[0]);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const long kib = shown ? resident_kib(pid) : 0;
    ::close(out[0]);
    if (spawned) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    return {shown ? ms : -1, kib};
}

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
    const bool with_hello = !cycles && argc > 2 && std::string(argv[2]) == "hello";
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
    std::vector<double> hello_times;
    std::vector<long> hello_memory;
    const std::string hello_program =
        std::filesystem::canonical("/proc/self/exe").parent_path().string() + "/gtk_hello_window";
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
        if (!with_hello) continue;
        const auto [ms, kib] = hello_once(hello_program);
        if (ms < 0) {
            std::fprintf(stderr, "startup bench: the hello window did not show\n");
            return 1;
        }
        hello_times.push_back(ms);
        hello_memory.push_back(kib);
    }
    std::printf("%.1f %ld %.1f", median(times), median(memory), median(exits));
    if (with_hello) std::printf(" %.1f %ld", median(hello_times), median(hello_memory));
    std::printf("\n");
    return 0;
}
