// Account data and listings, with the cache of listing pages.
#include "api/orlo_core.h"

#include "orlo_core_params.h"

#include "runtime/json_helpers.h"
#include "runtime/log.h"

using orlo_params::int32_member;

namespace {

// The cache key of a type view; types without one are never cached.
std::string type_key(int32_t type) {
    // Maps a numeric type to its cache key. Type 5 and any value outside 0..6 give the empty
    // string.
    switch (type) {
        case 0:
            return "other";
        case 1:
            return "image";
        case 2:
            return "document";
        case 3:
            return "video";
        case 4:
            return "music";
        case 6:
            return "app";
        default:
            return {};
    }
}

std::string number(int64_t value) {
    // int32 arguments widen to int64 here, so every numeric parameter is sent as plain decimal
    // text.
    return std::to_string(value);
}

}  // namespace

// ---- request functions

int orlo_core::send_unsigned(api_response& out, const std::string& path, const std::vector<api_pair>& pairs) {
    // Every request function in both files goes through this call, with the current credentials()
    // read on each call.
    try {
        return perform(builder_.unsigned_call(path, credentials(), pairs), out);
    } catch (...) {
        // Any exception from building or performing the call becomes api_unreadable, so handlers
        // only ever see a result code.
        return api_unreadable;
    }
}

int orlo_core::api_user_get(api_response& out) {
    return send_unsigned(out, "/user/get", {});
}

int orlo_core::api_user_hide_info(api_response& out) {
    return send_unsigned(out, "/user/hideInfo", {});
}

int orlo_core::api_user_quota(api_response& out) {
    return send_unsigned(out, "/quota/user/get", {});
}

int orlo_core::api_resource_info(api_response& out, const std::string& res_id, const std::string& res_type) {
    // Only the exact texts "file" and "folder" are accepted. Any other res_type returns
    // api_unreadable without a request, unlike api_rename, which treats any non-"file" type as a
    // folder.
    if (res_type == "file") return send_unsigned(out, "/fs/fileInfo", {{"file_id", res_id}});
    if (res_type == "folder") return send_unsigned(out, "/fs/dir/info", {{"dir_id", res_id}});
    return api_unreadable;
}

int orlo_core::api_dir_resources(api_response& out, const std::string& parent_id, int32_t page, int32_t limit,
                                 const std::string& order, int32_t desc, int32_t model) {
    return send_unsigned(out, "/fs/dir/resources",
                         {{"parent_id", parent_id},
                          {"page", number(page)},
                          {"limit", number(limit)},
                          {"order", order},
                          {"desc", number(desc)},
                          {"model", number(model)}});
}

int orlo_core::api_dir_list(api_response& out, const std::string& parent_id, int32_t page, int32_t limit) {
    return send_unsigned(out, "/fs/dir/list",
                         {{"parent_id", parent_id}, {"page", number(page)}, {"limit", number(limit)}});
}

int orlo_core::api_resource_type_list(api_response& out, const type_list_query& q) {
    // The query struct carries every field. The snapshot times are sent exactly as the strings
    // given, possibly empty.
    return send_unsigned(out, "/fs/resource/type/list",
                         {{"page", number(q.page)},
                          {"limit", number(q.limit)},
                          {"parent_id", q.parent_id},
                          {"type", number(q.type)},
                          {"order", q.order},
                          {"desc", number(q.desc)},
                          {"model", number(q.model)},
                          {"snap_begin_time", q.snap_begin_time},
                          {"snap_end_time", q.snap_end_time}});
}

int orlo_core::api_collect_list(api_response& out, int32_t page, int32_t limit, const std::string& order,
                                int32_t desc, int32_t model) {
    return send_unsigned(out, "/fs/collect/list",
                         {{"page", number(page)},
                          {"limit", number(limit)},
                          {"order", order},
                          {"desc", number(desc)},
                          {"model", number(model)}});
}

int orlo_core::api_recent_view_list(api_response& out, int32_t page, int32_t limit) {
    return send_unsigned(out, "/fs/recentView/list", {{"page", number(page)}, {"limit", number(limit)}});
}

int orlo_core::api_recycle_list(api_response& out, int32_t page, int32_t limit, const std::string& order,
                                int32_t desc) {
    return send_unsigned(
        out, "/fs/recycle/list",
        {{"page", number(page)}, {"limit", number(limit)}, {"order", order}, {"desc", number(desc)}});
}

