/*
 * Implements a browser control with two back ends. On the gtk host, a native view is created on
 * first need on the UI thread and driven by posted tasks. Elsewhere, a headless navigator fetches
 * pages with libcurl on a jthread, follows redirects itself and posts each event back to the UI
 * thread. The shared state lives behind a shared_ptr so posted tasks and the worker can outlive
 * the control. Clearing owner and bumping generation, on destruction or on a new navigate, makes
 * stale events drop out. An optional origin allow list is checked before every hop, and refused
 * addresses are recorded.
 */
#include "uikit/web_browser.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

#include "host.h"
#include "painter.h"
#include "platform/crash_stack.h"
#include "uikit/window.h"
#include "web_browser_native.h"

namespace uikit {

namespace {

// The loop in navigate_headless runs hops 0 to 20, so this allows at most 20 redirects after the
// first request.
constexpr int most_redirects = 20;
// The body is limited to 8 MiB.
constexpr std::size_t most_page_bytes = 8u << 20;

// The CA bundle path is shared by every browser in the process and read at the start of each
// headless navigation.
std::mutex ca_mutex;
std::string ca_path;

struct fetch_result {
    long status = 0;
    std::string body;
    std::string location;
    std::string error;
};

// One GET without following redirects; the caller follows them so that it sees each one.
fetch_result fetch(const std::string& url, const std::string& ca, const std::stop_token& stop) {
    fetch_result r;
    // Each fetch uses its own easy handle, which is cleaned up before returning on every path
    // after creation.
    CURL* curl = curl_easy_init();
    if (!curl) {
        r.error = "cannot start a transfer";
        return r;
    }
    struct sink_t {
        std::string* body;
        bool too_big = false;
    } sink{&r.body};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Only http and https are allowed, and libcurl itself never follows Location.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // An empty path leaves libcurl's default CA bundle in place.
    if (!ca.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
    // The empty string asks for every encoding libcurl supports and has the body decoded.
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Mozilla/5.0 (X11; Linux x86_64) uikit");
    // Signals are kept out of timeouts because the transfer runs on a worker thread.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION, +[](char* p, size_t size, size_t n, void* data) -> size_t {
            auto* s = static_cast<sink_t*>(data);
            // Returning 0 aborts the transfer, and too_big lets the error say why. For example,
            // with 8 MiB minus 100 bytes stored, a 200-byte chunk aborts.
            if (s->body->size() + size * n > most_page_bytes) {
                s->too_big = true;
                return 0;
            }
            s->body->append(p, size * n);
            return size * n;
        });
    // Progress reporting must be on for the stop callback below to be called.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &stop);
    curl_easy_setopt(
        curl, CURLOPT_XFERINFOFUNCTION,
        +[](void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t) -> int {
            // A nonzero return aborts the transfer soon after stop is requested.
            return static_cast<const std::stop_token*>(data)->stop_requested() ? 1 : 0;
        });
    auto rc = curl_easy_perform(curl);
    if (rc != CURLE_OK) {
        r.error = sink.too_big ? "page too large" : curl_easy_strerror(rc);
    } else {
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &r.status);
        char* location = nullptr;
        // This gives the absolute redirect target even though it is not followed; it stays null
        // for non-redirects.
        curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location);
        if (location) r.location = location;
    }
    curl_easy_cleanup(curl);
    return r;
}

bool fetchable(const std::string& url) {
    return url.rfind("https://", 0) == 0 || url.rfind("http://", 0) == 0;
}

// Addresses that load nothing from anywhere.
bool local_page(const std::string& url) {
    return url == "about:blank" || url == "about:srcdoc";
}

// "scheme://host:port" of an http or https address as libcurl (which fetches
// it) reads it, scheme and host in lower case and the scheme's port filled in;
// "" for any other address and for one that carries user information.
std::string origin_of(const std::string& url) {
    CURLU* u = curl_url();
    if (!u) return {};
    std::string origin;
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        auto part = [u](CURLUPart which, unsigned flags) -> std::optional<std::string> {
            char* text = nullptr;
            if (curl_url_get(u, which, &text, flags) != CURLUE_OK || !text) return std::nullopt;
            std::string value = text;
            curl_free(text);
            return value;
        };
        auto scheme = part(CURLUPART_SCHEME, 0);
        auto host = part(CURLUPART_HOST, 0);
        auto port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
        // Any user name, password or login options make the address have no origin.
        bool user = part(CURLUPART_USER, 0) || part(CURLUPART_PASSWORD, 0) || part(CURLUPART_OPTIONS, 0);
        if (scheme && host && port && !host->empty() && !user) {
            std::string value = *scheme + "://" + *host + ":" + *port;
            for (auto& c : value) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (value.rfind("https://", 0) == 0 || value.rfind("http://", 0) == 0) origin = std::move(value);
        }
    }
    curl_url_cleanup(u);
    return origin;
}

