/*
 * Routes JSON text between named endpoints inside one process. A single msg_routine_server keeps a
 * queue of text for each registered name, guarded by its lock; text pushed to an unknown name is
 * dropped. msg_routine_client registers a fixed name and runs worker threads that each poll its
 * queue, pass one text to on_message, then sleep up to 50 ms; post_message writes JSON and pushes
 * it to a target queue. send_and_wait creates a short-lived msg_routine_client_sync with a unique
 * name, sends, then polls for a reply until it arrives, a limit passes or a cancel flag is set,
 * running the wait pump between polls. Once release() has run, instance() returns null and new
 * clients do nothing.
 */
#include "runtime/msg_routine.h"

#include "platform/crash_stack.h"
#include "runtime/json_helpers.h"
#include "runtime/log.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <ctime>

namespace {

// The wait passed to every lock_scope taken on the router's locks.
constexpr uint32_t kLockWaitMs = 10000;
constexpr auto kPollInterval = std::chrono::milliseconds(50);
// Atomic because set_sync_wait_limit may change it while other threads wait. Each wait reads it
// once when it starts.
std::atomic<std::chrono::milliseconds::rep> sync_wait_ms{5000};

struct router_globals {
    CFastLock router_instance_lock;
    std::unique_ptr<msg_routine_server> router;
    // Once set, instance() never builds a router again, so a client made during shutdown gets null
    // and stays inert.
    bool released = false;
};

// A function-local static is built on first use, whatever order other statics are initialised in.
router_globals& globals() {
    static router_globals g;
    return g;
}

std::mutex& wait_pump_mutex() {
    static std::mutex m;
    return m;
}

std::function<void()>& wait_pump() {
    static std::function<void()> pump;
    return pump;
}

// Endpoints open on this thread: a wait pump may run a nested send_and_wait,
// whose endpoint must not share (and then unregister) the outer one's name.
thread_local int sync_depth = 0;

}  // namespace

// ---- msg_routine_server

msg_routine_server* msg_routine_server::instance() {
    try {
        router_globals& g = globals();
        // An exception from the lock or the allocation yields null, which every caller treats as
        // "no router".
        lock_scope hold(g.router_instance_lock, kLockWaitMs);
        if (g.released) return nullptr;
        if (!g.router) g.router.reset(new msg_routine_server());
        return g.router.get();
    } catch (...) {
        return nullptr;
    }
}

void msg_routine_server::release() {
    try {
        router_globals& g = globals();
        lock_scope hold(g.router_instance_lock, kLockWaitMs);
        g.released = true;
        g.router.reset();
    } catch (...) {
    }
}

msg_routine_server::~msg_routine_server() {
    lock.Lock();
    queues.clear();
    lock.Unlock();
}

void msg_routine_server::register_client(const std::string& name) {
    if (name.empty()) return;
    lock_scope hold(lock, kLockWaitMs);
    try {
        // try_emplace keeps an existing queue, so registering a name twice keeps its pending
        // messages.
        queues.try_emplace(name);
    } catch (...) {
    }
}

void msg_routine_server::unregister_client(const std::string& name) {
    if (name.empty()) return;
    lock_scope hold(lock, kLockWaitMs);
    // Pending messages go with the queue. Later pushes to this name are dropped by push_message.
    queues.erase(name);
}

void msg_routine_server::push_message(const std::string& target, const std::string& text) {
    if (target.empty() || text.empty()) return;
    lock_scope hold(lock, kLockWaitMs);
    try {
        auto it = queues.find(target);
        // A target that is not registered drops the text silently.
        if (it != queues.end()) it->second.push_back(text);
    } catch (...) {
    }
}

// out is left unchanged when nothing is queued. Callers pass an empty string and read empty as "no
// message".
void msg_routine_server::pop_message(const std::string& name, std::string& out) {
    lock_scope hold(lock, kLockWaitMs);
    auto it = queues.find(name);
    if (it == queues.end() || it->second.empty()) return;
    out = std::move(it->second.front());
    it->second.pop_front();
}

// ---- msg_routine_client

msg_routine_client::msg_routine_client(std::string routing_name)
    : server(msg_routine_server::instance()), name(std::move(routing_name)) {
    // With no router, the client never registers, and posting and polling do nothing.
    if (server) server->register_client(name);
}

