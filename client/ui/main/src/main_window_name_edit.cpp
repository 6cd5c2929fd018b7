// The in-place name editor of the file list's rows, renaming, and the new
// folder whose row opens with its editor.
#include "dialogs/message_box_window.h"
#include "main/file_name_edit.h"
#include "main/main_window.h"

#include "messages/orlo_core.h"
#include "runtime/file_helpers.h"
#include "runtime/json_helpers.h"
#include "runtime/log.h"
#include "runtime/text.h"
#include "uikit/app.h"
#include "uikit/balloon_tip.h"
#include "uikit/edit.h"
#include "uikit/menu.h"

namespace {

constexpr std::size_t longest_shown_new_name = 50;
constexpr int search_show_type = 7;
constexpr const char* too_deep_message = "<f 2><c #333333>创建文件夹层级不能超过20！</c></f>";

std::string shown_new_folder_name(const std::string& name) {
    const std::u16string wide = utf8_to_wide(name);
    if (wide.size() <= longest_shown_new_name) return name;
    std::size_t n = longest_shown_new_name;
    // Never cut a surrogate pair in two.
    if (wide[n - 1] >= 0xD800 && wide[n - 1] <= 0xDBFF) --n;
    return wide_to_utf8(wide.substr(0, n)) + "...";
}

}  // namespace

// --- the editor's notifications

// A listing may delete the editor's row while the editor is in use: the row
// is looked for among the list's rows first, and an editor that went does
// nothing.
void main_window::on_file_name_edit(uikit::notification& n) {
    if (n.type == "killfocus" || n.type == "return") {
        commit_file_name_edit(n.sender);
        return;
    }
    ui_file_list_scope guard(*this);
    uikit::control* row = row_holding(get_file_list(), n.sender);
    auto* editor = row ? dynamic_cast<uikit::edit*>(row->find("editFileName")) : nullptr;
    if (!editor || editor != n.sender) return;
    if (n.type == "setfocus")
        editor->set_selection(0, name_part_end(editor->text()));
    else if (n.type == "textchanged")
        filter_file_name_input(editor, row);
}

void main_window::filter_file_name_input(uikit::edit* editor, uikit::control* row) {
    bool dropped = false;
    const std::string kept = filter_file_name(editor->text(), dropped);
    if (!dropped) return;
    editor->set_text(kept);
    const std::size_t caret = caret_after_refusal(kept, row->custom_attribute("res_type"));
    if (caret != std::string::npos) editor->set_selection(caret, caret);
    uikit::show_balloon_tip(*editor, refused_name_chars_tip);
}

void main_window::commit_file_name_edit(uikit::control* editor) {
    std::string name;
    resource_item item;
    {
        ui_file_list_scope guard(*this);
        uikit::control* row = row_holding(get_file_list(), editor);
        // "return" closes the editor; the loss of focus that follows finds it closed.
        if (!row || row->find("editFileName") != editor || !end_file_name_edit(row)) return;
        name = file_name_edit_text(row);
        resource_item::from_list_item(row, item);
    }
    // The row may go while a message box runs: from here on only the copies count.
    switch (check_file_name(name)) {
        case name_check::empty:
            name = item.res_name;
            message_box_window::show(message_box_window::show_error, 0, this, empty_name_message);
            break;
        case name_check::too_long:
            name = item.res_name;
            message_box_window::show(message_box_window::show_error, 0, this, long_name_message);
            break;
        case name_check::ok:
            break;
    }
    if (name != item.res_name) send_rename(item, name);
    enable_file_list_scroll();
}

// --- rename

void main_window::start_rename() {
    const std::string name = uikit::menu_context();
    if (name.empty()) return;
    uikit::list* list = get_file_list();
    ui_file_list_scope guard(*this);
    if (uikit::control* row = list ? list->row(name) : nullptr) begin_file_name_edit(row);
}

void main_window::send_rename(const resource_item& item, const std::string& name) {
    Json::Value request(Json::objectValue);
    request["msg"] = orlo_core_msg::rename;
    request["param"]["res_id"] = item.res_id;
    request["param"]["res_name"] = name;
    request["param"]["res_type"] = item.res_type;
    request["user_data"]["parent_id"] = get_current_folder_id();
    Json::Value file(Json::objectValue);
    file["res_id"] = item.res_id;
    file["res_name"] = name;
    request["user_data"]["files"].append(file);
    post_to(orlo_core_msg::routing_name, std::move(request));
}

