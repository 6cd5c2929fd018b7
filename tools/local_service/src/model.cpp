/*
 * Holds the state of the local service in memory: users, each with a tree of items linked by
 * parent_id, sessions, upload tickets and content blobs keyed by their MD5. Blob bytes live in
 * memory when files_dir is empty, and otherwise as files named by MD5 under files_dir. Uploads go
 * through ticket_write, then ticket_md5 or ticket_commit, which turns the received bytes into a
 * blob and clears the ticket. load_seed wipes the state and rebuilds users and trees from a JSON
 * seed. Tree queries walk parent_id chains capped at 10000 steps; free helpers classify file
 * extensions and format times.
 */
#include "model.h"

#include "media.h"
#include "runtime/text.h"
#include "wire.h"

#include <openssl/evp.h>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>

namespace local_service {

namespace {

// Reads "color", drops one leading '#', and accepts exactly six hex digits with nothing after
// them. For example, "#ff8800" gives 0xff8800, while "fff" or "12345g" gives the default 0x3a7bd5.
uint32_t parse_colour(const Json::Value& picture) {
    std::string text = picture.get("color", "#3a7bd5").asString();
    if (!text.empty() && text[0] == '#') text.erase(0, 1);
    char* end = nullptr;
    unsigned long value = std::strtoul(text.c_str(), &end, 16);
    return text.size() == 6 && end && *end == '\0' ? static_cast<uint32_t>(value) : 0x3a7bd5u;
}

// Deterministic filler so that seeded files keep their MD5 from run to run.
std::string filler_bytes(const std::string& name, int64_t count) {
    std::string out;
    out.reserve(static_cast<std::size_t>(count));
    // The state is seeded from a hash of the name. The |1 keeps it nonzero, because an xorshift
    // state of zero would stay zero and produce only zero bytes.
    uint32_t x = static_cast<uint32_t>(std::hash<std::string>{}(name)) | 1u;
    for (int64_t i = 0; i < count; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out.push_back(static_cast<char>(x & 0xFF));
    }
    return out;
}

// The MD5 of a generated content, made up piece by piece.
std::string generated_md5(uint64_t seed, int64_t size) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1) return {};
    // Content is hashed in 1 MiB pieces, so a large generated file is never held whole. For
    // example, 2.5 MiB is fed as pieces of 1, 1 and 0.5 MiB. An empty string means the MD5 context
    // could not be set up.
    std::vector<char> piece(1 << 20);
    for (int64_t at = 0; at < size;) {
        const auto n =
            static_cast<std::size_t>(std::min<int64_t>(size - at, static_cast<int64_t>(piece.size())));
        generated_content(seed, at, piece.data(), n);
        EVP_DigestUpdate(ctx.get(), piece.data(), n);
        at += static_cast<int64_t>(n);
    }
    return finish_hex_digest(ctx.get());
}

// Uses the first of "text", "png", "jpeg" and "bytes" that the node has. Images default to 64x48.
// "bytes" must be between 0 and 256 MiB. A node with none of these gets empty content. Returns
// false only for a bad "bytes".
bool seed_content(const Json::Value& node, std::string& out, std::string& error) {
    if (node.isMember("text")) {
        out = node["text"].asString();
    } else if (node.isMember("png")) {
        const Json::Value& s = node["png"];
        out = make_png(s.get("width", 64).asInt(), s.get("height", 48).asInt(), parse_colour(s));
    } else if (node.isMember("jpeg")) {
        const Json::Value& s = node["jpeg"];
        out = make_jpeg(s.get("width", 64).asInt(), s.get("height", 48).asInt(), parse_colour(s));
    } else if (node.isMember("bytes")) {
        int64_t n = node["bytes"].asInt64();
        if (n < 0 || n > 256LL * 1024 * 1024) {
            error = "bad \"bytes\" for " + node.get("name", "").asString();
            return false;
        }
        out = filler_bytes(node.get("name", "").asString(), n);
    } else {
        out.clear();
    }
    return true;
}

}  // namespace

