// Item operations: delete, new folder, rename, move, copy, hide, favourites,
// history and recycle bin. Each answered request drops the listing pages the
// change makes stale.
#include "api/orlo_core.h"

#include "orlo_core_params.h"

#include "runtime/json_helpers.h"

#include <cstdint>

using orlo_params::join_ids;
using orlo_params::text_elements;

namespace {

// Says what a successful item request does to the listing-page cache: clear drops every page,
// erase_history drops only the "history" key and erase_recycle drops only the "recycle" key.
enum class cache_effect { clear, erase_history, erase_recycle };

}  // namespace

// ---- request functions

int orlo_core::api_resource_delete(api_response& out, const std::vector<std::string>& file_ids,
                                   const std::vector<std::string>& dir_ids) {
    // The id lists are joined into one string each, and the files list and the folders list travel
    // as separate parameters.
    const std::string files = join_ids(file_ids), dirs = join_ids(dir_ids);
    // If both joined lists come out empty, nothing is sent and api_nothing_to_ask is returned, so
    // the server never receives a request that names no item.
    if (files.empty() && dirs.empty()) return api_nothing_to_ask;
    return send_unsigned(out, "/fs/resource/delete", {{"file_ids", files}, {"dir_ids", dirs}});
}

int orlo_core::api_mkdir(api_response& out, const std::string& parent_id, const std::string& name,
                         bool conflict_check) {
    // conflictCheck is added only when asked for; when it is false the parameter is left out
    // rather than sent as "false".
    std::vector<api_pair> pairs{{"parent_id", parent_id}, {"name", name}};
    if (conflict_check) pairs.push_back({"conflictCheck", "true"});
    return send_unsigned(out, "/fs/mkdir", pairs);
}

int orlo_core::api_rename(api_response& out, const std::string& res_id, const std::string& name,
                          const std::string& res_type) {
    // Only the exact text "file" becomes type "2". Anything else, such as "folder", "File" or "",
    // is sent as "1".
    return send_unsigned(out, "/fs/rename",
                         {{"resource_id", res_id}, {"name", name}, {"type", res_type == "file" ? "2" : "1"}});
}

// Sends the items to /fs/remove under the destination parent_id. on_move uses this call, so it
// moves items rather than deleting them.
int orlo_core::api_remove(api_response& out, const std::string& parent_id,
                          const std::vector<std::string>& file_ids, const std::vector<std::string>& dir_ids) {
    const std::string files = join_ids(file_ids), dirs = join_ids(dir_ids);
    if (files.empty() && dirs.empty()) return api_nothing_to_ask;
    return send_unsigned(out, "/fs/remove",
                         {{"parent_id", parent_id}, {"file_ids", files}, {"dir_ids", dirs}});
}

int orlo_core::api_copy(api_response& out, const std::string& parent_id,
                        const std::vector<std::string>& file_ids, const std::vector<std::string>& dir_ids) {
    const std::string files = join_ids(file_ids), dirs = join_ids(dir_ids);
    if (files.empty() && dirs.empty()) return api_nothing_to_ask;
    return send_unsigned(out, "/fs/copy", {{"parent_id", parent_id}, {"file_ids", files}, {"dir_ids", dirs}});
}

int orlo_core::api_file_hide(api_response& out, const std::vector<std::string>& file_ids,
                             const std::vector<std::string>& dir_ids, int32_t hidden) {
    const std::string files = join_ids(file_ids), dirs = join_ids(dir_ids);
    if (files.empty() && dirs.empty()) return api_nothing_to_ask;
    return send_unsigned(out, "/fs/fileHide",
                         {{"file_ids", files}, {"dir_ids", dirs}, {"hidden", std::to_string(hidden)}});
}

int orlo_core::api_collect(api_response& out, const std::vector<std::string>& file_ids,
                           const std::vector<std::string>& dir_ids, int32_t favorite) {
    const std::string files = join_ids(file_ids), dirs = join_ids(dir_ids);
    if (files.empty() && dirs.empty()) return api_nothing_to_ask;
    // Any value other than 0 or 1 returns api_unreadable before a request is built. For example,
    // the -1 that on_favorite_items sets for a non-integer "favorite" ends here.
    if (favorite != 0 && favorite != 1) return api_unreadable;
    // A favorite of 1 adds the items to the favourites and 0 removes them. Both calls send the
    // same two parameters.
    return send_unsigned(out, favorite == 1 ? "/fs/collect/add" : "/fs/collect/cancel",
                         {{"file_ids", files}, {"dir_ids", dirs}});
}

int orlo_core::api_recent_view_cancel(api_response& out, const std::vector<std::string>& file_ids) {
    const std::string files = join_ids(file_ids);
    if (files.empty()) return api_nothing_to_ask;
    return send_unsigned(out, "/fs/recentView/cancel", {{"file_ids", files}});
}

