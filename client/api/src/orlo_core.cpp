/*
 * Serves the core's routed messages. Each message is parsed, its "msg" is looked up in k_routes,
 * and the route's handler runs with the sender, user_data and param. Handlers call api_* methods,
 * which build a call with builder_, pass it through perform and transport_, and reply with the
 * route's reply name and failure text. set_auth and release_core replace or clear the credentials
 * under credentials_lock_, and every signed request reads a snapshot of them through
 * credentials().
 */
#include "api/orlo_core.h"

#include "orlo_core_params.h"

#include "messages/orlo_core.h"
#include "runtime/http_client.h"
#include "runtime/json_helpers.h"
#include "runtime/log.h"
#include "runtime/settings.h"

namespace {

// Passed as the wait to every lock_scope on credentials_lock_.
constexpr uint32_t kLockWaitMs = 10000;

// Exchanges run on the router's workers, each logging its own failure.
thread_local std::string last_failure;

}  // namespace

// Each exchange uses a fresh http_client. Its failure text replaces this thread's last_failure
// after every call, successful ones too, so failure() reports only the latest exchange on the same
// thread; perform reads it right after the call for that reason.
int http_transport::post(const std::string& url, const std::string& body, std::string& out) {
    http_client client;
    const int result = client.post(url, body, out);
    last_failure = client.failure();
    return result;
}

int http_transport::post_change(const std::string& url, const std::string& body, std::string& out) {
    http_client client;
    const int result = client.post_change(url, body, out);
    last_failure = client.failure();
    return result;
}

int http_transport::get(const std::string& url, std::string& out) {
    http_client client;
    // A plain GET downloads the answer straight into out.
    const int result = client.download(url, http_write_to_string, &out);
    last_failure = client.failure();
    return result;
}

int http_transport::get_change(const std::string& url, std::string& out) {
    http_client client;
    const int result = client.get_change(url, out);
    last_failure = client.failure();
    return result;
}

// Reads the calling thread's value, so a call from another thread sees that thread's last exchange
// instead.
std::string http_transport::failure() const {
    return last_failure;
}

