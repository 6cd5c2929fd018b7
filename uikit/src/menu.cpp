/*
 * Implements popup menus. menu_list lays out, styles and measures the rows; menu_item and
 * menu_separator are the rows; menu is a popup window that shows one list. popup() opens the
 * outermost menu, and only one top-level chain is tracked in open_menu at a time. open_submenu()
 * opens a child window and moves the item's own child items into it, and on_final_message() moves
 * them back when that window goes away. Menus link through parent_ and child_, and input reaching
 * any of them is rerouted to the menu under the pointer or, for navigation keys, to the deepest
 * one. Choosing an item closes the whole chain and posts a menu_command message with the item's
 * name and the context string.
 */
#include "uikit/menu.h"

#include <algorithm>
#include <mutex>

#include "host.h"
#include "input.h"
#include "painter.h"
#include "uikit/app.h"

namespace uikit {

namespace {

// context_mutex guards only context_name, which any thread may set. open_menu has no lock and is
// touched on the UI thread.
std::mutex context_mutex;
// Copied into every menu_command message that choose() posts.
std::string context_name;
menu* open_menu = nullptr;  // UI thread only

// Registers the three control kinds once, during static initialisation, so skins can name them.
const bool kinds_registered = [] {
    register_control_kind("Menu", [] { return std::make_unique<menu_list>(); });
    register_control_kind("MenuItem", [] { return std::make_unique<menu_item>(); });
    register_control_kind("MenuSeparator", [] { return std::make_unique<menu_separator>(); });
    return true;
}();

// Default-styled list for items and separators that have no menu_list ancestor, so painting and
// sizing always have values to read. It is a function-local static, so the returned reference
// stays valid.
const menu_list& fallback_list() {
    static const menu_list l;
    return l;
}

}  // namespace

void set_menu_context(std::string name) {
    std::lock_guard g(context_mutex);
    context_name = std::move(name);
}

std::string menu_context() {
    std::lock_guard g(context_mutex);
    return context_name;
}

// --- menu_list

void menu_list::set_attribute(std::string_view n, std::string_view v) {
    guard g(tree_mutex());
    // Known names set the list's item styling under the tree lock, and any other name is passed on
    // to vertical_layout.
    if (n == "itemheight")
        item_height = parse_int(v, 28);
    else if (n == "separatorheight")
        separator_height = parse_int(v, 9);
    else if (n == "itemtextpadding")
        item_text_padding = parse_rect(v);
    else if (n == "itemtextcolor")
        item_text_color = parse_color(v);
    else if (n == "itemhottextcolor")
        item_hot_text_color = parse_color(v);
    else if (n == "itemdisabledtextcolor")
        item_disabled_text_color = parse_color(v);
    else if (n == "itemhotbkcolor")
        item_hot_bk_color = parse_color(v);
    else if (n == "separatorcolor")
        separator_color = parse_color(v);
    else if (n == "itemfont")
        item_font = parse_int(v, -1);
    else
        vertical_layout::set_attribute(n, v);
}

size menu_list::measure() const {
    guard g(tree_mutex());
    // Height is the sum, over visible non-floating children, of each estimated height plus
    // vertical padding, plus the top and bottom insets. For example, insets of 2 and 2 with two
    // 28-pixel items and no padding give 60.
    int width = fixed_width_, height = inset_.top + inset_.bottom;
    int widest = 0;
    for (auto& c : children_) {
        if (!c->visible() || c->is_float()) continue;
        auto pad = c->padding();
        height += c->estimate_size({0, 0}).height + pad.top + pad.bottom;
        // Only menu_item text widens the list; separators add height only.
        if (dynamic_cast<menu_item*>(c.get()))
            widest = std::max(widest, item_text_padding.left + item_text_padding.right +
                                          c->measure_text(c->text()).width + pad.left + pad.right);
    }
    // A fixed width wins. Otherwise the width is the widest item text plus its padding and the
    // side insets, and both sides are kept at least 1.
    if (width <= 0) width = widest + inset_.left + inset_.right;
    return {std::max(width, 1), std::max(height, 1)};
}

// --- menu_item

void menu_item::set_attribute(std::string_view n, std::string_view v) {
    // The icon goes through set_icon so the item also repaints.
    if (n == "icon")
        set_icon(std::string(v));
    else if (n == "submenuwidth") {
        guard g(tree_mutex());
        submenu_width_ = parse_int(v);
    } else
        container::set_attribute(n, v);
}

std::string menu_item::icon() const {
    guard g(tree_mutex());
    return icon_;
}

void menu_item::set_icon(std::string icon) {
    {
        guard g(tree_mutex());
        icon_ = std::move(icon);
    }
    invalidate();
}

bool menu_item::has_submenu() const {
    guard g(tree_mutex());
    // An item still counts as having a sub-menu while its items are lent to an open sub-menu
    // window. Otherwise it needs at least one menu_item child, and separators alone do not count.
    if (lent_) return true;
    for (auto& c : children_)
        if (dynamic_cast<menu_item*>(c.get())) return true;
    return false;
}

int menu_item::submenu_width() const {
    guard g(tree_mutex());
    return submenu_width_;
}

bool menu_item::hot() const {
    guard g(tree_mutex());
    return hot_;
}

const menu_list* menu_item::list() const {
    // Uses the nearest menu_list ancestor for styling, or the default list when there is none.
    for (auto* p = parent(); p; p = p->parent())
        if (auto* l = dynamic_cast<const menu_list*>(p)) return l;
    return &fallback_list();
}

size menu_item::estimate_size(size) const {
    // Height is the fixed height if one is set, otherwise the list's item_height. Width is
    // fixed_width_.
    return {fixed_width_, fixed_height_ ? fixed_height_ : list()->item_height};
}

void menu_item::set_bounds(rect r) {
    // The sub-items are laid out in the sub-menu's window, not here.
    control::set_bounds(r);
}

control* menu_item::control_under(point p, pointer_use use) {
    return control::control_under(p, use);
}

void menu_item::paint(painter& p) {
    const auto* l = list();
    bool sub = has_submenu();
    // Only an enabled hot item gets the hot background and the hot text colour.
    bool lit = hot_ && enabled_;
    if (lit) p.fill(bounds_, l->item_hot_bk_color);
    control::paint(p);
    if (!icon_.empty()) {
        // A 16x16 icon, centred vertically and 8 pixels in from the left edge.
        int top = bounds_.top + (bounds_.height() - 16) / 2, left = bounds_.left + 8;
        p.draw_image(icon_, {left, top, left + 16, top + 16});
    }
    // Colour 0 counts as unset. A disabled item always uses the disabled colour, then the hot
    // colour applies if the item is lit and that colour is set, then the item's own colour, then
    // the list's item colour.
    color c = !enabled_                         ? l->item_disabled_text_color
              : (lit && l->item_hot_text_color) ? l->item_hot_text_color
              : text_color_                     ? text_color_
                                                : l->item_text_color;
    rect pad = l->item_text_padding;
    p.draw_text(text_,
                {bounds_.left + pad.left, bounds_.top + pad.top, bounds_.right - pad.right,
                 bounds_.bottom - pad.bottom},
                font_ >= 0 ? font_ : l->item_font, c, align_left | align_vcenter | align_singleline);
    if (sub) {
        // A small arrow at the right: this item opens a sub-menu.
        auto* cr = p.cairo();
        // The triangle is 4 pixels wide and 8 high and points right. It is centred 10 pixels in
        // from the right edge and drawn in the text colour.
        double cx = bounds_.right - 10, cy = bounds_.top + bounds_.height() / 2.0;
        set_source_color(cr, c);
        cairo_move_to(cr, cx - 2, cy - 4);
        cairo_line_to(cr, cx + 2, cy);
        cairo_line_to(cr, cx - 2, cy + 4);
        cairo_close_path(cr);
        cairo_fill(cr);
    }
}

void menu_item::do_event(input_event& e) {
    // When the host window is not a menu, m is null: hovering still lights the item, but clicks
    // and keys do nothing.
    auto* m = dynamic_cast<menu*>(host_window());
    switch (e.kind) {
        case input_event::mouse_enter:
        case input_event::mouse_leave: {
            bool enter = e.kind == input_event::mouse_enter;
            {
                guard g(tree_mutex());
                hot_ = enter;
            }
            invalidate();
            if (enter && m) {
                m->set_hot_item(this);  // the keyboard's lit item goes out
                // Hovering opens this item's sub-menu, or closes the sub-menu opened from a
                // sibling, so only one branch stays open per level.
                if (has_submenu())
                    m->open_submenu(this);
                else
                    m->close_submenu();
            }
            break;
        }
        case input_event::button_up: {
            bool inside;
            {
                guard g(tree_mutex());
                // An item with empty bounds treats every release as inside it.
                inside = bounds_.empty() || bounds_.contains(e.where);
            }
            // A release outside the item, such as the end of a drag from elsewhere, neither opens
            // nor chooses.
            if (!inside || !m) break;
            if (has_submenu())
                m->open_submenu(this);
            else
                m->choose(this);
            break;
        }
        case input_event::key_down:
            // choose() refuses items that have sub-menus, so Return on such an item does nothing
            // here.
            if (m && (e.key == key_return || e.key == ' ')) m->choose(this);
            break;
        default:
            container::do_event(e);
    }
}

// --- menu_separator

void menu_separator::paint(painter& p) {
    control::paint(p);
    const menu_list* l = &fallback_list();
    for (auto* c = parent(); c; c = c->parent())
        if (auto* found = dynamic_cast<const menu_list*>(c)) {
            l = found;
            break;
        }
    int y = bounds_.top + bounds_.height() / 2;
    p.fill({bounds_.left + 4, y, bounds_.right - 4, y + 1}, l->separator_color);
}

size menu_separator::estimate_size(size) const {
    if (fixed_height_) return {fixed_width_, fixed_height_};
    for (auto* c = parent(); c; c = c->parent())
        if (auto* l = dynamic_cast<const menu_list*>(c)) return {fixed_width_, l->separator_height};
    return {fixed_width_, 9};
}

// --- menu

menu* menu::popup(window* owner, std::string_view file, point screen_point, unsigned align) {
    // When called from another thread while the kit runs, it runs the same call on the UI thread
    // through invoke, and the result comes back through out.
    if (kit_running() && !is_ui_thread()) {
        menu* out = nullptr;
        invoke([&] { out = popup(owner, file, screen_point, align); });
        return out;
    }
    // Opening a menu first dismisses any chain that is already open, so at most one top-level menu
    // is tracked.
    if (open_menu) open_menu->dismiss();
    auto* m = new menu();
    m->skin_file_ = std::string(file);
    m->source_ = owner ? owner->skin() : m->window::skin();
    m->owner_window_ = owner;
    m->anchor_ = screen_point;
    m->align_ = align;
    // The menu is deleted and null is returned when there is no skin, when window creation fails,
    // or when the skin has no menu_list.
    if (!m->source_ ||
        !m->create(owner, m->skin_file_, style_popup | style_tool | style_topmost | style_menu) ||
        !m->list()) {
        delete m;
        return nullptr;
    }
    open_menu = m;
    m->place();
    m->show(show_kind::normal);
    return m;
}

menu* menu::current() {
    return open_menu;
}

menu_list* menu::list() const {
    // Only the root itself and the root container's direct children are searched; deeper lists are
    // not found.
    auto* r = root();
    if (auto* l = dynamic_cast<menu_list*>(r)) return l;
    if (auto* box = dynamic_cast<container*>(r))
        for (std::size_t i = 0; i < box->count(); ++i)
            if (auto* l = dynamic_cast<menu_list*>(box->item_at(i))) return l;
    return nullptr;
}

menu* menu::outermost() {
    menu* m = this;
    while (m->parent_) m = m->parent_;
    return m;
}

menu* menu::menu_at(point s) {
    std::vector<menu*> chain;
    // The chain is collected from the top down and tested from the deepest menu up. Where a
    // sub-menu overlaps its parent, the point therefore belongs to the sub-menu.
    for (menu* m = outermost(); m; m = m->child_) chain.push_back(m);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        auto pos = (*it)->position();
        auto sz = (*it)->client_size();
        if (rect{pos.x, pos.y, pos.x + sz.width, pos.y + sz.height}.contains(s)) return *it;
    }
    return nullptr;
}

