// Routed stand-ins for the upload tests: a scripted "orlo_core" and an
// application-data folder of the test binary's own.
#pragma once

#include "upload_test_support.h"

#include "runtime/json_helpers.h"
#include "runtime/msg_routine.h"

#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <string>

// Answers each request with handler(msg, param) as "<msg>_response"; a null
// result sends no reply. Records every request's param.
class fake_orlo_core : public msg_routine_client {
public:
    using handler_fn = std::function<Json::Value(const std::string& msg, const Json::Value& param)>;

    explicit fake_orlo_core(handler_fn h) : msg_routine_client("orlo_core"), handler(std::move(h)) {
        start();
    }
    ~fake_orlo_core() override { stop(); }

    int count(const std::string& msg) const {
        std::lock_guard<std::mutex> guard(lock_);
        int n = 0;
        for (const auto& [name, param] : requests_) n += name == msg ? 1 : 0;
        return n;
    }
    std::vector<Json::Value> requests(const std::string& msg) const {
        std::lock_guard<std::mutex> guard(lock_);
        std::vector<Json::Value> out;
        for (const auto& [name, param] : requests_) {
            if (name == msg) out.push_back(param);
        }
        return out;
    }

protected:
    void on_message(const std::string& text) override {
        Json::Value root = json_parse(text);
        const std::string msg = json_get_string(root, "msg");
        const Json::Value param = json_get_object("param", root);
        {
            std::lock_guard<std::mutex> guard(lock_);
            requests_.emplace_back(msg, param);
        }
        Json::Value answer = handler(msg, param);
        if (answer.isNull()) return;
        Json::Value reply;
        reply["msg"] = msg + "_response";
        reply["param"] = answer;
        if (root.isMember("user_data")) reply["user_data"] = root["user_data"];
        post_message(json_get_string(root, "sender"), reply);
    }

private:
    handler_fn handler;
    mutable std::mutex lock_;
    std::vector<std::pair<std::string, Json::Value>> requests_;
};

// A synchronous request through the router; the reply's parsed form.
inline Json::Value request(const std::string& target, const std::string& msg,
                           const Json::Value& param = Json::Value(Json::objectValue)) {
    Json::Value message;
    message["msg"] = msg;
    message["param"] = param;
    std::string reply;
    send_and_wait(message, reply, target);
    return json_parse(reply);
}

// Sends without waiting, as the task manager does.
inline void post(const std::string& target, const std::string& msg, const Json::Value& param) {
    Json::Value message;
    message["msg"] = msg;
    message["param"] = param;
    message["sender"] = "transmission_tasks_manager";
    msg_routine_server::instance()->push_message(target, json_write_styled(message));
}
