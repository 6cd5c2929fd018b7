#include "transfer/aria2_controller.h"

#include "platform/folders.h"
#include "platform/ports.h"
#include "runtime/download_file_records.h"
#include "runtime/file_helpers.h"
#include "runtime/http_client.h"
#include "runtime/json_helpers.h"
#include "runtime/log.h"
#include "runtime/settings.h"
#include "runtime/system_helpers.h"
#include "transfer/engine_files.h"
#include "transfer/error_box.h"

#include "fetch_engine/fetch_engine.h"
#include "messages/aria2_controller.h"

#include <curl/curl.h>
#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <memory>
#include <random>
#include <thread>

namespace {

// Held by one client of this machine at a time, from the engine port search
// until the engine listens: an abstract UNIX socket name, which the kernel
// frees when the process ends, so nothing is left behind. Gives up after 10 s
// rather than keep a client from starting.
class engine_start_lock {
public:
    engine_start_lock() {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        static const char name[] = "veltra_cloud_engine_start";
        std::memcpy(addr.sun_path + 1, name, sizeof name - 1);
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + sizeof name - 1);
        for (int tries = 0; tries < 500; ++tries) {
            fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0) return;
            if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), length) == 0) return;
            ::close(fd);
            fd = -1;
            if (errno != EADDRINUSE) return;
            ::usleep(20000);
        }
        log_warning("aria2_controller: another client kept the engine start for 10 s; starting anyway");
    }
    ~engine_start_lock() {
        if (fd >= 0) ::close(fd);
    }
    engine_start_lock(const engine_start_lock&) = delete;
    engine_start_lock& operator=(const engine_start_lock&) = delete;

private:
    int fd = -1;
};

// The user learns that downloads are unavailable, and what helps: closing
// the programs that hold every port of the engine's range (or a restart),
// where that is why; else installing the client again.
void show_engine_unavailable_box(bool ports_taken) {
    static_assert(engine_port_first == 26801 && engine_port_last == 26819, "the ports the box names");
    const char* const ports_taken_text =
        "下载端口(26801-26819)均被其他程序占用，下载功能暂不可用。"
        "请关闭占用端口的程序或重启电脑后再试。";
    const char* const engine_missing_text =
        "因核心组件缺失，OrloPC客户端下载功能不可用，请重新安装客户端程序或联系客服。";
    show_transfer_error_box("错误", ports_taken ? ports_taken_text : engine_missing_text);
}

using engine_start_fn = int (*)(const char*);

bool is_host_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// Unreserved characters, percent escapes' characters and the sub-delimiters
// that a user name or password may hold; never a blank, quote or backslash.
bool is_user_info_char(char c) {
    static const std::string others = "-._~%!$&()*+,;=:";
    return is_host_char(c) || others.find(c) != std::string::npos;
}

std::string program_folder() {
    char path[4096];
    ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    std::string exe(path, static_cast<size_t>(n));
    auto slash = exe.find_last_of('/');
    return slash == std::string::npos ? "." : exe.substr(0, slash);
}

// 32 random bytes from the system's generator, as hex.
std::string make_rpc_secret() {
    std::random_device device;
    static const char digits[] = "0123456789abcdef";
    std::string secret;
    for (int i = 0; i < 8; ++i) {
        uint32_t word = device();
        for (int j = 0; j < 8; ++j) {
            secret += digits[word & 15];
            word >>= 4;
        }
    }
    return secret;
}

// The engine's files live in the user's data folder: the current folder may be
// anything (a checkout, the home folder) and the program's folder is shared by
// every user. Without such a folder the engine keeps no session.
std::string engine_file_path(const std::string& given, const char* name) {
    if (!given.empty()) return given;
    const std::string data = get_data_directory();
    if (data.empty() || data.starts_with(platform::program_folder() + "/")) return {};
    return data + "/" + name;
}

size_t append_answer(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// A JSON int or unsigned as stored; a real with an integral value is none.
bool is_json_integer(const Json::Value& v) {
    return v.type() == Json::intValue || v.type() == Json::uintValue;
}

struct curl_deleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct slist_deleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// The task id of a download's "new_task", "pause_task" or "remove_task";
// empty for any other message.
std::string download_task_id(const Json::Value& message) {
    const std::string msg = json_get_string(message, "msg");
    if (msg != aria2_controller_msg::new_task && msg != aria2_controller_msg::pause_task &&
        msg != aria2_controller_msg::remove_task)
        return {};
    return json_get_string(json_get_object("param", message), "gid");
}

}  // namespace

