// Routed stand-ins for the upload tests: a scripted "orlo_core" and an
// application-data folder of the test binary's own.
#pragma once

#include "router_fakes.h"
#include "upload_test_support.h"

#include "messages/orlo_core.h"
#include "messages/transmission_tasks_manager.h"
#include "runtime/json_helpers.h"
#include "runtime/msg_routine.h"

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// Answers each request with handler(msg, param) as "<msg>_response"; a null
// result sends no reply. Records every request.
class fake_orlo_core {
public:
    using handler_fn = std::function<Json::Value(const std::string& msg, const Json::Value& param)>;

    explicit fake_orlo_core(handler_fn h)
        : component_(orlo_core_msg::routing_name,
                     [h = std::move(h)](const Json::Value& root) -> std::optional<Json::Value> {
                         const std::string msg = json_get_string(root, "msg");
                         Json::Value answer = h(msg, json_get_object("param", root));
                         if (answer.isNull()) return std::nullopt;
                         Json::Value reply;
                         reply["msg"] = msg + "_response";
                         reply["param"] = answer;
                         if (root.isMember("user_data")) reply["user_data"] = root["user_data"];
                         return reply;
                     }) {}

    int count(const std::string& msg) { return static_cast<int>(requests(msg).size()); }
    // The param of every request named msg, in arrival order.
    std::vector<Json::Value> requests(const std::string& msg) {
        std::vector<Json::Value> out;
        for (const Json::Value& m : component_.received()) {
            if (json_get_string(m, "msg") == msg) out.push_back(json_get_object("param", m));
        }
        return out;
    }

private:
    scripted_component component_;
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
    message["sender"] = transmission_tasks_manager_msg::routing_name;
    msg_routine_server::instance()->push_message(target, json_write_styled(message));
}
