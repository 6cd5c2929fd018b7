// libaria2 runs on one thread of its own: the library is not thread-safe, so
// every call into it (session creation, the event loop, shutdown) happens on
// that thread. The client talks to it only over JSON-RPC.
#include "fetch_engine/fetch_engine.h"
#include "platform/crash_stack.h"

#include <aria2/aria2.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

namespace {

// Creates the file when missing, owner-only: aria2 refuses to save a session
// into a path it cannot open, and the client expects the session file to exist.
// The session lists the download addresses, so a file left readable by an
// earlier version is made private too.
bool ensure_file(const std::string& path) {
    if (path.empty()) return true;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::fprintf(stderr, "fetch_engine: cannot open the session file %s: %s\n", path.c_str(),
                     std::strerror(errno));
        return false;
    }
    ::fchmod(fd, 0600);
    ::close(fd);
    return true;
}

// aria2 saves the session by writing "<file>__temp" with fopen and renaming it
// over the file, so a saved session gets the process's default mode. Creating
// that temporary file first, owner-only, makes the save reuse it and keeps the
// session private; the engine's thread is the only one that saves, so nothing
// races between the check and the save.
class private_session {
public:
    explicit private_session(std::string path)
        : path_(std::move(path)), temp_(path_.empty() ? std::string() : path_ + "__temp") {}

    void before_save() const {
        if (temp_.empty()) return;
        struct stat st;
        if (::stat(temp_.c_str(), &st) == 0) return;
        int fd = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) ::close(fd);
    }

    // After the last save: no temporary file is left behind, and the session
    // is owner-only even if it was written some other way.
    void finish() const {
        if (temp_.empty()) return;
        ::unlink(temp_.c_str());
        struct stat st;
        if (::stat(path_.c_str(), &st) == 0 && (st.st_mode & 077) != 0) ::chmod(path_.c_str(), 0600);
    }

private:
    std::string path_;
    std::string temp_;
};