// The full message table.
const orlo_core::route orlo_core::k_routes[] = {
    {orlo_core_msg::account_login, orlo_core_msg::account_login_response, "登录失败", false,
     &orlo_core::on_account_login},
    {orlo_core_msg::bind_login, orlo_core_msg::bind_login_response, "绑定手机号（登录）失败", false,
     &orlo_core::on_bind_login},
    {orlo_core_msg::validate_login, orlo_core_msg::validate_login_response, "快捷登录失败", false,
     &orlo_core::on_validate_login},
    {orlo_core_msg::quick_login, orlo_core_msg::quick_login_response, "快捷登录失败", false,
     &orlo_core::on_quick_login},
    {orlo_core_msg::third_login, orlo_core_msg::third_login_response, "第三方登录失败", false,
     &orlo_core::on_third_login},
    {orlo_core_msg::bind_third_login, orlo_core_msg::bind_third_login_response, "第三方登录绑定失败", false,
     &orlo_core::on_bind_third_login},
    {orlo_core_msg::get_sso_token, orlo_core_msg::get_sso_token_response, "获取单点登录TOKEN失败", false,
     &orlo_core::on_get_sso_token},
    {orlo_core_msg::get_qr_code, orlo_core_msg::get_qr_code_response, "获取二维码失败", false,
     &orlo_core::on_get_qr_code},
    {orlo_core_msg::query_qr_code_status, orlo_core_msg::query_qr_code_status_response, "查询二维码状态失败",
     false, &orlo_core::on_query_qr_code_status},
    {orlo_core_msg::get_sms_captcha, orlo_core_msg::get_sms_captcha_response, "获取验证码失败", true,
     &orlo_core::on_get_sms_captcha},
    {orlo_core_msg::set_l2_pswd, orlo_core_msg::set_l2_pswd_response, "设置二级密码失败", true,
     &orlo_core::on_set_l2_pswd},
    {orlo_core_msg::change_l2_pswd, orlo_core_msg::change_l2_pswd_response, "更改二级密码失败", true,
     &orlo_core::on_change_l2_pswd},
    {orlo_core_msg::set_auth, "", nullptr, false, &orlo_core::on_set_auth},
    {orlo_core_msg::release_core, "", nullptr, false, &orlo_core::on_release_core},
    {orlo_core_msg::clear_all_file_cache, "", nullptr, false, &orlo_core::on_clear_all_file_cache},
    {orlo_core_msg::check_update, orlo_core_msg::check_update_response, "检查更新失败", true,
     &orlo_core::on_check_update},
    {orlo_core_msg::get_ad, orlo_core_msg::get_ad_response, "拉取广告配置失败", false, &orlo_core::on_get_ad},
    {orlo_core_msg::preview, orlo_core_msg::preview_response, "获取预览URL失败", true,
     &orlo_core::on_preview},
    {orlo_core_msg::parse_bt_file, orlo_core_msg::parse_bt_response, "解析种子文件失败", true,
     &orlo_core::on_parse_bt_file},
    {orlo_core_msg::get_user_info, orlo_core_msg::get_user_info_response, "获取用户信息失败", false,
     &orlo_core::on_get_user_info},
    {orlo_core_msg::check_user_l2, orlo_core_msg::check_user_l2_response, "获取用户信息失败", false,
     &orlo_core::on_check_user_l2},
    {orlo_core_msg::get_user_quota, orlo_core_msg::get_user_quota_response, "刷新用户空间失败", false,
     &orlo_core::on_get_user_quota},
    {orlo_core_msg::get_resource_info, orlo_core_msg::get_resource_info_response, "获取文件（夹）信息失败",
     false, &orlo_core::on_get_resource_info},
    {orlo_core_msg::enum_remote_files, orlo_core_msg::enum_remote_files_response, "查询目录失败", false,
     &orlo_core::on_enum_remote_files},
    {orlo_core_msg::flush_remote_files, orlo_core_msg::flush_remote_files_response, "刷新目录失败", false,
     &orlo_core::on_flush_remote_files},
    {orlo_core_msg::enum_remote_files_by_type, orlo_core_msg::enum_remote_files_by_type_response,
     "查询目录失败", false, &orlo_core::on_enum_remote_files_by_type},
    {orlo_core_msg::flush_remote_files_by_type, orlo_core_msg::flush_remote_files_by_type_response,
     "刷新目录失败", false, &orlo_core::on_flush_remote_files_by_type},
    {orlo_core_msg::search_resource, orlo_core_msg::search_resource_response, "搜索资源失败", true,
     &orlo_core::on_search_resource},
    {orlo_core_msg::show_private, orlo_core_msg::show_private_response, "显示隐藏文件（夹）失败", true,
     &orlo_core::on_show_private},
    {orlo_core_msg::enum_remote_favorite, orlo_core_msg::enum_remote_favorite_response, "获取收藏失败", true,
     &orlo_core::on_enum_remote_favorite},
    {orlo_core_msg::flush_remote_favorite, orlo_core_msg::flush_remote_favorite_response, "获取收藏失败",
     true, &orlo_core::on_flush_remote_favorite},
    {orlo_core_msg::enum_remote_history, orlo_core_msg::enum_remote_history_response, "获取访问历史失败",
     true, &orlo_core::on_enum_remote_history},
    {orlo_core_msg::flush_remote_history, orlo_core_msg::flush_remote_history_response, "获取浏览历史失败",
     true, &orlo_core::on_flush_remote_history},
    {orlo_core_msg::enum_remote_recycle, orlo_core_msg::enum_remote_recycle_response,
     "获取回收站文件列表失败", true, &orlo_core::on_enum_remote_recycle},
    {orlo_core_msg::flush_remote_recycle, orlo_core_msg::flush_remote_recycle_response,
     "刷新回收站文件列表失败", true, &orlo_core::on_flush_remote_recycle},
    {orlo_core_msg::delete_items, orlo_core_msg::delete_items_response, "删除文件（夹）失败", true,
     &orlo_core::on_delete_items},
    {orlo_core_msg::new_directory, orlo_core_msg::new_directory_response, "创建目录失败", true,
     &orlo_core::on_new_directory},
    {orlo_core_msg::rename, orlo_core_msg::rename_response, "重命名失败", true, &orlo_core::on_rename},
    {orlo_core_msg::move, orlo_core_msg::move_items_response, "移动文件（夹）失败", true,
     &orlo_core::on_move},
    {orlo_core_msg::copy, orlo_core_msg::copy_items_response, "复制文件（夹）失败", true,
     &orlo_core::on_copy},
    {orlo_core_msg::hide_items, orlo_core_msg::hide_items_response, "隐藏/显示文件（夹）失败", true,
     &orlo_core::on_hide_items},
    {orlo_core_msg::favorite_items, orlo_core_msg::favorite_items_response, "添加/取消收藏文件（夹）失败",
     true, &orlo_core::on_favorite_items},
    {orlo_core_msg::delete_history_items, orlo_core_msg::delete_history_items_response, "删除浏览记录失败",
     true, &orlo_core::on_delete_history_items},
    {orlo_core_msg::clear_history, orlo_core_msg::clear_history_response, "清空浏览记录失败", false,
     &orlo_core::on_clear_history},
    {orlo_core_msg::delete_recycle_items, orlo_core_msg::delete_recycle_items_response, "删除回收站文件失败",
     true, &orlo_core::on_delete_recycle_items},
    {orlo_core_msg::clear_recycle, orlo_core_msg::clear_recycle_response, "清空回收站失败", false,
     &orlo_core::on_clear_recycle},
    {orlo_core_msg::recovery_recycle_items, orlo_core_msg::recovery_recycle_items_response,
     "恢复回收站文件（夹）失败", true, &orlo_core::on_recovery_recycle_items},
    {orlo_core_msg::query_download_url, orlo_core_msg::query_download_url_response, "查询下载链接失败", true,
     &orlo_core::on_query_download_url},
    {orlo_core_msg::pre_upload_small_file, orlo_core_msg::pre_upload_small_file_response, "预上传失败", true,
     &orlo_core::on_pre_upload_small_file},
    {orlo_core_msg::pre_upload_large_file, orlo_core_msg::pre_upload_large_file_response, "预上传失败", true,
     &orlo_core::on_pre_upload_large_file},
    {orlo_core_msg::fast_upload, orlo_core_msg::fast_upload_response, "上传失败", true,
     &orlo_core::on_fast_upload},
    {orlo_core_msg::upload_complete, orlo_core_msg::upload_complete_response, "上传失败", true,
     &orlo_core::on_upload_complete},
};