int orlo_core::api_search(api_response& out, const std::string& name, int32_t page, int32_t limit,
                          const std::string& order, int32_t desc) {
    return send_unsigned(out, "/fs/search/resources",
                         {{"name", name},
                          {"page", number(page)},
                          {"limit", number(limit)},
                          {"order", order},
                          {"desc", number(desc)}});
}

int orlo_core::api_user_file_hide(api_response& out, const std::string& l2_pwd, int64_t hidden) {
    // "hidden" is sent as 64-bit decimal text, alongside the l2_pwd value.
    return send_unsigned(out, "/user/fileHide", {{"l2_pwd", l2_pwd}, {"hidden", number(hidden)}});
}

// ---- listing pages

Json::Value orlo_core::cached_page(const std::string& key, int32_t page) {
    // Element 0 holds the placeholder, which is no page.
    if (page <= 0) return {};
    // page is known to be at least 1 here, so the cast to unsigned cannot wrap.
    return file_cache_.get_page(key, static_cast<uint32_t>(page));
}

Json::Value orlo_core::listing_page(const route& r, const std::string& key, int32_t page, cache_use use,
                                    store_rule rule, const page_fetch& fetch) {
    // Only read_and_store looks at the cache. The store_only (refresh) and none modes always
    // fetch.
    if (use == cache_use::read_and_store) {
        Json::Value hit = cached_page(key, page);
        // A null value counts as a miss. This includes the null that cached_page returns for page
        // 0 or a negative page.
        if (!hit.isNull()) return hit;
    }
    api_response response;
    // fetch receives only the page number; the lambdas capture the other query values.
    const int result = fetch(response, page);
    // The reply param is built on every result, with r.failure_text used for the failed cases.
    Json::Value param = make_reply_param(result, response, r.failure_text);
    // The result must be api_ok. With on_success the server code must also equal k_code_success;
    // with on_any_answer an answered error page is stored too.
    const bool store =
        result == api_ok && (rule == store_rule::on_any_answer || response.code == k_code_success);
    // The stored value is the finished reply param, so a later hit replays exactly the same reply.
    // Mode none never stores.
    if (use != cache_use::none && store) file_cache_.put_page(key, static_cast<uint32_t>(page), param);
    return param;
}

void orlo_core::refresh_listing(const route& r, const std::string& sender, const Json::Value& user_data,
                                const std::string& key, store_rule rule, const page_fetch& fetch) {
    // The count includes element 0. For example, pages 1..3 stored give a count of 4, which erases
    // the key and refetches pages 1 to 3.
    const uint32_t count = file_cache_.page_count(key);
    if (count > 0) file_cache_.erase(key);
    // With nothing cached, only page 1 is fetched. A count of 1 gives last 0, so the loop fetches
    // nothing and sends no reply.
    const uint32_t last = count > 0 ? count - 1 : 1;
    for (uint32_t page = 1; page <= last; ++page) {
        // Each refetched page is sent as its own reply, in page order, and is stored again through
        // store_only.
        reply(r, sender, user_data,
              listing_page(r, key, static_cast<int32_t>(page), cache_use::store_only, rule, fetch));
    }
}

// ---- handlers

void orlo_core::on_get_user_info(const route& r, const std::string& sender, const Json::Value& user_data,
                                 const Json::Value&) {
    api_response response;
    const int result = api_user_get(response);
    reply_result(r, sender, user_data, result, response);
}

void orlo_core::on_check_user_l2(const route& r, const std::string& sender, const Json::Value& user_data,
                                 const Json::Value&) {
    api_response response;
    const int result = api_user_hide_info(response);
    reply_result(r, sender, user_data, result, response);
}

void orlo_core::on_get_user_quota(const route& r, const std::string& sender, const Json::Value& user_data,
                                  const Json::Value&) {
    api_response response;
    const int result = api_user_quota(response);
    reply_result(r, sender, user_data, result, response);
}

void orlo_core::on_get_resource_info(const route& r, const std::string& sender, const Json::Value& user_data,
                                     const Json::Value& param) {
    api_response response;
    const int result =
        api_resource_info(response, json_get_string(param, "res_id"), json_get_string(param, "res_type"));
    reply_result(r, sender, user_data, result, response);
}

