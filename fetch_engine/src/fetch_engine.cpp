// libaria2 runs on one thread of its own: the library is not thread-safe, so
// every call into it (session creation, the event loop, shutdown) happens on
// that thread. The client talks to it only over JSON-RPC.
#include "fetch_engine/fetch_engine.h"

#include <aria2/aria2.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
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
bool build_session_options(const std::vector<engine_option>& parsed, aria2::KeyVals& options) {
    bool listen_all_given = false;
    for (const auto& [name, value] : parsed) {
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
    return true;
}

class engine_runner {
public:
    ~engine_runner() {
        std::lock_guard guard(lock_);
        if (thread_.joinable()) {
            stop_ = true;
            thread_.join();
        }
    }

    int start(aria2::KeyVals options) {
        std::lock_guard guard(lock_);
        if (thread_.joinable()) return -1;
        std::promise<bool> started;
        auto ready = started.get_future();
        thread_ = std::thread(
            [this, opts = std::move(options), p = std::move(started)]() mutable { run(opts, p); });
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
        // run() returns after at most one second of polling, so the stop flag
        // is seen promptly; after shutdown it returns 0 once the control files
        // and the session are written.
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
    if (!build_session_options(parsed, options)) return -1;
    try {
        return runner.start(std::move(options));
    } catch (...) {
        // No exception leaves the library; a thread that cannot be made is a failed start.
        return -1;
    }
}