std::string html_unescape(std::string s) {
    static const std::pair<const char*, const char*> entities[] = {
        {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}};
    // Entities are replaced one kind after another. The scan moves past each inserted text, so
    // within one pass the output is not scanned again.
    for (const auto& [from, to] : entities)
        for (std::size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += std::strlen(to))
            s.replace(at, std::strlen(from), to);
    return s;
}

// The href of <a ... id="id" ...>, resolved against the page's address; "" when none.
std::string link_target(const std::string& page, const std::string& base, const std::string& id) {
    // This is a plain text search. The nearest "<a" before the id must contain the id without a
    // '>' in between, or there is no link.
    auto at = page.find("id=\"" + id + "\"");
    if (at == std::string::npos) return {};
    auto open = page.rfind("<a", at);
    auto close = page.find('>', at);
    if (open == std::string::npos || close == std::string::npos || page.find('>', open) < at) return {};
    auto tag = page.substr(open, close - open);
    auto h = tag.find("href=\"");
    if (h == std::string::npos) return {};
    auto end = tag.find('"', h + 6);
    if (end == std::string::npos) return {};
    auto href = html_unescape(tag.substr(h + 6, end - h - 6));
    // Absolute http or https and empty targets return unchanged.
    if (fetchable(href) || href.empty()) return href;
    auto scheme_end = base.find("://");
    if (scheme_end == std::string::npos) return {};
    auto path_start = base.find('/', scheme_end + 3);
    auto origin = base.substr(0, path_start);
    // A root-relative href joins the scheme and host of the base.
    if (href.front() == '/') return origin + href;
    auto dir = path_start == std::string::npos ? origin + "/" : base.substr(0, base.rfind('/') + 1);
    return dir + href;
}

}  // namespace

struct web_browser::state {
    std::mutex mutex;
    web_browser* owner = nullptr;  // null once the control is gone
    web_browser_events* handler = nullptr;
    std::string url, page;
    std::vector<std::string> navigations, refused;
    // The origins navigation is limited to; unlimited while not set.
    std::optional<std::vector<std::string>> allowed;
    // Bumped by each navigate and by the destructor; events tagged with an older value are
    // dropped.
    std::uint64_t generation = 0;
    std::jthread worker;
    browser_native* native = nullptr;  // the gtk host's view, UI thread only
    bool native_tried = false;

    web_browser_events* current_handler(std::uint64_t gen) {
        std::lock_guard g(mutex);
        // Yields a handler only while the control exists and gen is still current.
        return owner && gen == generation ? handler : nullptr;
    }

    // Local pages always pass, and with no list everything passes. Otherwise the address's
    // normalised origin must match a listed origin exactly, so an address without an origin is
    // refused.
    bool allows(const std::string& address) {
        if (local_page(address)) return true;
        std::lock_guard g(mutex);
        if (!allowed) return true;
        auto origin = origin_of(address);
        return !origin.empty() && std::find(allowed->begin(), allowed->end(), origin) != allowed->end();
    }
};

