// Shared declarations of the service's request handling: how an API operation
// is described, checked and answered.
#pragma once

#include "model.h"
#include "wire.h"

#include <httplib.h>
#include <json/json.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace local_service {

// Result codes of the service. Those the client tests are fixed by the client;
// the others name this service's own refusals.
namespace code {
inline constexpr const char* ok = "10200";
inline constexpr const char* bad_app = "10001";
inline constexpr const char* bad_sign = "10002";
inline constexpr const char* bad_timestamp = "10003";
inline constexpr const char* bad_pairs = "10004";
inline constexpr const char* ask_again = "10700";
inline constexpr const char* login_failed = "10805";
inline constexpr const char* need_phone_bind = "10806";
inline constexpr const char* need_device_verify = "10807";
inline constexpr const char* bad_sms_code = "10816";
inline constexpr const char* qr_waiting = "10410";
inline constexpr const char* qr_scanned = "10411";
inline constexpr const char* qr_expired = "10412";
inline constexpr const char* qr_cancelled = "10413";
inline constexpr const char* qr_unknown = "10822";
inline constexpr const char* bad_l2_password = "10830";
inline constexpr const char* no_l2_password = "10831";
inline constexpr const char* bad_token = "20003";
inline constexpr const char* already_held = "30010";
inline constexpr const char* content_mismatch = "30011";
inline constexpr const char* quota_exceeded = "30012";
inline constexpr const char* too_large = "30013";
inline constexpr const char* folder_exists = "30110";
inline constexpr const char* name_exists = "30111";
inline constexpr const char* too_deep = "30120";
inline constexpr const char* bad_target = "30121";
inline constexpr const char* not_found = "30603";
}  // namespace code

struct reply {
    std::string code = code::ok;
    std::string message = "success";
    Json::Value data{Json::objectValue};

    static reply fail(const char* c, std::string text) {
        reply r;
        r.code = c;
        r.message = std::move(text);
        r.data = Json::nullValue;
        return r;
    }
};

// How a request proves who sends it.
enum class auth_kind {
    none,         // no application id, credentials or signature
    signed_call,  // sorted pairs with timestamp and MD5 sign
    auth_pairs,   // the six credential pairs first, no signature
    preview,      // credential pairs in fixed order, signed over encoded values
    qr_poll,      // sorted pairs without org_channel, signed, in the query
};

struct service_state;

struct call {
    const httplib::Request& req;
    httplib::Response& res;
    service_state& svc;
    std::unique_lock<std::mutex>& lock;  // holds model::mutex
    pair_list pairs;
    user* u = nullptr;  // the signed-in user of credentialed calls
    std::string platform;

    const std::string& get(const char* key) const {
        static const std::string empty;
        const std::string* v = find_pair(pairs, key);
        return v ? *v : empty;
    }
    bool has(const char* key) const { return find_pair(pairs, key) != nullptr; }
};

using api_fn = std::function<reply(call&)>;

struct endpoint {
    endpoint(std::string m, std::string p, auth_kind k, std::vector<std::vector<std::string>> f,
             api_fn handler, std::string q = {})
        : method(std::move(m)),
          path(std::move(p)),
          kind(k),
          forms(std::move(f)),
          fn(std::move(handler)),
          query(std::move(q)) {}

    std::string method;  // "GET" or "POST"
    std::string path;
    auth_kind kind = auth_kind::auth_pairs;
    // Accepted pair lists in wire order (after the credential pairs for
    // auth_pairs; without "sign" for signed calls). A key that starts with "?"
    // may be left out.
    std::vector<std::vector<std::string>> forms;
    api_fn fn;
    std::string query;  // a fixed query the path carries (not part of the pairs)
};

struct fault {
    std::string path;
    bool prefix = false;  // every path that starts with `path` (download addresses carry a key)
    bool suffix = false;  // every path that ends with `path` (one file's download addresses)
    std::string method;   // empty: any
    int delay_ms = 0;
    int status = 0;
    bool drop = false;
    std::string code;
    std::string message;
    Json::Value data;    // not null: the answer's "data" (with "code", "10200" when not given)
    bool after = false;  // drop: the request is carried out first, then its answer is lost
    bool hold = false;   // the request waits for the next release (or the faults' clearing)
    // An object: a folder listing made up for the request's parent_id and page
    // (see made_up_listing in local_service.cpp).
    Json::Value listing;
    int times = 1;  // -1: until cleared
};

struct service_state {
    model m;
    std::condition_variable changed;  // QR state, clock, stop
    std::atomic<bool> stopping{false};
    std::string base_url;  // https://127.0.0.1:PORT
    int long_poll_ms = 20000;
    bool test_control = false;
    // Items in the API's answers carry "md5" (the real service's carry none).
    std::atomic<bool> items_carry_md5{true};
    std::function<void(const std::string& passport, const std::string& phone, const std::string& code)>
        on_sms;

    std::mutex fault_mutex;
    std::vector<fault> faults;
    // Requests held by a fault (guarded by fault_mutex): they go on once
    // `releases` changes.
    uint64_t releases = 0;
    int held = 0;

    std::mutex log_mutex;
    Json::Value request_log{Json::arrayValue};
    uint64_t log_seq = 0;
};

// The API operations, grouped as the client uses them.
void add_account_endpoints(std::vector<endpoint>& out);
void add_storage_endpoints(std::vector<endpoint>& out);
void add_transfer_endpoints(std::vector<endpoint>& out);
// Raw routes: web pages, download and picture addresses, upload blocks.
// screen logs the request and applies its fault: false when the fault
// answered it; the flag, where given, is set for an answer to break off.
void add_raw_routes(httplib::Server& server, service_state& svc,
                    const std::function<bool(const httplib::Request&, httplib::Response&, bool*)>& screen);
void add_control_routes(httplib::Server& server, service_state& svc);

// Helpers the operations share.
// with_md5: the item's "md5" is given (the control views always give it).
Json::Value item_json(const item& it, const std::string& base_url, bool with_md5);
std::string media_url(const service_state& svc, const item& it);
bool read_int(const call& c, const char* key, int64_t& out);
void write_json(httplib::Response& res, const Json::Value& value, int status = 200);

}  // namespace local_service
