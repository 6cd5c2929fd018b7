// The file list's menus: which one a right click or the "more" button opens,
// its items' states, and the command behind every item.
#include "main/main_window.h"

#include "main/transfer_tasks.h"
#include "runtime/log.h"
#include "uikit/button.h"

// --- opening menus

menu_selection main_window::selection_counts() const {
    // Each selected item adds one to count, and one to hidden or collect only when that string
    // field is exactly "true". Any other value, including an empty one, counts as not set.
    menu_selection counts;
    for (const auto& [id, item] : selected_items_copy()) {
        ++counts.count;
        if (item.hidden == "true") ++counts.hidden;
        if (item.collect == "true") ++counts.collect;
    }
    return counts;
}

// This is passed to the plan builders as the clipboard state. It is true whenever the clipboard
// holds at least one item.
bool main_window::clipboard_filled() const {
    return !clipboard_items.empty();
}

// An empty skin means the plan chose no menu, so nothing opens. The function returns null both
// then and when the popup fails; otherwise it returns the opened menu.
uikit::menu* main_window::open_menu_plan(const menu_plan& plan, uikit::point screen, unsigned align) {
    if (plan.skin.empty()) return nullptr;
    // The context is set before the popup, so the menu's commands can read it. For example,
    // start_rename reads menu_context to find the row to edit.
    uikit::set_menu_context(plan.context);
    uikit::menu* menu = uikit::menu::popup(this, plan.skin, screen, align);
    if (!menu) {
        log_error("main window: the menu " + plan.skin + " cannot be opened");
        return nullptr;
    }
    // Visibility and then enabled states are applied to the opened menu, item by item, as the plan
    // lists them.
    for (const auto& [item, shown] : plan.visible) menu->set_item_visible(item, shown);
    for (const auto& [item, enabled] : plan.enabled) menu->set_item_enabled(item, enabled);
    // Resizing runs only when the plan asks for it, and only after the visibility changes.
    if (plan.resize) menu->resize_menu();
    return menu;
}

void main_window::show_more_menu(uikit::control* button) {
    resource_item first;
    // The more menu describes the first selected item, so it opens only when something is
    // selected. The menu's context is that item's res_id.
    if (!first_selected_item(first)) return;
    menu_plan plan;
    plan.skin = "MoreMenu.xml";
    plan.context = first.res_id;
    // Which items show depends on both the whole selection's counts and the first item's dir_type,
    // hidden and collect flags.
    plan.visible = more_menu_visibility(selection_counts(), {first.dir_type, first.hidden, first.collect});
    plan.resize = true;
    open_menu_plan(plan, pointer_on_screen(button), uikit::menu_align_left | uikit::menu_align_top);
}

// A right click on any list's row: an ordinary file-list row joins the
// selection as a click would (a row already checked keeps a multiple
// selection); any other row empties it. Then the row's menu. A row that a
// listing removed meanwhile gets nothing.
void main_window::on_item_rclick(uikit::notification& n) {
    uikit::control* row = n.sender;
    if (!row) return;
    uikit::list* list = get_file_list();
    resource_item record;
    std::string row_name;
    uikit::point at;
    {
        // The row is only read while the guard is held, and holds_row confirms it is still the
        // list's row at the notified index. The name, record and position are copied because the
        // row may go once the guard ends.
        ui_file_list_scope guard(*this);
        if (holds_row(list, row, n.wparam)) {
            resource_item::from_list_item(row, record);
            row_name = row->name();
            at = pointer_on_screen(row);
            auto* box = dynamic_cast<uikit::option*>(row->find("checkboxSelectItem"));
            // keep is true only for an ordinary row (dir_type "0") whose box is already checked.
            // Example: with three rows checked, right-clicking one of them keeps all three;
            // right-clicking an unchecked row leaves only that row selected.
            const bool keep = record.dir_type == "0" && box && box->selected();
            if (!keep) empty_selection_by_rows_locked();
            // A special row (dir_type other than "0") is not selected, so after a right click on
            // it the selection stays empty.
            if (record.dir_type == "0" && !keep && box) {
                select_item(record);
                list->select(list->index_of(row), false);
                box->set_selected(true, false);
            }
        } else {
            // A null row marks that the sender is not, or no longer, a row of the file list.
            row = nullptr;
        }
    }
    if (!row) {
        // Another list's row only empties the selection.
        if (!transfer_lists_hold(n.sender, n.wparam)) return;
        {
            ui_file_list_scope guard(*this);
            empty_selection_by_rows_locked();
        }
        update_selection_text();
        return;
    }
    // After a right click on an ordinary row, the select-all box is unchecked and the toolbar rule
    // is reapplied to the new selection.
    if (record.dir_type == "0") {
        if (auto* all = dynamic_cast<uikit::option*>(control_named("checkboxSelectAll"));
            all && all->selected())
            all->set_selected(false, false);
        apply_selection_toolbar_rule();
    }
    update_selection_text();
    // The menu is built from the copies taken under the guard, not from the row.
    show_item_menu(list->name(), row_name, record, at);
}

// This runs inside a ui_file_list_scope. It iterates over a copy, so unselect_item can change the
// selection during the loop. An item whose row is gone is still unselected.
void main_window::empty_selection_by_rows_locked() {
    uikit::list* list = get_file_list();
    for (const auto& [id, item] : selected_items_copy()) {
        uikit::control* listed = list ? list->row(id) : nullptr;
        if (auto* box = dynamic_cast<uikit::option*>(listed ? listed->find("checkboxSelectItem") : nullptr);
            box && box->selected())
            box->set_selected(false, false);
        unselect_item(item);
    }
}