held_files& engine_files() {
    // Never destroyed: the engine's thread may let go of a file while the statics go.
    static held_files* files = new held_files;
    return *files;
}

bool is_plain_proxy_address(const std::string& address) {
    std::string rest;
    for (const char* scheme : {"http://", "https://"})
        if (address.rfind(scheme, 0) == 0) rest = address.substr(std::string(scheme).size());
    if (rest.empty()) return false;
    if (!rest.empty() && rest.back() == '/') rest.pop_back();
    const auto at = rest.rfind('@');
    if (at != std::string::npos) {
        const std::string user = rest.substr(0, at);
        if (user.empty()) return false;
        for (char c : user)
            if (!is_user_info_char(c)) return false;
        rest = rest.substr(at + 1);
    }
    std::string host, port;
    if (!rest.empty() && rest.front() == '[') {
        const auto close = rest.find(']');
        if (close == std::string::npos || close + 1 >= rest.size() || rest[close + 1] != ':') return false;
        host = rest.substr(1, close - 1);
        for (char c : host)
            if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
        port = rest.substr(close + 2);
    } else {
        const auto colon = rest.rfind(':');
        if (colon == std::string::npos) return false;
        host = rest.substr(0, colon);
        for (char c : host)
            if (!is_host_char(c)) return false;
        port = rest.substr(colon + 1);
    }
    if (host.empty() || port.empty() || port.size() > 5) return false;
    for (char c : port)
        if (c < '0' || c > '9') return false;
    const int number = std::stoi(port);
    return number >= 1 && number <= 65535;
}

std::string build_engine_command_line(const engine_command_options& o) {
    std::string line;
    // Every value is quoted: a value never becomes a second option.
    auto add = [&line](const std::string& name, const std::string& value) {
        line += "--" + name + "=" + quote_engine_value(value) + " ";
    };
    add("input-file", o.session_path);
    add("save-session", o.session_path);
    add("conf-path", o.conf_path);
    add("rpc-listen-port", std::to_string(o.port));
    add("auto-save-interval", "5");
    add("continue", "true");
    add("enable-rpc", "true");
    add("file-allocation", "trunc");
    // A download writes the file it was given or none: never a copy under a
    // name the client did not choose.
    add("auto-file-renaming", "false");
    // Only this client may drive the engine: a secret per run, no browser origins.
    add("rpc-secret", o.rpc_secret);
    add("user-agent", "curl/" + o.client_token);
    add("max-connection-per-server", "2");
    add("min-split-size", "32M");
    add("max-file-not-found", "10");
    add("max-tries", "10");
    add("retry-wait", "5");
    add("max-resume-failure-tries", "5");
    add("lowest-speed-limit", "0");
    add("uri-selector", "feedback");
    add("disable-ipv6", "true");
    add("allow-piece-length-change", "true");
    add("check-certificate", "true");
    if (!o.ca_file.empty()) add("ca-certificate", o.ca_file);
    add("quiet", "true");
    add("follow-torrent", "false");
    add("follow-metalink", "false");
    add("show-console-readout", "false");
    add("no-conf", "true");
    if (o.enable_proxy) {
        line += " ";
        add("all-proxy", o.proxy);
    }
    line += "-D";
    return line;
}

aria2_controller::aria2_controller() : aria2_controller(setup{}) {}

aria2_controller::aria2_controller(setup s) : msg_routine_client(aria2_controller_msg::routing_name) {
    proxy_settings proxy = read_proxy_json(s.proxy_json_path.empty() ? proxy_json_path() : s.proxy_json_path);
    proxy_enabled = proxy.enable_proxy;
    proxy_address = proxy.proxy;
    if (proxy_enabled && !is_plain_proxy_address(proxy_address)) {
        // The address itself may hold a password: it is not logged.
        log_warning(
            "aria2_controller: the proxy in proxy.json is no plain proxy address "
            "(http:// or https://, optional user info, host and port); downloads go without a proxy");
        proxy_enabled = false;
        proxy_address.clear();
    }
    stop_delay = s.stop_delay;
    let_go_limit = s.let_go_limit;
    engine_start result = engine_start::failed;
    try {
        // Clients starting at the same moment would find the same first free
        // port, or the one a neighbour has just proved it can listen on: the
        // search, the tries and the start go one client at a time.
        engine_start_lock one_at_a_time;
        result = start_engine(s);
    } catch (...) {
        log_error("aria2_controller: the download engine could not be started");
    }
    start_result = result;
    if (result != engine_start::running) show_engine_unavailable_box(result == engine_start::ports_taken);
    start();
}

