#include "local_service/local_service.h"

#include "runtime/text.h"
#include "service_impl.h"
#include "tls.h"

#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace local_service {

namespace fs = std::filesystem;

namespace {

// The six credential pairs, in this order, that open every auth_pairs request and the fixed
// preview form.
const std::vector<std::string> auth_keys{"app_id",       "org_channel", "platform",
                                         "access_token", "open_id",     "user_id"};
// Once the request log holds more entries than this, log_request drops its older half.
constexpr std::size_t max_logged = 20000;
// Logged bodies are cut to 64 KiB; body_size still records the full length.
constexpr std::size_t max_logged_body = 64 * 1024;

// Joins form keys with "&" and shows optional keys (leading '?') in brackets, e.g. {"a","?b"}
// gives "a&[b]"; an empty form gives "(nothing)".
std::string describe_form(const std::vector<std::string>& form) {
    std::string out;
    for (const auto& k : form) {
        if (!out.empty()) out += "&";
        out += k[0] == '?' ? "[" + k.substr(1) + "]" : k;
    }
    return out.empty() ? "(nothing)" : out;
}

// Lists only the keys of pairs[from, to), never their values, for error messages.
std::string describe_pairs(const pair_list& pairs, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < to; ++i) {
        if (!out.empty()) out += "&";
        out += pairs[i].first;
    }
    return out.empty() ? "(nothing)" : out;
}

// Pairs must follow the form's order exactly. An optional key is taken only if it is the next
// pair, a missing required key fails, and every pair in range must be used. Form {"a","?b","c"}:
// pairs a,c match (b skipped, i ends at 2 == to); pairs a,c,b fail because b is left over; a
// repeated key fails the same way.
bool match_form(const pair_list& pairs, std::size_t from, std::size_t to,
                const std::vector<std::string>& form) {
    std::size_t i = from;
    for (const auto& k : form) {
        bool optional = !k.empty() && k[0] == '?';
        std::string key = optional ? k.substr(1) : k;
        if (i < to && pairs[i].first == key) {
            ++i;
            continue;
        }
        if (!optional) return false;
    }
    return i == to;
}

// The first form that matches wins; on failure why lists the pairs and every accepted form,
// separated by " | ".
bool match_any(const pair_list& pairs, std::size_t from, std::size_t to, const endpoint& e,
               std::string& why) {
    for (const auto& form : e.forms)
        if (match_form(pairs, from, to, form)) return true;
    why = "pairs " + describe_pairs(pairs, from, to) + " do not match";
    for (const auto& form : e.forms) why += " | " + describe_form(form);
    return false;
}

std::string json_text(const Json::Value& value) {
    Json::StreamWriterBuilder b;
    b["indentation"] = "";
    b["emitUTF8"] = true;
    return Json::writeString(b, value);
}

// Joins the first count pairs as key=value in the order received, with the values as parsed, then
// appends the key with no separator: timestamp=5000 and app_id=x with key K give
// "timestamp=5000&app_id=xK".
std::string sign_text_sorted(const pair_list& pairs, std::size_t count, const std::string& key) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        if (i) text += "&";
        text += pairs[i].first + "=" + pairs[i].second;
    }
    return text + key;
}

// The timestamp is in milliseconds but must name a whole second, e.g. 1234000 passes and 1234567
// fails.
reply check_timestamp(model& m, const std::string& ts) {
    int64_t value = 0;
    if (!is_decimal(ts) || !parse_int64(ts, value))
        return reply::fail(code::bad_timestamp, "timestamp is not a decimal number");
    if (value % 1000 != 0)
        return reply::fail(code::bad_timestamp, "timestamp must be whole seconds times 1000");
    // Against the real clock: a test that moves the service's clock to expire
    // sessions or codes must still be able to sign in again.
    int64_t now = m.now_ms() - m.clock_offset_ms;
    // Inclusive window around the real time: with now 10,000,000 and a window of 300,000, values
    // 9,700,000 to 10,300,000 pass.
    if (value < now - m.timestamp_window_ms || value > now + m.timestamp_window_ms)
        return reply::fail(code::bad_timestamp, "timestamp outside the accepted window");
    return reply{};
}