// Linear scan of k_routes in table order; the first entry whose name matches wins, and an unknown
// name gives nullptr. Routes with an empty reply and no failure text (set_auth, release_core,
// clear_all_file_cache) belong to handlers that never reply.
const orlo_core::route* orlo_core::find_route(std::string_view name) {
    for (const route& r : k_routes) {
        if (r.name == name) return &r;
    }
    return nullptr;
}

// The transport falls back to http_transport when the config has none. start() comes last, once
// every member is built, since messages can be handled from then on.
orlo_core::orlo_core(orlo_core_config config)
    : msg_routine_client(orlo_core_msg::routing_name),
      api_host_(std::move(config.api_host)),
      builder_(std::move(config.identity), std::move(config.clock)),
      transport_(config.transport ? std::move(config.transport) : std::make_shared<http_transport>()) {
    start();
}

// stop() runs before the members are destroyed, while handlers could still reach them.
orlo_core::~orlo_core() {
    stop();
}

// Handles set_auth and release_core here and returns true for them; every other message returns
// false and goes on to on_message.
bool orlo_core::on_message_taken(const std::string& text) {
    // Most messages are neither: skip the parse for them.
    if (text.find(orlo_core_msg::set_auth) == std::string::npos &&
        text.find(orlo_core_msg::release_core) == std::string::npos)
        return false;
    try {
        Json::Value message;
        if (!json_parse(message, text) || !message.isObject()) return false;
        const std::string name = json_get_string(message, "msg");
        if (name != orlo_core_msg::set_auth && name != orlo_core_msg::release_core) return false;
        dispatch(message);
    } catch (...) {
        log_warning("orlo_core: a message was dropped by an exception");
    }
    // Also reached after a caught exception, so such a message still counts as taken.
    return true;
}

// Text that does not parse to an object is dropped with no reply and no log.
void orlo_core::on_message(const std::string& text) {
    try {
        Json::Value message;
        if (!json_parse(message, text) || !message.isObject()) return;
        dispatch(message);
    } catch (...) {
        log_warning("orlo_core: a message was dropped by an exception");
    }
}

// Several cases end with no reply at all: an unknown name, a route without a handler, a guarded
// route whose param orlo_params::is_empty reports empty, or a handler that throws. user_data and
// param come from json_get_object, and the route is passed on so handlers can reply with its
// names.
void orlo_core::dispatch(const Json::Value& message) {
    const std::string name = json_get_string(message, "msg");
    const route* r = find_route(name);
    if (!r || !r->run) return;
    const std::string sender = json_get_string(message, "sender");
    const Json::Value user_data = json_get_object("user_data", message);
    const Json::Value param = json_get_object("param", message);
    if (r->guarded && orlo_params::is_empty(param)) return;
    try {
        (this->*(r->run))(*r, sender, user_data, param);
    } catch (...) {
        log_warning("orlo_core: \"" + name + "\" ended by an exception, no reply");
    }
}