aria2_controller::~aria2_controller() {
    stop();
    // Wait for a call that runs: none reaches the controller afterwards.
    if (set_complete_hook) set_complete_hook(nullptr, nullptr);
    if (set_released_hook) set_released_hook(nullptr, nullptr);
    if (set_open_hook) {
        download_records().check_engine_opens(false);
        set_open_hook(nullptr, nullptr);
    }
    if (set_unlink_hook) set_unlink_hook(nullptr, nullptr);
    engine_files().release_all(this);
    lock_scope guard(maps_lock);
    engine_gid_to_task_id.clear();
    task_id_to_engine_gid.clear();
}

aria2_controller::engine_start aria2_controller::start_engine(const setup& s) {
    // The controller speaks to the port found even where the engine cannot be
    // loaded (a test's stand-in of the engine listens there).
    const int searched = s.choose_port ? s.choose_port() : static_cast<int>(find_free_engine_port());
    port = searched;
    std::string library = s.library_path.empty() ? program_folder() + "/libfetch_engine.so" : s.library_path;
    // The library is never unloaded: the engine's thread runs in it until the process ends.
    void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        log_error(std::string("aria2_controller: cannot load the download engine: ") + ::dlerror());
        return engine_start::failed;
    }
    auto start_fn = reinterpret_cast<engine_start_fn>(::dlsym(handle, "start"));
    if (!start_fn) {
        log_error("aria2_controller: the download engine has no start entry");
        return engine_start::failed;
    }
    // Without the hook (an older engine) no download is proven whole: a file
    // left without control data is downloaded again after a restart.
    set_complete_hook =
        reinterpret_cast<decltype(set_complete_hook)>(::dlsym(handle, "set_download_complete_hook"));
    if (set_complete_hook) set_complete_hook(&aria2_controller::on_engine_complete, this);
    // Without it (an older engine) a removal is answered once the engine has
    // been told of it, and no file is seen as the engine left it: one without
    // control data is kept as the user's after a pause.
    set_released_hook =
        reinterpret_cast<decltype(set_released_hook)>(::dlsym(handle, "set_download_released_hook"));
    if (set_released_hook) set_released_hook(&aria2_controller::on_engine_released, this);
    // Without it (an older engine, or a system where its opens cannot be
    // watched) a file written into before the engine opened it goes on as
    // the download's.
    set_open_hook = reinterpret_cast<decltype(set_open_hook)>(::dlsym(handle, "set_file_open_hook"));
    if (set_open_hook && set_open_hook(&aria2_controller::on_engine_open, this) == 0)
        download_records().check_engine_opens(true);
    else
        log_warning("aria2_controller: the engine's opens of download files cannot be checked");
    // Without it a client ended between the engine's deletion of a finished
    // download's control file and its report of the finish cannot tell the
    // whole file from one the engine made at full length and never wrote:
    // the row downloads it again.
    set_unlink_hook = reinterpret_cast<decltype(set_unlink_hook)>(::dlsym(handle, "set_file_unlink_hook"));
    if (!set_unlink_hook || set_unlink_hook(&aria2_controller::on_engine_unlink, this) != 0)
        log_warning("aria2_controller: the engine's deletions of control files cannot be watched");
    rpc_secret = make_rpc_secret();
    engine_command_options o;
    o.session_path = engine_file_path(s.session_path, "orlo.session");
    o.conf_path = engine_file_path(s.conf_path, "orlo.conf");
    o.rpc_secret = rpc_secret;
    o.client_token = settings().client_token;
    o.ca_file = settings().ca_file;
    o.enable_proxy = proxy_enabled;
    o.proxy = proxy_address;
    // A start that failed leaves the engine ready for another one.
    auto start_on = [&](int tried) {
        o.port = tried;
        command_line = build_engine_command_line(o);
        if (start_fn(command_line.c_str()) != 0) {
            log_error("aria2_controller: the download engine did not start on port " + std::to_string(tried));
            return false;
        }
        port = tried;
        started = true;
        return true;
    };

    if (searched > 0 && start_on(searched)) {
        log_info("aria2_controller: the download engine listens on port " + std::to_string(searched) +
                 ", which the port search found unused");
        return engine_start::running;
    }
    // The search counts every socket of a port, also connections in TIME_WAIT,
    // which a busy machine leaves on many ports of the range although the
    // engine's listener may take them; and a port found unused may be taken
    // before the engine listens. A port this process can listen on decides.
    const std::string range = std::to_string(engine_port_first) + "-" + std::to_string(engine_port_last);
    const std::string why = searched > 0 ? "the engine did not start on port " + std::to_string(searched) +
                                               ", which the port search found unused"
                                         : "the port search found every port of " + range + " in use";
    bool any_listenable = false;
    for (int tried = engine_port_first; tried <= engine_port_last; ++tried) {
        if (tried == searched || !platform::can_listen_on_loopback(static_cast<std::uint16_t>(tried)))
            continue;
        any_listenable = true;
        if (start_on(tried)) {
            log_info("aria2_controller: the download engine listens on port " + std::to_string(tried) + ": " +
                     why + ", and this port could be listened on");
            return engine_start::running;
        }
    }
    if (any_listenable) {
        log_error("aria2_controller: the download engine started on no port of " + range +
                  " that could be listened on, and " + why);
        return engine_start::failed;
    }
    log_error("aria2_controller: no port of " + range + " could be listened on, and " + why);
    // The port found, where the engine failed, may have been taken just then;
    // one that can be listened on now failed the engine itself.
    return searched > 0 && platform::can_listen_on_loopback(static_cast<std::uint16_t>(searched))
               ? engine_start::failed
               : engine_start::ports_taken;
}

