// orlo_core: the client's gateway to the service's API.
//
// Other components send it routed messages under the name "orlo_core"; it
// turns each into one API call (signed or with the auth pairs), reduces the
// answer to "code", "msg" and "data" and posts the reply to the sender. Every
// reply carries "user_data": the request's when that was an object, else null.
// A failed exchange or an unreadable answer replies "60000" with the
// operation's failure text. It keeps the signed-in user's credentials between
// "set_auth" and "release_core" and owns the listing cache.
//
// Listing pages ("enum_" messages) are answered from the cache when it holds
// them; a "flush_" message fetches every cached page of its listing again and
// replies once per page. Item operations drop the pages they make stale.
#pragma once

#include "api/api_request.h"
#include "api/api_response.h"
#include "api/orlo_filelist_cache.h"
#include "runtime/fast_lock.h"
#include "runtime/msg_routine.h"

#include <json/json.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// One HTTP exchange; 0 when it succeeded with status 200, with the body in out.
class api_transport {
public:
    virtual ~api_transport() = default;
    virtual int post(const std::string& url, const std::string& body, std::string& out) = 0;
    virtual int get(const std::string& url, std::string& out) = 0;
    // Why this thread's last failed exchange failed, for the log; empty when unknown.
    virtual std::string failure() const { return {}; }
    // A request that changes the service's state: never repeated once it may have reached it.
    virtual int post_change(const std::string& url, const std::string& body, std::string& out) {
        return post(url, body, out);
    }
    // The same for a GET (the QR status query, which hands out a session once).
    virtual int get_change(const std::string& url, std::string& out) { return get(url, out); }
};

// A new http_client for every exchange, so no cookie or connection passes on.
class http_transport final : public api_transport {
public:
    int post(const std::string& url, const std::string& body, std::string& out) override;
    int get(const std::string& url, std::string& out) override;
    std::string failure() const override;
    int post_change(const std::string& url, const std::string& body, std::string& out) override;
    int get_change(const std::string& url, std::string& out) override;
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

    // Account data and listings.
    int api_user_get(api_response& out);
    int api_user_hide_info(api_response& out);
    int api_user_quota(api_response& out);
    // api_unreadable without an exchange unless res_type is "file" or "folder".
    int api_resource_info(api_response& out, const std::string& res_id, const std::string& res_type);
    int api_dir_resources(api_response& out, const std::string& parent_id, int32_t page, int32_t limit,
                          const std::string& order, int32_t desc, int32_t model);
    int api_dir_list(api_response& out, const std::string& parent_id, int32_t page, int32_t limit);
    struct type_list_query {
        int32_t page = 0;
        int32_t limit = 0;
        std::string parent_id;
        int32_t type = 0;
        std::string order;
        int32_t desc = 0;
        int32_t model = 0;
        std::string snap_begin_time;
        std::string snap_end_time;
    };
    int api_resource_type_list(api_response& out, const type_list_query& query);
    int api_collect_list(api_response& out, int32_t page, int32_t limit, const std::string& order,
                         int32_t desc, int32_t model);
    int api_recent_view_list(api_response& out, int32_t page, int32_t limit);
    int api_recycle_list(api_response& out, int32_t page, int32_t limit, const std::string& order,
                         int32_t desc);
    int api_search(api_response& out, const std::string& name, int32_t page, int32_t limit,
                   const std::string& order, int32_t desc);
    int api_user_file_hide(api_response& out, const std::string& l2_pwd, int64_t hidden);

    // Item operations. Those taking id lists answer api_nothing_to_ask, without
    // an exchange, when the lists they need join to the empty text.
    int api_resource_delete(api_response& out, const std::vector<std::string>& file_ids,
                            const std::vector<std::string>& dir_ids);
    int api_mkdir(api_response& out, const std::string& parent_id, const std::string& name,
                  bool conflict_check);
    int api_rename(api_response& out, const std::string& res_id, const std::string& name,
                   const std::string& res_type);
    int api_remove(api_response& out, const std::string& parent_id, const std::vector<std::string>& file_ids,
                   const std::vector<std::string>& dir_ids);
    int api_copy(api_response& out, const std::string& parent_id, const std::vector<std::string>& file_ids,
                 const std::vector<std::string>& dir_ids);
    int api_file_hide(api_response& out, const std::vector<std::string>& file_ids,
                      const std::vector<std::string>& dir_ids, int32_t hidden);
    // api_unreadable without an exchange unless favorite is 1 (add) or 0 (remove).
    int api_collect(api_response& out, const std::vector<std::string>& file_ids,
                    const std::vector<std::string>& dir_ids, int32_t favorite);
    int api_recent_view_cancel(api_response& out, const std::vector<std::string>& file_ids);
    int api_recent_view_cancel_all(api_response& out);
    int api_recycle_delete(api_response& out, const std::vector<std::string>& file_ids,
                           const std::vector<std::string>& dir_ids);
    int api_recycle_clean(api_response& out);
    int api_recycle_restore(api_response& out, const std::string& parent_id,
                            const std::vector<std::string>& resource_ids);