void generated_content(uint64_t seed, int64_t offset, char* out, std::size_t n) {
    // Each 8 bytes are one splitmix64 value of their index: cheap to make at any offset.
    for (std::size_t i = 0; i < n;) {
        const auto at = static_cast<uint64_t>(offset) + i;
        uint64_t z = seed + (at >> 3) * 0x9E3779B97F4A7C15ull;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        // Starting at at&7 lets a read that begins mid-word take the right bytes, lowest byte
        // first. For example, offset 10 takes word 1 from its byte 2, the same bytes a read from
        // offset 0 would give there. This is why generated_md5's pieces match read_all.
        for (unsigned b = static_cast<unsigned>(at & 7); b < 8 && i < n; ++b, ++i)
            out[i] = static_cast<char>((z >> (8 * b)) & 0xFF);
    }
}

int64_t model::now_ms() const {
    using namespace std::chrono;
    int64_t real = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    // clock_offset_ms shifts the model's clock away from the wall clock. Every timestamp and
    // expiry in the model is based on this value.
    return real + clock_offset_ms;
}

std::string model::new_id() {
    // Ids are decimal strings of a counter shared by all users' items.
    return std::to_string(next_id++);
}

user* model::find_user(int64_t user_id) {
    auto it = users.find(user_id);
    return it == users.end() ? nullptr : &it->second;
}

// Matches the passport, or a non-empty phone number given in the passport's place. The first match
// found in users wins.
user* model::find_user_by_passport(const std::string& passport) {
    if (passport.empty()) return nullptr;
    for (auto& [id, u] : users)
        if (u.passport == passport || (!u.phone.empty() && u.phone == passport)) return &u;
    return nullptr;
}

user* model::find_user_by_phone(const std::string& phone) {
    if (phone.empty()) return nullptr;
    for (auto& [id, u] : users)
        if (u.phone == phone) return &u;
    return nullptr;
}

item* model::find_item(user& u, const std::string& id) {
    auto it = u.items.find(id);
    return it == u.items.end() ? nullptr : &it->second;
}

bool blob::read_all(std::string& out) const {
    // The three storage forms are checked in this order: generated content, shared in-memory
    // bytes, then the file at path. Only the file case can fail.
    if (generated) {
        out.resize(static_cast<std::size_t>(size));
        generated_content(generated_seed, 0, out.data(), out.size());
        return true;
    }
    if (bytes) {
        out = *bytes;
        return true;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

namespace {

bool write_whole_file(const std::string& path, const std::string& bytes) {
    // Writes to path.tmp and renames it, so path is either absent or complete. The inner scope
    // closes the stream before the rename.
    std::string tmp = path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out || !out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()))) return false;
    }
    std::error_code ec;
    std::filesystem::rename(tmp, path, ec);
    return !ec;
}

}  // namespace

std::string model::store_blob(std::string bytes) {
    std::string md5 = md5_hex(bytes);
    // Blobs are addressed by content, so storing the same bytes twice returns the existing key. On
    // disk, a file already named by this MD5 is reused. An empty return means the write failed.
    if (blobs.count(md5)) return md5;
    blob b;
    b.size = static_cast<int64_t>(bytes.size());
    if (files_dir.empty()) {
        b.bytes = std::make_shared<const std::string>(std::move(bytes));
    } else {
        b.path = files_dir + "/" + md5;
        if (!std::filesystem::exists(b.path) && !write_whole_file(b.path, bytes)) return {};
    }
    blobs.emplace(md5, std::move(b));
    return md5;
}

const blob* model::find_blob(const std::string& md5) const {
    auto it = blobs.find(md5);
    return it == blobs.end() ? nullptr : &it->second;
}

