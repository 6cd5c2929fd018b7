// Sign-in flows as the login windows drive them.
#include "service_client.h"
#include "test_seed.h"

#include <gtest/gtest.h>

#include <future>
#include <regex>
#include <set>

namespace service_test {
namespace {

// Reseeds the service before every test, so codes, trusted devices and passwords one test changes
// never reach the next.
class account : public ::testing::Test {
protected:
    void SetUp() override { c.reseed(test_seed); }
    // Which fields an SMS request takes depends on its type, as the tests below show.
    Json::Value sms(const pairs& p) { return c.signed_post("/loginServer/getMobileAuthCode", p); }
    client c{shared_service()};
};

// Builds the JSON objects sent to control calls; a repeated name keeps its last value.
Json::Value obj(std::initializer_list<std::pair<const char*, Json::Value>> members) {
    Json::Value v(Json::objectValue);
    for (const auto& [k, val] : members) v[k] = val;
    return v;
}

TEST_F(account, password_sign_in_gives_credentials_that_open_the_account) {
    session s = c.login("alice", "alice-pass");
    ASSERT_FALSE(s.token.empty());
    // The seed gives the account alice the id 501.
    EXPECT_EQ(s.user_id, 501);
    Json::Value info = c.call(s, "/user/get", {});
    ASSERT_EQ(info["code"].asString(), "10200");
    EXPECT_EQ(info["data"]["userId"].asInt64(), 501);
    EXPECT_FALSE(info["data"]["rootDirId"].asString().empty());
    EXPECT_EQ(info["data"]["nickName"].asString(), "Alice");
    EXPECT_TRUE(info["data"]["privilege"]["maxUploadFileSize"].isIntegral());
    // The seeded quota must leave room above what is used.
    EXPECT_GT(info["data"]["userQuota"].asInt64(), info["data"]["userQuotaUsed"].asInt64());
    // The phone number signs in too.
    EXPECT_FALSE(c.login("13900000001", "alice-pass").token.empty());
}

TEST_F(account, device_verification_by_sms_trusts_the_device) {
    // Sent raw rather than through c.login so the answer's code, temp_token and phone can be read.
    // The password goes as its md5 hex.
    Json::Value r = c.signed_post("/loginServer/login", {{"passport", "bob"}, {"password", md5("bob-pass")}});
    ASSERT_EQ(r["code"].asString(), "10807");
    std::string temp = r["data"]["temp_token"].asString();
    ASSERT_EQ(r["data"]["phone"].asString(), "13900000002");
    ASSERT_EQ(sms({{"phone", "13900000002"}, {"temp_token", temp}, {"type", "5"}})["code"].asString(),
              "10200");
    // last_sms reads the code the service recorded for that phone.
    std::string code = c.last_sms("13900000002");
    ASSERT_EQ(code.size(), 6u);
    pairs verify{{"captcha", "000000"}, {"phone", "13900000002"}, {"temp_token", temp}};
    // A wrong captcha is refused first; the real code is then put into the same first pair.
    EXPECT_EQ(c.signed_post("/loginServer/validatePhone", verify)["code"].asString(), "10816");
    verify[0].second = code;
    Json::Value ok = c.signed_post("/loginServer/validatePhone", verify);
    ASSERT_EQ(ok["code"].asString(), "10200");
    EXPECT_FALSE(ok["data"]["token"].asString().empty());
    // The same device signs in directly now; another one is asked again.
    EXPECT_FALSE(c.login("bob", "bob-pass").token.empty());
    // Changing platform makes the client look like another device, and login then gives no token.
    c.platform = "another machine";
    EXPECT_TRUE(c.login("bob", "bob-pass").token.empty());
}

TEST_F(account, phone_binding_at_sign_in) {
    Json::Value r =
        c.signed_post("/loginServer/login", {{"passport", "carol"}, {"password", md5("carol-pass")}});
    ASSERT_EQ(r["code"].asString(), "10806");
    std::string temp = r["data"]["temp_token"].asString();
    // A malformed phone is refused before any code is sent.
    EXPECT_EQ(sms({{"phone", "123"}, {"temp_token", temp}, {"type", "3"}})["code"].asString(), "10004");
    ASSERT_EQ(sms({{"phone", "13900000009"}, {"temp_token", temp}, {"type", "3"}})["code"].asString(),
              "10200");
    Json::Value ok = c.signed_post(
        "/loginServer/bind",
        {{"captcha", c.last_sms("13900000009")}, {"phone", "13900000009"}, {"temp_token", temp}});
    // string_of prints the whole answer when the binding fails.
    ASSERT_EQ(ok["code"].asString(), "10200") << string_of(ok);
    EXPECT_FALSE(c.login("carol", "carol-pass").token.empty());
}

TEST_F(account, sms_sign_in_and_the_pair_sets_of_sms_codes) {
    // Type 2 with only a phone, and no temp_token, starts a sign-in by SMS code.
    ASSERT_EQ(sms({{"phone", "13900000001"}, {"type", "2"}})["code"].asString(), "10200");
    std::string code = c.last_sms("13900000001");
    pairs quick{{"captcha", code}, {"phone", "13900000001"}};
    Json::Value ok = c.signed_post("/loginServer/quickLogin", quick);
    ASSERT_EQ(ok["code"].asString(), "10200");
    EXPECT_EQ(ok["data"]["user_id"].asInt64(), 501);
    EXPECT_EQ(c.signed_post("/loginServer/quickLogin", quick)["code"].asString(), "10816")
        << "a code works once";

    // Each type has its own pair set; an unknown type sends an empty body.
    EXPECT_EQ(c.post("/loginServer/getMobileAuthCode", "")["code"].asString(), "10004");
    // Type 2 with an extra temp_token is refused, since each type accepts only its own set of
    // fields.
    EXPECT_EQ(sms({{"phone", "13900000001"}, {"temp_token", "x"}, {"type", "2"}})["code"].asString(),
              "10004");
    EXPECT_EQ(sms({{"type", "10"}, {"user_id", "501"}})["code"].asString(), "10200");
    // Codes sent to the phone come back in order. Index 0 is the type-2 code; the refused requests
    // sent nothing, and the type-10 code for user 501 went to the same phone, so it is index 1.
    EXPECT_EQ(c.control_get("sms?phone=13900000001")["codes"][1]["type"].asInt(), 10);
}

TEST_F(account, qr_sign_in_follows_the_long_poll) {
    Json::Value qr = c.signed_get("/loginServer/getQRCode", {});
    ASSERT_EQ(qr["code"].asString(), "10200");
    std::string code = qr["data"]["code"].asString();
    ASSERT_FALSE(code.empty());
    EXPECT_FALSE(qr["data"]["url"].asString().empty());

    // The poll signs app_id, code, platform, status and timestamp, without org_channel.
    auto poll = [&](const std::string& status) {
        // The sign is built by hand: the pairs in the order given joined as k=v with &, then md5
        // of that text with app_key appended. The sign pair itself is added after and is not
        // signed.
        pairs p{{"app_id", c.app_id}, {"code", code}, {"platform", c.platform}};
        if (!status.empty()) p.emplace_back("status", status);
        p.emplace_back("timestamp", c.stamp());
        std::string text;
        for (const auto& [k, v] : p) text += (text.empty() ? "" : "&") + k + "=" + v;
        p.emplace_back("sign", md5(text + c.app_key));
        return c.get("/loginServer/getQRCodeInfoDelay?" + form(p));
    };
    // With no status the poll answers the current state at once.
    EXPECT_EQ(poll("")["code"].asString(), "10410");
    // Passing the last seen status makes the poll wait for a change, so it runs on another thread
    // while the control call moves the code on.
    auto scanned = std::async(std::launch::async, [&] { return poll("10410"); });
    c.control("qr/scan", obj({{"code", code}, {"passport", "alice"}}));
    EXPECT_EQ(scanned.get()["code"].asString(), "10411");
    auto confirmed = std::async(std::launch::async, [&] { return poll("10411"); });
    c.control("qr/confirm", obj({{"code", code}}));
    Json::Value done = confirmed.get();
    ASSERT_EQ(done["code"].asString(), "10200");
    session s{done["data"]["token"].asString(), done["data"]["open_id"].asString(),
              done["data"]["user_id"].asInt64()};
    EXPECT_EQ(c.call(s, "/user/get", {})["code"].asString(), "10200");
    // Nothing changes within the poll window: the same state comes back.
    EXPECT_EQ(poll("10200")["code"].asString(), "10200");

    // A code that is left alone dies; an unknown one is refused.
    std::string other = c.signed_get("/loginServer/getQRCode", {})["data"]["code"].asString();
    // poll captures code by reference, so later polls ask about the new code.
    code = other;
    // Moves the service's clock ten minutes (600000 ms) ahead so the untouched code expires.
    c.control("clock", obj({{"advance_ms", Json::Int64(10 * 60 * 1000)}}));
    EXPECT_EQ(poll("10410")["code"].asString(), "10412")
        << "timestamps are still checked against the real clock";
    // Later requests see real time again.
    c.control("clock", obj({{"reset", true}}));
    code = "42";
    EXPECT_EQ(poll("")["code"].asString(), "10822");
    // The expired code stays expired after the clock reset, also on the non-waiting endpoint.
    EXPECT_EQ(c.signed_get("/loginServer/getQRCodeInfo", {{"code", other}})["code"].asString(), "10412");
}

// scripts/run.sh's one-line scan: the code on show (the newest that waits) is
// scanned and confirmed by the user named.
TEST_F(account, qr_approve_signs_in_with_the_newest_waiting_code) {
    int status = 0;
    // post with a status out-parameter exposes the HTTP 404 when nothing waits.
    c.post("/__control/qr/approve", R"({"passport": "alice"})", "application/json", &status);
    EXPECT_EQ(status, 404) << "no code waits";
    const std::string older = c.signed_get("/loginServer/getQRCode", {})["data"]["code"].asString();
    const std::string newer = c.signed_get("/loginServer/getQRCode", {})["data"]["code"].asString();
    ASSERT_FALSE(older.empty());
    ASSERT_NE(older, newer);
    c.post("/__control/qr/approve", R"({"passport": "nobody"})", "application/json", &status);
    EXPECT_EQ(status, 404) << "unknown user";
    const Json::Value approved = c.control("qr/approve", obj({{"passport", "alice"}}));
    ASSERT_TRUE(approved["ok"].asBool()) << string_of(approved);
    // Of two waiting codes, the newer one is approved.
    EXPECT_EQ(approved["code"].asString(), newer);
    const Json::Value done = c.signed_get("/loginServer/getQRCodeInfo", {{"code", newer}});
    ASSERT_EQ(done["code"].asString(), "10200") << string_of(done);
    EXPECT_EQ(done["data"]["user_id"].asInt64(), 501);
    session s{done["data"]["token"].asString(), done["data"]["open_id"].asString(), 501};
    EXPECT_EQ(c.call(s, "/user/get", {})["code"].asString(), "10200");
    // The older code is left waiting, untouched by the approval.
    EXPECT_EQ(c.signed_get("/loginServer/getQRCodeInfo", {{"code", older}})["code"].asString(), "10410");
}

TEST_F(account, wechat_page_hands_a_token_only_to_the_web_host) {
    std::string base = "https://127.0.0.1:" + std::to_string(c.port);
    // Both fromurl and backurl point back at the local service.
    std::string page = "/new/v2/wechat/orlo/login.do?channelId=344&fromurl=" + base +
                       "/loginServer/thirdLogin&backurl=" + base + "/page/thirdLoginError&self_redirect=true";
    std::string html = c.get(page).asString();
    std::smatch m;
    std::string alice_link =
        R"(id="wechat_501" href=")" + base + R"(/loginServer/thirdLogin\?token=([0-9a-f]+))";
    // The page links one entry per seeded account; wechat_501 is alice's, and the regex captures
    // the token in its href.
    ASSERT_TRUE(std::regex_search(html, m, std::regex(alice_link))) << html;
    Json::Value ok = c.signed_post("/loginServer/thirdLogin", {{"token", m[1].str()}});
    EXPECT_EQ(ok["code"].asString(), "10200");

