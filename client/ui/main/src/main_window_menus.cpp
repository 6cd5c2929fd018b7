// The file list's menus: which one a right click or the "more" button opens,
// its items' states, and the command behind every item.
#include "main/main_window.h"

#include "runtime/log.h"

// --- opening menus

menu_selection main_window::selection_counts() const {
    menu_selection counts;
    for (const auto& [id, item] : selected_items_copy()) {
        ++counts.count;
        if (item.hidden == "true") ++counts.hidden;
        if (item.collect == "true") ++counts.collect;
    }
    return counts;
}

bool main_window::clipboard_filled() const {
    return !clipboard_items.empty();
}

uikit::menu* main_window::open_menu_plan(const menu_plan& plan, uikit::point screen, unsigned align) {
    if (plan.skin.empty()) return nullptr;
    uikit::set_menu_context(plan.context);
    uikit::menu* menu = uikit::menu::popup(this, plan.skin, screen, align);
    if (!menu) {
        log_error("main window: the menu " + plan.skin + " cannot be opened");
        return nullptr;
    }
    for (const auto& [item, shown] : plan.visible) menu->set_item_visible(item, shown);
    for (const auto& [item, enabled] : plan.enabled) menu->set_item_enabled(item, enabled);
    if (plan.resize) menu->resize_menu();
    return menu;
}

void main_window::show_more_menu(uikit::control* button) {
    resource_item first;
    if (!first_selected_item(first)) return;
    menu_plan plan;
    plan.skin = "MoreMenu.xml";
    plan.context = first.res_id;
    plan.visible = more_menu_visibility(selection_counts(), {first.dir_type, first.hidden, first.collect});
    plan.resize = true;
    open_menu_plan(plan, pointer_on_screen(button), uikit::menu_align_left | uikit::menu_align_top);
}

void main_window::on_list_rclick(uikit::notification& n) {
    if (!n.sender || n.sender->name() != "fileList") return;
    const menu_plan plan =
        list_menu_plan(show_type, n.sender->name(), selection_counts(), clipboard_filled());
    open_menu_plan(plan, pointer_on_screen(n.sender), uikit::menu_align_left | uikit::menu_align_top);
}

// --- commands

bool main_window::on_file_list_menu_command(const std::string&) {
    return false;
}