// ---------------------------------------------------------------- JSON-RPC

Json::Value aria2_controller::make_request(const std::string& method) {
    Json::Value request(Json::objectValue);
    request["jsonrpc"] = "2.0";
    request["method"] = method;
    lock_scope guard(ids_lock);
    request["id"] = rpc_id;
    return request;
}

Json::Value aria2_controller::with_token(const Json::Value& params) {
    Json::Value all(Json::arrayValue);
    all.append("token:" + rpc_secret);
    for (const auto& p : params) all.append(p);
    return all;
}

bool aria2_controller::rpc_post(const Json::Value& request, std::string& answer, bool* unreachable) {
    if (unreachable) *unreachable = port <= 0;
    if (port <= 0) return false;
    // Loopback only and never through a proxy: the proxy is the engine's, for downloads.
    std::string url =
        "http://127.0.0.1:" + std::to_string(port) + "/jsonrpc?tm=" + std::to_string(::time(nullptr));
    std::string body = json_write_styled(request);
    std::unique_ptr<CURL, curl_deleter> curl(curl_easy_init());
    if (!curl) return false;
    std::unique_ptr<curl_slist, slist_deleter> headers(
        curl_slist_append(nullptr, "Content-Type: application/json;charset=UTF-8"));
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_POST, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl.get(), CURLOPT_PROXY, "");
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    // An engine that accepts and never answers must not hold a worker thread for ever.
    curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT_MS, 5000L);
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, 60000L);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, append_answer);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &answer);
    const CURLcode result = curl_easy_perform(curl.get());
    if (unreachable) *unreachable = result == CURLE_COULDNT_CONNECT;
    return result == CURLE_OK;
}

bool aria2_controller::change_global_option(const std::string& key, const std::string& value) {
    Json::Value request = make_request("aria2.changeGlobalOption");
    Json::Value params(Json::arrayValue);
    if (!key.empty() && !value.empty()) {
        Json::Value option(Json::objectValue);
        option[key] = value;
        params.append(option);
    }
    request["params"] = with_token(params);
    std::string answer;
    return rpc_post(request, answer);
}

bool aria2_controller::let_go_of_earlier_task(const aria2_download_request& record) {
    const std::string earlier = engine_gid_of(record.gid);
    if (earlier.empty()) return true;
    {
        lock_scope guard(maps_lock);
        replaced_downloads.insert(earlier);
    }
    const bool let_go = remove_and_let_go(record);
    {
        lock_scope guard(maps_lock);
        replaced_downloads.erase(earlier);
    }
    if (!let_go) return false;
    // Its result would be listed beside the new download's.
    Json::Value params(Json::arrayValue);
    params.append(earlier);
    Json::Value request = make_request("aria2.removeDownloadResult");
    request["params"] = with_token(params);
    std::string answer;
    rpc_post(request, answer);
    return true;
}