bool model::ticket_write(upload_ticket& t, int64_t offset, const std::string& data) {
    if (files_dir.empty()) {
        // Room for the declared size at once: growing block by block would copy
        // all that arrived so far at every doubling, which a whole-file POST
        // does not pay.
        if (t.size > 0 && t.bytes.capacity() < static_cast<std::size_t>(t.size))
            t.bytes.reserve(static_cast<std::size_t>(t.size));
        // Cuts the buffer at offset, or pads it with zero bytes up to offset, before appending. A
        // block sent again at an earlier offset therefore replaces everything after it.
        t.bytes.resize(static_cast<std::size_t>(offset));
        t.bytes.append(data);
    } else {
        if (t.part_path.empty()) t.part_path = files_dir + "/uploads/" + t.file_uid + ".part";
        std::error_code ec;
        std::filesystem::create_directories(files_dir + "/uploads", ec);
        // resize_file needs an existing file, so an empty one is created first.
        if (!std::filesystem::exists(t.part_path)) std::ofstream(t.part_path, std::ios::binary);
        // Truncates or extends the part file to offset, matching the in-memory branch. For
        // example, offset 4 with data "abc" leaves received at 7.
        std::filesystem::resize_file(t.part_path, static_cast<std::uintmax_t>(offset), ec);
        if (ec) return false;
        // Opening with in|out keeps the existing contents, where out alone would truncate the
        // file.
        std::fstream out(t.part_path, std::ios::binary | std::ios::in | std::ios::out);
        if (!out) return false;
        out.seekp(offset);
        if (!out.write(data.data(), static_cast<std::streamsize>(data.size()))) return false;
    }
    t.received = offset + static_cast<int64_t>(data.size());
    return true;
}

std::string model::ticket_md5(const upload_ticket& t) {
    if (files_dir.empty()) return md5_hex(t.bytes);
    // No part file yet means nothing was written, so the MD5 is that of empty content.
    if (t.part_path.empty()) return md5_hex("");
    return md5_file_hex(t.part_path);
}

void model::ticket_clear(upload_ticket& t) {
    t.bytes.clear();
    // shrink_to_fit releases the capacity that ticket_write reserved for the declared size.
    t.bytes.shrink_to_fit();
    if (!t.part_path.empty()) {
        std::error_code ec;
        std::filesystem::remove(t.part_path, ec);
    }
    t.received = 0;
}

// In memory the bytes move into store_blob. On disk the part file is renamed to its MD5 name,
// unless a blob with that MD5 already exists, in which case ticket_clear deletes the part file. An
// empty return leaves the ticket untouched.
std::string model::ticket_commit(upload_ticket& t) {
    std::string md5;
    if (files_dir.empty()) {
        md5 = store_blob(std::move(t.bytes));
    } else {
        md5 = ticket_md5(t);
        if (md5.empty()) return {};
        if (!blobs.count(md5)) {
            blob b;
            b.size = t.received;
            b.path = files_dir + "/" + md5;
            std::error_code ec;
            if (t.part_path.empty()) {
                if (!write_whole_file(b.path, "")) return {};
            } else {
                std::filesystem::rename(t.part_path, b.path, ec);
                if (ec) return {};
            }
            blobs.emplace(md5, std::move(b));
        }
    }
    ticket_clear(t);
    return md5;
}

void model::mark_viewed(item& it) {
    // Stamps strictly increase even within one millisecond, so views keep their order. For
    // example, with now at 1000 and last at 1000, the stamp is 1001.
    last_view_ms = std::max(now_ms(), last_view_ms + 1);
    it.viewed_ms = last_view_ms;
}

Json::Value model::sign_in(user& u) {
    // Each sign-in adds a new random token without ending the user's other sessions. expires_in is
    // reported in seconds.
    std::string token = random_hex(16);
    session s;
    s.user_id = u.user_id;
    s.open_id = u.open_id;
    s.expires_ms = now_ms() + session_life_ms;
    sessions[token] = s;
    Json::Value data(Json::objectValue);
    data["token"] = token;
    data["open_id"] = u.open_id;
    data["user_id"] = static_cast<Json::Int64>(u.user_id);
    data["expires_in"] = static_cast<Json::Int64>(session_life_ms / 1000);
    return data;
}

