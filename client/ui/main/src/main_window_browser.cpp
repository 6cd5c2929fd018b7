// The file list's rows, their re-sort and header marks, the selection map and
// its count text, the path bar with the back/forward/refresh states, and the
// thumbnails of pictures.
#include "main/file_list_sort.h"
#include "main/main_window.h"

#include "messages/mini_file_downloader.h"
#include "runtime/file_helpers.h"
#include "runtime/json_helpers.h"
#include "runtime/log.h"
#include "runtime/text.h"
#include "uikit/app.h"
#include "uikit/button.h"
#include "uikit/container.h"
#include "uikit/image.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

constexpr int row_height = 48;
constexpr const char* row_skin = "FileListItem.xml";

// A null row yields null, so a lookup chained on a missing row ends quietly instead of
// dereferencing it.
uikit::control* child_named(uikit::control* row, const char* name) {
    return row ? row->find(name) : nullptr;
}

// The first n UTF-16 units of a text.
std::string first_units(const std::string& text, std::size_t n) {
    // Working in UTF-16 makes n count UTF-16 units rather than UTF-8 bytes; a text of n units or
    // fewer comes back unchanged.
    std::u16string wide = utf8_to_wide(text);
    if (wide.size() <= n) return text;
    // Never cut a surrogate pair in two.
    if (n > 0 && wide[n - 1] >= 0xD800 && wide[n - 1] <= 0xDBFF) --n;
    // For example, "ab😀" is four units (a, b, high, low); with n = 3 the high surrogate is dropped
    // and the result is "ab".
    return wide_to_utf8(wide.substr(0, n));
}

// Anything that is neither a folder nor a file gets an empty key; dir_type "10" and "1" pick fixed
// icon keys, and every other item uses its res_ext, which for a folder is whatever that field
// holds.
std::string icon_key(const resource_item& item) {
    if (item.res_type != "folder" && item.res_type != "file") return {};
    if (item.dir_type == "10") return item.res_type == "folder" ? "game_config_folder" : "game_config_file";
    if (item.dir_type == "1") return "folder_lock";
    return item.res_ext;
}

// A file that cannot be opened gives an empty string, because the failed stream yields no
// characters.
std::string read_whole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// Once found, the list pointer is cached and returned even while ending; before the window is
// initialised, or while ending, nothing is cached, so a later call looks the control up again.
uikit::list* main_window::get_file_list() {
    if (uikit::list* list = file_list) return list;
    if (ending || !window_initialised) return nullptr;
    uikit::list* list = dynamic_cast<uikit::list*>(find_control("fileList", 0));
    file_list = list;
    return list;
}

// The UI thread takes the lock only once: a nested scope on that thread sees ui_holds_file_list
// and returns with took still false. Every other thread always locks.
main_window::ui_file_list_scope::ui_file_list_scope(main_window& window) : owner(window) {
    on_ui = uikit::is_ui_thread();
    if (on_ui && owner.ui_holds_file_list) return;
    owner.file_list_lock.Lock(10000);
    took = true;
    if (on_ui) owner.ui_holds_file_list = true;
}

// Only the scope that took the lock releases it. On the UI thread the flag is cleared before
// unlocking, so the next UI scope locks afresh.
main_window::ui_file_list_scope::~ui_file_list_scope() {
    if (!took) return;
    if (on_ui) owner.ui_holds_file_list = false;
    owner.file_list_lock.Unlock();
}

// The cheap check at the remembered index comes first; the child_holding search is the fallback.
bool main_window::holds_row(uikit::list* list, const uikit::control* row, std::size_t index) {
    if (!list || !row) return false;
    // Rows may have moved since (a re-sort, a row added above).
    return list->item_at(index) == row || list->child_holding(row) == row;
}

uikit::control* main_window::row_holding(uikit::list* list, const uikit::control* part) {
    return list && part ? list->child_holding(part) : nullptr;
}

// Both kinds are checked, each in its two lists, under that kind's own lists lock; the lock is
// released before the next kind is tried.
bool main_window::transfer_lists_hold(const uikit::control* row, std::size_t index) {
    for (transfer_kind kind : {transfer_kind::download, transfer_kind::upload}) {
        lock_scope guard(lists_lock(kind));
        if (holds_row(find_list(kind, false), row, index) || holds_row(find_list(kind, true), row, index))
            return true;
    }
    return false;
}

