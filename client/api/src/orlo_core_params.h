// Readers of a request's "param" shared by orlo_core's handlers.
#pragma once

#include "runtime/json_helpers.h"

#include <json/json.h>

#include <cstdint>
#include <string>
#include <vector>

namespace orlo_params {

// "param" counts as given only when it is an object with members.
inline bool is_empty(const Json::Value& param) {
    return !param.isObject() || param.empty();
}

// The text elements of an array member, in order; other elements are skipped.
inline std::vector<std::string> text_elements(const Json::Value& param, const char* name) {
    std::vector<std::string> out;
    if (!param.isObject() || !param.isMember(name) || !param[name].isArray()) return out;
    for (const auto& item : param[name]) {
        if (item.isString()) out.push_back(item.asString());
    }
    return out;
}

// A 32-bit number given as a signed or an unsigned JSON integer; else 0.
inline int32_t int32_member(const Json::Value& param, const char* name) {
    const int32_t value = json_get_int(name, param);
    if (value != 0) return value;
    return static_cast<int32_t>(json_get_uint(name, param));
}

// The ids joined with "," (none after the last).
inline std::string join_ids(const std::vector<std::string>& ids) {
    std::string out;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i > 0) out += ',';
        out += ids[i];
    }
    return out;
}

}  // namespace orlo_params
