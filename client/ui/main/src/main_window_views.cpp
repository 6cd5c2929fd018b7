// The remote views' listing requests and their replies: each request names
// its view in "user_data", each reply page is matched to the view the list
// shows and applied in page order under file_list_lock; pages are asked for
// as the list is scrolled to its end.
#include "main/file_list_sort.h"
#include "main/main_window.h"

#include "dialogs/message_box_window.h"
#include "messages/orlo_core.h"
#include "runtime/file_helpers.h"
#include "runtime/json_helpers.h"
#include "runtime/log.h"
#include "runtime/text.h"
#include "uikit/container.h"

namespace {

// Every listing request asks for 50 items per page. A next page is asked for only while
// current_page is below total_page_count.
constexpr int page_limit = 50;
// The limit counts UTF-16 code units, not UTF-8 bytes, so a name in CJK characters is cut by
// characters rather than by its longer byte length.
constexpr std::size_t crumb_chars = 50;
// These are compared with show_type. -1 is the folder view, and in next_page_for_view any value
// matched by no case goes to the type view.
constexpr int history_show_type = 8;
constexpr int favorite_show_type = 9;
constexpr int search_show_type = 7;

// A name of at most 50 units comes back unchanged. A 60-unit name becomes its first 50 units
// followed by "...".
std::string cut_crumb(const std::string& name) {
    std::u16string wide = utf8_to_wide(name);
    if (wide.size() <= crumb_chars) return name;
    return wide_to_utf8(wide.substr(0, crumb_chars)) + "...";
}

// Gives the path bar's label for a type view's code. A code with no case, such as 5, gives
// nullptr, and apply_listing_page then shows only the root crumb.
const char* type_view_name(int code) {
    switch (code) {
        case 0:
            return "其他";
        case 1:
            return "图片";
        case 2:
            return "文档";
        case 3:
            return "视频";
        case 4:
            return "音乐";
        case 6:
            return "应用";
        default:
            return nullptr;
    }
}

// sort_type is read once into a local, so "order" and "desc" are both derived from the same value.
void add_order(Json::Value& param) {
    const int sort = sort_type;
    param["order"] = sort_order_key(sort);
    param["desc"] = sort_descending(sort) ? 1 : 0;
}

// Both the enum and the flush reply of a folder take the folder path: the parent_id checks in
// on_listing_response and the crumbs in apply_listing_page.
bool is_folder_reply(const std::string& msg) {
    return msg == orlo_core_msg::enum_remote_files_response ||
           msg == orlo_core_msg::flush_remote_files_response;
}

// The item of a listing page as the row's record.
resource_item item_from_listing(const Json::Value& v, bool recycle, const std::string& remote_path) {
    // A resourceType other than 1 or 2 leaves res_type as the default item has it, so such an item
    // gets neither the folder nor the file handling below.
    resource_item item;
    item.res_id = json_get_string(v, "resourceId");
    item.res_name = json_get_string(v, "name");
    const int64_t kind = json_get_int64("resourceType", v);
    if (kind == 1) item.res_type = "folder";
    if (kind == 2) item.res_type = "file";
    item.dir_type = std::to_string(json_get_int64("dirType", v));
    item.hidden = json_get_int64("hidden", v) != 0 ? "true" : "false";
    item.collect = json_get_int64("collect", v) != 0 ? "true" : "false";
    item.res_size = json_get_int64("size", v);
    // Outside the recycle view a file takes the service's extName. Recycle files take the
    // extension of their name instead, and folders are overwritten with a folder look.
    if (item.res_type != "folder" && !recycle) item.res_ext = json_get_string(v, "extName");
    // In the recycle view the update time column shows the time left, computed from leftMills by
    // days_text, instead of updateTime.
    if (recycle)
        item.res_update_time = days_text(static_cast<uint64_t>(json_get_int64("leftMills", v)));
    else
        item.res_update_time = json_get_string(v, "updateTime");
    item.res_preview = json_get_string(v, "src");
    // dir_type was stored as text, so it is compared with "1"; that value gets the folder_lock
    // look.
    if (item.res_type == "folder") item.res_ext = item.dir_type == "1" ? "folder_lock" : "folder";
    if (recycle && item.res_type == "file") item.res_ext = file_extension(item.res_name);
    item.res_remote_path = remote_path;
    return item;
}

}  // namespace

// --- requests