// The credential pairs of an unsigned or preview call must name a live session.
reply check_session(model& m, call& c) {
    const std::string& token = c.get("access_token");
    const std::string& open_id = c.get("open_id");
    int64_t uid = 0;
    // A user_id that does not parse gets the same answer as a bad token.
    if (!parse_int64(c.get("user_id"), uid)) return reply::fail(code::bad_token, "登录已失效，请重新登录");
    auto it = m.sessions.find(token);
    // The token must name a session whose user_id and open_id both match and whose expiry lies
    // after the model clock, so a session ending exactly now is already refused.
    if (token.empty() || it == m.sessions.end() || it->second.user_id != uid ||
        it->second.open_id != open_id || it->second.expires_ms <= m.now_ms())
        return reply::fail(code::bad_token, "登录已失效，请重新登录");
    // The user is looked up again so a session of a removed user fails; endpoint functions read
    // c.u.
    c.u = m.find_user(uid);
    if (!c.u) return reply::fail(code::bad_token, "登录已失效，请重新登录");
    return reply{};
}

// Checks the pairs by endpoint kind and returns the first failure, or an ok reply; app_id is
// compared only after the pair layout matched.
reply verify(call& c, const endpoint& e) {
    model& m = c.svc.m;
    const pair_list& p = c.pairs;
    std::string why;
    switch (e.kind) {
        case auth_kind::none:
            if (!match_any(p, 0, p.size(), e, why)) return reply::fail(code::bad_pairs, why);
            return reply{};
        case auth_kind::auth_pairs: {
            // The credential pairs are all required here, so match_form over exactly six pairs
            // demands them in auth_keys order; the endpoint's own forms then match the pairs after
            // them.
            std::vector<std::string> head(auth_keys.begin(), auth_keys.end());
            if (p.size() < head.size() || !match_form(p, 0, head.size(), head))
                return reply::fail(code::bad_pairs, "the request must begin with " + describe_form(head) +
                                                        ", got " + describe_pairs(p, 0, p.size()));
            if (!match_any(p, head.size(), p.size(), e, why)) return reply::fail(code::bad_pairs, why);
            if (c.get("app_id") != m.app_id) return reply::fail(code::bad_app, "unknown app_id");
            return check_session(m, c);
        }
        // Signed and QR poll calls share one check: sign must come last, the other pairs must
        // match a form, the timestamp must be fresh, and sign must equal md5_hex of those pairs
        // joined in order plus the app key.
        case auth_kind::signed_call:
        case auth_kind::qr_poll: {
            if (p.empty()) return reply::fail(code::bad_pairs, "no pairs");
            if (p.back().first != "sign") return reply::fail(code::bad_sign, "the last pair must be sign");
            if (!match_any(p, 0, p.size() - 1, e, why)) return reply::fail(code::bad_pairs, why);
            if (c.get("app_id") != m.app_id) return reply::fail(code::bad_app, "unknown app_id");
            reply t = check_timestamp(m, c.get("timestamp"));
            if (t.code != code::ok) return t;
            if (p.back().second != md5_hex(sign_text_sorted(p, p.size() - 1, m.app_key)))
                return reply::fail(code::bad_sign, "signature mismatch");
            return reply{};
        }
        // Preview takes one fixed form of ten required keys and no endpoint forms.
        case auth_kind::preview: {
            std::vector<std::string> form(auth_keys.begin(), auth_keys.end());
            form.insert(form.end(), {"file_sids", "file_uids", "model", "sign"});
            if (!match_form(p, 0, p.size(), form))
                return reply::fail(code::bad_pairs, "pairs " + describe_pairs(p, 0, p.size()) +
                                                        " do not match " + describe_form(form));
            if (c.get("app_id") != m.app_id) return reply::fail(code::bad_app, "unknown app_id");
            // This call signs the encoded values in their fixed order.
            std::string text;
            // Stops before the last pair, sign; user_id and model go in raw and the other values
            // percent-encoded, then the app key is appended.
            for (std::size_t i = 0; i + 1 < p.size(); ++i) {
                if (i) text += "&";
                bool number = p[i].first == "user_id" || p[i].first == "model";
                text += p[i].first + "=" + (number ? p[i].second : percent_encode(p[i].second));
            }
            if (p.back().second != md5_hex(text + m.app_key))
                return reply::fail(code::bad_sign, "signature mismatch");
            return check_session(m, c);
        }
    }
    // Reached only for a kind outside the cases above.
    return reply::fail(code::bad_pairs, "unknown request kind");
}