bool main_window::live_control_name(uikit::control* sender, std::string& name) {
    if (!sender) return false;
    // The kit deletes controls under its tree lock: held, a control it still
    // lists stays until the name is read.
    std::lock_guard<std::recursive_mutex> guard(tree_mutex());
    // A sender that the tree no longer holds is never dereferenced; name is left untouched and
    // false is returned.
    if (!holds_control(sender)) return false;
    name = sender->name();
    return true;
}

std::string main_window::get_current_folder_id() const {
    std::lock_guard<std::mutex> guard(browser_lock);
    // The id is copied under the lock, so the caller never reads the string while another thread
    // assigns it.
    return current_folder_id;
}

main_window::browser_snapshot main_window::browser_state() const {
    std::lock_guard<std::mutex> guard(browser_lock);
    // All fields are copied under one lock, so page numbers, counts and history in the snapshot
    // agree with one another.
    browser_snapshot s;
    s.current_folder_id = current_folder_id;
    s.current_page = current_page;
    s.total_page_count = total_page_count;
    s.total_count = total_count;
    s.navigation_history = navigation_history;
    s.navigation_index = navigation_index;
    return s;
}

// --- rows

void main_window::add_row_locked(uikit::list* list, const resource_item& item) {
    // It takes no lock of its own, so callers hold the file list lock. A skin that fails to build
    // adds nothing.
    std::unique_ptr<uikit::control> built = build(row_skin);
    if (!built) return;
    uikit::control* row = built.get();
    // Naming the row by res_id is what lets list->row(res_id) find it for rename, marks,
    // thumbnails and selection.
    row->set_name(item.res_id);
    row->set_fixed_height(row_height);
    if (auto* name_layout = child_named(row, "layoutFileName")) name_layout->set_tooltip(item.res_name);
    // Any item whose dir_type is not "0" cannot be selected. The row shows its placeholder and
    // hides the checkbox, or, with no placeholder, keeps the checkbox but disables it.
    if (item.dir_type != "0") {
        auto* check = child_named(row, "checkboxSelectItem");
        if (auto* placeholder = child_named(row, "hideCheckBox")) {
            placeholder->set_visible(true);
            if (check) check->set_visible(false);
        } else if (check) {
            check->set_enabled(false);
        }
    }
    auto* name_button = child_named(row, "btnFileName");
    if (name_button) {
        name_button->set_text(item.res_name);
        // Text width plus 4 is the same formula rename_file_list_item and fit_names_from use, so
        // the name button's width stays consistent.
        name_button->set_fixed_width(measure_text(1, item.res_name).width + 4);
        name_button->set_tooltip(item.res_name);
        name_button->set_mouse_enabled(true);
        // Only a folder's name opens something; outside the recycle bin.
        if (show_type == recycle_show_type || item.res_type == "file") name_button->set_mouse_enabled(false);
    }
    if (auto* edit = child_named(row, "editFileName")) {
        edit->set_text(item.res_name);
        edit->set_visible(false);
    }
    if (auto* time = child_named(row, "textFileModifyTime")) time->set_text(item.res_update_time);
    if (auto* size = child_named(row, "textFileSize"))
        size->set_text(item.res_type == "folder" ? "-" : format_size(static_cast<uint64_t>(item.res_size)));
    auto* icon = child_named(row, "labelFileExt");
    if (icon) {
        const std::string key = icon_key(item);
        // An item that is neither a folder nor a file gets no image at all; every other item gets
        // the small icon for its key.
        icon->set_bk_image(key.empty() && item.res_type != "folder" && item.res_type != "file"
                               ? std::string()
                               : file_icon_small(key));
    }
    if (auto* hidden_mark = child_named(row, "labelFileHidden")) {
        const bool is_hidden = item.hidden == "true";
        hidden_mark->set_visible(is_hidden);
        // The hidden mark widens the name button by the mark's own width; mark_item_hidden adds
        // the same amount and unmark_item_hidden takes it away.
        if (is_hidden && name_button)
            name_button->set_fixed_width(name_button->fixed_width() + hidden_mark->fixed_width());
    }
    if (auto* favourite = child_named(row, "labelFileFavorite"))
        favourite->set_visible(item.collect == "true");
    // Only an item with a preview address asks for a thumbnail; the picture may replace the icon
    // set just above.
    if (!item.res_preview.empty()) show_thumbnail(row, item);
    resource_item::to_list_item(row, item);
    // The list takes ownership of the row, so the raw row pointer stays valid while the list keeps
    // it.
    list->add(std::move(built));
}