msg_routine_client::~msg_routine_client() {
    // Threads still joinable here mean the derived destructor skipped stop(). The derived part is
    // already destroyed while workers may still call on_message.
    bool running = threads[0].joinable() || threads[1].joinable();
    if (running) log_error("router: " + name + " destroyed without stop(); its handlers may outlive it");
    stop();
    server = nullptr;
    name.clear();
}

void msg_routine_client::start() {
    if (started) return;
    // started is never reset, so a stopped client cannot be started again.
    started = true;
    for (std::thread& slot : threads) {
        {
            std::lock_guard<std::mutex> guard(sleep_mutex);
            // Counted before the thread starts, so the worker's decrement can never come first.
            // The count is undone if the start throws.
            ++live_workers;
        }
        try {
            slot = platform::start_thread(&msg_routine_client::worker_thread, this);
        } catch (...) {
            // Runs with fewer threads, or none.
            log_error("router: cannot start a worker thread for " + name);
            std::lock_guard<std::mutex> guard(sleep_mutex);
            --live_workers;
        }
    }
}

void msg_routine_client::stop() {
    {
        std::lock_guard<std::mutex> guard(sleep_mutex);
        // stopping is set under sleep_mutex so a worker between its predicate check and its wait
        // cannot miss the notify.
        stopping = true;
    }
    sleep_cv.notify_all();
    // Unregistering first makes messages that arrive during shutdown be dropped instead of queued
    // for workers that are leaving.
    if (server) server->unregister_client(name);
    // A handler may be waiting for this very thread (a window's handler running
    // a dialog on the UI thread): keep running its marshalled work until the
    // workers are out, then join.
    std::function<void()> pump;
    {
        std::lock_guard<std::mutex> guard(wait_pump_mutex());
        pump = wait_pump();
    }
    if (pump) {
        std::unique_lock<std::mutex> guard(sleep_mutex);
        // The pump runs with sleep_mutex released, because exiting workers need that mutex to
        // decrement live_workers. Each round then waits up to 10 ms for the count to reach zero.
        while (live_workers > 0) {
            guard.unlock();
            try {
                pump();
            } catch (...) {
                log_warning("router: the wait pump failed");
            }
            guard.lock();
            sleep_cv.wait_for(guard, std::chrono::milliseconds(10), [this] { return live_workers == 0; });
        }
    }
    for (std::thread& slot : threads) {
        if (slot.joinable()) slot.join();
    }
}

// stopping serves as the cancel flag, so a wait for a reply gives up once stop() is called.
bool msg_routine_client::send_and_wait(Json::Value& message, std::string& reply, const std::string& target) {
    return ::send_and_wait(message, reply, target, &stopping);
}

void msg_routine_client::worker_thread() {
    try {
        // Each round handles at most one message and then sleeps, so one worker takes at most
        // about one message per 50 ms interval.
        while (!stopping) {
            poll_once();
            std::unique_lock<std::mutex> guard(sleep_mutex);
            sleep_cv.wait_for(guard, kPollInterval, [this] { return stopping.load(); });
        }
    } catch (...) {
        log_error("router: worker of " + name + " ended by an exception");
    }
    std::lock_guard<std::mutex> guard(sleep_mutex);
    --live_workers;
    sleep_cv.notify_all();
}

void msg_routine_client::poll_once() {
    try {
        if (!server) return;
        std::string text;
        {
            // intake_lock makes the pop and on_message_taken one step across the workers.
            // on_message runs outside it, so handlers on different workers may run at the same
            // time.
            std::lock_guard<std::mutex> intake(intake_lock);
            server->pop_message(name, text);
            if (text.empty()) return;
            // A subclass that returns true has consumed the text itself, and on_message is
            // skipped.
            if (on_message_taken(text)) return;
        }
        on_message(text);
    } catch (const std::exception& e) {
        log_warning("router: a handler of " + name + " failed: " + e.what());
    } catch (...) {
        log_warning("router: a handler of " + name + " failed");
    }
}

bool msg_routine_client::on_message_taken(const std::string&) {
    return false;
}

void msg_routine_client::post_message(const std::string& target, Json::Value& message) {
    post_message(target, message, {});
}