void main_window::on_rename_response(const routed& m) {
    if (m.param.empty()) return;
    if (json_get_string(m.param, "code") != "10200") {
        // The row keeps its old name.
        show_reply_message(m);
        return;
    }
    if (m.user_data.isObject() && m.user_data["files"].isArray()) {
        for (const Json::Value& file : m.user_data["files"]) {
            const std::string res_id = json_get_string(file, "res_id");
            if (!res_id.empty()) rename_file_list_item(res_id, json_get_string(file, "res_name"));
        }
        fit_file_names();
    }
    clear_selection();
    update_selection_text();
}

// --- new folder

void main_window::make_folder(uikit::control*) {
    const std::string folder = get_current_folder_id();
    // The new row opens with its editor; the list stays put until it is
    // committed. Stopped before asking: a refusal may be handled on a router
    // thread before this one goes on, and its switching on must come last.
    disable_file_list_scroll();
    Json::Value request(Json::objectValue);
    request["msg"] = orlo_core_msg::new_directory;
    request["param"]["parent_id"] = folder;
    request["param"]["dir_name"] = new_folder_name;
    request["user_data"]["parent_id"] = folder;
    post_to(orlo_core_msg::routing_name, std::move(request));
}

void main_window::on_new_directory_response(const routed& m) {
    if (m.param.empty()) {
        enable_file_list_scroll();
        return;
    }
    const std::string code = json_get_string(m.param, "code");
    if (code != "10200") {
        // No editor opens: nothing would switch scrolling on again.
        enable_file_list_scroll();
        if (code == "30120")
            message_box_window::show(message_box_window::show_error, 0, this, too_deep_message);
        return;
    }
    const Json::Value data = json_get_object("data", m.param);
    // The row goes into the list the button was pressed over: the folder
    // view, or the search results started from it (which keep its toolbar and
    // its current folder), so the name the user types names this folder. A
    // folder made in another folder than the current one, or a view switched
    // to since, has no row here.
    const std::string asked_in = json_get_string(m.user_data, "parent_id");
    const bool listed_here = show_type == -1 || show_type == search_show_type;
    if (data.isNull() || !listed_here || asked_in != get_current_folder_id()) {
        enable_file_list_scroll();
        return;
    }
    resource_item item;
    item.res_id = json_get_string(data, "dirId");
    item.res_name = json_get_string(data, "name");
    item.res_remote_path = json_get_string(data, "parentId");
    item.res_update_time = json_get_string(data, "createTime");
    item.res_type = "folder";
    item.dir_type = "0";
    item.res_ext = "folder";
    item.hidden = "false";
    item.collect = "false";
    item.res_size = 0;
    if (!insert_new_folder_row(item)) enable_file_list_scroll();
}

bool main_window::insert_new_folder_row(const resource_item& item) {
    uikit::list* list = get_file_list();
    {
        lock_scope guard(file_list_lock);
        if (!list || item.res_id.empty() || list->row(item.res_id)) return false;
        std::unique_ptr<uikit::control> built = build("FileListItem.xml");
        if (!built) return false;
        uikit::control* row = built.get();
        uikit::control* editor = row->find("editFileName");
        if (!editor) return false;
        row->set_name(item.res_id);
        row->set_fixed_height(48);
        if (auto* layout = row->find("layoutFileName")) layout->set_tooltip(item.res_name);
        if (auto* button = row->find("btnFileName")) {
            const std::string shown = shown_new_folder_name(item.res_name);
            button->set_text(shown);
            button->set_fixed_width(measure_text(1, shown).width + 4);
            button->set_visible(false);
            button->set_tooltip(item.res_name);
        }
        editor->set_text(item.res_name);
        editor->set_tooltip(item.res_name);
        editor->set_visible(true);
        if (auto* time = row->find("textFileModifyTime")) time->set_text(item.res_update_time);
        if (auto* size = row->find("textFileSize")) size->set_text("-");
        if (auto* icon = row->find("labelFileExt")) icon->set_bk_image(file_icon_small("folder"));
        resource_item::to_list_item(row, item);
        // Below the special folders at the top.
        std::size_t at = list->count();
        for (std::size_t i = 0; i < list->count(); ++i)
            if (list->item_at(i)->custom_attribute("dir_type") == "0") {
                at = i;
                break;
            }
        list->add_at(at, std::move(built));
    }
    // An empty folder's look goes with its first row.
    show_empty_look(false);
    // The user types the name right away; the editor's commit renames the
    // folder. The focus moves on the UI thread, to the row as it is then.
    uikit::invoke([&] {
        ui_file_list_scope guard(*this);
        uikit::control* row = list->row(item.res_id);
        uikit::control* editor = row ? row->find("editFileName") : nullptr;
        if (editor && editor->visible()) editor->set_focus();
    });
    return true;
}
