/*
 * Test-side helpers for talking to the local service: MD5 hashing, form encoding, request signing,
 * HTTPS with certificate checks, and the control paths, plus the two process-wide services the
 * tests share. A client holds the app id and key, CA file, port and an optional control token.
 * connect builds a fresh verified TLS link, while post and get reuse a per-thread cache of
 * kept-alive links keyed by port, CA file and token. Requests are built as key/value pairs:
 * signed_pairs adds defaults, sorts and appends an MD5 sign, and auth_pairs carries a session for
 * call. Each shared service starts once on first use and is stopped by a global test environment
 * after the last test.
 */
#include "service_client.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <sstream>
#include <tuple>

namespace service_test {

// Lowercase hex of the digest: MD5 gives n = 16 bytes, so the result is 32 characters.
std::string md5(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &n, EVP_md5(), nullptr);
    std::string out;
    char buf[3];
    for (unsigned int i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof buf, "%02x", digest[i]);
        out += buf;
    }
    return out;
}

// Letters, digits and - _ . ~ are kept, and every other byte becomes %XX in uppercase hex: a space
// becomes %20, '&' becomes %26, and each byte of a multi-byte UTF-8 character is encoded on its
// own.
std::string encode(const std::string& text) {
    std::string out;
    char buf[4];
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        }
    }
    return out;
}

// Only values are encoded, not keys, and pair order is kept: {{"name","a b"},{"page","1"}} gives
// "name=a%20b&page=1".
std::string form(const pairs& p) {
    std::string out;
    for (const auto& [k, v] : p) {
        if (!out.empty()) out += "&";
        out += k + "=" + encode(v);
    }
    return out;
}

int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string timestamp() {
    // Milliseconds rounded down to a whole second but still given in milliseconds: 12345 ms gives
    // "12000".
    return std::to_string(now_ms() / 1000 * 1000);
}

std::string string_of(const Json::Value& v) {
    Json::StreamWriterBuilder b;
    // Empty indentation gives compact JSON on one line, suited to request bodies and failure
    // messages.
    b["indentation"] = "";
    return Json::writeString(b, v);
}

client::client(const local_service::service& svc)
    : app_id(svc.app_id()), app_key(svc.app_key()), ca_file(svc.ca_file()), port(svc.port()) {}

client::client(const Json::Value& settings)
    : app_id(settings["app_id"].asString()),
      app_key(settings["app_key"].asString()),
      ca_file(settings["ca_file"].asString()) {
    const std::string host = settings["api_host"].asString();
    // The port is parsed from after the last ':'; atoi gives 0 when that text is not a number.
    port = std::atoi(host.substr(host.rfind(':') + 1).c_str());
}

// Builds a new connection on every call; the token header is added only when a token is set.
std::unique_ptr<httplib::SSLClient> client::connect() const {
    auto c = std::make_unique<httplib::SSLClient>("127.0.0.1", port);
    c->set_ca_cert_path(ca_file.c_str());
    c->enable_server_certificate_verification(true);
    c->set_read_timeout(30, 0);
    c->set_tcp_nodelay(true);
    if (!control_token.empty()) c->set_default_headers({{"X-Veltra-Control-Token", control_token}});
    return c;
}

namespace {

Json::Value parse(const httplib::Result& r, int* status) {
    // The status is -1 when no response came; with no response the result is null, and a body that
    // is not JSON is returned as a JSON string.
    if (status) *status = r ? r->status : -1;
    Json::Value v;
    if (!r) return v;
    Json::CharReaderBuilder b;
    std::istringstream in(r->body);
    std::string error;
    if (!Json::parseFromStream(b, in, &v, &error)) v = Json::Value(r->body);
    return v;
}

}  // namespace

// One kept-alive connection per thread and service: setting up TLS for every
// request would make up most of the suite's time. The service closes a
// connection idle for a second, and a request sent on it then fails, so a
// connection idle for half that long (counted from the start of its last
// request: a slow build makes requests long) is replaced.
httplib::SSLClient& cached(const client& c) {
    struct kept {
        std::unique_ptr<httplib::SSLClient> link;
        std::chrono::steady_clock::time_point used;
    };
    // thread_local, so no locking is needed; the token is part of the key, so clients with
    // different tokens never share a connection carrying the wrong header.
    thread_local std::map<std::tuple<int, std::string, std::string>, kept> clients;
    auto& slot = clients[{c.port, c.ca_file, c.control_token}];
    const auto now = std::chrono::steady_clock::now();
    // 500 ms is half of the service's one-second idle close.
    if (!slot.link || now - slot.used > std::chrono::milliseconds(500)) {
        slot.link = c.connect();
        slot.link->set_keep_alive(true);
    }
    // Stamped before the request is sent, so a long request counts toward its own idle time.
    slot.used = now;
    return *slot.link;
}

Json::Value client::post(const std::string& path, const std::string& body, const std::string& type,
                         int* status) const {
    return parse(cached(*this).Post(path.c_str(), body, type.c_str()), status);
}

Json::Value client::get(const std::string& path_and_query, int* status) const {
    return parse(cached(*this).Get(path_and_query.c_str()), status);
}

std::string client::stamp() const {
    return timestamp();
}

