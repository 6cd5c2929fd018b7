// Golden request texts: every expected text below is written out by hand,
// the digests were computed with an independent MD5 tool over the sign text
// shown next to them followed by the key.
#include "api/api_request.h"
#include "messages/orlo_core.h"

#include <gtest/gtest.h>

namespace {

// Test values are chosen so that the sent text shows which characters get percent-encoded.
const std::string kAppId = "0123456789abcdef0123456789abcdef";
const std::string kKey = "AbCdEfGhIjKlMnOpQrStUvWxYz0123456789+/==";
// The semicolons, the space and the slash of this text are what kPlatformSent carries as %3B, %20
// and %2F, while '-' and '.' pass unchanged.
const std::string kPlatform =
    "0123456789abcdef0123456789abcdef;1.0.0.1;AA-BB-CC-DD-EE-FF;pc;host name;Debian GNU/Linux 12";
// The literal is split mid-escape, so the joined pieces read "...Debian%20GNU%2FLinux%2012".
const std::string kPlatformSent =
    "0123456789abcdef0123456789abcdef%3B1.0.0.1%3BAA-BB-CC-DD-EE-FF%3Bpc%3Bhost%20name%3BDebian%20GNU%"
    "2FLinux%"
    "2012";
// The fixed clock returns 1700000000 seconds; the timestamp is that count in milliseconds, so
// three zeros are appended.
const std::string kTs = "1700000000000";
// The prefix shared by requests whose own keys all sort after org_channel; cases with a key such
// as captcha, which sorts between app_id and org_channel, spell the head out themselves.
const std::string kHead = "app_id=" + kAppId + "&org_channel=pc";

// Builds from the app id, the signing key, the platform text and the channel, with a clock that
// always returns the same second, so every golden text and sign below can be reproduced.
request_builder fixed_builder() {
    return request_builder({kAppId, kKey, kPlatform, "pc"}, [] { return int64_t{1700000000}; });
}

// A token with a space, an open id with '+', '/' and '=', and user id 42, so the cases show how
// credentials are encoded: "tok%201", "oid%2B%2F%3D1", "user_id=42".
api_credentials sample_credentials() {
    return {"tok 1", "oid+/=1", 42};
}

// One expected request: the built call, whether it goes as GET, its path and its whole sent text;
// an empty text is what the builder yields for a request it will not make.
struct golden_case {
    const char* name;
    api_call call;
    bool get;
    std::string path;
    std::string text;
};

}  // namespace

