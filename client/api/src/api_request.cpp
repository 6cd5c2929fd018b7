/*
 * Builds each service call as an api_call: a path, a GET flag and a text that url() turns into a
 * query string or that the transport sends as the POST body. Most builders list their fields and
 * pass them to signed_call, which adds app_id and hands them to sign_pairs to sort, sign with
 * app_key and encode. image_view_url, latest_version and unsigned_call write their text by hand in
 * a fixed order instead. changes_service_state lets the caller pick the transport variant for
 * requests that alter the service's state.
 */
#include "api/api_request.h"

#include "runtime/md5.h"
#include "runtime/text.h"

#include <algorithm>
#include <chrono>

// For a GET the text becomes the query after '?'; for a POST the URL is just host plus path and
// the text travels separately. A path that already carries a query, as activity_config's does, is
// therefore left as it is when the call is a POST.
std::string api_call::url(const std::string& api_host) const {
    std::string out = api_host + path;
    if (get) out += "?" + text;
    return out;
}

// The pairs are taken by value so the sort never reorders the caller's list. The signature covers
// the raw values while the sent text carries encoded values; keys are used as they are in both.
// Example: pairs {b:"x"},{a:"1"} with key K sort to "a=1&b=x", the sign is the MD5 of "a=1&b=xK",
// and the text is "a=1&b=" plus the encoded "x", then "&sign=" and the encoded sign.
signed_text sign_pairs(std::vector<api_pair> pairs, const std::string& app_key) {
    std::sort(pairs.begin(), pairs.end(), [](const api_pair& a, const api_pair& b) { return a.key < b.key; });
    std::string to_sign;
    std::string sent;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        // The separator goes before every pair but the first, so neither string starts or ends
        // with '&'; no pairs yield empty strings and a sign over the app key alone.
        if (i > 0) {
            to_sign += '&';
            sent += '&';
        }
        to_sign += pairs[i].key + "=" + pairs[i].value;
        sent += pairs[i].key + "=" + url_encode(pairs[i].value);
    }
    signed_text out;
    // The app key is appended with no separator and never appears in the sent text.
    out.sign = md5_string(to_sign + app_key);
    // The sign field is added after sorting, so it is always last and never part of what it signs.
    out.text = sent + "&sign=" + url_encode(out.sign);
    return out;
}

// Whole seconds since the epoch; the fallback clock for request_builder.
int64_t system_clock_seconds() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

// An empty clock is replaced here, so timestamp() can call clock_ without checking it.
request_builder::request_builder(api_identity identity, api_clock clock)
    : identity_(std::move(identity)), clock_(clock ? std::move(clock) : api_clock(system_clock_seconds)) {}

// The clock counts seconds, and the service is sent milliseconds, so the last three digits are
// always zero: a clock of 1234 gives "1234000".
std::string request_builder::timestamp() const {
    return std::to_string(clock_() * 1000);
}

// app_id is pushed last, but sign_pairs sorts it into place; for login the signed order is app_id,
// org_channel, passport, password, platform, timestamp. The sign itself is not kept in the call,
// only the finished text.
api_call request_builder::signed_call(bool get, std::string path, std::vector<api_pair> pairs) const {
    pairs.push_back({"app_id", identity_.app_id});
    api_call call;
    call.get = get;
    call.path = std::move(path);
    call.text = sign_pairs(std::move(pairs), identity_.app_key).text;
    return call;
}

// The builders below list their pairs in key order, but the order they are written in does not
// matter, since sign_pairs sorts them before signing.
api_call request_builder::login(const std::string& passport, const std::string& password) const {
    return signed_call(false, "/loginServer/login",
                       {{"org_channel", identity_.org_channel},
                        {"passport", passport},
                        {"password", password},
                        {"platform", identity_.platform},
                        {"timestamp", timestamp()}});
}

api_call request_builder::bind(const std::string& captcha, const std::string& phone,
                               const std::string& temp_token) const {
    return signed_call(false, "/loginServer/bind",
                       {{"captcha", captcha},
                        {"org_channel", identity_.org_channel},
                        {"phone", phone},
                        {"platform", identity_.platform},
                        {"temp_token", temp_token},
                        {"timestamp", timestamp()}});
}

api_call request_builder::validate_phone(const std::string& captcha, const std::string& phone,
                                         const std::string& temp_token) const {
    return signed_call(false, "/loginServer/validatePhone",
                       {{"captcha", captcha},
                        {"org_channel", identity_.org_channel},
                        {"phone", phone},
                        {"platform", identity_.platform},
                        {"temp_token", temp_token},
                        {"timestamp", timestamp()}});
}

// Unlike bind and validate_phone, no temp_token is sent here.
api_call request_builder::quick_login(const std::string& captcha, const std::string& phone) const {
    return signed_call(false, "/loginServer/quickLogin",
                       {{"captcha", captcha},
                        {"org_channel", identity_.org_channel},
                        {"phone", phone},
                        {"platform", identity_.platform},
                        {"timestamp", timestamp()}});
}