void main_window::post_listing(const char* msg, Json::Value param, Json::Value user_data,
                               const std::string& view, bool first) {
    // A first request starts a new load: a fresh number from listing_loads, page 1 expected, held
    // pages dropped. A later page reuses the current number, so replies of a replaced load fail
    // the load check in take_listing_page.
    int64_t load = 0;
    {
        std::lock_guard<std::mutex> guard(browser_lock);
        if (first) {
            expected_listing.view = view;
            expected_listing.load = ++listing_loads;
            expected_listing.next_page = 1;
            expected_listing.held.clear();
        }
        load = expected_listing.load;
    }
    // Hides any failure line and shows the loading look, which show_empty_look shows only while
    // the list has no rows.
    if (first) {
        show_listing_failure({});
        show_empty_look(true);
    }
    Json::Value request(Json::objectValue);
    request["msg"] = msg;
    request["param"] = std::move(param);
    if (user_data.isNull()) user_data = Json::Value(Json::objectValue);
    // The load number goes out in user_data and returns with the reply. This is how
    // take_listing_page and take_listing_refusal match a reply to the load they expect.
    user_data["listing_load"] = Json::Int64(load);
    request["user_data"] = std::move(user_data);
    post_to(orlo_core_msg::routing_name, std::move(request));
}

void main_window::open_root_folder() {
    // With no rootDirId nothing is requested.
    const std::string root = json_get_string(get_user_info(), "rootDirId");
    if (!root.empty()) enum_remote_files(root);
}

void main_window::enum_remote_files(const std::string& folder_id) {
    // Folder listings are asked for only in the folder view (show_type -1).
    if (show_type != -1 || folder_id.empty()) return;
    Json::Value param(Json::objectValue);
    param["parent_id"] = folder_id;
    param["page"] = 1;
    param["limit"] = page_limit;
    add_order(param);
    param["model"] = 1;
    Json::Value user_data(Json::objectValue);
    user_data["parent_id"] = folder_id;
    user_data["type"] = "all";
    post_listing(orlo_core_msg::enum_remote_files, std::move(param), std::move(user_data),
                 "folder:" + folder_id, true);
}

// The flush carries no "page", so the service picks the page. When the folder is not the expected
// view, first is false: the expectation keeps its own view, and the reply's "folder:" view fails
// the check in take_listing_page.
void main_window::flush_remote_files(const std::string& folder_id) {
    if (show_type != -1 || folder_id.empty()) return;
    // Only the folder the list shows, or is about to show, takes the pages of
    // its reload; the reload of any other folder (where an upload ended)
    // renews the service's pages of it for a later visit and leaves the list
    // alone.
    bool shown;
    {
        std::lock_guard<std::mutex> guard(browser_lock);
        // expected_listing is written under browser_lock by post_listing, so it is read under the
        // same lock.
        shown = expected_listing.view == "folder:" + folder_id;
    }
    Json::Value param(Json::objectValue);
    param["parent_id"] = folder_id;
    param["limit"] = page_limit;
    add_order(param);
    param["model"] = 1;
    Json::Value user_data(Json::objectValue);
    user_data["parent_id"] = folder_id;
    post_listing(orlo_core_msg::flush_remote_files, std::move(param), std::move(user_data),
                 "folder:" + folder_id, shown);
}

// The folder and page are copied under browser_lock and the request is built outside it. For
// example, page 3 of 3 stops here because 3 >= 3.
void main_window::enum_remote_files_next_page() {
    std::string folder;
    int32_t page;
    {
        std::lock_guard<std::mutex> guard(browser_lock);
        if (current_folder_id.empty() || static_cast<uint32_t>(current_page) >= total_page_count) return;
        folder = current_folder_id;
        page = current_page + 1;
    }
    if (show_type != -1) return;
    Json::Value param(Json::objectValue);
    param["parent_id"] = folder;
    param["page"] = page;
    param["limit"] = page_limit;
    add_order(param);
    param["model"] = 1;
    Json::Value user_data(Json::objectValue);
    user_data["parent_id"] = folder;
    user_data["type"] = "all";
    post_listing(orlo_core_msg::enum_remote_files, std::move(param), std::move(user_data), "folder:" + folder,
                 false);
}

