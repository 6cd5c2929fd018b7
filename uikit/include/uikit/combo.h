// The combo box: shows the selected item and opens a drop list of its items
// (ListLabelElement children in the skin, or add_item in code) under itself.
// Choosing an item in the drop list selects it, closes the list and raises
// "itemselect" (sender the combo, wparam the new index, lparam the old one).
#pragma once

#include <string>

#include "uikit/list.h"

namespace uikit {

class combo_drop;

class combo : public container {
public:
    combo();
    ~combo() override;
    std::string kind() const override { return "Combo"; }

    // The items are the combo's children.
    control* add_item(std::string text);
    // -1 when none.
    int cur_sel() const;
    // A programmatic selection; raises "itemselect" only when notify is set.
    bool select(int index, bool notify = false);
    // What a user's choice in the drop list does: select, close the list, raise "itemselect".
    bool choose(int index);
    std::string text() const override;

    // Opens the drop list under the combo (the combo must be in a shown window).
    bool open_drop();
    void close_drop();
    // The open drop list's window, nullptr when closed.
    window* drop_window() const;

    void set_attribute(std::string_view name, std::string_view value) override;
    control* control_under(point p, pointer_use use) override;
    void set_bounds(rect r) override;
    void paint(painter& p) override;
    void do_event(input_event& e) override;
    bool wants_focus() const override { return true; }

private:
    friend class combo_drop;
    int selected_ = -1;
    size drop_size_{0, 150};
    std::string normal_image_, hot_image_, pushed_image_, disabled_image_;
    color item_selected_bk_ = 0xFFE0ECFA, item_hot_bk_ = 0xFFF0F0F0, item_text_ = 0, item_hot_text_ = 0;
    bool hot_ = false;
    combo_drop* drop_ = nullptr;
};

}  // namespace uikit