bool model::is_live(user& u, const item& it) {
    const item* cur = &it;
    // Walks up to the root. A recycled item anywhere on the path makes the item dead.
    for (int guard = 0; cur && guard < 10000; ++guard) {
        if (cur->recycled) return false;
        if (cur->parent_id.empty()) return true;
        cur = find_item(u, cur->parent_id);
    }
    return false;  // an orphan or a cycle is never shown
}

bool model::is_visible(user& u, const item& it) {
    // Liveness is checked first. A hidden flag on any ancestor then hides the item, unless the
    // user shows hidden items.
    if (!is_live(u, it)) return false;
    if (u.show_hidden) return true;
    const item* cur = &it;
    for (int guard = 0; cur && guard < 10000; ++guard) {
        if (cur->hidden) return false;
        if (cur->parent_id.empty()) return true;
        cur = find_item(u, cur->parent_id);
    }
    return false;
}

// Counts parent hops: the root is 0 and its children are 1. A missing parent ends the walk after
// counting that hop.
int model::depth(user& u, const item& it) {
    int d = 0;
    const item* cur = &it;
    while (cur && !cur->parent_id.empty() && d < 10000) {
        cur = find_item(u, cur->parent_id);
        ++d;
    }
    return d;
}

// An item counts as inside itself, so id equal to ancestor_id gives true.
bool model::is_inside(user& u, const std::string& id, const std::string& ancestor_id) {
    const item* cur = find_item(u, id);
    for (int guard = 0; cur && guard < 10000; ++guard) {
        if (cur->id == ancestor_id) return true;
        if (cur->parent_id.empty()) return false;
        cur = find_item(u, cur->parent_id);
    }
    return false;
}

std::vector<item*> model::children(user& u, const std::string& parent_id) {
    std::vector<item*> out;
    for (auto& [id, it] : u.items)
        if (it.parent_id == parent_id && !it.recycled) out.push_back(&it);
    return out;
}

item* model::child_named(user& u, const std::string& parent_id, const std::string& name, bool folder) {
    for (item* c : children(u, parent_id))
        if (c->name == name && c->folder == folder) return c;
    return nullptr;
}

// skip_id leaves out the item being renamed. With "a.txt" and "a(1).txt" taken, the result is
// "a(2).txt". A leading dot is not an extension, so ".rc" becomes ".rc(1)".
std::string model::unique_name(user& u, const std::string& parent_id, const std::string& name,
                               const std::string& skip_id) {
    std::set<std::string> taken;
    for (item* c : children(u, parent_id))
        if (c->id != skip_id) taken.insert(c->name);
    if (!taken.count(name)) return name;
    std::string stem = name, ext;
    auto dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) {
        stem = name.substr(0, dot);
        ext = name.substr(dot);
    }
    for (int n = 1;; ++n) {
        std::string candidate = stem + "(" + std::to_string(n) + ")" + ext;
        if (!taken.count(candidate)) return candidate;
    }
}

item& model::add_item(user& u, const std::string& parent_id, const std::string& name, bool folder) {
    item it;
    it.id = new_id();
    it.owner = u.user_id;
    it.folder = folder;
    it.name = name;
    it.parent_id = parent_id;
    it.create_ms = it.update_ms = now_ms();
    it.media_key = random_hex(12);
    if (!folder) {
        // Only files get a file_uid, equal to the item id, and a random file_sid.
        it.file_uid = it.id;
        it.file_sid = random_hex(8);
    }
    auto [pos, added] = u.items.emplace(it.id, std::move(it));
    return pos->second;
}