namespace {

using state_ptr = std::shared_ptr<web_browser::state>;

// On the UI thread: what the browser tells its handler, for the navigation still current.
void tell_before(const state_ptr& s, std::uint64_t gen, const std::string& url) {
    post([s, gen, url] {
        {
            // The check and the record happen under the lock, while the handler is called after it
            // is released.
            std::lock_guard g(s->mutex);
            if (!s->owner || gen != s->generation) return;
            s->navigations.push_back(url);
        }
        if (auto* h = s->current_handler(gen)) h->before_navigate(*s->owner, url);
    });
}

void tell_complete(const state_ptr& s, std::uint64_t gen, const std::string& url, std::string page) {
    post([s, gen, url, page = std::move(page)]() mutable {
        {
            std::lock_guard g(s->mutex);
            if (!s->owner || gen != s->generation) return;
            s->url = url;
            s->page = std::move(page);
        }
        if (auto* h = s->current_handler(gen)) h->navigate_complete(*s->owner, url);
    });
}

// Errors are reported but not recorded, unlike navigations and refusals.
void tell_error(const state_ptr& s, std::uint64_t gen, const std::string& url, const std::string& reason) {
    post([s, gen, url, reason] {
        if (auto* h = s->current_handler(gen)) h->navigate_error(*s->owner, url, reason);
    });
}

constexpr const char* refused_reason = "navigation refused";

void tell_refused(const state_ptr& s, std::uint64_t gen, const std::string& url) {
    post([s, gen, url] {
        {
            std::lock_guard g(s->mutex);
            if (!s->owner || gen != s->generation) return;
            s->refused.push_back(url);
        }
        if (auto* h = s->current_handler(gen)) h->navigate_error(*s->owner, url, refused_reason);
    });
}

// The headless navigator: every hop reported, then the page or the failure.
void navigate_headless(const state_ptr& s, std::uint64_t gen, std::string url, const std::stop_token& stop) {
    std::string ca = web_browser::ca_file();
    for (int hop = 0; hop <= most_redirects; ++hop) {
        // Decided before anything is fetched: the page so far stays.
        if (!s->allows(url)) {
            tell_refused(s, gen, url);
            return;
        }
        tell_before(s, gen, url);
        // about:srcdoc passes allows but is not fetchable, so it ends as "unsupported address".
        if (url == "about:blank") {
            tell_complete(s, gen, url, {});
            return;
        }
        if (!fetchable(url)) {
            tell_error(s, gen, url, "unsupported address");
            return;
        }
        auto r = fetch(url, ca, stop);
        // A stopped fetch reports nothing, since a newer navigation or the destructor has taken
        // over.
        if (stop.stop_requested()) return;
        if (!r.error.empty()) {
            tell_error(s, gen, url, r.error);
            return;
        }
        // A 3xx response without a Location falls through and completes with its body.
        if (r.status >= 300 && r.status < 400 && !r.location.empty()) {
            url = r.location;
            continue;
        }
        // For 400 and above, the handler gets an error and then a completion carrying the error
        // page's body.
        if (r.status >= 400) tell_error(s, gen, url, "HTTP " + std::to_string(r.status));
        tell_complete(s, gen, url, std::move(r.body));
        return;
    }
    tell_error(s, gen, url, "too many redirects");
}

bool on_gtk_host() {
    auto* h = current_host();
    return h && h->kind() == host_kind::gtk;
}

// The gtk view, made on first need once the window has its widget (UI thread).
browser_native* native_of(const state_ptr& s) {
    // Returns the existing view, or null once an attempt has been made. The attempt is counted
    // only after the window has a native widget, so earlier calls try again later.
    if (s->native || s->native_tried || !s->owner || !s->owner->host_window()) return s->native;
    auto* w = s->owner->host_window();
    if (!w->native()) return nullptr;
    s->native_tried = true;
    auto* raw = s.get();
    browser_callbacks cb{};
    cb.context = raw;
    cb.before_navigate = +[](void* c, const std::string& url) {
        auto* st = static_cast<web_browser::state*>(c);
        {
            std::lock_guard g(st->mutex);
            st->navigations.push_back(url);
        }
        // The native view's events are tagged with the current generation, so they reach the
        // handler until the control is gone.
        if (auto* h = st->current_handler(st->generation)) h->before_navigate(*st->owner, url);
    };
    cb.complete = +[](void* c, const std::string& url) {
        auto* st = static_cast<web_browser::state*>(c);
        {
            std::lock_guard g(st->mutex);
            st->url = url;
        }
        if (auto* h = st->current_handler(st->generation)) h->navigate_complete(*st->owner, url);
    };
    cb.error = +[](void* c, const std::string& url, const std::string& reason) {
        auto* st = static_cast<web_browser::state*>(c);
        if (auto* h = st->current_handler(st->generation)) h->navigate_error(*st->owner, url, reason);
    };
    cb.key = +[](void* c, unsigned key, unsigned mods) {
        auto* st = static_cast<web_browser::state*>(c);
        auto* h = st->current_handler(st->generation);
        return h && h->translate_accelerator(*st->owner, key, mods);
    };
    // Returning false blocks the native navigation; the refusal is recorded and reported like the
    // headless one.
    cb.allow = +[](void* c, const std::string& url) {
        auto* st = static_cast<web_browser::state*>(c);
        if (st->allows(url)) return true;
        {
            std::lock_guard g(st->mutex);
            st->refused.push_back(url);
        }
        if (auto* h = st->current_handler(st->generation)) h->navigate_error(*st->owner, url, refused_reason);
        return false;
    };
    s->native = native_browser_create(*w, cb);
    return s->native;
}

void place_native(const state_ptr& s) {
    // Posted so that creating and placing the view happen on the UI thread.
    post([s] {
        if (!s->owner) return;
        if (auto* n = native_of(s)) native_browser_place(n, s->owner->bounds(), s->owner->shown());
    });
}

}  // namespace

