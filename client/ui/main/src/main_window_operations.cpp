// What the user does to remote items: delete, copy and paste, move, hide and
// show, favourites, properties, the recycle bin and the recently viewed
// files. An operation posts one request to "orlo_core" with what its reply
// needs in "user_data"; the reply changes the rows that are listed then.
#include "main/main_window.h"

#include "dialogs/message_box_window.h"
#include "dialogs/window_common.h"
#include "login/l2_pswd_windows.h"
#include "messages/orlo_core.h"
#include "runtime/json_helpers.h"
#include "runtime/log.h"
#include "runtime/text.h"

#include <cstdio>

namespace {

// Values of show_type that the handlers below check: history replies act only while it is 8, and
// removing a favourite also removes its rows only while it is 9.
constexpr int history_view = 8;
constexpr int favorite_view = 9;

// Question texts for the hide, unhide, recycle-bin delete and recycle-bin clear operations; each
// request is posted only when confirm returns true.
constexpr const char* hide_question = "<f 2><c #333333>确定将文件加密隐藏？</c></f>";
constexpr const char* unhide_question = "<f 2><c #333333>确定将文件取消加密？</c></f>";
constexpr const char* delete_recycle_question =
    "<f 2><c #333333>确定要彻底删除文件（夹）吗？\r\n彻底删除文件（夹）后将无法找回！</c></f>";
constexpr const char* clear_recycle_question =
    "<f 2><c #333333>确定要清空回收站吗？\r\n清空后文件将无法找回！</c></f>";

using item_map = std::map<std::string, resource_item>;

// "files" and "folders" of the items, in map order; items of another type
// are in neither. With `always`, both arrays are present even when empty.
void add_id_lists(Json::Value& param, const item_map& items, bool always) {
    // Example: items {a: file, b: folder, c: any other type} give files [a.res_id] and folders
    // [b.res_id], and c is left out of both arrays.
    Json::Value files(Json::arrayValue), folders(Json::arrayValue);
    for (const auto& [id, item] : items) {
        if (item.res_type == "file")
            files.append(item.res_id);
        else if (item.res_type == "folder")
            folders.append(item.res_id);
    }
    // With always false, a key is written only when its array has ids, so a paste of files alone
    // sends "files" without "folders".
    if (always || !folders.empty()) param["folders"] = folders;
    if (always || !files.empty()) param["files"] = files;
}

// The reply's row list: {"res_id"} of every item, files and folders alike.
Json::Value row_list(const item_map& items) {
    // Each entry is an object so that reply_ids can read it back by "res_id" when the reply
    // returns this user data.
    Json::Value rows(Json::arrayValue);
    for (const auto& [id, item] : items) {
        Json::Value row(Json::objectValue);
        row["res_id"] = item.res_id;
        rows.append(row);
    }
    return rows;
}

// The "res_id" texts of the reply's "files", skipping empty ones; empty when
// the user data has no such array.
std::vector<std::string> reply_ids(const Json::Value& user_data) {
    std::vector<std::string> ids;
    // Without such an array the list is empty, and remove_reply_rows then removes nothing and
    // leaves total_count alone.
    if (!user_data.isObject() || !user_data["files"].isArray()) return ids;
    for (const Json::Value& entry : user_data["files"]) {
        const std::string id = json_get_string(entry, "res_id");
        if (!id.empty()) ids.push_back(id);
    }
    return ids;
}

bool succeeded(const Json::Value& param) {
    // Only the code text "10200" counts as success; any other or a missing code makes the callers
    // show the reply's "msg" and change no rows.
    return json_get_string(param, "code") == "10200";
}

}  // namespace

// --- shared steps

bool main_window::confirm(const std::string& question) {
    // A return of 1 from the question box counts as accepting; any other result cancels the
    // operation.
    return message_box_window::show(message_box_window::show_question, 0, this, question) == 1;
}

void main_window::show_reply_message(const routed& m) {
    // The reply text is escaped so that it cannot act as markup in the box.
    message_box_window::show(message_box_window::show_error, 0, this,
                             escape_markup(json_get_string(m.param, "msg")));
}

bool main_window::context_row(resource_item& out) {
    // Returns false when no menu context is set, no file list exists or the list has no row of
    // that name.
    const std::string name = uikit::menu_context();
    if (name.empty()) return false;
    uikit::list* list = get_file_list();
    // The row is read under file_list_lock so that a listing cannot remove it during
    // from_list_item.
    lock_scope guard(file_list_lock);
    uikit::control* row = list ? list->row(name) : nullptr;
    if (!row) return false;
    resource_item::from_list_item(row, out);
    return true;
}

