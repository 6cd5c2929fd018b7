/*
 * Tests the process-wide message router and the clients that register with it by name. The router
 * keeps a text queue per name, and each client delivers from its queue on more than one worker
 * between start() and stop(). test_client records every delivered message under a mutex and wakes
 * wait_for, so a test posts, waits a bounded time for a count, then inspects what arrived. echo
 * stands in for a service by answering whatever name the request's "sender" field holds. All tests
 * share the one router, so each uses its own client names, and a test that changes the global wait
 * pump or sync limit puts them back.
 */
#include "runtime/msg_routine.h"
#include "messages/orlo_core.h"
#include "runtime/json_helpers.h"
#include "wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// A client whose handler is a function; it keeps every text it received.
class test_client : public msg_routine_client {
public:
    using handler = std::function<void(test_client&, const Json::Value&)>;
    // start() runs last, after the handler is moved in, so no delivery can reach on_message while
    // the object is still being built.
    explicit test_client(const std::string& name, handler on = {})
        : msg_routine_client(name), on(std::move(on)) {
        start();
    }
    // stop() runs in the derived destructor, so a running handler returns before mutex, cv and
    // texts are destroyed.
    ~test_client() override { stop(); }

    // A synchronous request as a handler makes it.
    bool request(Json::Value& message, std::string& reply, const std::string& target) {
        // send_and_wait is a free function; this wrapper only lets a handler lambda issue a
        // blocking request through its self argument.
        return send_and_wait(message, reply, target);
    }

    std::vector<Json::Value> received() {
        std::lock_guard<std::mutex> guard(mutex);
        // Returns a copy, so the caller reads it without holding the lock while workers keep
        // appending.
        return texts;
    }
    // Ends delivery; a handler under way has returned once this does.
    void finish() { stop(); }
    // Waits (bounded) until count messages have arrived.
    bool wait_for(size_t count) {
        std::unique_lock<std::mutex> guard(mutex);
        // The predicate is checked under the same mutex that on_message appends under, so a count
        // already reached returns at once; false means the limit ran out first.
        return cv.wait_for(guard, test_support::wait_limit(), [&] { return texts.size() >= count; });
    }

protected:
    void on_message(const std::string& text) override {
        Json::Value message = json_parse(text);
        {
            std::lock_guard<std::mutex> guard(mutex);
            // The message is recorded before the handler runs, so wait_for counts arrivals, not
            // finished handlers, and a throwing handler is still counted.
            texts.push_back(message);
        }
        // Notifies outside the lock and calls the handler after it, so a blocking handler stalls
        // neither received() nor wait_for.
        cv.notify_all();
        if (on) on(*this, message);
    }

private:
    // When empty, messages are only recorded.
    handler on;
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<Json::Value> texts;
};

// Replies "<msg>_response" with the request's param to the sender.
void echo(test_client& self, const Json::Value& request) {
    Json::Value reply;
    // For a request named "ping" this yields "ping_response", with param copied so the caller can
    // match its id.
    reply["msg"] = json_get_string(request, "msg") + "_response";
    reply["param"] = request["param"];
    // The reply goes to the request's "sender"; for send_and_wait callers that is the generated
    // sync_client_ name.
    self.post_message(json_get_string(request, "sender"), reply);
}

Json::Value make_message(const std::string& name, int id = 0) {
    Json::Value message;
    message["msg"] = name;
    // The id lets tests tell replies and rounds apart; it defaults to 0.
    message["param"]["id"] = id;
    return message;
}

}  // namespace

TEST(MsgRoutineServer, QueuesInOrderAndDropsForUnknownNames) {
    msg_routine_server* router = msg_routine_server::instance();
    ASSERT_NE(router, nullptr);
    router->register_client("queue_order");
    router->push_message("queue_order", "1");
    router->register_client("queue_order");  // a second registration keeps the pending text
    router->push_message("queue_order", "2");
    router->push_message("queue_order", "");  // empty texts are not queued
    // Texts for a name never registered, or for the empty name, are dropped, so only "1", "2" and
    // "3" are queued.
    router->push_message("never_registered", "x");
    router->push_message("", "x");
    router->push_message("queue_order", "3");

    std::vector<std::string> taken;
    // Four pops against three queued texts: the fourth shows that an empty queue yields "" instead
    // of blocking.
    for (int i = 0; i < 4; ++i) {
        std::string text;
        router->pop_message("queue_order", text);
        taken.push_back(text);
    }
    EXPECT_EQ(taken, (std::vector<std::string>{"1", "2", "3", ""}));

    router->push_message("queue_order", "pending");
    router->unregister_client("queue_order");
    router->register_client("queue_order");
    std::string text;
    router->pop_message("queue_order", text);
    EXPECT_EQ(text, "");  // unregistering dropped the pending text
    std::string never;
    router->pop_message("never_registered", never);
    EXPECT_EQ(never, "");
    // Leaves no queue under this name for later tests in the same process.
    router->unregister_client("queue_order");
}