int orlo_core::api_recent_view_cancel_all(api_response& out) {
    // Takes no ids and has no empty check, so it always sends a request.
    return send_unsigned(out, "/fs/recentView/cancelAll", {});
}

int orlo_core::api_recycle_delete(api_response& out, const std::vector<std::string>& file_ids,
                                  const std::vector<std::string>& dir_ids) {
    const std::string files = join_ids(file_ids), dirs = join_ids(dir_ids);
    if (files.empty() && dirs.empty()) return api_nothing_to_ask;
    return send_unsigned(out, "/fs/recycle/delete", {{"file_ids", files}, {"dir_ids", dirs}});
}

int orlo_core::api_recycle_clean(api_response& out) {
    return send_unsigned(out, "/fs/recycle/clean", {});
}

int orlo_core::api_recycle_restore(api_response& out, const std::string& parent_id,
                                   const std::vector<std::string>& resource_ids) {
    // Files and folders travel together in one resource_ids list. on_recovery_recycle_items merges
    // them before calling.
    const std::string ids = join_ids(resource_ids);
    if (ids.empty()) return api_nothing_to_ask;
    return send_unsigned(out, "/fs/recycle/restore", {{"parent_id", parent_id}, {"resource_ids", ids}});
}

// ---- handlers

namespace {

// The folder ids of "param"; their pages are dropped at once, whatever the
// request then does, since the folders are about to change or go away.
std::vector<std::string> folders_dropping_pages(const Json::Value& param, orlo_filelist_cache& cache) {
    // Folder ids are also the cache keys of their "all" listings. Each key is erased before the
    // request, so pages are gone even when the request fails or is never sent.
    std::vector<std::string> folders = text_elements(param, "folders");
    for (const auto& id : folders) cache.erase(id);
    return folders;
}

// Runs only after an api_ok result. That result means the request was answered, whatever
// response.code holds.
void apply(cache_effect effect, orlo_filelist_cache& cache) {
    switch (effect) {
        case cache_effect::clear:
            cache.clear();
            break;
        case cache_effect::erase_history:
            cache.erase("history");
            break;
        case cache_effect::erase_recycle:
            cache.erase("recycle");
            break;
    }
}

}  // namespace

void orlo_core::on_delete_items(const route& r, const std::string& sender, const Json::Value& user_data,
                                const Json::Value& param) {
    // The files are read from param before folders_dropping_pages runs. The folder pages are
    // dropped before the request goes out.
    const auto files = text_elements(param, "files");
    const auto folders = folders_dropping_pages(param, file_cache_);
    api_response response;
    const int result = api_resource_delete(response, files, folders);
    // Every cached listing is dropped, because a deleted item can appear in type views, favourites
    // and history as well as in its folder.
    if (result == api_ok) apply(cache_effect::clear, file_cache_);
    // A reply goes out on every path, including api_nothing_to_ask and failures, so the sender
    // always hears back.
    reply_result(r, sender, user_data, result, response);
}

void orlo_core::on_new_directory(const route& r, const std::string& sender, const Json::Value& user_data,
                                 const Json::Value& param) {
    // Starts false, so a missing or unreadable "conflict_check" leaves the flag unsent.
    bool conflict_check = false;
    json_get_bool("conflict_check", param, conflict_check);
    api_response response;
    const int result = api_mkdir(response, json_get_string(param, "parent_id"),
                                 json_get_string(param, "dir_name"), conflict_check);
    // A new folder changes its parent's listing and possibly type views, so the whole cache is
    // cleared.
    if (result == api_ok) apply(cache_effect::clear, file_cache_);
    reply_result(r, sender, user_data, result, response);
}

void orlo_core::on_rename(const route& r, const std::string& sender, const Json::Value& user_data,
                          const Json::Value& param) {
    api_response response;
    const int result = api_rename(response, json_get_string(param, "res_id"),
                                  json_get_string(param, "res_name"), json_get_string(param, "res_type"));
    // Both "file" and "folder" renames clear the whole cache, because the name shows in every
    // listing that holds the item.
    if (result == api_ok) apply(cache_effect::clear, file_cache_);
    reply_result(r, sender, user_data, result, response);
}

void orlo_core::on_move(const route& r, const std::string& sender, const Json::Value& user_data,
                        const Json::Value& param) {
    const auto files = text_elements(param, "files");
    // The moved folders' own pages go before the request. The full clear on success then drops the
    // source and destination listings.
    const auto folders = folders_dropping_pages(param, file_cache_);
    api_response response;
    const int result = api_remove(response, json_get_string(param, "parent_id"), files, folders);
    if (result == api_ok) apply(cache_effect::clear, file_cache_);
    reply_result(r, sender, user_data, result, response);
}