void main_window::show_item_menu(const std::string& list_name, const std::string& row_name,
                                 const resource_item& record, uikit::point at) {
    // Only the "fileList" list has item menus.
    if (list_name != "fileList") return;
    const menu_plan plan =
        item_menu_plan(show_type, row_name, {record.dir_type, record.hidden, record.collect},
                       selection_counts(), clipboard_filled());
    if (plan.skin.empty()) return;
    // The plan may ask for the right-clicked row to be added to the selection before the menu
    // opens.
    if (plan.select_row) select_item(record);
    open_menu_plan(plan, at, uikit::menu_align_left | uikit::menu_align_top);
}

void main_window::on_list_rclick(uikit::notification& n) {
    if (!n.sender || n.sender->name() != "fileList") return;
    const auto selection = selected_items_copy();
    // The single selected id is passed only when exactly one item is selected; any other count
    // passes an empty string.
    const menu_plan plan = list_menu_plan(show_type, n.sender->name(), selection_counts(), clipboard_filled(),
                                          selection.size() == 1 ? selection.begin()->first : std::string());
    open_menu_plan(plan, pointer_on_screen(n.sender), uikit::menu_align_left | uikit::menu_align_top);
}

// --- commands

namespace {

using command = void (main_window::*)();

}  // namespace

// This returns true for every name one of the branches or the table knows. It returns false only
// for names neither knows.
bool main_window::on_file_list_menu_command(const std::string& name) {
    // Items whose command depends on a toolbar button the window has.
    auto when_has = [this](const char* button, auto action) {
        // The action runs only when the window has the named toolbar button. When it doesn't, the
        // item does nothing, but the function still returns true.
        if (control_named(button)) action();
    };
    if (name == "menuFileListItemOpen" || name == "menuHistoryListItemOpen") {
        open_context_item();
    } else if (name == "menuFileListItemDownload") {
        // With a selection, the selection is downloaded. With an empty one, as left by a right
        // click on a special folder, the context folder is downloaded instead.
        if (!selected_items_copy().empty())
            when_has("btnDownload", [this] { download_selected_items(nullptr); });
        else
            download_context_folder();
    } else if (name == "menuHistoryListItemDownload") {
        when_has("btnDownload", [this] { download_selected_items(nullptr); });
    } else if (name == "menuFileListItemDelete") {
        when_has("btnDelete", [this] { delete_selected_items(nullptr); });
    } else if (name == "menuFileListItemCut") {
        // No menu carries it; it stays a known item that does nothing.
    } else if (name == "menuFileListUploadFile") {
        when_has("btnUploadFile", [this] { upload_files(nullptr); });
    } else if (name == "menuFileListUploadFolder") {
        when_has("btnUploadFolder", [this] { upload_folder(nullptr); });
    } else if (name == "menuFileListMakeDirectory") {
        make_folder(nullptr);
    } else if (name == "menuFileListFlush") {
        when_has("btnPathRefresh", [this] { refresh_view(nullptr); });
    } else if (name == "menuClearRecycle") {
        clear_recycle(nullptr);
    } else if (name == "menuDeleteRecycleItem") {
        delete_recycle_items(nullptr);
    } else if (name == "menuRecoveryRecycleItem") {
        restore_recycle_items(nullptr);
    } else {
        // The table is built once. std::less<> allows lookup without building a new key. Two names
        // lead to paste_items and two to show_context_item_profile.
        static const std::map<std::string, command, std::less<>> plain = {
            {"menuFileListItemMove", &main_window::move_selected_items},
            {"menuFileListItemCopy", &main_window::copy_selected_items},
            {"menuFileListItemPaste", &main_window::paste_items},
            {"menuFileListItemRename", &main_window::start_rename},
            {"menuFileListPaste", &main_window::paste_items},
            {"menuFileListItemHide", &main_window::hide_selected_items},
            {"menuFileListItemShow", &main_window::unhide_selected_items},
            {"menuFileListItemAddFavorite", &main_window::add_favorite},
            {"menuFileListItemRemoveFavorite", &main_window::remove_favorite},
            {"menuFileListItemProfile", &main_window::show_context_item_profile},
            {"menuHistoryListItemProfile", &main_window::show_context_item_profile},
            {"menuClearHistory", &main_window::clear_history},
            {"menuDeleteHistoryItem", &main_window::delete_history_items},
        };
        auto it = plain.find(name);
        if (it == plain.end()) return false;
        (this->*(it->second))();
    }
    return true;
}

void main_window::open_context_item() {
    resource_item record;
    // Items whose res_type is neither "folder" nor "file" are ignored.
    if (!context_row(record)) return;
    if (record.res_type == "folder") {
        // As a click on its name opens it; the row itself may go meanwhile.
        open_folder_row(record);
    } else if (record.res_type == "file") {
        open_or_preview(record);
    }
}

// The download of a special folder from its own menu, whose right click
// emptied the selection.
void main_window::download_context_folder() {
    resource_item record;
    // Only special folders (dir_type other than "0") are downloaded this way. Ordinary rows go
    // through the selection.
    if (!context_row(record) || record.res_type != "folder" || record.dir_type == "0") return;
    Json::Value dialog_tasks(Json::arrayValue);
    dialog_tasks.append(transfer_tasks::save_path_dialog_task(record));
    // The save-path dialog task runs first. Either a refusal here or an empty save path stops the
    // download before any task is inserted.
    if (!ensure_download_folder(dialog_tasks)) return;
    const std::string folder = save_path();
    if (folder.empty()) return;
    Json::Value tasks(Json::arrayValue);
    tasks.append(transfer_tasks::download_task(record, folder));
    insert_download_tasks(tasks);
    show_toast("正在建立下载任务，请稍等...", 1000);
}