bool aria2_controller::add_uris(const std::vector<aria2_download_request>& all, bool* unreachable,
                                std::vector<std::string>* kept) {
    // One engine task per task id: the id's earlier engine task (the same
    // download asked for twice) goes first, and the engine has let go of its
    // file before the new task opens it, so that two tasks never write one
    // file. A task id's messages are handled one at a time (download_turns),
    // so two additions never both find the id free.
    std::vector<aria2_download_request> records;
    for (const auto& r : all) {
        if (let_go_of_earlier_task(r)) {
            records.push_back(r);
            continue;
        }
        // Its file stays the earlier download's until the engine's word.
        log_warning("aria2_controller: the engine kept a download's earlier task; no second one was added");
        if (kept) kept->push_back(r.gid);
    }
    if (records.empty()) return true;
    Json::Value batch(Json::arrayValue);
    for (const auto& r : records) {
        Json::Value request = make_request("aria2.addUri");
        Json::Value params(Json::arrayValue);
        Json::Value uris(Json::arrayValue);
        uris.append(r.uri);
        params.append(uris);
        Json::Value options(Json::objectValue);
        options["dir"] = r.dir;
        options["out"] = r.out;
        options["pause"] = r.pause;
        options["max-connection-per-server"] = r.max_connection_per_server;
        options["max-download-limit"] = r.max_download_limit;
        // The engine refuses an empty header line, and with it the whole download.
        if (!r.header.empty()) options["header"] = r.header;
        options["max-tries"] = "10";
        options["retry-wait"] = "5";
        params.append(options);
        request["params"] = with_token(params);
        batch.append(request);
    }
    // The engine may open a file before its answer names the download.
    const auto adding = [](const aria2_download_request& r) { return "adding " + r.gid; };
    for (const auto& r : records) engine_files().hold(this, adding(r), contained_file_path(r.dir, r.out));
    std::string answer;
    const bool exchanged = rpc_post(batch, answer, unreachable);
    const Json::Value parsed = exchanged ? json_parse(answer) : Json::Value();
    std::vector<std::string> whole, released, unmade;
    if (parsed.isArray()) {
        lock_scope guard(maps_lock);
        for (Json::ArrayIndex i = 0; i < parsed.size() && i < records.size(); ++i) {
            if (!parsed[i].isObject()) continue;
            std::string gid = json_get_string(parsed[i], "result");
            if (gid.empty()) {
                log_warning("aria2_controller: the engine refused a download");
                released.push_back(records[i].gid);
                continue;
            }
            // Only the task's latest engine task reports as the task.
            if (const auto earlier = task_id_to_engine_gid.find(records[i].gid);
                earlier != task_id_to_engine_gid.end())
                engine_gid_to_task_id.erase(earlier->second);
            engine_gid_to_task_id[gid] = records[i].gid;
            task_id_to_engine_gid[records[i].gid] = gid;
            if (finished_before_mapped.erase(gid)) whole.push_back(records[i].gid);
            if (released_before_mapped.erase(gid))
                released.push_back(records[i].gid);
            else
                engine_files().hold(this, gid, contained_file_path(records[i].dir, records[i].out));
        }
    } else if (unreachable && *unreachable) {
        for (const auto& r : records) unmade.push_back(r.gid);
    }
    for (const auto& r : records) engine_files().release(this, adding(r));
    // A download the engine refused leaves its file as the client made it, as
    // does one the engine let go of before its answer. Where no engine runs,
    // the empty file made for the start goes again: after a restart it would
    // be taken as the row's.
    for (const std::string& task_id : whole) download_records().mark_whole(task_id);
    for (const std::string& task_id : released) download_records().settle(task_id);
    for (const std::string& task_id : unmade) download_records().take_back(task_id);
    return exchanged;
}

void aria2_controller::on_engine_complete(const char* gid, void* self) {
    if (gid && self) static_cast<aria2_controller*>(self)->mark_whole(gid);
}

void aria2_controller::mark_whole(const std::string& engine_gid) {
    std::string task_id;
    {
        lock_scope guard(maps_lock);
        const auto found = engine_gid_to_task_id.find(engine_gid);
        if (found == engine_gid_to_task_id.end()) {
            // A download that finishes within addUri's exchange: marked once its task is known.
            finished_before_mapped.insert(engine_gid);
            return;
        }
        task_id = found->second;
    }
    download_records().mark_whole(task_id);
}

