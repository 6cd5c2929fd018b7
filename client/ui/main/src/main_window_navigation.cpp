// What the user does to choose what the file list shows: the category
// options, the back/forward/refresh buttons, the path buttons, a folder's
// name, the search box, the sort popup's messages, the column headers and the
// selection clicks.
#include "main/file_list_sort.h"
#include "main/main_window.h"

#include "messages/orlo_core.h"
#include "runtime/json_helpers.h"
#include "uikit/app.h"
#include "uikit/button.h"
#include "uikit/container.h"

namespace {

// show_type codes: -1 is the folder view, the type options use 0 to 6, 7 is the search results, 8
// is the history and 9 is the favorites. The recycle view uses recycle_show_type.
constexpr int history_show_type = 8;
constexpr int favorite_show_type = 9;
constexpr int search_show_type = 7;

struct category {
    const char* option;
    int code;
};
// No option carries code 5, so change_show_type_on_ui finds no option for that code and does
// nothing.
constexpr category type_options[] = {
    {"optionOther", 0}, {"optionImage", 1}, {"optionDoc", 2},
    {"optionVideo", 3}, {"optionMusic", 4}, {"optionApp", 6},
};

// This returns false for a null control or one that is not an option.
bool is_selected(uikit::control* c) {
    auto* o = dynamic_cast<uikit::option*>(c);
    return o && o->selected();
}

}  // namespace

// --- view switches

void main_window::select_option_silently(const char* name) {
    // Selects the named option without sending it a click, unlike the paths that call send_notify.
    // An option that is missing or already selected is left alone.
    if (auto* o = dynamic_cast<uikit::option*>(control_named(name)); o && !o->selected())
        o->set_selected(true, false);
}

void main_window::show_toolbar_layout(bool recycle) {
    uikit::control* normal = control_named("layoutNormalFileControl");
    uikit::control* bin = control_named("layoutRecycleFileControl");
    // Exactly one of the two toolbar layouts shows. Each one's visibility is set only when it
    // differs from the wanted state.
    if (normal && normal->visible() == recycle) normal->set_visible(!recycle);
    if (bin && bin->visible() != recycle) bin->set_visible(recycle);
}

void main_window::switch_view(uikit::control* sender) {
    if (!sender) return;
    // Leaving the search leaves its words behind.
    if (show_type == search_show_type)
        if (uikit::control* edit = control_named("editSearch")) edit->set_text("");
    const std::string name = sender->name();
    // An unknown sender name matches nothing and changes no view, but the search words are still
    // cleared.
    if (name == "optionAll") return switch_to_folder_view();
    if (name == "optionFavorite") return switch_to_favorites(sender);
    if (name == "optionHistory") return switch_to_history(sender);
    if (name == "optionRecycle") return switch_to_recycle(sender);
    for (const category& c : type_options)
        if (name == c.option) return switch_to_type_view(c.code, sender);
}

void main_window::switch_to_folder_view() {
    show_type = -1;
    show_toolbar_layout(false);
    // The folder view enables the upload and new-folder buttons. The selection buttons stay
    // disabled until something is selected, and the root folder is always listed again.
    for (const char* b : {"btnUploadFile", "btnUploadFolder", "btnMakeFolder"}) set_enabled_named(b, true);
    for (const char* b : {"btnDownload", "btnDelete", "btnMore"}) set_enabled_named(b, false);
    if (uikit::control* header = control_named("headerFileModifyTime")) header->set_text("修改时间");
    open_root_folder();
}

void main_window::switch_to_type_view(int code, uikit::control* option) {
    show_type = code;
    show_toolbar_layout(false);
    // When the option already reads selected, only show_type and the toolbar change; the buttons
    // and the listing stay as they are. A null option, as from change_show_type_on_ui, reads
    // unselected, so the view is listed.
    if (is_selected(option)) return;
    for (const char* b :
         {"btnUploadFile", "btnUploadFolder", "btnMakeFolder", "btnDownload", "btnDelete", "btnMore"})
        set_enabled_named(b, false);
    if (uikit::control* header = control_named("headerFileModifyTime")) header->set_text("修改时间");
    enum_remote_files_by_type();
}

