// orlo_core and the QR listener against the local service over HTTPS: every
// sign-in path as a user meets it, with the service's own checks of pairs,
// signs and credentials.
#include "api/orlo_core.h"
#include "api/qr_status_listener.h"
#include "api_test_support.h"
#include "local_service/local_service.h"
#include "messages/orlo_core.h"
#include "runtime/md5.h"
#include "runtime/settings.h"
#include "runtime/text.h"
#include "service_test_support.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>

namespace {

using namespace std::chrono_literals;

// Each test pushes orlo_core messages through the router and blocks on a named test inbox for the
// reply. Alongside that, control calls read and steer the shared local service: the SMS codes it
// issued, QR scan, confirm and expiry, third-party tokens, injected faults and its request log.
// The service is seeded once from kSeed, so the passports, passwords, phones and flags used below
// are those entries. Flows that need a session sign in first, then hand the returned data to
// set_auth, which answers nothing, before calling handlers that sign with the stored credentials.
// The QR fixture adds a listener, driven directly, and a fake login window that collects each
// status the listener reports.
const char* kSeed = R"({
  "app_id": "0123456789abcdef0123456789abcdef",
  "app_key": "dGYscV21XEm9efPie0QihasjPR2jRAvnMGEtUOH=",
  "latest_version": {"version": "2.0.0.0", "flag": 2, "url": "https://example.invalid/setup", "description": "新版本"},
  "users": [
    {"user_id": 501, "passport": "alice", "password": "密码1", "phone": "13800000001"},
    {"user_id": 502, "passport": "bob", "password": "pw-bob", "phone": "13800000002", "require_device_verify": true},
    {"user_id": 503, "passport": "carol", "password": "pw-carol", "require_phone_bind": true},
    {"user_id": 504, "passport": "dave", "wechat": true}
  ]
})";

// One service for the whole binary; each test gets a fresh orlo_core. A held QR
// poll is ended by the client, not by the service.
service_environment* const env = static_cast<service_environment*>(
    ::testing::AddGlobalTestEnvironment(new service_environment("api_login_it", kSeed, 60000)));

// Test control of the service (scan, confirm, SMS codes, third-party tokens).
Json::Value control(const std::string& method, const std::string& path, const std::string& body = "{}") {
    // The reply is a parsed Json::Value, so callers can index members that are missing and read
    // null instead of failing.
    return env->control(method, path, body);
}

// Returns the code of the last unused entry of the given type in the service's list for that
// phone, or an empty string when none matches; with two unused type-2 entries A then B, B is
// returned.
std::string sms_code(const std::string& phone, int type) {
    const Json::Value codes = control("GET", "/__control/sms?phone=" + phone)["codes"];
    std::string last;
    for (const auto& c : codes) {
        // Every match overwrites last, so list order decides which code wins.
        if (c["type"].asInt() == type && !c["used"].asBool()) last = c["code"].asString();
    }
    return last;
}

// Every test gets this fixture's own core and inbox; members are destroyed in reverse order, so
// core goes before inbox.
class LoginIntegration : public ::testing::Test {
protected:
    // Built as the client builds it: settings file, device text, channel.
    LoginIntegration() : core(std::make_unique<orlo_core>()) {}

