/*
 * Implements a drop-down combo whose items are its children but are shown only in a popup, while
 * the combo itself paints the selected text and an image or arrow. Opening writes an XML skin for
 * a combo_drop window from the visible items and the colours, served by drop_source with the owner
 * window's skin behind it. A row click calls choose, which closes the popup and selects. drop_ and
 * the popup's combo_ point at each other; close_drop breaks both before closing, and the popup
 * deletes itself after its final message.
 */
#include "uikit/combo.h"

#include <algorithm>
#include <sstream>

#include "input.h"
#include "painter.h"
#include "uikit/app.h"
#include "uikit/window.h"

namespace uikit {

namespace {

// Escapes what would break a double-quoted XML attribute, so item names and texts can be spliced
// into the skin: a<b becomes a&lt;b.
std::string xml_escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Writes a colour as '#' and eight uppercase hex digits: 0xFFD7D7D7 gives #FFD7D7D7.
std::string hex(color c) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "#%08X", c);
    return buf;
}

// The drop list's own skin, with the pictures of the owner's source.
class drop_source : public skin_source {
public:
    drop_source(std::string xml, std::shared_ptr<skin_source> base)
        : xml_(std::move(xml)), base_(std::move(base)) {}
    // Only the generated skin answers to ComboDrop.xml; any other name, such as an image the skin
    // refers to, goes to the owner's source.
    std::optional<std::string> read(std::string_view name) const override {
        if (name == "ComboDrop.xml") return xml_;
        return base_ ? base_->read(name) : std::nullopt;
    }
    std::string key() const override { return base_ ? base_->key() : "combo-drop"; }

private:
    std::string xml_;
    std::shared_ptr<skin_source> base_;
};

}  // namespace

// The drop list: a popup window holding a list of the combo's items. It closes on
// a choice, on a click outside it and on Escape, and deletes itself after.
class combo_drop : public window {
public:
    combo_drop(combo* owner, std::shared_ptr<skin_source> source)
        : combo_(owner), source_(std::move(source)) {}
    std::string window_class_name() const override { return "ComboDrop"; }
    std::string skin_file() const override { return "ComboDrop.xml"; }
    std::shared_ptr<skin_source> skin() const override { return source_; }
    // wparam is the clicked row's index in the popup list; once close_drop has nulled combo_ the
    // click is ignored.
    void notify(notification& n) override {
        if (n.type != "itemclick" || !combo_) return;
        int index = static_cast<int>(n.wparam);
        // The combo closes this list as it takes the choice.
        combo_->choose(index);
    }
    // A press outside the client rectangle closes the popup: with a 120x80 client, a press at
    // (130, 10) dismisses, while one at (60, 10) reaches the list.
    void input_button(point p, bool down, bool double_click, int button, unsigned modifiers) override {
        auto sz = client_size();
        if (down && !rect{0, 0, sz.width, sz.height}.contains(p)) {
            dismiss();
            return;
        }
        window::input_button(p, down, double_click, button, modifiers);
    }
    void input_key(unsigned key, unsigned modifiers) override {
        if (key == key_escape) {
            dismiss();
            return;
        }
        window::input_key(key, modifiers);
    }
    // drop_ is cleared only if it still names this popup; deletion is posted so the object
    // outlives the message being handled.
    void on_final_message() override {
        if (combo_ && combo_->drop_ == this) combo_->drop_ = nullptr;
        post([this] { delete this; });
    }
    // Goes through the combo so its drop_ is cleared and it repaints; a detached popup just
    // closes.
    void dismiss() {
        if (combo_)
            combo_->close_drop();
        else
            close(0);
    }
    combo* combo_;

private:
    std::shared_ptr<skin_source> source_;
};

combo::combo() {
    text_style_ = align_left | align_vcenter | align_singleline | align_end_ellipsis;
}

// Closes any popup so it can't call back into a destroyed combo.
combo::~combo() {
    close_drop();
}

control* combo::add_item(std::string text) {
    auto item = std::make_unique<list_label_element>();
    item->set_text(std::move(text));
    return add(std::move(item));
}

int combo::cur_sel() const {
    guard g(tree_mutex());
    return selected_;
}

// Accepts -1, which clears, up to count-1: with three items select(3) fails and changes nothing.
// itemselect carries the new index in wparam and the old in lparam, is raised only when asked and
// changed, and only after the lock is released.
bool combo::select(int index, bool notify) {
    int old;
    {
        guard g(tree_mutex());
        if (index < -1 || index >= static_cast<int>(children_.size())) return false;
        old = selected_;
        selected_ = index;
    }
    invalidate();
    if (notify && old != index) raise("itemselect", static_cast<std::uintptr_t>(index), old);
    return true;
}

