// What a request function makes of the service's answer, and the reply param
// orlo_core builds from it.
#pragma once

#include <json/json.h>

#include <string>

// Results of a request function.
enum api_result : int {
    api_unreadable = 0,      // not JSON, empty, an empty object or array, or not an object
    api_ok = 1,              // a non-empty JSON object; the api_response holds what it found
    api_nothing_to_ask = 2,  // the call had nothing to send
    api_exchange_failed = 256,
};

struct api_response {
    std::string code;     // the answer's "code" when it is a text
    std::string message;  // the answer's "message" when it is a text
    std::string data;     // the answer's "data" object, written again; empty otherwise
};

// The client's own code for a failed exchange or an unreadable answer.
inline constexpr const char* k_code_failed = "60000";
inline constexpr const char* k_code_success = "10200";

// Fills out from an answer text; returns api_ok or api_unreadable.
int read_api_answer(const std::string& text, api_response& out);

// {"code", "msg", "data"} for api_ok, else {"code": "60000", "msg": failure_text}.
Json::Value make_reply_param(int result, const api_response& response, const char* failure_text);