TEST(MsgRoutineClient, PostStampsSenderEmptiesMessageAndKeepsGivenSender) {
    test_client target("stamp_target");
    test_client poster("stamp_poster");

    Json::Value message = make_message("first");
    // post_message stamps this client's name as sender and leaves the caller's value as an empty
    // object.
    poster.post_message("stamp_target", message);
    EXPECT_TRUE(message.isObject());
    EXPECT_TRUE(message.empty());

    Json::Value relayed = make_message("second");
    // A sender already present is kept, so a message can be relayed on someone else's behalf.
    relayed["sender"] = "someone_else";
    poster.post_message("stamp_target", relayed);

    Json::Value lost = make_message("lost");
    poster.post_message("nobody_here", lost);  // dropped, and still emptied
    EXPECT_TRUE(lost.isObject() && lost.empty());

    // Anything the lost message could have become was queued before this one.
    poster.post_message("stamp_target", make_message("last"));
    // Three, not four: "lost" went to a name nobody registered.
    ASSERT_TRUE(target.wait_for(3));
    target.finish();
    std::vector<Json::Value> got = target.received();
    ASSERT_EQ(got.size(), 3u);
    std::map<std::string, std::string> sender_of;
    // Two workers may deliver out of order, so results are keyed by msg rather than by position.
    for (const Json::Value& m : got) sender_of[m["msg"].asString()] = m["sender"].asString();
    EXPECT_EQ(sender_of["first"], "stamp_poster");
    EXPECT_EQ(sender_of["second"], "someone_else");
    EXPECT_EQ(sender_of.count("last"), 1u);
    // got[0] is whichever arrived first; every message here was made with id 0.
    EXPECT_EQ(got[0]["param"]["id"].asInt(), 0);
}

TEST(MsgRoutineClient, TwoWorkersHandleTwoMessagesAtOnce) {
    std::mutex mutex;
    std::condition_variable cv;
    bool second_started = false;
    bool first_done = false;
    bool overlapped = false;
    // "a" holds its worker until "b" is inside the handler, which can only happen if a second
    // worker took "b" meanwhile, so overlapped records real concurrency.
    test_client target("overlap_target", [&](test_client&, const Json::Value& m) {
        std::unique_lock<std::mutex> guard(mutex);
        if (m["msg"] == "a") {
            // Holds this worker until the other one is inside the handler too.
            overlapped = cv.wait_for(guard, test_support::wait_limit(), [&] { return second_started; });
            first_done = true;
            cv.notify_all();
        } else if (m["msg"] == "b") {
            second_started = true;
            cv.notify_all();
        }
    });
    test_client poster("overlap_poster");
    poster.post_message("overlap_target", make_message("a"));
    poster.post_message("overlap_target", make_message("b"));
    // "c" only raises the count to three; any worker may handle it.
    poster.post_message("overlap_target", make_message("c"));
    ASSERT_TRUE(target.wait_for(3));
    // The messages are counted as they arrive: the first handler may still be
    // on its way out of the wait.
    std::unique_lock<std::mutex> guard(mutex);
    ASSERT_TRUE(cv.wait_for(guard, test_support::wait_limit(), [&] { return first_done; }));
    EXPECT_TRUE(overlapped);
}

// A client that applies "notice" messages as they are taken and hands the rest
// to its handler, which notes the latest notice it can see.
class intake_client : public msg_routine_client {
public:
    explicit intake_client(const std::string& name) : msg_routine_client(name) { start(); }
    ~intake_client() override { stop(); }

