/*
 * Provides a tree view built on a list, where each tree_node is a list row holding a horizontal
 * row of an indent spacer, an expander option and a text label. The tree keeps all nodes flat in
 * list order, with each node's descendants placed right after it at deeper levels, and it shows or
 * hides them by walking that run. Parent and child links live in parent_node_ and children_nodes_,
 * guarded by tree_mutex(). Toggling the expander or double-clicking a row ends in
 * tree_view::expand. The tree's folderattr, itemattr and visiblefolderbtn defaults are applied to
 * nodes made by add_node and to top-level nodes that arrive through add_at.
 */
#include "uikit/tree.h"

#include <algorithm>
#include <functional>

#include "painter.h"
#include "uikit/window.h"

namespace uikit {

namespace {

// The expander: an option drawn as a triangle when the skin gives it no pictures.
class tree_expander : public option {
public:
    tree_expander() {
        fixed_width_ = fixed_height_ = 16;
        padding_ = {0, 6, 0, 0};  // centred in a 28-pixel node
        name_ = "btnExpander";
    }
    void paint(painter& p) override {
        // If the skin sets either picture, option's own drawing takes over completely and no
        // triangle is drawn.
        if (!normal_image_.empty() || !selected_image_.empty()) {
            option::paint(p);
            return;
        }
        // The control's own looks are drawn first, so the triangle is filled on top of them.
        control::paint(p);
        auto* cr = p.cairo();
        rect b = bounds_;
        // The triangle is drawn around the centre of the bounds. For bounds 0..16 by 0..16, the
        // centre is (8, 8) and the open shape runs (4,6), (12,6), (8,11).
        double cx = (b.left + b.right) / 2.0, cy = (b.top + b.bottom) / 2.0;
        // The hot state uses the darker grey. Both colours are opaque, with 0xFF as the alpha
        // byte.
        set_source_color(cr, hot_ ? 0xFF333333 : 0xFF888888);
        if (selected_) {  // open: pointing down
            cairo_move_to(cr, cx - 4, cy - 2);
            cairo_line_to(cr, cx + 4, cy - 2);
            cairo_line_to(cr, cx, cy + 3);
        } else {
            // When closed, the triangle points right: from (cx-2, cy-4) to the tip at (cx+3, cy),
            // then down to (cx-2, cy+4).
            cairo_move_to(cr, cx - 2, cy - 4);
            cairo_line_to(cr, cx + 3, cy);
            cairo_line_to(cr, cx - 2, cy + 4);
        }
        cairo_close_path(cr);
        cairo_fill(cr);
    }
};

// The node's text, in the item colours of its state.
class node_text : public label {
public:
    explicit node_text(tree_node* node) : node_(node) { mouse_enabled_ = false; }
    // The colour is chosen in this order: the selected colour if the node is selected and one is
    // set; else the hot colour if hot and set; else the label's own colour; and only when that is
    // unset, the owning list's item colour. If nothing yields a colour, opaque black is used.
    void paint(painter& p) override {
        color c = text_color_;
        if (node_->selected() && node_->selected_text_color())
            c = node_->selected_text_color();
        else if (node_->hot() && node_->hot_text_color())
            c = node_->hot_text_color();
        else if (!c && node_->owner())
            c = node_->owner()->item_text_color();
        // text_color_ is swapped in only for label::paint and then restored. Otherwise the chosen
        // colour would stick as the label's own, and later paints would skip the selected, hot and
        // owner fallbacks.
        color own = text_color_;
        text_color_ = c ? c : 0xFF000000;
        label::paint(p);
        text_color_ = own;
    }

private:
    tree_node* node_;
};

}  // namespace

// --- nodes

tree_node::tree_node() {
    auto row = std::make_unique<horizontal_layout>();
    // The row and the spacer take no mouse input, so clicks reach the node or the expander
    // instead.
    row->set_mouse_enabled(false);
    row_ = row.get();
    // The spacer starts hidden at width 1 and is sized by set_level once the node has a level
    // above 0.
    indent_ = row_->add(std::make_unique<control>());
    indent_->set_fixed_width(1);
    indent_->set_visible(false);
    indent_->set_mouse_enabled(false);
    auto exp = std::make_unique<tree_expander>();
    expander_ = static_cast<option*>(row_->add(std::move(exp)));
    text_ = static_cast<label*>(row_->add(std::make_unique<node_text>(this)));
    // The row is inserted through container::add_at at index 0, so it becomes the node's first
    // child.
    container::add_at(0, std::move(row));
    // The node follows its expander; the "click" before the change has gone to the window by now.
    expander_->on_notify([this](notification& n) {
        if (n.type == "selectchanged")
            if (auto* t = tree()) t->expand(this, expander_->selected());
        return false;
    });
}

std::string tree_node::text() const {
    return text_->text();
}

void tree_node::set_text(std::string text) {
    text_->set_text(std::move(text));
}

int tree_node::level() const {
    // These getters lock because add_node, expand and take change the same fields under
    // tree_mutex().
    guard g(tree_mutex());
    return level_;
}

tree_node* tree_node::parent_node() const {
    guard g(tree_mutex());
    return parent_node_;
}

std::size_t tree_node::child_count() const {
    guard g(tree_mutex());
    return children_nodes_.size();
}

tree_node* tree_node::child(std::size_t index) const {
    guard g(tree_mutex());
    return index < children_nodes_.size() ? children_nodes_[index] : nullptr;
}

bool tree_node::expanded() const {
    guard g(tree_mutex());
    return expanded_;
}

tree_view* tree_node::tree() const {
    // This is non-null only while the node's direct parent control is a tree_view. A detached node
    // gets null, so set_level falls back to 16 pixels and the expander notification does nothing.
    return dynamic_cast<tree_view*>(parent_);
}

void tree_node::set_level(int level) {
    {
        guard g(tree_mutex());
        level_ = level;
    }
    // For example, level 2 with an indent of 16 gives a 32-pixel spacer. Level 0 keeps width 1 but
    // hidden, and std::max keeps the width at least 1 even when indent is 0.
    int step = 16;
    if (auto* t = tree()) step = t->indent();
    indent_->set_fixed_width(std::max(1, level * step));
    indent_->set_visible(level > 0);
}

void tree_node::set_attribute(std::string_view n, std::string_view v) {
    // Text-related attributes go straight to the label, while itemattr and folderattr are
    // attribute lists for the label and expander. selitemtextcolor is renamed to list_row's
    // itemselectedtextcolor, and everything else falls through to list_row.
    if (n == "text" || n == "font" || n == "textcolor" || n == "textpadding" || n == "align" ||
        n == "valign" || n == "endellipsis" || n == "showhtml" || n == "disabledtextcolor") {
        text_->set_attribute(n, v);
    } else if (n == "itemattr") {
        text_->apply_attribute_list(v);
    } else if (n == "folderattr") {
        expander_->apply_attribute_list(v);
    } else if (n == "visiblefolderbtn") {
        expander_->set_visible(parse_bool(v));
    } else if (n == "selitemtextcolor") {
        list_row::set_attribute("itemselectedtextcolor", v);
    } else {
        list_row::set_attribute(n, v);
    }
}

// --- the tree

tree_view::tree_view() {
    set_attribute("header", "hidden");
}

int tree_view::indent() const {
    guard g(tree_mutex());
    return indent_;
}

// The defaults are copied under the lock and applied afterwards. add_at calls this while already
// holding tree_mutex(), and add_node calls level() under its guard, so the mutex must allow
// re-entry from the same thread.
void tree_view::apply_defaults(tree_node* node) {
    std::string folder, item;
    bool button;
    {
        guard g(tree_mutex());
        folder = folder_attr_;
        item = item_attr_;
        button = folder_button_;
    }
    if (!folder.empty()) node->expander_->apply_attribute_list(folder);
    if (!item.empty()) node->text_->apply_attribute_list(item);
    // Only a false visiblefolderbtn touches visibility; true leaves the expander as it is.
    if (!button) node->expander_->set_visible(false);
}

// A null node gives null. A parent that is not in this tree also gives null, and the node is then
// destroyed with its unique_ptr.
tree_node* tree_view::add_node(std::unique_ptr<tree_node> node, tree_node* parent) {
    if (!node) return nullptr;
    tree_node* raw = node.get();
    std::size_t at;
    {
        guard g(tree_mutex());
        int p = parent ? index_of(parent) : -1;
        if (parent && p < 0) return nullptr;
        // A child is inserted after its parent and the whole run of deeper rows that follows it,
        // so it becomes the last child. For example, with the parent at index 3 (level 0), rows 4
        // and 5 at levels 1 and 2, and row 6 at level 0, at ends at 6. A top-level node goes to
        // the end.
        at = parent ? static_cast<std::size_t>(p) + 1 : children_.size();
        if (parent) {
            int lvl = parent->level();
            while (at < children_.size()) {
                auto* n = dynamic_cast<tree_node*>(children_[at].get());
                if (!n || n->level() <= lvl) break;
                ++at;
            }
            raw->parent_node_ = parent;
            parent->children_nodes_.push_back(raw);
        }
        list::add_at(at, std::move(node));
        // The level is set after insertion so that tree() finds this tree and set_level uses its
        // indent.
        raw->set_level(parent ? parent->level() + 1 : 0);
        // A top-level node is always shown. A child shows only if its parent is both visible and
        // expanded.
        bool shown = !parent || (parent->visible() && parent->expanded());
        raw->set_visible(shown);
    }
    relayout();
    return raw;
}

tree_node* tree_view::add_node(std::string text, std::string name, tree_node* parent) {
    auto node = std::make_unique<tree_node>();
    // Defaults go on first, so the text and name given here override any text an itemattr list
    // sets.
    apply_defaults(node.get());
    node->set_text(std::move(text));
    node->set_name(std::move(name));
    return add_node(std::move(node), parent);
}

bool tree_view::remove_node(tree_node* node) {
    guard g(tree_mutex());
    if (index_of(node) < 0) return false;
    // Deepest first, so every node leaves a parent that still exists.
    std::vector<tree_node*> kids = node->children_nodes_;
    // The children are copied first because take, reached through the removals, erases each child
    // from node->children_nodes_ while the loop runs.
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) remove_node(*it);
    return remove(node);
}