    // Transfer calls.
    int api_download_url(api_response& out, const std::vector<std::string>& file_ids,
                         const std::vector<std::string>& dir_ids);
    int api_upload_initialize_v2(api_response& out, const std::string& parent_id, const std::string& name,
                                 int64_t size, const std::string& hash, const std::string& sample_hash,
                                 int32_t model);
    int api_upload_initialize_init(api_response& out, const std::string& parent_id, const std::string& name,
                                   int64_t size, int32_t model);
    int api_upload_initialize_upt(api_response& out, const std::string& parent_id, const std::string& name,
                                  int64_t size, const std::string& file_sid, const std::string& file_uid,
                                  const std::string& hash, const std::string& sample_hash, int32_t model);
    int api_upload_complete(api_response& out, const std::string& parent_id, const std::string& name,
                            const std::string& file_uid, const std::string& file_sid, int64_t size,
                            const std::string& server_code, const std::string& hash,
                            const std::string& sample_hash);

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

    // Applies "set_auth" and "release_core" as they are taken from the queue,
    // so a request taken after one of them always sees what it set.
    bool on_message_taken(const std::string& text) override;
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

    void on_get_user_info(const route&, const std::string&, const Json::Value&, const Json::Value&);
    void on_check_user_l2(const route&, const std::string&, const Json::Value&, const Json::Value&);
    void on_get_user_quota(const route&, const std::string&, const Json::Value&, const Json::Value&);
    void on_get_resource_info(const route&, const std::string&, const Json::Value&, const Json::Value&);
    void on_enum_remote_files(const route&, const std::string&, const Json::Value&, const Json::Value&);
    void on_flush_remote_files(const route&, const std::string&, const Json::Value&, const Json::Value&);
    void on_enum_remote_files_by_type(const route&, const std::string&, const Json::Value&,
                                      const Json::Value&);
    void on_flush_remote_files_by_type(const route&, const std::string&, const Json::Value&,
                                       const Json::Value&);
    void on_search_resource(const route&, const std::string&, const Json::Value&, const Json::Value&);
    void on_show_private(const route&, const std::string&, const Json::Value&, const Json::Value&);
    void on_enum_remote_favorite(const route&, const std::string&, const Json::Value&, const Json::Value&);
    void on_flush_remote_favorite(const route&, const std::string&, const Json::Value&, const Json::Value&);
    void on_enum_remote_history(const route&, const std::string&, const Json::Value&, const Json::Value&);
    void on_flush_remote_history(const route&, const std::string&, const Json::Value&, const Json::Value&);
    void on_enum_remote_recycle(const route&, const std::string&, const Json::Value&, const Json::Value&);
    void on_flush_remote_recycle(const route&, const std::string&, const Json::Value&, const Json::Value&);

    void on_delete_items(const route&, const std::string&, const Json::Value&, const Json::Value&);
    void on_new_directory(const route&, const std::string&, const Json::Value&, const Json::Value&);
    void on_rename(const route&, const std::string&, const Json::Value&, const Json::Value&);
    void on_move(const route&, const std::string&, const Json::Value&, const Json::Value&);
    void on_copy(const route&, const std::string&, const Json::Value&, const Json::Value&);
    void on_hide_items(const route&, const std::string&, const Json::Value&, const Json::Value&);
    void on_favorite_items(const route&, const std::string&, const Json::Value&, const Json::Value&);
    void on_delete_history_items(const route&, const std::string&, const Json::Value&, const Json::Value&);
    void on_clear_history(const route&, const std::string&, const Json::Value&, const Json::Value&);
    void on_delete_recycle_items(const route&, const std::string&, const Json::Value&, const Json::Value&);
    void on_clear_recycle(const route&, const std::string&, const Json::Value&, const Json::Value&);
    void on_recovery_recycle_items(const route&, const std::string&, const Json::Value&, const Json::Value&);

    void on_query_download_url(const route&, const std::string&, const Json::Value&, const Json::Value&);
    void on_pre_upload_small_file(const route&, const std::string&, const Json::Value&, const Json::Value&);
    void on_pre_upload_large_file(const route&, const std::string&, const Json::Value&, const Json::Value&);
    void on_fast_upload(const route&, const std::string&, const Json::Value&, const Json::Value&);
    void on_upload_complete(const route&, const std::string&, const Json::Value&, const Json::Value&);

    // One unsigned exchange: the auth pairs, then pairs.
    int send_unsigned(api_response& out, const std::string& path, const std::vector<api_pair>& pairs);
    // A cached page, or null; page 0 is never a page.
    Json::Value cached_page(const std::string& key, int32_t page);
    // One page of a listing: the cached copy when use allows and there is one,
    // else the answer, stored under key by the listing's rule when use allows.
    using page_fetch = std::function<int(api_response&, int32_t page)>;
    enum class store_rule { on_success, on_any_answer };
    enum class cache_use { none, store_only, read_and_store };
    Json::Value listing_page(const route& r, const std::string& key, int32_t page, cache_use use,
                             store_rule rule, const page_fetch& fetch);
    // Drops the key's pages and fetches each page that was cached again (page 1
    // when none was), one reply per page.
    void refresh_listing(const route& r, const std::string& sender, const Json::Value& user_data,
                         const std::string& key, store_rule rule, const page_fetch& fetch);

    api_credentials credentials_;
    mutable CFastLock credentials_lock_;
    orlo_user_info user_info_;
    orlo_filelist_cache file_cache_;
    std::string api_host_;
    request_builder builder_;
    std::shared_ptr<api_transport> transport_;
};
