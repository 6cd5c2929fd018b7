// orlo_core: the client's gateway to the service's API.
//
// Other components send it routed messages under the name "orlo_core"; it
// turns each into one API call (signed or with the auth pairs), reduces the
// answer to "code", "msg" and "data" and posts the reply to the sender. Every
// reply carries "user_data": the request's when that was an object, else null.
// A failed exchange or an unreadable answer replies "60000" with the
// operation's failure text. It keeps the signed-in user's credentials between
// "set_auth" and "release_core" and owns the listing cache.
#pragma once

#include "api/api_request.h"
#include "api/api_response.h"
#include "api/orlo_filelist_cache.h"
#include "runtime/fast_lock.h"
#include "runtime/msg_routine.h"

#include <json/json.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

// One HTTP exchange; 0 when it succeeded with status 200, with the body in out.
class api_transport {
public:
    virtual ~api_transport() = default;
    virtual int post(const std::string& url, const std::string& body, std::string& out) = 0;
    virtual int get(const std::string& url, std::string& out) = 0;
};

// A new http_client for every exchange, so no cookie or connection passes on.
class http_transport final : public api_transport {
public:
    int post(const std::string& url, const std::string& body, std::string& out) override;
    int get(const std::string& url, std::string& out) override;
};

// Holder of a user's information; nothing fills it yet, "release_core" empties it.
class orlo_user_info {
public:
    virtual ~orlo_user_info() = default;
    Json::Value value;
};

struct orlo_core_config {
    std::string api_host;  // "https://host:port"
    api_identity identity;
    api_clock clock;                           // empty: the system clock
    std::shared_ptr<api_transport> transport;  // empty: http_transport
};

class orlo_core final : public msg_routine_client {
public:
    // Built from the settings and this machine (api/api_defaults.h).
    orlo_core();
    explicit orlo_core(orlo_core_config config);
    ~orlo_core() override;

    // The dispatcher: parses one routed message and runs its handler.
    void on_message(const std::string& text) override;

    api_credentials credentials() const;
    const request_builder& requests() const { return builder_; }
    orlo_filelist_cache& file_cache() { return file_cache_; }

    // Request functions: api_ok, api_unreadable, api_exchange_failed (or
    // api_nothing_to_ask where said).
    int api_login(api_response& out, const std::string& username, const std::string& password);
    int api_bind(api_response& out, const std::string& captcha, const std::string& phone,
                 const std::string& temp_token);
    int api_validate_phone(api_response& out, const std::string& captcha, const std::string& phone,
                           const std::string& temp_token);
    int api_quick_login(api_response& out, const std::string& captcha, const std::string& phone);
    int api_third_login(api_response& out, const std::string& token);
    int api_third_bind(api_response& out, const std::string& captcha, const std::string& phone,
                       const std::string& token);
    int api_web_login_token(api_response& out);
    int api_get_qr_code(api_response& out);
    int api_get_qr_code_info(api_response& out, const std::string& qr_code);
    int api_get_mobile_auth_code(api_response& out, int32_t type, const std::string& phone,
                                 const std::string& temp_token, int32_t user_id);
    int api_set_l2_pwd(api_response& out, const std::string& captcha, const std::string& password);
    int api_update_l2_pwd(api_response& out, const std::string& password, const std::string& password_old);
    int api_latest_version(api_response& out, const std::string& current_version);
    int api_activity_config(api_response& out);
    // api_nothing_to_ask when both lists are empty.
    int api_image_view_url(api_response& out, const std::vector<std::string>& file_sids,
                           const std::vector<std::string>& file_uids, int32_t model);

    // One exchange of a built call, its answer read into out.
    int perform(const api_call& call, api_response& out);

private:
    struct route;
    using handler = void (orlo_core::*)(const route&, const std::string& sender, const Json::Value& user_data,
                                        const Json::Value& param);
    struct route {
        std::string_view name;
        std::string_view reply;
        const char* failure_text;  // null: never replies
        bool guarded;              // no request and no reply when "param" is empty
        handler run;               // null: known name, not handled by this build
    };
    static const route* find_route(std::string_view name);
    static const route k_routes[];

    void dispatch(const Json::Value& message);
    void reply(const route& r, const std::string& sender, const Json::Value& user_data, Json::Value param);
    void reply_result(const route& r, const std::string& sender, const Json::Value& user_data, int result,
                      const api_response& response);

    void on_account_login(const route&, const std::string&, const Json::Value&, const Json::Value&);
    void on_bind_login(const route&, const std::string&, const Json::Value&, const Json::Value&);
    void on_validate_login(const route&, const std::string&, const Json::Value&, const Json::Value&);
    void on_quick_login(const route&, const std::string&, const Json::Value&, const Json::Value&);
    void on_third_login(const route&, const std::string&, const Json::Value&, const Json::Value&);
    void on_bind_third_login(const route&, const std::string&, const Json::Value&, const Json::Value&);
    void on_get_sso_token(const route&, const std::string&, const Json::Value&, const Json::Value&);
    void on_get_qr_code(const route&, const std::string&, const Json::Value&, const Json::Value&);
    void on_query_qr_code_status(const route&, const std::string&, const Json::Value&, const Json::Value&);
    void on_get_sms_captcha(const route&, const std::string&, const Json::Value&, const Json::Value&);
    void on_set_l2_pswd(const route&, const std::string&, const Json::Value&, const Json::Value&);
    void on_change_l2_pswd(const route&, const std::string&, const Json::Value&, const Json::Value&);
    void on_set_auth(const route&, const std::string&, const Json::Value&, const Json::Value&);
    void on_release_core(const route&, const std::string&, const Json::Value&, const Json::Value&);
    void on_clear_all_file_cache(const route&, const std::string&, const Json::Value&, const Json::Value&);
    void on_check_update(const route&, const std::string&, const Json::Value&, const Json::Value&);
    void on_get_ad(const route&, const std::string&, const Json::Value&, const Json::Value&);
    void on_preview(const route&, const std::string&, const Json::Value&, const Json::Value&);
    void on_parse_bt_file(const route&, const std::string&, const Json::Value&, const Json::Value&);

    // Delivery: two workers take messages one at a time. Taking a message and
    // applying a credential change happen under one lock, so a request taken
    // after "set_auth" or "release_core" always sees what they set.
    void worker_thread();
    void take_and_handle();
    void stop_delivery();

    api_credentials credentials_;
    mutable CFastLock credentials_lock_;
    orlo_user_info user_info_;
    orlo_filelist_cache file_cache_;
    std::string api_host_;
    request_builder builder_;
    std::shared_ptr<api_transport> transport_;

    std::mutex intake_lock_;
    std::thread workers_[2];
    std::atomic<bool> stopping_{false};
    std::mutex sleep_mutex_;
    std::condition_variable sleep_cv_;
};