// The total follows the rows that went, not the ids asked for: a reply that
// comes after the view changed removes nothing and leaves the total alone.
void main_window::remove_reply_rows(const Json::Value& user_data) {
    int32_t removed = 0;
    // Example: a reply for 3 ids, one of whose rows is already gone, lowers total_count by 2.
    for (const std::string& id : reply_ids(user_data))
        if (remove_file_list_item(id)) ++removed;
    if (removed == 0) return;
    // total_count is changed only under browser_lock.
    std::lock_guard<std::mutex> guard(browser_lock);
    total_count -= removed;
}

// --- delete

void main_window::delete_selected_items(uikit::control*) {
    // A copy of the selection, so the request does not follow selection changes made while the
    // question box is open.
    const item_map items = selected_items_copy();
    if (items.empty()) return;
    char question[512];
    // recycle_keep_duration is formatted into the question, and snprintf cuts the text at 512
    // bytes.
    std::snprintf(question, sizeof question,
                  "<f 2><c #333333>确定要删除文件（夹）？\r\n删除后%d天内可在回收站中找回已删除文件</c></f>",
                  static_cast<int>(recycle_keep_duration.load()));
    if (!confirm(question)) return;
    Json::Value request(Json::objectValue);
    request["msg"] = orlo_core_msg::delete_items;
    // always is true here, so both arrays are sent even when one of them is empty.
    add_id_lists(request["param"], items, true);
    // The user data comes back in the reply, which uses it to remove exactly these rows.
    request["user_data"]["files"] = row_list(items);
    request["user_data"]["parent_id"] = get_current_folder_id();
    post_to(orlo_core_msg::routing_name, std::move(request));
}

void main_window::on_delete_items_response(const routed& m) {
    if (!succeeded(m.param)) return show_reply_message(m);
    remove_reply_rows(m.user_data);
    // A delete changes the quota and the recycle bin, so both are refreshed after the rows go.
    get_user_quota();
    flush_remote_recycle();  // only while the recycle bin is shown
    // The selected rows are gone, so the selection and its text are reset.
    clear_selection();
    update_selection_text();
}

// --- copy, paste, move

void main_window::copy_selected_items() {
    // The clipboard keeps its items after a paste, so the same items can be pasted again into
    // other folders.
    clipboard_items = selected_items_copy();
}

void main_window::paste_items() {
    if (clipboard_items.empty()) return;
    Json::Value request(Json::objectValue);
    request["msg"] = orlo_core_msg::copy;
    // The target is the folder shown at paste time, and only non-empty id arrays are sent.
    request["param"]["parent_id"] = get_current_folder_id();
    add_id_lists(request["param"], clipboard_items, false);
    // No user data is sent: the reply re-lists the folder instead of changing single rows.
    post_to(orlo_core_msg::routing_name, std::move(request));
}

void main_window::on_copy_items_response(const routed& m) {
    if (!succeeded(m.param)) return show_reply_message(m);
    // This lists the folder shown when the reply arrives, which may differ from the one that was
    // pasted into.
    flush_remote_files(get_current_folder_id());  // only in the folder view
}

void main_window::move_selected_items() {
    // The destination is chosen in the picker; its reply arrives at on_move_items_response.
    open_move_picker();
}

void main_window::on_move_items_response(const routed& m) {
    if (!succeeded(m.param)) return show_reply_message(m);
    // Moved items leave the current folder, so their rows go, and total_count drops with them.
    remove_reply_rows(m.user_data);
    clear_selection();
    update_selection_text();
}

// --- hide and show

void main_window::hide_selected_items() {
    // The question comes first; without a second-level password, that password must then be set
    // before anything is posted.
    if (!confirm(hide_question)) return;
    if (!has_l2_pswd) {
        // The private area needs its password first; the window reports a
        // success with "has_l2_pswd".
        set_l2_pswd_window password;
        Json::Value param(Json::objectValue);
        // has_l2_pswd false makes the window set a new password rather than check an existing one.
        param["has_l2_pswd"] = false;
        param["user_info"] = get_user_info();
        password.set_param(param);
        if (!password.create(this, "CloudClientSetL2Pswd")) return;
        password.center();
        // A failed create or any modal result other than 1 cancels the hide.
        if (run_modal_result(password) != 1) return;
    }
    // The selection is read after the modal window closes.
    const item_map items = selected_items_copy();
    if (items.empty()) return;
    Json::Value request(Json::objectValue);
    request["msg"] = orlo_core_msg::hide_items;
    // The flag goes into both param and user_data, and the reply handler reads it from user_data.
    request["param"]["hidden"] = 1;
    add_id_lists(request["param"], items, false);
    request["user_data"]["hidden"] = 1;
    request["user_data"]["files"] = row_list(items);
    post_to(orlo_core_msg::routing_name, std::move(request));
}