TEST(SignedRequests, SendTheSortedPairsEncodedWithTheSignOfTheRawValues) {
    const request_builder b = fixed_builder();
    const api_credentials creds = sample_credentials();
    // A negative user id shows that it is written as a signed number, "user_id=-7".
    const api_credentials l2_creds{"x", "y", -7};
    // Each text lists its pairs in ascending key order with the sign last (bind puts captcha
    // before org_channel and temp_token after platform). get_qr_code and activity_config share one
    // sign although their paths differ, so the path takes no part in the sign text. The SMS cases
    // show each type picks its own pairs: type 10 leaves out phone and temp_token but adds
    // user_id, type 5 sends an empty "phone=", and type 7 gives no text.
    const golden_case cases[] = {
        // sign text: app_id=A&org_channel=pc&passport=用户
        // a@example.com&password=e10a...&platform=P&timestamp=T
        {"login", b.login("用户 a@example.com", "e14fcd72fc01736928c70c08a0328de5"), false,
         "/loginServer/login",
         kHead + "&passport=%E7%94%A8%E6%88%B7%20a%40example.com&password=e14fcd72fc01736928c70c08a0328de5" +
             "&platform=" + kPlatformSent + "&timestamp=" + kTs + "&sign=7ff30165cf48ca1f2571216c0815e91f"},
        {"bind", b.bind("123456", "13800000000", "tmp+/="), false, "/loginServer/bind",
         "app_id=" + kAppId + "&captcha=123456&org_channel=pc&phone=13800000000&platform=" + kPlatformSent +
             "&temp_token=tmp%2B%2F%3D&timestamp=" + kTs + "&sign=8949986ca70789ab4b6a4da896ddd52f"},
        {"validate_phone", b.validate_phone("654321", "13900000000", "t2"), false,
         "/loginServer/validatePhone",
         "app_id=" + kAppId + "&captcha=654321&org_channel=pc&phone=13900000000&platform=" + kPlatformSent +
             "&temp_token=t2&timestamp=" + kTs + "&sign=a31597a928a1d1dbfcd48e4e7ae9a818"},
        {orlo_core_msg::quick_login, b.quick_login("111111", "13700000000"), false, "/loginServer/quickLogin",
         "app_id=" + kAppId + "&captcha=111111&org_channel=pc&phone=13700000000&platform=" + kPlatformSent +
             "&timestamp=" + kTs + "&sign=46df3844a4e47b29ec8b68f62f50ba92"},
        {"third_login without token", b.third_login(""), false, "/loginServer/thirdLogin",
         kHead + "&platform=" + kPlatformSent + "&timestamp=" + kTs +
             "&token=&sign=4c2f7a8056f43683b8dad3c2f993621e"},
        {"third_bind", b.third_bind("222222", "13600000000", "wx&1"), false, "/loginServer/thirdBind",
         "app_id=" + kAppId + "&captcha=222222&org_channel=pc&phone=13600000000&platform=" + kPlatformSent +
             "&timestamp=" + kTs + "&token=wx%261&sign=4fb2dde471425d11d2a0034653fdfdfb"},
        // sign text: access_token=tok
        // 1&app_id=A&open_id=oid+/=1&org_channel=pc&platform=P&timestamp=T&user_id=42
        {"web_login_token", b.web_login_token(creds), false, "/loginServer/web/loginToken",
         "access_token=tok%201&app_id=" + kAppId + "&open_id=oid%2B%2F%3D1&org_channel=pc&platform=" +
             kPlatformSent + "&timestamp=" + kTs + "&user_id=42&sign=24c38ed3f250d1874dbbc06bec5638fa"},
        {orlo_core_msg::get_qr_code, b.get_qr_code(), true, "/loginServer/getQRCode",
         kHead + "&platform=" + kPlatformSent + "&timestamp=" + kTs +
             "&sign=b21dd6b417693d3bec9eb8f7f4bb9e2c"},
        {"get_qr_code_info", b.get_qr_code_info("a&b"), true, "/loginServer/getQRCodeInfo",
         "app_id=" + kAppId + "&code=a%26b&org_channel=pc&platform=" + kPlatformSent + "&timestamp=" + kTs +
             "&sign=c63403b13e0713981189bb5858bdfb56"},
        // type 2 never sends a temporary token, whatever the caller holds.
        {"sms type 2", b.get_mobile_auth_code(2, "13800000000", "ignored", 9), false,
         "/loginServer/getMobileAuthCode",
         kHead + "&phone=13800000000&platform=" + kPlatformSent + "&timestamp=" + kTs +
             "&type=2&sign=566de2ecee265b555b5a4217babf14b8"},
        {"sms type 5 without phone", b.get_mobile_auth_code(5, "", "tt", 9), false,
         "/loginServer/getMobileAuthCode",
         kHead + "&phone=&platform=" + kPlatformSent + "&temp_token=tt&timestamp=" + kTs +
             "&type=5&sign=bb86bd9528c3fa3b6e1187e5506156e9"},
        {"sms type 10", b.get_mobile_auth_code(10, "13800000000", "tt", 42), false,
         "/loginServer/getMobileAuthCode",
         kHead + "&platform=" + kPlatformSent + "&timestamp=" + kTs +
             "&type=10&user_id=42&sign=825b48bb09288f66c03e31fd36a8e5a9"},
        {"sms unknown type", b.get_mobile_auth_code(7, "13800000000", "tt", 42), false,
         "/loginServer/getMobileAuthCode", ""},
        {"set_l2_pwd", b.set_l2_pwd(l2_creds, "333333", "0c9669ec677a29edba9daea8a68227df"), false,
         "/loginServer/setL2Pwd",
         "app_id=" + kAppId +
             "&captcha=333333&org_channel=pc&password=0c9669ec677a29edba9daea8a68227df&platform=" +
             kPlatformSent + "&timestamp=" + kTs + "&user_id=-7&sign=4fe9bd31877c6ad0baa830eac9be0d78"},
        {"update_l2_pwd",
         b.update_l2_pwd(l2_creds, "926bb8e6c62c823e63afbd414e9229a7", "0c9669ec677a29edba9daea8a68227df"),
         false, "/loginServer/uptL2Pwd",
         kHead + "&password=926bb8e6c62c823e63afbd414e9229a7&password_old=0c9669ec677a29edba9daea8a68227df" +
             "&platform=" + kPlatformSent + "&timestamp=" + kTs +
             "&user_id=-7&sign=d8b8cd19a6ecdccb80bcbf526185a3e1"},
        {"activity_config", b.activity_config(), false, "/activity/getActivityConfig?type=pc_advert",
         kHead + "&platform=" + kPlatformSent + "&timestamp=" + kTs +
             "&sign=b21dd6b417693d3bec9eb8f7f4bb9e2c"},
        // The long poll has no channel; "status" stands between platform and timestamp.
        {"qr poll, first", b.qr_code_info_delay(123, ""), true, "/loginServer/getQRCodeInfoDelay",
         "app_id=" + kAppId + "&code=123&platform=" + kPlatformSent + "&timestamp=" + kTs +
             "&sign=24848be7af5316a400eae40c69b65d6b"},
        {"qr poll, with status", b.qr_code_info_delay(123, "10411"), true, "/loginServer/getQRCodeInfoDelay",
         "app_id=" + kAppId + "&code=123&platform=" + kPlatformSent + "&status=10411&timestamp=" + kTs +
             "&sign=d5f8f6f291173aef1876e7d0ca3adf7b"},
    };
    // All cases share one loop, so SCOPED_TRACE names the case behind a failed expectation.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Method, path and text are checked separately, so a failure shows which of the three
        // differs.
        EXPECT_EQ(c.call.get, c.get);
        EXPECT_EQ(c.call.path, c.path);
        EXPECT_EQ(c.call.text, c.text);
    }
}