    // One request through the router; the reply (null when none came).
    Json::Value call(const std::string& msg, const Json::Value& param = Json::Value(),
                     const Json::Value& user_data = Json::Value()) {
        // The router delivers the text to orlo_core, whose reply is addressed back through
        // inbox.name(); the user_data given here returns in the reply only when it is a JSON
        // object.
        msg_routine_server::instance()->push_message(orlo_core_msg::routing_name,
                                                     message_text(msg, param, inbox.name(), user_data));
        return inbox.wait();
    }
    Json::Value login(const std::string& passport, const std::string& password) {
        Json::Value param;
        param["username"] = passport;
        // The password is converted with utf8_to_ansi and sent as its MD5 string, the form the
        // service accepts for the seeded passwords, including the non-ASCII one the first test
        // signs in with.
        param["password"] = md5_string(utf8_to_ansi(password));
        return call(orlo_core_msg::account_login, param);
    }
    // Nothing waits here because set_auth sends no reply; a call pushed afterwards still signs
    // with the new credentials, as the ordering test in orlo_core_test checks.
    void set_auth(const Json::Value& data) {
        msg_routine_server::instance()->push_message(
            orlo_core_msg::routing_name, message_text(orlo_core_msg::set_auth, data, inbox.name()));
    }
    // Only members that carry a value are added, so sms(5, "", token) sends
    // {"type":5,"temp_token":token} with no phone or user_id member at all.
    Json::Value sms(int type, const std::string& phone, const std::string& temp_token = "", int user_id = 0) {
        Json::Value param;
        param["type"] = type;
        if (!phone.empty()) param["phone"] = phone;
        if (!temp_token.empty()) param["temp_token"] = temp_token;
        if (user_id) param["user_id"] = user_id;
        return call(orlo_core_msg::get_sms_captcha, param);
    }

    test_inbox inbox{"login_it_inbox"};
    std::unique_ptr<orlo_core> core;
};

// Parses JSON text for params, user_data and expected replies.
Json::Value obj(const char* text) {
    return json_parse(text);
}

}  // namespace