void main_window::clear_rows_locked(uikit::list* list) {
    list->remove_all();
}

bool main_window::remove_file_list_item(const std::string& res_id) {
    // The list is fetched before the lock is taken. The call returns false when there is no list
    // or no row with that id.
    uikit::list* list = get_file_list();
    lock_scope guard(file_list_lock);
    uikit::control* row = list ? list->row(res_id) : nullptr;
    if (!row) return false;
    list->remove(row);
    return true;
}

void main_window::rename_file_list_item(const std::string& res_id, const std::string& name) {
    uikit::list* list = get_file_list();
    lock_scope guard(file_list_lock);
    uikit::control* row = list ? list->row(res_id) : nullptr;
    if (!row) return;
    // The button and the hidden edit get the same width, so switching to editing does not shift
    // the layout.
    const int width = measure_text(1, name).width + 4;
    if (auto* button = child_named(row, "btnFileName")) {
        button->set_fixed_width(width);
        button->set_tooltip(name);
        button->set_text(name);
    }
    if (auto* edit = child_named(row, "editFileName")) {
        edit->set_fixed_width(width);
        edit->set_text(name);
    }
    if (auto* layout = child_named(row, "layoutFileName")) layout->set_tooltip(name);
    // Updating res_name keeps resort_rows_locked and fit_names_from working from the new name.
    row->set_custom_attribute("res_name", name);
}

void main_window::mark_item_hidden(const std::string& res_id) {
    uikit::list* list = get_file_list();
    lock_scope guard(file_list_lock);
    uikit::control* row = list ? list->row(res_id) : nullptr;
    // Only a row whose attribute is exactly "false" changes. A second call, or a row with any
    // other value, adds no width, so the button never grows twice.
    if (!row || row->custom_attribute("hidden") != "false") return;
    auto* mark = child_named(row, "labelFileHidden");
    if (mark) mark->set_visible(true);
    if (auto* button = child_named(row, "btnFileName"); button && mark)
        button->set_fixed_width(button->fixed_width() + mark->fixed_width());
    row->set_custom_attribute("hidden", "true");
}

void main_window::unmark_item_hidden(const std::string& res_id) {
    uikit::list* list = get_file_list();
    lock_scope guard(file_list_lock);
    uikit::control* row = list ? list->row(res_id) : nullptr;
    // The mirror of mark_item_hidden: only a row marked "true" shrinks, so the width is removed
    // once at most.
    if (!row || row->custom_attribute("hidden") != "true") return;
    auto* mark = child_named(row, "labelFileHidden");
    if (mark) mark->set_visible(false);
    if (auto* button = child_named(row, "btnFileName"); button && mark)
        button->set_fixed_width(button->fixed_width() - mark->fixed_width());
    row->set_custom_attribute("hidden", "false");
}

void main_window::mark_item_favorite(const std::string& res_id) {
    uikit::list* list = get_file_list();
    lock_scope guard(file_list_lock);
    uikit::control* row = list ? list->row(res_id) : nullptr;
    if (!row) return;
    // The attribute flips only from "false", but the mark is shown for any found row.
    if (row->custom_attribute("collect") == "false") row->set_custom_attribute("collect", "true");
    if (auto* mark = child_named(row, "labelFileFavorite")) mark->set_visible(true);
}

void main_window::unmark_item_favorite(const std::string& res_id) {
    uikit::list* list = get_file_list();
    lock_scope guard(file_list_lock);
    uikit::control* row = list ? list->row(res_id) : nullptr;
    if (!row) return;
    if (row->custom_attribute("collect") == "true") row->set_custom_attribute("collect", "false");
    if (auto* mark = child_named(row, "labelFileFavorite")) mark->set_visible(false);
}

// --- thumbnails

std::string main_window::thumbnail_folder() const {
    // The cache folder is per signed-in user; an empty result disables thumbnails in
    // show_thumbnail and on_preview_downloaded.
    return thumbnail_cache_folder(signed_in_user_id());
}

