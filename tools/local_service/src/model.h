// The service's memory: users, sessions, the storage tree, transfers and the
// one-time codes of the sign-in flows. Everything is guarded by one mutex held
// by the caller (model::mutex); the operations here never lock themselves.
#pragma once

#include <json/json.h>

#include <atomic>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace local_service {

struct item {
    std::string id;
    int64_t owner = 0;
    bool folder = false;
    std::string name;
    std::string parent_id;  // empty for a root folder
    int64_t size = 0;
    std::string md5;  // files: key of the stored content
    int dir_type = 0;
    bool hidden = false;
    bool collect = false;
    int64_t create_ms = 0;
    int64_t update_ms = 0;
    int64_t viewed_ms = 0;  // 0: not in the recently viewed list
    bool recycled = false;  // the top item of a deletion; its subtree goes with it
    int64_t recycled_ms = 0;
    std::string media_key;  // unguessable part of the picture addresses
    std::string file_uid;
    std::string file_sid;
};

struct user {
    int64_t user_id = 0;
    std::string passport;
    std::string password_md5;  // MD5 of the password in the client's ANSI code page
    std::string phone;
    std::string nick_name;
    std::string open_id;
    std::string root_id;
    bool wechat = false;  // has a WeChat identity that the login page offers
    bool require_device_verify = false;
    bool require_phone_bind = false;
    std::vector<std::string> trusted_devices;  // platform texts verified by SMS
    std::string l2_password_md5;
    bool show_hidden = false;
    int64_t quota = 10LL * 1024 * 1024 * 1024;
    Json::Value privilege{Json::objectValue};
    std::unordered_map<std::string, item> items;
};

struct session {
    int64_t user_id = 0;
    std::string open_id;
    int64_t expires_ms = 0;
};

// A short-lived token of a sign-in step (device check, phone binding, single sign-on).
struct temp_token {
    int64_t user_id = 0;
    std::string purpose;  // "verify", "bind", "third_bind", "sso"
    std::string third_token;
    int64_t expires_ms = 0;
};

struct sms_code {
    std::string phone;
    int64_t user_id = 0;
    int type = 0;
    std::string code;
    int64_t sent_ms = 0;
    int64_t expires_ms = 0;
    bool used = false;
};

struct qr_login {
    std::string code;
    std::string
        state;  // "10410" waiting, "10411" scanned, "10200" confirmed, "10412" expired, "10413" cancelled
    int64_t user_id = 0;
    int64_t expires_ms = 0;
    uint64_t serial = 0;  // the order in which the codes were made
    Json::Value login_data;
};

// Stored content: in memory, or a file named by its MD5 under the files folder.
struct blob {
    std::shared_ptr<const std::string> bytes;
    std::string path;
    int64_t size = 0;
    // A seeded file too large to hold: its bytes are made up from this seed
    // wherever they are read (generated_content), neither in memory nor on disk.
    bool generated = false;
    uint64_t generated_seed = 0;

    bool read_all(std::string& out) const;
};

// n bytes of generated content from offset: any range comes out the same
// whichever way the content is cut, so ranged downloads can be served.
void generated_content(uint64_t seed, int64_t offset, char* out, std::size_t n);

struct upload_ticket {
    std::string file_uid;
    std::string file_sid;
    std::string token;
    std::string serial_number;
    int64_t user_id = 0;
    std::string parent_id;
    std::string name;
    int64_t size = 0;
    std::string hash;  // declared MD5 of the whole content; may come late
    std::string sample_hash;
    std::string bytes;      // what has arrived so far, when content stays in memory
    std::string part_path;  // the same in a file, when content goes to disk
    int64_t received = 0;
    std::string finished_flag;
    bool finished = false;  // all bytes arrived and matched the declared MD5
    bool done = false;      // the file exists in the tree (completed or instant upload)
    int64_t expires_ms = 0;
};

struct download_ticket {
    int64_t user_id = 0;
    std::string item_id;
    std::string md5;
    std::string name;
    int64_t expires_ms = 0;
};

