// orlo_core's handlers against a scripted transport. Handlers are driven
// through on_message on the test thread, so every reply is queued when it
// returns; the ordering test goes through the router's queue.
#include "api/orlo_core.h"

#include "api_test_support.h"
#include "messages/orlo_core.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Each test builds orlo_core from a fixed host, identity and clock, and from a fake_transport that
// records every request and answers with a scripted status and body. When unscripted after reset,
// the fake answers with a success carrying data {"k":1}, as the first test expects. run hands one
// message text to on_message and takes whatever reply the inbox holds. Expected requests come from
// the core's own request_builder and credentials, so tests compare method, URL and body without
// spelling them out. The cases cover routing by exact message name, reply shape and user_data
// echo, mapping of failures to 60000 with each operation's text, guards that drop unusable params,
// and credential storage through set_auth and release_core.
const char* kHost = "https://api.test";

class OrloCore : public ::testing::Test {
protected:
    // A fixed clock lets a request built by the test equal the one a handler builds moments later,
    // whatever part of it depends on time.
    OrloCore() {
        orlo_core_config config;
        config.api_host = kHost;
        config.identity = {"0123456789abcdef0123456789abcdef", "secret-key", "dev;1.0.0.1;m;pc;host;os",
                           "pc"};
        config.clock = [] { return int64_t{1700000000}; };
        // transport has an in-class initializer, so it already exists here; the core and the test
        // share this one fake.
        config.transport = transport;
        core = std::make_unique<orlo_core>(config);
    }

    // Handles one message and returns the reply queued for the inbox (null when none).
    Json::Value run(const std::string& msg, const Json::Value& param,
                    const Json::Value& user_data = Json::Value()) {
        // take does not wait, and null means the handler queued no reply.
        core->on_message(message_text(msg, param, inbox.name(), user_data));
        return inbox.take();
    }

    void set_auth(const std::string& token, const std::string& open_id, int user_id) {
        Json::Value param;
        param["token"] = token;
        param["open_id"] = open_id;
        param["user_id"] = user_id;
        // set_auth must answer nothing, and every use of this helper checks that.
        EXPECT_TRUE(run(orlo_core_msg::set_auth, param).isNull());
    }

    std::shared_ptr<fake_transport> transport = std::make_shared<fake_transport>();
    test_inbox inbox;
    std::unique_ptr<orlo_core> core;
};

Json::Value obj(const char* text) {
    return json_parse(text);
}

}  // namespace

