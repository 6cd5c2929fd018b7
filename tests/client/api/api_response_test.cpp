/*
 * Checks how read_api_answer takes a server answer apart into an api_response, and how
 * make_reply_param turns a result and that response into the reply param.
 */
#include "api/api_response.h"

#include "runtime/json_helpers.h"

#include <gtest/gtest.h>

TEST(ReadApiAnswer, TakesTextCodeMessageAndObjectData) {
    api_response r;
    ASSERT_EQ(read_api_answer(R"({"code":"10200","message":"ok","data":{"a":[1,"中"]},"extra":1})", r),
              api_ok);
    EXPECT_EQ(r.code, "10200");
    EXPECT_EQ(r.message, "ok");
    EXPECT_EQ(json_parse(r.data), json_parse(R"({"a":[1,"中"]})"));
}

// A numeric code, a null message or array data is left empty rather than converted, and the reply
// param then still has "data", as null.
TEST(ReadApiAnswer, IgnoresMembersOfAnotherType) {
    api_response r;
    ASSERT_EQ(read_api_answer(R"({"code":10200,"message":null,"data":[1,2]})", r), api_ok);
    EXPECT_EQ(r.code, "");
    EXPECT_EQ(r.message, "");
    EXPECT_EQ(r.data, "");
    const Json::Value param = make_reply_param(api_ok, r, "x");
    EXPECT_EQ(param["code"], "");
    EXPECT_EQ(param["msg"], "");
    ASSERT_TRUE(param.isMember("data"));
    EXPECT_TRUE(param["data"].isNull());
}

// Each of these, even an empty object, gives api_unreadable.
TEST(ReadApiAnswer, UnreadableAnswers) {
    for (const char* text : {"", "{}", "[]", "[1]", "null", "\"text\"", "42", "<html>", "{\"code\":"}) {
        api_response r;
        EXPECT_EQ(read_api_answer(text, r), api_unreadable) << text;
    }
}

// Any failure result replaces the answer's code with "60000", carries the caller's text, and has
// no data member.
TEST(MakeReplyParam, FailureCarriesOwnCodeAndTextWithoutData) {
    api_response r;
    r.code = "10200";
    for (int result : {api_unreadable, api_exchange_failed, api_nothing_to_ask}) {
        const Json::Value param = make_reply_param(result, r, "登录失败");
        EXPECT_EQ(param["code"], "60000");
        EXPECT_EQ(param["msg"], "登录失败");
        EXPECT_FALSE(param.isMember("data"));
    }
}