    std::atomic<int> latest_notice{0};
    std::atomic<int> notices_handled{0};
    std::mutex mutex;
    std::vector<std::pair<int, int>> seen;  // (work id, latest notice at its handler)

protected:
    // Returning true consumes the text here and keeps it from on_message; false passes it on.
    bool on_message_taken(const std::string& text) override {
        const Json::Value message = json_parse(text);
        if (message["msg"] != "notice") return false;
        // Slow on purpose: the other worker must not take the next message meanwhile.
        std::this_thread::sleep_for(2ms);
        latest_notice = message["param"]["id"].asInt();
        return true;
    }
    void on_message(const std::string& text) override {
        const Json::Value message = json_parse(text);
        if (message["msg"] == "notice") ++notices_handled;
        std::lock_guard<std::mutex> guard(mutex);
        // Records, for each work id, the newest notice applied when its handler ran.
        seen.emplace_back(message["param"]["id"].asInt(), latest_notice.load());
    }
};

TEST(MsgRoutineClient, TakenHookAppliesAMessageBeforeTheNextIsTaken) {
    intake_client target("intake_target");
    msg_routine_server* router = msg_routine_server::instance();
    // Each round queues notice i right before work i, 40 texts in all.
    const int rounds = 20;
    for (int i = 1; i <= rounds; ++i) {
        router->push_message("intake_target", json_write_styled(make_message("notice", i)));
        router->push_message("intake_target", json_write_styled(make_message("work", i)));
    }
    // The result is not checked here; the assertion below reports a shortfall.
    test_support::eventually([&] {
        std::lock_guard<std::mutex> guard(target.mutex);
        return target.seen.size() == static_cast<size_t>(rounds);
    });
    std::lock_guard<std::mutex> guard(target.mutex);
    ASSERT_EQ(target.seen.size(), static_cast<size_t>(rounds));
    // Work i is queued after notice i, so if each hook finishes before the next take, work 3 sees
    // a notice of at least 3.
    for (const auto& [work, notice] : target.seen) EXPECT_GE(notice, work) << "work " << work;
    // Every notice was consumed by the hook and none reached on_message.
    EXPECT_EQ(target.notices_handled, 0);
}

TEST(MsgRoutineClient, ThrowingHandlerLosesOnlyThatMessage) {
    test_client target("throw_target", [](test_client&, const Json::Value& m) {
        if (m["msg"] == "boom") throw std::runtime_error("handler failed");
        // A thrown value of a non-exception type must be survived as well.
        if (m["msg"] == "boom_int") throw 42;
    });
    test_client poster("throw_poster");
    for (const char* name : {"boom", "boom_int", "after", "boom", "after"}) {
        poster.post_message("throw_target", make_message(name));
    }
    ASSERT_TRUE(target.wait_for(5));
    // The last arrival is handled normally, so the workers keep taking messages after both kinds
    // of throw.
    EXPECT_EQ(target.received().back()["msg"], "after");
}

namespace {

// Proves the start() rule: a message queued while the derived constructor is
// still running is delivered only after it has finished.
class slow_built_client : public msg_routine_client {
public:
    slow_built_client() : msg_routine_client("slow_built") {
        // Queues a text for this name before start(), while the derived part is still unfinished.
        msg_routine_server::instance()->push_message("slow_built", "{\"msg\": \"early\"}");
        std::this_thread::sleep_for(150ms);  // several poll intervals
        ready = true;
        start();
    }
    ~slow_built_client() override { stop(); }
    std::atomic<int> delivered{0};
    std::atomic<int> delivered_before_ready{0};

protected:
    void on_message(const std::string&) override {
        // ready is set just before start(), so any delivery seeing false would mean delivery began
        // too early.
        if (!ready) ++delivered_before_ready;
        ++delivered;
    }

private:
    bool ready = false;
};

// A handler that is still running when the object is destroyed; its members
// must stay alive until it returns.
class busy_client : public msg_routine_client {
public:
    busy_client() : msg_routine_client("busy_client") { start(); }
    ~busy_client() override { stop(); }
    std::atomic<bool> entered{false};
    // Set by the test after construction and before the message is pushed; the handler writes
    // through it.
    std::atomic<bool>* finished_flag = nullptr;

protected:
    void on_message(const std::string&) override {
        entered = true;
        std::this_thread::sleep_for(200ms);
        payload.assign(1000, 'x');  // touches the object after the wait
        *finished_flag = true;
    }

private:
    std::string payload;
};

}  // namespace