void main_window::switch_to_favorites(uikit::control* option) {
    show_type = favorite_show_type;
    show_toolbar_layout(false);
    if (is_selected(option)) return;
    // Favorites and history also disable back and forward, which only walk the folder history.
    for (const char* b : {"btnUploadFile", "btnUploadFolder", "btnMakeFolder", "btnDownload", "btnDelete",
                          "btnMore", "btnPathBackward", "btnPathForward"})
        set_enabled_named(b, false);
    if (uikit::control* header = control_named("headerFileModifyTime")) header->set_text("修改时间");
    enum_remote_favorite();
}

void main_window::switch_to_history(uikit::control* option) {
    show_type = history_show_type;
    show_toolbar_layout(false);
    if (option && is_selected(option)) return;
    for (const char* b : {"btnUploadFile", "btnUploadFolder", "btnMakeFolder", "btnDownload", "btnDelete",
                          "btnMore", "btnPathBackward", "btnPathForward"})
        set_enabled_named(b, false);
    if (uikit::control* header = control_named("headerFileModifyTime")) header->set_text("修改时间");
    enum_remote_history();
}

void main_window::switch_to_recycle(uikit::control* option) {
    show_type = recycle_show_type;
    show_toolbar_layout(true);
    if (is_selected(option)) return;
    for (const char* b : {"btnDeleteRecycleItem", "btnRecoveryRecycleItem"}) set_enabled_named(b, false);
    // The recycle bin's time column shows an expiry time instead of a modification time.
    if (uikit::control* header = control_named("headerFileModifyTime")) header->set_text("过期时间");
    enum_remote_recycle();
}

// --- history, refresh, path buttons, names

void main_window::on_path_backward(uikit::control* button) {
    std::string target;
    if (show_type == -1) {
        bool at_first = false;
        {
            std::lock_guard<std::mutex> guard(browser_lock);
            // Nothing before the first entry, and nothing at all without a history.
            if (navigation_index > 0 &&
                static_cast<std::size_t>(navigation_index) <= navigation_history.size()) {
                --navigation_index;
                target = navigation_history[static_cast<std::size_t>(navigation_index)];
                at_first = navigation_index == 0;
            }
        }
        if (!target.empty()) {
            if (button && at_first) button->set_enabled(false);
            enum_remote_files(target);
        }
        // Forward is enabled even when the index did not move.
        set_enabled_named("btnPathForward", true);
        return;
    }
    {
        // Outside the folder view, back doesn't move the index; it lists the current history entry
        // again.
        std::lock_guard<std::mutex> guard(browser_lock);
        if (navigation_index >= 0 && static_cast<std::size_t>(navigation_index) < navigation_history.size())
            target = navigation_history[static_cast<std::size_t>(navigation_index)];
    }
    if (uikit::control* all = control_named("optionAll"); all && !is_selected(all)) {
        // A click is sent to optionAll only when it is not selected. The option is then also
        // selected silently.
        send_notify(all, "click");
        select_option_silently("optionAll");
    }
    // The folder view first, or the request below would be refused when
    // "optionAll" was already selected (the search results).
    show_type = -1;
    enum_remote_files(target);
}

void main_window::on_path_forward(uikit::control* button) {
    std::string target;
    bool at_last = false;
    if (show_type == -1) {
        {
            std::lock_guard<std::mutex> guard(browser_lock);
            // Example: with history [A,B,C] at index 0, the index moves to 1 and B is listed. From
            // 1 it moves to 2, C is listed and the button is disabled.
            if (static_cast<std::size_t>(navigation_index) + 1 < navigation_history.size()) {
                ++navigation_index;
                target = navigation_history[static_cast<std::size_t>(navigation_index)];
                at_last = static_cast<std::size_t>(navigation_index) + 1 == navigation_history.size();
            }
        }
        if (!target.empty()) {
            if (button && at_last) button->set_enabled(false);
            enum_remote_files(target);
        }
        set_enabled_named("btnPathBackward", true);
        return;
    }
    // Outside the folder view, forward sends no click. It selects optionAll silently and lists the
    // current entry again without moving the index.
    select_option_silently("optionAll");
    show_type = -1;
    {
        std::lock_guard<std::mutex> guard(browser_lock);
        if (navigation_index >= 0 && static_cast<std::size_t>(navigation_index) < navigation_history.size())
            target = navigation_history[static_cast<std::size_t>(navigation_index)];
    }
    enum_remote_files(target);
}