// Builds the entry outside the lock, then numbers and stores it under log_mutex so sequence
// numbers follow log order; the returned number lets log_reply_code find the entry again.
uint64_t log_request(service_state& svc, const httplib::Request& req) {
    Json::Value entry(Json::objectValue);
    entry["method"] = req.method;
    entry["path"] = req.path;
    auto q = req.target.find('?');
    entry["query"] = q == std::string::npos ? "" : req.target.substr(q + 1);
    Json::Value headers(Json::objectValue);
    // Repeated headers are joined with commas under one key.
    for (const auto& [k, v] : req.headers) {
        if (headers.isMember(k))
            headers[k] = headers[k].asString() + "," + v;
        else
            headers[k] = v;
    }
    entry["headers"] = headers;
    entry["body_size"] = static_cast<Json::UInt64>(req.body.size());
    // Bodies sent as octet-stream are logged empty; body_size still gives their length.
    bool binary = req.get_header_value("Content-Type").find("octet-stream") != std::string::npos;
    entry["body"] = binary ? std::string() : req.body.substr(0, max_logged_body);
    std::lock_guard<std::mutex> guard(svc.log_mutex);
    entry["seq"] = static_cast<Json::UInt64>(++svc.log_seq);
    entry["time_ms"] = static_cast<Json::Int64>(svc.m.now_ms());
    uint64_t seq = svc.log_seq;
    svc.request_log.append(entry);
    // At 20001 entries the copy starts at index 10000, so 10001 entries remain and the oldest are
    // lost.
    if (svc.request_log.size() > max_logged) {
        Json::Value trimmed(Json::arrayValue);
        for (Json::ArrayIndex i = svc.request_log.size() / 2; i < svc.request_log.size(); ++i)
            trimmed.append(svc.request_log[i]);
        svc.request_log.swap(trimmed);
    }
    return seq;
}

// Adds the answer's result code to a logged request.
void log_reply_code(service_state& svc, uint64_t seq, const std::string& reply_code) {
    std::lock_guard<std::mutex> guard(svc.log_mutex);
    // Searches from the newest entry back, since the request was logged moments before; if
    // trimming already removed it, nothing is written.
    for (Json::ArrayIndex i = svc.request_log.size(); i-- > 0;) {
        if (svc.request_log[i]["seq"].asUInt64() == seq) {
            svc.request_log[i]["reply_code"] = reply_code;
            return;
        }
    }
}

// Logs the request and applies an injected fault. False when the fault has
// already answered (or dropped) the request.
// Shutting the socket down makes the write of any answer fail, so the client
// sees the connection end without a reply.
void drop_answer(const httplib::Request& req, httplib::Response& res) {
    // The socket is reached through the request's TLS session; without one only the status 500 is
    // set.
    if (req.ssl) ::shutdown(SSL_get_fd(req.ssl), SHUT_RDWR);
    res.status = 500;
}