// The popup closes even when a disabled combo refuses the choice.
bool combo::choose(int index) {
    close_drop();
    if (!enabled()) return false;
    return select(index, true);
}

std::string combo::text() const {
    guard g(tree_mutex());
    if (selected_ < 0 || selected_ >= static_cast<int>(children_.size())) return {};
    return children_[static_cast<std::size_t>(selected_)]->text();
}

window* combo::drop_window() const {
    guard g(tree_mutex());
    return drop_;
}

// Calls off the UI thread are redone through invoke, and a combo outside a window can't open. An
// already open popup counts as success, a disabled combo as failure.
bool combo::open_drop() {
    window* owner = window_;
    if (!owner || !is_ui_thread()) {
        bool ok = false;
        if (owner) invoke([&] { ok = open_drop(); });
        return ok;
    }
    if (drop_ || !enabled()) return drop_ != nullptr;
    std::ostringstream x;
    rect b = bounds();
    int width, height = 0;
    {
        guard g(tree_mutex());
        width = drop_size_.width > 0 ? drop_size_.width : b.width();
        // The items' fonts go with them.
        x << "<Window size=\"" << width << ",100\">\n";
        const auto& fonts = owner->fonts();
        // -1, the default font, is written as id 9999 with default="true"; sorting and unique drop
        // repeats, so a combo and three items all on font 2 yield fonts -1 and 2.
        std::vector<int> ids = {-1, font_};
        for (auto& c : children_) ids.push_back(c->font());
        std::sort(ids.begin(), ids.end());
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
        for (int id : ids) {
            const auto& f = fonts.get(id);
            x << "<Font id=\"" << (id < 0 ? 9999 : id) << "\" name=\"" << xml_escape(f.face) << "\" size=\""
              << f.size << "\" bold=\"" << (f.bold ? "true" : "false") << "\""
              << (id < 0 ? " default=\"true\"" : "") << "/>\n";
        }
        x << "<List name=\"comboDropList\" header=\"hidden\" vscrollbar=\"true\" bkcolor=\"#FFFFFFFF\" "
             "bordersize=\"1\" bordercolor=\""
          << hex(border_color_ ? border_color_ : 0xFFD7D7D7) << "\" inset=\"1,1,1,1\" itemselectedbkcolor=\""
          << hex(item_selected_bk_) << "\" itemhotbkcolor=\"" << hex(item_hot_bk_) << "\"";
        if (item_text_) x << " itemtextcolor=\"" << hex(item_text_) << "\"";
        if (item_hot_text_) x << " itemhottextcolor=\"" << hex(item_hot_text_) << "\"";
        x << ">\n";
        // Hidden items get no row; a row is its fixed height or 24 pixels high.
        for (auto& c : children_) {
            if (!c->visible()) continue;
            int h = c->fixed_height() > 0 ? c->fixed_height() : 24;
            height += h;
            rect tp = c->text_padding();
            x << "<ListLabelElement name=\"" << xml_escape(c->name()) << "\" text=\"" << xml_escape(c->text())
              << "\" height=\"" << h << "\" textpadding=\"" << tp.left << "," << tp.top << "," << tp.right
              << "," << tp.bottom << "\"";
            if (c->font() >= 0) x << " font=\"" << c->font() << "\"";
            color tc = c->text_color() ? c->text_color() : text_color_;
            if (tc) x << " textcolor=\"" << hex(tc) << "\"";
            x << "/>\n";
        }
        x << "</List>\n</Window>\n";
        // Two pixels are added for the one-pixel border on each side, then the total is capped by
        // dropboxsize's height or 150: four 24-pixel rows give 98, eight give 194, cut to 150.
        height = std::min(height + 2, drop_size_.height > 0 ? drop_size_.height : 150);
    }
    // If create fails the popup is freed before drop_ ever names it.
    auto* d = new combo_drop(this, std::make_shared<drop_source>(x.str(), owner->skin()));
    if (!d->create(owner, "", style_popup | style_tool | style_topmost | style_menu)) {
        delete d;
        return false;
    }
    {
        guard g(tree_mutex());
        drop_ = d;
    }
    // Puts the popup's top-left under the combo's bottom-left, offset by the owner window's
    // position.
    point at = owner->position();
    d->resize(width, std::max(height, 2));
    d->move_to(at.x + b.left, at.y + b.bottom);
    // Marks the current choice without notifying and scrolls it into view.
    if (auto* l = d->find<list>("comboDropList", 0)) {
        int sel = cur_sel();
        if (sel >= 0) {
            l->select(sel, false);
            l->ensure_visible(sel);
        }
    }
    d->show(show_kind::normal);
    // Repaints so the pushed image shows while drop_ is set.
    invalidate();
    return true;
}