void main_window::refresh_view(uikit::control*) {
    // Refresh refetches the current view. The default branch covers the type codes and any other
    // code.
    switch (const int view = show_type) {
        case search_show_type:
            search_resource();
            break;
        case history_show_type:
            flush_remote_history();
            break;
        case favorite_show_type:
            flush_remote_favorite();
            break;
        case recycle_show_type:
            flush_remote_recycle();
            break;
        case -1:
            flush_remote_files(get_current_folder_id());
            break;
        default:
            (void)view;
            flush_remote_files_by_type();
            break;
    }
}

void main_window::on_path_item_click(uikit::control* button) {
    if (!button) return;
    const std::string id = button->custom_attribute("res_id");
    if (id.empty()) return;
    // The root's path button behaves like a click on optionAll. Without that option, the root is
    // listed like any other folder id.
    if (id == json_get_string(get_user_info(), "rootDirId")) {
        if (uikit::control* all = control_named("optionAll")) {
            send_notify(all, "click");
            select_option_silently("optionAll");
            return;
        }
    }
    // These pseudo ids stand for the non-folder views and refresh them.
    if (id == "show_favorite")
        flush_remote_favorite();
    else if (id == "show_history")
        flush_remote_history();
    else if (id == "show_recycle")
        flush_remote_recycle();
    else if (id == "show_type")
        flush_remote_files_by_type();
    else
        enum_remote_files(id);
}

void main_window::on_file_name_click(uikit::control* button) {
    uikit::list* list = get_file_list();
    resource_item item;
    uikit::control* row = nullptr;
    std::size_t index = 0;
    {
        lock_scope guard(file_list_lock);
        row = row_holding(list, button);
        if (!row) return;
        resource_item::from_list_item(row, item);
        // index_of's negative result for a missing row is clamped to 0.
        index = static_cast<std::size_t>(std::max(0, list->index_of(row)));
    }
    // A file's name acts as a click on its row, changing the selection. A folder's name opens the
    // folder.
    if (item.res_type == "file") {
        on_row_click(row, index);
        return;
    }
    open_folder_row(item);
}

void main_window::open_folder_row(const resource_item& item) {
    const std::string& id = item.res_id;
    if (item.res_type != "folder") return;
    if (show_type == -1) {
        // In the folder view a folder with dir_type "10" is not opened. From any other view,
        // opening a folder first switches to the folder view.
        if (item.dir_type != "10" && !id.empty()) enum_remote_files(id);
    } else if (!id.empty()) {
        show_type = -1;
        enum_remote_files(id);
        select_option_silently("optionAll");
    }
    // What lay ahead of the shown folder is no longer ahead.
    std::lock_guard<std::mutex> guard(browser_lock);
    // Example: with history [A,B,C] at index 0, it is cut to [A], so forward has nothing left.
    if (navigation_index >= 0 && navigation_history.size() > static_cast<std::size_t>(navigation_index) + 1)
        navigation_history.resize(static_cast<std::size_t>(navigation_index) + 1);
}

// --- search

void main_window::start_search(uikit::control*) {
    select_option_silently("optionAll");
    uikit::control* edit = control_named("editSearch");
    if (!edit) return;
    const std::string text = edit->text();
    if (!text.empty()) {
        {
            std::lock_guard<std::mutex> guard(browser_lock);
            // The keyword is stored under browser_lock. Empty search text instead leaves the
            // search and lists the current folder.
            search_keyword = text;
        }
        show_type = search_show_type;
        search_resource();
    } else {
        show_type = -1;
        enum_remote_files(get_current_folder_id());
    }
}

// --- the sort popup's messages

void main_window::on_ui_change_show_type(const routed& m) {
    if (m.param.empty()) return;
    const int code = static_cast<int32_t>(json_get_int64("show_type", m.param));
    // exchange returns the old code, so changed is true only when the code really differs.
    const bool changed = show_type.exchange(code) != code;
    // The option clicks below expect the order of a user's click, which only
    // the UI thread keeps.
    uikit::invoke([this, code, changed] {
        // The call is skipped once the window is ending.
        if (!ending) change_show_type_on_ui(code, changed);
    });
}

