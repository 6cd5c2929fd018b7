#include "runtime/json_helpers.h"

#include <gtest/gtest.h>

namespace {
Json::Value parsed(const char* text) {
    Json::Value v;
    EXPECT_TRUE(json_parse(v, text));
    return v;
}
}  // namespace

TEST(JsonAccessors, TypeDecidesNotValue) {
    const Json::Value o = parsed(R"({"small": 5, "neg": -3, "big": 4294967296, "huge": 3000000000,
        "real": 1048576.0, "frac": 2.9, "nfrac": -2.9, "text": "7", "flag": true, "obj": {"a": 1},
        "arr": [1]})");
    const struct {
        const char* key;
        int32_t i;
        uint32_t u;
        int64_t i64;
    } cases[] = {
        {"small", 5, 0, 5},          {"neg", -3, 0, -3},      {"huge", 0, 3000000000u, 3000000000LL},
        {"big", 0, 0, 4294967296LL}, {"real", 0, 0, 1048576}, {"frac", 0, 0, 2},
        {"nfrac", 0, 0, -2},         {"text", 0, 0, 0},       {"flag", 0, 0, 0},
        {"missing", 0, 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(json_get_int(c.key, o), c.i) << c.key;
        EXPECT_EQ(json_get_uint(c.key, o), c.u) << c.key;
        EXPECT_EQ(json_get_int64(c.key, o), c.i64) << c.key;
    }
    // jsoncpp reads 4294967296 as a 64-bit unsigned; the 32-bit accessor must not truncate it.
    EXPECT_EQ(json_get_uint("big", o), 0u);
}

TEST(JsonAccessors, ValuesBuiltInMemoryKeepTheirType) {
    Json::Value o;
    o["u"] = Json::UInt(5);
    o["i"] = Json::Int(5);
    o["big"] = Json::Int64(3000000000LL);
    EXPECT_EQ(json_get_int("u", o), 0);
    EXPECT_EQ(json_get_uint("u", o), 5u);
    EXPECT_EQ(json_get_int("i", o), 5);
    EXPECT_EQ(json_get_uint("i", o), 0u);
    EXPECT_EQ(json_get_int("big", o) | static_cast<int32_t>(json_get_uint("big", o)),
              static_cast<int32_t>(3000000000u));
    EXPECT_EQ(json_get_int64("u", o), 5);
}

TEST(JsonAccessors, StringBoolObject) {
    const Json::Value o =
        parsed(R"({"s": "中", "n": 1, "b": false, "sb": "true", "o": {"k": "v"}, "a": []})");
    EXPECT_EQ(json_get_string(o, "s"), "中");
    EXPECT_EQ(json_get_string(o, "n"), "");
    EXPECT_EQ(json_get_string(o, ""), "");

    bool flag = true;
    json_get_bool("b", o, flag);
    EXPECT_FALSE(flag);
    flag = false;
    json_get_bool("sb", o, flag);  // a string "true" leaves the value alone
    EXPECT_FALSE(flag);
    flag = true;
    json_get_bool("missing", o, flag);
    EXPECT_TRUE(flag);

    EXPECT_EQ(json_get_object("o", o)["k"].asString(), "v");
    EXPECT_TRUE(json_get_object("a", o).isNull());
    EXPECT_TRUE(json_get_object("s", o).isNull());
}

TEST(JsonAccessors, NonObjectsAndEmptyObjectsGiveMissingResults) {
    const Json::Value empty(Json::objectValue);
    const Json::Value array = parsed("[1,2]");
    const Json::Value null;
    for (const Json::Value* v : {&empty, &array, &null}) {
        EXPECT_EQ(json_get_int("x", *v), 0);
        EXPECT_EQ(json_get_string(*v, "x"), "");
        EXPECT_TRUE(json_get_object("x", *v).isNull());
    }
}

TEST(JsonParse, NullFirstCommentsAllowedErrorsReported) {
    Json::Value v = 5;
    EXPECT_FALSE(json_parse(v, ""));
    EXPECT_TRUE(v.isNull());
    EXPECT_TRUE(json_parse(v, "// note\n{\"a\": 1 /* one */}"));
    EXPECT_EQ(v["a"].asInt(), 1);
    EXPECT_FALSE(json_parse(v, "{\"a\": "));
    EXPECT_EQ(json_get_int("a", v), 0);
}

TEST(JsonWrite, Utf8KeptAndReadable) {
    Json::Value v;
    v["msg"] = "刷新";
    v["n"] = 1;
    const std::string styled = json_write_styled(v);
    EXPECT_NE(styled.find("刷新"), std::string::npos);
    EXPECT_EQ(json_parse(styled), v);
    EXPECT_EQ(json_write_compact(v).find('\n'), std::string::npos);
}