    // Carol has no phone: bind one with a type-15 code.
    c.control("wechat/auto", obj({{"passport", "carol"}}));
    // The raw connection returns the 302 itself, so its Location can be read.
    auto res = c.connect()->Get(page.c_str());
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 302);
    std::string location = res->get_header_value("Location");
    ASSERT_EQ(location.rfind(base + "/loginServer/thirdLogin?token=", 0), 0u) << location;
    // The token is everything after "token="; the +6 skips that text.
    std::string token = location.substr(location.find("token=") + 6);
    Json::Value bind = c.signed_post("/loginServer/thirdLogin", {{"token", token}});
    // The same answer as carol's password sign-in, with a temp_token for the SMS request.
    ASSERT_EQ(bind["code"].asString(), "10806");
    ASSERT_EQ(sms({{"phone", "13900000007"},
                   {"temp_token", bind["data"]["temp_token"].asString()},
                   {"type", "15"}})["code"]
                  .asString(),
              "10200");
    Json::Value bound =
        c.signed_post("/loginServer/thirdBind",
                      {{"captcha", c.last_sms("13900000007")}, {"phone", "13900000007"}, {"token", token}});
    EXPECT_EQ(bound["code"].asString(), "10200") << string_of(bound);

    int status = 0;
    // A fromurl on another host is refused with 400, so no token leaves for it.
    c.get("/new/v2/wechat/orlo/login.do?fromurl=https://example.com/loginServer/thirdLogin", &status);
    EXPECT_EQ(status, 400);
}