void orlo_core::on_enum_remote_files(const route& r, const std::string& sender, const Json::Value& user_data,
                                     const Json::Value& param) {
    const std::string parent_id = json_get_string(param, "parent_id");
    const int32_t page = int32_member(param, "page");
    const int32_t limit = int32_member(param, "limit");
    const std::string order = json_get_string(param, "order");
    const int32_t desc = int32_member(param, "desc");
    const int32_t model = int32_member(param, "model");
    // type and use_cache come from user_data, not param. use_cache stays true unless user_data
    // overrides it.
    const std::string type = json_get_string(user_data, "type");
    bool use_cache = true;
    json_get_bool("use_cache", user_data, use_cache);

    Json::Value result_param;
    if (type == "all") {
        // The cache key is the parent_id itself, which is why item operations erase folder ids as
        // keys.
        result_param =
            listing_page(r, parent_id, page, use_cache ? cache_use::read_and_store : cache_use::none,
                         store_rule::on_success, [&](api_response& out, int32_t p) {
                             return api_dir_resources(out, parent_id, p, limit, order, desc, model);
                         });
    } else if (type == "folders") {
        // The folder pickers' tree: never cached.
        api_response response;
        // A folder-only listing is fetched fresh every time and never touches the cache.
        const int result = api_dir_list(response, parent_id, page, limit);
        result_param = make_reply_param(result, response, r.failure_text);
    }
    // A type other than "all" or "folders" replies with an empty Json::Value and sends no request.
    reply(r, sender, user_data, std::move(result_param));
}

void orlo_core::on_flush_remote_files(const route& r, const std::string& sender, const Json::Value& user_data,
                                      const Json::Value& param) {
    const std::string parent_id = json_get_string(param, "parent_id");
    const int32_t limit = int32_member(param, "limit");
    const std::string order = json_get_string(param, "order");
    const int32_t desc = int32_member(param, "desc");
    const int32_t model = int32_member(param, "model");
    // A refresh ignores any "page" in param; refresh_listing chooses the pages from what the cache
    // holds.
    refresh_listing(r, sender, user_data, parent_id, store_rule::on_success,
                    [&](api_response& out, int32_t p) {
                        return api_dir_resources(out, parent_id, p, limit, order, desc, model);
                    });
}

namespace {

// Reads every type-list field from param. q.page is the starting page, which the lambdas below
// overwrite.
orlo_core::type_list_query read_type_query(const Json::Value& param) {
    orlo_core::type_list_query q;
    q.page = int32_member(param, "page");
    q.limit = int32_member(param, "limit");
    q.parent_id = json_get_string(param, "parent_id");
    q.type = int32_member(param, "type");
    q.order = json_get_string(param, "order");
    q.desc = int32_member(param, "desc");
    q.model = int32_member(param, "model");
    q.snap_begin_time = json_get_string(param, "snap_begin_time");
    q.snap_end_time = json_get_string(param, "snap_end_time");
    return q;
}

}  // namespace

void orlo_core::on_enum_remote_files_by_type(const route& r, const std::string& sender,
                                             const Json::Value& user_data, const Json::Value& param) {
    type_list_query q = read_type_query(param);
    reply(r, sender, user_data,
          listing_page(r, type_key(q.type), q.page, cache_use::read_and_store, store_rule::on_success,
                       [&](api_response& out, int32_t p) {
                           // q is captured by reference, and its page is set to each requested p,
                           // because api_resource_type_list takes the page from q.
                           q.page = p;
                           return api_resource_type_list(out, q);
                       }));
}

void orlo_core::on_flush_remote_files_by_type(const route& r, const std::string& sender,
                                              const Json::Value& user_data, const Json::Value& param) {
    type_list_query q = read_type_query(param);
    refresh_listing(r, sender, user_data, type_key(q.type), store_rule::on_success,
                    [&](api_response& out, int32_t p) {
                        // Across a refresh q.page steps through 1..last, so each fetch asks for
                        // the page being refreshed.
                        q.page = p;
                        return api_resource_type_list(out, q);
                    });
}

void orlo_core::on_search_resource(const route& r, const std::string& sender, const Json::Value& user_data,
                                   const Json::Value& param) {
    api_response response;
    // Search results go straight to the reply and are never cached.
    const int result = api_search(response, json_get_string(param, "name"), int32_member(param, "page"),
                                  int32_member(param, "limit"), json_get_string(param, "order"),
                                  int32_member(param, "desc"));
    reply_result(r, sender, user_data, result, response);
}