void main_window::unhide_selected_items() {
    // Unhiding asks for no second-level password.
    if (!confirm(unhide_question)) return;
    const item_map items = selected_items_copy();
    if (items.empty()) return;
    Json::Value request(Json::objectValue);
    request["msg"] = orlo_core_msg::hide_items;
    request["param"]["hidden"] = 0;
    add_id_lists(request["param"], items, false);
    request["user_data"]["hidden"] = 0;
    request["user_data"]["files"] = row_list(items);
    post_to(orlo_core_msg::routing_name, std::move(request));
}

void main_window::on_hide_items_response(const routed& m) {
    if (!succeeded(m.param)) return show_reply_message(m);
    // A value of 1 marks a hide reply and 0 an unhide reply.
    const int h = static_cast<int>(json_get_int64("hidden", m.user_data));
    // hidden is read from the check_user_l2 reply. Outside the private area, an unhide reply only
    // resets the selection.
    if (hidden) {
        // The private area is shown: the rows stay and change their mark.
        for (const std::string& id : reply_ids(m.user_data)) {
            if (h == 1)
                mark_item_hidden(id);
            else if (h == 0)
                unmark_item_hidden(id);
        }
    } else if (h == 1) {
        // Hidden items leave the normal listing, so their rows are removed.
        remove_reply_rows(m.user_data);
    }
    clear_selection();
    update_selection_text();
}

// --- favourites

void main_window::add_favorite() {
    // 1 adds the favourite mark.
    favorite_items(1);
}

void main_window::remove_favorite() {
    // 0 removes it.
    favorite_items(0);
}

void main_window::favorite_items(int favorite) {
    Json::Value request(Json::objectValue);
    request["msg"] = orlo_core_msg::favorite_items;
    request["param"]["favorite"] = favorite;
    // The flag is echoed in user_data so that the reply knows which way to change the star.
    request["user_data"]["favorite"] = favorite;
    const item_map items = selected_items_copy();
    if (!items.empty()) {
        // always is true, so both arrays are sent, as in the context-row branch below.
        add_id_lists(request["param"], items, true);
        request["user_data"]["files"] = row_list(items);
    } else {
        // A special folder's menu: its right click emptied the selection.
        resource_item row;
        // Nothing is posted unless the context row is a folder whose dir_type is not "0".
        if (!context_row(row) || row.res_type != "folder" || row.dir_type == "0") return;
        // Appending to the null "folders" value turns it into an array.
        request["param"]["folders"].append(row.res_id);
        request["param"]["files"] = Json::Value(Json::arrayValue);
        // append returns the new object, whose res_id is then set, giving the same shape that
        // row_list builds.
        request["user_data"]["files"].append(Json::Value(Json::objectValue))["res_id"] = row.res_id;
    }
    post_to(orlo_core_msg::routing_name, std::move(request));
}

void main_window::on_favorite_items_response(const routed& m) {
    if (!succeeded(m.param)) return show_reply_message(m);
    // The flag from user_data decides whether stars are added or removed.
    const int f = static_cast<int>(json_get_int64("favorite", m.user_data));
    if (f == 1) {
        for (const std::string& id : reply_ids(m.user_data)) mark_item_favorite(id);
    } else if (f == 0) {
        // In the favourites view the rows go; elsewhere only their star.
        if (show_type == favorite_view) remove_reply_rows(m.user_data);
        for (const std::string& id : reply_ids(m.user_data)) unmark_item_favorite(id);
    }
    clear_selection();
    update_selection_text();
}

// --- properties and the jump to an item's folder

void main_window::show_context_item_profile() {
    resource_item row;
    // Nothing is requested when there is no context row.
    if (context_row(row)) get_resource_info(row);
}

void main_window::get_resource_info(const resource_item& item) {
    Json::Value request(Json::objectValue);
    request["msg"] = orlo_core_msg::get_resource_info;
    request["param"]["res_id"] = item.res_id;
    request["param"]["res_type"] = item.res_type;
    // No user data is sent; only the item's id and type go with the request.
    post_to(orlo_core_msg::routing_name, std::move(request));
}