// The clock gives whole seconds, and the timestamp is their decimal text with "000" appended: 1
// gives "1000".
TEST(SignedRequests, TimestampIsWholeSecondsInMilliseconds) {
    int64_t now = 1;
    const request_builder b({kAppId, kKey, kPlatform, "pc"}, [&now] { return now; });
    EXPECT_EQ(b.timestamp(), "1000");
    now = 4102444800;  // beyond 32 bits of milliseconds and of seconds
    EXPECT_EQ(b.timestamp(), "4102444800000");
    // Without a clock the builder reads the real time; only the three trailing zeros can be
    // checked, showing the value is whole seconds in milliseconds.
    const request_builder real({kAppId, kKey, kPlatform, "pc"});
    const std::string ts = real.timestamp();
    ASSERT_GT(ts.size(), 3u);
    EXPECT_EQ(ts.substr(ts.size() - 3), "000");
}

// The digest searched for is the sign get_qr_code carries under kKey in the golden cases; with any
// other key it must not appear.
TEST(SignedRequests, AnotherKeyGivesAnotherSign) {
    const request_builder other({kAppId, "another key", kPlatform, "pc"}, [] { return int64_t{1700000000}; });
    const std::string text = other.get_qr_code().text;
    EXPECT_EQ(text.find("b21dd6b417693d3bec9eb8f7f4bb9e2c"), std::string::npos);
    EXPECT_EQ(text.find("another"), std::string::npos);  // the key itself is never sent
}

// Here the pairs keep a fixed order (platform before the credentials, no timestamp), the uid list
// is joined with a comma sent as %2C, and an empty sid list still yields "file_sids=".
TEST(ImageViewUrl, SignsTheEncodedValuesInFixedOrderWithoutTimestamp) {
    const request_builder b = fixed_builder();
    const auto call = b.image_view_url(sample_credentials(), {}, {"b1", "b2"}, 3);
    ASSERT_TRUE(call.has_value());
    EXPECT_FALSE(call->get);
    EXPECT_EQ(call->path, "/fs/img/view/url");
    EXPECT_EQ(call->text,
              "app_id=" + kAppId + "&org_channel=pc&platform=" + kPlatformSent +
                  "&access_token=tok%201&open_id=oid%2B%2F%3D1&user_id=42&file_sids=&file_uids=b1%2Cb2"
                  "&model=3&sign=756a8dd6c5cbfc4f2fa8378205159bea");
    // With no non-empty id in either list there is nothing to ask, and no call is built.
    EXPECT_FALSE(b.image_view_url(sample_credentials(), {}, {}, 3).has_value());
    EXPECT_FALSE(b.image_view_url(sample_credentials(), {""}, {""}, 3).has_value());
}

// The version query starts with '&' and carries no app id, channel or sign, only platform, local
// version and a fixed type.
TEST(LatestVersion, BeginsWithAmpersandAndCarriesNoIdentity) {
    const api_call call = fixed_builder().latest_version("1.0.0.1");
    EXPECT_FALSE(call.get);
    EXPECT_EQ(call.path, "/ver/getLatestVersion");
    EXPECT_EQ(call.text, "&platform=" + kPlatformSent + "&local_version=1.0.0.1&type=pc_upgrade");
}

// Unsigned calls send the auth pairs first and then the caller's pairs as given ("page" before
// "desc", unsorted), with neither timestamp nor sign.
TEST(UnsignedRequests, AuthPairsThenOwnPairsInGivenOrder) {
    const request_builder b = fixed_builder();
    const api_call call = b.unsigned_call("/fs/dir/resources", sample_credentials(),
                                          {{"parent_id", "a/b"}, {"page", "1"}, {"desc", "-1"}});
    EXPECT_FALSE(call.get);
    EXPECT_EQ(call.text,
              "app_id=" + kAppId + "&org_channel=pc&platform=" + kPlatformSent +
                  "&access_token=tok%201&open_id=oid%2B%2F%3D1&user_id=42&parent_id=a%2Fb&page=1&desc=-1");
    // Empty credentials still send every auth key, with empty token and open id and user id 0.
    EXPECT_EQ(b.auth_text({}), "app_id=" + kAppId + "&org_channel=pc&platform=" + kPlatformSent +
                                   "&access_token=&open_id=&user_id=0");
}

// A POST's url is host plus path, its text going as the body; a GET appends '?' and the text.
TEST(ApiCall, UrlJoinsHostPathAndQuery) {
    const request_builder b = fixed_builder();
    EXPECT_EQ(b.login("", "").url("https://h:1"), "https://h:1/loginServer/login");
    const api_call qr = b.get_qr_code();
    EXPECT_EQ(qr.url("https://h:1"), "https://h:1/loginServer/getQRCode?" + qr.text);
}