TEST(MsgRoutineClient, NothingIsDeliveredBeforeConstructionEnds) {
    slow_built_client client;
    test_support::eventually([&] { return client.delivered != 0; });
    // Exactly one: the early text is delivered once.
    EXPECT_EQ(client.delivered, 1);
    EXPECT_EQ(client.delivered_before_ready, 0);
}

TEST(MsgRoutineClient, DestructionWaitsForTheRunningHandlerAndDropsQueuedMessages) {
    std::atomic<bool> finished{false};
    auto client = std::make_unique<busy_client>();
    client->finished_flag = &finished;
    msg_routine_server::instance()->push_message("busy_client", "{\"msg\": \"work\"}");
    ASSERT_TRUE(test_support::eventually([&] { return client->entered.load(); }));
    // Destroyed while the handler sleeps; stop() in the destructor must wait for it.
    client.reset();
    EXPECT_TRUE(finished);  // the destructor returned only after the handler did

    std::string left;
    msg_routine_server::instance()->pop_message("busy_client", left);
    // Nothing stays queued under the destroyed client's name.
    EXPECT_EQ(left, "");
    Json::Value orphan = make_message("x");
    // The temporary poster is built, posts, and is destroyed in this one statement.
    test_client("late_poster").post_message("busy_client", orphan);  // dropped silently
}

TEST(SendAndWait, GetsTheReplyAndLeavesTheMessageWithItsOwnSender) {
    test_client target("sync_echo", echo);
    Json::Value message = make_message(orlo_core_msg::check_update, 7);
    // Unlike post_message, send_and_wait replaces any sender already set.
    message["sender"] = "overwritten";
    std::string reply;
    ASSERT_TRUE(send_and_wait(message, reply, "sync_echo"));
    Json::Value parsed = json_parse(reply);
    EXPECT_EQ(parsed["msg"], orlo_core_msg::check_update_response);
    EXPECT_EQ(parsed["param"]["id"], 7);
    EXPECT_EQ(message["msg"], orlo_core_msg::check_update);
    const std::string sender = message["sender"].asString();
    // The sender is a generated name beginning with "sync_client_" and ending in a newline.
    EXPECT_EQ(sender.rfind("sync_client_", 0), 0u) << sender;
    EXPECT_EQ(sender.back(), '\n');
    // echo's reply was stamped with echo's own client name by post_message.
    EXPECT_EQ(parsed["sender"].asString(), "sync_echo");
}

TEST(SendAndWait, ConcurrentCallersOnTwoThreadsEachGetTheirOwnReply) {
    test_client target("sync_echo_pair", echo);
    std::string names[2];
    int ids[2] = {-1, -1};
    auto call = [&](int i) {
        for (int round = 0; round < 3; ++round) {
            // Thread 0 uses ids 0..2 and thread 1 uses 100..102, so a reply handed to the wrong
            // caller shows up as a mismatch.
            Json::Value message = make_message("ping", i * 100 + round);
            std::string reply;
            send_and_wait(message, reply, "sync_echo_pair");
            names[i] = message["sender"].asString();
            // Returning early leaves ids[i] at -1, which fails the check below.
            if (json_parse(reply)["param"]["id"].asInt() != i * 100 + round) return;
            ids[i] = i;
        }
    };
    std::thread a(call, 0), b(call, 1);
    a.join();
    b.join();
    EXPECT_EQ(ids[0], 0);
    EXPECT_EQ(ids[1], 1);
    // Concurrent callers get different reply names.
    EXPECT_NE(names[0], names[1]);
}

TEST(SendAndWait, TimesOutAndALateReplyReachesNoLaterRequest) {
    std::string silent_sender;
    std::mutex mutex;
    test_client silent("sync_silent", [&](test_client&, const Json::Value& m) {
        std::lock_guard<std::mutex> guard(mutex);
        silent_sender = m["sender"].asString();
    });
    Json::Value message = make_message("never_answered");
    std::string reply = "stale";
    // On timeout the reply is cleared to "" and false is returned.
    EXPECT_FALSE(send_and_wait(message, reply, "sync_silent"));
    EXPECT_EQ(reply, "");

    // The answer comes after the caller gave up: it is dropped.
    Json::Value late = make_message("never_answered_response", -1);
    {
        std::lock_guard<std::mutex> guard(mutex);
        ASSERT_FALSE(silent_sender.empty());
        // Answers the name the timed-out request used; the next request must not receive this id
        // -1 reply.
        silent.post_message(silent_sender, late);
    }
    test_client target("sync_echo_after", echo);
    Json::Value next = make_message("next", 5);
    ASSERT_TRUE(send_and_wait(next, reply, "sync_echo_after"));
    // Id 5, not the late -1, shows the stale answer was not taken as this reply.
    EXPECT_EQ(json_parse(reply)["param"]["id"], 5);
}

