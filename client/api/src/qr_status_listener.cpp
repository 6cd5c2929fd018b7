/*
 * Runs a long poll of a QR code's status on a background thread and forwards each answer as a
 * listen_response message to config_.target. A "listen" message with operate "start" and a nonzero
 * code starts the poll, first ending any poll that is running. "stop" ends it, and the destructor
 * ends it too. control_ serialises starting and joining the thread. poll_mutex_ guards stop_poll_
 * and multi_, the multi handle the thread publishes so that a stopper can wake it out of
 * curl_multi_poll. Each request carries the status "code" from the previous answer.
 */
#include "api/qr_status_listener.h"

#include "messages/qr_status_listener.h"
#include "platform/crash_stack.h"
#include "runtime/http_client.h"
#include "runtime/json_helpers.h"
#include "runtime/log.h"
#include "runtime/text.h"

#include <curl/curl.h>

#include <memory>

namespace {

// A hand-over waits up to 5000 ms for a reply and checks for one every 50 ms.
constexpr auto kReplyWait = std::chrono::milliseconds(5000);
constexpr auto kReplyPoll = std::chrono::milliseconds(50);

struct easy_deleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct multi_deleter {
    void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
struct slist_deleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

qr_status_listener::qr_status_listener(qr_status_listener_config config)
    : msg_routine_client(qr_status_listener_msg::routing_name),
      config_(std::move(config)),
      builder_(config_.identity, config_.clock) {
    start();
}

qr_status_listener::~qr_status_listener() {
    // Messages are stopped before the poll thread is joined.
    stop();
    stop_poller();
}

void qr_status_listener::on_message(const std::string& text) {
    // Any exception is logged and swallowed, so one bad message does not end the listener.
    try {
        Json::Value message;
        if (!json_parse(message, text) || !message.isObject()) return;
        if (json_get_string(message, "msg") != qr_status_listener_msg::listen) return;
        on_listen(json_get_object("param", message));
    } catch (...) {
        log_warning("qr_status_listener: a message was dropped by an exception");
    }
}

void qr_status_listener::on_listen(const Json::Value& param) {
    if (!param.isObject() || param.empty()) return;
    const std::string operate = json_get_string(param, "operate");
    if (operate == "start") {
        const uint32_t code = wstring_to_uint(json_get_string(param, "code"));
        if (code == 0) return;  // a running poll goes on
        start_poller(code);
    } else if (operate == "stop") {
        stop_poller();
    }
}

bool qr_status_listener::polling() {
    std::lock_guard<std::mutex> guard(control_);
    return poller_.joinable();
}

void qr_status_listener::start_poller(uint32_t code) {
    std::lock_guard<std::mutex> guard(control_);
    // A running poll is stopped and joined before the new one starts. stop_poll_ is set and the
    // multi handle is woken under poll_mutex_, then the condition variable is notified so that a
    // pause returns at once.
    if (poller_.joinable()) {
        {
            std::lock_guard<std::mutex> poll_guard(poll_mutex_);
            stop_poll_ = true;
            if (multi_) curl_multi_wakeup(static_cast<CURLM*>(multi_));
        }
        poll_cv_.notify_all();
        poller_.join();
    }
    {
        std::lock_guard<std::mutex> poll_guard(poll_mutex_);
        // This is reset only after the join, so the new thread does not inherit the old stop
        // request.
        stop_poll_ = false;
    }
    try {
        poller_ = platform::start_thread(&qr_status_listener::poll_thread, this, code);
    } catch (...) {
        log_error("qr_status_listener: cannot start the poll thread");
    }
}

void qr_status_listener::stop_poller() {
    std::lock_guard<std::mutex> guard(control_);
    if (!poller_.joinable()) return;
    {
        std::lock_guard<std::mutex> poll_guard(poll_mutex_);
        stop_poll_ = true;
        if (multi_) curl_multi_wakeup(static_cast<CURLM*>(multi_));
    }
    poll_cv_.notify_all();
    poller_.join();
}

bool qr_status_listener::pause(std::chrono::milliseconds time) {
    std::unique_lock<std::mutex> guard(poll_mutex_);
    // Returns true when the whole time passed without a stop, and false as soon as stop_poll_ is
    // set.
    return !poll_cv_.wait_for(guard, time, [this] { return stop_poll_; });
}

void qr_status_listener::hand_over(const Json::Value& answer) {
    msg_routine_server* server = msg_routine_server::instance();
    if (!server) return;
    {
        // A poll being stopped hands nothing more over.
        std::lock_guard<std::mutex> guard(poll_mutex_);
        if (stop_poll_) return;
    }
    Json::Value message(Json::objectValue);
    message["msg"] = qr_status_listener_msg::listen_response;
    message["param"] = answer;
    // send_and_wait, but a stop ends the wait at once.
    msg_routine_client_sync endpoint;
    endpoint.send(message, config_.target);
    const auto end = std::chrono::steady_clock::now() + kReplyWait;
    for (;;) {
        std::string reply;
        // The reply is read from this endpoint's own routing name. Its content is unused: any
        // non-empty reply or the 5000 ms deadline ends the wait, and a stop ends it within about
        // 50 ms.
        server->pop_message(endpoint.routing_name(), reply);
        if (!reply.empty() || std::chrono::steady_clock::now() > end) return;
        if (!pause(kReplyPoll)) return;
    }
}

void qr_status_listener::poll_thread(uint32_t code) {
    // Both handles are freed by their deleters on every return path, including the early one
    // below.
    std::unique_ptr<CURL, easy_deleter> easy(curl_easy_init());
    std::unique_ptr<CURLM, multi_deleter> multi(curl_multi_init());
    if (!easy || !multi) {
        log_error("qr_status_listener: no transfer handle");
        return;
    }
    {
        std::lock_guard<std::mutex> guard(poll_mutex_);
        // The handle is published under poll_mutex_ so that the stop side can call
        // curl_multi_wakeup on it.
        multi_ = multi.get();
    }
    // The stop side must never wake a transfer handle that is gone.
    struct unpublish {
        qr_status_listener* self;
        // This object is declared after multi, so it is destroyed first: multi_ is cleared before
        // curl_multi_cleanup runs.
        ~unpublish() {
            std::lock_guard<std::mutex> guard(self->poll_mutex_);
            self->multi_ = nullptr;
        }
    } unpublish_multi{this};

    try {
        std::unique_ptr<curl_slist, slist_deleter> headers(
            curl_slist_append(nullptr, ("User-Agent:curl/" + config_.client_token).c_str()));
        std::string status;
        std::string answer;
        for (;;) {
            {
                std::lock_guard<std::mutex> guard(poll_mutex_);
                if (stop_poll_) break;
            }
            answer.clear();
            // status starts empty and then holds the "code" of the last answer that was handed
            // over.
            const std::string url = builder_.qr_code_info_delay(code, status).url(config_.api_host);

            CURL* h = easy.get();
            curl_easy_setopt(h, CURLOPT_URL, url.c_str());
            curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
            curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
            // An empty cookie file turns on the cookie engine without reading a file, and "ALL"
            // then drops every cookie held, so each poll starts without cookies.
            curl_easy_setopt(h, CURLOPT_COOKIEFILE, "");
            curl_easy_setopt(h, CURLOPT_COOKIELIST, "ALL");
            curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, http_write_to_string);
            curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer);
            curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
            // The long poll is held by the service: no total limit of our own.
            curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 0L);
            curl_easy_setopt(h, CURLOPT_TIMEOUT, 0L);
            curl_easy_setopt(h, CURLOPT_DNS_CACHE_TIMEOUT, 259200L);
            // Each poll opens a fresh connection rather than reusing the previous one.
            curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
            curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
            // An empty proxy string disables proxy use, even one set through the environment.
            curl_easy_setopt(h, CURLOPT_PROXY, "");
            curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
            curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
            if (!config_.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, config_.ca_file.c_str());

