// HTTP and HTTPS exchanges over libcurl: one http_client per exchange.
//
// Every request sends "User-Agent:curl/<client token>", goes through the proxy
// of proxy.json when that enables one, follows no redirect (a redirect status is
// a failed attempt) and verifies the peer's certificate and host name, with the
// CA file of the settings when one is set. Failed attempts are retried after
// 50 ms: get 3 times, post and download 5. Cookies a successful exchange
// returns are sent with the object's later exchanges, never with another's.
//
// libcurl's global initialisation is the program entry's job.
#pragma once

#include "runtime/fast_lock.h"

#include <cstddef>
#include <string>
#include <vector>

typedef void CURL;

// proxy.json: {"enable_proxy": bool, "proxy": text}. A member of another type
// keeps its default; a missing or broken file, or no path, leaves the proxy off.
// The value may hold a user and password: it is never logged.
struct proxy_settings {
    bool enable_proxy = false;
    std::string proxy;  // handed to libcurl as it stands, e.g. "host:port"
};
proxy_settings read_proxy_json(const std::string& path);
// "proxy.json" in the data folder (never the current folder, which is wherever
// the client was started); empty when there is no data folder.
std::string proxy_json_path();

// libcurl's write-callback form.
using http_write_function = size_t (*)(char* data, size_t size, size_t count, void* write_data);

// Appends size*count bytes to the std::string at text. Null text or data, or
// nothing to write, returns (size_t)-1, which libcurl takes as a write error.
size_t http_write_to_string(char* data, size_t size, size_t count, void* text);

class http_client {
public:
    // Result codes of the request operations.
    static constexpr int ok = 0;
    static constexpr int failed = 22;  // no 200 in any attempt, or no libcurl handle
    // Replies collected in memory never grow past this; no real answer comes near.
    static constexpr std::size_t max_reply_bytes = 64u << 20;

    http_client();  // reads proxy.json of the data folder
    virtual ~http_client();
    http_client(const http_client&) = delete;
    http_client& operator=(const http_client&) = delete;

    // GET into out (20 s time-outs). out holds the last attempt's body only.
    int get(const std::string& url, std::string& out);
    // POST of a form-encoded body, sent as is, reply into out (10 s time-outs).
    int post(const std::string& url, const std::string& body, std::string& out);
    // The same for a request that changes the service's state: repeated only
    // while it cannot have reached the service (nothing sent). Once sent, a
    // time-out or an error status is the answer; a repeat could do it twice.
    int post_change(const std::string& url, const std::string& body, std::string& out);
    // download into out for a GET that changes the service's state (one that
    // uses up a sign-in code): as post_change, never repeated once sent.
    int get_change(const std::string& url, std::string& out);
    // GET whose body goes to write (10 s to connect, no total limit). On failure
    // the libcurl error of the last attempt, or 22 when it got another status
    // than 200. With http_write_to_string the text is emptied before each attempt.
    int download(const std::string& url, http_write_function write, void* write_data);

    void clear_cookies();

    // Why the last attempt of the last failed exchange failed, for the log:
    // libcurl's account ("Failed to connect to ... Connection refused", a
    // time-out, a certificate problem) or "HTTP status N". Empty after a success.
    std::string failure() const;

private:
    enum class request_kind { get, post, download };
    int perform(request_kind kind, const std::string& url, const std::string* body, http_write_function write,
                void* write_data, bool changes_state = false);
    void save_cookies(CURL* handle);
    void set_failure(std::string cause);

    std::vector<std::string> cookies;
    std::string failure_;    // guarded by lock
    mutable CFastLock lock;  // over cookies and failure_
    bool enable_proxy = false;
    std::string proxy;
};