// A folder without end, for the clients' tests: each page lists `files` new
// files and then `folders` new folders (ids and names made from the listed
// folder and the page), and claims `pages` pages of that many items each.
// With `levels`, the made-up folders that many levels below the real one list
// files only.
Json::Value made_up_listing(const httplib::Request& req, const Json::Value& shape) {
    // Form errors are ignored here; a missing parent_id gives an empty id and a missing page
    // counts as page 1.
    pair_list pairs;
    std::string error;
    parse_form(req.body, pairs, error);
    const std::string* parent = find_pair(pairs, "parent_id");
    const std::string parent_id = parent ? *parent : std::string();
    int64_t page = 1;
    if (const std::string* text = find_pair(pairs, "page")) parse_int64(*text, page);
    const int files = shape.get("files", 0).asInt();
    const int64_t pages = shape.get("pages", 1).asInt64();
    const int levels = shape.get("levels", 0).asInt();
    // A made-up folder's id holds one ".d" for each level it lies below the real one.
    int level = 0;
    // Counts every ".d" in the id: "p.2.d5" is one level down, and its subfolder "p.2.d5.1.d0" is
    // two.
    for (auto at = parent_id.find(".d"); at != std::string::npos; at = parent_id.find(".d", at + 2)) ++level;
    // At or below `levels` levels the folder lists files only; with levels 0 there is no limit.
    const int folders = levels > 0 && level >= levels ? 0 : shape.get("folders", 0).asInt();
    // Folder indexes continue after the files: with 2 files on page 3 of "p", ids are p.3.f0,
    // p.3.f1, p.3.d2 and names f3-0.bin, f3-1.bin, d3-2.
    const std::string stem = parent_id + "." + std::to_string(page) + ".";
    const std::string label = std::to_string(page) + "-";
    Json::Value items(Json::arrayValue);
    for (int i = 0; i < files + folders; ++i) {
        const bool folder = i >= files;
        Json::Value item(Json::objectValue);
        item["resourceId"] = stem + (folder ? "d" : "f") + std::to_string(i);
        item["name"] = (folder ? "d" : "f") + label + std::to_string(i) + (folder ? "" : ".bin");
        // Folders carry 1 and files 2; every file reports size 3 and extension bin.
        item["resourceType"] = folder ? 1 : 2;
        item["size"] = folder ? 0 : 3;
        item["extName"] = folder ? "" : "bin";
        item["parentId"] = parent_id;
        if (folder) item["dirId"] = item["resourceId"];
        items.append(item);
    }
    Json::Value data(Json::objectValue);
    // An empty folder claims no page, as a real one does.
    data["totalPageCount"] = static_cast<Json::Int64>(files + folders ? pages : 0);
    // Every requested page, even past `pages`, lists the same number of items; totalCount assumes
    // `pages` full pages.
    data["totalCount"] = static_cast<Json::Int64>(pages * (files + folders));
    data["data"] = items;
    return data;
}

// drop_after (when given) is set for a fault that lets the request be carried
// out and loses its answer afterwards.
bool before_request(service_state& svc, const httplib::Request& req, httplib::Response& res,
                    uint64_t* seq_out = nullptr, bool* drop_after = nullptr) {
    // Control paths are neither logged nor subject to faults.
    if (req.path.rfind("/__control/", 0) == 0) return true;
    uint64_t seq = log_request(svc, req);
    if (seq_out) *seq_out = seq;
    fault f;
    bool hit = false;
    {
        std::lock_guard<std::mutex> guard(svc.fault_mutex);
        // The first fault in list order that matches wins: by path prefix, by suffix, or by exact
        // path, plus the method when one is set.
        for (auto it = svc.faults.begin(); it != svc.faults.end(); ++it) {
            const bool path_matches = it->prefix   ? req.path.rfind(it->path, 0) == 0
                                      : it->suffix ? req.path.ends_with(it->path)
                                                   : it->path == req.path;
            if (!path_matches || (!it->method.empty() && it->method != req.method)) continue;
            f = *it;
            hit = true;
            // A positive times counts down and the fault is removed at its last use; with times
            // zero or less it stays.
            if (it->times > 0 && --it->times == 0) svc.faults.erase(it);
            break;
        }
    }
    if (!hit) return true;
    // A 50 ms delay sleeps 20, 20 and 10 ms, checking stopping between slices.
    if (f.delay_ms > 0) {
        // Sliced so that a stopping service does not wait out a long delay.
        for (int waited = 0; waited < f.delay_ms && !svc.stopping; waited += 20)
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(20, f.delay_ms - waited)));
    }
    // A held request waits until svc.releases changes from the value it saw; held counts the
    // waiters, and the mutex is released while sleeping so the counter can move.
    if (f.hold) {
        std::unique_lock<std::mutex> guard(svc.fault_mutex);
        const uint64_t release = svc.releases;
        ++svc.held;
        // Sliced so that a stopping service does not wait for a release.
        while (svc.releases == release && !svc.stopping) {
            guard.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            guard.lock();
        }
        --svc.held;
    }
    // Order of effects: delay, hold, then one of drop, status, listing or made-up reply. A fault
    // with only a delay or hold lets the request go on. A drop-after fault falls back to an
    // immediate drop when the caller gives no drop_after.
    if (f.drop && f.after && drop_after) {
        *drop_after = true;
        return true;
    }
    if (f.drop) {
        drop_answer(req, res);
        return false;
    }
    if (f.status > 0) {
        res.status = f.status;
        res.set_content("injected failure", "text/plain");
        return false;
    }
    if (f.listing.isObject()) {
        Json::Value body(Json::objectValue);
        body["code"] = code::ok;
        body["message"] = "";
        body["data"] = made_up_listing(req, f.listing);
        res.set_content(json_text(body), "application/json;charset=UTF-8");
        return false;
    }
    // A made-up reply with data but no code answers code ok.
    if (!f.code.empty() || !f.data.isNull()) {
        Json::Value body(Json::objectValue);
        body["code"] = f.code.empty() ? std::string(code::ok) : f.code;
        body["message"] = f.message;
        body["data"] = f.data;
        res.set_content(json_text(body), "application/json;charset=UTF-8");
        return false;
    }
    return true;
}