// Taking drop_ under the lock lets only one caller close a given popup. Nulling its combo_ first
// keeps dismiss and notify from reaching the combo and makes on_final_message leave drop_ alone.
void combo::close_drop() {
    combo_drop* d;
    {
        guard g(tree_mutex());
        d = drop_;
        drop_ = nullptr;
    }
    if (!d) return;
    d->combo_ = nullptr;
    d->close(0);
}

// Images, popup size and row colours are only stored here and used when painting or opening; the
// selection attributes go through select, everything else to the container.
void combo::set_attribute(std::string_view n, std::string_view v) {
    {
        guard g(tree_mutex());
        std::string* image = n == "normalimage"     ? &normal_image_
                             : n == "hotimage"      ? &hot_image_
                             : n == "pushedimage"   ? &pushed_image_
                             : n == "disabledimage" ? &disabled_image_
                                                    : nullptr;
        if (image) {
            *image = std::string(v);
            return;
        }
        if (n == "dropboxsize") {
            drop_size_ = parse_size(v);
            return;
        }
        if (n == "itemselectedbkcolor") {
            item_selected_bk_ = parse_color(v);
            return;
        }
        if (n == "itemhotbkcolor") {
            item_hot_bk_ = parse_color(v);
            return;
        }
        if (n == "itemtextcolor") {
            item_text_ = parse_color(v);
            return;
        }
        if (n == "itemhottextcolor") {
            item_hot_text_ = parse_color(v);
            return;
        }
    }
    if (n == "selectedid" || n == "cursel")
        select(parse_int(v, -1));
    else
        container::set_attribute(n, v);
}

// The items live in the drop list; the combo takes the pointer itself.
control* combo::control_under(point p, pointer_use) {
    guard g(tree_mutex());
    if (!visible_ || !bounds_.contains(p)) return nullptr;
    return mouse_enabled_ ? this : nullptr;
}

// Only the combo's own bounds are set; its items are never laid out here.
void combo::set_bounds(rect r) {
    control::set_bounds(r);
}

// Image order is disabled, pushed while the popup is open, hot, then normal, each only if set.
// With none, or a failed draw, a triangle 8 pixels wide and 5 tall is filled 10 pixels left of the
// right edge.
void combo::paint(painter& p) {
    paint_background(p);
    const std::string& state = !enabled_ && !disabled_image_.empty() ? disabled_image_
                               : drop_ && !pushed_image_.empty()     ? pushed_image_
                               : hot_ && !hot_image_.empty()         ? hot_image_
                                                                     : normal_image_;
    bool drew = !state.empty() && paint_image(p, state);
    if (!drew) {
        // The arrow of a combo without pictures.
        auto* cr = p.cairo();
        double cx = bounds_.right - 10, cy = (bounds_.top + bounds_.bottom) / 2.0;
        set_source_color(cr, enabled_ ? 0xFF666666 : 0xFFBBBBBB);
        cairo_move_to(cr, cx - 4, cy - 2);
        cairo_line_to(cr, cx + 4, cy - 2);
        cairo_line_to(cr, cx, cy + 3);
        cairo_close_path(cr);
        cairo_fill(cr);
    }
    if (selected_ >= 0 && selected_ < static_cast<int>(children_.size())) {
        color c = enabled_ ? (text_color_ ? text_color_ : 0xFF000000)
                           : (disabled_text_color_ ? disabled_text_color_ : 0xFFA7A6AA);
        rect area{bounds_.left + text_padding_.left, bounds_.top + text_padding_.top,
                  bounds_.right - text_padding_.right, bounds_.bottom - text_padding_.bottom};
        p.draw_text(children_[static_cast<std::size_t>(selected_)]->text(), area, font_, c, text_style_);
    }
    paint_border(p);
}

// Enter and leave set hot for the image; a press or double-click toggles the popup. Up and Down go
// through choose, so they notify and close the popup: with no selection Down picks 0, and at 0 Up
// does nothing.
void combo::do_event(input_event& e) {
    switch (e.kind) {
        case input_event::mouse_enter:
        case input_event::mouse_leave: {
            {
                guard g(tree_mutex());
                hot_ = e.kind == input_event::mouse_enter;
            }
            invalidate();
            break;
        }
        case input_event::button_down:
        case input_event::double_click:
            if (!enabled()) break;
            if (drop_window())
                close_drop();
            else
                open_drop();
            break;
        case input_event::key_down: {
            int n = static_cast<int>(count()), cur = cur_sel();
            if (e.key == key_up && cur > 0) choose(cur - 1);
            if (e.key == key_down && cur + 1 < n) choose(cur + 1);
            if (e.key == key_return || e.key == ' ') open_drop();
            break;
        }
        default:
            control::do_event(e);
    }
}

}  // namespace uikit