void main_window::on_follow_location(const routed& m) {
    const std::string folder = json_get_string(m.param, "parent_id");
    // A reply without a parent folder changes nothing.
    if (folder.empty()) return;
    // Setting show_type to -1 leaves any special view before the folder is listed, and the
    // "optionAll" option is then selected without a notification.
    show_type = -1;
    enum_remote_files(folder);
    select_option_silently("optionAll");
}

// --- recycle bin

void main_window::delete_recycle_items(uikit::control*) {
    const item_map items = selected_items_copy();
    if (items.empty()) return;
    if (!confirm(delete_recycle_question)) return;
    Json::Value request(Json::objectValue);
    request["msg"] = orlo_core_msg::delete_recycle_items;
    // This request has the same shape as a normal delete, but with no parent_id.
    add_id_lists(request["param"], items, true);
    request["user_data"]["files"] = row_list(items);
    post_to(orlo_core_msg::routing_name, std::move(request));
}

void main_window::on_recycle_items_response(const routed& m) {
    if (!succeeded(m.param)) return show_reply_message(m);
    // Delete and recovery replies both take their rows out of the recycle-bin list, and the quota
    // is then refreshed.
    remove_reply_rows(m.user_data);
    get_user_quota();
    clear_selection();
    update_selection_text();
}

void main_window::clear_recycle(uikit::control*) {
    // Works on the whole bin, so no selection or user data is needed.
    if (!confirm(clear_recycle_question)) return;
    Json::Value request(Json::objectValue);
    request["msg"] = orlo_core_msg::clear_recycle;
    post_to(orlo_core_msg::routing_name, std::move(request));
}

void main_window::on_clear_recycle_response(const routed& m) {
    if (!succeeded(m.param)) return show_reply_message(m);
    get_user_quota();
    // The bin is re-listed rather than having its rows removed one by one.
    flush_remote_recycle();
}

// --- recently viewed

void main_window::delete_history_items() {
    const item_map items = selected_items_copy();
    if (items.empty()) return;
    Json::Value request(Json::objectValue);
    request["msg"] = orlo_core_msg::delete_history_items;
    Json::Value& files = request["param"]["files"] = Json::Value(Json::arrayValue);
    // Every item's id goes into "files", whatever its type.
    for (const auto& [id, item] : items) files.append(item.res_id);
    request["user_data"]["files"] = row_list(items);
    post_to(orlo_core_msg::routing_name, std::move(request));
}

void main_window::on_delete_history_items_response(const routed& m) {
    // Outside the history view the reply is dropped, failures included, so no box appears over
    // another view.
    if (show_type != history_view) return;
    if (!succeeded(m.param)) return show_reply_message(m);
    remove_reply_rows(m.user_data);
    clear_selection();
    update_selection_text();
}

void main_window::clear_history() {
    Json::Value request(Json::objectValue);
    request["msg"] = orlo_core_msg::clear_history;
    post_to(orlo_core_msg::routing_name, std::move(request));
}

void main_window::on_clear_history_response(const routed& m) {
    // A failure here is not shown; only a successful reply in the history view re-lists it.
    if (show_type != history_view || !succeeded(m.param)) return;
    flush_remote_history();
}

// --- reply dispatch

void main_window::on_item_operation_response(const routed& m) {
    // A reply without a param is dropped, and a message not listed below is ignored.
    if (m.param.isNull()) return;
    if (m.msg == orlo_core_msg::delete_items_response)
        on_delete_items_response(m);
    else if (m.msg == orlo_core_msg::copy_items_response)
        on_copy_items_response(m);
    else if (m.msg == orlo_core_msg::move_items_response)
        on_move_items_response(m);
    else if (m.msg == orlo_core_msg::hide_items_response)
        on_hide_items_response(m);
    else if (m.msg == orlo_core_msg::favorite_items_response)
        on_favorite_items_response(m);
}

void main_window::on_history_recycle_response(const routed& m) {
    // Recovery replies share the delete handler, since both take rows out of the bin.
    if (m.param.isNull()) return;
    if (m.msg == orlo_core_msg::delete_recycle_items_response ||
        m.msg == orlo_core_msg::recovery_recycle_items_response)
        on_recycle_items_response(m);
    else if (m.msg == orlo_core_msg::clear_recycle_response)
        on_clear_recycle_response(m);
    else if (m.msg == orlo_core_msg::delete_history_items_response)
        on_delete_history_items_response(m);
    else if (m.msg == orlo_core_msg::clear_history_response)
        on_clear_history_response(m);
}