namespace {

// A page of 0 leaves "page" out; the flush requests pass 0. The other values are fixed and the
// same for every type view.
Json::Value type_param(int code, int page) {
    Json::Value param(Json::objectValue);
    if (page > 0) param["page"] = page;
    param["limit"] = page_limit;
    param["parent_id"] = "";
    param["type"] = code;
    add_order(param);
    param["model"] = 1;
    param["snap_begin_time"] = "";
    param["snap_end_time"] = "";
    return param;
}

Json::Value show_type_data(int code) {
    Json::Value user_data(Json::objectValue);
    user_data["show_type"] = code;
    return user_data;
}

// The comparison is unsigned: on page 2 of 3 a next page is due, on 3 of 3 it is not.
bool next_page_due(int32_t current, uint32_t total) {
    return static_cast<uint32_t>(current) < total;
}

}  // namespace

void main_window::enum_remote_files_by_type() {
    const int code = show_type;
    if (code == -1) return;
    // The view name carries the code, so a reply of another type view fails the view check in
    // take_listing_page.
    post_listing(orlo_core_msg::enum_remote_files_by_type, type_param(code, 1), show_type_data(code),
                 "type:" + std::to_string(code), true);
}

void main_window::flush_remote_files_by_type() {
    const int code = show_type;
    if (code == -1) return;
    // A flush also passes first as true: it restarts the load and replaces the list from page 1.
    post_listing(orlo_core_msg::flush_remote_files_by_type, type_param(code, 0), show_type_data(code),
                 "type:" + std::to_string(code), true);
}

void main_window::enum_remote_files_by_type_next_page() {
    const int code = show_type;
    if (code == -1) return;
    int32_t page;
    {
        std::lock_guard<std::mutex> guard(browser_lock);
        // current_page and total_page_count are set by apply_listing_page from the last page
        // taken.
        if (!next_page_due(current_page, total_page_count)) return;
        page = current_page + 1;
    }
    post_listing(orlo_core_msg::enum_remote_files_by_type, type_param(code, page), show_type_data(code),
                 "type:" + std::to_string(code), false);
}

namespace {

// Favorites send an empty parent_id and model 1. The recycle request carries order but no
// parent_id. The history request carries only page and limit, so it has no sort order.
Json::Value favorite_param(int page) {
    Json::Value param(Json::objectValue);
    if (page > 0) param["page"] = page;
    param["limit"] = page_limit;
    param["parent_id"] = "";
    add_order(param);
    param["model"] = 1;
    return param;
}

Json::Value recycle_param(int page) {
    Json::Value param(Json::objectValue);
    if (page > 0) param["page"] = page;
    param["limit"] = page_limit;
    add_order(param);
    return param;
}

Json::Value history_param(int page) {
    Json::Value param(Json::objectValue);
    if (page > 0) param["page"] = page;
    param["limit"] = page_limit;
    return param;
}

}  // namespace

void main_window::enum_remote_favorite() {
    // Each favorite, recycle and history request returns without asking when the list shows
    // another view. Its show_type goes in user_data for on_listing_response to compare.
    if (show_type != favorite_show_type) return;
    post_listing(orlo_core_msg::enum_remote_favorite, favorite_param(1), show_type_data(favorite_show_type),
                 "favorite", true);
}

void main_window::flush_remote_favorite() {
    if (show_type != favorite_show_type) return;
    post_listing(orlo_core_msg::flush_remote_favorite, favorite_param(0), show_type_data(favorite_show_type),
                 "favorite", true);
}

void main_window::enum_remote_favorite_next_page() {
    if (show_type != favorite_show_type) return;
    int32_t page;
    {
        std::lock_guard<std::mutex> guard(browser_lock);
        if (!next_page_due(current_page, total_page_count)) return;
        page = current_page + 1;
    }
    post_listing(orlo_core_msg::enum_remote_favorite, favorite_param(page),
                 show_type_data(favorite_show_type), "favorite", false);
}

void main_window::enum_remote_recycle() {
    if (show_type != recycle_show_type) return;
    post_listing(orlo_core_msg::enum_remote_recycle, recycle_param(1), show_type_data(recycle_show_type),
                 "recycle", true);
}

void main_window::flush_remote_recycle() {
    if (show_type != recycle_show_type) return;
    post_listing(orlo_core_msg::flush_remote_recycle, recycle_param(0), show_type_data(recycle_show_type),
                 "recycle", true);
}