menu_item* menu::find_item(std::string_view name) const {
    // An empty name never matches. The search goes on into open sub-menus, where lent items now
    // live.
    if (name.empty()) return nullptr;
    if (auto* r = root())
        if (auto* item = dynamic_cast<menu_item*>(r->find(name))) return item;
    return child_ ? child_->find_item(name) : nullptr;
}

bool menu::set_item_visible(std::string_view name, bool visible) {
    auto* item = find_item(name);
    if (!item) return false;
    item->set_visible(visible);
    return true;
}

bool menu::set_item_enabled(std::string_view name, bool enabled) {
    auto* item = find_item(name);
    if (!item) return false;
    item->set_enabled(enabled);
    return true;
}

bool menu::set_item_icon(std::string_view name, std::string icon) {
    auto* item = find_item(name);
    if (!item) return false;
    item->set_icon(std::move(icon));
    return true;
}

void menu::place() {
    auto* l = list();
    if (!l) return;
    auto s = l->measure();
    auto screen = screen_size();
    // Example: anchor (1000,500), a 200x300 menu, a 1100x700 screen, left/top alignment. x=1000
    // overflows, so it flips to 800. y=500 overflows since 800>700, so it flips to 200.
    int x = (align_ & menu_align_right) ? anchor_.x - s.width : anchor_.x;
    int y = (align_ & menu_align_bottom) ? anchor_.y - s.height : anchor_.y;
    // Kept on the screen: flipped to the other side of the point when it does not fit.
    if (x + s.width > screen.width && !(align_ & menu_align_right)) x = anchor_.x - s.width;
    if (x < 0 && (align_ & menu_align_right)) x = anchor_.x;
    if (y + s.height > screen.height && !(align_ & menu_align_bottom)) y = anchor_.y - s.height;
    if (y < 0 && (align_ & menu_align_bottom)) y = anchor_.y;
    // The final clamp keeps the menu on screen even after a flip. A menu larger than the screen is
    // pinned to 0.
    x = std::max(0, std::min(x, screen.width - s.width));
    y = std::max(0, std::min(y, screen.height - s.height));
    resize(s.width, s.height);
    move_to(x, y);
}