void main_window::show_thumbnail(uikit::control* row, const resource_item& item) {
    const std::string folder = thumbnail_folder();
    if (folder.empty()) return;
    // The id and extension come from the service: they name a file in the
    // cache folder and nothing else.
    const std::string file_name = item.res_id + "." + item.res_ext;
    if (!is_safe_path_name(item.res_id) || !is_safe_path_name(file_name)) return;
    if (!path_exists(folder)) create_directories(folder);
    const std::string path = safe_join_path(folder, file_name);
    if (path.empty()) return;
    // A cached file is decoded on the spot and no download is asked for, whether or not the
    // picture is used.
    if (path_exists(path)) {
        auto picture = uikit::image::decode(read_whole(path));
        // Upright pictures would be squeezed into the square; they keep the icon.
        if (picture && picture->width() > 0 && picture->height() > 0 &&
            picture->width() >= picture->height()) {
            if (auto* icon = child_named(row, "labelFileExt"))
                icon->set_bk_image("file='" + path + "' dest='6,12,30,36'");
        }
        return;
    }
    // A row is built again each time its folder is listed again, often before
    // its picture came: the picture is asked for once per row, not once per build.
    {
        std::lock_guard<std::mutex> guard(thumbnail_lock);
        // The key joins res_id and the preview address with a newline; insert reports false for a
        // key already asked for, so no second request is posted.
        if (!thumbnails_asked.insert(item.res_id + '\n' + item.res_preview).second) return;
    }
    Json::Value request(Json::objectValue);
    request["msg"] = mini_file_downloader_msg::download_file;
    request["param"]["download_url"] = item.res_preview;
    request["param"]["save_full_path"] = path;
    request["user_data"]["name"] = "preview";
    // The res_id in user_data is how on_preview_downloaded finds the row again.
    request["user_data"]["res_id"] = item.res_id;
    post_to(mini_file_downloader_msg::routing_name, std::move(request));
}

void main_window::on_preview_downloaded(const routed& m) {
    const Json::Value data = json_get_object("data", m.param);
    const std::string path = json_get_string(data, "save_full_path");
    const std::string res_id = json_get_string(m.user_data, "res_id");
    // Any code other than "10200" is a failure.
    if (json_get_string(m.param, "code") != "10200") {
        // A failed picture may be asked for again when its row is built anew.
        std::lock_guard<std::mutex> guard(thumbnail_lock);
        // The key is rebuilt from the download_url in the reply, so it is only erased when that
        // address equals the res_preview that was sent.
        thumbnails_asked.erase(res_id + '\n' + json_get_string(data, "download_url"));
        return;
    }
    if (data.empty() || path.empty() || res_id.empty()) return;
    // Only a file of the cache folder goes on a row.
    const std::string folder = thumbnail_folder();
    // For example, folder "/c/u1" accepts "/c/u1/abc.png" and checks the rest, "abc.png", as a
    // safe name; a path outside the folder or one with sub-folders is ignored.
    if (folder.empty() || path.rfind(folder + "/", 0) != 0 ||
        !is_safe_path_name(path.substr(folder.size() + 1)))
        return;
    bool shown;
    {
        // The picture lives only in this block, so it is freed before the list lock is taken.
        auto picture = uikit::image::decode(read_whole(path));
        shown =
            picture && picture->width() > 0 && picture->height() > 0 && picture->width() >= picture->height();
    }
    if (!shown) {
        // An upright picture would be squeezed into the square: the row keeps
        // its icon and the cache keeps no file that no row shows.
        std::error_code ignored;
        // Removal errors land in ignored instead of throwing.
        std::filesystem::remove(path, ignored);
        return;
    }
    uikit::list* list = get_file_list();
    lock_scope guard(file_list_lock);
    // The row is looked up again by id under the lock, since it may have been rebuilt or removed
    // meanwhile. A missing row makes child_named return null, and nothing changes.
    uikit::control* row = list ? list->row(res_id) : nullptr;
    if (auto* icon = child_named(row, "labelFileExt"))
        icon->set_bk_image("file='" + path + "' dest='6,12,30,36'");
}

// --- re-sort, header marks, names

void main_window::resort_file_list() {
    uikit::list* list = get_file_list();
    lock_scope guard(file_list_lock);
    if (list) resort_rows_locked(list);
}