void aria2_controller::on_engine_released(const char* gid, void* self) {
    if (gid && self) static_cast<aria2_controller*>(self)->download_released(gid);
}

int aria2_controller::on_engine_open(const char* path, int fd, void*) {
    return path ? download_records().admit_engine_open(path, fd) : 0;
}

int aria2_controller::on_engine_unlink(const char* path, void*) {
    // A finished download's control data stays until its whole file is recorded.
    return path && !download_records().control_data_going(path) ? EAGAIN : 0;
}

void aria2_controller::download_released(const std::string& engine_gid) {
    std::string task_id;
    bool mapped = true;
    {
        lock_scope guard(maps_lock);
        const auto found = engine_gid_to_task_id.find(engine_gid);
        if (found == engine_gid_to_task_id.end()) {
            // Let go of within addUri's exchange: its file is never held, and
            // its state is recorded once its task is known.
            released_before_mapped.insert(engine_gid);
            mapped = false;
        } else if (!replaced_downloads.count(engine_gid)) {
            // A download the task's next one replaces leaves no file at
            // rest: the next one writes on into it.
            task_id = found->second;
        }
    }
    // Recorded before any waiting removal is answered: its sender shows the
    // task stopped, and the file may be looked at, only as the engine left it.
    if (!task_id.empty()) download_records().settle(task_id);
    if (mapped) engine_files().release(this, engine_gid);
    {
        std::lock_guard guard(release_lock);
        const auto found = release_waits.find(engine_gid);
        if (found != release_waits.end()) found->second.released = true;
    }
    release_cv.notify_all();
}

std::string aria2_controller::engine_gid_of(const std::string& task_id) {
    lock_scope guard(maps_lock);
    const auto found = task_id_to_engine_gid.find(task_id);
    return found == task_id_to_engine_gid.end() ? std::string() : found->second;
}

bool aria2_controller::download_status(const std::string& engine_gid, std::string& status) {
    Json::Value request = make_request("aria2.tellStatus");
    Json::Value params(Json::arrayValue);
    params.append(engine_gid);
    params.append(Json::Value(Json::arrayValue));
    params[1].append("status");
    request["params"] = with_token(params);
    std::string answer;
    if (!rpc_post(request, answer)) return false;
    // An error answer (the engine knows no such download) leaves it empty.
    status = json_get_string(json_get_object("result", json_parse(answer)), "status");
    return true;
}

bool aria2_controller::remove_and_let_go(const aria2_download_request& record) {
    const std::string engine_gid = engine_gid_of(record.gid);
    // A download the engine never took has no file of the engine's; without
    // the engine's word on letting go, the removal is all that is known.
    if (engine_gid.empty() || !set_released_hook) {
        force_remove({record});
        if (!engine_gid.empty()) download_released(engine_gid);
        return true;
    }
    // Counted before the removal, so that the engine's word is not missed.
    {
        std::lock_guard guard(release_lock);
        ++release_waits[engine_gid].waiting;
    }
    force_remove({record});
    // Only a running download has its file open; one that the engine never
    // ran, or paused or stopped already, has let go of it.
    std::string status;
    const bool asked = download_status(engine_gid, status);
    const bool running = !asked || status == "active";
    bool released = true;
    {
        std::unique_lock guard(release_lock);
        release_wait& wait = release_waits[engine_gid];
        if (running) released = release_cv.wait_for(guard, let_go_limit, [&wait] { return wait.released; });
        if (--wait.waiting == 0) release_waits.erase(engine_gid);
    }
    // A file the engine still holds stays its own (kept from the delayed
    // deletion, not recorded at rest) until its word comes; an engine that
    // cannot be asked writes nothing.
    if (!released)
        log_warning("aria2_controller: the engine did not let go of a removed download's file within " +
                    std::to_string(let_go_limit.count()) + " ms; its file stays the engine's until it does");
    if (!running || (!released && !asked)) download_released(engine_gid);
    return released;
}

Json::Value aria2_controller::map_param_gids(const std::vector<aria2_download_request>& records) {
    Json::Value params(Json::arrayValue);
    lock_scope guard(maps_lock);
    for (const auto& r : records) {
        if (r.gid.empty()) continue;
        auto found = task_id_to_engine_gid.find(r.gid);
        params.append(found != task_id_to_engine_gid.end() ? found->second : r.gid);
    }
    return params;
}