void orlo_core::on_show_private(const route& r, const std::string& sender, const Json::Value& user_data,
                                const Json::Value& param) {
    api_response response;
    // The "l2_password" member is sent as l2_pwd, and "hidden" is read as 64-bit.
    const int result =
        api_user_file_hide(response, json_get_string(param, "l2_password"), json_get_int64("hidden", param));
    reply_result(r, sender, user_data, result, response);
}

// Favourites, history and the recycle bin keep every answered page, whatever
// its code, until a refresh or an item operation drops it.

void orlo_core::on_enum_remote_favorite(const route& r, const std::string& sender,
                                        const Json::Value& user_data, const Json::Value& param) {
    const int32_t limit = int32_member(param, "limit");
    const std::string order = json_get_string(param, "order");
    const int32_t desc = int32_member(param, "desc");
    const int32_t model = int32_member(param, "model");
    // All favourite pages share the key "favorite" whatever limit, order, desc or model is asked,
    // so a cached page answers any later query for that page number.
    reply(r, sender, user_data,
          listing_page(r, "favorite", int32_member(param, "page"), cache_use::read_and_store,
                       store_rule::on_any_answer, [&](api_response& out, int32_t p) {
                           return api_collect_list(out, p, limit, order, desc, model);
                       }));
}

void orlo_core::on_flush_remote_favorite(const route& r, const std::string& sender,
                                         const Json::Value& user_data, const Json::Value& param) {
    const int32_t limit = int32_member(param, "limit");
    const std::string order = json_get_string(param, "order");
    const int32_t desc = int32_member(param, "desc");
    const int32_t model = int32_member(param, "model");
    // Uses the same on_any_answer rule as reading, so refreshed error pages are stored too.
    refresh_listing(
        r, sender, user_data, "favorite", store_rule::on_any_answer,
        [&](api_response& out, int32_t p) { return api_collect_list(out, p, limit, order, desc, model); });
}

void orlo_core::on_enum_remote_history(const route& r, const std::string& sender,
                                       const Json::Value& user_data, const Json::Value& param) {
    const int32_t limit = int32_member(param, "limit");
    // History pages share the key "history"; only limit varies the request.
    reply(r, sender, user_data,
          listing_page(r, "history", int32_member(param, "page"), cache_use::read_and_store,
                       store_rule::on_any_answer,
                       [&](api_response& out, int32_t p) { return api_recent_view_list(out, p, limit); }));
}

void orlo_core::on_flush_remote_history(const route& r, const std::string& sender,
                                        const Json::Value& user_data, const Json::Value& param) {
    const int32_t limit = int32_member(param, "limit");
    // Refetches every cached "history" page with the limit given now, not the one that first
    // filled the cache.
    refresh_listing(r, sender, user_data, "history", store_rule::on_any_answer,
                    [&](api_response& out, int32_t p) { return api_recent_view_list(out, p, limit); });
}

void orlo_core::on_enum_remote_recycle(const route& r, const std::string& sender,
                                       const Json::Value& user_data, const Json::Value& param) {
    const int32_t limit = int32_member(param, "limit");
    const std::string order = json_get_string(param, "order");
    const int32_t desc = int32_member(param, "desc");
    // Recycle pages share the key "recycle", which the recycle-bin item operations erase after an
    // answered request.
    reply(r, sender, user_data,
          listing_page(
              r, "recycle", int32_member(param, "page"), cache_use::read_and_store, store_rule::on_any_answer,
              [&](api_response& out, int32_t p) { return api_recycle_list(out, p, limit, order, desc); }));
}

void orlo_core::on_flush_remote_recycle(const route& r, const std::string& sender,
                                        const Json::Value& user_data, const Json::Value& param) {
    const int32_t limit = int32_member(param, "limit");
    const std::string order = json_get_string(param, "order");
    const int32_t desc = int32_member(param, "desc");
    // Refreshes the "recycle" pages with the current order and desc, storing each answered page
    // whatever its code.
    refresh_listing(
        r, sender, user_data, "recycle", store_rule::on_any_answer,
        [&](api_response& out, int32_t p) { return api_recycle_list(out, p, limit, order, desc); });
}