void main_window::resort_rows_locked(uikit::list* list) {
    // Each row gives its kind and the one field the sort orders by; the rows
    // then move in one pass and keep everything they show.
    const int sort = sort_type;
    const sort_key_field key = sort_key_of(sort);
    const std::size_t count = list->count();
    std::vector<uikit::control*> rows(count);
    std::vector<file_sort_row> fields(count);
    for (std::size_t i = 0; i < count; ++i) {
        // A null row keeps an empty field entry so indices still line up with rows. Only folders
        // read dir_type, and only the field the key needs is read.
        uikit::control* row = list->item_at(i);
        file_sort_row& f = fields[i];
        rows[i] = row;
        if (!row) continue;
        f.res_type = row->custom_attribute("res_type");
        if (f.res_type == "folder") f.dir_type = row->custom_attribute("dir_type");
        if (key == sort_key_field::name)
            f.res_name = row->custom_attribute("res_name");
        else if (key == sort_key_field::update_time)
            f.res_update_time = row->custom_attribute("res_update_time");
        else if (key == sort_key_field::size)
            f.res_size = wstring_to_int64(row->custom_attribute("res_size"));
    }
    // Rows the sort leaves out go.
    std::vector<uikit::control*> order;
    order.reserve(count);
    // resort_file_order returns indices into rows, in their new order.
    for (std::size_t at : resort_file_order(fields, sort, show_type)) order.push_back(rows[at]);
    list->reorder_rows(order);
    // After the move, every still-selected row gets its check mark back; an id with no row gives
    // null, which check_row_silently skips.
    for (const auto& [res_id, item] : selected_items_copy()) check_row_silently(list->row(res_id), true);
}

void main_window::update_header_sort_marks() {
    static constexpr const char* headers[] = {"headerFileName", "headerFileModifyTime", "headerFileSize"};
    std::string marks[3];
    for (int i = 0; i < 3; ++i) {
        uikit::control* header = control_named(headers[i]);
        if (!header) continue;
        // For a header 200 wide the mark is 184,10,192,22, an 8 by 12 box near the right edge; a
        // zero width gives an empty rectangle.
        const int w = header->fixed_width();
        char mark[96];
        if (w != 0)
            std::snprintf(mark, sizeof mark, "%d,%d,%d,%d", w - 16, 10, w - 8, 22);
        else
            std::snprintf(mark, sizeof mark, "0,0,0,0");
        marks[i] = mark;
        // All three headers lose their image first, so only the active column ends up with an
        // arrow.
        header->set_bk_image("");
    }
    const int sort = sort_type;
    int column = -1;
    // Sort types pair up by column: 0/1 name, 2/3 time, 4/5 size. Any other value leaves every
    // header without a mark.
    if (sort == 0 || sort == 1) column = 0;
    if (sort == 2 || sort == 3) column = 1;
    if (sort == 4 || sort == 5) column = 2;
    if (column < 0) return;
    uikit::control* header = control_named(headers[column]);
    if (!header) return;
    // The descending arrow goes with 0 and 2 but with 5 for size; 1, 3 and 4 get the ascending
    // arrow.
    const bool descending = sort == 0 || sort == 2 || sort == 5;
    header->set_bk_image(std::string("file='RES\\Common\\") + (descending ? "desc" : "asc") + ".png' dest='" +
                         marks[column] + "'");
}

void main_window::fit_file_names() {
    ui_file_list_scope guard(*this);
    fit_names_from(0);
}

int main_window::name_width(const std::string& name) {
    {
        std::lock_guard<std::mutex> guard(name_widths_lock);
        // Widths are cached by name. The lock is released while measuring, so two threads may
        // measure the same name; emplace then keeps the first width.
        if (auto it = name_widths.find(name); it != name_widths.end()) return it->second;
    }
    const int width = measure_text(1, name).width;
    std::lock_guard<std::mutex> guard(name_widths_lock);
    // Names of many folders: the store starts again rather than grow for ever.
    if (name_widths.size() >= 100000) name_widths.clear();
    name_widths.emplace(name, width);
    return width;
}

