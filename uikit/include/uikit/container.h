// Controls that hold controls: the plain container (children fill it), the
// vertical and horizontal layouts, and the tab layout (one page shown at a time).
#pragma once

#include <memory>
#include <vector>

#include "uikit/control.h"
#include "uikit/scroll_bar.h"

namespace uikit {

class container : public control {
public:
    std::string kind() const override { return "Container"; }

    // Takes ownership; returns the control added (nullptr for nullptr). Lists and
    // trees override the four changes below to keep their own bookkeeping.
    control* add(std::unique_ptr<control> child);
    virtual control* add_at(std::size_t index, std::unique_ptr<control> child);
    // Destroys the child; false when it is not a child of this container.
    bool remove(control* child);
    bool remove_at(std::size_t index);
    virtual void remove_all();
    // Hands the child back to the caller instead of destroying it.
    virtual std::unique_ptr<control> take(control* child);
    std::size_t count() const;
    control* item_at(std::size_t index) const;
    // -1 when not a child; constant time (the child must be a live control).
    int index_of(const control* child) const;
    // The child that is `c` or holds it; nullptr when c is not under this
    // container. c is looked up by its address among the window's controls
    // before it is followed, so it may be one deleted meanwhile; the cost is
    // its depth, not the number of children.
    control* child_holding(const control* c) const;
    virtual bool set_item_index(control* child, std::size_t index);

    rect inset() const;
    void set_inset(rect r);
    int child_padding() const;
    void set_child_padding(int px);

    void set_attribute(std::string_view name, std::string_view value) override;
    control* find(std::string_view name) override;
    control* control_under(point p, pointer_use use) override;
    void paint(painter& p) override;
    void set_bounds(rect r) override;
    void attach(window* w, container* parent) override;

    // Where find() meets a part of this container (the caller holds the tree
    // lock): below 0 before the container itself (a list's header), above 0
    // after it, in the order find() visits them; never_found for a part find()
    // does not look into (a scroll bar).
    static constexpr long never_found = -1000000;
    virtual long find_rank(const control* part) const;

protected:
    friend class control;
    // A child's name changed (old name given); lists keep their rows by name.
    virtual void child_renamed(control* child, const std::string& old_name) {
        (void)child;
        (void)old_name;
    }
    // A child was shown or hidden, or its fixed height or padding changed (the
    // caller holds the tree lock); lists keep their rows' measure until then.
    virtual void child_measure_changed(control* child) { (void)child; }
    // Gives the children in [from, to) their indices again after a change.
    void renumber(std::size_t from, std::size_t to);
    // Places the float children; layouts call it after their own children.
    void place_floats(rect client);
    rect client_rect() const;
    std::vector<std::unique_ptr<control>> children_;
    rect inset_;
    int child_padding_ = 0;
};

// With "vscrollbar" set, children taller than the layout scroll under a vertical bar.
class vertical_layout : public container {
public:
    vertical_layout();
    ~vertical_layout() override;
    std::string kind() const override { return "VerticalLayout"; }
    void set_bounds(rect r) override;

    point scroll_pos() const;
    void set_scroll_pos(point p);
    size scroll_range() const;
    void enable_scroll_bar(bool vertical);
    scroll_bar* vertical_bar() const { return vbar_.get(); }

    void set_attribute(std::string_view name, std::string_view value) override;
    control* control_under(point p, pointer_use use) override;
    void paint(painter& p) override;
    void do_event(input_event& e) override;
    void attach(window* w, container* parent) override;

private:
    // The rectangle the children are laid out in: the client moved by the scroll position.
    rect scrolled_client(rect client);
    std::unique_ptr<scroll_bar> vbar_;
    bool scrolls_ = false;
};

// With "hscrollbar" set, children wider than the layout scroll under a horizontal bar.
class horizontal_layout : public container {
public:
    horizontal_layout();
    ~horizontal_layout() override;
    std::string kind() const override { return "HorizontalLayout"; }
    void set_bounds(rect r) override;

    point scroll_pos() const;
    void set_scroll_pos(point p);
    size scroll_range() const;
    void enable_scroll_bar(bool horizontal);
    scroll_bar* horizontal_bar() const { return hbar_.get(); }

    void set_attribute(std::string_view name, std::string_view value) override;
    control* control_under(point p, pointer_use use) override;
    void paint(painter& p) override;
    void do_event(input_event& e) override;
    void attach(window* w, container* parent) override;

private:
    rect scrolled_client(rect client);
    std::unique_ptr<scroll_bar> hbar_;
    bool scrolls_ = false;
};

class tab_layout : public container {
public:
    std::string kind() const override { return "TabLayout"; }
    int selected_index() const;
    // Shows that page and hides the others; false for an index out of range.
    bool select(int index);
    bool select(control* page);
    void set_attribute(std::string_view name, std::string_view value) override;
    void set_bounds(rect r) override;
    control* control_under(point p, pointer_use use) override;
    void paint(painter& p) override;

private:
    int selected_ = 0;
};

}  // namespace uikit