// Defaults are added only for keys that are missing, then pairs are sorted by key and joined
// unencoded; e.g. passport and password plus the four defaults give
// "app_id=…&org_channel=…&passport=…&password=…&platform=…&timestamp=…", and sign = md5(that text
// + app_key) is appended last, outside the signed text.
pairs client::signed_pairs(pairs p) const {
    auto has = [&](const char* key) {
        return std::any_of(p.begin(), p.end(), [&](const auto& kv) { return kv.first == key; });
    };
    if (!has("app_id")) p.emplace_back("app_id", app_id);
    if (!has("org_channel")) p.emplace_back("org_channel", org_channel);
    if (!has("platform")) p.emplace_back("platform", platform);
    if (!has("timestamp")) p.emplace_back("timestamp", stamp());
    std::sort(p.begin(), p.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string text;
    for (const auto& [k, v] : p) text += (text.empty() ? "" : "&") + k + "=" + v;
    p.emplace_back("sign", md5(text + app_key));
    return p;
}

Json::Value client::signed_post(const std::string& path, const pairs& p) const {
    return post(path, form(signed_pairs(p)));
}

Json::Value client::signed_get(const std::string& path, const pairs& p) const {
    return get(path + "?" + form(signed_pairs(p)));
}

// Unsigned: only the session's token, open id and user id are added to the app fields.
pairs client::auth_pairs(const session& s) const {
    return {{"app_id", app_id},        {"org_channel", org_channel}, {"platform", platform},
            {"access_token", s.token}, {"open_id", s.open_id},       {"user_id", std::to_string(s.user_id)}};
}

Json::Value client::call(const session& s, const std::string& path, const pairs& p) const {
    pairs all = auth_pairs(s);
    // Extra pairs come after the auth pairs, so they follow in the body with a leading '&', as the
    // request-log test checks.
    all.insert(all.end(), p.begin(), p.end());
    return post(path, form(all));
}

session client::login(const std::string& passport, const std::string& password) const {
    // The password is sent as its MD5 hex and the pairs are signed.
    Json::Value r = signed_post("/loginServer/login", {{"passport", passport}, {"password", md5(password)}});
    session s;
    // On any other code the session is returned with an empty token, which callers check.
    if (r["code"].asString() != "10200") return s;
    s.token = r["data"]["token"].asString();
    s.open_id = r["data"]["open_id"].asString();
    s.user_id = r["data"]["user_id"].asInt64();
    return s;
}

Json::Value client::control(const std::string& path, const Json::Value& body) const {
    return post("/__control/" + path, string_of(body), "application/json");
}

Json::Value client::control_get(const std::string& path) const {
    return get("/__control/" + path);
}

void client::reseed(const std::string& seed_json) const {
    Json::Value r = post("/__control/seed", seed_json, "application/json");
    // A failed ASSERT here returns only from reseed; the caller goes on.
    ASSERT_TRUE(r["ok"].asBool()) << string_of(r);
}

std::string client::last_sms(const std::string& phone) const {
    Json::Value r = control_get("sms?phone=" + phone);
    const Json::Value& codes = r["codes"];
    // The latest code is the last element; an empty string means no SMS was recorded for that
    // phone.
    return codes.empty() ? std::string() : codes[codes.size() - 1]["code"].asString();
}

Json::Value client::find(const std::string& passport, const std::string& name) const {
    Json::Value tree = control_get("tree?passport=" + passport);
    for (const auto& it : tree["items"])
        if (it["name"].asString() == name && it["live"].asBool()) return it;
    return Json::nullValue;
}

namespace {

bool start_shared(local_service::service& svc, bool files_on_disk) {
    local_service::service_options options;
    options.test_control = true;
    options.long_poll_ms = 600;
    options.files_on_disk = files_on_disk;
    // Fixed app id and key and no users; each test loads its own users by reseeding.
    options.seed_json = R"({"app_id":"0123456789abcdef0123456789abcdef",)"
                        R"("app_key":"QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNk","users":[]})";
    std::string error;
    bool ok = svc.start(options, &error);
    // A failed start is recorded as a test failure, and the service is returned anyway.
    if (!ok) ADD_FAILURE() << "cannot start the service: " << error;
    return ok;
}

}  // namespace

local_service::service& shared_service() {
    static local_service::service svc;
    // The function-local static starts the service once, on first use, and later callers get the
    // same object; C++ makes this initialization thread-safe.
    static const bool started = start_shared(svc, false);
    (void)started;
    return svc;
}

local_service::service& shared_disk_service() {
    static local_service::service svc;
    static const bool started = start_shared(svc, true);
    (void)started;
    return svc;
}

namespace {

// Stops the shared service after the last test so its threads are joined.
class stop_service : public ::testing::Environment {
public:
    void TearDown() override {
        shared_service().stop();
        // Calling shared_disk_service here starts that service first if no test used it, and then
        // stops it.
        shared_disk_service().stop();
    }
};

// Registered during static initialization, before the tests run; gtest takes ownership of the
// environment object.
[[maybe_unused]] auto* const registered = ::testing::AddGlobalTestEnvironment(new stop_service);

}  // namespace

}  // namespace service_test