void main_window::fit_names_from(std::size_t first) {
    uikit::control* header = control_named("headerFileName");
    uikit::list* list = get_file_list();
    if (!header || !list) return;
    // The 96 units reserved beside the name come off the header width before names are fitted.
    const int available = header->fixed_width() - 96;
    for (std::size_t i = first; i < list->count(); ++i) {
        uikit::control* row = list->item_at(i);
        auto* button = child_named(row, "btnFileName");
        if (!button) continue;
        const std::string name = row->custom_attribute("res_name");
        if (name.empty()) continue;
        const int width = name_width(name);
        // A name that fits is shown whole, which also undoes an earlier shortening after the
        // column grows.
        if (width <= available) {
            button->set_text(name);
            button->set_fixed_width(width + 4);
            continue;
        }
        const int length = static_cast<int>(utf16_length(name));
        // For example, with a header of 400, available is 304. A name 500 wide and 20 units long
        // averages ceil(500 / 20) = 25, so keep = 304 / 25 − 6 = 6 units plus "...", and the
        // button is 308 wide.
        const int average = (width + length - 1) / length;
        const int keep = available / average - 6;
        // When not even one unit can be kept, the row is left as it was.
        if (keep <= 0) continue;
        button->set_text(first_units(name, static_cast<std::size_t>(keep)) + "...");
        button->set_fixed_width(available + 4);
    }
}

void main_window::disable_file_list_scroll() {
    if (uikit::list* list = get_file_list()) list->enable_scroll_bar(false, false);
}

void main_window::enable_file_list_scroll() {
    if (uikit::list* list = get_file_list()) list->enable_scroll_bar(true, false);
}

// --- selection

void main_window::select_item(const resource_item& item) {
    if (item.res_id.empty()) return;
    std::lock_guard<std::mutex> guard(selection_lock);
    // Empty ids are ignored; emplace keeps the existing entry when the id is already selected.
    selected_items.emplace(item.res_id, item);
}

void main_window::unselect_item(const resource_item& item) {
    if (item.res_id.empty()) return;
    std::lock_guard<std::mutex> guard(selection_lock);
    selected_items.erase(item.res_id);
}

bool main_window::first_selected_item(resource_item& out) const {
    std::lock_guard<std::mutex> guard(selection_lock);
    if (selected_items.empty()) return false;
    // The first entry in key order is the smallest res_id, not the first selected item.
    out = selected_items.begin()->second;
    return true;
}

std::map<std::string, resource_item> main_window::selected_items_copy() const {
    std::lock_guard<std::mutex> guard(selection_lock);
    // A copy lets callers walk the selection and touch rows without holding selection_lock.
    return selected_items;
}

void main_window::check_row_silently(uikit::control* row, bool checked) {
    // A row without a checkbox, or a null row, is skipped.
    if (auto* box = dynamic_cast<uikit::option*>(child_named(row, "checkboxSelectItem")))
        box->set_selected(checked, false);
}

void main_window::clear_selection() {
    // A listing on the other router thread may delete the rows meanwhile.
    ui_file_list_scope guard(*this);
    clear_selection_locked();
}

void main_window::clear_selection_locked() {
    std::map<std::string, resource_item> old;
    {
        std::lock_guard<std::mutex> guard(selection_lock);
        // Swapping empties the selection under the lock; the rows are then unchecked outside it
        // from the old copy.
        old.swap(selected_items);
        selection_anchor.clear();
    }
    if (uikit::list* list = get_file_list())
        for (const auto& [res_id, item] : old) check_row_silently(list->row(res_id), false);
    // These five toolbar buttons are the ones apply_selection_toolbar_rule enables again once
    // something is selected.
    for (const char* name :
         {"btnDownload", "btnDelete", "btnMore", "btnDeleteRecycleItem", "btnRecoveryRecycleItem"})
        set_enabled_named(name, false);
    if (auto* all = dynamic_cast<uikit::option*>(control_named("checkboxSelectAll")))
        all->set_selected(false, false);
}

void main_window::update_selection_text() {
    std::size_t selected;
    {
        std::lock_guard<std::mutex> guard(selection_lock);
        selected = selected_items.size();
    }
    int32_t total;
    {
        std::lock_guard<std::mutex> guard(browser_lock);
        // The two counts come from separate locks, so they are read one after the other rather
        // than at one instant.
        total = total_count;
    }
    char text[128];
    // With nothing selected only the total is shown; for example, 3 selected of 40 gives
    // "已选择3项，共40项".
    if (selected == 0)
        std::snprintf(text, sizeof text, "共%d项", total);
    else
        std::snprintf(text, sizeof text, "已选择%d项，共%d项", static_cast<int>(selected), total);
    if (uikit::control* label = control_named("totalItemText")) label->set_text(text);
}