api_call request_builder::third_login(const std::string& token) const {
    return signed_call(false, "/loginServer/thirdLogin",
                       {{"org_channel", identity_.org_channel},
                        {"platform", identity_.platform},
                        {"timestamp", timestamp()},
                        {"token", token}});
}

api_call request_builder::third_bind(const std::string& captcha, const std::string& phone,
                                     const std::string& token) const {
    return signed_call(false, "/loginServer/thirdBind",
                       {{"captcha", captcha},
                        {"org_channel", identity_.org_channel},
                        {"phone", phone},
                        {"platform", identity_.platform},
                        {"timestamp", timestamp()},
                        {"token", token}});
}

api_call request_builder::web_login_token(const api_credentials& credentials) const {
    return signed_call(false, "/loginServer/web/loginToken",
                       {{"access_token", credentials.access_token},
                        {"open_id", credentials.open_id},
                        {"org_channel", identity_.org_channel},
                        {"platform", identity_.platform},
                        {"timestamp", timestamp()},
                        {"user_id", std::to_string(credentials.user_id)}});
}

// A GET, so the signed text goes into the query string rather than a body.
api_call request_builder::get_qr_code() const {
    return signed_call(true, "/loginServer/getQRCode",
                       {{"org_channel", identity_.org_channel},
                        {"platform", identity_.platform},
                        {"timestamp", timestamp()}});
}

api_call request_builder::get_qr_code_info(const std::string& code) const {
    return signed_call(true, "/loginServer/getQRCodeInfo",
                       {{"code", code},
                        {"org_channel", identity_.org_channel},
                        {"platform", identity_.platform},
                        {"timestamp", timestamp()}});
}

api_call request_builder::get_mobile_auth_code(int32_t type, const std::string& phone,
                                               const std::string& temp_token, int32_t user_id) const {
    // The type picks the extra fields: 2 adds the phone, 3, 5 and 15 add the phone and temp_token,
    // and 10 adds the user_id in place of the phone. Any other type skips signing altogether.
    const std::string path = "/loginServer/getMobileAuthCode";
    std::vector<api_pair> pairs = {{"org_channel", identity_.org_channel},
                                   {"platform", identity_.platform},
                                   {"timestamp", timestamp()},
                                   {"type", std::to_string(type)}};
    switch (type) {
        case 2:
            pairs.push_back({"phone", phone});
            break;
        case 3:
        case 5:
        case 15:
            pairs.push_back({"phone", phone});
            pairs.push_back({"temp_token", temp_token});
            break;
        case 10:
            pairs.push_back({"user_id", std::to_string(user_id)});
            break;
        default: {
            // No purpose the service knows: the request goes out empty.
            api_call call;
            // Only the path is set: the text stays empty and carries no timestamp, app_id or sign.
            call.path = path;
            return call;
        }
    }
    // The type is signed along with the fields the switch added.
    return signed_call(false, path, std::move(pairs));
}

api_call request_builder::set_l2_pwd(const api_credentials& credentials, const std::string& captcha,
                                     const std::string& password) const {
    return signed_call(false, "/loginServer/setL2Pwd",
                       {{"captcha", captcha},
                        {"org_channel", identity_.org_channel},
                        {"password", password},
                        {"platform", identity_.platform},
                        {"timestamp", timestamp()},
                        {"user_id", std::to_string(credentials.user_id)}});
}

api_call request_builder::update_l2_pwd(const api_credentials& credentials, const std::string& password,
                                        const std::string& password_old) const {
    return signed_call(false, "/loginServer/uptL2Pwd",
                       {{"org_channel", identity_.org_channel},
                        {"password", password},
                        {"password_old", password_old},
                        {"platform", identity_.platform},
                        {"timestamp", timestamp()},
                        {"user_id", std::to_string(credentials.user_id)}});
}

api_call request_builder::activity_config() const {
    // The query in the path stays in the URL, because this is a POST; changes_service_state strips
    // it before matching.
    return signed_call(false, "/activity/getActivityConfig?type=pc_advert",
                       {{"org_channel", identity_.org_channel},
                        {"platform", identity_.platform},
                        {"timestamp", timestamp()}});
}

namespace {

// An empty list gives an empty string, and items are not escaped here; the joined string, commas
// included, is encoded as a whole by the caller.
std::string join_with_comma(const std::vector<std::string>& items) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ',';
        out += items[i];
    }
    return out;
}

}  // namespace