web_browser::web_browser() : state_(std::make_shared<state>()) {
    state_->owner = this;
}

web_browser::~web_browser() {
    {
        // Clearing owner and bumping generation first makes every queued task drop out before the
        // worker is stopped and joined.
        std::lock_guard g(state_->mutex);
        state_->owner = nullptr;
        ++state_->generation;
    }
    if (state_->worker.joinable()) {
        state_->worker.request_stop();
        state_->worker.join();
    }
    if (auto* n = state_->native) {
        state_->native = nullptr;
        // The view is destroyed here when on the UI thread or when the kit is not running, and
        // otherwise on the UI thread.
        if (is_ui_thread() || !kit_running())
            native_browser_destroy(n);
        else
            post([n] { native_browser_destroy(n); });
    }
}

void web_browser::set_attribute(std::string_view n, std::string_view v) {
    // The Windows control's class id and its creation flag have no meaning here.
    if (n == "clsid" || n == "delaycreate" || n == "homepage" || n == "autonavi") return;
    control::set_attribute(n, v);
}

void web_browser::paint(painter& p) {
    // The view draws itself on the gtk host; headless pictures show the control's own looks.
    control::paint(p);
}

void web_browser::set_bounds(rect r) {
    control::set_bounds(r);
    // Moving or hiding the control keeps the gtk view over it.
    if (on_gtk_host()) place_native(state_);
}

void web_browser::set_visible(bool visible) {
    control::set_visible(visible);
    if (on_gtk_host()) place_native(state_);
}

void web_browser::set_event_handler(web_browser_events* handler) {
    std::lock_guard g(state_->mutex);
    state_->handler = handler;
}

void web_browser::navigate(const std::string& url) {
    std::uint64_t gen;
    {
        std::lock_guard g(state_->mutex);
        // The new generation makes events from any earlier navigation stale.
        gen = ++state_->generation;
    }
    if (on_gtk_host()) {
        auto s = state_;
        post([s, url] {
            if (!s->owner) return;
            if (auto* n = native_of(s)) {
                native_browser_place(n, s->owner->bounds(), s->owner->shown());
                native_browser_navigate(n, url);
            }
        });
        return;
    }
    // The previous worker is stopped and waited for, which blocks until its transfer sees the
    // stop.
    if (state_->worker.joinable()) {
        state_->worker.request_stop();
        state_->worker.join();
    }
    state_->worker = std::jthread([s = state_, gen, url](std::stop_token stop) {
        platform::crash_signal_stack crash_stack;
        navigate_headless(s, gen, url, stop);
    });
}

std::string web_browser::url() const {
    std::lock_guard g(state_->mutex);
    return state_->url;
}

std::vector<std::string> web_browser::navigations() const {
    std::lock_guard g(state_->mutex);
    return state_->navigations;
}

std::string web_browser::page() const {
    std::lock_guard g(state_->mutex);
    return state_->page;
}

bool web_browser::follow_link(const std::string& id) {
    std::string target;
    {
        // The page and its address are read together under the lock, so the link is resolved
        // against the page it came from.
        std::lock_guard g(state_->mutex);
        target = link_target(state_->page, state_->url, id);
    }
    if (target.empty()) return false;
    navigate(target);
    return true;
}

// Each entry is normalised with origin_of, and entries without an origin are dropped. An empty
// result still sets the list, which then allows only local pages.
void web_browser::allow_only(const std::vector<std::string>& origins) {
    std::vector<std::string> list;
    for (const auto& o : origins)
        if (auto origin = origin_of(o); !origin.empty()) list.push_back(std::move(origin));
    std::lock_guard g(state_->mutex);
    state_->allowed = std::move(list);
}

bool web_browser::allows(const std::string& url) const {
    return state_->allows(url);
}

std::vector<std::string> web_browser::refused() const {
    std::lock_guard g(state_->mutex);
    return state_->refused;
}

void web_browser::set_ca_file(std::string path) {
    std::lock_guard g(ca_mutex);
    // Applies to navigations that start after this call.
    ca_path = std::move(path);
}

std::string web_browser::ca_file() {
    std::lock_guard g(ca_mutex);
    return ca_path;
}

}  // namespace uikit