void main_window::enum_remote_recycle_next_page() {
    if (show_type != recycle_show_type) return;
    int32_t page;
    {
        std::lock_guard<std::mutex> guard(browser_lock);
        if (!next_page_due(current_page, total_page_count)) return;
        page = current_page + 1;
    }
    post_listing(orlo_core_msg::enum_remote_recycle, recycle_param(page), show_type_data(recycle_show_type),
                 "recycle", false);
}

void main_window::enum_remote_history() {
    if (show_type != history_show_type) return;
    post_listing(orlo_core_msg::enum_remote_history, history_param(1), show_type_data(history_show_type),
                 "history", true);
}

void main_window::flush_remote_history() {
    if (show_type != history_show_type) return;
    post_listing(orlo_core_msg::flush_remote_history, history_param(0), show_type_data(history_show_type),
                 "history", true);
}

void main_window::enum_remote_history_next_page() {
    if (show_type != history_show_type) return;
    int32_t page;
    {
        std::lock_guard<std::mutex> guard(browser_lock);
        if (!next_page_due(current_page, total_page_count)) return;
        page = current_page + 1;
    }
    post_listing(orlo_core_msg::enum_remote_history, history_param(page), show_type_data(history_show_type),
                 "history", false);
}

void main_window::search_resource() {
    // Search needs the user info. Its user_data stays null here, so post_listing makes it an
    // object holding only listing_load, with no show_type.
    if (get_user_info().empty() || show_type != search_show_type) return;
    Json::Value param(Json::objectValue);
    {
        std::lock_guard<std::mutex> guard(browser_lock);
        // search_keyword is written elsewhere under browser_lock, so it is read under it.
        param["name"] = search_keyword;
    }
    param["page"] = 1;
    param["limit"] = page_limit;
    add_order(param);
    post_listing(orlo_core_msg::search_resource, std::move(param), Json::Value(), "search", true);
}

void main_window::search_resource_next_page() {
    if (get_user_info().empty() || show_type != search_show_type) return;
    Json::Value param(Json::objectValue);
    {
        std::lock_guard<std::mutex> guard(browser_lock);
        if (!next_page_due(current_page, total_page_count)) return;
        param["name"] = search_keyword;
        param["page"] = current_page + 1;
    }
    param["limit"] = page_limit;
    add_order(param);
    post_listing(orlo_core_msg::search_resource, std::move(param), Json::Value(), "search", false);
}

void main_window::next_page_for_view() {
    // The default case is every type view, since the other show_type values each have their own
    // case.
    switch (const int view = show_type) {
        case search_show_type:
            search_resource_next_page();
            break;
        case history_show_type:
            enum_remote_history_next_page();
            break;
        case favorite_show_type:
            enum_remote_favorite_next_page();
            break;
        case recycle_show_type:
            enum_remote_recycle_next_page();
            break;
        case -1:
            enum_remote_files_next_page();
            break;
        default:
            (void)view;
            enum_remote_files_by_type_next_page();
            break;
    }
}

// A next page is asked for only at the very end of the scroll range, and once per end position.
// last_scroll_pos keeps the position that fired; apply_listing_page resets it to 0 on a first
// page.
void main_window::on_file_list_scroll(uikit::notification& n) {
    auto* list = dynamic_cast<uikit::list*>(n.sender);
    if (!list) return;
    const int position = list->scroll_pos().y;
    const int range = list->scroll_range().height;
    {
        std::lock_guard<std::mutex> guard(browser_lock);
        if (position != range || position == last_scroll_pos) return;
    }
    // browser_lock is released first because the request functions take it themselves, and
    // std::mutex cannot be locked twice by one thread.
    next_page_for_view();
    std::lock_guard<std::mutex> guard(browser_lock);
    last_scroll_pos = position;
}

void main_window::on_auto_flush_files(const routed& m) {
    if (m.param.empty()) return;
    const std::string folder = json_get_string(m.param, "parent_id");
    // Only a notice for the folder now shown reloads it. An empty or other parent_id is ignored.
    if (!folder.empty() && folder == get_current_folder_id()) flush_remote_files(folder);
}

// --- replies

void main_window::show_failure_30603() {
    message_box_window::show(0, 0, this,
                             "<f 2><c #333333>获取文件（夹）信息失败，目标可能已不存在！</c></f>");
}