// user_data is echoed only when it is an object, and null otherwise. The reply goes to the
// original sender under the route's reply name.
void orlo_core::reply(const route& r, const std::string& sender, const Json::Value& user_data,
                      Json::Value param) {
    Json::Value message(Json::objectValue);
    message["msg"] = std::string(r.reply);
    message["param"] = std::move(param);
    message["user_data"] = user_data.isObject() ? user_data : Json::Value();
    post_message(sender, message);
}

// Failure text comes from the route, so each message reports its own text on failure.
void orlo_core::reply_result(const route& r, const std::string& sender, const Json::Value& user_data,
                             int result, const api_response& response) {
    reply(r, sender, user_data, make_reply_param(result, response, r.failure_text));
}

// Returns a copy made under the lock, so a request is built from one consistent set while set_auth
// or release_core may run on another worker.
api_credentials orlo_core::credentials() const {
    lock_scope hold(credentials_lock_, kLockWaitMs);
    return credentials_;
}

// ---- exchange

int orlo_core::perform(const api_call& call, api_response& out) {
    try {
        // The transport is chosen by two flags: get and whether the path changes service state. A
        // GET that changes state, for example, uses get_change.
        const std::string url = call.url(api_host_);
        std::string answer;
        const bool changes = changes_service_state(call.path);
        const int status =
            call.get  ? (changes ? transport_->get_change(url, answer) : transport_->get(url, answer))
            : changes ? transport_->post_change(url, call.text, answer)
                      : transport_->post(url, call.text, answer);
        // A nonzero status leaves out untouched and logs the transport's failure text, or the
        // status code when that text is empty.
        if (status != 0) {
            const std::string cause = transport_->failure();
            log_warning("orlo_core: exchange with " + call.path +
                        " failed: " + (cause.empty() ? "code " + std::to_string(status) : cause));
            return api_exchange_failed;
        }
        // Transport success can still end as api_unreadable if the body is not a non-empty JSON
        // object.
        const int result = read_api_answer(answer, out);
        if (result != api_ok) log_warning("orlo_core: unreadable answer from " + call.path);
        return result;
    } catch (...) {
        // Any throw while building the URL or reading the answer becomes api_unreadable, with no
        // log.
        return api_unreadable;
    }
}

// ---- request functions

int orlo_core::api_login(api_response& out, const std::string& username, const std::string& password) {
    // Each api_* wrapper also guards the building of the call (timestamp, encoding, signing), so a
    // throw there becomes api_unreadable instead of escaping to dispatch.
    try {
        return perform(builder_.login(username, password), out);
    } catch (...) {
        return api_unreadable;
    }
}

int orlo_core::api_bind(api_response& out, const std::string& captcha, const std::string& phone,
                        const std::string& temp_token) {
    try {
        return perform(builder_.bind(captcha, phone, temp_token), out);
    } catch (...) {
        return api_unreadable;
    }
}

int orlo_core::api_validate_phone(api_response& out, const std::string& captcha, const std::string& phone,
                                  const std::string& temp_token) {
    try {
        return perform(builder_.validate_phone(captcha, phone, temp_token), out);
    } catch (...) {
        return api_unreadable;
    }
}

int orlo_core::api_quick_login(api_response& out, const std::string& captcha, const std::string& phone) {
    try {
        return perform(builder_.quick_login(captcha, phone), out);
    } catch (...) {
        return api_unreadable;
    }
}

int orlo_core::api_third_login(api_response& out, const std::string& token) {
    try {
        return perform(builder_.third_login(token), out);
    } catch (...) {
        return api_unreadable;
    }
}

int orlo_core::api_third_bind(api_response& out, const std::string& captcha, const std::string& phone,
                              const std::string& token) {
    try {
        return perform(builder_.third_bind(captcha, phone, token), out);
    } catch (...) {
        return api_unreadable;
    }
}

int orlo_core::api_web_login_token(api_response& out) {
    try {
        // Built from a credentials snapshot; after release_core this carries empty ids and a zero
        // user_id.
        return perform(builder_.web_login_token(credentials()), out);
    } catch (...) {
        return api_unreadable;
    }
}

