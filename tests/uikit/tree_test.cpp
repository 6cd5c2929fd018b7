// The tree view: nodes built in code under a node of the skin, expanding and
// collapsing from the expander and from a double click, and the order of the
// "click" before the expander changes.
#include "uikit/tree.h"
#include "kit_fixture.h"
#include "uikit/automation.h"

using namespace uikit;

namespace {

// Each test gets a fresh window and the skin's folderTree with its node root. The ASSERTs in SetUp
// end the test early if either is missing.
struct tree_window : ::testing::Test {
    sample_window w{"SampleTree.xml", "SampleTreeWnd"};
    tree_view* tree = nullptr;
    tree_node* root = nullptr;

    void SetUp() override {
        ASSERT_TRUE(w.create(nullptr, "tree"));
        tree = w.find<tree_view>("folderTree");
        ASSERT_NE(tree, nullptr);
        root = tree->node("root");
        ASSERT_NE(root, nullptr);
    }
    void TearDown() override { w.close(); }
    // Names of the tree's visible items in list order. Nodes under a collapsed parent stay in the
    // list, only hidden.
    std::vector<std::string> shown_names() {
        std::vector<std::string> out;
        for (std::size_t i = 0; i < tree->count(); ++i)
            if (tree->item_at(i)->visible()) out.push_back(tree->item_at(i)->name());
        return out;
    }
};

}  // namespace

TEST_F(tree_window, nodes_built_in_code_nest_indent_and_hide_under_a_closed_parent) {
    EXPECT_EQ(root->text(), "全部文件");
    EXPECT_EQ(root->level(), 0);
    EXPECT_FALSE(root->expanded());
    // The root is opened first, so its children are visible when they are added.
    tree->expand(root, true);
    EXPECT_TRUE(root->expander()->selected());  // the expander is selected while open
    auto* docs = tree->add_node("文档", "d1", root);
    auto* pics = tree->add_node("图片", "d2", root);
    // Placement by index: root 0, d1 1, d3 2, d2 3.
    auto* work = tree->add_node("工作", "d3", docs);  // goes right after its parent, before "图片"
    EXPECT_EQ(tree->index_of(work), 2);
    EXPECT_EQ(tree->index_of(pics), 3);
    EXPECT_EQ(root->child_count(), 2u);
    EXPECT_EQ(docs->child_count(), 1u);
    EXPECT_EQ(work->parent_node(), docs);
    // The root is level 0, so a child of d1 is level 2.
    EXPECT_EQ(work->level(), 2);
    EXPECT_EQ(tree->node("d3"), work);
    EXPECT_EQ(shown_names(), (std::vector<std::string>{"root", "d1", "d2"}));  // "文档" is closed
    // Each level moves the text 16 pixels to the right.
    EXPECT_EQ(pics->text_label()->bounds().left - root->text_label()->bounds().left, 16);

    tree->expand(docs, true);
    EXPECT_EQ(shown_names(), (std::vector<std::string>{"root", "d1", "d3", "d2"}));
    // work is level 2 and pics level 1, so their texts are one step of 16 pixels apart.
    EXPECT_EQ(work->text_label()->bounds().left - pics->text_label()->bounds().left, 16);
    // Closing the root hides every descendant; opening it again brings back what was open.
    tree->expand(root, false);
    EXPECT_EQ(shown_names(), (std::vector<std::string>{"root"}));
    tree->expand(root, true);
    EXPECT_EQ(shown_names(), (std::vector<std::string>{"root", "d1", "d3", "d2"}));
    // Removing a node takes its descendants along.
    EXPECT_TRUE(tree->remove_node(docs));
    // d3 went with d1 when d1 was removed.
    EXPECT_EQ(shown_names(), (std::vector<std::string>{"root", "d2"}));
    EXPECT_EQ(root->child_count(), 1u);
}

TEST_F(tree_window, the_expander_click_comes_before_the_toggle_and_a_double_click_after_it) {
    tree->expand(root, true);
    auto* docs = tree->add_node("文档", "d1", root);
    tree->add_node("工作", "d3", docs);
    std::vector<std::string> order;
    // For the expander's click the node is the sender's grandparent, as checked below. For
    // itemclick and itemdbclick the sender is the node itself. Each entry records whether the node
    // was open when the notification arrived.
    w.on_notify = [&](notification& n) {
        if (n.type == "click" || n.type == "itemdbclick" || n.type == "itemclick") {
            auto* node =
                dynamic_cast<tree_node*>(n.sender->parent() ? n.sender->parent()->parent() : nullptr);
            if (n.type == "click")
                order.push_back("click open=" + std::to_string(node && node->expanded()));
            else
                order.push_back(n.type +
                                " open=" + std::to_string(dynamic_cast<tree_node*>(n.sender)->expanded()));
        }
    };
    // The expander's grandparent is its node.
    EXPECT_EQ(docs->expander()->parent()->parent(), docs);
    w.render();
    w.click_control(docs->expander());
    // open=0 shows that the expander's click is notified before the node opens.
    EXPECT_EQ(order, (std::vector<std::string>{"click open=0"}));
    EXPECT_TRUE(docs->expanded());
    EXPECT_EQ(shown_names(), (std::vector<std::string>{"root", "d1", "d3"}));

    order.clear();
    point p = docs->text_label()->bounds().center();
    // A click, then a press with the double-click flag. The itemclick arrives while d1 is still
    // open. The itemdbclick arrives after the double click has closed it, hence open=0.
    w.input_button(p, true);
    w.input_button(p, false);
    w.input_button(p, true, true);
    w.input_button(p, false);
    EXPECT_EQ(order, (std::vector<std::string>{"itemclick open=1", "itemdbclick open=0"}));
    EXPECT_FALSE(docs->expander()->selected());
    // The click selected d1, which is at index 1 after root.
    EXPECT_EQ(tree->cur_sel(), 1);
}

TEST_F(tree_window, automation_expands_through_the_expander) {
    automation::driver drive;
    ASSERT_TRUE(drive.expand(w.id(), "root", true));
    EXPECT_TRUE(root->expanded());
    // The driver opens the node through its expander, so the last record is the expander's
    // selectchanged.
    EXPECT_EQ(w.seen().back(), "selectchanged:btnExpander");
    tree->add_node("文档", "d1", root);
    EXPECT_TRUE(drive.control(w.id(), "folderTree/d1")->visible);
    ASSERT_TRUE(drive.expand(w.id(), "root", false));
    EXPECT_FALSE(drive.control(w.id(), "folderTree/d1")->visible);
    // title is not a tree node, so the driver cannot expand it.
    EXPECT_FALSE(drive.expand(w.id(), "title", true));
    ASSERT_TRUE(drive.pick(w.id(), "comboTaskCount", 3));
    // Picking index 3 gives the combo the text " 3" with its leading space, and an itemselect
    // notification.
    EXPECT_EQ(drive.control(w.id(), "comboTaskCount")->text, " 3");
    EXPECT_EQ(w.seen().back(), "itemselect:comboTaskCount");
}
