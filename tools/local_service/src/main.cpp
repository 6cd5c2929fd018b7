// veltra_local_service: runs the local stand-in of the cloud service until
// SIGINT or SIGTERM.
#include "local_service/local_service.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace {

// Printed to stderr for any unknown option and for an option whose value is missing. main then
// exits with status 2.
void usage() {
    std::fprintf(
        stderr,
        "usage: veltra_local_service [--settings-out PATH] [--seed FILE] [--data-dir DIR] [--port N]\n"
        "                            [--test-control | --control-token-file FILE] [--print-sms]\n"
        "                            [--long-poll-ms N] [--files-on-disk] [--items-without-md5]\n");
}

// The first line of the file; empty when it cannot be read.
std::string first_line(const std::string& path) {
    // An unreadable file leaves the stream failed, so getline leaves line empty and the caller
    // gets an empty token.
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

}  // namespace

int main(int argc, char** argv) {
    local_service::service_options options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Takes the next argument as this option's value by advancing i. When the option is the
        // last argument it returns false, the option's test fails, and the loop falls through to
        // usage().
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        std::string number;
        if (arg == "--settings-out" && value(options.settings_out)) continue;
        if (arg == "--seed" && value(options.seed_file)) continue;
        if (arg == "--data-dir" && value(options.data_dir)) continue;
        // --port and --long-poll-ms go through atoi, so text that is not a number becomes 0.
        if (arg == "--port" && value(number)) {
            options.port = std::atoi(number.c_str());
            continue;
        }
        if (arg == "--long-poll-ms" && value(number)) {
            options.long_poll_ms = std::atoi(number.c_str());
            continue;
        }
        if (arg == "--files-on-disk") {
            options.files_on_disk = true;
            continue;
        }
        if (arg == "--items-without-md5") {
            options.items_without_md5 = true;
            continue;
        }
        if (arg == "--test-control") {
            options.test_control = true;
            continue;
        }
        // The token comes in a file: a command line is readable by every user.
        if (arg == "--control-token-file" && value(number)) {
            // Only the file's first line is the token. An empty first line is refused the same way
            // as an unreadable file.
            options.control_token = first_line(number);
            if (options.control_token.empty()) {
                std::fprintf(stderr, "veltra_local_service: no control token in %s\n", number.c_str());
                return 2;
            }
            continue;
        }
        if (arg == "--print-sms") {
            // Each SMS code is printed to stdout and flushed at once, so a reader on a pipe sees
            // it without waiting for the buffer to fill. An empty passport prints as "no account".
            options.on_sms = [](const std::string& passport, const std::string& phone,
                                const std::string& code) {
                std::printf("veltra_local_service: SMS code %s for %s (phone %s)\n", code.c_str(),
                            passport.empty() ? "no account" : passport.c_str(), phone.c_str());
                std::fflush(stdout);
            };
            continue;
        }
        usage();
        return 2;
    }

    // Block the stop signals before any thread starts, then wait for them here.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // Threads started by svc.start() inherit this mask, so SIGINT and SIGTERM stay pending for the
    // sigwait below instead of ending the process or reaching a worker thread.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    local_service::service svc;
    std::string error;
    // On failure start() fills error, and the process exits with status 1 without waiting for a
    // signal.
    if (!svc.start(options, &error)) {
        std::fprintf(stderr, "veltra_local_service: %s\n", error.c_str());
        return 1;
    }
    std::printf("veltra_local_service: listening on %s\n", svc.base_url().c_str());
    std::printf("veltra_local_service: CA file %s\n", svc.ca_file().c_str());
    if (!options.settings_out.empty())
        std::printf("veltra_local_service: settings written to %s\n", options.settings_out.c_str());
    if (options.test_control) std::printf("veltra_local_service: test control enabled under /__control/\n");
    if (!options.control_token.empty())
        std::printf("veltra_local_service: control paths under /__control/ for requests with the token\n");
    std::fflush(stdout);

    int received = 0;
    // Blocks until SIGINT or SIGTERM arrives, then stops the service and exits with status 0.
    sigwait(&signals, &received);
    svc.stop();
    return 0;
}