void model::copy_subtree(user& u, const item& source, const std::string& target_parent) {
    item copy_of = source;  // the map may rehash below
    // The copy gets a free name in the target and shares the source's md5 and size, so no bytes
    // are copied. dir_type is reset to 0.
    item& made = add_item(u, target_parent, unique_name(u, target_parent, copy_of.name, ""), copy_of.folder);
    made.size = copy_of.size;
    made.md5 = copy_of.md5;
    made.dir_type = 0;
    made.hidden = copy_of.hidden;
    std::string made_id = made.id;
    if (!copy_of.folder) return;
    std::vector<item> kids;
    // The children are copied out before recursing, because the recursion inserts into u.items.
    // Recycled children are not copied.
    for (item* c : children(u, copy_of.id)) kids.push_back(*c);
    for (const item& k : kids) copy_subtree(u, k, made_id);
}

void model::remove_subtree(user& u, const std::string& id) {
    // doomed grows while it is scanned, gathering the whole subtree breadth-first, recycled items
    // included. Only items are erased; blobs are kept.
    std::vector<std::string> doomed{id};
    for (std::size_t i = 0; i < doomed.size(); ++i)
        for (auto& [cid, c] : u.items)
            if (c.parent_id == doomed[i]) doomed.push_back(cid);
    for (const auto& d : doomed) u.items.erase(d);
}

int64_t model::used_bytes(user& u) {
    int64_t total = 0;
    for (auto& [id, it] : u.items)
        if (!it.folder) total += it.size;
    return total;
}

// Runs from the folder up to the root, so the folder comes first and the root last.
Json::Value model::crumbs(user& u, const std::string& folder_id) {
    Json::Value out(Json::arrayValue);
    const item* cur = find_item(u, folder_id);
    for (int guard = 0; cur && guard < 10000; ++guard) {
        Json::Value c(Json::objectValue);
        c["name"] = cur->name;
        c["dirId"] = cur->id;
        out.append(c);
        if (cur->parent_id.empty()) break;
        cur = find_item(u, cur->parent_id);
    }
    return out;
}

bool model::load_seed(const Json::Value& seed, std::string& error) {
    // A member of the wrong type makes jsoncpp throw; the seed is refused instead.
    try {
        return load_seed_checked(seed, error);
    } catch (const std::exception& e) {
        error = std::string("a member has the wrong type: ") + e.what();
        return false;
    }
}