            CURLcode result = CURLE_OK;
            bool stopped = false;
            curl_multi_add_handle(multi.get(), h);
            for (;;) {
                int running = 0;
                // A multi-interface failure is reported as CURLE_FAILED_INIT and handled like any
                // failed transfer.
                if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
                    result = CURLE_FAILED_INIT;
                    break;
                }
                if (running == 0) {
                    int left = 0;
                    // The easy handle's outcome comes from its CURLMSG_DONE message; without one,
                    // result stays CURLE_OK.
                    while (CURLMsg* m = curl_multi_info_read(multi.get(), &left)) {
                        if (m->msg == CURLMSG_DONE) result = m->data.result;
                    }
                    break;
                }
                // Each wait lasts at most 1000 ms, or less when the stop side calls
                // curl_multi_wakeup, so a stop is seen within about a second.
                curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
                std::lock_guard<std::mutex> guard(poll_mutex_);
                if (stop_poll_) {
                    stopped = true;
                    break;
                }
            }
            // The easy handle is removed on every path so it can be added again on the next round.
            curl_multi_remove_handle(multi.get(), h);
            if (stopped) break;

            long response_code = 0;
            // Only a successful transfer with HTTP status 200 counts as an answer. A 502 or a
            // timeout leads to a pause and a retry with the same status.
            const bool answered = result == CURLE_OK &&
                                  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response_code) == CURLE_OK &&
                                  response_code == 200;
            if (!answered) {
                // status keeps its value; a dead network is not hammered.
                if (!pause(config_.retry_pause)) break;
                continue;
            }

            Json::Value parsed;
            // A parse failure is not checked, and the parsed value is still handed over.
            json_parse(parsed, answer);
            status = json_get_string(parsed, "code");
            // hand_over can block for up to 5000 ms, so the next poll starts only after the reply
            // or the deadline.
            hand_over(parsed);
        }
    } catch (...) {
        // An exception ends only this thread. The unpublish guard and the deleters still clean up.
        log_warning("qr_status_listener: the poll ended by an exception");
    }
}
