/*
 * Wraps libcurl for HTTPS requests to the service. Each call to perform builds a fresh easy handle
 * and sets several things on it: the proxy read from proxy.json at construction, the cookies kept
 * from the last successful reply, peer and host verification, a size cap when the reply is
 * collected into a string, and per-kind timeouts. It then retries a fixed number of times. The
 * public get, post and download variants differ only in request kind, write target and whether the
 * request changes state. The text of the last failure and the stored cookies are shared between
 * calls and read or written under a lock taken with a 10-second wait.
 */
#include "runtime/http_client.h"

#include "runtime/file_helpers.h"
#include "runtime/json_helpers.h"
#include "runtime/log.h"
#include "runtime/settings.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <system_error>
#include <thread>

namespace {

// Wait for the lock, in milliseconds, passed to each lock_scope.
constexpr uint32_t kLockWaitMs = 10000;
// 259200 seconds is three days of DNS caching.
constexpr long kDnsCacheSeconds = 259200;

// These deleters free the handle and header list on every return path, exceptions included.
struct easy_deleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct slist_deleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using easy_handle = std::unique_ptr<CURL, easy_deleter>;
using header_list = std::unique_ptr<curl_slist, slist_deleter>;

// libcurl's account of a failed attempt, with the system's reason where
// libcurl words it more vaguely ("Couldn't connect" for a refused connection).
// With a proxy on, libcurl's own wording names the proxy (user and password
// included), so only the fixed text of the code is kept.
std::string curl_failure(CURL* handle, CURLcode code, const char* error_text, bool proxy_on) {
    // An empty error buffer, or a proxy being in use, falls back to libcurl's fixed text for the
    // code.
    std::string text = error_text[0] && !proxy_on ? error_text : curl_easy_strerror(code);
    long os_error = 0;
    // The system's reason is appended only when it is not already part of the text, so it never
    // appears twice.
    if (curl_easy_getinfo(handle, CURLINFO_OS_ERRNO, &os_error) == CURLE_OK && os_error != 0) {
        const std::string reason = std::generic_category().message(static_cast<int>(os_error));
        if (text.find(reason) == std::string::npos) text += " (" + reason + ")";
    }
    return text;
}

// text is the caller's reply string. over records that the cap, and not some other write failure,
// stopped the transfer.
struct capped_text {
    std::string* text;
    bool over = false;
};

size_t write_capped(char* data, size_t size, size_t count, void* target) {
    auto* capped = static_cast<capped_text*>(target);
    // Returning 0 instead of the byte count makes libcurl abort the transfer with a write error.
    // over lets perform tell this apart from other failures.
    if (capped->text && capped->text->size() + size * count > http_client::max_reply_bytes) {
        capped->over = true;
        return 0;
    }
    return http_write_to_string(data, size, count, capped->text);
}

}  // namespace

// An empty data directory gives an empty path, which read_proxy_json treats as having no settings.
std::string proxy_json_path() {
    const std::string data = get_data_directory();
    return data.empty() ? std::string() : data + "/proxy.json";
}

// Any failure, whether no file, bad JSON, a root that is not an object or an exception, yields
// default settings. Missing or mistyped members keep their defaults.
proxy_settings read_proxy_json(const std::string& path) {
    proxy_settings result;
    try {
        if (path.empty()) return result;
        std::ifstream file(path, std::ios::binary);
        if (!file) return result;
        std::stringstream text;
        text << file.rdbuf();
        Json::Value root;
        if (!json_parse(root, text.str()) || !root.isObject()) return result;
        json_get_bool("enable_proxy", root, result.enable_proxy);
        result.proxy = json_get_string(root, "proxy");
    } catch (...) {
        result = proxy_settings{};
    }
    return result;
}

size_t http_write_to_string(char* data, size_t size, size_t count, void* text) {
    // (size_t)-1 never equals size*count, so libcurl treats it as a write error. A zero-length
    // write or a null target fails the same way.
    if (!text || !data || size * count == 0) return static_cast<size_t>(-1);
    try {
        static_cast<std::string*>(text)->append(data, size * count);
    } catch (...) {
        return static_cast<size_t>(-1);
    }
    return size * count;
}