bool model::load_seed_checked(const Json::Value& seed, std::string& error) {
    if (!seed.isObject()) {
        error = "the seed is not a JSON object";
        return false;
    }
    // All state is cleared before the seed is checked, so a refused seed still leaves the earlier
    // users and blobs gone.
    users.clear();
    sessions.clear();
    temp_tokens.clear();
    third_tokens.clear();
    wechat_auto_user = 0;
    wechat_auto_address.clear();
    sms.clear();
    qr.clear();
    tickets.clear();
    downloads.clear();
    blobs.clear();

    // An app id or key from an earlier load is kept when the seed has none.
    if (seed.isMember("app_id")) app_id = seed["app_id"].asString();
    if (seed.isMember("app_key")) app_key = seed["app_key"].asString();
    // No application key is built in: without one in the seed each start makes its own.
    if (app_id.empty()) app_id = random_hex(16);
    if (app_key.empty()) app_key = random_hex(20);
    // Passwords from the seed are converted to this code page before hashing.
    std::string code_page = seed.get("ansi_code_page", "CP936").asString();
    if (seed.isMember("recycle_keep_days"))
        recycle_keep_ms = seed["recycle_keep_days"].asInt64() * 24 * 3600 * 1000;
    if (seed.isMember("qr_life_seconds")) qr_life_ms = seed["qr_life_seconds"].asInt64() * 1000;
    if (seed.isMember("upload_ticket_life_seconds"))
        ticket_life_ms = seed["upload_ticket_life_seconds"].asInt64() * 1000;
    if (seed.isMember("session_life_seconds"))
        session_life_ms = seed["session_life_seconds"].asInt64() * 1000;
    if (seed.isMember("latest_version")) {
        const Json::Value& v = seed["latest_version"];
        latest.version = v.get("version", latest.version).asString();
        latest.flag = v.get("flag", 0).asInt();
        latest.url = v.get("url", "").asString();
        latest.description = v.get("description", "").asString();
    }
    if (seed.isMember("advert_goto_path")) ad_goto_path = seed["advert_goto_path"].asString();

    const Json::Value& list = seed["users"];
    if (!list.isNull() && !list.isArray()) {
        error = "\"users\" is not an array";
        return false;
    }
    // Missing user ids are numbered from 10001, always above the highest id seen so far. For
    // example, after an explicit 20000 the next default is 20001.
    int64_t next_user = 10001;
    for (const Json::Value& su : list) {
        user u;
        u.user_id = su.get("user_id", static_cast<Json::Int64>(next_user)).asInt64();
        next_user = std::max(next_user, u.user_id) + 1;
        if (users.count(u.user_id)) {
            error = "user id " + std::to_string(u.user_id) + " twice";
            return false;
        }
        u.passport = su.get("passport", "").asString();
        // A given password_md5 takes precedence over a plain password.
        if (su.isMember("password_md5")) {
            u.password_md5 = su["password_md5"].asString();
        } else if (su.isMember("password")) {
            u.password_md5 = md5_hex(utf8_to_code_page(su["password"].asString(), code_page));
        }
        u.phone = su.get("phone", "").asString();
        u.nick_name = su.get("nick_name", u.passport).asString();
        // The open id depends only on the user id and app_id, so it stays the same across loads
        // with the same app id.
        u.open_id = md5_hex("open:" + std::to_string(u.user_id) + ":" + app_id);
        u.wechat = su.get("wechat", false).asBool();
        u.require_device_verify = su.get("require_device_verify", false).asBool();
        u.require_phone_bind = su.get("require_phone_bind", false).asBool();
        if (su.isMember("l2_password")) {
            u.l2_password_md5 = md5_hex(utf8_to_code_page(su["l2_password"].asString(), code_page));
        }
        if (su.isMember("quota")) u.quota = su["quota"].asInt64();
        // Defaults for every user. Members of the seed's "privilege" object replace them key by
        // key.
        Json::Value privilege(Json::objectValue);
        privilege["packCode"] = "";
        privilege["privilegedType"] = 0;
        privilege["privilegedUser"] = 0;
        privilege["corvaleVip"] = 0;
        // The days are derived back from recycle_keep_ms, so a recycle_keep_days set earlier in
        // this seed is reflected here.
        privilege["recycleKeepDuration"] = static_cast<Json::Int64>(recycle_keep_ms / (24 * 3600 * 1000));
        privilege["maxDownloadTaskCount"] = 3;
        privilege["maxUploadTaskCount"] = 3;
        privilege["maxDownloadSpeed"] = 10240;
        privilege["maxUploadSpeed"] = 10240;
        privilege["maxUploadFileSize"] = static_cast<Json::Int64>(4LL * 1024 * 1024);
        privilege["packExpireMills"] = static_cast<Json::Int64>(now_ms() + 365LL * 24 * 3600 * 1000);
        if (su.isMember("privilege") && su["privilege"].isObject())
            for (const auto& key : su["privilege"].getMemberNames()) privilege[key] = su["privilege"][key];
        u.privilege = privilege;

        // The root is built directly rather than through add_item, so it has no parent_id,
        // file_uid or file_sid.
        item root;
        root.id = new_id();
        root.owner = u.user_id;
        root.folder = true;
        root.name = "全部文件";
        root.create_ms = root.update_ms = now_ms();
        root.media_key = random_hex(12);
        u.root_id = root.id;
        u.items.emplace(root.id, root);

        // A std::function is used so the lambda can call itself for "children".
        std::function<bool(const Json::Value&, const std::string&)> add_nodes =
            [&](const Json::Value& nodes, const std::string& parent) {
                if (nodes.isNull()) return true;
                if (!nodes.isArray()) {
                    error = "a \"tree\" or \"children\" member is not an array";
                    return false;
                }
                for (const Json::Value& node : nodes) {
                    std::string name = node.get("name", "").asString();
                    if (name.empty()) {
                        error = "an entry of the tree has no name";
                        return false;
                    }
                    // "folder" defaults to whether the node has "children".
                    bool folder = node.get("folder", node.isMember("children")).asBool();
                    item& it = add_item(u, parent, name, folder);
                    it.dir_type = node.get("dir_type", 0).asInt();
                    it.hidden = node.get("hidden", false).asBool();
                    it.collect = node.get("collect", false).asBool();
                    // Backdates both timestamps; "viewed" below then copies the backdated update
                    // time.
                    if (node.isMember("age_days")) {
                        it.create_ms = it.update_ms =
                            now_ms() - node["age_days"].asInt64() * 24 * 3600 * 1000;
                    }
                    if (node.get("viewed", false).asBool()) it.viewed_ms = it.update_ms;
                    if (node.get("recycled", false).asBool()) {
                        it.recycled = true;
                        it.recycled_ms =
                            now_ms() - node.get("recycled_days_ago", 0).asInt64() * 24 * 3600 * 1000;
                    }
                    // The id is copied out because the recursion adds more items to u.items.
                    std::string id = it.id;
                    if (folder) {
                        if (!add_nodes(node["children"], id)) return false;
                    } else if (node.isMember("generated_bytes")) {
                        blob b;
                        b.size = node["generated_bytes"].asInt64();
                        if (b.size < 0) {
                            error = "bad \"generated_bytes\" for " + name;
                            return false;
                        }
                        b.generated = true;
                        b.generated_seed = std::hash<std::string>{}(name);
                        item& f = u.items[id];
                        f.size = b.size;
                        f.md5 = generated_md5(b.generated_seed, b.size);
                        blobs.emplace(f.md5, std::move(b));
                    } else {
                        std::string bytes;
                        if (!seed_content(node, bytes, error)) return false;
                        item& f = u.items[id];
                        f.size = static_cast<int64_t>(bytes.size());
                        f.md5 = store_blob(std::move(bytes));
                    }
                }
                return true;
            };
        if (!add_nodes(su["tree"], u.root_id)) return false;
        users.emplace(u.user_id, std::move(u));
    }
    return true;
}