tree_node* tree_view::node(std::string_view name) const {
    return dynamic_cast<tree_node*>(row(name));
}

// Does nothing for a node that is not in this tree.
void tree_view::expand(tree_node* node, bool expanded) {
    {
        guard g(tree_mutex());
        int at = index_of(node);
        if (at < 0) return;
        node->expanded_ = expanded;
        // The expander is put in step with the new state, which matters when the change comes from
        // a double-click rather than from the expander itself.
        node->expander_->set_selected(expanded, false);
        // Descendants follow the node in order: each shows when its parent shows and is open.
        int lvl = node->level_;
        // The walk relies on list order, where each parent comes before its descendants and so
        // already has its new visibility when they are checked. For example, collapsing a node
        // hides its child, and the grandchild then sees a hidden parent and hides too. The walk
        // stops at the first row at or above the node's level.
        for (std::size_t i = static_cast<std::size_t>(at) + 1; i < children_.size(); ++i) {
            auto* d = dynamic_cast<tree_node*>(children_[i].get());
            if (!d || d->level_ <= lvl) break;
            auto* p = d->parent_node_;
            d->set_visible(p && p->visible() && p->expanded_);
        }
        rows_changed();
    }
    relayout();
}

control* tree_view::add_at(std::size_t index, std::unique_ptr<control> child) {
    // Nodes of the skin come in here: top-level nodes with the tree's defaults.
    if (auto* n = dynamic_cast<tree_node*>(child.get()); n && !n->parent_node_) {
        guard g(tree_mutex());
        apply_defaults(n);
        auto* out = list::add_at(index, std::move(child));
        n->set_level(0);
        return out;
    }
    return list::add_at(index, std::move(child));
}

