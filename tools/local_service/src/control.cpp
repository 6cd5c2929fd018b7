// Test control under "/__control/": seeding, the request log, injected
// faults, the clock, SMS codes, the QR and WeChat flows and a view of the
// stored tree. Only routed when the service was started for tests.
#include "service_impl.h"

#include <sstream>

namespace local_service {

namespace {

// An empty body counts as "{}", so a POST without a body gets defaults. Anything that does not
// parse, or is not an object, is answered here with 400, and false tells the caller the response
// is already written.
bool parse_body(const httplib::Request& req, httplib::Response& res, Json::Value& out) {
    Json::CharReaderBuilder b;
    std::istringstream in(req.body.empty() ? std::string("{}") : req.body);
    std::string error;
    if (!Json::parseFromStream(b, in, &out, &error) || !out.isObject()) {
        Json::Value e(Json::objectValue);
        e["error"] = "the body is not a JSON object: " + error;
        write_json(res, e, 400);
        return false;
    }
    return true;
}

// Errors default to 404, used for unknown users, codes and files; malformed input passes 400.
void fail(httplib::Response& res, const std::string& why, int status = 404) {
    Json::Value e(Json::objectValue);
    e["error"] = why;
    write_json(res, e, status);
}

// Adds "ok": true to whatever object the caller filled, so extra fields such as now_ms come back
// alongside it.
void ok(httplib::Response& res, Json::Value v = Json::Value(Json::objectValue)) {
    v["ok"] = true;
    write_json(res, v);
}

// user_id, when present, wins over passport; without either, the lookup is by an empty passport.
user* user_named(model& m, const Json::Value& body) {
    if (body.isMember("user_id")) return m.find_user(body["user_id"].asInt64());
    return m.find_user_by_passport(body.get("passport", "").asString());
}

// A user_id parameter that does not parse yields null rather than falling back to passport.
user* user_from_query(model& m, const httplib::Request& req) {
    int64_t id = 0;
    if (req.has_param("user_id"))
        return parse_int64(req.get_param_value("user_id"), id) ? m.find_user(id) : nullptr;
    return m.find_user_by_passport(req.get_param_value("passport"));
}

}  // namespace

void add_control_routes(httplib::Server& server, service_state& svc) {
    service_state* s = &svc;
    using Req = const httplib::Request&;
    using Res = httplib::Response&;

    server.Get("/__control/health", [](Req, Res res) { ok(res); });

    // The seed is loaded under the model lock. Waiters on changed are woken only when the seed
    // loads.
    server.Post("/__control/seed", [s](Req req, Res res) {
        Json::Value body;
        if (!parse_body(req, res, body)) return;
        std::lock_guard<std::mutex> guard(s->m.mutex);
        std::string error;
        if (!s->m.load_seed(body, error)) return fail(res, error, 400);
        s->changed.notify_all();
        ok(res);
    });

    server.Get("/__control/requests", [s](Req req, Res res) {
        int64_t since = 0;
        // Entries with seq greater than since are returned. A missing or unparsable since counts
        // as 0, which returns the whole log.
        if (req.has_param("since") && !parse_int64(req.get_param_value("since"), since)) since = 0;
        std::string path = req.get_param_value("path");
        // Every path ending with it, such as the download addresses of one file ("/a.bin").
        const bool suffix = req.get_param_value("suffix") == "true";
        const auto matches = [&](const std::string& logged) {
            return path.empty() || (suffix ? logged.ends_with(path) : logged == path);
        };
        Json::Value out(Json::objectValue);
        Json::Value list(Json::arrayValue);
        std::lock_guard<std::mutex> guard(s->log_mutex);
        for (const auto& e : s->request_log)
            if (e["seq"].asInt64() > since && matches(e["path"].asString())) list.append(e);
        out["requests"] = list;
        // last is the newest sequence number handed out, so passing it as since on the next call
        // returns only later requests.
        out["last"] = static_cast<Json::UInt64>(s->log_seq);
        write_json(res, out);
    });
    server.Delete("/__control/requests", [s](Req, Res res) {
        std::lock_guard<std::mutex> guard(s->log_mutex);
        // Only the entries are dropped and log_seq is left as is, so since values taken earlier
        // stay meaningful.
        s->request_log = Json::Value(Json::arrayValue);
        ok(res);
    });

    // Every field is optional except path. prefix and suffix choose how path is compared, and
    // method limits the fault to one verb.
    server.Post("/__control/faults", [s](Req req, Res res) {
        Json::Value body;
        if (!parse_body(req, res, body)) return;
        fault f;
        f.path = body.get("path", "").asString();
        if (f.path.empty()) return fail(res, "a fault needs a path", 400);
        f.prefix = body.get("prefix", false).asBool();
        f.suffix = body.get("suffix", false).asBool();
        f.method = body.get("method", "").asString();
        f.delay_ms = body.get("delay_ms", 0).asInt();
        f.status = body.get("status", 0).asInt();
        f.drop = body.get("drop", false).asBool();
        f.code = body.get("code", "").asString();
        f.message = body.get("message", "").asString();
        f.data = body.get("data", Json::Value());
        f.after = body.get("after", false).asBool();
        f.hold = body.get("hold", false).asBool();
        f.listing = body.get("listing", Json::Value());
        if (!f.listing.isNull() && !f.listing.isObject()) return fail(res, "a listing is an object", 400);
        // times defaults to 1. Only 0 is refused, and -1 marks a fault that never runs out.
        f.times = body.get("times", 1).asInt();
        if (f.times == 0) return fail(res, "times must be positive, or -1 for always", 400);
        std::lock_guard<std::mutex> guard(s->fault_mutex);
        s->faults.push_back(f);
        ok(res);
    });
    server.Delete("/__control/faults", [s](Req, Res res) {
        std::lock_guard<std::mutex> guard(s->fault_mutex);
        s->faults.clear();
        // Clearing also bumps releases, the same counter the release route increments.
        ++s->releases;
        ok(res);
    });
    server.Get("/__control/faults", [s](Req, Res res) {
        Json::Value v(Json::objectValue);
        std::lock_guard<std::mutex> guard(s->fault_mutex);
        v["faults"] = static_cast<Json::UInt>(s->faults.size());
        v["held"] = s->held;
        write_json(res, v);
    });
    server.Post("/__control/faults/release", [s](Req, Res res) {
        std::lock_guard<std::mutex> guard(s->fault_mutex);
        ++s->releases;
        ok(res);
    });

    server.Get("/__control/clock", [s](Req, Res res) {
        Json::Value v(Json::objectValue);
        std::lock_guard<std::mutex> guard(s->m.mutex);
        v["now_ms"] = static_cast<Json::Int64>(s->m.now_ms());
        write_json(res, v);
    });
    server.Post("/__control/clock", [s](Req req, Res res) {
        Json::Value body;
        if (!parse_body(req, res, body)) return;
        std::lock_guard<std::mutex> guard(s->m.mutex);
        // Only one setting applies, checked in this order. now_ms moves the offset so the clock
        // reads that value: at 1,000 with a target of 5,000, the offset grows by 4,000. advance_ms
        // adds to the offset, and reset sets it to 0; with none, the clock only reports.
        if (body.isMember("now_ms"))
            s->m.clock_offset_ms += body["now_ms"].asInt64() - s->m.now_ms();
        else if (body.isMember("advance_ms"))
            s->m.clock_offset_ms += body["advance_ms"].asInt64();
        else if (body.get("reset", false).asBool())
            s->m.clock_offset_ms = 0;
        s->changed.notify_all();
        Json::Value v(Json::objectValue);
        v["now_ms"] = static_cast<Json::Int64>(s->m.now_ms());
        ok(res, v);
    });

    server.Get("/__control/sms", [s](Req req, Res res) {
        std::string phone = req.get_param_value("phone");
        Json::Value list(Json::arrayValue);
        std::lock_guard<std::mutex> guard(s->m.mutex);
        for (const auto& c : s->m.sms) {
            if (!phone.empty() && c.phone != phone) continue;
            Json::Value v(Json::objectValue);
            v["phone"] = c.phone;
            v["user_id"] = static_cast<Json::Int64>(c.user_id);
            v["type"] = c.type;
            v["code"] = c.code;
            v["used"] = c.used;
            v["sent_ms"] = static_cast<Json::Int64>(c.sent_ms);
            list.append(v);
        }
        Json::Value out(Json::objectValue);
        out["codes"] = list;
        write_json(res, out);
    });

    // QR: scan (with the user who scans), confirm, cancel, expire.
    server.Post(R"(/__control/qr/(scan|confirm|cancel|expire))", [s](Req req, Res res) {
        Json::Value body;
        if (!parse_body(req, res, body)) return;
        std::string action = req.matches[1];
        std::lock_guard<std::mutex> guard(s->m.mutex);
        auto it = s->m.qr.find(body.get("code", "").asString());
        if (it == s->m.qr.end()) return fail(res, "unknown QR code");
        qr_login& q = it->second;
        // scan records the user and the scanned state. confirm signs in the scanned user, or the
        // named one when none was scanned, and stores the login data in the code.
        if (action == "scan") {
            user* u = user_named(s->m, body);
            if (!u) return fail(res, "unknown user");
            q.user_id = u->user_id;
            q.state = code::qr_scanned;
        } else if (action == "confirm") {
            user* u = s->m.find_user(q.user_id);
            if (!u) u = user_named(s->m, body);
            if (!u) return fail(res, "scan first, or name the user");
            q.user_id = u->user_id;
            q.login_data = s->m.sign_in(*u);
            q.state = code::ok;
        } else if (action == "cancel") {
            q.state = code::qr_cancelled;
        } else {
            q.state = code::qr_expired;
        }
        s->changed.notify_all();
        ok(res);
    });
    // What a user who scans the code on show and confirms does, in one call
    // (scripts/run.sh prints it): the newest code still waiting is scanned
    // and confirmed by the user.
    server.Post("/__control/qr/approve", [s](Req req, Res res) {
        Json::Value body;
        if (!parse_body(req, res, body)) return;
        std::lock_guard<std::mutex> guard(s->m.mutex);
        user* u = user_named(s->m, body);
        if (!u) return fail(res, "unknown user");
        qr_login* newest = nullptr;
        // The newest code is the waiting, unexpired one with the highest serial; codes already
        // scanned are not taken.
        for (auto& [code_text, q] : s->m.qr)
            if (q.state == code::qr_waiting && q.expires_ms > s->m.now_ms() &&
                (!newest || q.serial > newest->serial))
                newest = &q;
        if (!newest) return fail(res, "no QR code waits to be scanned");
        newest->user_id = u->user_id;
        newest->login_data = s->m.sign_in(*u);
        newest->state = code::ok;
        s->changed.notify_all();
        Json::Value v(Json::objectValue);
        v["code"] = newest->code;
        v["passport"] = u->passport;
        ok(res, v);
    });
    server.Get("/__control/qr", [s](Req, Res res) {
        Json::Value list(Json::arrayValue);
        std::lock_guard<std::mutex> guard(s->m.mutex);
        for (const auto& [code_text, q] : s->m.qr) {
            Json::Value v(Json::objectValue);
            v["code"] = code_text;
            v["state"] = q.state;
            list.append(v);
        }
        Json::Value out(Json::objectValue);
        out["codes"] = list;
        write_json(res, out);
    });

    // WeChat: a token for a user, or make the login page redirect at once.
    server.Post("/__control/wechat/token", [s](Req req, Res res) {
        Json::Value body;
        if (!parse_body(req, res, body)) return;
        std::lock_guard<std::mutex> guard(s->m.mutex);
        user* u = user_named(s->m, body);
        if (!u) return fail(res, "unknown user");
        std::string token = random_hex(16);
        s->m.third_tokens[token] = u->user_id;
        Json::Value v(Json::objectValue);
        v["token"] = token;
        ok(res, v);
    });
    server.Post("/__control/wechat/auto", [s](Req req, Res res) {
        Json::Value body;
        if (!parse_body(req, res, body)) return;
        std::lock_guard<std::mutex> guard(s->m.mutex);
        user* u = user_named(s->m, body);
        // An unknown or absent user sets 0, which turns the automatic redirect off and clears the
        // address. An empty address makes the sign-in page use fromurl.
        s->m.wechat_auto_user = u ? u->user_id : 0;
        s->m.wechat_auto_address = u ? body.get("address", "").asString() : std::string();
        ok(res);
    });

    server.Post("/__control/user", [s](Req req, Res res) {
        Json::Value body;
        if (!parse_body(req, res, body)) return;
        std::lock_guard<std::mutex> guard(s->m.mutex);
        user* u = user_named(s->m, body);
        if (!u) return fail(res, "unknown user");
        if (body.isMember("require_device_verify")) {
            u->require_device_verify = body["require_device_verify"].asBool();
            // Turning the check on also forgets all trusted devices, so no device of the user
            // stays trusted.
            if (u->require_device_verify) u->trusted_devices.clear();
        }
        if (body.isMember("require_phone_bind")) u->require_phone_bind = body["require_phone_bind"].asBool();
        if (body.isMember("phone")) u->phone = body["phone"].asString();
        if (body.isMember("quota")) u->quota = body["quota"].asInt64();
        if (body.isMember("show_hidden")) u->show_hidden = body["show_hidden"].asBool();
        if (body.isMember("l2_password_md5")) u->l2_password_md5 = body["l2_password_md5"].asString();
        // Privilege keys are merged one by one, and keys not named keep their values.
        if (body.isMember("privilege") && body["privilege"].isObject())
            for (const auto& key : body["privilege"].getMemberNames())
                u->privilege[key] = body["privilege"][key];
        ok(res);
    });

    server.Post("/__control/sessions/expire", [s](Req req, Res res) {
        Json::Value body;
        if (!parse_body(req, res, body)) return;
        std::lock_guard<std::mutex> guard(s->m.mutex);
        // Without passport or user_id, every session is erased; with one, only that user's
        // sessions are.
        user* u = body.isMember("passport") || body.isMember("user_id") ? user_named(s->m, body) : nullptr;
        for (auto it = s->m.sessions.begin(); it != s->m.sessions.end();) {
            if (!u || it->second.user_id == u->user_id)
                it = s->m.sessions.erase(it);
            else
                ++it;
        }
        ok(res);
    });

    server.Post("/__control/uploads/expire", [s](Req, Res res) {
        std::lock_guard<std::mutex> guard(s->m.mutex);
        // now minus 1 makes every ticket count as expired, because the block route refuses any
        // expires_ms at or before now.
        for (auto& [uid, t] : s->m.tickets) t.expires_ms = s->m.now_ms() - 1;
        ok(res);
    });
    server.Get("/__control/uploads", [s](Req, Res res) {
        Json::Value list(Json::arrayValue);
        std::lock_guard<std::mutex> guard(s->m.mutex);
        for (const auto& [uid, t] : s->m.tickets) {
            Json::Value v(Json::objectValue);
            v["file_uid"] = uid;
            v["name"] = t.name;
            v["parent_id"] = t.parent_id;
            v["size"] = static_cast<Json::Int64>(t.size);
            v["received"] = static_cast<Json::Int64>(t.received);
            v["finished"] = t.finished;
            v["done"] = t.done;
            list.append(v);
        }
        Json::Value out(Json::objectValue);
        out["uploads"] = list;
        write_json(res, out);
    });

    server.Post("/__control/items", [s](Req req, Res res) {
        Json::Value body;
        if (!parse_body(req, res, body)) return;
        // md5 must be a JSON boolean. It sets whether the item JSON in API replies includes md5.
        if (!body["md5"].isBool()) return fail(res, "\"md5\" must be true or false", 400);
        s->items_carry_md5 = body["md5"].asBool();
        ok(res);
    });

    server.Post("/__control/version", [s](Req req, Res res) {
        Json::Value body;
        if (!parse_body(req, res, body)) return;
        std::lock_guard<std::mutex> guard(s->m.mutex);
        // Each field missing from the body keeps its current value.
        s->m.latest.version = body.get("version", s->m.latest.version).asString();
        s->m.latest.flag = body.get("flag", s->m.latest.flag).asInt();
        s->m.latest.url = body.get("url", s->m.latest.url).asString();
        ok(res);
    });

    // The user's whole tree, recycled and hidden items included.
    server.Get("/__control/tree", [s](Req req, Res res) {
        std::lock_guard<std::mutex> guard(s->m.mutex);
        user* u = user_from_query(s->m, req);
        if (!u) return fail(res, "unknown user");
        Json::Value list(Json::arrayValue);
        for (auto& [id, it] : u->items) {
            // md5 is always included here, whatever the items_carry_md5 setting, and recycled,
            // live and viewed are added.
            Json::Value v = item_json(it, s->base_url, true);
            v["recycled"] = it.recycled;
            v["live"] = s->m.is_live(*u, it);
            v["viewed"] = it.viewed_ms > 0;
            list.append(v);
        }
        Json::Value out(Json::objectValue);
        out["user_id"] = static_cast<Json::Int64>(u->user_id);
        out["root_id"] = u->root_id;
        out["show_hidden"] = u->show_hidden;
        out["items"] = list;
        write_json(res, out);
    });

    // The stored bytes of one file.
    server.Get("/__control/content", [s](Req req, Res res) {
        std::lock_guard<std::mutex> guard(s->m.mutex);
        user* u = user_from_query(s->m, req);
        item* it = u ? s->m.find_item(*u, req.get_param_value("id")) : nullptr;
        if (!it || it->folder) return fail(res, "unknown file");
        const blob* b = s->m.find_blob(it->md5);
        std::string bytes;
        // The item must be a file whose blob exists and can be read in full; otherwise the answer
        // is 404 "no content".
        if (!b || !b->read_all(bytes)) return fail(res, "no content");
        res.set_content(bytes, "application/octet-stream");
    });
}

}  // namespace local_service