TEST_F(OrloCore, EachLoginCallSendsItsRequestAndRepliesWithTheAnswer) {
    set_auth("tok", "oid", 77);
    // Expected requests come from the same builder the handlers use.
    const request_builder& b = core->requests();
    // Copied after set_auth, so every signed case expects token tok, open id oid and user id 77.
    const api_credentials creds = core->credentials();
    // A null param sends third_login with an empty token. For get_sms_captcha the type decides
    // which members go out: 2 keeps only the phone, 3 and 15 add temp_token, 5 sends temp_token
    // alone, 10 sends only the param's user_id, and 7 sends none; a type given as a string becomes
    // 0 with nothing else. preview passes on the string entries of file_uids and drops 7.
    const struct {
        const char* msg;
        const char* param;
        api_call call;
        const char* reply;
    } cases[] = {
        {orlo_core_msg::account_login, R"({"username":"u 1","password":"p"})", b.login("u 1", "p"),
         orlo_core_msg::account_login_response},
        {orlo_core_msg::bind_login, R"({"captcha":"1","phone":"2","temp_token":"3"})", b.bind("1", "2", "3"),
         orlo_core_msg::bind_login_response},
        {orlo_core_msg::validate_login, R"({"captcha":"1","phone":"2","temp_token":"3"})",
         b.validate_phone("1", "2", "3"), orlo_core_msg::validate_login_response},
        {orlo_core_msg::quick_login, R"({"captcha":"1","phone":"2"})", b.quick_login("1", "2"),
         orlo_core_msg::quick_login_response},
        {orlo_core_msg::third_login, R"({"token":"t"})", b.third_login("t"),
         orlo_core_msg::third_login_response},
        {orlo_core_msg::third_login, "null", b.third_login(""), orlo_core_msg::third_login_response},
        {orlo_core_msg::bind_third_login, R"({"captcha":"1","phone":"2","token":"t"})",
         b.third_bind("1", "2", "t"), orlo_core_msg::bind_third_login_response},
        {orlo_core_msg::get_sso_token, "{}", b.web_login_token(creds), orlo_core_msg::get_sso_token_response},
        {orlo_core_msg::get_qr_code, "{}", b.get_qr_code(), orlo_core_msg::get_qr_code_response},
        {orlo_core_msg::query_qr_code_status, R"({"qr_code":"123"})", b.get_qr_code_info("123"),
         orlo_core_msg::query_qr_code_status_response},
        {orlo_core_msg::get_sms_captcha, R"({"type":2,"phone":"138","temp_token":"x","user_id":5})",
         b.get_mobile_auth_code(2, "138", "", 0), orlo_core_msg::get_sms_captcha_response},
        {orlo_core_msg::get_sms_captcha, R"({"type":3,"phone":"138","temp_token":"x"})",
         b.get_mobile_auth_code(3, "138", "x", 0), orlo_core_msg::get_sms_captcha_response},
        {orlo_core_msg::get_sms_captcha, R"({"type":5,"temp_token":"x"})",
         b.get_mobile_auth_code(5, "", "x", 0), orlo_core_msg::get_sms_captcha_response},
        {orlo_core_msg::get_sms_captcha, R"({"type":15,"phone":"1","temp_token":"x"})",
         b.get_mobile_auth_code(15, "1", "x", 0), orlo_core_msg::get_sms_captcha_response},
        // the param's user id, not the stored one
        {orlo_core_msg::get_sms_captcha, R"({"type":10,"user_id":42,"phone":"1"})",
         b.get_mobile_auth_code(10, "", "", 42), orlo_core_msg::get_sms_captcha_response},
        {orlo_core_msg::get_sms_captcha, R"({"type":7,"phone":"1"})", b.get_mobile_auth_code(7, "", "", 0),
         orlo_core_msg::get_sms_captcha_response},
        {orlo_core_msg::get_sms_captcha, R"({"type":"2","phone":"1"})", b.get_mobile_auth_code(0, "", "", 0),
         orlo_core_msg::get_sms_captcha_response},
        {orlo_core_msg::set_l2_pswd, R"({"captcha":"9","l2_password":"h"})", b.set_l2_pwd(creds, "9", "h"),
         orlo_core_msg::set_l2_pswd_response},
        {orlo_core_msg::change_l2_pswd, R"({"l2_password":"n","old_l2_password":"o"})",
         b.update_l2_pwd(creds, "n", "o"), orlo_core_msg::change_l2_pswd_response},
        {orlo_core_msg::check_update, R"({"current_version":"1.0.0.1"})", b.latest_version("1.0.0.1"),
         orlo_core_msg::check_update_response},
        {orlo_core_msg::get_ad, "null", b.activity_config(), orlo_core_msg::get_ad_response},
        {orlo_core_msg::preview, R"({"file_uids":[7,"b1","b2"],"model":3})",
         *b.image_view_url(creds, {}, {"b1", "b2"}, 3), orlo_core_msg::preview_response},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.msg) + " " + c.param);
        // Reset per case, so taken holds only this case's request and the answer is the unscripted
        // success.
        transport->reset();
        const Json::Value reply = run(c.msg, obj(c.param), obj(R"({"parent_id":"x"})"));
        const auto taken = transport->taken();
        // ASSERT because taken[0] is read next.
        ASSERT_EQ(taken.size(), 1u);
        EXPECT_EQ(taken[0].get, c.call.get);
        EXPECT_EQ(taken[0].url, c.call.url(kHost));
        // A GET sends an empty body; any other call sends the builder's text exactly.
        EXPECT_EQ(taken[0].body, c.call.get ? "" : c.call.text);
        EXPECT_EQ(reply["msg"], c.reply);
        EXPECT_EQ(reply["sender"], orlo_core_msg::routing_name);
        // The success answer passes through whole: code, msg and data as the fake gave them.
        EXPECT_EQ(reply["param"], obj(R"({"code":"10200","msg":"ok","data":{"k":1}})"));
        EXPECT_EQ(reply["user_data"], obj(R"({"parent_id":"x"})"));
    }
}

