/*
 * Turns a service answer into an api_response, then into the param of a reply message.
 * read_api_answer needs a non-empty JSON object; it copies code and message only when they are
 * strings, and data only when it is an object. make_reply_param either echoes those three or puts
 * the failure code and the route's failure text in their place.
 */
#include "api/api_response.h"

#include "runtime/json_helpers.h"

int read_api_answer(const std::string& text, api_response& out) {
    try {
        Json::Value root;
        if (!json_parse(root, text)) return api_unreadable;
        if (!root.isObject() || root.empty()) return api_unreadable;
        if (root["code"].isString()) out.code = root["code"].asString();
        if (root["message"].isString()) out.message = root["message"].asString();
        // data is kept as styled text; make_reply_param parses it back, and when data was absent
        // the reply's data becomes null.
        if (root["data"].isObject()) out.data = json_write_styled(root["data"]);
        return api_ok;
    } catch (...) {
        return api_unreadable;
    }
}

Json::Value make_reply_param(int result, const api_response& response, const char* failure_text) {
    Json::Value param(Json::objectValue);
    if (result == api_ok) {
        param["code"] = response.code;
        param["msg"] = response.message;
        param["data"] = response.data.empty() ? Json::Value() : json_parse(response.data);
    } else {
        param["code"] = k_code_failed;
        param["msg"] = failure_text;
    }
    return param;
}
