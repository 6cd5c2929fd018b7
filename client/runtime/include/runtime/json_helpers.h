// Forgiving accessors for members of JSON objects (jsoncpp).
//
// Each tests the member's stored type, not whether its value would fit: a
// non-negative number that fits a signed 32-bit integer is stored as int,
// a larger one as unsigned, so callers reading counts use json_get_int64.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <string>

// The member's text when it is a string, else empty.
void json_get_string(const Json::Value& object, const std::string& name, std::string& out);
std::string json_get_string(const Json::Value& object, const std::string& name);
// The member's value only when stored as a signed integer, else 0.
int32_t json_get_int(const std::string& name, const Json::Value& object);
// The member's value only when stored as an unsigned integer, else 0.
uint32_t json_get_uint(const std::string& name, const Json::Value& object);
// Signed (sign-extended), unsigned (zero-extended) or real (truncated) member, else 0.
int64_t json_get_int64(const std::string& name, const Json::Value& object);
// Writes out only when the member is a bool.
void json_get_bool(const std::string& name, const Json::Value& object, bool& out);
// A copy of the member when it is an object, else null.
void json_get_object(const std::string& name, Json::Value& out, const Json::Value& object);
Json::Value json_get_object(const std::string& name, const Json::Value& object);

// out is null first; a non-empty text is parsed (comments allowed). On a parse
// error out holds what the reader produced; callers test the members they need.
bool json_parse(Json::Value& out, const std::string& text);
Json::Value json_parse(const std::string& text);
// The styled form used for routed messages, and a compact one-line form.
std::string json_write_styled(const Json::Value& value);
std::string json_write_compact(const Json::Value& value);