void menu::resize_menu() {
    place();
}

// Closes open sub-menus starting from the deepest, up to this menu's child, marking each with
// closing_ first; on_final_message reads a parent's flag before handing input back to it.
void menu::close_submenu() {
    if (!child_) return;
    std::vector<menu*> chain;
    for (menu* m = child_; m; m = m->child_) chain.push_back(m);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        (*it)->closing_ = true;
        (*it)->close(0);
    }
}

void menu::dismiss() {
    // Closes the sub-menus of the outermost menu, then the outermost menu itself.
    auto* top = outermost();
    top->close_submenu();
    top->closing_ = true;
    top->close(0);
}

menu* menu::open_submenu(menu_item* item) {
    // Refuses null, leaf and disabled items. Hovering the item that already owns the open child
    // returns that child instead of reopening it.
    if (!item || !item->has_submenu() || !item->enabled()) return nullptr;
    if (child_ && child_->opened_from_ == item) return child_;
    close_submenu();
    auto* m = new menu();
    m->skin_file_ = skin_file_;
    m->source_ = source_;
    m->owner_window_ = owner_window_;
    m->parent_ = this;
    m->opened_from_ = item;
    // The window title is the item's name, or its text when it has no name.
    auto title = item->name().empty() ? item->text() : item->name();
    if (!m->create(this, title, style_popup | style_tool | style_topmost | style_menu) || !m->list()) {
        delete m;
        return nullptr;
    }
    // The sub-menu shows the item's own items, lent to it while it is open.
    auto* l = m->list();
    // Clears whatever the skin put in the list, so it shows only the item's children.
    l->remove_all();
    while (item->count() > 0) l->add(item->take(item->item_at(0)));
    // lent_ keeps has_submenu() true while the item has no children of its own.
    item->lent_ = true;
    if (item->submenu_width() > 0) l->set_fixed_width(item->submenu_width());
    rect b = item->bounds();
    auto pos = position();
    // The sub-menu opens at the item's right edge. The list's top inset is subtracted so its first
    // row lines up with the item.
    m->anchor_ = {pos.x + b.right, pos.y + b.top - l->inset().top};
    m->align_ = menu_align_left | menu_align_top;
    // If it would run off the right of the screen, the sub-menu is anchored at the item's left
    // edge and right-aligned instead, so it opens leftward.
    if (m->anchor_.x + l->measure().width > screen_size().width) {
        m->anchor_.x = pos.x + b.left;
        m->align_ = menu_align_right | menu_align_top;
    }
    child_ = m;
    m->place();
    m->show(show_kind::normal);
    return m;
}

