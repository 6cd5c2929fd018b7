// The tree view: a list whose rows are nodes with a level, an expander and a
// text. Child nodes follow their parent in the list and are hidden while an
// ancestor is collapsed. Nodes come from the skin (top level) or from code.
//
// A click on the expander raises "click" before the expander changes (the
// expander is selected while its node is expanded), then the node opens or
// closes. A double click on a node toggles it, then raises "itemdbclick".
// "itemclick" and the other list notifications come as from any list.
#pragma once

#include <memory>
#include <vector>

#include "uikit/button.h"
#include "uikit/label.h"
#include "uikit/list.h"

namespace uikit {

class tree_view;

// "TreeNode": holds one row (a horizontal layout) of an indent, the expander
// (an option; "folderattr" styles it) and the text ("itemattr" styles it).
class tree_node : public list_row {
public:
    tree_node();
    std::string kind() const override { return "TreeNode"; }

    std::string text() const override;
    void set_text(std::string text) override;
    int level() const;
    tree_node* parent_node() const;
    std::size_t child_count() const;
    tree_node* child(std::size_t index) const;
    bool expanded() const;
    option* expander() const { return expander_; }
    container* row_layout() const { return row_; }
    label* text_label() const { return text_; }
    tree_view* tree() const;

    void set_attribute(std::string_view name, std::string_view value) override;

private:
    friend class tree_view;
    void set_level(int level);
    container* row_ = nullptr;
    control* indent_ = nullptr;
    option* expander_ = nullptr;
    label* text_ = nullptr;
    tree_node* parent_node_ = nullptr;
    std::vector<tree_node*> children_nodes_;
    int level_ = 0;
    bool expanded_ = false;
};

class tree_view : public list {
public:
    tree_view();
    std::string kind() const override { return "TreeView"; }

    // Adds a node below `parent` (nullptr: top level), after the parent's last descendant.
    tree_node* add_node(std::unique_ptr<tree_node> node, tree_node* parent = nullptr);
    // Makes a node with that text (and control name) below `parent`.
    tree_node* add_node(std::string text, std::string name, tree_node* parent = nullptr);
    // Removes the node with all its descendants.
    bool remove_node(tree_node* node);
    // The node with that control name anywhere in the tree; nullptr when none.
    tree_node* node(std::string_view name) const;
    // Opens or closes a node: its descendants show or hide; the expander follows silently.
    void expand(tree_node* node, bool expanded);
    // Pixels of indent per level.
    int indent() const;

    control* add_at(std::size_t index, std::unique_ptr<control> child) override;
    std::unique_ptr<control> take(control* child) override;
    void remove_all() override;
    void set_attribute(std::string_view name, std::string_view value) override;

protected:
    void before_item_double_click(control* row) override;

private:
    void apply_defaults(tree_node* node);
    int indent_ = 16;
    bool folder_button_ = true;
    std::string folder_attr_, item_attr_;
};

}  // namespace uikit