int orlo_core::api_get_qr_code(api_response& out) {
    try {
        return perform(builder_.get_qr_code(), out);
    } catch (...) {
        return api_unreadable;
    }
}

int orlo_core::api_get_qr_code_info(api_response& out, const std::string& qr_code) {
    try {
        return perform(builder_.get_qr_code_info(qr_code), out);
    } catch (...) {
        return api_unreadable;
    }
}

int orlo_core::api_get_mobile_auth_code(api_response& out, int32_t type, const std::string& phone,
                                        const std::string& temp_token, int32_t user_id) {
    try {
        return perform(builder_.get_mobile_auth_code(type, phone, temp_token, user_id), out);
    } catch (...) {
        return api_unreadable;
    }
}

int orlo_core::api_set_l2_pwd(api_response& out, const std::string& captcha, const std::string& password) {
    try {
        return perform(builder_.set_l2_pwd(credentials(), captcha, password), out);
    } catch (...) {
        return api_unreadable;
    }
}

int orlo_core::api_update_l2_pwd(api_response& out, const std::string& password,
                                 const std::string& password_old) {
    try {
        return perform(builder_.update_l2_pwd(credentials(), password, password_old), out);
    } catch (...) {
        return api_unreadable;
    }
}

int orlo_core::api_latest_version(api_response& out, const std::string& current_version) {
    try {
        return perform(builder_.latest_version(current_version), out);
    } catch (...) {
        return api_unreadable;
    }
}

int orlo_core::api_activity_config(api_response& out) {
    try {
        return perform(builder_.activity_config(), out);
    } catch (...) {
        return api_unreadable;
    }
}

int orlo_core::api_image_view_url(api_response& out, const std::vector<std::string>& file_sids,
                                  const std::vector<std::string>& file_uids, int32_t model) {
    try {
        // With no sids and no uids there is no exchange. The reply then carries k_code_failed and
        // this route's failure text, because make_reply_param treats every result but api_ok as a
        // failure.
        const auto call = builder_.image_view_url(credentials(), file_sids, file_uids, model);
        if (!call) return api_nothing_to_ask;
        return perform(*call, out);
    } catch (...) {
        return api_unreadable;
    }
}

// ---- handlers

void orlo_core::on_account_login(const route& r, const std::string& sender, const Json::Value& user_data,
                                 const Json::Value& param) {
    api_response response;
    // The message's "username" is sent as the login's passport.
    const int result =
        api_login(response, json_get_string(param, "username"), json_get_string(param, "password"));
    reply_result(r, sender, user_data, result, response);
}

void orlo_core::on_bind_login(const route& r, const std::string& sender, const Json::Value& user_data,
                              const Json::Value& param) {
    api_response response;
    const int result = api_bind(response, json_get_string(param, "captcha"), json_get_string(param, "phone"),
                                json_get_string(param, "temp_token"));
    reply_result(r, sender, user_data, result, response);
}

void orlo_core::on_validate_login(const route& r, const std::string& sender, const Json::Value& user_data,
                                  const Json::Value& param) {
    api_response response;
    const int result =
        api_validate_phone(response, json_get_string(param, "captcha"), json_get_string(param, "phone"),
                           json_get_string(param, "temp_token"));
    reply_result(r, sender, user_data, result, response);
}

void orlo_core::on_quick_login(const route& r, const std::string& sender, const Json::Value& user_data,
                               const Json::Value& param) {
    api_response response;
    const int result =
        api_quick_login(response, json_get_string(param, "captcha"), json_get_string(param, "phone"));
    reply_result(r, sender, user_data, result, response);
}

void orlo_core::on_third_login(const route& r, const std::string& sender, const Json::Value& user_data,
                               const Json::Value& param) {
    api_response response;
    const int result = api_third_login(response, json_get_string(param, "token"));
    reply_result(r, sender, user_data, result, response);
}

void orlo_core::on_bind_third_login(const route& r, const std::string& sender, const Json::Value& user_data,
                                    const Json::Value& param) {
    api_response response;
    const int result = api_third_bind(response, json_get_string(param, "captcha"),
                                      json_get_string(param, "phone"), json_get_string(param, "token"));
    reply_result(r, sender, user_data, result, response);
}

void orlo_core::on_get_sso_token(const route& r, const std::string& sender, const Json::Value& user_data,
                                 const Json::Value&) {
    api_response response;
    const int result = api_web_login_token(response);
    reply_result(r, sender, user_data, result, response);
}