void orlo_core::on_copy(const route& r, const std::string& sender, const Json::Value& user_data,
                        const Json::Value& param) {
    // The sender reloads the folder it shows afterwards; nothing else is stale.
    api_response response;
    // Unlike delete and move, no folder pages are dropped here, so the copied folders' cached
    // pages stay.
    const int result = api_copy(response, json_get_string(param, "parent_id"), text_elements(param, "files"),
                                text_elements(param, "folders"));
    reply_result(r, sender, user_data, result, response);
}

void orlo_core::on_hide_items(const route& r, const std::string& sender, const Json::Value& user_data,
                              const Json::Value& param) {
    api_response response;
    // "hidden" is passed through as json_get_int returns it; api_file_hide does not range-check
    // it.
    const int result = api_file_hide(response, text_elements(param, "files"), text_elements(param, "folders"),
                                     json_get_int("hidden", param));
    // Hiding changes what every listing shows, so all pages are dropped.
    if (result == api_ok) apply(cache_effect::clear, file_cache_);
    reply_result(r, sender, user_data, result, response);
}

void orlo_core::on_favorite_items(const route& r, const std::string& sender, const Json::Value& user_data,
                                  const Json::Value& param) {
    // A "favorite" given as anything but an integer (true, "1") says neither add
    // nor remove: it must not turn into a removal.
    int32_t favorite = json_get_int("favorite", param);
    // Only a JSON integer within int32 range is kept. For example, true, "1", 1.0 or 5000000000
    // all become -1, which api_collect rejects with api_unreadable.
    if (param.isMember("favorite")) {
        const Json::Value& given = param["favorite"];
        const bool signed_int = given.type() == Json::intValue && given.asLargestInt() >= INT32_MIN &&
                                given.asLargestInt() <= INT32_MAX;
        if (!signed_int) favorite = -1;
    }
    api_response response;
    const int result =
        api_collect(response, text_elements(param, "files"), text_elements(param, "folders"), favorite);
    // The whole cache is cleared, not just "favorite", because listing pages may show each item's
    // favourite state.
    if (result == api_ok) apply(cache_effect::clear, file_cache_);
    reply_result(r, sender, user_data, result, response);
}

void orlo_core::on_delete_history_items(const route& r, const std::string& sender,
                                        const Json::Value& user_data, const Json::Value& param) {
    api_response response;
    const int result = api_recent_view_cancel(response, text_elements(param, "files"));
    // Only the "history" pages are dropped. Folder, type and favourite pages are kept.
    if (result == api_ok) apply(cache_effect::erase_history, file_cache_);
    reply_result(r, sender, user_data, result, response);
}

void orlo_core::on_clear_history(const route& r, const std::string& sender, const Json::Value& user_data,
                                 const Json::Value&) {
    api_response response;
    const int result = api_recent_view_cancel_all(response);
    // Clearing all history drops only the "history" key, just as deleting single entries does.
    if (result == api_ok) apply(cache_effect::erase_history, file_cache_);
    reply_result(r, sender, user_data, result, response);
}

void orlo_core::on_delete_recycle_items(const route& r, const std::string& sender,
                                        const Json::Value& user_data, const Json::Value& param) {
    const auto files = text_elements(param, "files");
    // The removed folders' page keys are dropped first, as in on_delete_items. After an answered
    // request only "recycle" is erased as well.
    const auto folders = folders_dropping_pages(param, file_cache_);
    api_response response;
    const int result = api_recycle_delete(response, files, folders);
    if (result == api_ok) apply(cache_effect::erase_recycle, file_cache_);
    reply_result(r, sender, user_data, result, response);
}

void orlo_core::on_clear_recycle(const route& r, const std::string& sender, const Json::Value& user_data,
                                 const Json::Value&) {
    api_response response;
    const int result = api_recycle_clean(response);
    // Emptying the bin touches only the "recycle" pages, so other listings are kept.
    if (result == api_ok) apply(cache_effect::erase_recycle, file_cache_);
    reply_result(r, sender, user_data, result, response);
}

void orlo_core::on_recovery_recycle_items(const route& r, const std::string& sender,
                                          const Json::Value& user_data, const Json::Value& param) {
    // Files come first and folders are appended, giving one mixed id list for the restore call.
    std::vector<std::string> ids = text_elements(param, "files");
    for (auto& id : text_elements(param, "folders")) ids.push_back(std::move(id));
    api_response response;
    const int result = api_recycle_restore(response, json_get_string(param, "parent_id"), ids);
    // Restored items reappear in folders and type views, so the whole cache is cleared rather than
    // only "recycle".
    if (result == api_ok) apply(cache_effect::clear, file_cache_);
    reply_result(r, sender, user_data, result, response);
}
