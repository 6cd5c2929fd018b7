// The service must refuse what a real one refuses: a signing or encoding
// mistake of the client has to fail here, not pass.
#include "service_client.h"
#include "test_seed.h"

#include <gtest/gtest.h>

#include <sstream>

namespace service_test {
namespace {

// Every test of the binary talks to one shared service, so each test reseeds it first and starts
// from the same users, tree and sessions.
class signing : public ::testing::Test {
protected:
    void SetUp() override { c.reseed(test_seed); }
    client c{shared_service()};
};

// Alice's login pairs as the client would send them. After signed_pairs they are sorted (app_id,
// org_channel, passport, password, platform, timestamp) and end with the sign pair, which resign
// and the swaps below rely on.
pairs login_pairs(const client& c) {
    return c.signed_pairs({{"passport", "alice"}, {"password", md5("alice-pass")}});
}

// Overwrites the value of every pair with that key. A key that is absent leaves p as it was.
void set(pairs& p, const std::string& key, const std::string& value) {
    for (auto& kv : p)
        if (kv.first == key) kv.second = value;
}

// Drops the last pair (the signature), joins the rest raw as "k=v&k=v" in their current order, and
// appends md5 of that text plus the given key. A row that alters one pair therefore still carries
// a signature matching its pairs, so only the altered rule can make the service refuse it.
std::string resign(const client&, pairs p, const std::string& key) {
    p.pop_back();
    std::string text;
    for (const auto& [k, v] : p) text += (text.empty() ? "" : "&") + k + "=" + v;
    p.emplace_back("sign", md5(text + key));
    return form(p);
}

// Each row breaks exactly one rule and keeps the rest valid, so the returned code shows which
// check refused the body.
TEST_F(signing, signed_calls_are_checked_pair_by_pair) {
    struct row {
        const char* what;
        std::function<std::string(const client&)> body;
        const char* code;
    };
    const std::vector<row> rows{
        {"as the client signs", [](const client& c) { return form(login_pairs(c)); }, "10200"},
        {"wrong application key", [](const client& c) { return resign(c, login_pairs(c), "other-key"); },
         "10002"},
        {"unknown application id",
         [](const client& c) {
             // Re-signed with the real key, so only the application id is unknown.
             pairs p = login_pairs(c);
             set(p, "app_id", "ffffffffffffffffffffffffffffffff");
             return resign(c, p, c.app_key);
         },
         "10001"},
        {"timestamp not whole seconds",
         [](const client& c) {
             // Whole seconds plus 7 ms, for example 12345678 becomes 12345000 + 7 = 12345007,
             // which is not a multiple of 1000.
             pairs p = login_pairs(c);
             set(p, "timestamp", std::to_string(now_ms() / 1000 * 1000 + 7));
             return resign(c, p, c.app_key);
         },
         "10003"},
        {"timestamp an hour old",
         [](const client& c) {
             // An hour back and then rounded down to whole seconds, so the only fault is the
             // timestamp's age.
             pairs p = login_pairs(c);
             set(p, "timestamp", std::to_string((now_ms() - 3600000) / 1000 * 1000));
             return resign(c, p, c.app_key);
         },
         "10003"},
        {"pairs out of order",
         [](const client& c) {
             pairs p = login_pairs(c);
             // Swaps app_id and org_channel without re-signing. The expected 10004 means a broken
             // order is refused as bad pairs, not as a bad signature.
             std::swap(p[0], p[1]);
             return form(p);
         },
         "10004"},
        {"a pair missing",
         [](const client& c) {
             pairs p = login_pairs(c);
             // Index 1 is org_channel. It is removed and the rest re-signed, so the signature
             // holds but a required pair is missing.
             p.erase(p.begin() + 1);
             return resign(c, p, c.app_key);
         },
         "10004"},
        {"sign not last",
         [](const client& c) {
             pairs p = login_pairs(c);
             // Swaps the sign pair with timestamp, the pair before it.
             std::swap(p[p.size() - 1], p[p.size() - 2]);
             return form(p);
         },
         "10002"},
        {"value changed after signing",
         [](const client& c) {
             pairs p = login_pairs(c);
             set(p, "platform", "another device");
             return form(p);
         },
         "10002"},
        {"wrong password",
         [](const client& c) {
             // Signature and pairs are valid; only the password is wrong, so the refusal comes
             // from the login itself.
             return form(c.signed_pairs({{"passport", "alice"}, {"password", md5("x")}}));
         },
         "10805"},
    };
    for (const auto& r : rows) {
        // Every row posts its raw body to the same login path. The answer is printed on failure so
        // a wrong code can be traced.
        Json::Value answer = c.post("/loginServer/login", r.body(c));
        EXPECT_EQ(answer["code"].asString(), r.code) << r.what << ": " << string_of(answer);
    }
}

TEST_F(signing, values_are_signed_raw_and_sent_encoded) {
    // A platform text with blanks, "+", "&" and Chinese: the signature covers
    // the raw text, the wire carries it percent-encoded.
    c.platform = "Linux 6.1 x+y&z=1 中文";
    EXPECT_EQ(
        c.signed_post("/loginServer/login", {{"passport", "alice"}, {"password", md5("alice-pass")}})["code"]
            .asString(),
        "10200");
    // Sent without encoding, "+" reads as a blank and "&" splits the pair: refused.
    pairs p = c.signed_pairs({{"passport", "alice"}, {"password", md5("alice-pass")}});
    // Only platform goes out unencoded; every other value is encoded as usual.
    std::string raw;
    for (const auto& [k, v] : p)
        raw += (raw.empty() ? "" : "&") + k + "=" + (k == "platform" ? v : encode(v));
    // Only inequality is checked: any refusal code passes here.
    EXPECT_NE(c.post("/loginServer/login", raw)["code"].asString(), "10200");
}

// Every value travels percent-encoded, only unreserved characters raw: the
// service refuses a pair with anything else raw, even when the signature over
// the raw values holds, in a body and in a query alike.
TEST_F(signing, values_with_a_raw_reserved_character_are_refused) {
    // Platform only: raw, encoded as the client does it, or encoded with the hex digits of each
    // escape in lower case.
    enum class send { raw, encoded, lower_case_escapes };
    const auto text = [&](const pairs& p, send how) {
        std::string out;
        for (const auto& [k, v] : p) {
            // Every pair except platform is always encoded, so a refusal can only come from the
            // platform value.
            std::string value = k == "platform" && how == send::raw ? v : encode(v);
            // Lower-cases the two characters after each '%', for example "%E4" becomes "%e4". The
            // service must accept either case of escape.
            if (k == "platform" && how == send::lower_case_escapes)
                for (std::size_t at = value.find('%'); at != std::string::npos; at = value.find('%', at + 1))
                    for (std::size_t i = at + 1; i < at + 3; ++i)
                        value[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(value[i])));
            out += (out.empty() ? "" : "&") + k + "=" + value;
        }
        return out;
    };
    // Sets the platform before signing, so the signature always covers the raw platform text
    // whatever way it is then sent.
    const auto login = [&](const std::string& platform, send how) {
        c.platform = platform;
        return c
            .post("/loginServer/login",
                  text(c.signed_pairs({{"passport", "alice"}, {"password", md5("alice-pass")}}), how))["code"]
            .asString();
    };
    // A query goes as it is written, on a connection of its own (a broken
    // request line may end it); a refusal is the bad-pairs answer, or the
    // server's 400 where the request line itself breaks.
    const auto qr_code = [&](const std::string& platform, send how) {
        // The platform is put in the client before signing; getQRCode takes only the signed
        // defaults.
        c.platform = platform;
        auto http = c.connect();
        // Stops httplib from encoding the path itself, so the query reaches the service exactly as
        // text() wrote it.
        http->set_url_encode(false);
        auto r = http->Get(("/loginServer/getQRCode?" + text(c.signed_pairs({}), how)).c_str());
        if (!r) return std::string("no answer");
        // Folds the server's 400 into the bad-pairs code, so both forms of refusal compare equal.
        if (r->status == 400) return std::string("10004");
        Json::Value v;
        Json::CharReaderBuilder b;
        std::istringstream in(r->body);
        std::string e;
        Json::parseFromStream(b, in, &v, &e);
        // A body that is not JSON yields "HTTP <status>", which can never match an expected code.
        return v.isObject() ? v["code"].asString() : "HTTP " + std::to_string(r->status);
    };
    // Each string sits between "Linux" and "6", for example "Linux;6". The list includes a blank,
    // a tab, "%" and non-ASCII text.
    for (const char* raw : {" ", ";", "/", "中文", "+", "%",  "?", "#", ",", ":",  "@",
                            "!", "*", "'", "(",    ")", "\"", "<", "[", "|", "\t", "$"}) {
        const std::string platform = std::string("Linux") + raw + "6";
        SCOPED_TRACE(platform);
        EXPECT_EQ(login(platform, send::raw), "10004");
        EXPECT_EQ(login(platform, send::encoded), "10200");
        EXPECT_EQ(login(platform, send::lower_case_escapes), "10200");
        // A raw "#" never reaches a server in a query: the address ends there.
        if (std::string(raw) != "#") {
            // Raw: refused, either as bad pairs or as a broken request line.
            EXPECT_EQ(qr_code(platform, send::raw), "10004");
        }
        EXPECT_EQ(qr_code(platform, send::lower_case_escapes), "10200");
        EXPECT_EQ(qr_code(platform, send::encoded), "10200");
    }
    // "&" and a second "=" raw cut the pair apart.
    for (const char* platform : {"a&b", "a=b"}) EXPECT_EQ(login(platform, send::raw), "10004") << platform;
}

// Each of the three credentials has to match the live session; changing any one of them alone
// gives 20003.
TEST_F(signing, credential_pairs_name_a_live_session) {
    session s = c.login("alice", "alice-pass");
    ASSERT_FALSE(s.token.empty());
    EXPECT_EQ(c.call(s, "/user/get", {})["code"].asString(), "10200");

    session wrong_token = s, wrong_user = s, wrong_open = s;
    wrong_token.token = "0123";
    // Only user_id differs from the live session.
    wrong_user.user_id = 502;
    wrong_open.open_id = "x";
    for (const session& bad : {wrong_token, wrong_user, wrong_open})
        EXPECT_EQ(c.call(bad, "/user/get", {})["code"].asString(), "20003");

    // Credential pairs in another order, or an operation pair missing.
    pairs p = c.auth_pairs(s);
    // Swaps two of the six credential pairs, breaking their fixed order.
    std::swap(p[3], p[4]);
    EXPECT_EQ(c.post("/user/get", form(p))["code"].asString(), "10004");
    // Without order, desc and model (which the storage tests send), the listing's operation pairs
    // are incomplete.
    EXPECT_EQ(c.call(s, "/fs/dir/resources", {{"parent_id", "1"}, {"page", "1"}, {"limit", "50"}})["code"]
                  .asString(),
              "10004");
    // A form body must say so.
    EXPECT_EQ(c.post("/user/get", form(c.auth_pairs(s)), "text/plain")["code"].asString(), "10004");

    // The session runs out with the service's clock.
    c.control("clock", [] {
        Json::Value v;
        v["advance_ms"] = Json::Int64(31LL * 24 * 3600 * 1000);
        return v;
    }());
    EXPECT_EQ(c.call(s, "/user/get", {})["code"].asString(), "20003");
    // Puts the shared service's clock back to real time.
    c.control("clock", [] {
        Json::Value v;
        v["reset"] = true;
        return v;
    }());
}

// The preview body is built by hand in a fixed order that is not sorted. It carries an empty
// file_sids and the same id twice in file_uids.
TEST_F(signing, preview_signs_the_encoded_values_in_fixed_order) {
    session s = c.login("alice", "alice-pass");
    std::string id = c.find("alice", "p1.png")["resourceId"].asString();
    ASSERT_FALSE(id.empty());
    auto body = [&](bool encoded_sign) {
        std::string uids = id + "," + id;
        std::string text = "app_id=" + encode(c.app_id) + "&org_channel=" + encode(c.org_channel) +
                           "&platform=" + encode(c.platform) + "&access_token=" + encode(s.token) +
                           "&open_id=" + encode(s.open_id) + "&user_id=" + std::to_string(s.user_id) +
                           "&file_sids=&file_uids=" + encode(uids) + "&model=3";
        std::string raw_text = "app_id=" + c.app_id + "&org_channel=" + c.org_channel +
                               "&platform=" + c.platform + "&access_token=" + s.token +
                               "&open_id=" + s.open_id + "&user_id=" + std::to_string(s.user_id) +
                               "&file_sids=&file_uids=" + uids + "&model=3";
        // The signature runs over either the encoded text actually sent or the raw values. Only
        // the encoded one is accepted (10200 against 10002).
        return text + "&sign=" + md5((encoded_sign ? text : raw_text) + c.app_key);
    };
    Json::Value ok = c.post("/fs/img/view/url", body(true));
    ASSERT_EQ(ok["code"].asString(), "10200") << string_of(ok);
    // The answer maps each resource id to its URL, served from the loopback address.
    EXPECT_NE(ok["data"][id].asString().find("https://127.0.0.1:"), std::string::npos);
    EXPECT_EQ(c.post("/fs/img/view/url", body(false))["code"].asString(), "10002");
}

TEST_F(signing, calls_without_signature_and_with_fixed_queries) {
    // The version check carries no credentials and begins with "&".
    Json::Value v = c.post("/ver/getLatestVersion",
                           "&platform=" + encode(c.platform) + "&local_version=1.0.0.0&type=pc_upgrade");
    EXPECT_EQ(v["code"].asString(), "10200") << string_of(v);
    EXPECT_TRUE(v["data"].isMember("flag"));
    // The advertisement's query belongs to the path and is not signed.
    pairs p = c.signed_pairs({});
    EXPECT_EQ(c.post("/activity/getActivityConfig?type=pc_advert", form(p))["code"].asString(), "10200");
    EXPECT_EQ(c.post("/activity/getActivityConfig", form(p))["code"].asString(), "10004");
}

}  // namespace
}  // namespace service_test
