// Helpers shared by the API tests: a scripted transport, a router inbox and a
// stand-in of the login window.
#pragma once

#include "api/orlo_core.h"
#include "messages/login_window.h"
#include "messages/qr_status_listener.h"
#include "runtime/json_helpers.h"
#include "runtime/msg_routine.h"
#include "wait.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Records every exchange and answers from a script (default: a success).
class fake_transport final : public api_transport {
public:
    struct exchange {
        bool get;
        std::string url;
        std::string body;
    };
    struct answer {
        int status;
        std::string text;
    };

    int post(const std::string& url, const std::string& body, std::string& out) override {
        return record({false, url, body}, out);
    }
    int get(const std::string& url, std::string& out) override { return record({true, url, ""}, out); }

    void script(int status, std::string text) {
        std::lock_guard<std::mutex> guard(mutex);
        answers.push_back({status, std::move(text)});
    }
    std::vector<exchange> taken() {
        std::lock_guard<std::mutex> guard(mutex);
        return exchanges;
    }
    void reset() {
        std::lock_guard<std::mutex> guard(mutex);
        exchanges.clear();
        answers.clear();
    }

private:
    int record(exchange e, std::string& out) {
        std::lock_guard<std::mutex> guard(mutex);
        exchanges.push_back(std::move(e));
        answer a{0, R"({"code":"10200","message":"ok","data":{"k":1}})"};
        if (!answers.empty()) {
            a = answers.front();
            answers.pop_front();
        }
        out = a.text;
        return a.status;
    }

    std::mutex mutex;
    std::vector<exchange> exchanges;
    std::deque<answer> answers;
};

// A routing name whose queue the test reads itself.
class test_inbox {
public:
    explicit test_inbox(std::string name = "test_inbox") : name_(std::move(name)) {
        msg_routine_server::instance()->register_client(name_);
    }
    ~test_inbox() { msg_routine_server::instance()->unregister_client(name_); }
    const std::string& name() const { return name_; }

    // The next message, parsed; null when none is queued.
    Json::Value take() {
        std::string text;
        msg_routine_server::instance()->pop_message(name_, text);
        return text.empty() ? Json::Value() : json_parse(text);
    }
    // Waits for the next message; null when none came before the tests' wait limit.
    Json::Value wait() {
        Json::Value message;
        test_support::eventually([&] { return !(message = take()).isNull(); });
        return message;
    }

private:
    std::string name_;
};

inline std::string message_text(const std::string& msg, const Json::Value& param, const std::string& sender,
                                const Json::Value& user_data = Json::Value()) {
    Json::Value message(Json::objectValue);
    message["msg"] = msg;
    if (!param.isNull()) message["param"] = param;
    message["sender"] = sender;
    if (!user_data.isNull()) message["user_data"] = user_data;
    return json_write_styled(message);
}

// Stands in for the login window: records each "listen_response" and answers
// it with "recv_success", as the real window does.
class fake_login_window : public msg_routine_client {
public:
    fake_login_window() : msg_routine_client(login_window_msg::routing_name) { start(); }
    ~fake_login_window() override { stop(); }

    // The next recorded param; the text "timed out" when none came in time.
    Json::Value wait_answer(std::chrono::milliseconds limit = test_support::wait_limit()) {
        std::unique_lock<std::mutex> guard(mutex);
        if (!cv.wait_for(guard, limit, [this] { return !answers.empty(); })) return Json::Value("timed out");
        Json::Value first = answers.front();
        answers.pop_front();
        return first;
    }
    size_t pending() {
        std::lock_guard<std::mutex> guard(mutex);
        return answers.size();
    }

protected:
    void on_message(const std::string& text) override {
        const Json::Value message = json_parse(text);
        if (message["msg"] != qr_status_listener_msg::listen_response) return;
        {
            std::lock_guard<std::mutex> guard(mutex);
            answers.push_back(message["param"]);
        }
        cv.notify_all();
        Json::Value reply;
        reply["msg"] = login_window_msg::recv_success;
        post_message(message["sender"].asString(), reply);
    }

private:
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<Json::Value> answers;
};