void msg_routine_client::post_message(const std::string& target, Json::Value& message,
                                      const std::function<void()>& before_queued) {
    try {
        if (!server) return;
        // A sender already present is kept; otherwise this client's name is added so the receiver
        // knows where to reply.
        if (!message.isMember("sender")) message["sender"] = name;
        std::string text = json_write_styled(message);
        // before_queued runs after the text is built but before it is pushed, so anything it
        // records is in place before a reply can arrive.
        if (before_queued) before_queued();
        server->push_message(target, text);
        // The caller's message is emptied only after a successful push. On an exception it is left
        // as it was.
        message = Json::Value(Json::objectValue);
    } catch (...) {
        log_warning("router: cannot post a message from " + name + " to " + target);
    }
}

// The temporary binds to the lvalue overload, so only the temporary is emptied.
void msg_routine_client::post_message(const std::string& target, Json::Value&& message) {
    post_message(target, message);
}

// ---- msg_routine_client_sync

msg_routine_client_sync::msg_routine_client_sync()
    : server(msg_routine_server::instance()), name(make_unique_name()) {
    // name was built in the initialiser list before this increment. The outermost endpoint on a
    // thread therefore gets no depth suffix, and one nested inside it gets "_1".
    ++sync_depth;
    if (server) server->register_client(name);
}

msg_routine_client_sync::~msg_routine_client_sync() {
    // Restores the depth so the next endpoint on this thread gets the same name an earlier one at
    // this level had.
    --sync_depth;
    // A reply that comes after this is dropped by the router.
    if (server) server->unregister_client(name);
    server = nullptr;
    name.clear();
}

// Built from seconds, thread id and nesting depth. For example, time 1000, thread 42 and depth 1
// give "sync_client_1000_42_1\n". On an exception the name is empty: it is never registered, and
// its wait runs to the limit.
std::string msg_routine_client_sync::make_unique_name() {
    static std::mutex naming;
    try {
        std::lock_guard<std::mutex> guard(naming);
        auto seconds = static_cast<uint32_t>(std::time(nullptr));
        std::string text =
            "sync_client_" + std::to_string(seconds) + "_" + std::to_string(::syscall(SYS_gettid));
        if (sync_depth > 0) text += "_" + std::to_string(sync_depth);
        return text + "\n";
    } catch (...) {
        return {};
    }
}

void msg_routine_client_sync::send(Json::Value& message, const std::string& target) {
    try {
        if (!server) return;
        // The sender is always overwritten with this endpoint's name so the reply comes back here,
        // unlike post_message, which keeps a preset sender.
        message["sender"] = name;
        server->push_message(target, json_write_styled(message));
    } catch (...) {
        log_warning("router: cannot send a synchronous request to " + target);
    }
}

std::string msg_routine_client_sync::wait_reply(const std::atomic<bool>* cancel) {
    std::string text;
    try {
        if (!server) return text;
        auto begin = std::chrono::steady_clock::now();
        const std::chrono::milliseconds limit(sync_wait_ms.load());
        for (;;) {
            server->pop_message(name, text);
            // The reply is checked before the time, so a reply popped on the last poll is still
            // returned. With the default 5000 ms and 50 ms sleeps, that comes to roughly 100
            // polls.
            if (!text.empty() || std::chrono::steady_clock::now() - begin > limit) break;
            if (cancel && cancel->load()) break;
            // The pump is copied under its mutex and run without it, so the pump may itself call
            // set_wait_pump or a nested send_and_wait.
            std::function<void()> pump;
            {
                std::lock_guard<std::mutex> guard(wait_pump_mutex());
                pump = wait_pump();
            }
            if (pump) {
                try {
                    pump();
                } catch (...) {
                    log_warning("router: the wait pump failed");
                }
            }
            std::this_thread::sleep_for(kPollInterval);
        }
    } catch (...) {
    }
    return text;
}

bool send_and_wait(Json::Value& message, std::string& reply, const std::string& target,
                   const std::atomic<bool>* cancel) {
    // Cleared first so that an empty reply always means no answer, whatever path ends the wait.
    reply.clear();
    try {
        // The endpoint is destroyed before returning, which unregisters its name and drops any
        // reply that comes later.
        msg_routine_client_sync endpoint;
        endpoint.send(message, target);
        reply = endpoint.wait_reply(cancel);
    } catch (...) {
    }
    return !reply.empty();
}

void set_sync_wait_limit(std::chrono::milliseconds limit) {
    sync_wait_ms = limit.count();
}

// Passing an empty function turns pumping off for both wait_reply and stop.
void set_wait_pump(std::function<void()> pump) {
    std::lock_guard<std::mutex> guard(wait_pump_mutex());
    wait_pump() = std::move(pump);
}
