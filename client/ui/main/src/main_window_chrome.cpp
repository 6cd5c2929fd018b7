// The window's chrome: the tray icon and its menu, the config menu and the
// commands of both, the hover popups, the window buttons and pages, the
// maximised layout and the shadow.
#include "main/main_window.h"

#include "dialogs/about_window.h"
#include "main/menu_rules.h"
#include "messages/main_window.h"
#include "runtime/json_helpers.h"
#include "runtime/log.h"
#include "runtime/system_helpers.h"
#include "uikit/button.h"
#include "uikit/container.h"
#include "uikit/desktop.h"

namespace {

// The tray's callback message, as the icon record names it (WM_USER + 4096).
constexpr unsigned tray_callback_id = 0x400 + 4096;
constexpr const char* tray_tip = "Orlo云盘";

// Where the popups stand against the controls that open them.
constexpr int card_dx = -24, card_dy = 30;
// Both offset pairs are added to the opening control's top-left in client coordinates before
// to_screen; for example, a sort button at left 700 and top 60 puts the sort popup at client (416,
// 92), so it opens to the left of the button and just below it, and a head at (100, 10) puts the
// card at (76, 40).
constexpr int sort_dx = -284, sort_dy = 32;

// Does nothing when the window has no tab layout of that name; the callers use page 0 for the file
// browser and page 1 for the transfer lists.
void select_page(uikit::window& w, const char* tab_name, int page) {
    if (auto* tab = w.find<uikit::tab_layout>(tab_name, 0)) tab->select(page);
}

}  // namespace

// --- the shadow, the tray icon and the window buttons

void main_window::on_create() {
    // An 8-pixel shadow with no offset spreads evenly on every side of the window.
    shadow.Attach(this);
    shadow.SetSize(8);
    shadow.SetOffset(0);
}

void main_window::add_tray_icon() {
    // The icon image is read from the skin's resources each time the icon is added; clicks on the
    // icon are reported with tray_callback_id and handled in on_tray_icon.
    tray.add(this, tray_callback_id, load_image("RES/Common/app_icon.png"), tray_tip);
}

void main_window::remove_tray_icon() {
    tray.remove();
}

void main_window::minimize_window(uikit::control*) {
    minimize();
}

// The client stays in the tray; "退出" of the menus leaves it. Where no tray
// shows the icon a hidden window could not come back: closing leaves then, as
// "退出" does.
void main_window::hide_main_window(uikit::control*) {
    // When no tray shows the icon, the window is never hidden: the same menu_exit message that the
    // exit menu items post is sent instead, and the function returns before the hide.
    if (!tray.seen()) {
        log_info("main window: no tray shows the icon, closing leaves the client");
        Json::Value exit(Json::objectValue);
        exit["msg"] = main_window_msg::menu_exit;
        // Posted to the window's own routing name rather than called directly, so the exit goes
        // through on_message and its routed table to on_menu_exit, exactly as the menus' exit
        // items do.
        post_to(main_window_msg::routing_name, std::move(exit));
        return;
    }
    // Hiding keeps the client running; a double click on the tray icon shows the window again.
    show(uikit::show_kind::hide);
}

void main_window::show_browser_page(uikit::control*) {
    select_page(*this, "mainContentTab", 0);
}

void main_window::show_transfer_page(uikit::control*) {
    select_page(*this, "mainContentTab", 1);
}

void main_window::on_tray_icon(const uikit::message& m) {
    // A double click brings the window back from either state: a hidden window is shown normally,
    // a minimised one is restored, and the window is activated in both cases so it comes to the
    // front.
    if (m.lparam == uikit::tray_double_click) {
        if (!is_visible())
            show(uikit::show_kind::normal);
        else if (is_minimized())
            restore();
        activate();
    } else if (m.lparam == uikit::tray_right_button_up) {
        // The menu context is set before the popup is built, as show_config_menu does with
        // "btnConfig".
        uikit::set_menu_context("tray_icon");
        // The menu is anchored by its right and bottom edges at the pointer, so it opens above and
        // to the left of it.
        uikit::menu* menu = uikit::menu::popup(this, "TrayMenu.xml", m.where,
                                               uikit::menu_align_right | uikit::menu_align_bottom);
        // Marks the currently chosen after-finish item in the menu; a failed popup gives null,
        // which mark_after_finish_items ignores.
        mark_after_finish_items(menu);
    }
}

// --- the window menus

uikit::point main_window::to_screen(uikit::point client) const {
    // Adds the window's origin to the client point; for example, origin (200, 150) and client
    // point (76, 40) give (276, 190).
    const uikit::point origin = position();
    return {origin.x + client.x, origin.y + client.y};
}

uikit::point main_window::pointer_on_screen(uikit::control* near) const {
    // The last pointer position that on_mouse_move stored, in client coordinates.
    const uikit::point last{pointer_x, pointer_y};
    if (!near) return to_screen(last);
    // The stored pointer is used only when it lies on the control; otherwise the control's centre
    // is used, so the menu still opens on the button.
    if (near->bounds().contains(last)) return to_screen(last);
    return to_screen(near->bounds().center());
}