TEST(SendAndWait, WaitPumpRunsAndMayNestARequest) {
    test_client target("sync_echo_pump", echo);
    std::atomic<int> pumped{0};
    std::string inner_reply;
    std::thread::id waiter = std::this_thread::get_id();
    set_wait_pump([&] {
        // The pump is process-wide; only the waiting thread acts, so workers calling it do
        // nothing.
        if (std::this_thread::get_id() != waiter) return;
        // Only the first pump call nests a request, which keeps the nested wait from recursing
        // without end.
        if (pumped++ == 0) {
            Json::Value inner = make_message("inner", 2);
            send_and_wait(inner, inner_reply, "sync_echo_pump");
        }
    });
    Json::Value outer = make_message("outer", 1);
    std::string outer_reply;
    bool got = send_and_wait(outer, outer_reply, "sync_echo_pump");
    // Uninstalls the global pump before any assertion can end the test early.
    set_wait_pump({});
    ASSERT_TRUE(got);
    EXPECT_GE(pumped, 1);
    EXPECT_EQ(json_parse(outer_reply)["param"]["id"], 1);
    EXPECT_EQ(json_parse(inner_reply)["param"]["id"], 2);
}

TEST(MsgRoutineClient, StopServesWhatAHandlerWaitsForAndCancelsItsRequests) {
    // The stopping thread plays a window's UI thread: its queue runs only in the
    // wait pump. A handler waits for that thread, or for a reply that never
    // comes; stop() must neither deadlock nor wait the request out.
    set_sync_wait_limit(std::chrono::minutes(10));
    std::mutex queue_mutex;
    std::vector<std::function<void()>> ui_queue;
    const std::thread::id ui = std::this_thread::get_id();
    set_wait_pump([&] {
        if (std::this_thread::get_id() != ui) return;
        std::vector<std::function<void()>> ready;
        {
            std::lock_guard<std::mutex> guard(queue_mutex);
            // Swaps the queue out under the lock and runs tasks outside it, so a task may enqueue
            // without deadlocking.
            ready.swap(ui_queue);
        }
        for (auto& task : ready) task();
    });
    test_client silent("stop_silent");
    const std::vector<std::pair<const char*, test_client::handler>> handlers = {
        {"waits for the stopping thread",
         [&](test_client&, const Json::Value&) {
             std::promise<void> ran;
             {
                 std::lock_guard<std::mutex> guard(queue_mutex);
                 ui_queue.push_back([&] { ran.set_value(); });
             }
             // Completes only when this thread runs the pump, which happens only while it is
             // waiting inside stop().
             ran.get_future().wait();
         }},
        {"waits for a reply",
         [&](test_client& self, const Json::Value&) {
             Json::Value request = make_message("never_answered");
             std::string reply;
             self.request(request, reply, "stop_silent");
         }},
    };
    for (const auto& [what, handler] : handlers) {
        SCOPED_TRACE(what);
        // Baseline count, since silent keeps what earlier iterations sent it.
        const std::size_t before = silent.received().size();
        auto waiting = std::make_unique<test_client>("stop_waiting", handler);
        Json::Value work = make_message("work");
        waiting->post_message("stop_waiting", work);
        ASSERT_TRUE(waiting->wait_for(1));
        if (std::string(what) == "waits for a reply") {
            // Ensures the request reached silent, so stop() meets a handler that is really waiting
            // for a reply.
            ASSERT_TRUE(silent.wait_for(before + 1));
        }
        waiting.reset();  // stops: a hang here is the fault
    }
    set_wait_pump({});
    // Puts the sync limit back to 5000 ms for the tests that follow.
    set_sync_wait_limit(std::chrono::milliseconds(5000));
}