TEST_F(OrloCore, FailuresReplyTheClientCodeWithTheOperationText) {
    // A nonzero status fails the exchange, and so does an answer that is an empty object, an array
    // or not JSON; each case carries one operation's own failure text.
    const struct {
        int status;
        const char* answer;
        const char* msg;
        const char* param;
        const char* text;
    } cases[] = {
        {22, "", orlo_core_msg::account_login, "{}", "登录失败"},
        {0, "{}", orlo_core_msg::bind_login, "{}", "绑定手机号（登录）失败"},
        {0, "[1]", orlo_core_msg::validate_login, "{}", "快捷登录失败"},
        {0, "<html>", orlo_core_msg::quick_login, "{}", "快捷登录失败"},
        {7, "", orlo_core_msg::third_login, "{}", "第三方登录失败"},
        {22, "", orlo_core_msg::bind_third_login, "{}", "第三方登录绑定失败"},
        {22, "", orlo_core_msg::get_sso_token, "{}", "获取单点登录TOKEN失败"},
        {22, "", orlo_core_msg::get_qr_code, "{}", "获取二维码失败"},
        {22, "", orlo_core_msg::query_qr_code_status, "{}", "查询二维码状态失败"},
        {22, "", orlo_core_msg::get_sms_captcha, R"({"type":2})", "获取验证码失败"},
        {22, "", orlo_core_msg::set_l2_pswd, R"({"captcha":"1"})", "设置二级密码失败"},
        {22, "", orlo_core_msg::change_l2_pswd, R"({"l2_password":"1"})", "更改二级密码失败"},
        {22, "", orlo_core_msg::check_update, R"({"current_version":"1"})", "检查更新失败"},
        {22, "", orlo_core_msg::get_ad, "{}", "拉取广告配置失败"},
        {22, "", orlo_core_msg::preview, R"({"file_sids":["a"]})", "获取预览URL失败"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.msg);
        transport->reset();
        transport->script(c.status, c.answer);
        const Json::Value reply = run(c.msg, obj(c.param));
        EXPECT_EQ(reply["param"]["code"], "60000");
        EXPECT_EQ(reply["param"]["msg"], c.text);
        EXPECT_FALSE(reply["param"].isMember("data"));
        // No user_data was sent, so the member is present but null.
        EXPECT_TRUE(reply.isMember("user_data"));
        EXPECT_TRUE(reply["user_data"].isNull());
    }
}

// Listings whose failure text no other test names; a folder listing needs
// "type" in its user_data to ask at all.
TEST_F(OrloCore, ListingFailuresReplyEachOperationsText) {
    // Both user_data types of enum_remote_files send one request and share one failure text.
    const struct {
        const char* msg;
        const char* param;
        const char* user_data;
        const char* reply;
        const char* text;
    } cases[] = {
        {orlo_core_msg::enum_remote_files, R"({"parent_id":"d","page":1})", R"({"type":"all"})",
         orlo_core_msg::enum_remote_files_response, "查询目录失败"},
        {orlo_core_msg::enum_remote_files, R"({"parent_id":"d","page":1})", R"({"type":"folders"})",
         orlo_core_msg::enum_remote_files_response, "查询目录失败"},
        {orlo_core_msg::flush_remote_files_by_type, R"({"type":1})", "null",
         orlo_core_msg::flush_remote_files_by_type_response, "刷新目录失败"},
        {orlo_core_msg::enum_remote_favorite, R"({"page":1})", "null",
         orlo_core_msg::enum_remote_favorite_response, "获取收藏失败"},
        {orlo_core_msg::enum_remote_recycle, R"({"page":1})", "null",
         orlo_core_msg::enum_remote_recycle_response, "获取回收站文件列表失败"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.msg) + " " + c.user_data);
        transport->reset();
        transport->script(22, "");
        const Json::Value reply = run(c.msg, obj(c.param), obj(c.user_data));
        // Even a failed listing makes exactly one request.
        EXPECT_EQ(transport->taken().size(), 1u);
        EXPECT_EQ(reply["msg"], c.reply);
        EXPECT_EQ(reply["param"], obj((std::string(R"({"code":"60000","msg":")") + c.text + "\"}").c_str()));
        EXPECT_TRUE(inbox.take().isNull()) << "one reply only";
    }
}

TEST_F(OrloCore, ServiceCodesPassThroughAndOddMembersAreIgnored) {
    // The service's code, message and data pass through, with "message" renamed "msg" in the
    // reply.
    transport->script(0, R"({"code":"10806","message":"需要验证","data":{"temp_token":"t"}})");
    Json::Value reply = run(orlo_core_msg::account_login, obj("{}"));
    EXPECT_EQ(reply["param"], obj(R"({"code":"10806","msg":"需要验证","data":{"temp_token":"t"}})"));

    // A numeric code is not taken as a code: the reply carries an empty code and msg, and data
    // that is an array becomes a member that is present but null.
    transport->script(0, R"({"code":10200,"data":[1]})");
    reply = run(orlo_core_msg::account_login, obj("{}"));
    EXPECT_EQ(reply["param"]["code"], "");
    EXPECT_EQ(reply["param"]["msg"], "");
    ASSERT_TRUE(reply["param"].isMember("data"));
    EXPECT_TRUE(reply["param"]["data"].isNull());
}