void main_window::show_config_menu(uikit::control* button) {
    uikit::set_menu_context("btnConfig");
    // Anchored by its left and top edges, so the config menu opens below and to the right of the
    // point.
    uikit::menu* menu = uikit::menu::popup(this, "ConfigMenu.xml", pointer_on_screen(button),
                                           uikit::menu_align_left | uikit::menu_align_top);
    mark_after_finish_items(menu);
}

void main_window::mark_after_finish_items(uikit::menu* menu) {
    if (!menu) return;
    // after_finish_icons gives the item and icon pairs for the current action; only items this
    // menu actually contains get an icon, since the tray and config menus come from different
    // files.
    for (const auto& [item, icon] : after_finish_icons(after_finish_action))
        if (menu->find_item(item)) menu->set_item_icon(item, icon);
}

void main_window::on_menu_command(const uikit::message& m) {
    const std::string& name = m.text;
    // Commands with no name are dropped before any handler sees them.
    if (name.empty()) return;
    // File-list menu commands are tried first; when that handler takes the name, nothing below
    // runs.
    if (on_file_list_menu_command(name)) return;
    // This item gets no action of its own here.
    if (name == "menuOperationAfterFinish") return;
    // A nonzero result marks an after-finish item and gives its action; zero means the name is not
    // one of them.
    if (const int action = after_finish_item_action(name)) {
        choose_after_finish_action(action);
    } else if (name == "menuTrayIconExit" || name == "menuExit") {
        Json::Value exit(Json::objectValue);
        exit["msg"] = main_window_msg::menu_exit;
        post_to(main_window_msg::routing_name, std::move(exit));
    } else if (name == "menuOpenWeb") {
        open_web_page("/index");
    } else if (name == "menuLogout") {
        // Logging out closes the window with code 1, the same code on_message uses when the
        // session has ended.
        close_window(1);
    } else if (name == "menuConfig") {
        open_config_window();
    } else if (name == "menuAbout") {
        about_window::show_modal(this);
    } else if (name == "menuCheckUpdate") {
        launch_updater();
    }
}

// --- hover popups

uikit::control* main_window::current_sort_button() const {
    // show_type 10 picks the recycle view's sort button; every other value picks the normal one.
    return control_named(show_type == 10 ? "btnRecycleSort" : "btnNormalSort");
}

void main_window::on_mouse_move(const uikit::message& m) {
    // The coordinates are narrowed to 16 bits and sign-extended, so a packed 0xFFFF becomes -1,
    // which the next line treats as having no position.
    const int x = static_cast<int16_t>(m.where.x);
    const int y = static_cast<int16_t>(m.where.y);
    if (x == -1 || y == -1) return;
    pointer_x = x;
    // Stored for pointer_on_screen, which anchors the config menu here.
    pointer_y = y;
    uikit::control* head = control_named("layoutUserHead");
    uikit::control* sort_button = current_sort_button();
    // Without both controls no popup is shown or hidden.
    if (!head || !sort_button) return;
    const uikit::point p{x, y};
    // Shown, not only visible: while the transfer page shows, the button keeps
    // its place, under the transfer lists' own buttons, on the hidden page.
    const bool on_sort_button = sort_button->shown() && sort_button->bounds().contains(p);
    // The head wins over the sort button: hovering it shows the user card and hides the sort
    // popup, so at most one of the two is shown at a time.
    if (head->bounds().contains(p)) {
        // Called on every move over the head, not only when the pointer first enters it.
        get_user_info_on_hover();
        if (user_detail_popup) {
            const uikit::rect r = head->bounds();
            const uikit::point at = to_screen({r.left + card_dx, r.top + card_dy});
            user_detail_popup->move_to(at);
            // Shown only when hidden, so moving within the head only repositions the card.
            if (!user_detail_popup->is_visible()) user_detail_popup->show_popup(true, true);
        }
        if (sort_popup && sort_popup->is_visible()) sort_popup->show_popup(false, false);
    } else if (on_sort_button) {
        if (sort_popup) {
            const uikit::rect r = sort_button->bounds();
            sort_popup->move_to(to_screen({r.left + sort_dx, r.top + sort_dy}));
            Json::Value param(Json::objectValue);
            // The sort popup gets fresh parameters on each move over the button, so it reflects
            // the current sort, the current view and the user info.
            param["sort"] = sort_type.load();
            param["show"] = show_type.load();
            param["user_info"] = get_user_info();
            sort_popup->set_param(param);
            if (!sort_popup->is_visible()) sort_popup->show_popup(true, true);
        }
        if (user_detail_popup && user_detail_popup->is_visible()) user_detail_popup->show_popup(false, false);
    } else {
        // Off both controls, any visible popup is hidden.
        if (user_detail_popup && user_detail_popup->is_visible()) user_detail_popup->show_popup(false, false);
        if (sort_popup && sort_popup->is_visible()) sort_popup->show_popup(false, false);
    }
}