bool menu::choose(menu_item* item) {
    // Hidden, disabled and sub-menu items are refused with false.
    if (!item || !item->shown() || !item->enabled() || item->has_submenu()) return false;
    // The name and owner are read before dismiss() closes the chain and the lent items go back.
    auto name = item->name();
    auto* top = outermost();
    window* owner = top->owner_window_;
    top->dismiss();
    // A message is posted only if the owner window is still registered.
    if (owner && is_registered(owner)) {
        message m;
        m.kind = message_kind::menu_command;
        m.text = name;
        m.context = menu_context();
        owner->post_message(std::move(m));
    }
    return true;
}

void menu::on_final_message() {
    // Only a sub-menu gives back its lent items, clears lent_ and unlinks itself from its parent.
    if (parent_) {
        // The lent items go back to their item, in order.
        if (auto* l = list(); l && opened_from_)
            while (l->count() > 0) opened_from_->add(l->take(l->item_at(0)));
        if (opened_from_) opened_from_->lent_ = false;
        if (parent_->child_ == this) parent_->child_ = nullptr;
        // Input grab goes back to a parent that stays open, so the parent keeps receiving input.
        if (!parent_->closing_ && parent_->native()) parent_->native()->grab_input();
    }
    if (open_menu == this) open_menu = nullptr;
    // Deletion is posted rather than done here, so the object outlives the message it is handling.
    post([this] { delete this; });
}