void serve_endpoint(service_state& svc, const endpoint& e, const httplib::Request& req,
                    httplib::Response& res) {
    // seq ties the later reply code to this request's log entry.
    uint64_t seq = 0;
    bool drop_after = false;
    if (!before_request(svc, req, res, &seq, &drop_after)) return;
    std::string text;
    auto q = req.target.find('?');
    std::string query = q == std::string::npos ? "" : req.target.substr(q + 1);
    // The model mutex is held through verification and the endpoint function; the lock itself goes
    // into the call so endpoint code can reach it.
    std::unique_lock<std::mutex> lock(svc.m.mutex);
    call c{req, res, svc, lock, {}, nullptr, {}};
    reply r;
    std::string error;
    // GET reads its pairs from the query; POST reads the body and needs the exact query the
    // endpoint names and a form-urlencoded content type.
    if (e.method == "GET") {
        text = query;
    } else {
        text = req.body;
        if (query != e.query) {
            r = reply::fail(code::bad_pairs, "unexpected query \"" + query + "\"");
        } else if (req.get_header_value("Content-Type").find("application/x-www-form-urlencoded") ==
                   std::string::npos) {
            r = reply::fail(code::bad_pairs, "the body must be application/x-www-form-urlencoded");
        }
    }
    // A real service refuses what its clients must encode, so an encoding slip fails here too.
    if (r.code == code::ok && !strictly_encoded(text, error)) r = reply::fail(code::bad_pairs, error);
    // Each step runs only while r is still ok, so the first failure is what gets sent.
    if (r.code == code::ok && !parse_form(text, c.pairs, error)) r = reply::fail(code::bad_pairs, error);
    if (r.code == code::ok) r = verify(c, e);
    if (r.code == code::ok) {
        c.platform = c.get("platform");
        r = e.fn(c);
    }
    // Unlocked before serialising so JSON writing does not hold up other requests on the model.
    lock.unlock();
    Json::Value body(Json::objectValue);
    body["code"] = r.code;
    body["message"] = r.message;
    body["data"] = r.data;
    res.set_content(json_text(body), "application/json;charset=UTF-8");
    // The reply code is logged for failures as well.
    log_reply_code(svc, seq, r.code);
    // The endpoint has already run and its changes stay; only the answer is lost.
    if (drop_after) drop_answer(req, res);
}