void main_window::change_show_type_on_ui(int code, bool changed) {
    const char* name = nullptr;
    switch (code) {
        case -1:
            name = "optionAll";
            break;
        // 9 is the favorites code.
        case 9:
            name = "optionFavorite";
            break;
        case history_show_type: {
            // The history has no option of its own. optionAll is selected with the second argument
            // true, then the history is listed.
            if (auto* all = dynamic_cast<uikit::option*>(control_named("optionAll")))
                all->set_selected(true, true);
            switch_to_history(nullptr);
            return;
        }
        default:
            for (const category& c : type_options)
                if (c.code == code) name = c.option;
    }
    if (!name) return;
    auto* o = dynamic_cast<uikit::option*>(control_named(name));
    if (!o) return;
    // An unselected option gets a click, as a user's would, and is then marked selected.
    if (!o->selected()) {
        send_notify(o, "click");
        o->set_selected(true, false);
        return;
    }
    // The option is selected while the list shows another view (the recently
    // viewed files and the search results keep "optionAll" selected): the
    // list follows the new view code all the same.
    if (!changed) return;
    if (code == -1)
        switch_to_folder_view();
    else if (code == favorite_show_type)
        switch_to_favorites(nullptr);
    else
        switch_to_type_view(code, nullptr);
}

void main_window::on_ui_change_sort_type(const routed& m) {
    if (m.param.empty()) return;
    sort_type = static_cast<int32_t>(json_get_int64("sort_type", m.param));
    resort_file_list();
    update_header_sort_marks();
}

void main_window::on_show_private(const routed& m) {
    Json::Value clear(Json::objectValue);
    clear["msg"] = orlo_core_msg::clear_all_file_cache;
    post_to(orlo_core_msg::routing_name, std::move(clear));
    // The cache clear is posted before the refresh. hidden changes only when the message carries a
    // boolean "hidden".
    if (m.param.isMember("hidden") && m.param["hidden"].isBool()) hidden = m.param["hidden"].asBool();
    refresh_view(nullptr);
}

// --- column headers

void main_window::on_header_click(uikit::notification& n) {
    if (!n.sender) return;
    const std::string name = n.sender->name();
    if (name == "headerFileName") {
        if (uikit::control* box = n.sender->find("checkboxSelectAll")) {
            const uikit::rect r = box->bounds();
            // A click in the 16 by 16 square starting 8 pixels inside the box's top-left corner
            // works the box instead of sorting. Example: a box at left 100 takes x from 108 to
            // 123.
            if (n.where.x >= r.left + 8 && n.where.x < r.left + 24 && n.where.y >= r.top + 8 &&
                n.where.y < r.top + 24) {
                box->activate();
                return;
            }
        }
    }
    // Only these three headers change the sort.
    if (name != "headerFileName" && name != "headerFileModifyTime" && name != "headerFileSize") return;
    sort_type = sort_type_after_header_click(name, sort_type);
    resort_file_list();
    update_header_sort_marks();
}

// --- selection clicks

void main_window::deselect_all_items_locked() {
    uikit::list* list = get_file_list();
    std::size_t count;
    {
        // The count is taken first, then items are taken off the front one by one, each under the
        // lock. At most that many are removed, and the loop stops early if the selection empties.
        std::lock_guard<std::mutex> guard(selection_lock);
        count = selected_items.size();
    }
    for (std::size_t i = 0; i < count; ++i) {
        std::string res_id;
        {
            std::lock_guard<std::mutex> guard(selection_lock);
            if (selected_items.empty()) return;
            res_id = selected_items.begin()->first;
            selected_items.erase(selected_items.begin());
        }
        // The row's box is updated outside the selection lock. An item whose row is gone is still
        // removed.
        uikit::control* row = list ? list->row(res_id) : nullptr;
        if (auto* box = dynamic_cast<uikit::option*>(row ? row->find("checkboxSelectItem") : nullptr);
            box && box->selected())
            box->set_selected(false, true);
    }
}

// Selects the rows from the anchor's row to the clicked row; the clicked
// row's box is checked only when asked (a check box click leaves it to the kit).
void main_window::select_range_to_locked(uikit::control* row, const resource_item& clicked,
                                         bool check_clicked) {
    uikit::list* list = get_file_list();
    std::string anchor;
    {
        std::lock_guard<std::mutex> guard(selection_lock);
        // With no anchor yet, the clicked row becomes the anchor and only it is selected.
        if (selection_anchor.empty()) selection_anchor = clicked.res_id;
        anchor = selection_anchor;
    }
    if (!list) return;
    if (anchor == clicked.res_id) {
        if (check_clicked) check_row_silently(row, true);
        select_item(clicked);
        return;
    }
    uikit::control* anchor_row = list->row(anchor);
    if (!anchor_row) return;
    int from = list->index_of(anchor_row);
    int to = list->index_of(row);
    if (from < 0 || to < 0) return;
    // The range includes both ends in either direction. Example: anchor at index 5 and click at 2
    // selects rows 2 to 5.
    if (from > to) std::swap(from, to);
    for (int i = from; i <= to; ++i) {
        uikit::control* r = list->item_at(static_cast<std::size_t>(i));
        resource_item item;
        resource_item::from_list_item(r, item);
        // Special rows inside the range are skipped.
        if (item.dir_type != "0") continue;
        if (r != row || check_clicked) check_row_silently(r, true);
        select_item(item);
    }
}