// The proxy file is read once here, so later edits to it do not affect this client.
http_client::http_client() {
    proxy_settings settings = read_proxy_json(proxy_json_path());
    enable_proxy = settings.enable_proxy;
    proxy = settings.proxy;
}

http_client::~http_client() {
    clear_cookies();
}

int http_client::get(const std::string& url, std::string& out) {
    return perform(request_kind::get, url, nullptr, http_write_to_string, &out);
}

int http_client::post(const std::string& url, const std::string& body, std::string& out) {
    return perform(request_kind::post, url, &body, http_write_to_string, &out);
}

// changes_state stops retries once the request may have reached the service.
int http_client::post_change(const std::string& url, const std::string& body, std::string& out) {
    return perform(request_kind::post, url, &body, http_write_to_string, &out, true);
}

// The download kind gives this GET five attempts, no overall timeout, the proxy tunnel and the
// curl code on transport failure.
int http_client::get_change(const std::string& url, std::string& out) {
    return perform(request_kind::download, url, nullptr, http_write_to_string, &out, true);
}

// The caller's writer is not capped, and what it received is not cleared between attempts.
int http_client::download(const std::string& url, http_write_function write, void* write_data) {
    return perform(request_kind::download, url, nullptr, write, write_data);
}

// The text of the last failure, empty after a success.
std::string http_client::failure() const {
    lock_scope hold(lock, kLockWaitMs);
    return failure_;
}

void http_client::set_failure(std::string cause) {
    lock_scope hold(lock, kLockWaitMs);
    failure_ = std::move(cause);
}