// Writes path.tmp and renames it over path, so a reader sees the old file or the whole new one;
// the stream is closed in its own scope before the rename. A failed write leaves the .tmp file
// behind.
bool write_file(const fs::path& path, const std::string& bytes, std::string& error) {
    fs::path tmp = path;
    tmp += ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out || !out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()))) {
            error = "cannot write " + tmp.string();
            return false;
        }
    }
    std::error_code ec;
    fs::rename(tmp, path, ec);
    if (ec) {
        error = "cannot write " + path.string() + ": " + ec.message();
        return false;
    }
    return true;
}

// Uppercases random_hex(16) and splits it 8-4-4-4 with the rest as the last group.
std::string random_guid() {
    std::string h = random_hex(16);
    for (char& c : h) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" +
           h.substr(20);
}

}  // namespace

void write_json(httplib::Response& res, const Json::Value& value, int status) {
    res.status = status;
    res.set_content(json_text(value), "application/json;charset=UTF-8");
}

// Handlers keep pointers to svc and to elements of endpoints, so both must stay put while the
// server runs; stop joins the listener before anything is freed. own_data_dir is set only for a
// temporary folder, which stop deletes.
struct service::impl {
    service_state svc;
    tls_material tls;
    std::unique_ptr<httplib::SSLServer> server;
    std::thread listener;
    std::vector<endpoint> endpoints;
    fs::path data_dir;
    bool own_data_dir = false;
    int port = 0;
    std::string client_token;
    std::string control_token;
    bool running = false;
};

service::service() : impl_(std::make_unique<impl>()) {}

service::~service() {
    stop();
}