struct version_info {
    std::string version = "1.0.0.1";
    int flag = 0;
    std::string url;
    std::string description;
};

struct model {
    std::mutex mutex;

    std::string app_id;
    std::string app_key;
    std::atomic<int64_t> clock_offset_ms{0};  // also read by the request log, outside the lock
    int64_t recycle_keep_ms = 30LL * 24 * 3600 * 1000;
    int64_t session_life_ms = 30LL * 24 * 3600 * 1000;
    int64_t ticket_life_ms = 24LL * 3600 * 1000;
    int64_t timestamp_window_ms = 10LL * 60 * 1000;
    int64_t qr_life_ms = 120LL * 1000;
    version_info latest;
    std::string ad_goto_path = "/activity/points";

    std::map<int64_t, user> users;
    std::unordered_map<std::string, session> sessions;
    std::unordered_map<std::string, temp_token> temp_tokens;
    std::unordered_map<std::string, int64_t> third_tokens;  // WeChat token -> user
    int64_t wechat_auto_user = 0;                           // login page redirects at once for this user
    std::string wechat_auto_address;                        // ... to this address instead of fromurl
    std::vector<sms_code> sms;
    std::map<std::string, qr_login> qr;
    uint64_t qr_serial = 0;
    std::unordered_map<std::string, upload_ticket> tickets;  // by file uid
    std::unordered_map<std::string, download_ticket> downloads;
    std::string files_dir;                        // empty: content stays in memory
    std::unordered_map<std::string, blob> blobs;  // by MD5
    uint64_t next_id = 100000;
    int64_t last_view_ms = 0;

    int64_t now_ms() const;
    std::string new_id();

    // Seeding replaces everything but the clock. False with a reason on a bad seed.
    bool load_seed(const Json::Value& seed, std::string& error);
    bool load_seed_checked(const Json::Value& seed, std::string& error);

    user* find_user(int64_t user_id);
    user* find_user_by_passport(const std::string& passport);
    user* find_user_by_phone(const std::string& phone);
    item* find_item(user& u, const std::string& id);
    std::string store_blob(std::string bytes);  // returns the MD5
    const blob* find_blob(const std::string& md5) const;

    // The bytes of an upload in progress: placed at offset, everything after
    // it dropped. False when the files folder cannot be written.
    bool ticket_write(upload_ticket& t, int64_t offset, const std::string& data);
    std::string ticket_md5(const upload_ticket& t);
    void ticket_clear(upload_ticket& t);
    // Moves the upload's bytes into the store; returns their MD5, empty on failure.
    std::string ticket_commit(upload_ticket& t);
    // Puts the file at the head of the recently viewed list; two views in the
    // same millisecond keep their order.
    void mark_viewed(item& it);

    // A new session for the user; the "data" of a successful sign-in.
    Json::Value sign_in(user& u);

    // Tree helpers.
    bool is_live(user& u, const item& it);     // not in the recycle bin (nor below an item there)
    bool is_visible(user& u, const item& it);  // live, and not hidden unless the user shows hidden items
    int depth(user& u, const item& it);        // root 0
    bool is_inside(user& u, const std::string& id, const std::string& ancestor_id);
    std::vector<item*> children(user& u, const std::string& parent_id);
    std::string unique_name(user& u, const std::string& parent_id, const std::string& name,
                            const std::string& skip_id);
    item* child_named(user& u, const std::string& parent_id, const std::string& name, bool folder);
    item& add_item(user& u, const std::string& parent_id, const std::string& name, bool folder);
    void copy_subtree(user& u, const item& source, const std::string& target_parent);
    void remove_subtree(user& u, const std::string& id);
    int64_t used_bytes(user& u);
    Json::Value crumbs(user& u, const std::string& folder_id);
};

// Extension in lower case without the dot; empty for none.
std::string extension_of(const std::string& name);
// 0 other, 1 image, 2 document, 3 video, 4 music, 6 application.
int type_of_extension(const std::string& ext);
std::string format_time_ms(int64_t ms);

}  // namespace local_service
