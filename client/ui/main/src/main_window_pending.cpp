// Handlers whose areas are still to come: each keeps its place in the
// dispatch tables and does nothing visible until its area's file replaces it.
// A helper taking over an area deletes its block here.
#include "main/main_window.h"

#include "uikit/container.h"

namespace {

void select_page(uikit::window& w, const char* tab_name, int page) {
    if (auto* tab = w.find<uikit::tab_layout>(tab_name, 0)) tab->select(page);
}

}  // namespace

// --- window chrome, tray and window menus
void main_window::minimize_window(uikit::control*) {
    minimize();
}
void main_window::toggle_maximize(uikit::control*) {}
// Without a tray icon to come back from, the close button leaves the program.
void main_window::hide_main_window(uikit::control*) {
    close_window(2);
}
void main_window::show_config_menu(uikit::control*) {}
void main_window::show_browser_page(uikit::control*) {
    select_page(*this, "mainContentTab", 0);
}
void main_window::show_transfer_page(uikit::control*) {
    select_page(*this, "mainContentTab", 1);
}
void main_window::on_menu_command(const uikit::message&) {}
void main_window::on_tray_icon(const uikit::message&) {}
void main_window::follow_window(const uikit::message&) {}
// Only the account refresh of the hover for now; the popups come with their windows.
void main_window::on_mouse_move(const uikit::message& m) {
    if (m.where.x == -1 || m.where.y == -1) return;
    uikit::control* head = find_control("layoutUserHead", 0);
    if (head && head->bounds().contains(m.where)) get_user_info_on_hover();
}

// --- the name editor of a row (browser area, still to come)
void main_window::on_file_name_edit(uikit::notification&) {}

// --- file operations and context menus
void main_window::delete_selected_items(uikit::control*) {}
void main_window::show_more_menu(uikit::control*) {}
void main_window::make_folder(uikit::control*) {}
void main_window::clear_recycle(uikit::control*) {}
void main_window::delete_recycle_items(uikit::control*) {}
void main_window::on_item_rclick(uikit::notification&) {}
void main_window::on_list_rclick(uikit::notification&) {}
void main_window::on_rename_response(const routed&) {}
void main_window::on_follow_location(const routed&) {}
void main_window::on_item_operation_response(const routed&) {}
void main_window::on_history_recycle_response(const routed&) {}

// --- transfer lists
void main_window::show_download_tab(uikit::control*) {
    select_page(*this, "transListTab", 0);
}
void main_window::show_upload_tab(uikit::control*) {
    select_page(*this, "transListTab", 1);
}
void main_window::show_offline_download_tab(uikit::control*) {
    select_page(*this, "transListTab", 2);
}
