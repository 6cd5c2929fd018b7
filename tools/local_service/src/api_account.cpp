// Sign-in, account and small service calls: password, SMS, QR, WeChat, device
// verification, phone binding, single sign-on, the second-level password, the
// version check and the advertisement.
#include "runtime/text.h"
#include "service_impl.h"

namespace local_service {

namespace {

// Registers the account endpoints, each a method, path, auth kind, accepted parameter sets and a
// handler that reads and changes the shared model through c.svc.m. Multi-step sign-ins pass
// through temp tokens tagged with a purpose: a password or third-party sign-in that needs more
// answers with such a token, getMobileAuthCode stores an SMS code in m.sms, and the matching step
// consumes both before m.sign_in produces the session data. QR sign-in keeps its state in m.qr,
// read either at once or by a long poll that waits on the service's change signal. Temp tokens
// live ten minutes and SMS codes five, measured against m.now_ms().
constexpr int64_t temp_token_life_ms = 10LL * 60 * 1000;
constexpr int64_t sms_life_ms = 5LL * 60 * 1000;

bool is_phone(const std::string& phone) {
    return phone.size() == 11 && is_decimal(phone);
}

// Only lowercase hex of exactly 32 characters passes, so an uppercase digest is refused as a
// format error.
bool is_md5_text(const std::string& text) {
    if (text.size() != 32) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// The purpose ties the token to one follow-up step; third carries the third-party token for the
// bind flow. The expiry uses the model clock, so the control clock can age tokens.
std::string new_temp_token(model& m, int64_t user_id, const std::string& purpose,
                           const std::string& third = {}) {
    std::string token = random_hex(16);
    temp_token t;
    t.user_id = user_id;
    t.purpose = purpose;
    t.third_token = third;
    t.expires_ms = m.now_ms() + temp_token_life_ms;
    m.temp_tokens[token] = t;
    return token;
}

// Null for an empty, unknown, wrongly purposed or expired token; expired entries are not removed
// here and simply stop matching.
temp_token* find_temp_token(model& m, const std::string& token, const std::string& purpose) {
    auto it = m.temp_tokens.find(token);
    if (token.empty() || it == m.temp_tokens.end() || it->second.purpose != purpose ||
        it->second.expires_ms <= m.now_ms())
        return nullptr;
    return &it->second;
}

// Takes a matching unused code; false when none matches.
bool take_sms(model& m, const std::string& phone, int64_t user_id, int type, const std::string& captcha) {
    // Scans from the newest code backwards, so the latest matching code is taken. An empty phone
    // or a zero user_id disables that filter, and marking the code used makes each code work once.
    for (auto it = m.sms.rbegin(); it != m.sms.rend(); ++it) {
        if (it->type != type || it->used || it->expires_ms <= m.now_ms()) continue;
        if (!phone.empty() && it->phone != phone) continue;
        if (user_id != 0 && it->user_id != user_id) continue;
        if (it->code != captcha) continue;
        it->used = true;
        return true;
    }
    return false;
}

// Adds the platform only once, so repeated sign-ins on one platform keep the list without
// duplicates.
void trust_device(user& u, const std::string& platform) {
    for (const auto& d : u.trusted_devices)
        if (d == platform) return;
    u.trusted_devices.push_back(platform);
}

bool device_trusted(const user& u, const std::string& platform) {
    for (const auto& d : u.trusted_devices)
        if (d == platform) return true;
    return false;
}

// The answer to a password sign-in once the password matched.
reply finish_sign_in(model& m, user& u, const std::string& platform) {
    // The phone-bind check comes before device verification because the verify code (type 5) is
    // sent to u.phone, which an account without a phone cannot receive.
    if (u.require_phone_bind && u.phone.empty()) {
        reply r = reply::fail(code::need_phone_bind, "请先绑定手机号");
        r.data = Json::Value(Json::objectValue);
        r.data["temp_token"] = new_temp_token(m, u.user_id, "bind");
        r.data["phone"] = "";
        return r;
    }
    if (u.require_device_verify && !device_trusted(u, platform)) {
        reply r = reply::fail(code::need_device_verify, "当前设备需要短信验证");
        r.data = Json::Value(Json::objectValue);
        r.data["temp_token"] = new_temp_token(m, u.user_id, "verify");
        r.data["phone"] = u.phone;
        return r;
    }
    // Neither extra step is due, so the session data is returned straight away.
    reply r;
    r.data = m.sign_in(u);
    return r;
}

reply bad_sms() {
    return reply::fail(code::bad_sms_code, "验证码错误或已过期");
}

// Only a waiting or scanned code turns expired; a confirmed, cancelled or already expired state is
// kept as it is.
reply qr_answer(model& m, qr_login& q) {
    if ((q.state == code::qr_waiting || q.state == code::qr_scanned) && q.expires_ms <= m.now_ms())
        q.state = code::qr_expired;
    if (q.state == code::ok) {
        reply r;
        r.data = q.login_data;
        r.message = "登录成功";
        return r;
    }
    static const std::map<std::string, std::string> texts{{code::qr_waiting, "等待扫码"},
                                                          {code::qr_scanned, "已扫码，请在手机上确认"},
                                                          {code::qr_expired, "二维码已过期"},
                                                          {code::qr_cancelled, "已取消登录"}};
    auto t = texts.find(q.state);
    // A state missing from the texts gets an empty message. The code is set to the state itself,
    // which is what the long poll compares against the state the client has seen.
    reply r = reply::fail(q.state.c_str(), t == texts.end() ? "" : t->second);
    r.code = q.state;
    return r;
}

// Compares dot-separated parts numerically, padding the shorter with zeros: "1.10" against "1.9"
// gives 1, and "1.2" against "1.2.0" gives 0.
int compare_versions(const std::string& a, const std::string& b) {
    std::vector<std::string> pa, pb;
    split_wstring(a, '.', pa);
    split_wstring(b, '.', pb);
    for (std::size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
        int64_t x = i < pa.size() ? wstring_to_int64(pa[i]) : 0;
        int64_t y = i < pb.size() ? wstring_to_int64(pb[i]) : 0;
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

}  // namespace

void add_account_endpoints(std::vector<endpoint>& out) {
    using K = auth_kind;
    out.push_back({"POST",
                   "/loginServer/login",
                   K::signed_call,
                   {{"app_id", "org_channel", "passport", "password", "platform", "timestamp"}},
                   [](call& c) {
                       model& m = c.svc.m;
                       user* u = m.find_user_by_passport(c.get("passport"));
                       // An account with no stored password digest can never sign in by password,
                       // even with an empty password.
                       if (!u || u->password_md5.empty() || u->password_md5 != c.get("password"))
                           return reply::fail(code::login_failed, "账号或密码错误");
                       return finish_sign_in(m, *u, c.platform);
                   }});

    // Builds the handler for both follow-up steps: purpose picks the temp token kind and sms_type
    // the code kind, 3 for binding a new phone and 5 for verifying a device with the account's own
    // phone.
    auto phone_step = [](const char* purpose, int sms_type) {
        return [purpose, sms_type](call& c) {
            model& m = c.svc.m;
            temp_token* t = find_temp_token(m, c.get("temp_token"), purpose);
            if (!t) return reply::fail(code::login_failed, "操作已过期，请重新登录");
            user* u = m.find_user(t->user_id);
            if (!u) return reply::fail(code::login_failed, "账号不存在");
            const std::string& phone = c.get("phone");
            // For verification the phone field may be left empty, but when sent it must be the
            // account's phone.
            if (sms_type == 5 && !phone.empty() && phone != u->phone) return bad_sms();
            if (sms_type == 3 && !is_phone(phone)) return reply::fail(code::bad_pairs, "请输入11位手机号码");
            // Verification checks the code against the account's phone and binding against the new
            // phone; user_id 0 leaves the code unscoped by account.
            if (!take_sms(m, sms_type == 5 ? u->phone : phone, 0, sms_type, c.get("captcha")))
                return bad_sms();
            // The code is already consumed here, so a bind refused because the phone belongs to
            // another account needs a fresh code.
            if (sms_type == 3) {
                user* other = m.find_user_by_phone(phone);
                if (other && other != u) return reply::fail(code::login_failed, "该手机号已绑定其他账号");
                u->phone = phone;
                u->require_phone_bind = false;
            }
            // Either step proves the phone, so the platform is trusted and later password sign-ins
            // on it skip device verification.
            trust_device(*u, c.platform);
            // Removing the temp token makes the step single-use even within its ten minutes.
            m.temp_tokens.erase(c.get("temp_token"));
            reply r;
            r.data = m.sign_in(*u);
            return r;
        };
    };
    const std::vector<std::string> phone_form{"app_id",   "captcha",    "org_channel", "phone",
                                              "platform", "temp_token", "timestamp"};
    out.push_back({"POST", "/loginServer/bind", K::signed_call, {phone_form}, phone_step("bind", 3)});
    out.push_back(
        {"POST", "/loginServer/validatePhone", K::signed_call, {phone_form}, phone_step("verify", 5)});

    out.push_back({"POST",
                   "/loginServer/quickLogin",
                   K::signed_call,
                   {{"app_id", "captcha", "org_channel", "phone", "platform", "timestamp"}},
                   [](call& c) {
                       model& m = c.svc.m;
                       const std::string& phone = c.get("phone");
                       // Type 2 codes are scoped by phone only; the account is looked up after the
                       // code is taken, so an unregistered phone still uses up the code.
                       if (!take_sms(m, phone, 0, 2, c.get("captcha"))) return bad_sms();
                       user* u = m.find_user_by_phone(phone);
                       if (!u) return reply::fail(code::login_failed, "该手机号未注册");
                       // The SMS code has just proven the phone, so the device counts as checked.
                       trust_device(*u, c.platform);
                       reply r;
                       r.data = m.sign_in(*u);
                       return r;
                   }});

    out.push_back({"POST",
                   "/loginServer/thirdLogin",
                   K::signed_call,
                   {{"app_id", "org_channel", "platform", "timestamp", "token"}},
                   [](call& c) {
                       model& m = c.svc.m;
                       auto it = m.third_tokens.find(c.get("token"));
                       user* u = it == m.third_tokens.end() ? nullptr : m.find_user(it->second);
                       if (!u) return reply::fail(code::login_failed, "第三方登录已失效，请重新登录");
                       // An account without a phone gets a "third_bind" temp token carrying the
                       // third-party token; that token is what getMobileAuthCode checks for a type
                       // 15 code.
                       if (u->phone.empty()) {
                           reply r = reply::fail(code::need_phone_bind, "请先绑定手机号");
                           r.data = Json::Value(Json::objectValue);
                           r.data["temp_token"] = new_temp_token(m, u->user_id, "third_bind", c.get("token"));
                           return r;
                       }
                       reply r;
                       r.data = m.sign_in(*u);
                       return r;
                   }});

    out.push_back({"POST",
                   "/loginServer/thirdBind",
                   K::signed_call,
                   {{"app_id", "captcha", "org_channel", "phone", "platform", "timestamp", "token"}},
                   [](call& c) {
                       model& m = c.svc.m;
                       auto it = m.third_tokens.find(c.get("token"));
                       user* u = it == m.third_tokens.end() ? nullptr : m.find_user(it->second);
                       if (!u) return reply::fail(code::login_failed, "第三方登录已失效，请重新登录");
                       const std::string& phone = c.get("phone");
                       if (!is_phone(phone)) return reply::fail(code::bad_pairs, "请输入11位手机号码");
                       // Unlike the bind step, this call authenticates with the third-party token
                       // itself, not the temp token.
                       if (!take_sms(m, phone, 0, 15, c.get("captcha"))) return bad_sms();
                       user* other = m.find_user_by_phone(phone);
                       if (other && other != u)
                           return reply::fail(code::login_failed, "该手机号已绑定其他账号");
                       u->phone = phone;
                       u->require_phone_bind = false;
                       // Dropping the third-party token means it cannot sign in or bind again.
                       m.third_tokens.erase(it);
                       reply r;
                       r.data = m.sign_in(*u);
                       return r;
                   }});

    out.push_back({"POST",
                   "/loginServer/web/loginToken",
                   K::signed_call,
                   {{"access_token", "app_id", "open_id", "org_channel", "platform", "timestamp", "user_id"}},
                   [](call& c) {
                       model& m = c.svc.m;
                       auto it = m.sessions.find(c.get("access_token"));
                       int64_t uid = 0;
                       // A user_id that does not parse stays 0 and then fails the match with the
                       // session's user.
                       parse_int64(c.get("user_id"), uid);
                       if (it == m.sessions.end() || it->second.user_id != uid ||
                           it->second.open_id != c.get("open_id") || it->second.expires_ms <= m.now_ms())
                           return reply::fail(code::bad_token, "登录已失效，请重新登录");
                       reply r;
                       // Returns only an "sso" temp token, no session data.
                       r.data["temp_token"] = new_temp_token(m, uid, "sso");
                       return r;
                   }});

    out.push_back({"GET",
                   "/loginServer/getQRCode",
                   K::signed_call,
                   {{"app_id", "org_channel", "platform", "timestamp"}},
                   [](call& c) {
                       model& m = c.svc.m;
                       std::string qr_code;
                       // Draws nine random digits until one is not already in use, so QR codes
                       // stay unique among stored entries.
                       do {
                           qr_code = random_digits(9);
                       } while (m.qr.count(qr_code));
                       qr_login q;
                       q.code = qr_code;
                       q.state = code::qr_waiting;
                       q.expires_ms = m.now_ms() + m.qr_life_ms;
                       // Each QR login gets the next serial from the model's counter.
                       q.serial = ++m.qr_serial;
                       m.qr[qr_code] = q;
                       reply r;
                       // The scan link points back at this service's own QR page.
                       r.data["url"] = c.svc.base_url + "/qr/login?code=" + qr_code;
                       r.data["code"] = qr_code;
                       return r;
                   }});

    out.push_back({"GET",
                   "/loginServer/getQRCodeInfo",
                   K::signed_call,
                   {{"app_id", "code", "org_channel", "platform", "timestamp"}},
                   [](call& c) {
                       auto it = c.svc.m.qr.find(c.get("code"));
                       if (it == c.svc.m.qr.end()) return reply::fail(code::qr_unknown, "二维码无效");
                       return qr_answer(c.svc.m, it->second);
                   }});

    out.push_back(
        {"GET",
         "/loginServer/getQRCodeInfoDelay",
         K::qr_poll,
         {{"app_id", "code", "platform", "?status", "timestamp"}},
         [](call& c) {
             model& m = c.svc.m;
             std::string qr_code = c.get("code");
             const std::string seen = c.get("status");
             if (!m.qr.count(qr_code)) return reply::fail(code::qr_unknown, "二维码无效");
             // Without a state seen, answer at once; otherwise hold the
             // request until the state moves on or the poll window ends.
             auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(c.svc.long_poll_ms);
             // A state the client has already seen keeps the request waiting; an empty status
             // skips the loop and answers at once. Stopping the service also ends the wait.
             while (!seen.empty() && !c.svc.stopping) {
                 auto it = m.qr.find(qr_code);
                 if (it == m.qr.end()) return reply::fail(code::qr_unknown, "二维码无效");
                 // The loop ends as soon as the current state differs from the one the client
                 // sent.
                 if (qr_answer(m, it->second).code != seen) break;
                 auto now = std::chrono::steady_clock::now();
                 if (now >= deadline) break;
                 // Waits at most 200 ms at a time so stop and expiry are rechecked; with 50 ms
                 // left the slice is 51 ms, reaching just past the deadline.
                 auto slice = std::min<int64_t>(
                     200, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1);
                 c.svc.changed.wait_for(c.lock, std::chrono::milliseconds(slice));
             }
             // The entry is looked up again because the map may have changed while the lock was
             // released during the wait.
             auto it = m.qr.find(qr_code);
             if (it == m.qr.end()) return reply::fail(code::qr_unknown, "二维码无效");
             return qr_answer(m, it->second);
         }});

    out.push_back({"POST",
                   "/loginServer/getMobileAuthCode",
                   K::signed_call,
                   {{"app_id", "org_channel", "phone", "platform", "timestamp", "type"},
                    {"app_id", "org_channel", "phone", "platform", "temp_token", "timestamp", "type"},
                    {"app_id", "org_channel", "platform", "timestamp", "type", "user_id"}},
                   [](call& c) {
                       model& m = c.svc.m;
                       int64_t type = 0;
                       parse_int64(c.get("type"), type);
                       sms_code s;
                       s.type = static_cast<int>(type);
                       bool has_temp = c.has("temp_token");
                       bool has_user = c.has("user_id");
                       // The type must fit the pairs: type 2 with only a phone, types 3, 5 and 15
                       // with a temp token, type 10 with a user id; anything else is refused.
                       if (type == 2 && !has_temp && !has_user) {
                           s.phone = c.get("phone");
                           if (!is_phone(s.phone)) return reply::fail(code::bad_pairs, "请输入11位手机号码");
                       } else if ((type == 3 || type == 5 || type == 15) && has_temp) {
                           // Each SMS type only accepts the temp token kind its later step checks.
                           const char* purpose = type == 3 ? "bind" : type == 5 ? "verify" : "third_bind";
                           temp_token* t = find_temp_token(m, c.get("temp_token"), purpose);
                           if (!t) return reply::fail(code::login_failed, "操作已过期，请重新登录");
                           user* u = m.find_user(t->user_id);
                           if (!u) return reply::fail(code::login_failed, "账号不存在");
                           s.user_id = u->user_id;
                           // Type 5 always sends to the account's own phone; binding types send to
                           // the phone in the request.
                           s.phone = type == 5 ? u->phone : c.get("phone");
                           if (!is_phone(s.phone)) return reply::fail(code::bad_pairs, "请输入11位手机号码");
                       } else if (type == 10 && has_user) {
                           int64_t uid = 0;
                           parse_int64(c.get("user_id"), uid);
                           user* u = m.find_user(uid);
                           if (!u) return reply::fail(code::login_failed, "账号不存在");
                           if (u->phone.empty()) return reply::fail(code::need_phone_bind, "请先绑定手机号");
                           s.user_id = uid;
                           s.phone = u->phone;
                       } else {
                           return reply::fail(code::bad_pairs, "type does not fit the pairs sent");
                       }
                       // The code is six random digits and expires after sms_life_ms, five minutes
                       // from the model clock.
                       s.code = random_digits(6);
                       s.sent_ms = m.now_ms();
                       s.expires_ms = s.sent_ms + sms_life_ms;
                       m.sms.push_back(s);
                       // Past 1000 stored codes the oldest 500 are dropped, which bounds memory;
                       // take_sms scans only what remains.
                       if (m.sms.size() > 1000) m.sms.erase(m.sms.begin(), m.sms.begin() + 500);
                       if (c.svc.on_sms) {
                           // The callback names the account by user id when the code is tied to
                           // one, otherwise by phone, passing an empty passport when no account
                           // has that phone.
                           const user* to =
                               s.user_id ? m.find_user(s.user_id) : m.find_user_by_phone(s.phone);
                           c.svc.on_sms(to ? to->passport : std::string(), s.phone, s.code);
                       }
                       reply r;
                       r.message = "验证码已发送";
                       return r;
                   }});

    out.push_back({"POST",
                   "/loginServer/setL2Pwd",
                   K::signed_call,
                   {{"app_id", "captcha", "org_channel", "password", "platform", "timestamp", "user_id"}},
                   [](call& c) {
                       model& m = c.svc.m;
                       int64_t uid = 0;
                       parse_int64(c.get("user_id"), uid);
                       user* u = m.find_user(uid);
                       if (!u) return reply::fail(code::login_failed, "账号不存在");
                       if (!is_md5_text(c.get("password")))
                           return reply::fail(code::bad_pairs, "密码格式错误");
                       // Type 10 codes are matched by user id, not phone, since they were sent to
                       // the account's own phone.
                       if (!take_sms(m, "", uid, 10, c.get("captcha"))) return bad_sms();
                       u->l2_password_md5 = c.get("password");
                       return reply{};
                   }});

    out.push_back(
        {"POST",
         "/loginServer/uptL2Pwd",
         K::signed_call,
         {{"app_id", "org_channel", "password", "password_old", "platform", "timestamp", "user_id"}},
         [](call& c) {
             model& m = c.svc.m;
             int64_t uid = 0;
             parse_int64(c.get("user_id"), uid);
             user* u = m.find_user(uid);
             if (!u) return reply::fail(code::login_failed, "账号不存在");
             // Changing the second-level password requires one to be set; a first one is set only
             // through setL2Pwd with an SMS code.
             if (u->l2_password_md5.empty()) return reply::fail(code::no_l2_password, "未设置二级密码");
             if (u->l2_password_md5 != c.get("password_old"))
                 return reply::fail(code::bad_l2_password, "旧密码错误");
             if (!is_md5_text(c.get("password"))) return reply::fail(code::bad_pairs, "密码格式错误");
             u->l2_password_md5 = c.get("password");
             return reply{};
         }});

    out.push_back(
        {"POST", "/ver/getLatestVersion", K::none, {{"platform", "local_version", "type"}}, [](call& c) {
             const version_info& v = c.svc.m.latest;
             if (c.get("type") != "pc_upgrade") return reply::fail(code::bad_pairs, "unknown type");
             reply r;
             // The upgrade flag is sent only when the stored version is newer: latest "2.1.0"
             // against local "2.0.9" returns v.flag, while an equal or newer local version returns
             // 0.
             bool newer = compare_versions(v.version, c.get("local_version")) > 0;
             r.data["flag"] = newer ? v.flag : 0;
             r.data["version"] = v.version;
             r.data["url"] = v.url;
             r.data["description"] = v.description;
             return r;
         }});

    // The advert points both URLs at this service; the last field carries "type=pc_advert"
    // alongside the usual pairs.
    endpoint ad{"POST",
                "/activity/getActivityConfig",
                K::signed_call,
                {{"app_id", "org_channel", "platform", "timestamp"}},
                [](call& c) {
                    reply r;
                    Json::Value left(Json::objectValue);
                    left["goto_url"] = c.svc.base_url + c.svc.m.ad_goto_path;
                    left["img_url"] = c.svc.base_url + "/static/ad.png";
                    r.data["index_left"] = left;
                    return r;
                },
                "type=pc_advert"};
    out.push_back(ad);
}

}  // namespace local_service
