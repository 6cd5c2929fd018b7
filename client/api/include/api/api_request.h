// Request texts of the service's API, built without any I/O.
//
// Two kinds exist. A signed request sorts its pairs by key, signs
// "k=v&k=v..." followed by the application key with MD5 and sends the pairs
// with "&sign=" appended. An unsigned request starts with the auth pairs
// (application, channel, device and credentials) and carries no sign.
//
// Every value is URL-encoded when sent, also those the service would accept
// raw, while the sign is always computed over the raw values: a value can then
// never add, cut or change a pair of the text.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Who the client is: fixed for the life of orlo_core.
struct api_identity {
    std::string app_id;
    std::string app_key;      // secret: ends the sign text, is never sent or logged
    std::string platform;     // the device text
    std::string org_channel;  // the distribution channel
};

// The signed-in user's credentials, as "set_auth" gave them.
struct api_credentials {
    std::string access_token;
    std::string open_id;
    int32_t user_id = 0;
};

struct api_pair {
    std::string key;
    std::string value;
};

// One exchange to make: a POST with text as its form body, or a GET with text
// as the query after "?".
struct api_call {
    bool get = false;
    std::string path;  // begins with "/"
    std::string text;
    std::string url(const std::string& api_host) const;
};

// Whether a request to the path creates, renames, moves, copies, deletes,
// hides, marks, restores, uploads, sets a password, sends an SMS code or signs in
// with a password, code or token: such a request must not be sent twice.
bool changes_service_state(std::string_view path);

struct signed_text {
    std::string sign;  // 32 lower-case hex digits
    std::string text;  // the pairs and "&sign=", every value encoded
};

// Sorts the pairs by key (byte order), signs their raw values with the key.
signed_text sign_pairs(std::vector<api_pair> pairs, const std::string& app_key);

// Seconds since 1970-01-01 UTC.
using api_clock = std::function<int64_t()>;
int64_t system_clock_seconds();

class request_builder {
public:
    explicit request_builder(api_identity identity, api_clock clock = system_clock_seconds);

    const api_identity& identity() const { return identity_; }
    // Seconds times 1000, so it always ends in "000".
    std::string timestamp() const;

    // Login server (signed).
    api_call login(const std::string& passport, const std::string& password) const;
    api_call bind(const std::string& captcha, const std::string& phone, const std::string& temp_token) const;
    api_call validate_phone(const std::string& captcha, const std::string& phone,
                            const std::string& temp_token) const;
    api_call quick_login(const std::string& captcha, const std::string& phone) const;
    api_call third_login(const std::string& token) const;
    api_call third_bind(const std::string& captcha, const std::string& phone, const std::string& token) const;
    api_call web_login_token(const api_credentials& credentials) const;
    api_call get_qr_code() const;
    api_call get_qr_code_info(const std::string& code) const;
    // The pairs depend on the purpose: 2 SMS sign-in; 3, 5, 15 with a temporary
    // token; 10 for the second-level password. Any other type sends an empty body.
    api_call get_mobile_auth_code(int32_t type, const std::string& phone, const std::string& temp_token,
                                  int32_t user_id) const;
    api_call set_l2_pwd(const api_credentials& credentials, const std::string& captcha,
                        const std::string& password) const;
    api_call update_l2_pwd(const api_credentials& credentials, const std::string& password,
                           const std::string& password_old) const;

    // Advertisement configuration (signed; the query belongs to the path).
    api_call activity_config() const;
    // View addresses of pictures: a fixed pair order signed over the encoded
    // values, no timestamp. None when both lists are empty.
    std::optional<api_call> image_view_url(const api_credentials& credentials,
                                           const std::vector<std::string>& file_sids,
                                           const std::vector<std::string>& file_uids, int32_t model) const;
    // Version check: no application id, credentials or sign.
    api_call latest_version(const std::string& current_version) const;

    // The QR-login long poll; status is left out while empty.
    api_call qr_code_info_delay(uint32_t code, const std::string& status) const;

    // Unsigned requests: the auth pairs, then the operation's own pairs in the
    // given order, every value encoded.
    std::string auth_text(const api_credentials& credentials) const;
    api_call unsigned_call(const std::string& path, const api_credentials& credentials,
                           const std::vector<api_pair>& pairs) const;

private:
    api_call signed_call(bool get, std::string path, std::vector<api_pair> pairs) const;

    api_identity identity_;
    api_clock clock_;
};