void main_window::set_enabled_named(const char* name, bool enabled) {
    if (uikit::control* c = control_named(name)) c->set_enabled(enabled);
}

void main_window::apply_selection_toolbar_rule() {
    bool any;
    {
        std::lock_guard<std::mutex> guard(selection_lock);
        any = !selected_items.empty();
    }
    const int view = show_type;
    // The recycle view drives only its two recycle buttons; view 8 allows downloading alone; every
    // other view enables all three together.
    if (view == recycle_show_type) {
        set_enabled_named("btnDeleteRecycleItem", any);
        set_enabled_named("btnRecoveryRecycleItem", any);
    } else if (view == 8) {
        set_enabled_named("btnDownload", any);
        set_enabled_named("btnDelete", false);
        set_enabled_named("btnMore", false);
    } else {
        set_enabled_named("btnDownload", any);
        set_enabled_named("btnDelete", any);
        set_enabled_named("btnMore", any);
    }
}

// --- path bar and the shown folder

void main_window::clear_path_bar() {
    if (auto* bar = dynamic_cast<uikit::container*>(control_named("layoutFilePath"))) bar->remove_all();
}

void main_window::add_path_item(const resource_item& crumb) {
    // A crumb without an id or a name adds no button.
    if (crumb.res_id.empty() || crumb.res_name.empty()) return;
    auto* bar = dynamic_cast<uikit::container*>(control_named("layoutFilePath"));
    if (!bar) return;
    const std::string text = crumb.res_name + " ＞ ";
    const int width = measure_text(1, text).width;
    auto button = std::make_unique<uikit::button>();
    button->add_custom_attribute("res_id", crumb.res_id);
    // The name embeds res_id, and res_id is also kept as a custom attribute on the button.
    button->set_attribute("name", "btnPathItem_" + crumb.res_id);
    button->set_attribute("font", "1");
    button->set_attribute("text", text);
    button->set_attribute("width", std::to_string(width));
    button->set_attribute("textpadding", "0,12,0,0");
    button->set_attribute("hottextcolor", "#0011AEFB");
    button->set_attribute("selectedtextcolor", "#0011AEFB");
    button->set_attribute("textcolor", "#0");
    button->set_attribute("align", "left");
    bar->add(std::move(button));
}

void main_window::update_path_backward_state() {
    bool enable;
    {
        std::lock_guard<std::mutex> guard(browser_lock);
        // For example, history of 3 at index 2 enables going back; index 0, or a single entry,
        // disables it.
        enable = navigation_history.size() != 1 && navigation_index != 0;
    }
    set_enabled_named("btnPathBackward", enable);
}

void main_window::update_path_forward_state() {
    bool enable;
    {
        std::lock_guard<std::mutex> guard(browser_lock);
        // Forward is enabled unless the index is the last entry: history 3 at index 1 enables it,
        // at index 2 it is disabled.
        enable = navigation_history.size() != 1 &&
                 navigation_history.size() != static_cast<std::size_t>(navigation_index) + 1;
    }
    set_enabled_named("btnPathForward", enable);
}

void main_window::update_path_refresh_state() {
    set_enabled_named("btnPathRefresh", !get_current_folder_id().empty());
}

void main_window::record_visited_folder(const std::string& folder_id) {
    if (folder_id.empty()) return;
    std::lock_guard<std::mutex> guard(browser_lock);
    // The first folder is pushed without touching navigation_index.
    if (navigation_history.empty()) {
        navigation_history.push_back(folder_id);
    } else if (navigation_index < 0 ||
               static_cast<std::size_t>(navigation_index) >= navigation_history.size() ||
               navigation_history[static_cast<std::size_t>(navigation_index)] != folder_id) {
        navigation_history.push_back(folder_id);
        navigation_index = static_cast<int32_t>(navigation_history.size()) - 1;
    }
    current_folder_id = folder_id;
    // Any recorded folder resets the page count, even one already at the current index.
    total_page_count = 0;
}