// Covers wrong and right passwords, then an SSO token requested with the session the right one
// opens.
TEST_F(LoginIntegration, PasswordLoginThenSingleSignOn) {
    Json::Value reply = login("alice", "wrong");
    EXPECT_EQ(reply["msg"], orlo_core_msg::account_login_response);
    EXPECT_EQ(reply["param"]["code"], "10805");
    EXPECT_FALSE(reply["param"]["msg"].asString().empty());

    // This password is sent as given, not hashed, and the request's user_data object still comes
    // back unchanged in the reply.
    reply = call(orlo_core_msg::account_login, obj(R"({"username":"alice","password":"x"})"),
                 obj(R"({"try":2})"));
    EXPECT_EQ(reply["param"]["code"], "10805");
    EXPECT_EQ(reply["user_data"], obj(R"({"try":2})"));

    reply = login("alice", "密码1");
    // ASSERT stops the test here because the later steps need the session data of a successful
    // sign-in.
    ASSERT_EQ(reply["param"]["code"], "10200") << reply;
    const Json::Value data = reply["param"]["data"];
    EXPECT_EQ(data["user_id"].asInt(), 501);
    EXPECT_FALSE(data["token"].asString().empty());

    // The login reply's data becomes the core's credentials, which get_sso_token then signs with.
    set_auth(data);
    reply = call(orlo_core_msg::get_sso_token, Json::Value(), obj(R"({"redirect_url":"https://web/x"})"));
    EXPECT_EQ(reply["param"]["code"], "10200") << reply;
    EXPECT_FALSE(reply["param"]["data"]["temp_token"].asString().empty());
    EXPECT_EQ(reply["user_data"], obj(R"({"redirect_url":"https://web/x"})"));
}

TEST_F(LoginIntegration, StaleCredentialsAnswer20003AndReleaseSendsNone) {
    // set_auth accepts a token the service never issued; only the next signed call meets the
    // service's refusal, 20003.
    set_auth(obj(R"({"token":"not-a-session","open_id":"x","user_id":501})"));
    Json::Value reply = call(orlo_core_msg::get_sso_token, Json::Value(), obj("[1]"));
    EXPECT_EQ(reply["param"]["code"], "20003");
    // The member is present but null because the given user_data is an array, and only objects are
    // echoed.
    EXPECT_TRUE(reply.isMember("user_data"));
    EXPECT_TRUE(reply["user_data"].isNull());

    // release_core sends no reply, so its reply address does not matter; afterwards the call signs
    // with empty credentials and is still refused.
    msg_routine_server::instance()->push_message(
        orlo_core_msg::routing_name, message_text(orlo_core_msg::release_core, Json::Value(), "x"));
    reply = call(orlo_core_msg::get_sso_token);
    EXPECT_EQ(reply["param"]["code"], "20003");
}

TEST_F(LoginIntegration, SmsLogin) {
    EXPECT_EQ(sms(2, "13800000001")["param"]["code"], "10200");
    const std::string code = sms_code("13800000001", 2);
    ASSERT_FALSE(code.empty());

    Json::Value param;
    param["phone"] = "13800000001";
    // Chooses a captcha that cannot equal the issued one: "000000", or "111111" when the real code
    // is exactly "000000".
    param["captcha"] = "000000" == code ? "111111" : "000000";
    // The wrong captcha is refused with 10816 without using up the issued code, since that code
    // succeeds right after.
    EXPECT_EQ(call(orlo_core_msg::quick_login, param)["param"]["code"], "10816");
    param["captcha"] = code;
    const Json::Value reply = call(orlo_core_msg::quick_login, param);
    EXPECT_EQ(reply["msg"], orlo_core_msg::quick_login_response);
    EXPECT_EQ(reply["param"]["code"], "10200") << reply;
    EXPECT_EQ(reply["param"]["data"]["user_id"].asInt(), 501);
}

TEST_F(LoginIntegration, DeviceVerificationAfterPasswordLogin) {
    Json::Value reply = login("bob", "pw-bob");
    // bob is seeded with require_device_verify, so a correct password answers 10807 with a
    // temp_token instead of a session.
    ASSERT_EQ(reply["param"]["code"], "10807") << reply;
    const std::string temp_token = reply["param"]["data"]["temp_token"].asString();
    ASSERT_FALSE(temp_token.empty());

    // The code goes to the account's phone; the window sends no phone for it.
    EXPECT_EQ(sms(5, "", temp_token)["param"]["code"], "10200");
    // The code is looked up under bob's seeded phone, which the request never named.
    const std::string code = sms_code("13800000002", 5);
    ASSERT_FALSE(code.empty());
    Json::Value param;
    param["captcha"] = code;
    param["temp_token"] = temp_token;
    reply = call(orlo_core_msg::validate_login, param);
    EXPECT_EQ(reply["msg"], orlo_core_msg::validate_login_response);
    EXPECT_EQ(reply["param"]["code"], "10200") << reply;
    EXPECT_EQ(reply["param"]["data"]["user_id"].asInt(), 502);
}

TEST_F(LoginIntegration, PhoneBindingAtLogin) {
    Json::Value reply = login("carol", "pw-carol");
    // carol is seeded with require_phone_bind and no phone, so the login answers 10806 with a
    // temp_token and the number bound here is new.
    ASSERT_EQ(reply["param"]["code"], "10806") << reply;
    const std::string temp_token = reply["param"]["data"]["temp_token"].asString();

    EXPECT_EQ(sms(3, "13800000003", temp_token)["param"]["code"], "10200");
    Json::Value param;
    param["captcha"] = sms_code("13800000003", 3);
    param["phone"] = "13800000003";
    param["temp_token"] = temp_token;
    reply = call(orlo_core_msg::bind_login, param);
    EXPECT_EQ(reply["msg"], orlo_core_msg::bind_login_response);
    EXPECT_EQ(reply["param"]["code"], "10200") << reply;
    EXPECT_EQ(reply["param"]["data"]["user_id"].asInt(), 503);
}

TEST_F(LoginIntegration, WeChatLoginWithPhoneBinding) {
    // The service mints a third-party token for the seeded WeChat user, who has no password or
    // phone.
    const std::string token =
        control("POST", "/__control/wechat/token", R"({"passport":"dave"})")["token"].asString();
    ASSERT_FALSE(token.empty());
    Json::Value param;
    param["token"] = token;
    Json::Value reply = call(orlo_core_msg::third_login, param);
    // With no phone on the account, the third-party login also answers 10806 and asks for a
    // binding.
    ASSERT_EQ(reply["param"]["code"], "10806") << reply;
    const std::string temp_token = reply["param"]["data"]["temp_token"].asString();

    EXPECT_EQ(sms(15, "13800000004", temp_token)["param"]["code"], "10200");
    param["captcha"] = sms_code("13800000004", 15);
    param["phone"] = "13800000004";
    // param still holds the third-party token from the first call, so the bind sends token,
    // captcha and phone together.
    reply = call(orlo_core_msg::bind_third_login, param);
    EXPECT_EQ(reply["msg"], orlo_core_msg::bind_third_login_response);
    EXPECT_EQ(reply["param"]["code"], "10200") << reply;
    EXPECT_EQ(reply["param"]["data"]["user_id"].asInt(), 504);

    // A used token signs in no more.
    reply = call(orlo_core_msg::third_login, param);
    // 60000 is the client's own failure code, so ruling it out shows the service itself refused
    // the used token.
    EXPECT_NE(reply["param"]["code"], "10200");
    EXPECT_NE(reply["param"]["code"], "60000");
}

TEST_F(LoginIntegration, SecondLevelPasswordSetAndChanged) {
    Json::Value reply = login("alice", "密码1");
    ASSERT_EQ(reply["param"]["code"], "10200");
    set_auth(reply["param"]["data"]);

    // The code goes to alice's seeded phone, found from user_id 501 alone; the session stored by
    // set_auth signs both second-level password calls.
    EXPECT_EQ(sms(10, "", "", 501)["param"]["code"], "10200");
    Json::Value param;
    param["captcha"] = sms_code("13800000001", 10);
    param["l2_password"] = md5_string("123456");
    EXPECT_EQ(call(orlo_core_msg::set_l2_pswd, param)["param"]["code"], "10200");

    // Cleared so the captcha used by the set call is not sent again with the change.
    param = Json::Value();
    param["old_l2_password"] = md5_string("bad");
    param["l2_password"] = md5_string("654321");
    reply = call(orlo_core_msg::change_l2_pswd, param);
    // A wrong old password must be refused by the service, not fail in the exchange, hence both
    // checks.
    EXPECT_NE(reply["param"]["code"], "10200");
    EXPECT_NE(reply["param"]["code"], "60000");
    param["old_l2_password"] = md5_string("123456");
    EXPECT_EQ(call(orlo_core_msg::change_l2_pswd, param)["param"]["code"], "10200");
}

TEST_F(LoginIntegration, VersionCheckAndAdvertisement) {
    // The seed's latest version is newer than the one sent, and its flag of 2 comes back in data.
    Json::Value reply = call(orlo_core_msg::check_update, obj(R"({"current_version":"1.0.0.1"})"));
    EXPECT_EQ(reply["msg"], orlo_core_msg::check_update_response);
    EXPECT_EQ(reply["param"]["code"], "10200") << reply;
    EXPECT_EQ(reply["param"]["data"]["flag"].asInt(), 2);

    // user_data given with get_ad comes back unchanged beside the service's config object.
    reply = call(orlo_core_msg::get_ad, Json::Value(), obj(R"({"slot":"left"})"));
    EXPECT_EQ(reply["param"]["code"], "10200") << reply;
    EXPECT_TRUE(reply["param"]["data"].isObject());
    EXPECT_EQ(reply["user_data"], obj(R"({"slot":"left"})"));
}

TEST_F(LoginIntegration, AFailedExchangeReplies60000) {
    orlo_core_config config;
    config.api_host = "https://127.0.0.1:1";  // nothing listens there
    config.identity = {settings().app_id, settings().app_key, "p", "pc"};
    // Destroying the fixture's core first means only the new core, pointed at the closed port,
    // exists when the request is pushed.
    core.reset();
    core = std::make_unique<orlo_core>(config);
    const Json::Value reply = call(orlo_core_msg::get_qr_code, Json::Value(), obj(R"({"n":1})"));
    // Compared whole: on a failed exchange the param carries only code 60000 and the operation's
    // failure text, with no data member.
    EXPECT_EQ(reply["param"], obj(R"({"code":"60000","msg":"获取二维码失败"})"));
    EXPECT_EQ(reply["user_data"], obj(R"({"n":1})"));
}

// A sign-in request uses up the code or token it carries: once sent, a lost or
// late answer is a failure the user sees, never a second request.
TEST_F(LoginIntegration, SignInRequestsThatUseUpACodeAreSentOnce) {
    // Each case names the message and its param, the service path to fault, the fault as a JSON
    // member fragment, and the failure text the reply must carry.
    struct sign_in_case {
        const char* msg;
        const char* param;
        const char* path;
        const char* fault;
        const char* text;
    };
    // Most cases drop the answer; the delayed quick_login case makes the answer arrive too late,
    // so both a lost and a late answer must end in a single request.
    const sign_in_case cases[] = {
        {orlo_core_msg::account_login, R"({"username":"alice","password":"x"})", "/loginServer/login",
         R"("drop":true)", "登录失败"},
        {orlo_core_msg::quick_login, R"({"phone":"13800000001","captcha":"123456"})",
         "/loginServer/quickLogin", R"("drop":true)", "快捷登录失败"},
        // The slow answer of the report: past the client's 10 s limit.
        {orlo_core_msg::quick_login, R"({"phone":"13800000001","captcha":"123456"})",
         "/loginServer/quickLogin", R"("delay_ms":12000)", "快捷登录失败"},
        {orlo_core_msg::validate_login, R"({"phone":"13800000002","captcha":"123456","temp_token":"t"})",
         "/loginServer/validatePhone", R"("drop":true)", "快捷登录失败"},
        {orlo_core_msg::third_login, R"({"token":"t"})", "/loginServer/thirdLogin", R"("drop":true)",
         "第三方登录失败"},
        {orlo_core_msg::bind_login, R"({"phone":"13800000003","captcha":"123456","temp_token":"t"})",
         "/loginServer/bind", R"("drop":true)", "绑定手机号（登录）失败"},
        {orlo_core_msg::bind_third_login, R"({"phone":"13800000003","captcha":"123456","token":"t"})",
         "/loginServer/thirdBind", R"("drop":true)", "第三方登录绑定失败"},
        {orlo_core_msg::get_sms_captcha, R"({"type":2,"phone":"13800000001"})",
         "/loginServer/getMobileAuthCode", R"("drop":true)", "获取验证码失败"},
        {orlo_core_msg::query_qr_code_status, R"({"qr_code":"12345"})", "/loginServer/getQRCodeInfo",
         R"("drop":true)", "查询二维码状态失败"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.msg) + " " + c.fault);
        // Taken before the fault is set, so the count below includes only requests made for this
        // case.
        const Json::UInt64 since = control("GET", "/__control/requests?path=/none")["last"].asUInt64();
        // For the first case this posts {"path":"/loginServer/login","times":1,"drop":true}; the
        // fault covers one request, so any retry would show in the log as a second one.
        control("POST", "/__control/faults",
                std::string(R"({"path":")") + c.path + R"(","times":1,)" + c.fault + "}");
        const Json::Value reply = call(c.msg, obj(c.param));
        // Cleared right after the reply so the next case starts with no fault left over.
        control("DELETE", "/__control/faults");
        EXPECT_EQ(reply["param"], obj((std::string(R"({"code":"60000","msg":")") + c.text + "\"}").c_str()));
        // The reply comes after the client's last attempt, so every request it made is logged.
        const Json::Value sent = control(
            "GET", "/__control/requests?since=" + std::to_string(since) + "&path=" + c.path)["requests"];
        // Exactly one logged request shows the client sent this request once and did not retry.
        EXPECT_EQ(sent.size(), 1u) << sent;
    }
}

// Members are destroyed in reverse order, so listener goes before window, and both before the
// parent's core and inbox.
class QrLoginIntegration : public LoginIntegration {
protected:
    QrLoginIntegration() : listener(std::make_unique<qr_status_listener>()) {}

    // EXPECT rather than ASSERT because the helper returns a value; on failure the code is empty,
    // which callers check.
    std::string new_qr_code() {
        const Json::Value reply = call(orlo_core_msg::get_qr_code);
        EXPECT_EQ(reply["param"]["code"], "10200") << reply;
        return reply["param"]["data"]["code"].asString();
    }
    // Calls the listener directly, not through the router; "stop" is sent without a code.
    void listen(const std::string& operate, const std::string& code = "") {
        Json::Value param;
        param["operate"] = operate;
        if (!code.empty()) param["code"] = code;
        listener->on_listen(param);
    }

    fake_login_window window;
    std::unique_ptr<qr_status_listener> listener;
};

TEST_F(QrLoginIntegration, ScanThenConfirmReachesTheLoginWindow) {
    const std::string code = new_qr_code();
    ASSERT_FALSE(code.empty());
    Json::Value param;
    param["qr_code"] = code;
    // Before any scan a direct status query answers 10410, the same status the listener reports
    // first.
    EXPECT_EQ(call(orlo_core_msg::query_qr_code_status, param)["param"]["code"], "10410");

    listen("start", code);
    // Each status change reaches the window as one answer: 10410 on start, 10411 after the scan,
    // 10200 with the session after the confirm.
    EXPECT_EQ(window.wait_answer()["code"], "10410");
    control("POST", "/__control/qr/scan", R"({"code":")" + code + R"(","passport":"alice"})");
    EXPECT_EQ(window.wait_answer()["code"], "10411");
    control("POST", "/__control/qr/confirm", R"({"code":")" + code + R"("})");
    const Json::Value confirmed = window.wait_answer();
    EXPECT_EQ(confirmed["code"], "10200") << confirmed;
    EXPECT_EQ(confirmed["data"]["user_id"].asInt(), 501);
    listen("stop");

    // The confirmed answer signs in like any other.
    set_auth(confirmed["data"]);
    EXPECT_EQ(call(orlo_core_msg::get_sso_token)["param"]["code"], "10200");
}

TEST_F(QrLoginIntegration, ADeadCodeIsReportedAndAnUnknownOneToo) {
    const std::string code = new_qr_code();
    listen("start", code);
    EXPECT_EQ(window.wait_answer()["code"], "10410");
    // Expiring the code on the service makes the listener report 10412.
    control("POST", "/__control/qr/expire", R"({"code":")" + code + R"("})");
    EXPECT_EQ(window.wait_answer()["code"], "10412");
    listen("stop");

    // A code the service never issued gives 10822, both through the listener and through a direct
    // query.
    listen("start", "999");
    EXPECT_EQ(window.wait_answer()["code"], "10822");
    listen("stop");
    Json::Value param;
    param["qr_code"] = "999";
    EXPECT_EQ(call(orlo_core_msg::query_qr_code_status, param)["param"]["code"], "10822");
}

TEST_F(QrLoginIntegration, StopEndsAPollTheServiceHolds) {
    const std::string code = new_qr_code();
    listen("start", code);
    EXPECT_EQ(window.wait_answer()["code"], "10410");
    // The next request tells the service "10410" and is held for a minute.
    ASSERT_TRUE(test_support::eventually([&] {
        // Polls the request log until a delayed status request for this code carrying 10410
        // appears, so stop is sent while the service is holding it.
        const Json::Value log = control("GET", "/__control/requests?path=/loginServer/getQRCodeInfoDelay");
        for (const auto& e : log["requests"]) {
            const std::string query = e["query"].asString();
            if (query.find("code=" + code) != std::string::npos &&
                query.find("status=10410") != std::string::npos)
                return true;
        }
        return false;
    }));
    listen("stop");  // returns once the poll thread has ended
    EXPECT_FALSE(listener->polling());
    // The scan changes the status on the service; with no answer reaching the window, the ended
    // poll reported nothing afterwards.
    control("POST", "/__control/qr/scan", R"({"code":")" + code + R"(","passport":"alice"})");
    EXPECT_EQ(window.pending(), 0u);
}