std::unique_ptr<control> tree_view::take(control* child) {
    guard g(tree_mutex());
    // Unlinking keeps the links consistent: the node leaves its parent's list and its children
    // lose their parent. Such orphans stay in the list, but a later expand of an ancestor hides
    // them, because a null parent never counts as shown.
    if (auto* n = dynamic_cast<tree_node*>(child); n && index_of(n) >= 0) {
        if (auto* p = n->parent_node_) {
            auto& sibs = p->children_nodes_;
            sibs.erase(std::remove(sibs.begin(), sibs.end(), n), sibs.end());
        }
        for (auto* k : n->children_nodes_) k->parent_node_ = nullptr;
        n->children_nodes_.clear();
        n->parent_node_ = nullptr;
    }
    return list::take(child);
}

void tree_view::remove_all() {
    list::remove_all();
}

void tree_view::set_attribute(std::string_view n, std::string_view v) {
    guard g(tree_mutex());
    // A negative indent is clamped to 0. Nodes that already exist keep their spacer width until
    // set_level runs again.
    if (n == "indent")
        indent_ = std::max(0, parse_int(v));
    else if (n == "visiblefolderbtn")
        folder_button_ = parse_bool(v);
    else if (n == "folderattr")
        folder_attr_ = std::string(v);
    else if (n == "itemattr")
        item_attr_ = std::string(v);
    else
        list::set_attribute(n, v);
}

void tree_view::before_item_double_click(control* row) {
    // A double-click on a node row toggles its expanded state the same way the expander does.
    if (auto* n = dynamic_cast<tree_node*>(row)) expand(n, !n->expanded());
}

}  // namespace uikit