// Returns the lowercased text after the last dot, or empty when there is no dot or it ends the
// name. For example, "Photo.JPG" gives "jpg" and "a." gives "".
std::string extension_of(const std::string& name) {
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot + 1 >= name.size()) return {};
    std::string ext = name.substr(dot + 1);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

int type_of_extension(const std::string& ext) {
    static const std::set<std::string> image{"jpg",  "jpeg", "png",  "bmp", "gif",
                                             "heic", "heif", "webp", "tif", "tiff"};
    static const std::set<std::string> document{"txt",  "doc", "docx", "pdf", "xls", "xlsx", "ppt",
                                                "pptx", "md",  "csv",  "rtf", "odt", "wps",  "epub"};
    static const std::set<std::string> video{"mp4",  "avi", "mkv", "mov",  "wmv", "flv",
                                             "rmvb", "rm",  "3gp", "webm", "ts"};
    static const std::set<std::string> music{"mp3", "wav", "flac", "aac", "ogg", "wma", "m4a", "ape"};
    static const std::set<std::string> app{"exe", "apk", "dmg", "deb", "msi", "rpm", "ipa", "appimage"};
    // Codes are 1 image, 2 document, 3 video, 4 music and 6 application. 0 means any other
    // extension, and no extension maps to 5.
    if (image.count(ext)) return 1;
    if (document.count(ext)) return 2;
    if (video.count(ext)) return 3;
    if (music.count(ext)) return 4;
    if (app.count(ext)) return 6;
    return 0;
}

std::string format_time_ms(int64_t ms) {
    // Milliseconds are dropped, and the time is shown in the local time zone.
    std::time_t t = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

}  // namespace local_service
