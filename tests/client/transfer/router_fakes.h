// Test stand-ins on the message router.
//
// routed_queue registers a routing name whose messages the test takes itself,
// in exactly the order they were sent. scripted_component answers messages on
// the router's worker threads with a function the test gives; ok() and
// answer_any() are the replies most of those functions give.
#pragma once

#include "runtime/json_helpers.h"
#include "runtime/msg_routine.h"
#include "wait.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class routed_queue {
public:
    explicit routed_queue(std::string name) : name_(std::move(name)) {
        msg_routine_server::instance()->register_client(name_);
    }
    ~routed_queue() { msg_routine_server::instance()->unregister_client(name_); }

    // The oldest queued message, or null.
    Json::Value pop() {
        std::string text;
        msg_routine_server::instance()->pop_message(name_, text);
        return text.empty() ? Json::Value() : json_parse(text);
    }

    // Everything queued now.
    std::vector<Json::Value> drain() {
        std::vector<Json::Value> out;
        for (Json::Value m = pop(); !m.isNull(); m = pop()) out.push_back(m);
        return out;
    }

    // Takes messages until one named msg arrives (those before it are kept in
    // taken()); null when it did not come before the tests' wait limit.
    Json::Value wait_for(const std::string& msg) {
        Json::Value found;
        test_support::eventually([&] {
            for (Json::Value m = pop(); !m.isNull(); m = pop()) {
                if (json_get_string(m, "msg") == msg) {
                    found = m;
                    return true;
                }
                taken_.push_back(m);
            }
            return false;
        });
        return found;
    }
    std::vector<Json::Value>& taken() { return taken_; }

private:
    std::string name_;
    std::vector<Json::Value> taken_;
};

class scripted_component : public msg_routine_client {
public:
    using script = std::function<std::optional<Json::Value>(const Json::Value& message)>;
    scripted_component(const std::string& name, script s) : msg_routine_client(name), script_(std::move(s)) {
        start();
    }
    ~scripted_component() override { stop(); }

    // What it was sent, in the order the messages were queued.
    std::vector<Json::Value> received() {
        std::lock_guard guard(lock_);
        return received_;
    }

    // Returns once every message queued for the component before the call is
    // in received(): a marker queued behind them has been taken. This is where
    // a message that must not come would have been seen. False on a hang.
    bool took_everything_queued() {
        const int mark = ++markers_sent_;
        Json::Value marker;
        marker["msg"] = marker_name;
        marker["param"]["mark"] = mark;
        msg_routine_server::instance()->push_message(routing_name(), json_write_styled(marker));
        return test_support::eventually([&] { return markers_taken_.load() >= mark; });
    }

    // The same, once the component has also answered each of those messages.
    bool answered_everything_queued() {
        if (!took_everything_queued()) return false;
        const int taken = taken_.load();
        return test_support::eventually([&] { return answered_.load() >= taken; });
    }

protected:
    // Kept as the message is taken, under the router's intake lock: the
    // record is in queue order although two threads answer.
    bool on_message_taken(const std::string& text) override {
        Json::Value message = json_parse(text);
        if (json_get_string(message, "msg") == marker_name) {
            markers_taken_ = static_cast<int>(message["param"]["mark"].asInt());
            return true;
        }
        std::lock_guard guard(lock_);
        received_.push_back(std::move(message));
        ++taken_;
        return false;
    }
    void on_message(const std::string& text) override {
        struct count_when_done {
            std::atomic<int>& answered;
            ~count_when_done() { ++answered; }
        } counted{answered_};
        Json::Value message = json_parse(text);
        auto answer = script_(message);
        if (answer) post_message(json_get_string(message, "sender"), *answer);
    }

private:
    static constexpr const char* marker_name = "scripted_component_marker";
    script script_;
    std::mutex lock_;
    std::vector<Json::Value> received_;
    std::atomic<int> markers_sent_{0};
    std::atomic<int> markers_taken_{0};
    std::atomic<int> taken_{0};
    std::atomic<int> answered_{0};
};

// The param of a successful reply of the service.
inline Json::Value ok(Json::Value data = Json::Value(Json::objectValue)) {
    Json::Value param;
    param["code"] = "10200";
    param["msg"] = "成功";
    param["data"] = std::move(data);
    return param;
}

// A script that gives an empty reply to anything.
inline std::optional<Json::Value> answer_any(const Json::Value& m) {
    Json::Value reply;
    reply["msg"] = json_get_string(m, "msg") + "_response";
    return reply;
}
