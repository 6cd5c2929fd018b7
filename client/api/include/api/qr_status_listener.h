// qr_status_listener: follows a QR login code on the service.
//
// "listen" {"operate": "start", "code": "<digits>"} starts a poll thread that
// asks the service's long poll again and again, telling it the state it last
// saw, and hands every answer to "login_window" as "listen_response", waiting
// for that window's reply before the next cycle. "stop" ends the poll at once,
// also in the middle of a held long poll. Network failures are retried after a
// short pause.
#pragma once

#include "api/api_request.h"
#include "messages/login_window.h"
#include "runtime/msg_routine.h"

#include <json/json.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

struct qr_status_listener_config {
    std::string api_host;      // "https://host:port"
    api_identity identity;     // app_id, app_key and platform are used
    api_clock clock;           // empty: the system clock
    std::string client_token;  // sent after "curl/" in the User-Agent
    std::string ca_file;       // extra CA bundle; empty: the system store
    std::string target = login_window_msg::routing_name;
    std::chrono::milliseconds retry_pause{1000};  // after a failed exchange
};

class qr_status_listener : public msg_routine_client {
public:
    // Built from the settings and this machine (api/api_defaults.h).
    qr_status_listener();
    explicit qr_status_listener(qr_status_listener_config config);
    ~qr_status_listener() override;

    void on_message(const std::string& text) override;
    void on_listen(const Json::Value& param);
    // Ends a running poll first.
    void start_poller(uint32_t code);
    // Returns once the poll thread has ended; nothing of it is sent afterwards.
    void stop_poller();
    bool polling();

private:
    void poll_thread(uint32_t code);
    // Sleeps up to the time given; false when the poll is being stopped.
    bool pause(std::chrono::milliseconds time);
    // Hands the answer over and waits for the window's reply, up to 5000 ms.
    void hand_over(const Json::Value& answer);

    qr_status_listener_config config_;
    request_builder builder_;

    std::mutex control_;  // serialises start and stop from the two router threads
    std::thread poller_;

    std::mutex poll_mutex_;  // over stop_poll_ and multi_ below
    std::condition_variable poll_cv_;
    bool stop_poll_ = false;
    void* multi_ = nullptr;  // the poll thread's transfer, woken by stop_poller
};