int http_client::perform(request_kind kind, const std::string& url, const std::string* body,
                         http_write_function write, void* write_data, bool changes_state) {
    // The result stays failed unless a later step sets it otherwise.
    int result = failed;
    try {
        // The service's hosts speak TLS only; a plain address is refused, not tried.
        if (url.size() < 8 || !std::equal(url.begin(), url.begin() + 8, "https://", [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) == b;
            })) {
            set_failure("not an https address");
            log_warning("http: refused a request that is not https");
            return failed;
        }
        // Set before the handle exists, so a failed init or header allocation returns with this
        // text.
        set_failure("no HTTP handle");
        easy_handle handle(curl_easy_init());
        if (!handle) return failed;
        CURL* h = handle.get();
        // The buffer starts zeroed, so curl_failure sees it as empty when libcurl wrote nothing.
        char error_text[CURL_ERROR_SIZE] = {};
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);

        if (enable_proxy) {
            curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str());
            curl_easy_setopt(h, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
            // For post and download, libcurl is asked to tunnel through the HTTP proxy. A get sets
            // no tunnel option.
            if (kind != request_kind::get) curl_easy_setopt(h, CURLOPT_HTTPPROXYTUNNEL, 1L);
        }

        header_list headers(
            curl_slist_append(nullptr, ("User-Agent:curl/" + settings().client_token).c_str()));
        if (!headers) return failed;
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        // Only https is allowed as a protocol for this transfer.
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");

        // An empty file name turns on libcurl's cookie engine without reading any file.
        curl_easy_setopt(h, CURLOPT_COOKIEFILE, "");
        {
            lock_scope hold(lock, kLockWaitMs);
            if (cookies.empty()) {
                // With no stored cookies, "ALL" clears the handle's cookie list. Otherwise each
                // saved cookie line is fed back in.
                curl_easy_setopt(h, CURLOPT_COOKIELIST, "ALL");
            } else {
                for (const std::string& line : cookies) curl_easy_setopt(h, CURLOPT_COOKIELIST, line.c_str());
            }
        }

        // Peer and host are always verified; the settings may name the CA that
        // signed the service's certificate.
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
        // The value 2 makes libcurl check that the certificate matches the host name.
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
        const std::string ca_file = settings().ca_file;
        // With no CA file named, libcurl's default bundle is used.
        if (!ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, ca_file.c_str());

        // A reply collected in memory is capped: a huge body must fail, not fill memory.
        capped_text capped{static_cast<std::string*>(write_data)};
        // The cap applies only when the writer is exactly http_write_to_string, in which case
        // write_data must be a std::string. MAXFILESIZE lets libcurl refuse a body whose announced
        // length is already over the cap.
        if (write == http_write_to_string) {
            curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write_capped);
            curl_easy_setopt(h, CURLOPT_WRITEDATA, &capped);
            curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_reply_bytes));
        } else {
            curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write);
            curl_easy_setopt(h, CURLOPT_WRITEDATA, write_data);
        }
        // get allows 20 seconds both to connect and overall, and post allows 10 for each. download
        // limits only the connect time, so a long transfer is not cut off.
        switch (kind) {
            case request_kind::get:
                curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 20L);
                curl_easy_setopt(h, CURLOPT_TIMEOUT, 20L);
                break;
            case request_kind::post:
                curl_easy_setopt(h, CURLOPT_POST, 1L);
                curl_easy_setopt(h, CURLOPT_POSTFIELDS, body->data());
                curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
                curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 10L);
                curl_easy_setopt(h, CURLOPT_TIMEOUT, 10L);
                break;
            case request_kind::download:
                curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 10L);
                break;
        }

        // Keeps libcurl from using signals for its timeouts, which matters when requests run on
        // several threads.
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_DNS_CACHE_TIMEOUT, kDnsCacheSeconds);
        // Each transfer closes its connection, so a retry opens a new one.
        curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
        // Redirects are not followed, so a 3xx reply ends as a non-200 failure.
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);

        // get makes 3 attempts, and post and download make 5.
        const int attempts = kind == request_kind::get ? 3 : 5;
        // The callers parse what was collected as one reply, so a failed
        // attempt's partial body must not stay in front of the next one.
        std::string* collected =
            write == http_write_to_string ? static_cast<std::string*>(write_data) : nullptr;
        // Only status 200 counts as success, so other 2xx replies are retried like failures.
        for (int attempt = 0; attempt < attempts; ++attempt) {
            if (collected) collected->clear();
            CURLcode code = curl_easy_perform(h);
            long status = 0;
            if (code == CURLE_OK && curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK &&
                status == 200) {
                save_cookies(h);
                set_failure({});
                return ok;
            }
            // Hitting the cap ends the request at once without a retry. The limit is shown in MiB,
            // so a cap of 33554432 bytes prints 32.
            if (capped.over || code == CURLE_FILESIZE_EXCEEDED) {
                set_failure("reply larger than " + std::to_string(max_reply_bytes >> 20) + " MiB");
                log_warning("http: a reply exceeded " + std::to_string(max_reply_bytes >> 20) + " MiB");
                if (capped.text) capped.text->clear();
                return failed;
            }
            if (code != CURLE_OK)
                set_failure(curl_failure(h, code, error_text, enable_proxy));
            else
                set_failure("HTTP status " + std::to_string(status));
            // Clearing the buffer keeps one attempt's message from being mistaken for the next
            // one's.
            error_text[0] = '\0';
            // A download that fails in transport returns the CURLcode itself. Every other failure
            // returns failed. The value kept is the one from the last attempt.
            result = (kind == request_kind::download && code != CURLE_OK) ? static_cast<int>(code) : failed;
            if (changes_state) {
                // Sent bytes may have reached the service: the change may be done.
                long sent = 0;
                // For a state-changing request, a retry happens only when libcurl reports that
                // zero request bytes were sent. Any HTTP reply, any sent bytes, or an unknown
                // count stops the loop.
                if (code == CURLE_OK || curl_easy_getinfo(h, CURLINFO_REQUEST_SIZE, &sent) != CURLE_OK ||
                    sent != 0)
                    break;
            }
            // The 50 ms pause also runs after the final attempt.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    } catch (...) {
        // The result reached so far stands.
    }
    return result;
}

// Replaces the stored cookies with every cookie the handle holds after a successful reply. When
// libcurl returns no list, the previous cookies stay.
void http_client::save_cookies(CURL* handle) {
    curl_slist* list = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_COOKIELIST, &list) != CURLE_OK) return;
    // The list is freed when this function returns.
    header_list owned(list);
    if (!list) return;
    std::vector<std::string> lines;
    for (curl_slist* item = list; item; item = item->next) lines.emplace_back(item->data);
    lock_scope hold(lock, kLockWaitMs);
    cookies = std::move(lines);
}

void http_client::clear_cookies() {
    lock_scope hold(lock, kLockWaitMs);
    cookies.clear();
}
