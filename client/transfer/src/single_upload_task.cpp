#include "transfer/single_upload_task.h"

#include "messages/orlo_core.h"
#include "messages/upload_controller.h"
#include "platform/crash_stack.h"
#include "runtime/file_helpers.h"
#include "runtime/http_client.h"
#include "runtime/json_helpers.h"
#include "runtime/log.h"
#include "runtime/md5.h"
#include "runtime/settings.h"
#include "runtime/text.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

// The bytes of one block, read from the file as the HTTP library sends them:
// no copy of the block is held, and reading goes on beside the sending.
struct upload_block_source {
    int fd = -1;
    int64_t offset = 0;  // of the block in the file
    std::size_t length = 0;
    std::size_t sent = 0;
    bool read_failed = false;
};

namespace {

const char* const error_open = "<f 1><c #FF0000>";
const char* const error_close = "</c></f>";

uint64_t tick_ms() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// The service's words in red; escaped, so they show as sent.
std::string red(const std::string& text) {
    return error_open + escape_markup(text) + error_close;
}

size_t upload_write_callback(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

size_t read_block(char* out, size_t size, size_t count, void* data) {
    auto* b = static_cast<upload_block_source*>(data);
    const std::size_t want = std::min(size * count, b->length - b->sent);
    if (want == 0) return 0;
    ssize_t n = 0;
    do {
        n = ::pread(b->fd, out, want, static_cast<off_t>(b->offset + static_cast<int64_t>(b->sent)));
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
        // A failed read, or a file cut short after the block was sized.
        b->read_failed = true;
        return CURL_READFUNC_ABORT;
    }
    b->sent += static_cast<std::size_t>(n);
    return static_cast<size_t>(n);
}

// The library goes back to the start when it sends the block again (a
// connection that turned out closed).
int seek_block(void* data, curl_off_t offset, int origin) {
    auto* b = static_cast<upload_block_source*>(data);
    if (origin != SEEK_SET || offset < 0 || static_cast<uint64_t>(offset) > b->length)
        return CURL_SEEKFUNC_CANTSEEK;
    b->sent = static_cast<std::size_t>(offset);
    return CURL_SEEKFUNC_OK;
}

// What one block's transfer watches: the task's stop, and the time since
// the last byte moved either way.
struct block_watch {
    const std::atomic<bool>* stop = nullptr;
    std::chrono::milliseconds stall_limit{0};
    curl_off_t moved = -1;
    std::chrono::steady_clock::time_point since;
};

// Ends the transfer once the task stops, or once nothing moved for the stall
// limit (an answer that never comes). Sending at the lowest limit moves a
// block in about a second, so only a stall comes near the limit.
int watch_block(void* data, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
    auto* watch = static_cast<block_watch*>(data);
    if (!watch) return 0;
    if (watch->stop->load()) return 1;
    const auto now = std::chrono::steady_clock::now();
    if (down + up != watch->moved) {
        watch->moved = down + up;
        watch->since = now;
        return 0;
    }
    return now - watch->since > watch->stall_limit ? 1 : 0;
}

// proxy.json of the data folder, as the other exchanges read it.
std::string configured_proxy() {
    const proxy_settings settings = read_proxy_json(proxy_json_path());
    return settings.enable_proxy ? settings.proxy : std::string();
}

struct header_list {
    curl_slist* list = nullptr;
    ~header_list() { curl_slist_free_all(list); }
    bool add(const std::string& line) {
        curl_slist* next = curl_slist_append(list, line.c_str());
        if (!next) return false;
        list = next;
        return true;
    }
};

struct url_parts {
    std::string scheme, host, port;
};

bool parse_url(const std::string& url, url_parts& out) {
    CURLU* handle = curl_url();
    if (!handle) return false;
    bool ok = curl_url_set(handle, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
    const auto take = [&](CURLUPart part, std::string& field, unsigned flags) {
        char* value = nullptr;
        if (ok && curl_url_get(handle, part, &value, flags) == CURLUE_OK && value) {
            field = value;
        } else {
            ok = false;
        }
        curl_free(value);
    };
    take(CURLUPART_SCHEME, out.scheme, 0);
    take(CURLUPART_HOST, out.host, 0);
    take(CURLUPART_PORT, out.port, CURLU_DEFAULT_PORT);
    curl_url_cleanup(handle);
    return ok;
}

}  // namespace

single_upload_task::single_upload_task(upload_task_owner& owner) : owner_(owner) {
    curl_handle_ = curl_easy_init();
    if (!curl_handle_) {
        log_error("upload: no HTTP handle for the task");
        return;
    }
    // Redirects are followed by post_block itself, so that one never leaves
    // the upload host or https.
    curl_easy_setopt(curl_handle_, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl_handle_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl_handle_, CURLOPT_POST, 1L);
    curl_easy_setopt(curl_handle_, CURLOPT_CONNECTTIMEOUT, 20L);
    curl_easy_setopt(curl_handle_, CURLOPT_WRITEFUNCTION, upload_write_callback);
    curl_easy_setopt(curl_handle_, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl_handle_, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl_handle_, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!settings().ca_file.empty())
        curl_easy_setopt(curl_handle_, CURLOPT_CAINFO, settings().ca_file.c_str());
    curl_easy_setopt(curl_handle_, CURLOPT_READFUNCTION, read_block);
    curl_easy_setopt(curl_handle_, CURLOPT_SEEKFUNCTION, seek_block);
    curl_easy_setopt(curl_handle_, CURLOPT_UPLOAD_BUFFERSIZE, 512L * 1024L);
    curl_easy_setopt(curl_handle_, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl_handle_, CURLOPT_XFERINFOFUNCTION, watch_block);
    const std::string proxy = configured_proxy();
    if (!proxy.empty()) {
        curl_easy_setopt(curl_handle_, CURLOPT_PROXY, proxy.c_str());
        curl_easy_setopt(curl_handle_, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
    }
}

single_upload_task::~single_upload_task() {
    stop();
    if (curl_handle_) curl_easy_cleanup(curl_handle_);
}

void single_upload_task::start_thread(std::thread& slot, void (single_upload_task::*body)()) {
    std::lock_guard<std::mutex> guard(thread_lock_);
    if (stopping() || slot.joinable()) return;
    slot = platform::start_thread(body, this);
}

void single_upload_task::start() {
    start_thread(upload_thread_handle_, &single_upload_task::upload_thread);
}

void single_upload_task::request_stop() {
    {
        std::lock_guard<std::mutex> guard(thread_lock_);
        stop_requested_ = true;
        set_status("stopped");
    }
    { std::lock_guard<std::mutex> guard(wait_lock_); }
    wake_.notify_all();
}

void single_upload_task::stop() {
    request_stop();
    // The main thread may start the other two until it ends, so it is joined first.
    if (upload_thread_handle_.joinable()) upload_thread_handle_.join();
    std::lock_guard<std::mutex> guard(thread_lock_);
    if (hash_thread_handle_.joinable()) hash_thread_handle_.join();
    if (block_thread_handle_.joinable()) block_thread_handle_.join();
    const int fd = file_handle_.exchange(-1);
    if (fd >= 0) ::close(fd);
}

bool single_upload_task::wait_for(std::chrono::milliseconds time) {
    std::unique_lock<std::mutex> guard(wait_lock_);
    return !wake_.wait_for(guard, time, [this] { return stopping(); });
}

std::string single_upload_task::upload_error_text(int code) {
    switch (code) {
        case transfer_failed:
            return red("上传失败（1）");
        case remote_deleted:
            return red("远程文件被删除");
        case remote_missing:
            return red("远程文件不存在");
        case local_read_failed:
            return red("本地文件读取失败");
        case bad_name:
            return red("文件名不能包含\\/:*?\"<>|");
        case ticket_expired:
            return red("上传文件已过期");
        case failed:
            return red("上传失败");
        case outcome_unknown:
            return red("上传结果未知，开始时先核对");
        case file_changed:
            return red("本地文件上传中被改动");
        default:
            return {};
    }
}

// --- accessors -------------------------------------------------------------

#define TASK_GETTER(type, name)                   \
    type single_upload_task::name() const {       \
        std::lock_guard<std::mutex> guard(lock_); \
        return name##_;                           \
    }
#define TASK_SETTER(type, name)                       \
    void single_upload_task::set_##name(type value) { \
        std::lock_guard<std::mutex> guard(lock_);     \
        name##_ = value;                              \
    }

TASK_GETTER(std::string, res_id)
TASK_GETTER(std::string, local_path)
TASK_GETTER(std::string, upload_folder)
TASK_GETTER(std::string, status)
TASK_GETTER(std::string, parent_id)
TASK_GETTER(std::string, name)
TASK_GETTER(std::string, hash)
TASK_GETTER(std::string, sample_hash)
TASK_GETTER(int64_t, size)
TASK_GETTER(int64_t, sent_bytes)
TASK_GETTER(int64_t, completed_length)
TASK_GETTER(uint32_t, max_upload_speed)
TASK_GETTER(std::string, token)
TASK_GETTER(uint64_t, user_id)
TASK_GETTER(std::string, app_id)
TASK_GETTER(std::string, serial_number)
TASK_GETTER(std::string, file_uid)
TASK_GETTER(std::string, file_sid)
TASK_GETTER(std::string, upload_url)
TASK_GETTER(std::string, server_code)
TASK_GETTER(std::string, error_message)
TASK_GETTER(bool, needs_complete)

TASK_SETTER(const std::string&, res_id)
TASK_SETTER(const std::string&, local_path)
TASK_SETTER(const std::string&, upload_folder)
TASK_SETTER(const std::string&, parent_id)
TASK_SETTER(const std::string&, name)
TASK_SETTER(const std::string&, hash)
TASK_SETTER(const std::string&, sample_hash)
TASK_SETTER(int64_t, size)
TASK_SETTER(uint32_t, max_upload_speed)
TASK_SETTER(const std::string&, token)
TASK_SETTER(uint64_t, user_id)
TASK_SETTER(const std::string&, app_id)
TASK_SETTER(const std::string&, serial_number)
TASK_SETTER(const std::string&, file_uid)
TASK_SETTER(const std::string&, file_sid)

#undef TASK_GETTER
#undef TASK_SETTER

void single_upload_task::set_status(const std::string& value) {
    std::lock_guard<std::mutex> guard(lock_);
    // A stopped task keeps "stopped", whatever its threads were about to report.
    if (stopping() && value != "stopped") return;
    status_ = value;
    if (value == "active") {
        start_tick_ = tick_ms();
    } else if (value == "stopped") {
        start_tick_ = 0;
    }
}

void single_upload_task::set_completed_length(int64_t value) {
    std::lock_guard<std::mutex> guard(lock_);
    if (completed_length_ != size_) completed_length_ = value;
}

void single_upload_task::set_upload_url(const std::string& value) {
    // The handle takes the address for each block (post_block), with TLS verified.
    std::lock_guard<std::mutex> guard(lock_);
    upload_url_ = value;
}

void single_upload_task::start_over(int64_t size) {
    std::lock_guard<std::mutex> guard(lock_);
    size_ = size;
    completed_length_ = 0;
    hash_.clear();
    sample_hash_.clear();
    token_.clear();
    user_id_ = 0;
    app_id_.clear();
    serial_number_.clear();
    file_uid_.clear();
    file_sid_.clear();
    upload_url_.clear();
    server_code_.clear();
    needs_complete_ = true;
}

void single_upload_task::set_server_code(const std::string& value) {
    if (value.empty()) return;
    std::lock_guard<std::mutex> guard(lock_);
    server_code_ = value;
}

void single_upload_task::set_error_message(const std::string& value) {
    if (value.empty()) return;
    std::lock_guard<std::mutex> guard(lock_);
    error_message_ = value;
}

void single_upload_task::set_unsure_waits(const unsure_waits& waits) {
    std::lock_guard<std::mutex> guard(lock_);
    unsure_waits_ = waits;
}

void single_upload_task::set_look_before_pre_upload(bool value) {
    std::lock_guard<std::mutex> guard(lock_);
    look_before_pre_upload_ = value;
}

void single_upload_task::set_stall_limit(std::chrono::milliseconds value) {
    std::lock_guard<std::mutex> guard(lock_);
    stall_limit_ = value;
}

void single_upload_task::add_sent_bytes(int64_t value) {
    std::lock_guard<std::mutex> guard(lock_);
    sent_bytes_ += value;
}

void single_upload_task::clear_needs_complete() {
    std::lock_guard<std::mutex> guard(lock_);
    needs_complete_ = false;
}

bool single_upload_task::has_ticket() const {
    std::lock_guard<std::mutex> guard(lock_);
    return !upload_url_.empty() && user_id_ != 0 && !app_id_.empty() && !file_uid_.empty() &&
           !file_sid_.empty() && !parent_id_.empty() && !token_.empty() && !serial_number_.empty();
}

uint64_t single_upload_task::get_speed_limit() const {
    const uint64_t share = owner_.per_task_speed_limit();
    const uint64_t own = max_upload_speed();
    uint64_t limit = share != 0 && share < own ? share : own;
    // Blocks are sized for about a second at the limit; above 128,000 B/s the
    // cap handed to the HTTP library is raised so the link is used fully.
    if (limit > 128000) limit = static_cast<uint64_t>(static_cast<double>(limit) / 0.6);
    return limit;
}

int64_t single_upload_task::get_speed() const {
    uint64_t start = 0;
    int64_t completed = 0, sent = 0;
    {
        std::lock_guard<std::mutex> guard(lock_);
        start = start_tick_;
        completed = completed_length_;
        sent = sent_bytes_;
    }
    if (start == 0 || completed == 0) return 0;
    const double elapsed = static_cast<double>(tick_ms() - start) / 1000.0;
    if (elapsed == 0) return 0;
    int64_t speed = static_cast<int64_t>(static_cast<double>(sent) / elapsed);
    const int64_t share = owner_.per_task_speed_limit();
    if (share != 0 && share < speed) speed = share;
    return speed;
}

// --- main and hash threads --------------------------------------------------

bool single_upload_task::check_name() const {
    const std::string text = name();
    return !text.empty() && text.find_first_of("\\/:*?\"<>|") == std::string::npos;
}

bool single_upload_task::open_file() {
    if (file_handle_.load() >= 0) return true;
    // A file of a folder upload may have been swapped for a link since the
    // walk found it (the row may even have waited through a restart): it is
    // read only from inside the chosen folder.
    const int fd = open_file_beneath(upload_folder(), local_path(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    int expected = -1;
    if (!file_handle_.compare_exchange_strong(expected, fd)) ::close(fd);
    return true;
}

void single_upload_task::close_file() {
    const int fd = file_handle_.exchange(-1);
    if (fd >= 0) ::close(fd);
}

int single_upload_task::run_pre_upload() {
    // The large pre-upload never stores a file: a lost answer leaves at most a
    // ticket nobody uses, and sending it again is harmless.
    if (size() > in_memory_hash_limit) return pre_upload_large();
    unsure_pauses pauses = first_pauses();
    bool look = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        look = look_before_pre_upload_;
    }
    // The small pre-upload stores the file at once when the service holds the
    // content: after a lost answer the target folder is asked first, and only
    // a listed digest shows the file stored. Without one the pre-upload is
    // sent again, at the cost of a second copy.
    bool lost = false;
    for (;;) {
        if (look) {
            const copy_state state = look_up_stored_copy();
            if (stopping()) return failed;
            if (state == copy_state::stored) {
                clear_needs_complete();
                set_status("completed");
                return ok;
            }
            if (state == copy_state::absent) look = false;
        }
        if (look || lost) {
            if (!pause_after_unsure(pauses)) {
                if (stopping()) return failed;
                set_error_message(upload_error_text(outcome_unknown));
                return outcome_unknown;
            }
            if (look) continue;
        }
        int r = pre_upload_small();
        while (r == ask_again && !stopping()) {
            if (!wait_for(std::chrono::seconds(1))) break;
            r = pre_upload_small();
        }
        if (r != outcome_unknown || stopping()) return r;
        lost = true;
        look = true;
    }
}

single_upload_task::unsure_pauses single_upload_task::first_pauses() const {
    std::lock_guard<std::mutex> guard(lock_);
    return unsure_pauses{unsure_waits_.first};
}

bool single_upload_task::pause_after_unsure(unsure_pauses& pauses) {
    unsure_waits waits;
    {
        std::lock_guard<std::mutex> guard(lock_);
        waits = unsure_waits_;
    }
    if (stopping() || pauses.spent >= waits.give_up_after) return false;
    const std::chrono::milliseconds pause = pauses.next;
    pauses.spent += pause;
    pauses.next = std::min(pause * 2, waits.longest);
    return wait_for(pause);
}

void single_upload_task::upload_thread() {
    set_status("active");
    if (!check_name()) {
        set_error_message(upload_error_text(bad_name));
        set_status("error");
        return;
    }
    if (prepare() == next_step::blocks) start_thread(block_thread_handle_, &single_upload_task::block_thread);
}

namespace {

int64_t nanoseconds(const struct timespec& t) {
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

}  // namespace

single_upload_task::next_step single_upload_task::prepare() {
    if (!open_file()) {
        log_warning("upload: the local file cannot be opened, or is no regular file");
        set_error_message(upload_error_text(local_read_failed));
        set_status("error");
        return next_step::done;
    }
    const int fd = file_handle_.load();
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        set_error_message(upload_error_text(local_read_failed));
        set_status("error");
        return next_step::done;
    }
    {
        // Every byte sent is read after this, so an unchanged state at the
        // completion shows the bytes sent to be the file the hash describes.
        std::lock_guard<std::mutex> guard(lock_);
        hashed_state_ = {static_cast<int64_t>(st.st_size), nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
    }
    if (hash().empty()) {
        settle_hash(false);
        const int64_t file_size = size();
        if (file_size <= in_memory_hash_limit) {
            const std::string whole = md5_file_handle_whole(fd, md5_pause{});
            set_hash(whole);
            set_sample_hash(file_size <= whole_digest_as_sample ? whole : md5_file_handle_hex(fd, 1));
            settle_hash(true);
        } else {
            start_thread(hash_thread_handle_, &single_upload_task::hash_thread);
        }
    } else {
        settle_hash(true);
    }
    if (stopping()) return next_step::done;
    if (has_ticket()) {
        // A saved ticket may belong to an upload the service already stored
        // (its last answer was lost): that ends the task, with no second copy.
        // While the service cannot be asked nothing is sent, since blocks and
        // a completion could store the file a second time.
        const ticket_state state = hash().empty() ? ticket_state::open : settle_ticket_state();
        if (stopping()) return next_step::done;
        if (state == ticket_state::stored) {
            clear_needs_complete();
            set_status("finish");
            return next_step::done;
        }
        if (state == ticket_state::unknown) {
            set_error_message(upload_error_text(outcome_unknown));
            set_status("error");
            return next_step::done;
        }
    } else {
        const int r = run_pre_upload();
        if (stopping()) return next_step::done;
        if (r != ok) {
            set_status("error");
            return next_step::done;
        }
    }
    if (status() == "completed") {
        set_status("finish");
        return next_step::done;
    }
    return next_step::blocks;
}

void single_upload_task::settle_hash(bool settled) {
    {
        std::lock_guard<std::mutex> guard(wait_lock_);
        hash_settled_ = settled;
    }
    wake_.notify_all();
}

bool single_upload_task::wait_for_hash() {
    std::unique_lock<std::mutex> guard(wait_lock_);
    wake_.wait(guard, [this] { return stopping() || hash_settled_; });
    return !stopping();
}

void single_upload_task::hash_thread() {
    // The open file, not the path: the digest is of the bytes the blocks read.
    const int fd = file_handle_.load();
    std::string whole =
        md5_file_handle_whole(fd, [this](std::chrono::milliseconds pause) { return wait_for(pause); });
    const std::string sampled = whole.empty() || stopping() ? std::string() : md5_file_handle_hex(fd, 1);
    // A digest that failed (a file cut short meanwhile) leaves the hash empty,
    // and the completion then starts the upload over.
    if (!sampled.empty()) {
        set_hash(whole);
        set_sample_hash(sampled);
    }
    settle_hash(true);
    if (sampled.empty() || stopping()) return;
    while (!has_ticket()) {
        if (!wait_for(std::chrono::seconds(1))) return;
    }
    fast_upload();
    if (stopping()) return;
    save_upload_info();
}

// --- service requests -------------------------------------------------------

Json::Value single_upload_task::param_of(const std::string& reply) const {
    if (reply.empty()) return Json::Value();
    Json::Value root;
    json_parse(root, reply);
    if (!root.isObject() || !root.isMember("param") || !root["param"].isObject()) return Json::Value();
    return root["param"];
}

int single_upload_task::store_ticket(const Json::Value& param) {
    const Json::Value data = json_get_object("data", param);
    if (!data.isObject() || data.empty()) return failed;
    set_parent_id(json_get_string(data, "parentId"));
    set_token(json_get_string(data, "token"));
    set_user_id(static_cast<uint64_t>(json_get_int64("userId", data)));
    set_app_id(json_get_string(data, "appId"));
    set_serial_number(json_get_string(data, "serialNumber"));
    set_name(json_get_string(data, "name"));
    set_file_uid(json_get_string(data, "fileUid"));
    set_file_sid(json_get_string(data, "fileSid"));
    set_upload_url(json_get_string(data, "uploadUrl"));
    save_upload_info();
    return ok;
}

int single_upload_task::pre_upload_small() {
    Json::Value message;
    message["msg"] = orlo_core_msg::pre_upload_small_file;
    Json::Value& param = message["param"];
    param["res_local_path"] = local_path();
    param["res_remote_path"] = parent_id();
    param["res_name"] = name();
    param["res_size"] = static_cast<double>(size());
    param["res_hash"] = hash();
    param["res_sample_hash"] = sample_hash();
    const Json::Value reply = param_of(owner_.send_and_wait(message, orlo_core_msg::routing_name));
    // No answer, or the client's own code for a lost one: the service may
    // have acted on it.
    if (!reply.isObject()) return outcome_unknown;
    const std::string code = json_get_string(reply, "code");
    if (code == "60000") return outcome_unknown;
    const std::string text = red(json_get_string(reply, "msg"));
    if (code == "10200") return store_ticket(reply);
    if (code == "30010") {
        clear_needs_complete();
        set_status("completed");
        return ok;
    }
    if (code == "10700") {
        set_status("active");
        return ask_again;
    }
    set_error_message(text);
    return failed;
}

int single_upload_task::pre_upload_large() {
    Json::Value message;
    message["msg"] = orlo_core_msg::pre_upload_large_file;
    Json::Value& param = message["param"];
    param["res_local_path"] = local_path();
    param["res_remote_path"] = parent_id();
    param["res_name"] = name();
    param["res_size"] = static_cast<double>(size());
    const Json::Value reply = param_of(owner_.send_and_wait(message, orlo_core_msg::routing_name));
    if (!reply.isObject()) return failed;
    const std::string code = json_get_string(reply, "code");
    if (code == "10200") return store_ticket(reply);
    set_error_message(red(json_get_string(reply, "msg")));
    return failed;
}

std::string single_upload_task::send_fast_upload() {
    Json::Value message;
    message["msg"] = orlo_core_msg::fast_upload;
    Json::Value& param = message["param"];
    param["res_local_path"] = local_path();
    param["res_remote_path"] = parent_id();
    param["res_name"] = name();
    param["res_size"] = static_cast<double>(size());
    param["res_file_uid"] = file_uid();
    param["res_file_sid"] = file_sid();
    param["res_hash"] = hash();
    param["res_sample_hash"] = sample_hash();
    const Json::Value reply = param_of(owner_.send_and_wait(message, orlo_core_msg::routing_name));
    const std::string code = reply.isObject() ? json_get_string(reply, "code") : std::string();
    return code;
}

int single_upload_task::fast_upload() {
    const std::string code = send_fast_upload();
    if (code == "10200") return ok;
    if (code == "30010") {
        clear_needs_complete();
        // A late answer must not take back a finish or a failure the blocks reached already.
        std::lock_guard<std::mutex> guard(lock_);
        if (!stopping() && (status_ == "active" || status_ == "waiting")) status_ = "completed";
        return ok;
    }
    return failed;
}

single_upload_task::completion single_upload_task::upload_complete() {
    Json::Value message;
    message["msg"] = orlo_core_msg::upload_complete;
    Json::Value& param = message["param"];
    param["parent_id"] = parent_id();
    param["file_name"] = name();
    param["file_uid"] = file_uid();
    param["file_sid"] = file_sid();
    param["file_size"] = static_cast<double>(size());
    param["server_code"] = server_code();
    param["res_hash"] = hash();
    param["res_sample_hash"] = sample_hash();
    const Json::Value reply = param_of(owner_.send_and_wait(message, orlo_core_msg::routing_name));
    const std::string code = reply.isObject() ? json_get_string(reply, "code") : std::string();
    if (code == "10200") return completion::done;
    // No answer, or the client's own code for a lost one: the service may
    // have stored the file.
    if (code.empty() || code == "60000") return completion::no_answer;
    const std::string text = json_get_string(reply, "msg");
    set_error_message(text.empty() ? upload_error_text(failed) : red(text));
    return completion::refused;
}

bool single_upload_task::complete_upload() {
    unsure_pauses pauses = first_pauses();
    bool ask_only = false;
    while (needs_complete()) {
        if (!ask_only) {
            const completion c = upload_complete();
            if (stopping()) return false;
            if (c == completion::done) return true;
            if (c == completion::refused) {
                set_status("error");
                return false;
            }
        }
        // Sending the completion again could make a second copy, so the
        // ticket's state decides; while it cannot be asked, nothing is sent.
        const ticket_state state = ask_ticket_state();
        if (stopping()) return false;
        if (state == ticket_state::stored) return true;
        ask_only = state != ticket_state::open;
        if (!pause_after_unsure(pauses)) {
            if (stopping()) return false;
            set_error_message(upload_error_text(outcome_unknown));
            set_status("error");
            return false;
        }
    }
    return true;
}

single_upload_task::ticket_state single_upload_task::ask_ticket_state() {
    // The instant upload with the ticket answers "30010" once the ticket's
    // file is stored, and "10200" while the ticket still waits for its content.
    const std::string code = send_fast_upload();
    if (code == "30010") return ticket_state::stored;
    if (code == "10200") return ticket_state::open;
    // No answer, or the client's own code for a lost one.
    if (code.empty() || code == "60000") return ticket_state::unknown;
    return ticket_state::refused;
}

single_upload_task::ticket_state single_upload_task::settle_ticket_state() {
    unsure_pauses pauses = first_pauses();
    for (;;) {
        const ticket_state state = ask_ticket_state();
        if (state != ticket_state::unknown || stopping()) return state;
        if (!pause_after_unsure(pauses)) return ticket_state::unknown;
    }
}

namespace {

// The name the service gives a file whose name is taken: the stem, "(n)" and
// the extension, as report(1).pdf for report.pdf.
bool is_clash_name(const std::string& candidate, const std::string& name) {
    const auto dot = name.rfind('.');
    const bool split = dot != std::string::npos && dot > 0;
    const std::string head = (split ? name.substr(0, dot) : name) + "(";
    const std::string tail = ")" + (split ? name.substr(dot) : std::string());
    if (candidate.size() <= head.size() + tail.size()) return false;
    if (candidate.compare(0, head.size(), head) != 0) return false;
    if (candidate.compare(candidate.size() - tail.size(), tail.size(), tail) != 0) return false;
    const std::string number = candidate.substr(head.size(), candidate.size() - head.size() - tail.size());
    return std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

single_upload_task::copy_state single_upload_task::look_up_stored_copy() {
    constexpr int page_size = 100;
    constexpr int64_t max_pages = 100;
    const std::string folder = parent_id();
    const std::string wanted = name();
    const std::string digest = hash();
    const int64_t length = size();
    int64_t pages = 1;
    bool cut = false;
    // Newest first: a file the lost request made is on the first page.
    for (int64_t page = 1; page <= pages; ++page) {
        if (stopping()) return copy_state::unknown;
        Json::Value message;
        message["msg"] = orlo_core_msg::enum_remote_files;
        Json::Value& param = message["param"];
        param["parent_id"] = folder;
        param["page"] = static_cast<Json::Int>(page);
        param["limit"] = page_size;
        param["order"] = "updateTime";
        param["desc"] = 1;
        param["model"] = 1;
        message["user_data"]["type"] = "all";
        message["user_data"]["use_cache"] = false;
        const Json::Value reply = param_of(owner_.send_and_wait(message, orlo_core_msg::routing_name));
        if (!reply.isObject() || json_get_string(reply, "code") != "10200") return copy_state::unknown;
        const Json::Value data = json_get_object("data", reply);
        if (!data.isObject() || !data["data"].isArray()) return copy_state::unknown;
        const Json::Value& items = data["data"];
        if (page == 1) {
            const int64_t claimed = json_get_int64("totalPageCount", data);
            cut = claimed > max_pages;
            pages = std::clamp<int64_t>(claimed, 1, max_pages);
        }
        for (const auto& item : items) {
            if (!item.isObject() || json_get_int64("resourceType", item) != 2) continue;
            if (json_get_int64("size", item) != length) continue;
            const std::string item_name = json_get_string(item, "name");
            // Without a digest a file of the same name and size may be an older
            // version or another client's, however it is dated: it proves
            // nothing, and the upload is sent again.
            const std::string item_md5 = json_get_string(item, "md5");
            if (item_md5.empty()) continue;
            if (item_md5 == digest && (item_name == wanted || is_clash_name(item_name, wanted)))
                return copy_state::stored;
        }
    }
    return cut ? copy_state::unknown : copy_state::absent;
}

void single_upload_task::save_upload_info() {
    Json::Value message;
    message["msg"] = upload_controller_msg::save_upload_info;
    Json::Value& param = message["param"];
    param["res_id"] = res_id();
    param["hash"] = hash();
    param["sample_hash"] = sample_hash();
    param["user_id"] = static_cast<double>(user_id());
    param["app_id"] = app_id();
    param["file_uid"] = file_uid();
    param["file_sid"] = file_sid();
    param["parent_id"] = parent_id();
    param["token"] = token();
    param["serial_number"] = serial_number();
    param["url"] = upload_url();
    param["local_path"] = local_path();
    owner_.send_and_wait(message, upload_controller_msg::routing_name);
}

// --- blocks -----------------------------------------------------------------

void single_upload_task::block_thread() {
    if (local_path().empty()) return;
    set_status("active");
    for (;;) {
        if (send_blocks() != ok) return;
        // Without a finished flag the service took the content by its hash.
        if (server_code().empty()) break;
        // The completion carries the whole file's hash, and only for the file
        // the bytes came from.
        if (!wait_for_hash()) return;
        if (file_unchanged()) {
            if (!complete_upload()) return;
            break;
        }
        if (!start_over_once()) return;
    }
    set_status("finish");
}

int single_upload_task::send_blocks() {
    int failures = 0;
    while (!stopping()) {
        const std::string now = status();
        if (now == "completed") return ok;
        if (now == "error" || now == "stopped") return failed;
        bool progressed = false;
        int r = upload_block(progressed);
        if (stopping()) return failed;
        if (r == ok && progressed) {
            failures = 0;
            continue;
        }
        if (r == file_changed) {
            // The service emptied the ticket: the file is hashed again and
            // sent under a new one.
            set_error_message(upload_error_text(r));
            if (!start_over_once()) return failed;
            failures = 0;
            continue;
        }
        // A reply that moves nothing (empty, unreadable, a block that could
        // not be positioned or was empty, or an offset behind the last) is
        // retried after a growing pause and fails the task like any other
        // failure, instead of looping for ever.
        const bool stalled = r == ok;
        if (stalled) r = failed;
        set_error_message(upload_error_text(r));
        if (r == ticket_expired) {
            if (!wait_for(std::chrono::seconds(1))) return failed;
            run_pre_upload();
            if (stopping()) return failed;
            // A new ticket holds nothing yet: its blocks begin at the start,
            // not at an answer going back there.
            std::lock_guard<std::mutex> guard(lock_);
            completed_length_ = 0;
        }
        if (++failures > 3) {
            set_status("error");
            return failed;
        }
        if (stalled && !wait_for(std::chrono::milliseconds(500 * failures))) return failed;
    }
    return failed;
}

bool single_upload_task::file_unchanged() const {
    const int fd = file_handle_.load();
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) return false;
    const file_state now{static_cast<int64_t>(st.st_size), nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
    std::lock_guard<std::mutex> guard(lock_);
    return !hash_.empty() && now == hashed_state_ && now.size == size_;
}

bool single_upload_task::start_over_once() {
    if (started_over_) {
        log_warning("upload: the local file changed again during its upload");
        set_error_message(upload_error_text(file_changed));
        set_status("error");
        return false;
    }
    started_over_ = true;
    log_info("upload: the local file changed during its upload; it starts over");
    // The hash thread reads the file that is closed here: it ends first.
    std::thread hashing;
    {
        std::lock_guard<std::mutex> guard(thread_lock_);
        hashing.swap(hash_thread_handle_);
    }
    if (hashing.joinable()) hashing.join();
    if (stopping()) return false;
    close_file();
    struct stat st {};
    if (!open_file() || ::fstat(file_handle_.load(), &st) != 0) {
        set_error_message(upload_error_text(local_read_failed));
        set_status("error");
        return false;
    }
    start_over(static_cast<int64_t>(st.st_size));
    set_status("active");
    return prepare() == next_step::blocks;
}

bool single_upload_task::post_block(const std::string& first_url, upload_block_source& block, uint64_t limit,
                                    const std::string& headers_text, std::string& reply, long& http_code) {
    header_list headers;
    std::istringstream lines(headers_text);
    for (std::string line; std::getline(lines, line);) {
        if (!headers.add(line)) return false;
    }
    url_parts first;
    if (!parse_url(first_url, first)) return false;
    std::string url = first_url;
    curl_easy_setopt(curl_handle_, CURLOPT_HTTPHEADER, headers.list);
    curl_easy_setopt(curl_handle_, CURLOPT_READDATA, &block);
    curl_easy_setopt(curl_handle_, CURLOPT_SEEKDATA, &block);
    curl_easy_setopt(curl_handle_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(block.length));
    curl_easy_setopt(curl_handle_, CURLOPT_MAX_SEND_SPEED_LARGE, static_cast<curl_off_t>(limit));
    block_watch watch;
    watch.stop = &stop_requested_;
    {
        std::lock_guard<std::mutex> guard(lock_);
        watch.stall_limit = stall_limit_;
    }
    curl_easy_setopt(curl_handle_, CURLOPT_XFERINFODATA, &watch);
    curl_easy_setopt(curl_handle_, CURLOPT_WRITEDATA, &reply);
    bool transferred = false;
    for (int redirects = 0;; ++redirects) {
        reply.clear();
        http_code = 0;
        block.sent = 0;
        curl_easy_setopt(curl_handle_, CURLOPT_URL, url.c_str());
        transferred = curl_easy_perform(curl_handle_) == CURLE_OK;
        if (!transferred) break;
        curl_easy_getinfo(curl_handle_, CURLINFO_RESPONSE_CODE, &http_code);
        char* location = nullptr;
        curl_easy_getinfo(curl_handle_, CURLINFO_REDIRECT_URL, &location);
        if (http_code < 300 || http_code > 399 || !location || redirects >= 5) break;
        url_parts next;
        if (!parse_url(location, next) || next.scheme != "https" || next.host != first.host ||
            next.port != first.port) {
            log_warning("upload: a block redirect to another host or scheme was refused");
            break;
        }
        url = location;
    }
    // The handle outlives this call's header list, block and reply.
    curl_easy_setopt(curl_handle_, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(curl_handle_, CURLOPT_READDATA, nullptr);
    curl_easy_setopt(curl_handle_, CURLOPT_SEEKDATA, nullptr);
    curl_easy_setopt(curl_handle_, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(curl_handle_, CURLOPT_XFERINFODATA, nullptr);
    return transferred;
}

int single_upload_task::upload_block(bool& progressed) {
    progressed = false;
    if (!curl_handle_) return transfer_failed;
    int64_t file_size = 0, offset = 0;
    uint64_t user = 0;
    std::string app, token_text, serial, whole_hash, url;
    {
        std::lock_guard<std::mutex> guard(lock_);
        file_size = size_;
        offset = completed_length_;
        user = user_id_;
        app = app_id_;
        token_text = token_;
        serial = serial_number_;
        whole_hash = hash_;
        url = upload_url_;
    }
    const uint64_t remaining = static_cast<uint64_t>(file_size) - static_cast<uint64_t>(offset);
    uint64_t length = remaining < 4294967296ULL ? remaining : max_block;
    const uint64_t limit = get_speed_limit();
    if (length > limit) length = limit > max_block ? max_block : limit;
    if (length > block_cap) length = block_cap;
    if (offset < 0) return ok;  // cannot be positioned: nothing sent, nothing advanced

    const int fd = file_handle_.load();
    if (fd < 0) return local_read_failed;
    struct stat st {};
    if (::fstat(fd, &st) != 0) return local_read_failed;
    // A file that shrank since it was sized sends what it still holds.
    const uint64_t held = st.st_size > offset ? static_cast<uint64_t>(st.st_size - offset) : 0;
    const std::size_t got = static_cast<std::size_t>(std::min<uint64_t>(length, held));
    // An empty block is only meaningful for an empty file; anything else would
    // never advance.
    if (got == 0 && remaining != 0) return ok;

    // Header lines are built whole, never cut to a fixed size.
    std::string headers = "appId:" + app + "\n";
    headers += "userId:" + std::to_string(user) + "\n";
    headers += "offset:" + std::to_string(offset) + "\n";
    headers += "len:" + std::to_string(got) + "\n";
    headers += "token:" + token_text + "\n";
    headers += "serialNumber:" + serial + "\n";
    if (!whole_hash.empty()) headers += "hash:" + whole_hash + "\n";
    headers += "Content-Type:application/octet-stream\n";
    // No "Expect: 100-continue" round trip before each block.
    headers += "Expect:\n";
    // A line break inside a value would smuggle further header lines in.
    if ((app + token_text + serial).find_first_of("\r\n") != std::string::npos) return failed;

    std::string reply;
    long http_code = 0;
    upload_block_source block;
    block.fd = fd;
    block.offset = offset;
    block.length = got;
    if (!post_block(url, block, limit, headers, reply, http_code)) {
        if (stopping()) return ok;
        return block.read_failed ? local_read_failed : transfer_failed;
    }
    if (http_code != 200) return failed;
    Json::Value root;
    json_parse(root, reply);
    if (!root.isObject() || root.empty()) return ok;
    const int64_t err = json_get_int64("errCode", root);
    if (err == 1004) return ticket_expired;
    if (err == 1310) return remote_missing;
    if (err == 1500) return remote_deleted;
    // The whole file did not match its hash; the service emptied the ticket.
    if (err == 1600) return file_changed;
    if (err != 0) return failed;
    const int64_t new_offset = json_get_int64("offset", root);
    const int64_t finished = json_get_int64("finished", root);
    const std::string flag = json_get_string(root, "finishedFlag");
    if (finished != 0 && !flag.empty()) {
        set_server_code(flag);
        set_status("completed");
        progressed = true;
    }
    add_sent_bytes(static_cast<int64_t>(length));
    const int64_t before = completed_length();
    set_completed_length(new_offset);
    // An offset behind the last one is bytes lost, not progress.
    if (completed_length() > before) progressed = true;
    return ok;
}
