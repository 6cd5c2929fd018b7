// Transfers: download addresses, the upload initialise/block/complete protocol
// with instant upload, picture view addresses; and the plain web routes.
#include "media.h"
#include "runtime/text.h"
#include "service_impl.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace local_service {

namespace {

// Life of a download address: 6 × 3600 × 1000 = 21,600,000 ms, six hours after it is handed out.
// The /dl route refuses the key once expires_ms is no longer ahead of the model clock.
constexpr int64_t download_life_ms = 6LL * 3600 * 1000;

// These two helpers build the shared failure replies. bad is for malformed or contradictory
// parameters, and gone is for an id that does not resolve to a usable item.
reply bad(const std::string& why) {
    return reply::fail(code::bad_pairs, why);
}
reply gone() {
    return reply::fail(code::not_found, "文件（夹）不存在");
}

// Accepts exactly 32 characters, each 0-9 or a-f. Upper-case hex digits are rejected, so clients
// must send lower-case digests.
bool is_md5_text(const std::string& text) {
    if (text.size() != 32) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// Rejects the empty name, "." and "..", and any name holding '/', '\\' or a NUL byte, so a name
// can never step into or out of a folder. Every other byte passes, including spaces and non-ASCII
// UTF-8.
bool valid_file_name(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name)
        if (c == '/' || c == '\\' || c == '\0') return false;
    return true;
}

// Resolves the target of an upload. It is null unless the id names an item of the calling user
// that is a folder and visible to that user, so a file id or a hidden folder reads as not found.
item* upload_folder(call& c, const std::string& id) {
    item* f = c.svc.m.find_item(*c.u, id);
    if (!f || !f->folder || !c.svc.m.is_visible(*c.u, *f)) return nullptr;
    return f;
}

// Checks shared by the three initialise calls; fills size.
bool check_upload_target(call& c, int64_t& size, reply& error) {
    // The checks run in this order and the first failure is the answer: size, model, parent
    // folder, name, the per-user size limit, then quota. "model" only has to parse as an integer;
    // its value is not used here.
    model& m = c.svc.m;
    if (!parse_int64(c.get("size"), size) || size < 0) {
        error = bad("size must be a number of bytes");
        return false;
    }
    int64_t model_value = 0;
    if (!parse_int64(c.get("model"), model_value)) {
        error = bad("model must be a number");
        return false;
    }
    if (!upload_folder(c, c.get("parent_id"))) {
        error = gone();
        return false;
    }
    if (!valid_file_name(c.get("name"))) {
        error = bad("文件名不合法");
        return false;
    }
    // The privilege value is in KiB, and 0 or absent means no limit. With 1024 the limit is
    // 1,048,576 bytes, so size 1,048,577 fails with too_large while 1,048,576 passes.
    int64_t max_kb = c.u->privilege.get("maxUploadFileSize", 0).asInt64();
    if (max_kb > 0 && size > max_kb * 1024) {
        error = reply::fail(code::too_large, "文件大小超过会员上传限制");
        return false;
    }
    // Quota counts the bytes already used plus the whole declared size, and an upload is refused
    // here before any block is sent. The complete call checks quota again.
    if (m.used_bytes(*c.u) + size > c.u->quota) {
        error = reply::fail(code::quota_exceeded, "空间不足");
        return false;
    }
    return true;
}

// The content is already held: the file appears at once.
reply instant_upload(call& c, const std::string& parent_id, const std::string& name, const std::string& md5,
                     int64_t size) {
    model& m = c.svc.m;
    // The new file gets a name made unique within the parent. It refers to the held content only
    // through md5 and size; no bytes are copied here.
    item& made = m.add_item(*c.u, parent_id, m.unique_name(*c.u, parent_id, name, ""), false);
    made.size = size;
    made.md5 = md5;
    // Success is reported through reply::fail with the already_held code, yet the reply still
    // carries the new item's JSON in data. Callers must read that code as a finished upload rather
    // than an error.
    reply r = reply::fail(code::already_held, "秒传成功");
    r.data = item_json(made, c.svc.base_url, c.svc.items_carry_md5);
    return r;
}

// Content counts as held only if a blob with this md5 exists and its size matches the declared
// one. An md5 hit with another size goes through a ticket instead.
bool held(model& m, const std::string& md5, int64_t size) {
    const blob* b = m.find_blob(md5);
    return b && b->size == size;
}

reply new_ticket(call& c, int64_t size, const std::string& hash, const std::string& sample) {
    model& m = c.svc.m;
    upload_ticket t;
    // The ticket carries two sets of keys. file_uid and file_sid identify it to the upt and
    // complete calls. token and serial_number, with the owner's user id, identify it to the block
    // route, which receives them as headers.
    t.file_uid = m.new_id();
    t.file_sid = random_hex(8);
    t.token = random_hex(16);
    t.serial_number = random_digits(12);
    t.user_id = c.u->user_id;
    t.parent_id = c.get("parent_id");
    t.name = c.get("name");
    t.size = size;
    t.hash = hash;
    t.sample_hash = sample;
    // The ticket expires ticket_life_ms after creation, measured on the model clock, which a test
    // can move. The block route refuses it from then on.
    t.expires_ms = m.now_ms() + m.ticket_life_ms;
    reply r;
    r.data["parentId"] = t.parent_id;
    r.data["token"] = t.token;
    r.data["userId"] = static_cast<Json::Int64>(t.user_id);
    r.data["appId"] = m.app_id;
    r.data["serialNumber"] = t.serial_number;
    r.data["name"] = t.name;
    r.data["fileUid"] = t.file_uid;
    r.data["fileSid"] = t.file_sid;
    r.data["uploadUrl"] = c.svc.base_url + "/upload/block";
    // The reply is filled from t before t is moved into the map, because the moved-from ticket
    // must not be read. The map is keyed by file_uid, which is what find_ticket looks up.
    m.tickets[t.file_uid] = std::move(t);
    return r;
}

// Null when no ticket has this uid, when the sid differs, or when the ticket belongs to another
// user, so knowing a uid alone does not reach a ticket.
upload_ticket* find_ticket(call& c, const std::string& uid, const std::string& sid) {
    auto it = c.svc.m.tickets.find(uid);
    if (it == c.svc.m.tickets.end() || it->second.file_sid != sid || it->second.user_id != c.u->user_id)
        return nullptr;
    return &it->second;
}

// Answer shape of the block route. errCode 0 means accepted, offset tells the sender where to
// continue, finished is 1 or 0, and finishedFlag carries the code the complete call must return as
// server_code.
Json::Value block_answer(int err, const std::string& message, int64_t offset = 0, bool finished = false,
                         const std::string& flag = {}) {
    Json::Value v(Json::objectValue);
    v["errCode"] = err;
    v["message"] = message;
    v["offset"] = static_cast<Json::Int64>(offset);
    v["finished"] = finished ? 1 : 0;
    v["finishedFlag"] = flag;
    return v;
}

// One block of an upload: the headers name the ticket, the body is the bytes
// to place at "offset".
Json::Value upload_block(service_state& svc, const httplib::Request& req) {
    model& m = svc.m;
    auto header = [&](const char* name) { return req.get_header_value(name); };
    // Headers are validated before the model lock is taken, so malformed requests never wait on
    // it. A negative offset or len is refused with 1400.
    int64_t offset = 0, length = 0, user_id = 0;
    if (!parse_int64(header("offset"), offset) || !parse_int64(header("len"), length) ||
        !parse_int64(header("userId"), user_id) || offset < 0 || length < 0)
        return block_answer(1400, "offset, len and userId must be numbers");
    if (header("Content-Type") != "application/octet-stream")
        return block_answer(1400, "Content-Type must be application/octet-stream");
    std::unique_lock<std::mutex> lock(m.mutex);
    if (header("appId") != m.app_id) return block_answer(1401, "unknown appId");
    upload_ticket* t = nullptr;
    // The ticket is found by a linear scan over all tickets comparing token. The userId and
    // serialNumber headers must then match that same ticket.
    for (auto& [uid, ticket] : m.tickets)
        if (ticket.token == header("token")) t = &ticket;
    if (!t) return block_answer(1310, "远程文件不存在");
    if (t->user_id != user_id || t->serial_number != header("serialNumber"))
        return block_answer(1401, "the ticket does not match");
    // A ticket whose expires_ms is at or behind the model clock is refused.
    // /__control/uploads/expire sets it to one ms behind to force this answer.
    if (t->expires_ms <= m.now_ms()) return block_answer(1004, "上传文件已过期");
    user* u = m.find_user(t->user_id);
    item* parent = u ? m.find_item(*u, t->parent_id) : nullptr;
    // The owner and the target folder must still exist and be live. If the folder was deleted
    // during the upload, the block is refused with 1500.
    if (!u || !parent || !m.is_live(*u, *parent)) return block_answer(1500, "远程文件被删除");
    // Once a ticket is finished or done, any further block gets the same finished answer with the
    // same flag, and the body is not read. A sender that retries its last block after a lost
    // answer still learns server_code.
    if (t->finished || t->done) return block_answer(0, "ok", t->size, true, t->finished_flag);
    // The len header must equal the actual body length, so a truncated body is refused rather than
    // stored short.
    if (static_cast<int64_t>(req.body.size()) != length)
        return block_answer(1400, "len does not match the body");
    // Example with size 10 and received 4: offset 6 answers "resume" with offset 4; offset 4 with
    // len 6 is placed; offset 2 with len 9 ends at 11 and is refused by the size check. An offset
    // below received is not refused here and goes on to ticket_write.
    int64_t held_bytes = t->received;
    // A block beyond what arrived cannot be placed: tell the sender where to go on.
    if (offset > held_bytes) return block_answer(0, "resume", held_bytes);
    if (offset + length > t->size) return block_answer(1400, "the block runs past the declared size");
    std::string hash = header("hash");
    // Without a hash header no per-block check is made. A ticket from the init route starts
    // without a hash, so the first block that names one sets it, and every later block and the
    // final check must agree with it.
    if (!hash.empty()) {
        if (!is_md5_text(hash)) return block_answer(1400, "hash must be 32 lower-case hex digits");
        // A block of another file must not land in this one.
        if (!t->hash.empty() && t->hash != hash)
            return block_answer(1400, "hash does not match the ticket's");
        if (t->hash.empty()) t->hash = hash;
    }
    // ticket_write places the bytes at offset; a false return is answered with 1700.
    if (!m.ticket_write(*t, offset, req.body)) return block_answer(1700, "the block cannot be stored");
    // While received is below size, the answer reports received as the offset of the next block.
    if (t->received < t->size) return block_answer(0, "ok", t->received);
    // When all bytes are in and a hash is known, the md5 of the stored content must match it. On a
    // mismatch ticket_clear is called on the ticket and 1600 is returned. With no hash the content
    // is accepted unchecked.
    if (!t->hash.empty() && m.ticket_md5(*t) != t->hash) {
        m.ticket_clear(*t);
        return block_answer(1600, "内容校验失败");
    }
    // The ticket is marked finished with a fresh eight-hex-digit flag, which the complete call
    // requires back as server_code.
    t->finished = true;
    t->finished_flag = random_hex(8);
    return block_answer(0, "ok", t->size, true, t->finished_flag);
}

// The title is inserted unescaped in both places. The callers here pass fixed titles, and body
// text taken from a request goes through html_escape first.
std::string html_page(const std::string& title, const std::string& body) {
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + title +
           "</title></head><body><h1>" + title + "</h1>" + body + "</body></html>";
}

// Replaces <, >, & and the double quote with entities; a single quote and every other byte pass
// through unchanged.
std::string html_escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '&':
                out += "&amp;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

// An open file shared by the provider calls of one answer; closed with the last.
struct open_file {
    // fd is -1 when open failed, and the destructor closes only a valid descriptor. Copying is
    // deleted, so each open is closed once, when the last shared_ptr held by a provider copy goes.
    int fd = -1;
    explicit open_file(const std::string& path) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~open_file() {
        if (fd >= 0) ::close(fd);
    }
    open_file(const open_file&) = delete;
    open_file& operator=(const open_file&) = delete;
};

// Serves stored content; ranges are cut by the HTTP layer from the provider.
// With break_off the body stops halfway and the connection closes, as a
// broken download does. False when a stored file cannot be opened.
bool serve_blob(httplib::Response& res, const blob& content, const std::string& type,
                const std::string& file_name, bool break_off = false) {
    // The content's bytes and the open file are captured by the provider through shared_ptr. They
    // therefore outlive this call and the model lock, because the body is streamed after the
    // handler has returned.
    std::shared_ptr<const std::string> bytes = content.bytes;
    std::shared_ptr<open_file> file;
    const bool generated = content.generated;
    const uint64_t seed = content.generated_seed;
    // There are three sources, tried in this order: bytes held in memory, content generated from a
    // seed, or a file on disk opened once here. A file that cannot be opened makes this return
    // false before any header is set, so the caller can still answer 404.
    if (!bytes && !generated) {
        file = std::make_shared<open_file>(content.path);
        if (file->fd < 0) return false;
    }
    res.set_header("Accept-Ranges", "bytes");
    if (!file_name.empty())
        res.set_header("Content-Disposition", "attachment; filename*=UTF-8''" + percent_encode(file_name));
    auto size = static_cast<std::size_t>(content.size);
    // The HTTP layer takes a provider of length 0 for one of unknown length and
    // never ends its body: an empty file is an empty body of length 0. No range
    // of it holds a byte, and the layer would call the answer to a Range partial
    // without saying which part, so a Range is ignored and the whole is sent.
    if (size == 0) {
        res.status = 200;
        res.set_content(std::string(), type);
        return true;
    }
    // The provider is called with an offset and a length. For a Range request the HTTP layer asks
    // only for the range's bytes; otherwise it asks for the whole body.
    res.set_content_provider(size, type,
                             [bytes, file, size, generated, seed, break_off](
                                 std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 // end is clamped to size, so a request past the end sends only
                                 // what exists.
                                 std::size_t end = std::min(size, offset + length);
                                 // Example: offset 0 and length 1000 on a 1000-byte blob give end
                                 // 500. The loop sends 500 bytes and the provider returns false,
                                 // which ends the answer with the connection closed.
                                 if (break_off) end = offset + (end - offset) / 2;
                                 std::vector<char> buffer;
                                 // Written in pieces so that a slow reader does not pin one huge write.
                                 for (std::size_t at = offset; at < end;) {
                                     // Pieces are at most 256 KiB, so the buffer for generated or
                                     // file content never grows past that.
                                     std::size_t n = std::min<std::size_t>(end - at, 256 * 1024);
                                     const char* data = nullptr;
                                     if (bytes) {
                                         data = bytes->data() + at;
                                     } else if (generated) {
                                         buffer.resize(n);
                                         generated_content(seed, static_cast<int64_t>(at), buffer.data(), n);
                                         data = buffer.data();
                                     } else {
                                         buffer.resize(n);
                                         ssize_t got =
                                             ::pread(file->fd, buffer.data(), n, static_cast<off_t>(at));
                                         // pread may return fewer bytes than asked; n is cut to
                                         // what was read and the loop continues from there. A
                                         // return of zero or an error aborts the answer with
                                         // false.
                                         if (got <= 0) return false;
                                         n = static_cast<std::size_t>(got);
                                         data = buffer.data();
                                     }
                                     if (!sink.write(data, n)) return false;
                                     at += n;
                                 }
                                 return !break_off;
                             });
    return true;
}

// Chooses the media route's Content-Type from the name's extension; anything other than the four
// picture types falls back to application/octet-stream.
std::string picture_type(const std::string& name) {
    std::string ext = extension_of(name);
    if (ext == "png") return "image/png";
    if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
    if (ext == "gif") return "image/gif";
    if (ext == "bmp") return "image/bmp";
    return "application/octet-stream";
}

}  // namespace