std::optional<api_call> request_builder::image_view_url(const api_credentials& credentials,
                                                        const std::vector<std::string>& file_sids,
                                                        const std::vector<std::string>& file_uids,
                                                        int32_t model) const {
    // A list holding a single empty string joins to "" and counts as empty too, but two empty
    // strings join to "," and are sent.
    const std::string sids = join_with_comma(file_sids);
    const std::string uids = join_with_comma(file_uids);
    // With nothing to ask there is no call at all; api_image_view_url turns this into
    // api_nothing_to_ask without an exchange.
    if (sids.empty() && uids.empty()) return std::nullopt;
    // This call signs the encoded values in a fixed order, unlike the others.
    const std::string text =
        "app_id=" + url_encode(identity_.app_id) + "&org_channel=" + url_encode(identity_.org_channel) +
        "&platform=" + url_encode(identity_.platform) +
        "&access_token=" + url_encode(credentials.access_token) +
        "&open_id=" + url_encode(credentials.open_id) + "&user_id=" + std::to_string(credentials.user_id) +
        "&file_sids=" + url_encode(sids) + "&file_uids=" + url_encode(uids) +
        "&model=" + std::to_string(model);
    // Nothing sets get here, so the method is whatever api_call defaults to.
    api_call call;
    call.path = "/fs/img/view/url";
    // The MD5 covers the encoded text plus the app key, whereas sign_pairs signs the raw values.
    call.text = text + "&sign=" + url_encode(md5_string(text + identity_.app_key));
    return call;
}

// Neither signed nor given app_id or a timestamp; the text starts with '&', so the first field has
// an empty pair before it.
api_call request_builder::latest_version(const std::string& current_version) const {
    api_call call;
    call.path = "/ver/getLatestVersion";
    call.text = "&platform=" + url_encode(identity_.platform) +
                "&local_version=" + url_encode(current_version) + "&type=pc_upgrade";
    return call;
}

// No org_channel is sent here. The first poll has no status yet, so the field is left out rather
// than sent empty; later polls send the state last seen.
api_call request_builder::qr_code_info_delay(uint32_t code, const std::string& status) const {
    std::vector<api_pair> pairs = {
        {"code", std::to_string(code)}, {"platform", identity_.platform}, {"timestamp", timestamp()}};
    if (!status.empty()) pairs.push_back({"status", status});
    return signed_call(true, "/loginServer/getQRCodeInfoDelay", std::move(pairs));
}

// Fixed order, encoded values, and the user_id as a plain decimal. Its layout matches the text
// image_view_url signs, though there is no sign here.
std::string request_builder::auth_text(const api_credentials& credentials) const {
    return "app_id=" + url_encode(identity_.app_id) + "&org_channel=" + url_encode(identity_.org_channel) +
           "&platform=" + url_encode(identity_.platform) +
           "&access_token=" + url_encode(credentials.access_token) +
           "&open_id=" + url_encode(credentials.open_id) + "&user_id=" + std::to_string(credentials.user_id);
}

// Extra pairs follow the auth fields in the order given: values are encoded, keys are not, and
// nothing is signed.
api_call request_builder::unsigned_call(const std::string& path, const api_credentials& credentials,
                                        const std::vector<api_pair>& pairs) const {
    api_call call;
    call.path = path;
    call.text = auth_text(credentials);
    for (const auto& pair : pairs) call.text += "&" + pair.key + "=" + url_encode(pair.value);
    return call;
}

// Paths are compared exactly after the query is dropped. "/fs/mkdir?x=1" matches "/fs/mkdir", but
// "/fs/mkdir/" does not, and "/loginServer/getQRCodeInfoDelay" does not match
// "/loginServer/getQRCodeInfo".
bool changes_service_state(std::string_view path) {
    static constexpr std::string_view changing[] = {
        "/fs/mkdir",
        "/fs/rename",
        "/fs/remove",
        "/fs/copy",
        "/fs/resource/delete",
        "/fs/fileHide",
        "/user/fileHide",
        "/fs/collect/add",
        "/fs/collect/cancel",
        "/fs/recentView/cancel",
        "/fs/recentView/cancelAll",
        "/fs/recycle/clean",
        "/fs/recycle/delete",
        "/fs/recycle/restore",
        "/cfi/fs/upload/v2/initialize",
        "/cfi/fs/upload/v2/initialize/upt",
        "/cfi/fs/upload/v2/complete",
        "/fs/upload/initialize/init",
        "/loginServer/setL2Pwd",
        "/loginServer/uptL2Pwd",
        "/loginServer/bind",
        "/loginServer/thirdBind",
        "/loginServer/getMobileAuthCode",
        // Sign-in requests use up the code or token they carry: a repeat after
        // a lost answer would be refused, or sign in twice.
        "/loginServer/login",
        "/loginServer/quickLogin",
        "/loginServer/validatePhone",
        "/loginServer/thirdLogin",
        "/loginServer/getQRCodeInfo",
    };
    // With no '?', find returns npos and substr keeps the whole path.
    const std::string_view bare = path.substr(0, path.find('?'));
    for (std::string_view p : changing)
        if (bare == p) return true;
    return false;
}
