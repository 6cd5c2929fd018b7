// Shared pieces of the upload tests: temporary folders, files of known bytes,
// a scripted owner for tasks, and waiting for a state without timing it.
#pragma once

#include "transfer/single_upload_task.h"

#include "runtime/json_helpers.h"
#include "temp_folder.h"
#include "wait.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using test_support::temp_folder;

// Bytes that differ at every position, so a misplaced block shows.
inline std::string pattern_bytes(std::size_t size, unsigned seed = 7) {
    std::string out(size, '\0');
    // Each seed gives its own sequence; the added 1 keeps seed 0 from starting at 0.
    uint32_t x = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < size; ++i) {
        // One step of a linear congruential generator, taken modulo 2^32 because the uint32_t
        // arithmetic wraps.
        x = x * 1664525u + 1013904223u;
        // Only the top byte is kept, since the low bits of such a generator repeat with short
        // periods.
        out[i] = static_cast<char>(x >> 24);
    }
    return out;
}

inline std::string write_file(const std::string& path, const std::string& bytes) {
    // The unnamed stream is flushed and closed at the end of this statement, so the file is
    // complete when the path is returned. A failure to open it is not reported.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

using test_support::eventually;

// Answers the task's routed requests from a script; null from the handler means no reply.
class scripted_owner : public upload_task_owner {
public:
    using handler_fn = std::function<Json::Value(const std::string& msg, const Json::Value& param)>;

    // The value per_task_speed_limit hands out. It is atomic so a test can change it while another
    // thread reads it.
    std::atomic<uint32_t> share{0};
    // With no handler, every request gets a reply whose param is an empty object.
    handler_fn handler;

    uint32_t per_task_speed_limit() const override { return share.load(); }

    std::string send_and_wait(const Json::Value& message, const std::string& target) override {
        const std::string msg = message["msg"].asString();
        {
            // Requests are recorded under the lock, but the handler runs outside it, so a handler
            // can call sent() without deadlocking.
            std::lock_guard<std::mutex> guard(lock_);
            sent_.push_back({target, message});
        }
        Json::Value param = handler ? handler(msg, message["param"]) : Json::Value(Json::objectValue);
        // An empty string stands for no reply.
        if (param.isNull()) return {};
        Json::Value reply;
        // The reply's msg is the request's with "_response" added, so "x" becomes "x_response".
        reply["msg"] = msg + "_response";
        reply["param"] = param;
        return json_write_styled(reply);
    }

    // Returns the params of every recorded request with this msg, in the order they were sent;
    // targets are ignored.
    std::vector<Json::Value> sent(const std::string& msg) const {
        std::lock_guard<std::mutex> guard(lock_);
        std::vector<Json::Value> out;
        for (const auto& [target, message] : sent_) {
            if (message["msg"].asString() == msg) out.push_back(message["param"]);
        }
        return out;
    }

private:
    mutable std::mutex lock_;
    std::vector<std::pair<std::string, Json::Value>> sent_;
};

inline Json::Value ticket_reply(const std::string& url, const std::string& token, const std::string& name,
                                const std::string& parent = "P1") {
    Json::Value param;
    param["code"] = "10200";
    param["msg"] = "success";
    Json::Value& data = param["data"];
    data["parentId"] = parent;
    data["token"] = token;
    // This userId exceeds 32 bits, so it is stored as a UInt64.
    data["userId"] = Json::UInt64(5000000000ULL);
    data["appId"] = "app-1";
    data["serialNumber"] = "serial-" + token;
    data["name"] = name;
    data["fileUid"] = "uid-1";
    data["fileSid"] = "sid-1";
    data["uploadUrl"] = url;
    return param;
}

// The param has only code and msg, with no data member.
inline Json::Value code_reply(const std::string& code, const std::string& msg = "") {
    Json::Value param;
    param["code"] = code;
    param["msg"] = msg;
    return param;
}