bool aria2_controller::force_pause(const std::vector<aria2_download_request>& records) {
    Json::Value request = make_request("aria2.forcePause");
    request["params"] = with_token(map_param_gids(records));
    std::string answer;
    return rpc_post(request, answer);
}

bool aria2_controller::force_remove(const std::vector<aria2_download_request>& records) {
    Json::Value request = make_request("aria2.removeDownloadResult");
    request["params"] = with_token(map_param_gids(records));
    std::string answer;
    rpc_post(request, answer);
    request["method"] = "aria2.forceRemove";
    answer.clear();
    return rpc_post(request, answer);
}

void aria2_controller::map_result_gids(std::string& answer) {
    if (answer.empty()) return;
    Json::Value parsed = json_parse(answer);
    if (parsed.isObject() && parsed["result"].isArray()) {
        lock_scope guard(maps_lock);
        for (auto& element : parsed["result"]) {
            if (!element.isObject() || element.empty()) continue;
            auto found = engine_gid_to_task_id.find(json_get_string(element, "gid"));
            if (found != engine_gid_to_task_id.end()) element["gid"] = found->second;
        }
    }
    answer = json_write_styled(parsed);
}

bool aria2_controller::tell_active(std::string& answer) {
    Json::Value request = make_request("aria2.tellActive");
    request["params"] = with_token(Json::Value(Json::arrayValue));
    return rpc_post(request, answer);
}

bool aria2_controller::tell_stopped(std::string& answer) {
    Json::Value request = make_request("aria2.tellStopped");
    Json::Value params(Json::arrayValue);
    params.append(0);
    params.append(1000);
    request["params"] = with_token(params);
    return rpc_post(request, answer);
}

bool aria2_controller::tell_waiting(std::string& answer) {
    Json::Value request = make_request("aria2.tellWaiting");
    Json::Value params(Json::arrayValue);
    params.append(0);
    params.append(1000);
    request["params"] = with_token(params);
    return rpc_post(request, answer);
}

bool aria2_controller::query_downloads(std::string& active, std::string& stopped, std::string& waiting) {
    active.clear();
    stopped.clear();
    waiting.clear();
    Json::Value request = make_request("aria2.getGlobalStat");
    request["params"] = with_token(Json::Value(Json::arrayValue));
    std::string answer;
    if (!rpc_post(request, answer)) return false;
    Json::Value parsed = json_parse(answer);
    if (!parsed.isObject() || !parsed["result"].isObject()) return true;
    const Json::Value& result = parsed["result"];
    auto wanted = [&result](const char* name) {
        return result[name].isString() && result[name].asString() != "0";
    };
    if (wanted("numActive") && tell_active(active)) map_result_gids(active);
    if (wanted("numStoppedTotal") && tell_stopped(stopped)) map_result_gids(stopped);
    if (wanted("numWaiting") && tell_waiting(waiting)) map_result_gids(waiting);
    return true;
}

// ---------------------------------------------------------------- messages

void aria2_controller::reply(const std::string& sender, const std::string& name) {
    Json::Value message(Json::objectValue);
    message["msg"] = name;
    post_message(sender, message);
}

void aria2_controller::refuse(const std::string& sender, const std::string& task_id, const char* reason) {
    Json::Value refused(Json::objectValue);
    refused["msg"] = aria2_controller_msg::new_task_response;
    refused["param"]["gid"] = task_id;
    refused["param"]["started"] = false;
    if (reason) refused["param"]["reason"] = reason;
    post_message(sender, refused);
}

bool aria2_controller::on_message_taken(const std::string& text) {
    Json::Value message;
    if (!json_parse(message, text) || !message.isObject()) return false;
    const std::string task_id = download_task_id(message);
    if (task_id.empty()) return false;
    std::lock_guard guard(turns_lock);
    const auto [turn, first] = download_turns.try_emplace(task_id);
    if (first) return false;
    turn->second.push_back(std::move(message));
    return true;
}