// Before the window is initialised nothing is shown. An empty text hides the line.
void main_window::show_listing_failure(const std::string& text) {
    if (!window_initialised) return;
    uikit::control* line = control_named("textFileListError");
    if (!line) return;
    if (text.empty()) {
        line->set_visible(false);
        return;
    }
    // The rows already shown stay: the failure is a line over the list's foot.
    if (uikit::control* look = control_named("layoutFileListLoading")) look->set_visible(false);
    // The text is escaped, so markup in the service's message is shown as plain characters.
    line->set_text("<c #FFD93025>" + escape_markup(text) + "</c>");
    line->set_visible(true);
}

// A refused page of the view the list waits for. When no page of that load
// came, the list still shows what it showed and goes on taking its pages.
// The failure line, where asked for, says the service's own message (it is
// text, never markup), or the operation's failure text.
void main_window::take_listing_refusal(const std::string& view, const routed& m, bool failure_line) {
    // Only the expected load is touched. If next_page is still 1, no page of that load came. The
    // expectation then goes back to shown_listing, so pages of the list already on screen are
    // taken again and its scrolling continues.
    bool restored = false;
    {
        std::lock_guard<std::mutex> state(browser_lock);
        listing_expectation& e = expected_listing;
        if (e.view != view || e.load != json_get_int64("listing_load", m.user_data)) return;
        if (e.next_page == 1) {
            e.view = shown_listing.view;
            e.load = shown_listing.load;
            e.next_page = shown_listing.next_page;
            e.held.clear();
            restored = true;
        }
    }
    // The loading look is turned off, since the restored list is what stays on screen.
    if (restored) show_empty_look(false);
    if (!failure_line) return;
    std::string text = json_get_string(m.param, "msg");
    // With no message from the service the fixed failure text is used. The code is logged either
    // way.
    if (text.empty()) text = "获取文件列表失败";
    log_warning("main window: " + m.msg + " answered " + json_get_string(m.param, "code"));
    show_listing_failure(text);
}

void main_window::on_listing_response(const routed& m) {
    // A reply is a flush when its msg starts with "flush_".
    const bool flush = m.msg.rfind("flush_", 0) == 0;
    const std::string code = json_get_string(m.param, "code");
    std::string view;
    if (is_folder_reply(m.msg)) {
        // Folder replies are dropped unless the list is in the folder view.
        if (show_type != -1 || m.param.empty()) return;
        const std::string parent = json_get_string(m.user_data, "parent_id");
        // For an enum, 30603 restores the list quietly and opens the message box. A flush with
        // 30603 falls through to the general refusal below, with no failure line and no box.
        if (code == "30603" && !flush) {
            if (!parent.empty()) take_listing_refusal("folder:" + parent, m, false);
            show_failure_30603();
            return;
        }
        if (parent.empty()) return;
        if (code != "10200") {
            // Any code other than 10200 is a refusal. Only the enum shows a failure line; a failed
            // flush leaves the list as it is, without a line.
            take_listing_refusal("folder:" + parent, m, !flush);
            return;
        }
        // A successful flush of a folder that is no longer current is dropped.
        if (flush && parent != get_current_folder_id()) return;
        view = "folder:" + parent;
    } else {
        // Non-folder requests put show_type in user_data. A reply whose show_type differs from the
        // current one belongs to another view and is dropped.
        if (!m.user_data.empty() && json_get_int64("show_type", m.user_data) != show_type) return;
        if (m.param.empty()) return;
        // The view name is derived from the msg. A type view uses the current show_type, which
        // equals the reply's own show_type after the check above.
        if (m.msg.find("_by_type_") != std::string::npos)
            view = "type:" + std::to_string(show_type.load());
        else if (m.msg.find("_favorite_") != std::string::npos)
            view = "favorite";
        else if (m.msg.find("_recycle_") != std::string::npos)
            view = "recycle";
        else
            view = "history";
        if (code == "30603") {
            take_listing_refusal(view, m, false);
            show_failure_30603();
            return;
        }
        if (code != "10200") {
            take_listing_refusal(view, m, !flush);
            return;
        }
    }
    const Json::Value data = json_get_object("data", m.param);
    if (data.empty()) return;
    take_listing_page(m, view, data);
}

void main_window::on_search_resource_response(const routed& m) {
    if (m.param.empty()) return;
    const std::string code = json_get_string(m.param, "code");
    // Search replies carry no show_type, so staleness is left to the "search" view and load check
    // in take_listing_page.
    if (code == "30603") {
        take_listing_refusal("search", m, false);
        show_failure_30603();
        return;
    }
    if (code != "10200") {
        take_listing_refusal("search", m, true);
        return;
    }
    const Json::Value data = json_get_object("data", m.param);
    if (data.empty()) return;
    take_listing_page(m, "search", data);
}