// No byte of a user's file may come over plain http, also not after a server
// redirects an https address there, and aria2 has no option to refuse such a
// redirect. It does send every http (and ftp) request to the proxy named for
// that scheme, so the engine names a loopback port that it holds bound but
// never listens on: each such connection is refused, and https goes on as
// before, directly or through the user's proxy.
class plain_http_sink {
public:
    plain_http_sink() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) return;
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            ::close(fd_);
            fd_ = -1;
            return;
        }
        port_ = ntohs(addr.sin_port);
    }
    ~plain_http_sink() {
        if (fd_ >= 0) ::close(fd_);
    }
    plain_http_sink(const plain_http_sink&) = delete;
    plain_http_sink& operator=(const plain_http_sink&) = delete;

    bool ok() const { return fd_ >= 0; }
    std::string proxy() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // The port is one the system hands out, taken when the library is loaded:
    // a caller that found the same port free a moment before may name it for
    // the engine's JSON-RPC. The sink then moves to another port, taken while
    // it still holds this one, so the two can never meet.
    bool leave(int port) {
        if (fd_ < 0 || port != port_) return fd_ >= 0;
        plain_http_sink other;
        if (!other.ok()) return false;
        std::swap(fd_, other.fd_);
        std::swap(port_, other.port_);
        return true;
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

// Options as libaria2 takes them. Downloads are never re-added from the input
// file: after a restart the client re-adds what it knows from its own task
// table, and an engine that took over the same files first would refuse them
// ("already being downloaded") or keep writing files the user has removed.
bool build_session_options(const std::vector<engine_option>& parsed, aria2::KeyVals& options,
                           std::string& session_path, int& rpc_port) {
    std::string refused = refused_engine_option(parsed);
    if (!refused.empty()) {
        std::fprintf(stderr, "fetch_engine: the option --%s is refused\n", refused.c_str());
        return false;
    }
    bool rpc_enabled = false;
    int port = 6800;  // aria2's own default
    for (const auto& [name, value] : parsed) {
        if (name == "enable-rpc") rpc_enabled = value == "true";
        if (name == "rpc-listen-port") port = std::atoi(value.c_str());
        if (name == "input-file") {
            if (!ensure_file(value)) return false;
            continue;
        }
        if (name == "save-session") {
            if (!ensure_file(value)) return false;
            session_path = value;
        }
        options.emplace_back(name, value);
    }
    // The JSON-RPC interface is for this machine only.
    options.emplace_back("rpc-listen-all", "false");
    options.emplace_back("rpc-allow-origin-all", "false");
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

// libaria2 tells why a session did not start only in its log. Until the
// session runs, the log is a file in memory at error level, read back when
// the start fails and then given up. A caller that names a log keeps it.
class start_log {
public:
    explicit start_log(const aria2::KeyVals& options) {
        for (const auto& [name, value] : options)
            if (name == "log") return;
        fd_ = ::memfd_create("fetch_engine_start_log", MFD_CLOEXEC);
    }
    ~start_log() {
        if (fd_ >= 0) ::close(fd_);
    }
    start_log(const start_log&) = delete;
    start_log& operator=(const start_log&) = delete;

    bool active() const { return fd_ >= 0; }
    void add_to(aria2::KeyVals& options) const {
        if (!active()) return;
        options.emplace_back("log", "/proc/self/fd/" + std::to_string(fd_));
        options.emplace_back("log-level", "error");
    }

    // The errors logged so far as "what (cause: cause); what ..."; empty when none.
    std::string errors() const {
        std::string text, out;
        char buffer[4096];
        ssize_t n;
        for (off_t at = 0; active() && (n = ::pread(fd_, buffer, sizeof buffer, at)) > 0; at += n)
            text.append(buffer, static_cast<size_t>(n));
        std::string causes;
        auto finish = [&] {
            if (!causes.empty()) out += " (" + causes + ")";
            causes.clear();
        };
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            const std::string line = text.substr(start, end - start);
            start = end + 1;
            // "<time> [ERROR] [<source>:<line>] <what>", then "Exception: [<source>:<line>]
            // errorCode=<n> <cause>" and "  -> [...]" lines for its causes.
            const size_t level = line.find(" [ERROR] [");
            if (level != std::string::npos) {
                finish();
                const size_t what = line.find("] ", level + 10);
                if (!out.empty()) out += "; ";
                out += what == std::string::npos ? line : line.substr(what + 2);
                continue;
            }
            if (out.empty() || (line.rfind("Exception: ", 0) != 0 && line.rfind("  -> ", 0) != 0)) continue;
            size_t cause = line.find("errorCode=");
            cause = cause == std::string::npos ? line.find("] ") : line.find(' ', cause);
            if (cause == std::string::npos) continue;
            if (!causes.empty()) causes += ": ";
            causes += line.substr(cause + 1 + (line[cause] == ']' ? 1 : 0));
        }
        finish();
        return out;
    }

    // Gives the log up once the session runs.
    void close(aria2::Session* session) {
        if (!active()) return;
        aria2::changeGlobalOption(session, {{"log", ""}});
        ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// A hook of the client's. Set and called under the lock, so a hook taken
// away is never called afterwards.
struct event_hook {
    std::mutex lock;
    void (*fn)(const char*, void*) = nullptr;
    void* context = nullptr;
};

// Never destroyed: the engine's thread may report a download while the statics go.
event_hook& complete_hook() {
    static event_hook* h = new event_hook;
    return *h;
}
event_hook& stopped_hook() {
    static event_hook* h = new event_hook;
    return *h;
}

void set_hook(event_hook& h, void (*fn)(const char*, void*), void* context) {
    std::lock_guard guard(h.lock);
    h.fn = fn;
    h.context = context;
}

// On the engine's thread. aria2 tells of a download that ended or paused
// after it has closed the file and written (or, for a completion, removed)
// its control file.
int on_download_event(aria2::Session*, aria2::DownloadEvent event, aria2::A2Gid gid, void*) {
    event_hook* h = nullptr;
    if (event == aria2::EVENT_ON_DOWNLOAD_COMPLETE)
        h = &complete_hook();
    else if (event == aria2::EVENT_ON_DOWNLOAD_PAUSE || event == aria2::EVENT_ON_DOWNLOAD_STOP ||
             event == aria2::EVENT_ON_DOWNLOAD_ERROR)
        h = &stopped_hook();
    if (!h) return 0;
    std::lock_guard guard(h->lock);
    if (h->fn) h->fn(aria2::gidToHex(gid).c_str(), h->context);
    return 0;
}

class engine_runner {
public:
    ~engine_runner() {
        std::lock_guard guard(lock_);
        if (!thread_.joinable()) return;
        stop_ = true;
        // Each wait of the loop ends at the next poke, so the shutdown takes
        // the engine's own work rather than a second per turn.
        if (rpc_port_ > 0) {
            do poke(rpc_port_);
            while (finished_.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready);
        }
        thread_.join();
    }

    int start(aria2::KeyVals options, const std::string& session_path, int rpc_port) {
        std::lock_guard guard(lock_);
        if (thread_.joinable()) {
            std::fprintf(stderr, "fetch_engine: the engine already runs in this process\n");
            return -1;
        }
        if (!sink_.leave(rpc_port)) {
            std::fprintf(stderr, "fetch_engine: cannot hold a loopback port to refuse plain http\n");
            return -1;
        }
        // Last, so that no proxy given before replaces it for these schemes.
        options.emplace_back("http-proxy", sink_.proxy());
        options.emplace_back("ftp-proxy", sink_.proxy());
        session_ = private_session(session_path);
        rpc_port_ = rpc_port;
        std::promise<void> finished;
        finished_ = finished.get_future();
        std::promise<bool> started;
        auto ready = started.get_future();
        thread_ = std::thread(
            [this, opts = std::move(options), p = std::move(started), f = std::move(finished)]() mutable {
                platform::crash_signal_stack crash_stack;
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
        // The library is set up once per process: set up again after a
        // failed session it crashes, and a caller may try another port.
        if (!library_ready_ && aria2::libraryInit() != 0) {
            std::fprintf(stderr, "fetch_engine: libaria2 could not be set up\n");
            started.set_value(false);
            return;
        }
        library_ready_ = true;
        aria2::SessionConfig config;
        config.keepRunning = true;
        config.useSignalHandler = false;
        config.downloadEventCallback = on_download_event;
        start_log log(options);
        aria2::KeyVals logged = options;
        log.add_to(logged);
        aria2::Session* session = aria2::sessionNew(logged, config);
        if (!session) {
            const std::string why = log.errors();
            std::fprintf(stderr, "fetch_engine: the engine did not start on port %d: %s\n", rpc_port_,
                         why.empty() ? "libaria2 refused the options" : why.c_str());
            started.set_value(false);
            return;
        }
        log.close(session);
        started.set_value(true);
        bool shutting_down = false;
        // run() returns after at most one second of polling, or at once when
        // the stopping thread pokes the listener; after shutdown it returns 0
        // once the control files and the session are written.
        session_.before_save();
        while (aria2::run(session, aria2::RUN_ONCE) == 1) {
            session_.before_save();
            if (stop_ && !shutting_down) {
                aria2::shutdown(session, true);
                shutting_down = true;
            }
        }
        session_.before_save();
        aria2::sessionFinal(session);
        session_.finish();
        aria2::libraryDeinit();
    }

    std::mutex lock_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    bool library_ready_ = false;  // touched only by the engine's thread, one at a time
    plain_http_sink sink_;
    private_session session_{std::string()};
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
    if (!parse_engine_command_line(cmdline, parsed)) {
        std::fprintf(stderr, "fetch_engine: the command line is not a list of --name=value options\n");
        return -1;
    }
    aria2::KeyVals options;
    std::string session_path;
    int rpc_port = 0;
    if (!build_session_options(parsed, options, session_path, rpc_port)) return -1;
    try {
        return runner.start(std::move(options), session_path, rpc_port);
    } catch (const std::exception& e) {
        // No exception leaves the library; a thread that cannot be made is a failed start.
        std::fprintf(stderr, "fetch_engine: the engine's thread cannot be started: %s\n", e.what());
        return -1;
    } catch (...) {
        std::fprintf(stderr, "fetch_engine: the engine's thread cannot be started\n");
        return -1;
    }
}

extern "C" __attribute__((visibility("default"))) void set_download_complete_hook(download_complete_fn fn,
                                                                                  void* context) {
    set_hook(complete_hook(), fn, context);
}

extern "C" __attribute__((visibility("default"))) void set_download_stopped_hook(download_stopped_fn fn,
                                                                                 void* context) {
    set_hook(stopped_hook(), fn, context);
}
