// The base of every control: name, text, state, geometry, colours, images and a
// map of custom text attributes. Any thread may read or change a control; the
// owning window's tree lock guards it and the window repaints on its UI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "uikit/notification.h"
#include "uikit/types.h"

namespace uikit {

class window;
class container;
class painter;
struct input_event;

// Text alignment bits of the "align"/"valign" attributes.
enum : unsigned {
    align_left = 0,
    align_center = 1,
    align_right = 2,
    align_top = 0,
    align_vcenter = 4,
    align_bottom = 8,
    align_wordbreak = 16,
    align_singleline = 32,
    align_end_ellipsis = 64,
};

// What a look-up of the control under a point is for.
enum class pointer_use {
    input,    // presses, moves and hover
    tooltip,  // whose tooltip shows there
};

class control {
public:
    control();
    virtual ~control();
    control(const control&) = delete;
    control& operator=(const control&) = delete;

    // The skin's element name: "Control", "Button", "VerticalLayout"...
    virtual std::string kind() const { return "Control"; }

    std::string name() const;
    void set_name(std::string name);
    virtual std::string text() const;
    // A programmatic set; never raises "textchanged".
    virtual void set_text(std::string text);
    std::string tooltip() const;
    void set_tooltip(std::string text);
    std::string user_data() const;
    void set_user_data(std::string data);
    std::uintptr_t tag() const;
    void set_tag(std::uintptr_t tag);

    bool visible() const;  // its own flag
    // Visible with all its parents, inside a created window's tree.
    bool shown() const;
    virtual void set_visible(bool visible);
    bool enabled() const;
    virtual void set_enabled(bool enabled);
    bool mouse_enabled() const;
    void set_mouse_enabled(bool enabled);
    bool keyboard_enabled() const;
    void set_keyboard_enabled(bool enabled);
    bool focused() const;
    void set_focus();
    // Whether the control takes the keyboard focus when clicked.
    virtual bool wants_focus() const { return false; }
    // Whether typed text is the control's input (edits): the host then hands
    // Space to the input method as text rather than to the control as a key.
    virtual bool takes_text() const { return false; }

    // Geometry. Fixed sizes of 0 stretch; float children sit at `pos` in their parent.
    int fixed_width() const;
    void set_fixed_width(int width);
    int fixed_height() const;
    void set_fixed_height(int height);
    size min_size() const;
    void set_min_size(size s);
    size max_size() const;
    void set_max_size(size s);
    bool is_float() const;
    void set_float(bool f);
    rect pos() const;
    // For a float control: its position in the parent; otherwise the laid-out rect.
    void set_pos(rect r);
    rect padding() const;
    void set_padding(rect r);
    // Laid-out rectangle in window client coordinates (lays out when needed).
    rect bounds() const;

    // Looks.
    color bk_color() const;
    void set_bk_color(color c);
    std::string bk_image() const;
    void set_bk_image(std::string image);
    color border_color() const;
    void set_border_color(color c);
    int border_size() const;
    void set_border_size(int px);
    color text_color() const;
    void set_text_color(color c);
    color disabled_text_color() const;
    void set_disabled_text_color(color c);
    int font() const;
    void set_font(int font_id);
    rect text_padding() const;
    void set_text_padding(rect r);
    unsigned text_style() const;
    void set_text_style(unsigned style);
    bool show_html() const;
    void set_show_html(bool markup);

    // Custom text attributes: add keeps a value already stored, set replaces,
    // get gives "" for a missing key.
    void add_custom_attribute(const std::string& key, const std::string& value);
    void set_custom_attribute(const std::string& key, const std::string& value);
    std::string custom_attribute(const std::string& key) const;
    void remove_custom_attribute(const std::string& key);
    std::map<std::string, std::string> custom_attributes() const;

    // Skin attributes by name, as in the XML; unknown names are ignored.
    virtual void set_attribute(std::string_view name, std::string_view value);
    // A list in the form name="value" name2="value2" (the skins' <Default value=>).
    void apply_attribute_list(std::string_view list);

    container* parent() const { return parent_; }
    window* host_window() const { return window_; }
    // Descendant (or this) with that name; nullptr when none.
    virtual control* find(std::string_view name);
    // Deepest shown, mouse-enabled control under a client point that takes the
    // pointer's presses, moves and hover there; nullptr when none.
    control* control_at(point p) { return control_under(p, pointer_use::input); }
    // The same for either use: inside a list's row only the controls that
    // handle the pointer themselves take its input, the row's list takes it
    // elsewhere, yet each control there shows its own tooltip.
    virtual control* control_under(point p, pointer_use use);

    // A programmatic click: raises "click" as a user's click does.
    virtual void activate();
    // Timers of the control: "timer" notifications with the id as wparam.
    bool set_timer(unsigned id, unsigned period_ms);
    void kill_timer(unsigned id);

    // Handlers that see this control's notifications before the window does;
    // one returning true keeps the notification from the window.
    void on_notify(std::function<bool(notification&)> handler);

    // The kit's own hooks; derived controls override them.
    virtual void paint(painter& p);
    virtual void do_event(input_event& e);
    // Size the control wants inside `available` (0 = no wish, stretch).
    virtual size estimate_size(size available) const;
    virtual void set_bounds(rect r);
    virtual void attach(window* w, container* parent);
    // Measures the single-line text in the control's font.
    size measure_text(std::string_view text) const;

protected:
    std::recursive_mutex& tree_mutex() const;
    using guard = std::lock_guard<std::recursive_mutex>;
    void invalidate() const;
    void relayout() const;
    // Delivers a notification (on the UI thread; from other threads it is posted there).
    void raise(std::string type, std::uintptr_t wparam = 0, std::intptr_t lparam = 0, std::string text = {});
    void paint_background(painter& p);
    void paint_border(painter& p);
    void paint_text_block(painter& p, const std::string& text, color c, rect area);
    // State images of the hot/pushed/disabled kind, chosen by derived controls.
    bool paint_image(painter& p, const std::string& ref);

    friend class window;
    friend class container;
    friend class tab_layout;
    friend class list;  // measures its rows' heights without a lock per row
    friend struct notify_access;
    std::vector<std::function<bool(notification&)>> notify_handlers_;

    std::string name_, text_, tooltip_, user_data_, bk_image_;
    std::uintptr_t tag_ = 0;
    bool visible_ = true, enabled_ = true, mouse_enabled_ = true, keyboard_enabled_ = true, float_ = false;
    bool show_html_ = false;
    int fixed_width_ = 0, fixed_height_ = 0;
    size min_ = {0, 0}, max_ = {9999, 9999};
    rect pos_, padding_, bounds_, text_padding_;
    color bk_color_ = 0, border_color_ = 0, focus_border_color_ = 0, text_color_ = 0,
          disabled_text_color_ = 0;
    int border_size_ = 0;
    size border_round_;
    int font_ = -1;
    unsigned text_style_ = align_left | align_vcenter | align_singleline;
    std::map<std::string, std::string> custom_;
    container* parent_ = nullptr;
    window* window_ = nullptr;
    // The control's index among its parent's children, kept by the parent so
    // that finding a child's place costs nothing however many siblings it has.
    std::size_t slot_ = 0;
};

// Make a control of a skin element kind ("Button", "Label"...); nullptr when unknown.
// Later controls register their kinds here.
std::unique_ptr<control> create_control(std::string_view kind);
void register_control_kind(std::string kind, std::function<std::unique_ptr<control>()> factory);

}  // namespace uikit