void main_window::take_listing_page(const routed& m, const std::string& view, const Json::Value& data) {
    const std::string& msg = m.msg;
    // The root folder is asked for before the window exists.
    if (!window_initialised) wait_until_initialised();
    uikit::list* list = get_file_list();
    if (!list) return;
    // file_list_lock is held across the whole apply. browser_lock is taken briefly inside it, here
    // and in apply_listing_page, so that is the order the locks are taken in.
    lock_scope guard(file_list_lock);
    std::vector<std::pair<std::string, Json::Value>> pages;
    {
        std::lock_guard<std::mutex> state(browser_lock);
        listing_expectation& e = expected_listing;
        // A page of a view or folder the list no longer shows, or of a load
        // that a later one of the same view replaced.
        if (e.view != view || e.load != json_get_int64("listing_load", m.user_data)) return;
        // A missing or zero currentPage counts as page 1 for ordering.
        const int32_t page = std::max<int32_t>(1, static_cast<int32_t>(json_get_int64("currentPage", data)));
        if (page < e.next_page) return;  // taken already
        // Pages are applied in order. If page 2 is expected and page 3 arrives, 3 is held. When 2
        // comes, it is applied, then 3 is drained from held and next_page becomes 4.
        if (page > e.next_page) {
            Json::Value held(Json::objectValue);
            held["msg"] = msg;
            held["data"] = data;
            e.held[page] = std::move(held);
            return;
        }
        pages.emplace_back(msg, data);
        ++e.next_page;
        for (auto it = e.held.find(e.next_page); it != e.held.end(); it = e.held.find(e.next_page)) {
            pages.emplace_back(json_get_string(it->second, "msg"), it->second["data"]);
            e.held.erase(it);
            ++e.next_page;
        }
        // shown_listing records the load now on screen, which take_listing_refusal restores when a
        // later load gets no page.
        shown_listing.view = e.view;
        shown_listing.load = e.load;
        shown_listing.next_page = e.next_page;
    }
    // This runs outside browser_lock because apply_listing_page locks browser_lock itself.
    for (const auto& [page_msg, page_data] : pages) apply_listing_page(list, page_msg, page_data);
    show_listing_failure({});
    show_empty_look(false);
}

