// libaria2 runs on one thread of its own: the library is not thread-safe, so
// every call into it (session creation, the event loop, shutdown) happens on
// that thread. The client talks to it only over JSON-RPC.
#include "fetch_engine/fetch_engine.h"

#include <aria2/aria2.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

namespace {

// Creates the file when missing: aria2 refuses to save a session into a path
// it cannot open, and the client expects the session file to exist.
bool ensure_file(const std::string& path) {
    if (path.empty()) return true;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// Options as libaria2 takes them. Downloads are never re-added from the input
// file: after a restart the client re-adds what it knows from its own task
// table, and an engine that took over the same files first would refuse them
// ("already being downloaded") or keep writing files the user has removed.
bool build_session_options(const std::vector<engine_option>& parsed, aria2::KeyVals& options, int& rpc_port) {
    bool listen_all_given = false;
    bool rpc_enabled = false;
    int port = 6800;  // aria2's own default
    for (const auto& [name, value] : parsed) {
        if (name == "enable-rpc") rpc_enabled = value == "true";
        if (name == "rpc-listen-port") port = std::atoi(value.c_str());
        if (name == "input-file") {
            if (!ensure_file(value)) return false;
            continue;
        }
        if (name == "save-session" && !ensure_file(value)) return false;
        if (name == "rpc-listen-all") listen_all_given = true;
        options.emplace_back(name, value);
    }
    // The JSON-RPC interface is for this machine only.
    if (!listen_all_given) options.emplace_back("rpc-listen-all", "false");
    rpc_port = rpc_enabled && port > 0 && port < 65536 ? port : 0;
    return true;
}

// A connection to the engine's own JSON-RPC listener: the only way to end
// libaria2's wait for events early, which otherwise lasts up to a second.
void poke(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::close(fd);
}

class engine_runner {
public:
    ~engine_runner() {
        std::lock_guard guard(lock_);
        if (!thread_.joinable()) return;
        stop_ = true;
        // Each wait of the loop ends at the next poke, so the shutdown takes
        // the engine's own work rather than a second per turn.
        while (rpc_port_ > 0 &&
               finished_.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
            poke(rpc_port_);
        thread_.join();
    }

    int start(aria2::KeyVals options, int rpc_port) {
        std::lock_guard guard(lock_);
        if (thread_.joinable()) return -1;
        rpc_port_ = rpc_port;
        std::promise<void> finished;
        finished_ = finished.get_future();
        std::promise<bool> started;
        auto ready = started.get_future();
        thread_ = std::thread(
            [this, opts = std::move(options), p = std::move(started), f = std::move(finished)]() mutable {
                run(opts, p);
                f.set_value();
            });
        if (ready.get()) return 0;
        thread_.join();
        return -1;
    }

private:
    void run(const aria2::KeyVals& options, std::promise<bool>& started) {
        // A peer that hangs up while the engine writes must not end the
        // client's process; SIGPIPE is raised on the writing thread, so
        // blocking it here is enough.
        sigset_t pipe_only;
        sigemptyset(&pipe_only);
        sigaddset(&pipe_only, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_only, nullptr);
        if (aria2::libraryInit() != 0) {
            started.set_value(false);
            return;
        }
        aria2::SessionConfig config;
        config.keepRunning = true;
        config.useSignalHandler = false;
        aria2::Session* session = aria2::sessionNew(options, config);
        if (!session) {
            aria2::libraryDeinit();
            started.set_value(false);
            return;
        }
        started.set_value(true);
        bool shutting_down = false;
        // run() returns after at most one second of polling, or at once when
        // the stopping thread pokes the listener; after shutdown it returns 0
        // once the control files and the session are written.
        while (aria2::run(session, aria2::RUN_ONCE) == 1) {
            if (stop_ && !shutting_down) {
                aria2::shutdown(session, true);
                shutting_down = true;
            }
        }
        aria2::sessionFinal(session);
        aria2::libraryDeinit();
    }

    std::mutex lock_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    int rpc_port_ = 0;
    std::future<void> finished_;
};

// Lives until the library is unloaded at process exit; its destructor ends the
// engine in order and joins the thread.
engine_runner runner;

}  // namespace

extern "C" __attribute__((visibility("default"))) int start(const char* cmdline) {
    if (!cmdline) return -1;
    std::vector<engine_option> parsed;
    if (!parse_engine_command_line(cmdline, parsed)) return -1;
    aria2::KeyVals options;
    int rpc_port = 0;
    if (!build_session_options(parsed, options, rpc_port)) return -1;
    try {
        return runner.start(std::move(options), rpc_port);
    } catch (...) {
        // No exception leaves the library; a thread that cannot be made is a failed start.
        return -1;
    }
}