void orlo_core::on_get_qr_code(const route& r, const std::string& sender, const Json::Value& user_data,
                               const Json::Value&) {
    api_response response;
    const int result = api_get_qr_code(response);
    reply_result(r, sender, user_data, result, response);
}

void orlo_core::on_query_qr_code_status(const route& r, const std::string& sender,
                                        const Json::Value& user_data, const Json::Value& param) {
    api_response response;
    const int result = api_get_qr_code_info(response, json_get_string(param, "qr_code"));
    reply_result(r, sender, user_data, result, response);
}

void orlo_core::on_get_sms_captcha(const route& r, const std::string& sender, const Json::Value& user_data,
                                   const Json::Value& param) {
    api_response response;
    // An unknown type builds an unsigned call with an empty body. Because the path is in the
    // changing list, that call still goes out through post_change.
    const int result =
        api_get_mobile_auth_code(response, json_get_int("type", param), json_get_string(param, "phone"),
                                 json_get_string(param, "temp_token"), json_get_int("user_id", param));
    reply_result(r, sender, user_data, result, response);
}

void orlo_core::on_set_l2_pswd(const route& r, const std::string& sender, const Json::Value& user_data,
                               const Json::Value& param) {
    api_response response;
    // The message's "l2_password" is sent as the service's "password" field.
    const int result =
        api_set_l2_pwd(response, json_get_string(param, "captcha"), json_get_string(param, "l2_password"));
    reply_result(r, sender, user_data, result, response);
}

void orlo_core::on_change_l2_pswd(const route& r, const std::string& sender, const Json::Value& user_data,
                                  const Json::Value& param) {
    api_response response;
    // "l2_password" becomes "password" and "old_l2_password" becomes "password_old".
    const int result = api_update_l2_pwd(response, json_get_string(param, "l2_password"),
                                         json_get_string(param, "old_l2_password"));
    reply_result(r, sender, user_data, result, response);
}

// No reply is sent. The new set is built outside the lock and only swapped in under it; "token"
// becomes access_token.
void orlo_core::on_set_auth(const route&, const std::string&, const Json::Value&, const Json::Value& param) {
    api_credentials next;
    next.open_id = json_get_string(param, "open_id");
    next.access_token = json_get_string(param, "token");
    next.user_id = json_get_int("user_id", param);
    lock_scope hold(credentials_lock_, kLockWaitMs);
    credentials_ = std::move(next);
}

void orlo_core::on_release_core(const route&, const std::string&, const Json::Value&, const Json::Value&) {
    // The file cache is cleared before credentials_lock_ is taken; the cached user info and the
    // credentials are then reset together under that lock.
    file_cache_.clear();
    lock_scope hold(credentials_lock_, kLockWaitMs);
    user_info_.value = Json::Value();
    credentials_ = api_credentials();
}

void orlo_core::on_clear_all_file_cache(const route&, const std::string&, const Json::Value&,
                                        const Json::Value&) {
    // Only the listing cache is cleared; the credentials and user info stay.
    file_cache_.clear();
}

void orlo_core::on_check_update(const route& r, const std::string& sender, const Json::Value& user_data,
                                const Json::Value& param) {
    api_response response;
    // Unsigned, so only the platform and the current version reach the service.
    const int result = api_latest_version(response, json_get_string(param, "current_version"));
    reply_result(r, sender, user_data, result, response);
}

void orlo_core::on_get_ad(const route& r, const std::string& sender, const Json::Value& user_data,
                          const Json::Value&) {
    api_response response;
    const int result = api_activity_config(response);
    reply_result(r, sender, user_data, result, response);
}

void orlo_core::on_preview(const route& r, const std::string& sender, const Json::Value& user_data,
                           const Json::Value& param) {
    api_response response;
    // Both lists come from the param; if both turn out empty, api_image_view_url asks nothing.
    const int result =
        api_image_view_url(response, orlo_params::text_elements(param, "file_sids"),
                           orlo_params::text_elements(param, "file_uids"), json_get_int("model", param));
    reply_result(r, sender, user_data, result, response);
}

// Being guarded, an empty param is dropped in dispatch before this runs; any other request gets
// k_code_failed and the route's failure text.
void orlo_core::on_parse_bt_file(const route& r, const std::string& sender, const Json::Value& user_data,
                                 const Json::Value&) {
    // Torrent files are not read by this client: every request fails alike.
    reply_result(r, sender, user_data, api_unreadable, api_response());
}
