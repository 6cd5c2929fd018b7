/*
 * Reads typed members from jsoncpp values and gives zero, empty or null when a member is missing
 * or has the wrong type, so callers never see an exception from a lookup. It also parses and
 * writes JSON text, with any exception turned into a failed or empty result. The integer readers
 * share kind_of, which sorts values into signed and unsigned by a fixed rule rather than by how
 * the reader happened to store them.
 */
#include "runtime/json_helpers.h"

#include <cmath>
#include <cstdint>
#include <memory>

namespace {

// The member when object is a non-empty object holding it, else null.
const Json::Value* member(const Json::Value& object, const std::string& name) {
    // find takes a start and end, so a name holding a NUL byte is matched in full.
    if (name.empty() || !object.isObject() || object.empty()) return nullptr;
    return object.find(name.data(), name.data() + name.size());
}

// How the client's readers see an integer. The type decides: a value built
// as unsigned is unsigned. The JSON reader, though, stores every integer that
// fits 64 bits as signed, where the client's readers expect a non-negative
// number beyond the signed 32-bit range to be unsigned.
enum class int_kind { none, signed32, unsigned_ };

// For example, 3000000000 parsed as an intValue is unsigned_, while 5 and -1 are signed32. A value
// built as uintValue is always unsigned_.
int_kind kind_of(const Json::Value& v) {
    if (v.type() == Json::uintValue) return int_kind::unsigned_;
    if (v.type() != Json::intValue) return int_kind::none;
    // 0x7FFFFFFF is the largest signed 32-bit value.
    return v.asLargestInt() > 0x7FFFFFFFLL ? int_kind::unsigned_ : int_kind::signed32;
}

}  // namespace

void json_get_string(const Json::Value& object, const std::string& name, std::string& out) {
    const Json::Value* m = member(object, name);
    // out is always overwritten, and a missing or non-string member leaves it empty.
    out = (m && m->type() == Json::stringValue) ? m->asString() : std::string();
}

std::string json_get_string(const Json::Value& object, const std::string& name) {
    std::string out;
    json_get_string(object, name, out);
    return out;
}

// A value signed32 accepts can still be below the 32-bit range. For example, -5000000000 returns
// 0, as does a value that kind_of calls unsigned_, such as 3000000000.
int32_t json_get_int(const std::string& name, const Json::Value& object) {
    const Json::Value* m = member(object, name);
    if (!m || kind_of(*m) != int_kind::signed32) return 0;
    const int64_t v = m->asLargestInt();
    return v < INT32_MIN ? 0 : static_cast<int32_t>(v);
}

uint32_t json_get_uint(const std::string& name, const Json::Value& object) {
    const Json::Value* m = member(object, name);
    if (!m || kind_of(*m) != int_kind::unsigned_) return 0;
    const uint64_t v = m->asLargestUInt();
    // Values beyond 32 bits give 0. For example, 3000000000 passes unchanged and 5000000000 gives
    // 0.
    return v > 0xFFFFFFFFULL ? 0 : static_cast<uint32_t>(v);
}

// Unlike the 32-bit readers, this one takes any integer type and also reals, which are truncated
// toward zero, so 2.9 gives 2.
int64_t json_get_int64(const std::string& name, const Json::Value& object) {
    const Json::Value* m = member(object, name);
    if (!m) return 0;
    switch (m->type()) {
        case Json::intValue:
            return m->asInt64();
        case Json::uintValue:
            return static_cast<int64_t>(m->asUInt64());
        case Json::realValue: {
            const double d = m->asDouble();
            // Out-of-range reals would be undefined to convert; they are not sizes.
            if (!std::isfinite(d) || d >= 9.2233720368547758e18 || d <= -9.2233720368547758e18) return 0;
            return static_cast<int64_t>(d);
        }
        default:
            return 0;
    }
}

void json_get_bool(const std::string& name, const Json::Value& object, bool& out) {
    const Json::Value* m = member(object, name);
    // out is left untouched when the member is missing or not a boolean, so the caller's default
    // survives, which read_proxy_json relies on.
    if (m && m->type() == Json::booleanValue) out = m->asBool();
}

void json_get_object(const std::string& name, Json::Value& out, const Json::Value& object) {
    const Json::Value* m = member(object, name);
    // Anything but an object member gives null.
    out = (m && m->type() == Json::objectValue) ? *m : Json::Value(Json::nullValue);
}

Json::Value json_get_object(const std::string& name, const Json::Value& object) {
    Json::Value out;
    json_get_object(name, out, object);
    return out;
}

bool json_parse(Json::Value& out, const std::string& text) {
    // out is reset first, so empty text or a failed parse leaves null.
    out = Json::Value(Json::nullValue);
    if (text.empty()) return false;
    try {
        Json::CharReaderBuilder builder;
        // Comments in the text are kept on the parsed values. The parser's error text is
        // discarded.
        builder["collectComments"] = true;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        std::string errors;
        return reader->parse(text.data(), text.data() + text.size(), &out, &errors);
    } catch (...) {
        return false;
    }
}

Json::Value json_parse(const std::string& text) {
    Json::Value out;
    json_parse(out, text);
    return out;
}

std::string json_write_styled(const Json::Value& value) {
    try {
        Json::StreamWriterBuilder builder;
        builder["indentation"] = "\t";
        builder["emitUTF8"] = true;
        return Json::writeString(builder, value);
    } catch (...) {
        return {};
    }
}

std::string json_write_compact(const Json::Value& value) {
    try {
        Json::StreamWriterBuilder builder;
        // Empty indentation puts the whole value on a single line.
        builder["indentation"] = "";
        builder["emitUTF8"] = true;
        return Json::writeString(builder, value);
    } catch (...) {
        return {};
    }
}