void main_window::follow_window(const uikit::message&) {
    // The popups are placed in screen coordinates, so they must be moved whenever the window
    // moves.
    place_popups();
}

void main_window::place_popups() {
    // The card is moved whenever the head exists, even when it is hidden, so it opens in the right
    // place; the sort popup is moved only while its button is shown.
    if (uikit::control* head = control_named("layoutUserHead"); head && user_detail_popup) {
        const uikit::rect r = head->bounds();
        user_detail_popup->move_to(to_screen({r.left + card_dx, r.top + card_dy}));
    }
    uikit::control* sort_button = current_sort_button();
    if (sort_button && sort_button->shown() && sort_popup) {
        const uikit::rect r = sort_button->bounds();
        sort_popup->move_to(to_screen({r.left + sort_dx, r.top + sort_dy}));
    }
}

// --- maximise and restore

void main_window::toggle_maximize(uikit::control*) {
    // Restoring shrinks the layout before the window, and maximising grows the window before the
    // layout, so maximize_layout can read the new client size.
    if (is_maximized()) {
        restore_layout();
        restore();
    } else {
        maximize();
        maximize_layout();
    }
}

void main_window::maximize_layout() {
    uikit::size client = client_size();
    // Nothing is resized while the window has no usable size.
    if (client.width <= 0 || client.height <= 0) return;
    // A window manager maximises when it gets to it; until then the window
    // still has its design size, and the work area is the size it will take.
    if (client.width == base_width && client.height == base_height) {
        // For example, a 1000×640 design size and a 1920×1040 work area give dx 920 and dy 400.
        const uikit::rect work = uikit::screen_layout_now().work_area;
        client = {work.width(), work.height()};
    }
    const int dx = client.width - base_width, dy = client.height - base_height;
    // The sort seats take 8 less than dx here and 8 more on restore, so the two calls cancel out.
    resize_layout(dx, dy, -8);
    layout_dx = dx;
    // restore_layout subtracts exactly these amounts.
    layout_dy = dy;
    if (auto* max = find<uikit::button>("btnMax", 0)) {
        // Swaps the button to its restore images, each drawn into the same dest rectangle, and
        // changes the tooltip to match.
        max->set_normal_image("file='RES\\Common\\btn_restore.png' dest='8,8,20,20'");
        max->set_hot_image("file='RES\\Common\\btn_restore_hover.png' dest='8,8,20,20'");
        max->set_pushed_image("file='RES\\Common\\btn_restore_hover.png' dest='8,8,20,20'");
        max->set_tooltip("还原");
    }
    if (uikit::control* mask = control_named("headImageMask"))
        mask->set_bk_image("RES\\MainWindow\\usermask_max.png");
}

// Undoes exactly what maximize_layout did, so the layout always comes back
// to the design size.
void main_window::restore_layout() {
    // When the window was never maximised, both amounts are 0 and only the images and tooltip are
    // reset.
    resize_layout(-layout_dx, -layout_dy, 8);
    layout_dx = 0;
    layout_dy = 0;
    if (auto* max = find<uikit::button>("btnMax", 0)) {
        max->set_normal_image("file='RES\\Common\\btn_max.png' dest='8,8,20,20'");
        max->set_hot_image("file='RES\\Common\\btn_max_hover.png' dest='8,8,20,20'");
        max->set_pushed_image("file='RES\\Common\\btn_max_hover.png' dest='8,8,20,20'");
        max->set_tooltip("最大化");
    }
    if (uikit::control* mask = control_named("headImageMask"))
        mask->set_bk_image("RES\\MainWindow\\usermask.png");
}

void main_window::resize_layout(int dx, int dy, int sort_seat_dx) {
    auto widen = [this](const char* name, int by) {
        // Controls missing from the skin are skipped, so one absent name does not stop the rest.
        if (uikit::control* c = control_named(name)) c->set_fixed_width(c->fixed_width() + by);
    };
    auto heighten = [this](const char* name, int by) {
        if (uikit::control* c = control_named(name)) c->set_fixed_height(c->fixed_height() + by);
    };
    widen("horizontal_seat", dx);
    heighten("vertical_seat", dy);
    widen("normal_sort_horizontal_seat", dx + sort_seat_dx);
    widen("recycle_sort_horizontal_seat", dx + sort_seat_dx);
    heighten("fileListLayout", dy);
    for (const char* name :
         {"layoutFilePath", "textDownloading", "textDownloadFinish", "textUploading", "textUploadFinish"})
        widen(name, dx);
    // Each list pointer is loaded once; a list not yet created is skipped.
    for (uikit::list* l : {downloading_list.load(), uploading_list.load(), download_finish_list.load(),
                           upload_finish_list.load()}) {
        if (!l) continue;
        for (std::size_t i = 0; i < l->count(); ++i) {
            uikit::control* row = l->item_at(i);
            auto* box = dynamic_cast<uikit::container*>(row);
            // Only container rows have a name column; any other row is left as it is.
            if (!box) continue;
            if (uikit::control* name = box->find("layoutFileName"))
                name->set_fixed_width(name->fixed_width() + dx);
        }
    }
}
