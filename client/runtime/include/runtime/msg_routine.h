// The in-process message router.
//
// Components never call one another for work: they post routed messages, JSON
// objects {"msg", "param", "sender", "user_data"} carried as their styled text,
// to a routing name. A reply is a new message to the request's "sender", named
// after the request with "_response" appended (the handlers say where not).
//
//   msg_routine_server       the process-wide router: one FIFO of texts per name
//   msg_routine_client       base of every component that receives messages
//   send_and_wait            a synchronous request from any thread
//
// Deriving from msg_routine_client, the two rules:
//
//   class orlo_core : public msg_routine_client {
//   public:
//       orlo_core() : msg_routine_client("orlo_core") { /* members */ start(); }
//       ~orlo_core() override { stop(); }
//   protected:
//       void on_message(const std::string& text) override;
//   };
//
//   1. Call start() as the last statement of the most-derived constructor.
//      The name is registered at construction, so messages sent earlier wait
//      in the queue; none is delivered before start().
//   2. Call stop() as the first statement of the destructor. It returns once
//      both worker threads have ended, so no handler runs while the derived
//      members are destroyed. The base destructor stops too, but by then the
//      derived part is already gone; it logs an error when it had to.
//
// on_message runs on either of two worker threads, so two messages of one
// component may be handled at once: guard shared state with a CFastLock. An
// exception that escapes on_message is caught and that message is dropped.
#pragma once

#include "runtime/fast_lock.h"

#include <json/json.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class msg_routine_server {
public:
    // The router, created on first use; null for good once release() has run.
    static msg_routine_server* instance();
    // Destroys the router at the very end of the run, after every client is gone.
    static void release();

    virtual ~msg_routine_server();
    msg_routine_server(const msg_routine_server&) = delete;
    msg_routine_server& operator=(const msg_routine_server&) = delete;

    // A name registered twice keeps its one queue and pending texts.
    void register_client(const std::string& name);
    // Drops the name with its pending texts; later pushes to it are lost.
    void unregister_client(const std::string& name);
    // Appends to the target's queue; a text for an unregistered name is dropped.
    void push_message(const std::string& target, const std::string& text);
    // Takes the oldest text of the name's queue into out; out is untouched when there is none.
    void pop_message(const std::string& name, std::string& out);

private:
    msg_routine_server() = default;

    std::map<std::string, std::deque<std::string>> queues;
    CFastLock lock;
};

class msg_routine_client {
public:
    // Registers the name; delivery starts with start().
    explicit msg_routine_client(std::string name);
    virtual ~msg_routine_client();
    msg_routine_client(const msg_routine_client&) = delete;
    msg_routine_client& operator=(const msg_routine_client&) = delete;

    // Sends without waiting. Adds "sender" (this client's name) only when the
    // message has none, queues its styled text for target and empties the
    // message (it stays an object). Without a router the message is left as it was.
    void post_message(const std::string& target, Json::Value& message);
    void post_message(const std::string& target, Json::Value&& message);
    // The same, with before_queued run once the text is made and before it is
    // queued: what the target must find done can be done beside the making.
    void post_message(const std::string& target, Json::Value& message,
                      const std::function<void()>& before_queued);

    const std::string& routing_name() const { return name; }

protected:
    // One serialized message; parse it with json_parse and dispatch on "msg".
    virtual void on_message(const std::string& text) = 0;

    // Runs on the worker that has just taken text, under this client's intake
    // lock: no other message is taken before it returns. A client whose later
    // messages must see the effect of an earlier one (credentials, for
    // example) applies it here. Returns true when it handled the message
    // completely, so on_message is not called for it. Keep it short: the other
    // worker waits meanwhile.
    virtual bool on_message_taken(const std::string& text);

    // Starts the two worker threads. Once; the last statement of the derived constructor.
    void start();
    // Ends delivery: unregisters the name (pending texts are dropped) and joins
    // both threads, after the handler under way returns. Idempotent; never call
    // it from this client's own handler. While it waits it runs the wait pump
    // (below), so a handler that waits for the stopping thread (a window's
    // handler waiting on the UI thread) still gets its answer.
    void stop();

    // send_and_wait for handlers: gives up as soon as stop() begins, so closing
    // a window never waits out its handlers' requests.
    bool send_and_wait(Json::Value& message, std::string& reply, const std::string& target);

private:
    void worker_thread();
    void poll_once();

    msg_routine_server* server;
    std::mutex intake_lock;  // over taking a message and on_message_taken
    std::thread threads[2];
    std::atomic<bool> stopping{false};
    bool started = false;
    std::mutex sleep_mutex;
    std::condition_variable sleep_cv;
    int live_workers = 0;  // guarded by sleep_mutex
    std::string name;
};

// A one-shot endpoint for one synchronous request, named
// "sync_client_<seconds>_<thread id>\n" (unique because the call blocks its thread).
class msg_routine_client_sync {
public:
    msg_routine_client_sync();
    virtual ~msg_routine_client_sync();
    msg_routine_client_sync(const msg_routine_client_sync&) = delete;
    msg_routine_client_sync& operator=(const msg_routine_client_sync&) = delete;

    // Sets "sender" to this endpoint's name (always) and queues the message's text.
    void send(Json::Value& message, const std::string& target);
    // Looks every 50 ms for up to 5000 ms; the first text that arrives, else
    // empty. Ends early, empty, once *cancel is true.
    std::string wait_reply(const std::atomic<bool>* cancel = nullptr);
    const std::string& routing_name() const { return name; }

    static std::string make_unique_name();

private:
    msg_routine_server* server;
    std::string name;
};

// Sends message to target and blocks until the first message reaches the
// endpoint or 5000 ms pass. reply is that message's text, or empty on time-out
// (a later reply is dropped). message keeps its members, "sender" overwritten.
// Returns whether a reply came. The wait ends early, without a reply, once
// *cancel is true.
bool send_and_wait(Json::Value& message, std::string& reply, const std::string& target,
                   const std::atomic<bool>* cancel = nullptr);

// How long a synchronous request waits (5000 ms). Tests lengthen it to tell a
// cancelled wait from one that ran out.
void set_sync_wait_limit(std::chrono::milliseconds limit);

// A hook run by every send_and_wait wait, once per 50 ms poll, on the waiting
// thread. The UI kit sets it so that a UI thread that waits still runs the work
// marshalled to it; the hook must do nothing on other threads. An empty
// function removes it.
void set_wait_pump(std::function<void()> pump);