TEST_F(OrloCore, UserDataComesBackOnlyWhenAnObject) {
    const struct {
        const char* given;
        const char* expected;
    } cases[] = {{R"({"a":{"b":[1]}})", R"({"a":{"b":[1]}})"},
                 {"[1,2]", "null"},
                 {R"("text")", "null"},
                 {"7", "null"},
                 {"{}", "{}"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        // Only an object user_data comes back: arrays, strings and numbers become null, and an
        // empty object stays an empty object.
        const Json::Value reply = run(orlo_core_msg::get_qr_code, Json::Value(), obj(c.given));
        ASSERT_TRUE(reply.isMember("user_data"));
        EXPECT_EQ(reply["user_data"], obj(c.expected));
    }
    // A request without user_data still gets the member, null.
    const Json::Value reply = run(orlo_core_msg::get_qr_code, Json::Value());
    ASSERT_TRUE(reply.isMember("user_data"));
    EXPECT_TRUE(reply["user_data"].isNull());
}

TEST_F(OrloCore, SilentInputsGetNoReplyAndMakeNoRequest) {
    // Text that is not a JSON object is dropped before any handler runs.
    core->on_message("not json");
    core->on_message("");
    core->on_message("[1,2]");
    // Message names match exactly, so a case difference or a trailing space gets no reply.
    EXPECT_TRUE(run("Account_login", obj(R"({"username":"u"})")).isNull());
    EXPECT_TRUE(run("account_login ", obj(R"({"username":"u"})")).isNull());
    // These handlers need an object param holding their fields; an empty object, null or an array
    // gives neither a reply nor a request.
    for (const char* guarded :
         {orlo_core_msg::get_sms_captcha, orlo_core_msg::set_l2_pswd, orlo_core_msg::change_l2_pswd,
          orlo_core_msg::check_update, orlo_core_msg::preview, orlo_core_msg::parse_bt_file}) {
        SCOPED_TRACE(guarded);
        EXPECT_TRUE(run(guarded, obj("{}")).isNull());
        EXPECT_TRUE(run(guarded, Json::Value()).isNull());
        EXPECT_TRUE(run(guarded, obj("[1]")).isNull());
    }
    // Notices change state only and never reply, even when they carry a param.
    for (const char* notice :
         {orlo_core_msg::set_auth, orlo_core_msg::release_core, orlo_core_msg::clear_all_file_cache}) {
        EXPECT_TRUE(run(notice, obj(R"({"token":"t"})")).isNull()) << notice;
    }
    // None of the inputs above reached the transport.
    EXPECT_TRUE(transport->taken().empty());
}

TEST_F(OrloCore, UnguardedCallsSendEvenWithoutParam) {
    // Unlike the guarded handlers, account_login sends even with a null param, using an empty
    // username and password.
    const Json::Value reply = run(orlo_core_msg::account_login, Json::Value());
    EXPECT_EQ(reply["msg"], orlo_core_msg::account_login_response);
    ASSERT_EQ(transport->taken().size(), 1u);
    EXPECT_EQ(transport->taken()[0].body, core->requests().login("", "").text);
}

TEST_F(OrloCore, SetAuthAndReleaseCoreHoldTheCredentials) {
    set_auth("tok", "oid", 42);
    api_credentials creds = core->credentials();
    EXPECT_EQ(creds.access_token, "tok");
    EXPECT_EQ(creds.open_id, "oid");
    EXPECT_EQ(creds.user_id, 42);

    // Every member is overwritten; wrong types give empty values.
    EXPECT_TRUE(run(orlo_core_msg::set_auth, obj(R"({"token":"t2","user_id":"42","open_id":5})")).isNull());
    creds = core->credentials();
    EXPECT_EQ(creds.access_token, "t2");
    EXPECT_EQ(creds.open_id, "");
    EXPECT_EQ(creds.user_id, 0);

    set_auth("tok", "oid", 42);
    // A cached page is stored first, so release_core can be seen to empty the cache as well as the
    // credentials.
    core->file_cache().put_page("folder", 1, obj(R"({"code":"10200"})"));
    EXPECT_TRUE(run(orlo_core_msg::release_core, Json::Value()).isNull());
    creds = core->credentials();
    EXPECT_EQ(creds.access_token, "");
    EXPECT_EQ(creds.open_id, "");
    EXPECT_EQ(creds.user_id, 0);
    EXPECT_EQ(core->file_cache().page_count("folder"), 0u);

    // After release the SSO call signs and sends empty credentials.
    run(orlo_core_msg::get_sso_token, Json::Value());
    // back() is the request just sent; its body equals one signed with default, empty credentials.
    EXPECT_EQ(transport->taken().back().body, core->requests().web_login_token(api_credentials()).text);
}

TEST_F(OrloCore, ClearAllFileCacheEmptiesTheCache) {
    // clear_all_file_cache removes the stored pages and sends no reply.
    core->file_cache().put_page("image", 2, obj(R"({"code":"10200"})"));
    EXPECT_TRUE(run(orlo_core_msg::clear_all_file_cache, Json::Value()).isNull());
    EXPECT_EQ(core->file_cache().page_count("image"), 0u);
}

TEST_F(OrloCore, PreviewWithNothingToAskRepliesFailureWithoutRequest) {
    // file_sids is empty and neither 1 nor true is a string, so there is nothing to preview: the
    // reply is a failure and no request is made.
    const Json::Value reply =
        run(orlo_core_msg::preview, obj(R"({"file_sids":[],"file_uids":[1,true],"model":3})"));
    EXPECT_EQ(reply["msg"], orlo_core_msg::preview_response);
    EXPECT_EQ(reply["param"], obj(R"({"code":"60000","msg":"获取预览URL失败"})"));
    EXPECT_TRUE(transport->taken().empty());
}

TEST_F(OrloCore, ParseBtFileAlwaysFails) {
    // The handler answers failure with its own text and echoes user_data without touching the
    // transport.
    const Json::Value reply =
        run(orlo_core_msg::parse_bt_file, obj(R"({"bt_file_path":"/x.torrent","bt_file_name":"x"})"),
            obj(R"({"id":1})"));
    EXPECT_EQ(reply["msg"], orlo_core_msg::parse_bt_response);
    EXPECT_EQ(reply["param"], obj(R"({"code":"60000","msg":"解析种子文件失败"})"));
    EXPECT_EQ(reply["user_data"], obj(R"({"id":1})"));
    EXPECT_TRUE(transport->taken().empty());
}

// Through the queue, each request taken after a "set_auth" signs with at
// least those credentials, whichever of the two workers takes it.
TEST_F(OrloCore, SetAuthTakesEffectBeforeAnyLaterRequest) {
    msg_routine_server* router = msg_routine_server::instance();
    // Twenty alternating pairs give the two workers many chances to take an SSO call before the
    // set_auth queued ahead of it.
    const int rounds = 20;
    for (int i = 1; i <= rounds; ++i) {
        Json::Value auth;
        auth["token"] = "tok" + std::to_string(i);
        auth["open_id"] = "oid";
        auth["user_id"] = i;
        // set_auth answers nothing, so only the twenty SSO calls put replies in the inbox.
        router->push_message(orlo_core_msg::routing_name,
                             message_text(orlo_core_msg::set_auth, auth, inbox.name()));
        Json::Value user_data;
        user_data["round"] = i;
        router->push_message(
            orlo_core_msg::routing_name,
            message_text(orlo_core_msg::get_sso_token, Json::Value(), inbox.name(), user_data));
    }
    // Waits for all twenty replies before reading what the transport took.
    for (int i = 0; i < rounds; ++i) ASSERT_FALSE(inbox.wait()["msg"].isNull());
    const auto taken = transport->taken();
    ASSERT_EQ(taken.size(), static_cast<size_t>(rounds));
    // Bodies arrive in any order; each round's user id must be at least its round.
    // The round is not in the body, so count: the smallest user ids seen must cover 1..rounds in order.
    std::vector<int> seen;
    for (const auto& e : taken) {
        const auto at = e.body.find("&user_id=");
        ASSERT_NE(at, std::string::npos);
        // at + 9 skips the nine characters of "&user_id=", and stoi reads the digits up to the
        // next non-digit.
        seen.push_back(std::stoi(e.body.substr(at + 9)));
    }
    std::sort(seen.begin(), seen.end());
    // After sorting, the k-th smallest id must be at least k+1: if round 3 signed with id 2, the
    // sorted ids begin 1, 2, 2, and seen[2] is 2, below 3.
    for (int i = 0; i < rounds; ++i)
        EXPECT_GE(seen[i], i + 1) << "a request used credentials older than its set_auth";
}