void main_window::apply_listing_page(uikit::list* list, const std::string& msg, const Json::Value& data) {
    const auto total_pages = static_cast<uint32_t>(json_get_int64("totalPageCount", data));
    const auto page = static_cast<int32_t>(json_get_int64("currentPage", data));
    const auto total = static_cast<int32_t>(json_get_int64("totalCount", data));
    const bool folder = is_folder_reply(msg);
    const bool flush = msg.rfind("flush_", 0) == 0;
    const int view = show_type;
    const bool recycle = view == recycle_show_type;

    // The first page replaces what the list showed.
    if (msg == orlo_core_msg::enum_remote_files_response ? (page == 0 || page == 1) : page == 1) {
        clear_rows_locked(list);
        clear_selection_locked();
        {
            // The new list may end where the last one did when the trigger
            // fired there; it must fire at that end again.
            std::lock_guard<std::mutex> guard(browser_lock);
            last_scroll_pos = 0;
        }
        if (msg == orlo_core_msg::enum_remote_files_response) {
            // user_data's folder is the one the view expects.
            std::string parent;
            {
                std::lock_guard<std::mutex> guard(browser_lock);
                // The folder id is the expected view minus its "folder:" prefix: "folder:abc"
                // gives "abc".
                parent = expected_listing.view.substr(std::string("folder:").size());
            }
            record_visited_folder(parent);
        }
        // A flush leaves the back, forward and refresh states as they were.
        if (!flush) {
            if (msg == orlo_core_msg::enum_remote_files_response ||
                msg == orlo_core_msg::enum_remote_files_by_type_response) {
                update_path_backward_state();
                update_path_forward_state();
            }
            update_path_refresh_state();
        }
    }
    {
        std::lock_guard<std::mutex> guard(browser_lock);
        // These two values decide next_page_due and the folder's next-page check.
        total_page_count = total_pages;
        current_page = page;
    }

    // The path bar, and the path text every row of a folder carries.
    std::string remote_path;
    if (folder) {
        const Json::Value& crumbs = data["crumbs"];
        // The path bar is rebuilt only when the reply has crumbs; otherwise it keeps its crumbs
        // and remote_path stays empty.
        if (crumbs.isArray() && !crumbs.empty()) {
            clear_path_bar();
            std::string full;
            for (const Json::Value& c : crumbs) full += cut_crumb(json_get_string(c, "name")) + " ＞ ";
            int limit = 500;
            if (uikit::control* bar = control_named("layoutFilePath")) limit = bar->fixed_width();
            // The bar width comes from layoutFilePath, or 500 without that control. If the full
            // text is wider than that width minus 16, crumbs 2 through n-2 show "...".
            const bool elide = measure_text(1, full).width > limit - 16;
            const int n = static_cast<int>(crumbs.size());
            remote_path = "\\";
            // Crumbs are walked from last to first. With crumbs A, B, C (n=3): C is skipped for
            // the path, then B and A are added, giving "\B\A\", and pop_back trims it to "\B\A".
            // Elided crumbs enter the path as "...".
            for (int k = n - 1; k >= 0; --k) {
                const Json::Value& c = crumbs[k];
                const std::string shown =
                    elide && k >= 2 && k <= n - 2 ? "..." : cut_crumb(json_get_string(c, "name"));
                if (shown.empty()) continue;
                resource_item crumb;
                crumb.res_id = json_get_string(c, "dirId");
                crumb.res_name = shown;
                add_path_item(crumb);
                if (k != n - 1) remote_path += shown + "\\";
            }
            // Removes the trailing backslash. With one crumb the path was only "\" and becomes
            // empty.
            remote_path.pop_back();
        }
    } else {
        // Other views rebuild the bar with fixed crumbs, whose ids are the markers such as
        // "show_type" or "show_favorite" rather than folder ids.
        clear_path_bar();
        const std::string root = json_get_string(get_user_info(), "rootDirId");
        auto add = [this](const std::string& name, const std::string& id) {
            resource_item crumb;
            crumb.res_id = id;
            crumb.res_name = name;
            add_path_item(crumb);
        };
        if (msg == orlo_core_msg::search_resource_response) {
            add("全部文件", root);
            // The keyword crumb is added only while the list is still in the search view.
            if (view == search_show_type) {
                std::string keyword;
                {
                    std::lock_guard<std::mutex> guard(browser_lock);
                    keyword = search_keyword;
                }
                add("\"" + keyword + "\"的搜索结果", "show_type");
            }
        } else if (msg.find("_by_type_") != std::string::npos) {
            add("全部文件", root);
            if (const char* name = type_view_name(view)) add(name, "show_type");
        } else if (msg.find("_favorite_") != std::string::npos) {
            add("收藏", "show_favorite");
        } else if (msg.find("_history_") != std::string::npos) {
            add("最近浏览", "show_history");
        } else if (msg.find("_recycle_") != std::string::npos) {
            add("回收站", "show_recycle");
        }
    }

    const Json::Value& items = data["data"];
    const bool any = items.isArray() && !items.empty();
    // The count before adding marks where this page's rows begin, so later pages fit only their
    // own names.
    const std::size_t first_new = list->count();
    if (any)
        for (const Json::Value& v : items) add_row_locked(list, item_from_listing(v, recycle, remote_path));
    if (any) {
        // Only a first page is re-sorted. Later pages are appended in the order the service sent
        // them.
        if (page == 1) resort_rows_locked(list);
        update_header_sort_marks();
        // A re-sort only moves rows and leaves their names fitted. On a first
        // page it has mixed the new rows in, so every row is fitted; on later
        // pages only the new ones.
        fit_names_from(page == 1 ? 0 : first_new);
    }
    {
        std::lock_guard<std::mutex> guard(browser_lock);
        total_count = total;
    }
    update_selection_text();
}

void main_window::show_empty_look(bool loading) {
    // The root folder is asked for before the window exists; its looks wait
    // for the window instead of its controls.
    if (!window_initialised) return;
    uikit::list* list = get_file_list();
    // A missing list counts as empty.
    const bool empty = !list || list->count() == 0;
    // The loading look shows only while loading with no rows, the empty look only when not loading
    // with no rows, and both are hidden once a row exists.
    if (uikit::control* look = control_named("layoutFileListLoading")) look->set_visible(loading && empty);
    if (uikit::control* look = control_named("layoutFileListEmpty")) look->set_visible(!loading && empty);
}