// Each failure goes through fail, which reports the reason and calls stop to undo what was set up,
// including a temporary data folder.
bool service::start(const service_options& options, std::string* error_out) {
    std::string error;
    auto fail = [&](const std::string& why) {
        if (error_out) *error_out = why;
        stop();
        return false;
    };
    if (impl_->running) return fail("already running");
    impl& s = *impl_;
    s.svc.stopping = false;
    s.svc.long_poll_ms = options.long_poll_ms;
    s.svc.items_carry_md5 = !options.items_without_md5;
    // A control token turns the control routes on even without test_control.
    s.svc.test_control = options.test_control || !options.control_token.empty();
    s.svc.on_sms = options.on_sms;
    s.control_token = options.control_token;

    std::error_code ec;
    if (options.data_dir.empty()) {
        std::string pattern = (fs::temp_directory_path(ec) / "veltra_service_XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, so pattern then holds the created folder's name.
        if (!mkdtemp(pattern.data())) return fail("cannot make a temporary data folder");
        s.data_dir = pattern;
        s.own_data_dir = true;
    } else {
        // Errors here are not checked directly; is_directory decides.
        s.data_dir = fs::absolute(options.data_dir, ec);
        fs::create_directories(s.data_dir, ec);
        if (!fs::is_directory(s.data_dir)) return fail("cannot make the data folder " + s.data_dir.string());
    }

    Json::Value seed;
    // A seed file wins over seed_json; with neither, a seed with one demo user is used.
    std::string seed_text = options.seed_json;
    if (!options.seed_file.empty()) {
        std::ifstream in(options.seed_file, std::ios::binary);
        if (!in) return fail("cannot read the seed " + options.seed_file);
        std::stringstream ss;
        ss << in.rdbuf();
        seed_text = ss.str();
    }
    if (seed_text.empty()) seed_text = R"({"users":[{"passport":"demo","password":"demo1234"}]})";
    {
        Json::CharReaderBuilder b;
        std::istringstream in(seed_text);
        std::string parse_error;
        if (!Json::parseFromStream(b, in, &seed, &parse_error))
            return fail("the seed is not JSON: " + parse_error);
    }
    // Uploaded and stored files go under data_dir/files, with an uploads folder inside it.
    if (options.files_on_disk) {
        fs::path files = s.data_dir / "files";
        fs::create_directories(files / "uploads", ec);
        if (!fs::is_directory(files)) return fail("cannot make " + files.string());
        s.svc.m.files_dir = files.string();
    }
    bool seeded = false;
    {
        // load_seed runs under the model mutex like all other model access.
        std::lock_guard<std::mutex> guard(s.svc.m.mutex);
        seeded = s.svc.m.load_seed(seed, error);
    }
    if (!seeded) return fail("bad seed: " + error);

    if (!make_tls_material(s.tls, error)) return fail(error);
    // ca.pem lets clients trust the service's certificate; ca_file returns this path.
    if (!write_file(s.data_dir / "ca.pem", s.tls.ca_pem, error)) return fail(error);
    if (!write_file(s.data_dir / "server.pem", s.tls.server_cert_pem, error)) return fail(error);

    s.server = std::make_unique<httplib::SSLServer>(s.tls.server_cert.get(), s.tls.server_key.get());
    if (!s.server->is_valid()) return fail("the TLS server cannot be set up");
    // Long polls and the engine's parallel range requests each hold a thread.
    s.server->new_task_queue = [] { return new httplib::ThreadPool(64); };
    // Headers and body go out in separate writes; without this each answer
    // waits for the peer's delayed acknowledgement.
    s.server->set_tcp_nodelay(true);
    // Idle connections close after 1 second, a connection serves at most 1000 requests, and reads
    // and writes time out after 30 seconds.
    s.server->set_keep_alive_timeout(1);
    s.server->set_keep_alive_max_count(1000);
    s.server->set_read_timeout(30);
    s.server->set_write_timeout(30);

    // A control body with a member of the wrong type makes jsoncpp throw; the
    // request is refused and the service goes on.
    s.server->set_exception_handler(
        [](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
            // Non-standard exceptions keep the text "internal error".
            std::string what = "internal error";
            try {
                std::rethrow_exception(ep);
            } catch (const std::exception& e) {
                what = e.what();
            } catch (...) {
            }
            Json::Value body(Json::objectValue);
            body["error"] = what;
            write_json(res, body, 500);
        });

    // The table is filled completely before handlers take pointers into it, so no later growth can
    // move its elements.
    s.endpoints.clear();
    add_account_endpoints(s.endpoints);
    add_storage_endpoints(s.endpoints);
    add_transfer_endpoints(s.endpoints);
    service_state* svc = &s.svc;
    for (const endpoint& e : s.endpoints) {
        const endpoint* ep = &e;
        auto handler = [svc, ep](const httplib::Request& req, httplib::Response& res) {
            serve_endpoint(*svc, *ep, req, res);
        };
        if (e.method == "GET")
            s.server->Get(e.path, handler);
        else
            s.server->Post(e.path, handler);
    }
    // Control routes are registered only when test control is on.
    if (s.svc.test_control) add_control_routes(*s.server, s.svc);
    if (!s.control_token.empty()) {
        s.server->set_pre_routing_handler([token = s.control_token](const httplib::Request& req,
                                                                    httplib::Response& res) {
            // Only control paths are checked; returning Unhandled lets normal routing go on.
            if (req.path.rfind("/__control/", 0) != 0) return httplib::Server::HandlerResponse::Unhandled;
            const std::string given = req.get_header_value("X-Veltra-Control-Token");
            // A length mismatch fails early; equal lengths are compared in constant time with
            // CRYPTO_memcmp.
            if (given.size() == token.size() && CRYPTO_memcmp(given.data(), token.data(), token.size()) == 0)
                return httplib::Server::HandlerResponse::Unhandled;
            Json::Value body(Json::objectValue);
            body["error"] = "the control paths need the X-Veltra-Control-Token header run.sh printed";
            write_json(res, body, 403);
            return httplib::Server::HandlerResponse::Handled;
        });
    }
    // Raw routes get the same logging and faults; their break_off pointer receives the drop-after
    // flag.
    add_raw_routes(*s.server, s.svc,
                   [svc](const httplib::Request& req, httplib::Response& res, bool* break_off) {
                       return before_request(*svc, req, res, nullptr, break_off);
                   });

    // Listens on the loopback address only; port 0 or less asks for any free port.
    if (options.port > 0) {
        if (!s.server->bind_to_port("127.0.0.1", options.port))
            return fail("cannot listen on port " + std::to_string(options.port));
        s.port = options.port;
    } else {
        s.port = s.server->bind_to_any_port("127.0.0.1");
        if (s.port <= 0) return fail("cannot listen on a free port");
    }
    s.svc.base_url = "https://127.0.0.1:" + std::to_string(s.port);
    s.client_token = random_guid();
    s.listener = std::thread([server = s.server.get()] { server->listen_after_bind(); });
    s.running = true;
    // A stop that came before the listener runs would be lost, so start returns
    // only once the server accepts.
    for (int i = 0; i < 5000 && !s.server->is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!s.server->is_running()) return fail("the server did not start listening");

    // Written only after binding, since the settings carry the port through base_url.
    if (!options.settings_out.empty()) {
        fs::path out = fs::absolute(options.settings_out, ec);
        if (out.has_parent_path()) fs::create_directories(out.parent_path(), ec);
        if (!write_file(out, settings_json(), error)) return fail(error);
        // It holds the application key: readable by its owner only.
        fs::permissions(out, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
    }
    return true;
}

void service::stop() {
    impl& s = *impl_;
    // stopping is set first so delays, holds and other waits see it; notifying under the model
    // mutex keeps a waiter from missing the wake-up between its check and its wait.
    s.svc.stopping = true;
    {
        std::lock_guard<std::mutex> guard(s.svc.m.mutex);
        s.svc.changed.notify_all();
    }
    // The listener thread is joined before the server is freed; a data folder the caller named is
    // kept.
    if (s.server) s.server->stop();
    if (s.listener.joinable()) s.listener.join();
    s.server.reset();
    s.running = false;
    if (s.own_data_dir && !s.data_dir.empty()) {
        std::error_code ec;
        fs::remove_all(s.data_dir, ec);
        s.data_dir.clear();
        s.own_data_dir = false;
    }
}

bool service::running() const {
    return impl_->running;
}
int service::port() const {
    return impl_->port;
}
std::string service::base_url() const {
    return impl_->svc.base_url;
}
std::string service::ca_file() const {
    return (impl_->data_dir / "ca.pem").string();
}
std::string service::data_dir() const {
    return impl_->data_dir.string();
}

// Read under the model mutex, like all model fields.
std::string service::app_id() const {
    std::lock_guard<std::mutex> guard(impl_->svc.m.mutex);
    return impl_->svc.m.app_id;
}

std::string service::app_key() const {
    std::lock_guard<std::mutex> guard(impl_->svc.m.mutex);
    return impl_->svc.m.app_key;
}

// All three hosts point at this service; the settings also carry the CA path and the app key.
std::string service::settings_json() const {
    Json::Value v(Json::objectValue);
    v["api_host"] = base_url();
    v["web_host"] = base_url();
    v["account_host"] = base_url();
    v["app_id"] = app_id();
    v["app_key"] = app_key();
    // client_token is new on each start.
    v["client_token"] = impl_->client_token;
    v["crash_report_address"] = base_url() + "/crash/report";
    v["ca_file"] = ca_file();
    Json::StreamWriterBuilder b;
    b["indentation"] = "  ";
    b["emitUTF8"] = true;
    return Json::writeString(b, v) + "\n";
}

// Talks to the service over TLS, verified against its own CA. status is -1 and the result empty
// when the service is not running or no answer came; any method other than GET or DELETE is sent
// as a POST with the JSON body.
std::string service::control(const std::string& method, const std::string& path, const std::string& json_body,
                             int* status) const {
    if (status) *status = -1;
    if (!impl_->running) return {};
    httplib::SSLClient http("127.0.0.1", impl_->port);
    http.set_ca_cert_path(ca_file().c_str());
    http.enable_server_certificate_verification(true);
    http.set_tcp_nodelay(true);
    // The token header is sent only when start was given a control token.
    if (!impl_->control_token.empty())
        http.set_default_headers({{"X-Veltra-Control-Token", impl_->control_token}});
    httplib::Result r = method == "GET"      ? http.Get(path.c_str())
                        : method == "DELETE" ? http.Delete(path.c_str())
                                             : http.Post(path.c_str(), json_body, "application/json");
    if (!r) return {};
    if (status) *status = r->status;
    return r->body;
}

}  // namespace local_service