TEST_F(account, single_sign_on_opens_pages_of_the_site_once) {
    session s = c.login("alice", "alice-pass");
    Json::Value r = c.signed_post(
        "/loginServer/web/loginToken",
        {{"access_token", s.token}, {"open_id", s.open_id}, {"user_id", std::to_string(s.user_id)}});
    ASSERT_EQ(r["code"].asString(), "10200");
    std::string temp = r["data"]["temp_token"].asString();
    std::string target = "https://127.0.0.1:" + std::to_string(c.port) + "/vip";
    // The temp token and target are URL-encoded, since the target holds its own scheme, colon and
    // slashes.
    std::string url = "/loginServer/web/ssoLogin/?temp_token=" + encode(temp) + "&redirect=" + encode(target);
    auto first = c.connect()->Get(url.c_str());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 302);
    EXPECT_EQ(first->get_header_value("Location"), target);
    // A second use of the same temp token is forbidden.
    EXPECT_EQ(c.connect()->Get(url.c_str())->status, 403);
    // Empty credentials (after a log-out) are refused.
    EXPECT_EQ(c.signed_post("/loginServer/web/loginToken",
                            {{"access_token", ""}, {"open_id", ""}, {"user_id", "0"}})["code"]
                  .asString(),
              "20003");
}

TEST_F(account, second_level_password_guards_the_private_area) {
    session s = c.login("alice", "alice-pass");
    // The seed gives alice a second-level password, with the private area not shown.
    Json::Value info = c.call(s, "/user/hideInfo", {});
    EXPECT_EQ(info["data"]["hasL2Pwd"].asInt(), 1);
    EXPECT_EQ(info["data"]["hidden"].asInt(), 0);
    std::string root = c.call(s, "/user/get", {})["data"]["rootDirId"].asString();
    // Lists the names on the first page (up to 50, by name) of the root folder.
    auto names = [&] {
        std::set<std::string> out;
        Json::Value page = c.call(s, "/fs/dir/resources",
                                  {{"parent_id", root},
                                   {"page", "1"},
                                   {"limit", "50"},
                                   {"order", "name"},
                                   {"desc", "0"},
                                   {"model", "1"}});
        for (const auto& it : page["data"]["data"]) out.insert(it["name"].asString());
        return out;
    };
    EXPECT_FALSE(names().count("Secret"));
    // A wrong second-level password is refused, and nothing is shown.
    EXPECT_EQ(c.call(s, "/user/fileHide", {{"l2_pwd", md5("000000")}, {"hidden", "1"}})["code"].asString(),
              "10830");
    EXPECT_EQ(c.call(s, "/user/fileHide", {{"l2_pwd", md5("246810")}, {"hidden", "1"}})["code"].asString(),
              "10200");
    EXPECT_TRUE(names().count("Secret"));
    // Hiding the area again needs no password: an empty l2_pwd is accepted with hidden 0.
    EXPECT_EQ(c.call(s, "/user/fileHide", {{"l2_pwd", ""}, {"hidden", "0"}})["code"].asString(), "10200");
    EXPECT_FALSE(names().count("Secret"));

    // Change it, then set a new one with an SMS code after forgetting it.
    pairs change{{"password", md5("135790")}, {"password_old", md5("999999")}, {"user_id", "501"}};
    // change[1] is password_old: a wrong old password first, then the seeded one.
    EXPECT_EQ(c.signed_post("/loginServer/uptL2Pwd", change)["code"].asString(), "10830");
    change[1].second = md5("246810");
    EXPECT_EQ(c.signed_post("/loginServer/uptL2Pwd", change)["code"].asString(), "10200");
    // Type 10 keyed by user id sends the code to alice's phone, where last_sms reads it.
    ASSERT_EQ(sms({{"type", "10"}, {"user_id", "501"}})["code"].asString(), "10200");
    pairs set{{"captcha", c.last_sms("13900000001")}, {"password", md5("112233")}, {"user_id", "501"}};
    EXPECT_EQ(c.signed_post("/loginServer/setL2Pwd", set)["code"].asString(), "10200");
    // The password set by SMS code now opens the private area.
    EXPECT_EQ(c.call(s, "/user/fileHide", {{"l2_pwd", md5("112233")}, {"hidden", "1"}})["code"].asString(),
              "10200");
}

}  // namespace
}  // namespace service_test