void main_window::on_item_click(uikit::notification& n) {
    on_row_click(n.sender, n.wparam);
}

// A row a listing removed meanwhile gets nothing.
void main_window::on_row_click(uikit::control* row, std::size_t index) {
    if (!row) return;
    uikit::list* list = get_file_list();
    bool listed = false;
    {
        lock_scope guard(file_list_lock);
        if (holds_row(list, row, index)) {
            listed = true;
            const unsigned keys = held_modifiers();
            resource_item item;
            resource_item::from_list_item(row, item);
            // A special row changes no selection and returns before the toolbar and text are
            // updated.
            if (item.dir_type != "0") return;
            // A ctrl click moves the anchor to this row and toggles it. A shift click replaces the
            // selection with the range and keeps the anchor. A plain click moves the anchor and
            // selects only this row.
            if (keys & uikit::mod_control) {
                {
                    std::lock_guard<std::mutex> guard(selection_lock);
                    selection_anchor = item.res_id;
                }
                auto* box = dynamic_cast<uikit::option*>(row->find("checkboxSelectItem"));
                if (box && box->selected()) {
                    box->set_selected(false, false);
                    unselect_item(item);
                } else {
                    check_row_silently(row, true);
                    select_item(item);
                }
            } else if (keys & uikit::mod_shift) {
                deselect_all_items_locked();
                select_range_to_locked(row, item, true);
            } else {
                {
                    std::lock_guard<std::mutex> guard(selection_lock);
                    selection_anchor = item.res_id;
                }
                deselect_all_items_locked();
                check_row_silently(row, true);
                select_item(item);
            }
        }
    }
    // Rows of the transfer lists also reach the updates below, though their selection is not
    // changed here.
    if (!listed && !transfer_lists_hold(row, index)) return;
    if (auto* all = dynamic_cast<uikit::option*>(control_named("checkboxSelectAll")); all && all->selected())
        all->set_selected(false, true);
    apply_selection_toolbar_rule();
    update_selection_text();
}

void main_window::on_item_checkbox_click(uikit::control* box) {
    uikit::list* list = get_file_list();
    {
        lock_scope guard(file_list_lock);
        uikit::control* row = row_holding(list, box);
        if (!row) return;
        resource_item item;
        resource_item::from_list_item(row, item);
        // A shift click on a box selects the range, leaving the clicked box to the kit. A special
        // row's box gets no range.
        if (held_modifiers() & uikit::mod_shift) {
            if (item.dir_type != "0") return;
            deselect_all_items_locked();
            select_range_to_locked(row, item, false);
        } else {
            {
                std::lock_guard<std::mutex> guard(selection_lock);
                selection_anchor = item.res_id;
            }
            // The selection follows the box's state as read here: a box reading checked unselects
            // the item, and any other state selects it.
            if (is_selected(box))
                unselect_item(item);
            else
                select_item(item);
        }
    }
    apply_selection_toolbar_rule();
    update_selection_text();
}

void main_window::on_select_all_click(uikit::control* box) {
    if (!box) return;
    // All ordinary rows are set to the opposite of the select-all box's current state. Rows
    // already in that state and special rows are skipped.
    const bool check = !is_selected(box);
    if (uikit::list* list = get_file_list()) {
        // A listing may replace the rows meanwhile.
        lock_scope guard(file_list_lock);
        for (std::size_t i = 0; i < list->count(); ++i) {
            uikit::control* row = list->item_at(i);
            resource_item item;
            resource_item::from_list_item(row, item);
            if (item.dir_type != "0") continue;
            auto* row_box = dynamic_cast<uikit::option*>(row->find("checkboxSelectItem"));
            if (!row_box || row_box->selected() == check) continue;
            if (check)
                select_item(item);
            else
                unselect_item(item);
            row_box->set_selected(check, true);
        }
    }
    apply_selection_toolbar_rule();
    update_selection_text();
}