void aria2_controller::on_message(const std::string& text) {
    Json::Value message;
    if (!json_parse(message, text) || !message.isObject()) return;
    const std::string task_id = download_task_id(message);
    for (;;) {
        try {
            handle(message);
        } catch (...) {
            // The task's later messages still run.
            log_warning("aria2_controller: handling a download's message failed");
        }
        if (task_id.empty()) return;
        std::lock_guard guard(turns_lock);
        const auto turn = download_turns.find(task_id);
        if (turn == download_turns.end()) return;
        if (turn->second.empty()) {
            download_turns.erase(turn);
            return;
        }
        message = std::move(turn->second.front());
        turn->second.pop_front();
    }
}

void aria2_controller::handle(const Json::Value& message) {
    std::string sender = json_get_string(message, "sender");
    std::string msg = json_get_string(message, "msg");
    Json::Value param = json_get_object("param", message);
    bool empty_param = param.isNull() || param.empty();

    if (msg == aria2_controller_msg::start) {
        if (!empty_param) {
            int64_t value = is_json_integer(param["user_id"]) ? json_get_int64("user_id", param) : 0;
            if (value != 0) {
                lock_scope guard(ids_lock);
                user_id = std::to_string(value);
                rpc_id = "aria2_proc_" + user_id;
            }
        }
        reply(sender, aria2_controller_msg::start_download_service_response);
    } else if (msg == aria2_controller_msg::stop) {
        {
            lock_scope guard(ids_lock);
            user_id.clear();
            rpc_id.clear();
        }
        reply(sender, aria2_controller_msg::stop_download_service_response);
    } else if (msg == aria2_controller_msg::new_task) {
        if (empty_param) return;
        aria2_download_request r;
        r.uri = json_get_string(param, "download_url");
        r.out = json_get_string(param, "out_file_name");
        r.gid = json_get_string(param, "gid");
        r.header = json_get_string(param, "header");
        r.max_connection_per_server = json_get_string(param, "max_connection");
        r.pause = json_get_string(param, "pause");
        r.dir = json_get_string(param, "save_folder");
        const Json::Value& speed = param["max_download_speed"];
        r.max_download_limit =
            is_json_integer(speed) ? std::to_string(json_get_int64("max_download_speed", param)) : "0";
        bool unreachable = false;
        std::vector<std::string> kept;
        const bool exchanged = add_uris({r}, &unreachable, &kept);
        // The engine still writes the task's earlier download: the start
        // neither waits for ever nor gets a second engine task.
        if (!kept.empty()) {
            refuse(sender, r.gid, aria2_controller_msg::refused_engine_busy);
            return;
        }
        if (exchanged) return;
        log_warning("aria2_controller: aria2.addUri exchange failed");
        if (!unreachable) return;
        // No engine runs: the download says so, and why, instead of waiting for ever.
        const char* why = nullptr;
        if (start_result == engine_start::failed) why = aria2_controller_msg::refused_engine_missing;
        if (start_result == engine_start::ports_taken) why = aria2_controller_msg::refused_ports_taken;
        refuse(sender, r.gid, why);
    } else if (msg == aria2_controller_msg::pause_task) {
        if (empty_param) return;
        aria2_download_request r;
        r.gid = json_get_string(param, "gid");
        std::this_thread::sleep_for(stop_delay);
        force_pause({r});
    } else if (msg == aria2_controller_msg::remove_task) {
        if (empty_param) return;
        aria2_download_request r;
        r.gid = json_get_string(param, "gid");
        std::this_thread::sleep_for(stop_delay);
        remove_and_let_go(r);
        Json::Value released(Json::objectValue);
        released["msg"] = aria2_controller_msg::remove_task_response;
        released["param"]["gid"] = r.gid;
        post_message(sender, released);
    } else if (msg == aria2_controller_msg::query_download) {
        std::string active, stopped, waiting;
        if (!query_downloads(active, stopped, waiting)) return;
        Json::Value message_out(Json::objectValue);
        message_out["msg"] = aria2_controller_msg::query_download_response;
        Json::Value& out = message_out["param"];
        out["active"] = json_parse(active);
        out["stopped"] = json_parse(stopped);
        out["waiting"] = json_parse(waiting);
        post_message(sender, message_out);
    } else if (msg == aria2_controller_msg::set_global_option) {
        if (!empty_param && param.isObject()) {
            for (const auto& name : param.getMemberNames()) {
                if (name.empty()) continue;
                // A value that is no text ends the request unanswered.
                if (!param[name].isString() && !param[name].isNull()) return;
                change_global_option(name, json_get_string(param, name));
            }
        }
        reply(sender, aria2_controller_msg::set_global_option_response);
    }
}