void add_transfer_endpoints(std::vector<endpoint>& out) {
    using K = auth_kind;
    // file_ids is taken as one item id, not a list, and a non-empty dir_ids is refused outright.
    out.push_back({"POST", "/fs/download/file/url", K::auth_pairs, {{"file_ids", "dir_ids"}}, [](call& c) {
                       model& m = c.svc.m;
                       if (!c.get("dir_ids").empty()) return bad("folders are downloaded file by file");
                       item* it = m.find_item(*c.u, c.get("file_ids"));
                       if (!it || it->folder || !m.is_visible(*c.u, *it)) return gone();
                       download_ticket d;
                       d.user_id = c.u->user_id;
                       d.item_id = it->id;
                       d.md5 = it->md5;
                       d.name = it->name;
                       d.expires_ms = m.now_ms() + download_life_ms;
                       // The random 16-hex key is the lookup key of the download ticket. The
                       // ticket records the item, md5 and name as they are at this moment, and the
                       // /dl route serves that md5's blob under that name.
                       std::string key = random_hex(16);
                       m.downloads[key] = d;
                       m.mark_viewed(*it);
                       reply r;
                       // The file name after the key is percent-encoded for the address. The /dl
                       // route reads only the key and ignores the name part.
                       r.data["url"] = c.svc.base_url + "/dl/" + key + "/" + percent_encode(it->name);
                       r.data["size"] = static_cast<Json::Int64>(it->size);
                       r.data["md5"] = it->md5;
                       return r;
                   }});

    out.push_back({"POST",
                   "/cfi/fs/upload/v2/initialize",
                   K::auth_pairs,
                   {{"parent_id", "name", "size", "hash", "sampleMd5", "model"}},
                   [](call& c) {
                       int64_t size = 0;
                       reply error;
                       if (!check_upload_target(c, size, error)) return error;
                       // This variant requires both the full md5 and sampleMd5 up front. It
                       // answers at once with an instant upload when matching content is already
                       // held.
                       const std::string& hash = c.get("hash");
                       if (!is_md5_text(hash) || !is_md5_text(c.get("sampleMd5")))
                           return bad("hash and sampleMd5 must be 32 lower-case hex digits");
                       if (held(c.svc.m, hash, size))
                           return instant_upload(c, c.get("parent_id"), c.get("name"), hash, size);
                       return new_ticket(c, size, hash, c.get("sampleMd5"));
                   }});

    out.push_back({"POST",
                   "/fs/upload/initialize/init",
                   K::auth_pairs,
                   {{"parent_id", "name", "size", "model"}},
                   [](call& c) {
                       int64_t size = 0;
                       reply error;
                       if (!check_upload_target(c, size, error)) return error;
                       // This variant has no hashes, so a ticket is always issued; its hash is set
                       // by the first block that carries one.
                       return new_ticket(c, size, "", "");
                   }});

    out.push_back({"POST",
                   "/cfi/fs/upload/v2/initialize/upt",
                   K::auth_pairs,
                   {{"parent_id", "name", "size", "file_sid", "file_uid", "hash", "sampleMd5", "model"}},
                   [](call& c) {
                       model& m = c.svc.m;
                       int64_t size = 0;
                       reply error;
                       if (!check_upload_target(c, size, error)) return error;
                       // Updates an existing ticket. The request must pass the same target checks
                       // as a new upload and name the ticket by uid and sid.
                       upload_ticket* t = find_ticket(c, c.get("file_uid"), c.get("file_sid"));
                       if (!t) return gone();
                       const std::string& hash = c.get("hash");
                       if (!is_md5_text(hash) || !is_md5_text(c.get("sampleMd5")))
                           return bad("hash and sampleMd5 must be 32 lower-case hex digits");
                       // The declared size is fixed by the ticket. A ticket already turned into an
                       // instant upload answers already_held again, without data.
                       if (size != t->size) return bad("size differs from the upload's");
                       if (t->done) return reply::fail(code::already_held, "秒传成功");
                       // A ticket whose hash was set, by its initialise call or by a block, cannot
                       // switch to other content.
                       if (!t->hash.empty() && t->hash != hash)
                           return reply::fail(code::content_mismatch, "文件校验失败");
                       t->hash = hash;
                       t->sample_hash = c.get("sampleMd5");
                       // An empty reply means the content is not held, and the client continues by
                       // sending blocks.
                       if (!held(m, hash, size)) return reply{};
                       // The content is held: the ticket is marked done, ticket_clear is called on
                       // it, and the file is made from the ticket's parent and name, copied before
                       // the clear, not from the request's.
                       std::string parent = t->parent_id, name = t->name;
                       t->done = true;
                       m.ticket_clear(*t);
                       return instant_upload(c, parent, name, hash, size);
                   }});

    out.push_back(
        {"POST",
         "/cfi/fs/upload/v2/complete",
         K::auth_pairs,
         {{"parent_id", "name", "file_uid", "file_sid", "hash", "sampleMd5", "size", "server_code"}},
         [](call& c) {
             model& m = c.svc.m;
             // Complete ties the uploaded bytes to a new item. Size and parent must equal the
             // ticket's, and a repeated complete after success returns an empty reply.
             upload_ticket* t = find_ticket(c, c.get("file_uid"), c.get("file_sid"));
             if (!t) return gone();
             int64_t size = 0;
             if (!parse_int64(c.get("size"), size) || size != t->size) return bad("size differs");
             if (c.get("parent_id") != t->parent_id) return bad("parent_id differs from the upload's");
             if (t->done) return reply{};
             // The ticket must have been finished by the block route, and server_code must equal
             // the flag that route handed out.
             if (!t->finished || c.get("server_code") != t->finished_flag)
                 return reply::fail(code::content_mismatch, "上传未完成");
             const std::string& hash = c.get("hash");
             // The md5 of the stored bytes is computed once. It is compared with the request's
             // hash when given and with the ticket's when set; with neither present the content is
             // taken as it is.
             std::string actual = m.ticket_md5(*t);
             if ((!hash.empty() && hash != actual) || (!t->hash.empty() && t->hash != actual))
                 return reply::fail(code::content_mismatch, "文件校验失败");
             // The parent and quota are checked again because both may have changed since the
             // initialise call, for example through a deleted folder or other files added.
             if (!upload_folder(c, t->parent_id)) return gone();
             if (m.used_bytes(*c.u) + size > c.u->quota) return reply::fail(code::quota_exceeded, "空间不足");
             std::string parent = t->parent_id;
             // A name in the request overrides the ticket's. Either one is made unique within the
             // parent before the commit.
             std::string name =
                 m.unique_name(*c.u, parent, c.get("name").empty() ? t->name : c.get("name"), "");
             // ticket_commit yields the stored content's md5, or empty on failure. On failure no
             // item is made and done stays false.
             std::string md5 = m.ticket_commit(*t);
             if (md5.empty()) return reply::fail(code::content_mismatch, "文件保存失败");
             // done is set before the item is made, so a second complete stops at the done check
             // with an empty reply instead of adding a second item.
             t->done = true;
             item& made = m.add_item(*c.u, parent, name, false);
             made.size = size;
             made.md5 = md5;
             reply r;
             r.data = item_json(made, c.svc.base_url, c.svc.items_carry_md5);
             return r;
         }});

    out.push_back({"POST", "/fs/img/view/url", K::preview, {{}}, [](call& c) {
                       model& m = c.svc.m;
                       reply r;
                       std::vector<std::string> ids;
                       // Both lists are comma-separated, and an empty result for both is refused.
                       // Each address is returned under the id or sid exactly as the caller wrote
                       // it.
                       split_wstring(c.get("file_uids"), ',', ids);
                       std::vector<std::string> sids;
                       split_wstring(c.get("file_sids"), ',', sids);
                       if (ids.empty() && sids.empty()) return bad("no ids");
                       for (const auto& id : ids) {
                           item* it = m.find_item(*c.u, id);
                           // An id that is not an item id is matched against file_uid across all
                           // of the user's items; with several matches, the last one seen is used.
                           if (!it) {
                               for (auto& [key, candidate] : c.u->items)
                                   if (candidate.file_uid == id) it = &candidate;
                           }
                           if (!it || it->folder || !m.is_visible(*c.u, *it)) continue;
                           // Only files whose extension type is 1 get an address. Others, folders
                           // and items not visible are skipped without an error.
                           if (type_of_extension(extension_of(it->name)) != 1) continue;
                           m.mark_viewed(*it);
                           r.data[id] = media_url(c.svc, *it) + "?size=big";
                       }
                       // sids are matched against file_sid. Unlike the id loop, this loop neither
                       // checks the extension nor marks the item viewed.
                       for (const auto& sid : sids) {
                           for (auto& [key, it] : c.u->items)
                               if (it.file_sid == sid && !it.folder && m.is_visible(*c.u, it))
                                   r.data[sid] = media_url(c.svc, it) + "?size=big";
                       }
                       return r;
                   }});
}

