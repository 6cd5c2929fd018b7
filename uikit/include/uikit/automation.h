// Driving windows as a user would, for tests of whole programs: find windows and
// controls by name, read what they show, click, type, press keys, turn the wheel,
// wait for a condition and take screenshots. Any thread may use the driver; the
// actions run on the UI thread. The same actions are served over a UNIX socket
// when the program runs with VELTRA_AUTOMATION=<socket path> (see README.md).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "uikit/image.h"
#include "uikit/types.h"

namespace uikit::automation {

struct window_info {
    int id = 0;
    std::string class_name;
    std::string title;
    bool visible = false;
    bool minimized = false;
    bool foreground = false;  // window::is_foreground
    point position;
    size client;
    // The drop shadow that follows the window, when one is attached.
    bool has_shadow = false;
    bool shadow_visible = false;
    point shadow_position;
    size shadow_size;
};

struct control_info {
    std::string name;
    std::string kind;
    std::string text;
    std::string tip;
    bool visible = false;  // shown, with all its parents
    bool enabled = false;
    bool focused = false;
    bool selected = false;  // options and check boxes
    bool hot = false;       // buttons, options and check boxes: the pointer is on it
    int value = 0;          // progress bars
    std::string image;      // the background image string
    std::string tooltip;
    std::string preedit;            // edits: the input method's text being composed
    std::size_t selection[2] = {};  // edits: the selected bytes [start, end)
    std::string url;                // web browsers: the address of the page last completed
    rect bounds;
    std::map<std::string, std::string> attributes;
};

// A control that shows (it and all its parents visible), where the layout put it.
struct shown_control {
    std::string name;
    std::string kind;
    // Where it stands in the tree, named or not: the child indices from the
    // root ("0/2/1"), "h" for a list's header, its rows by index.
    std::string path;
    rect bounds;
    // The part of it that a list's view leaves, for a control in a list's rows
    // (a row scrolled away keeps a place outside the view); elsewhere its bounds.
    rect view;
};

// One row of a list as automation reads it.
struct row_info {
    int index = 0;
    std::string name;
    std::string text;
    bool selected = false;
    bool visible = false;
};

struct list_info {
    std::vector<row_info> rows;
    int current = -1;  // the current row
    point scroll;
    size range;
};

// Key names of key(): "return", "tab", "escape", "backspace", "delete", "left",
// "right", "up", "down", "home", "end", or one letter or digit.
std::optional<unsigned> key_code(std::string_view name);

class driver {
public:
    std::vector<window_info> windows() const;
    // The first live window of that class (and title, when given), waiting up to timeout_ms; 0 when none.
    int find_window(std::string_view class_name, std::string_view title = {}, int timeout_ms = 5000) const;
    std::optional<window_info> window(int id) const;
    std::optional<control_info> control(int window_id, std::string_view name) const;
    // Every control of the window's tree that shows, in tree order, once the
    // window is laid out for its size: list headers, rows and their controls
    // included, scroll bars not.
    std::vector<shown_control> shown_controls(int window_id) const;
    // false when the window or control is missing, hidden or disabled.
    // Names may be paths: "fileList/id42/checkboxSelectItem" looks for each part
    // inside the control found before it. A control inside a list row is scrolled
    // into view first.
    bool click(int window_id, std::string_view name) const;
    // The same click, queued on the UI thread instead of waited for: a click
    // that opens a modal window runs that window's loop inside it, and the
    // caller stays free to drive that window. What is asked next runs after
    // the click or inside the loop it opened. False when the control cannot
    // be clicked now.
    bool queue_click(int window_id, std::string_view name) const;
    // button 1 left, 3 right; double_click sends the second press of a double click.
    bool click(int window_id, std::string_view name, int button, bool double_click, unsigned modifiers) const;
    // The rows of a list; nullopt when there is no such list.
    std::optional<list_info> rows(int window_id, std::string_view list_name) const;
    // The number of rows of each list, -1 for a name that is no list: what
    // rows() tells without reading every row.
    std::vector<int> row_counts(int window_id, const std::vector<std::string>& list_names) const;
    // Clicks a row as a user does (index; with ctrl or shift for more rows).
    bool select_row(int window_id, std::string_view list_name, int index, unsigned modifiers = 0) const;
    // Sets the scroll position of a list or a scrolling container.
    bool scroll(int window_id, std::string_view name, point position) const;
    // Opens or closes a tree node, as its expander does.
    bool expand(int window_id, std::string_view node_name, bool expanded) const;
    // Chooses a combo item as a user does in the drop list ("itemselect" follows).
    bool pick(int window_id, std::string_view combo_name, int index) const;
    // Focuses the control and types the text into it.
    bool type(int window_id, std::string_view name, std::string_view text) const;
    // To the focused control when the name is empty.
    bool key(int window_id, std::string_view name, unsigned key, unsigned modifiers = 0) const;
    bool wheel(int window_id, std::string_view name, int delta) const;
    // Rests the pointer on the control (its tooltip shows after the delay): on
    // its centre, or at `inside` from its top-left corner, which must lie in it.
    bool hover(int window_id, std::string_view name, std::optional<point> inside = std::nullopt) const;
    // The name of the deepest control under a client point; nullopt when none.
    std::optional<std::string> control_at(int window_id, point p) const;
    // Types through the input method: focuses the control, shows each composing
    // step at its caret, then commits the text. `cursor` gets where the input
    // method's candidate window went (the caret, client coordinates) at the last step.
    bool compose(int window_id, std::string_view name, const std::vector<std::string>& steps,
                 std::string_view commit, rect* cursor = nullptr) const;
    bool close(int window_id, int result) const;
    // The window as the kit paints it; from_screen asks the host for what the display shows.
    std::shared_ptr<image> screenshot(int window_id, bool from_screen = false) const;
    // Polls the condition every 20 ms; true once it holds, false after timeout_ms.
    static bool wait_for(const std::function<bool()>& condition, int timeout_ms);
};

}  // namespace uikit::automation