void menu::input_mouse_move(point p) {
    auto pos = position();
    // p is in this window's client coordinates, so it is turned into screen coordinates to find
    // the menu under the pointer.
    point s{pos.x + p.x, pos.y + p.y};
    menu* target = menu_at(s);
    if (target == this) {
        window::input_mouse_move(p);
        return;
    }
    // When the pointer is over another menu, this one gets a leave, and the target gets the move
    // in its own client coordinates.
    input_mouse_leave();
    if (target) {
        auto tp = target->position();
        target->window::input_mouse_move({s.x - tp.x, s.y - tp.y});
    }
}

void menu::input_button(point p, bool down, bool double_click, int button, unsigned modifiers) {
    auto pos = position();
    point s{pos.x + p.x, pos.y + p.y};
    menu* target = menu_at(s);
    if (!target) {
        // A press outside every menu of the chain closes them all.
        if (down) dismiss();
        return;
    }
    if (target == this) {
        window::input_button(p, down, double_click, button, modifiers);
        return;
    }
    auto tp = target->position();
    target->window::input_button({s.x - tp.x, s.y - tp.y}, down, double_click, button, modifiers);
}

void menu::input_key(unsigned key, unsigned modifiers) {
    // Escape closes the whole chain, whichever menu window receives it.
    if (key == key_escape) {
        dismiss();
        return;
    }
    // Navigation keys go to the deepest open menu, so the keyboard works in the innermost
    // sub-menu.
    menu* deepest = outermost();
    while (deepest->child_) deepest = deepest->child_;
    switch (key) {
        case key_up:
        case key_down:
        case key_home:
        case key_end:
        case key_left:
        case key_right:
        case key_return:
        case ' ':
            deepest->navigate(key);
            return;
        default:
            window::input_key(key, modifiers);
    }
}