void add_raw_routes(httplib::Server& server, service_state& svc,
                    const std::function<bool(const httplib::Request&, httplib::Response&, bool*)>& screen) {
    service_state* s = &svc;
    // before runs the shared screen with no break-off flag; only the /dl route passes one.
    const auto before = [screen](const httplib::Request& req, httplib::Response& res) {
        return screen(req, res, nullptr);
    };
    // The block route sits outside the endpoint table. It gets the raw request, so headers and the
    // binary body reach upload_block, and it answers with the block_answer JSON directly.
    server.Post("/upload/block", [s, before](const httplib::Request& req, httplib::Response& res) {
        if (!before(req, res)) return;
        write_json(res, upload_block(*s, req));
    });

    server.Get(R"(/dl/([0-9a-f]+)/(.*))", [s, screen](const httplib::Request& req, httplib::Response& res) {
        // An answer a fault drops "after" starts, and breaks off halfway.
        bool break_off = false;
        // screen returns false when it has already answered the request, and the handler then
        // leaves res as it is.
        if (!screen(req, res, &break_off)) return;
        blob content;
        bool found = false;
        std::string name;
        {
            // The blob is copied out under the model lock and served after the lock is released,
            // so streaming a large body does not hold the model lock.
            std::lock_guard<std::mutex> guard(s->m.mutex);
            // The key is the hex part of the path. An unknown or expired key, an owner or item no
            // longer live, or a missing blob all end in the same 404.
            auto d = s->m.downloads.find(req.matches[1]);
            if (d != s->m.downloads.end() && d->second.expires_ms > s->m.now_ms()) {
                user* u = s->m.find_user(d->second.user_id);
                item* it = u ? s->m.find_item(*u, d->second.item_id) : nullptr;
                const blob* b = s->m.find_blob(d->second.md5);
                if (it && s->m.is_live(*u, *it) && b) {
                    content = *b;
                    found = true;
                    name = d->second.name;
                }
            }
        }
        if (!found || !serve_blob(res, content, "application/octet-stream", name, break_off)) {
            res.status = 404;
            res.set_content("not found", "text/plain");
        }
    });

    server.Get(R"(/media/([0-9a-f]+)/([0-9]+))",
               [s, before](const httplib::Request& req, httplib::Response& res) {
                   if (!before(req, res)) return;
                   blob content;
                   bool found = false;
                   std::string name;
                   {
                       std::lock_guard<std::mutex> guard(s->m.mutex);
                       // Every user is searched for an item with this id whose media_key equals
                       // the path's key; if several match, the last one found wins.
                       for (auto& [uid, u] : s->m.users) {
                           item* it = s->m.find_item(u, req.matches[2]);
                           if (!it || it->media_key != req.matches[1].str()) continue;
                           if (const blob* b = s->m.find_blob(it->md5)) {
                               content = *b;
                               found = true;
                               name = it->name;
                           }
                       }
                   }
                   // Served with a Content-Type taken from the name and without an attachment file
                   // name.
                   if (!found || !serve_blob(res, content, picture_type(name), "")) {
                       res.status = 404;
                       res.set_content("not found", "text/plain");
                   }
               });

    server.Get(R"(/static/avatar/([0-9]+)\.jpg)",
               [before](const httplib::Request& req, httplib::Response& res) {
                   if (!before(req, res)) return;
                   int64_t id = 0;
                   // Only the first nine digits of the id are read, which always fits in int64.
                   // The colour is a fixed function of that number, so the same id always gets the
                   // same picture.
                   parse_int64(req.matches[1].str().substr(0, 9), id);
                   uint32_t colour = static_cast<uint32_t>(id) * 2654435761u;
                   // Only the low 24 bits of the product are passed as the colour.
                   res.set_content(make_jpeg(64, 64, colour & 0xFFFFFF), "image/jpeg");
               });
    server.Get("/static/ad.png", [before](const httplib::Request& req, httplib::Response& res) {
        if (!before(req, res)) return;
        res.set_content(make_png(129, 146, 0xE96005), "image/png");
    });

    // The WeChat sign-in page of the account host. It hands a token to the
    // web host's thirdLogin address, and only to that address.
    server.Get("/new/v2/wechat/orlo/login.do", [s, before](const httplib::Request& req,
                                                           httplib::Response& res) {
        if (!before(req, res)) return;
        std::string from = req.get_param_value("fromurl");
        std::string back = req.get_param_value("backurl");
        std::string allowed = s->base_url + "/loginServer/thirdLogin";
        if (from.rfind(allowed, 0) != 0 || (from.size() > allowed.size() && from[allowed.size()] != '?')) {
            res.status = 400;
            res.set_content(html_page("登录失败", "<p>fromurl is not this service's address</p>"),
                            "text/html;charset=UTF-8");
            return;
        }
        std::lock_guard<std::mutex> guard(s->m.mutex);
        // Each call stores a new token for the user and appends it with '?' or '&'. "…/thirdLogin"
        // becomes "…/thirdLogin?token=T", and "…/thirdLogin?a=1" becomes
        // "…/thirdLogin?a=1&token=T".
        auto mint = [&](int64_t user_id, const std::string& to) {
            std::string token = random_hex(16);
            s->m.third_tokens[token] = user_id;
            return to + (to.find('?') == std::string::npos ? '?' : '&') + "token=" + token;
        };
        // When an automatic user has been set through the control route, no page is shown. The
        // browser is redirected at once, to the configured address or, when that is empty, to
        // fromurl.
        if (s->m.wechat_auto_user != 0 && s->m.find_user(s->m.wechat_auto_user)) {
            // A test may send the token elsewhere, as a hostile page would.
            const std::string& to = s->m.wechat_auto_address;
            res.set_redirect(mint(s->m.wechat_auto_user, to.empty() ? from : to));
            return;
        }
        std::string body = "<p>选择一个微信账号登录：</p><ul>";
        // One link is listed per user flagged for this sign-in, each with its own freshly minted
        // token, so every page view adds one token per listed user.
        for (auto& [uid, u] : s->m.users)
            if (u.wechat)
                body += "<li><a id=\"wechat_" + std::to_string(uid) + "\" href=\"" +
                        html_escape(mint(uid, from)) + "\">" + html_escape(u.nick_name) + "</a></li>";
        body += "</ul>";
        // The cancel link is shown only for a backurl on this service.
        if (back.rfind(s->base_url + "/", 0) == 0)
            body += "<p><a href=\"" + html_escape(back) + "\">取消</a></p>";
        res.set_content(html_page("微信登录", body), "text/html;charset=UTF-8");
    });

    // Single sign-on into the web site: a valid temporary token opens the page.
    auto sso = [s, before](const httplib::Request& req, httplib::Response& res) {
        if (!before(req, res)) return;
        std::string token = req.get_param_value("temp_token");
        std::string redirect = req.get_param_value("redirect");
        std::lock_guard<std::mutex> guard(s->m.mutex);
        // The token must exist, be made for "sso" and not be expired; an empty token is refused
        // outright.
        auto it = s->m.temp_tokens.find(token);
        if (token.empty() || it == s->m.temp_tokens.end() || it->second.purpose != "sso" ||
            it->second.expires_ms <= s->m.now_ms()) {
            res.status = 403;
            res.set_content(html_page("登录失败", "<p>登录已失效</p>"), "text/html;charset=UTF-8");
            return;
        }
        // The token is removed before the redirect is chosen, so it works once even when the
        // redirect is not followed.
        s->m.temp_tokens.erase(it);
        // Only pages of this site are followed, so the token cannot send a user elsewhere.
        if (redirect.rfind(s->base_url + "/", 0) == 0) {
            res.set_redirect(redirect);
            return;
        }
        // A redirect off this site is shown as escaped text instead of being followed.
        res.set_content(html_page("已登录", "<p>" + html_escape(redirect) + "</p>"),
                        "text/html;charset=UTF-8");
    };
    // Both spellings, with and without the trailing slash, share the handler.
    server.Get("/loginServer/web/ssoLogin/", sso);
    server.Get("/loginServer/web/ssoLogin", sso);

    // Static pages that answer with a title and the escaped request path; thirdLogin and
    // thirdLoginError are where the sign-in flows above land.
    static const std::vector<std::pair<std::string, std::string>> pages{
        {"/index", "Orlo云盘"},
        {"/vip", "会员中心"},
        {"/message-center", "消息中心"},
        {"/coupon-exchange", "卡券兑换"},
        {"/pwd-set", "修改密码"},
        {"/user/feedback", "问题反馈"},
        {"/help", "帮助中心"},
        {"/activity/points", "积分活动"},
        {"/loginServer/thirdLogin", "登录成功"},
        {"/page/thirdLoginError", "登录失败"},
        {"/qr/login", "扫码登录"}};
    for (const auto& [path, title] : pages) {
        // The title is copied into a local so that each lambda captures its own string by value.
        std::string t = title;
        server.Get(path, [t, before](const httplib::Request& req, httplib::Response& res) {
            if (!before(req, res)) return;
            res.set_content(html_page(t, "<p>" + html_escape(req.path) + "</p>"), "text/html;charset=UTF-8");
        });
    }

    server.Post("/crash/report", [before](const httplib::Request& req, httplib::Response& res) {
        if (!before(req, res)) return;
        res.set_content("ok", "text/plain");
    });

    // Anything else is logged too, so a conformance test sees a wrong path.
    auto unknown = [before](const httplib::Request& req, httplib::Response& res) {
        if (!before(req, res)) return;
        res.status = 404;
        res.set_content("not found", "text/plain");
    };
    // The catch-all patterns match any path. The HTTP layer tries routes in the order they were
    // added, so these answer only requests no earlier route took, and they still pass the screen.
    server.Get(".*", unknown);
    server.Post(".*", unknown);
}

}  // namespace local_service
