// A client of the local service for its tests: it signs and encodes requests
// the way the desktop client does, verifies TLS against the service's CA, and
// drives the test control paths.
#pragma once

#include "local_service/local_service.h"

#include <httplib.h>
#include <json/json.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace service_test {

using pairs = std::vector<std::pair<std::string, std::string>>;

std::string md5(const std::string& bytes);
std::string encode(const std::string& text);
// "k=v&k=v" with every value URL-encoded, in the given order.
std::string form(const pairs& p);
int64_t now_ms();
std::string timestamp();  // seconds times 1000

struct session {
    std::string token;
    std::string open_id;
    int64_t user_id = 0;
};

class client {
public:
    explicit client(const local_service::service& svc);
    // A client of a service that runs as a program, from the settings it wrote.
    explicit client(const Json::Value& settings);

    std::unique_ptr<httplib::SSLClient> connect() const;

    // Raw exchanges; the body is parsed when it is JSON.
    Json::Value post(const std::string& path, const std::string& body,
                     const std::string& type = "application/x-www-form-urlencoded",
                     int* status = nullptr) const;
    Json::Value get(const std::string& path_and_query, int* status = nullptr) const;

    // A signed call: the pairs are sorted, signed with the application key and
    // sent encoded. app_id, org_channel, platform and timestamp are added
    // unless already present.
    pairs signed_pairs(pairs p) const;
    Json::Value signed_post(const std::string& path, const pairs& p) const;
    Json::Value signed_get(const std::string& path, const pairs& p) const;

    // An unsigned call: the six credential pairs of the session, then p.
    pairs auth_pairs(const session& s) const;
    Json::Value call(const session& s, const std::string& path, const pairs& p) const;

    // Signs in by passport and password; an empty session when it fails.
    session login(const std::string& passport, const std::string& password) const;

    // Test control.
    Json::Value control(const std::string& path, const Json::Value& body) const;
    Json::Value control_get(const std::string& path) const;
    void reseed(const std::string& seed_json) const;
    // The newest SMS code sent to a phone, or empty.
    std::string last_sms(const std::string& phone) const;
    // The live item of the user's tree with that name (first match), or null.
    Json::Value find(const std::string& passport, const std::string& name) const;

    std::string app_id, app_key, platform = "Linux test 1.0", org_channel = "pc";
    std::string ca_file;
    // Sent with every request when set (the service's control token).
    std::string control_token;
    std::string stamp() const;
    int port = 0;
};

// The service shared by every test of the binary, with test control on.
local_service::service& shared_service();
// The same with stored bytes kept as files in its data folder.
local_service::service& shared_disk_service();

std::string string_of(const Json::Value& v);

}  // namespace service_test