std::vector<menu_item*> menu::selectable_items() const {
    // Returns the list's direct menu_item children that are visible and enabled, in list order.
    std::vector<menu_item*> out;
    if (auto* l = list())
        for (std::size_t i = 0; i < l->count(); ++i)
            if (auto* item = dynamic_cast<menu_item*>(l->item_at(i));
                item && item->visible() && item->enabled())
                out.push_back(item);
    return out;
}

menu_item* menu::hot_item() const {
    if (auto* l = list())
        for (std::size_t i = 0; i < l->count(); ++i)
            if (auto* item = dynamic_cast<menu_item*>(l->item_at(i)); item && item->hot()) return item;
    return nullptr;
}

void menu::set_hot_item(menu_item* item) {
    // Lights item and unlights every other item; null unlights all. Only items whose state changes
    // repaint.
    auto* l = list();
    if (!l) return;
    for (std::size_t i = 0; i < l->count(); ++i) {
        auto* each = dynamic_cast<menu_item*>(l->item_at(i));
        if (!each) continue;
        bool lit = each == item;
        {
            control::guard g(tree_mutex());
            if (each->hot_ == lit) continue;
            each->hot_ = lit;
        }
        each->invalidate();
    }
}

void menu::navigate(unsigned key) {
    auto items = selectable_items();
    menu_item* hot = hot_item();
    auto at = std::find(items.begin(), items.end(), hot);
    const bool has_hot = at != items.end();
    switch (key) {
        case key_down:
        case key_up: {
            if (items.empty()) return;
            const auto n = static_cast<std::ptrdiff_t>(items.size());
            // With no hot item, down starts from -1 so it lands on 0, and up starts from n so it
            // lands on n-1. For example, with 3 items, up from index 0 gives (0-1+3)%3 = 2.
            std::ptrdiff_t i = has_hot ? at - items.begin() : (key == key_down ? -1 : n);
            i = key == key_down ? (i + 1) % n : (i - 1 + n) % n;  // wraps round at either end
            set_hot_item(items[static_cast<std::size_t>(i)]);
            break;
        }
        case key_home:
        case key_end:
            if (!items.empty()) set_hot_item(key == key_home ? items.front() : items.back());
            break;
        case key_left:
            // A sub-menu closes; its item in the parent stays lit.
            if (parent_) parent_->close_submenu();
            break;
        case key_right:
        case key_return:
        case ' ':
            // Does nothing without a hot item. A sub-menu item opens its sub-menu with its first
            // item lit. Right on a leaf item does nothing, while Return and space choose it.
            if (!has_hot) return;
            if (hot->has_submenu()) {
                if (auto* sub = open_submenu(hot)) {
                    auto first = sub->selectable_items();
                    if (!first.empty()) sub->set_hot_item(first.front());
                }
            } else if (key != key_right) {
                choose(hot);
            }
            break;
        default:
            break;
    }
}

}  // namespace uikit
