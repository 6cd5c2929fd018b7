// The base of every skinned window. A program derives from it, names its class
// and skin file and handles notifications and messages; the kit builds the control
// tree from the skin, lays it out, paints it and runs it on the UI thread.
//
// Threads: any thread may read and change controls and call the operations
// below. Creating, showing, closing and timers are carried out on the UI thread;
// a thread other than the UI thread that calls run_modal blocks until the window
// closes and gets its result. Destroy an open window on the UI thread (window_ptr
// below does so from anywhere), a closed one anywhere once run_modal returned.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "uikit/control.h"
#include "uikit/font.h"
#include "uikit/image.h"
#include "uikit/notification.h"
#include "uikit/skin_source.h"

namespace uikit {

class native_window;
class option;
class control_set;

enum window_style : unsigned {
    style_dialog = 1,     // caption, owner disabled while it runs modally
    style_popup = 2,      // no frame, no taskbar button of its own
    style_tool = 4,       // no taskbar button
    style_topmost = 8,    // above other windows
    style_minimize = 16,  // a main window that can be minimised
    style_menu = 32,      // a popup that holds the pointer and keyboard while shown (menus)
    style_tooltip = 64    // a popup that never takes the focus (tooltips)
};

enum class show_kind { hide, normal, no_activate, minimized, maximized, restore };

// The close result of a window that its owner's close ended.
constexpr int result_cancel = 2;

// The skin's <Window> attributes.
struct window_skin {
    size initial_size;
    rect caption;       // drag area; a bottom of -1 means the whole height
    size round_corner;  // ellipse of the corners, 0 = square
    rect size_box;      // resize borders
    size min_info, max_info;
    color bk_color = 0;
    bool transparent = false;
    int alpha = 255;
};

// One row of a window region: x from `start` to `end` (exclusive) belongs to it.
struct region_span {
    int start = 0;
    int end = 0;
};

class window {
public:
    window();
    virtual ~window();
    window(const window&) = delete;
    window& operator=(const window&) = delete;

    // --- what a window says about itself
    virtual std::string window_class_name() const = 0;
    virtual std::string skin_folder() const { return "Skins/"; }
    virtual std::string skin_file() const = 0;
    // Where the skin files are; by default the skin folder beside the program.
    virtual std::shared_ptr<skin_source> skin() const;
    // Controls of kinds the kit does not know, made by the program.
    virtual std::unique_ptr<control> create_custom_control(std::string_view kind);

    // --- hooks, all on the UI thread
    virtual void on_create() {}
    // After the skin is built and laid out.
    virtual void init_window() {}
    // After the window is gone; the controls stay readable until the object dies.
    virtual void on_final_message() {}
    // Window messages; true when handled (the kit then skips its own handling).
    virtual bool handle_custom_message(message& m) {
        (void)m;
        return false;
    }
    virtual void notify(notification& n) { (void)n; }

    // --- life
    // Builds the skin and the window; false when the skin cannot be read or the
    // owner is closed already.
    bool create(window* owner, std::string title, unsigned style = style_dialog);
    // Built and not yet closed.
    bool is_window() const;
    // Ends the window with a result; posted, so any thread may call it. The
    // windows it owns close first, with result_cancel: a thread that runs one
    // of them modally is free before the owner goes.
    void close(int result = 0);
    // Shows the window and waits until it closes; returns the close result. On
    // return the kit is done with the object, so its owner may destroy it.
    int run_modal();
    // The result of the last close; -1 while none.
    int result() const;

    void show(show_kind kind = show_kind::normal);
    void minimize() { show(show_kind::minimized); }
    void maximize() { show(show_kind::maximized); }
    void restore() { show(show_kind::restore); }
    // Restores a minimised or hidden window and brings it to the front.
    void activate();
    // Keeps the window above others. A window created while another of the
    // program's windows is kept above and shown is kept above too, so that a
    // dialog opened then never lies under it.
    void set_topmost(bool on);
    bool is_visible() const;
    bool is_minimized() const;
    // Whether the desktop has this window in front of the user's work (shown or
    // activated last, and neither hidden nor minimised since).
    bool is_foreground() const;
    bool is_maximized() const;

    // Centres over the owner, or on the primary screen without one.
    void center();
    void move_to(int x, int y);
    // Client size; the control tree is laid out again.
    void resize(int width, int height);
    point position() const;
    size client_size() const;
    void set_title(std::string title);
    std::string title() const;
    void set_icon(std::shared_ptr<image> icon);
    window* owner() const { return owner_; }
    const window_skin& skin_info() const { return skin_; }
    // The round-corner shape, one span per row (the client rectangle one pixel
    // larger, corners cut as the skin says).
    std::vector<region_span> region() const;

    // --- timers: set and killed from any thread, fired on the UI thread as
    // message_kind::timer. Setting an id again restarts it.
    bool set_timer(unsigned id, unsigned period_ms);
    void kill_timer(unsigned id);

    // --- controls
    control* root() const;
    // Waits in 100 ms steps, at most timeout_ms, until the layout exists; nullptr
    // when the control is missing then.
    control* find_control(std::string_view name, int timeout_ms = 5000) const;
    template <class T>
    T* find(std::string_view name, int timeout_ms = 5000) const {
        return dynamic_cast<T*>(find_control(name, timeout_ms));
    }
    control* control_at(point p) const;
    // Whether the control is in this window's tree now. Only its address is
    // looked up, so a control that may have been deleted meanwhile (a
    // notification's sender) can be asked about; the kit deletes controls
    // under tree_mutex(), so the answer holds while the caller keeps it.
    bool holds_control(const control* c) const;
    // Builds controls from a skin file of the window's source (list rows, pages).
    // The files it reads are read once in the window's life.
    std::unique_ptr<control> build(std::string_view skin_file) const;
    size measure_text(int font_id, std::string_view text) const;
    const font_table& fonts() const { return fonts_; }
    control* focused_control() const;
    // Whether the focused control takes typed text (an edit has the focus).
    bool focus_takes_text() const;
    // Raises a notification as if the control had sent it.
    void send_notify(control* sender, std::string type, std::uintptr_t wparam = 0, std::intptr_t lparam = 0);
    // Queues a window message for handle_custom_message on the UI thread.
    void post_message(message m);
    // Sees every window message before handle_custom_message, on the UI thread,
    // and message_kind::destroy when the window goes (what follows a window, such
    // as its shadow, hangs here). Returns an id for remove_message_observer.
    int add_message_observer(std::function<void(const message&)> observer);
    void remove_message_observer(int id);
    // Files dropped on the window arrive as message_kind::drop_files (local paths only).
    void accept_drop_files(bool accept);
    bool accepts_drop_files() const;

    // --- pictures
    // Lays out and paints the whole window into a picture, with or without a display.
    std::shared_ptr<image> render() const;
    bool save_png(const std::string& path) const;

    // --- input, from the hosts and the automation driver (UI thread); points may
    // lie outside the window while it holds the pointer (menus)
    virtual void input_mouse_move(point p);
    void input_mouse_leave();
    // modifiers: mod_shift, mod_control, mod_alt held with the button.
    virtual void input_button(point p, bool down, bool double_click = false, int button = 1,
                              unsigned modifiers = 0);
    virtual void input_wheel(point p, int delta);
    virtual void input_key(unsigned key, unsigned modifiers = 0);
    void input_text(std::string_view text);
    // The input method's text being composed (empty: composing ended), cursor a byte offset in it.
    void input_preedit(std::string_view text, std::size_t cursor);
    // The modifier keys held with the last button press or key (the click
    // notifications carry none).
    unsigned held_modifiers() const { return held_modifiers_; }
    // Clicks a control where it lies, as a pointer would.
    void click_control(control* c);

    // False while a modal window owned by this one runs: input is refused then.
    bool accepts_input() const { return modal_children_ == 0; }

    // A number that names the window in the registry and automation.
    int id() const { return id_; }

    // --- the kit's own, for controls and hosts
    std::recursive_mutex& tree_mutex() const { return tree_mutex_; }
    void invalidate();
    void invalidate_layout();
    void deliver(notification n);
    void forget_control(control* c);
    // A control joins the tree (attached to the window) or leaves it.
    void enlist_control(const control* c);
    void delist_control(const control* c);
    // An attached option gets a group or loses it.
    void group_option(const option* o, bool grouped);
    // A control of the tree was renamed (its old name given).
    void rename_control(const control* c, const std::string& old_name);
    // Controls of the tree moved among their siblings.
    void forget_found();
    void set_focus_to(control* c);
    void group_selected(control* selected, const std::string& group);
    std::shared_ptr<image> load_image(const std::string& image_file) const;
    bool set_control_timer(control* c, unsigned id, unsigned period_ms);
    void kill_control_timer(control* c, unsigned id);
    void dispatch_message(message m);
    // The desktop asked the window to close (its close button, Alt+F4): closes
    // with 0 unless a window keeps itself alive.
    virtual void on_native_closed();
    // The host reports where the window went and how large it is now.
    void native_moved(point p);
    void native_resized(size s, int state);
    bool in_caption(point p) const;
    void ensure_layout() const;
    native_window* native() const { return native_.get(); }
    int size_box_edge(point p) const;

private:
    struct timer_entry;
    bool do_create(window* owner, std::string title, unsigned style);
    void do_close(int result);
    void teardown();
    std::shared_ptr<std::atomic<bool>> life() const;
    void update_hot(control* c, point p);
    // The innermost control under p that has a tooltip; nullptr when none
    // (the caller holds the tree lock).
    const control* tooltip_owner_at(point p) const;
    // The pointer moved to p: the tooltip follows its owner there.
    void follow_tooltip(point p);
    // A press at p sends the tooltip away until the pointer reaches another owner.
    void press_tooltip_away(point p);
    void deliver_now(notification& n);
    void end_modal_over_owner();
    void close_owned_windows();
    void focus_now(control* c);
    // Whether another window of the program is kept above on its own and shows
    // now (UI thread).
    bool above_shown() const;
    // Once a window stops showing, windows kept above only for its sake are no
    // longer (UI thread).
    void release_borrowed_above();

    mutable std::recursive_mutex tree_mutex_;
    std::unique_ptr<control> root_;
    font_table fonts_;
    window_skin skin_;
    std::shared_ptr<skin_source> source_;
    // build()'s reads of built_from_, kept: a row skin is built once per row.
    mutable std::shared_ptr<skin_source> built_from_, remembered_;
    std::unique_ptr<native_window> native_;
    window* owner_ = nullptr;
    unsigned style_ = 0;
    std::string title_;
    size client_;
    point position_;
    mutable bool layout_valid_ = false;
    std::atomic<bool> layout_ready_{false};
    std::atomic<bool> created_{false};
    std::atomic<bool> repaint_pending_{false};
    mutable std::mutex state_mutex_;
    std::condition_variable closed_cv_;
    int result_ = -1;
    bool finished_ = false;  // the UI thread is done with the close
    bool modal_ = false;
    std::atomic<int> modal_children_{0};
    std::atomic<unsigned> held_modifiers_{0};
    std::map<std::pair<const control*, unsigned>, std::uint64_t> timers_;
    // Every control in the tree, and the options in it that have a group, by
    // address: a click asks whether its sender is still there and deselects
    // the rest of a group at a cost that does not grow with the lists' rows.
    std::unique_ptr<control_set> controls_;
    std::unordered_set<const control*> grouped_;  // options only
    // The named controls of the tree by name, kept as they join, leave and are
    // renamed: a look-up reads the controls of its name, never the whole tree,
    // so adding rows to a list costs the look-ups of other names nothing.
    struct named_controls {
        const control* one = nullptr;
        std::unique_ptr<control_set> more;  // when several share the name
    };
    std::unordered_map<std::string, named_controls> named_;
    void index_name(const control* c, const std::string& name);
    void unindex_name(const control* c, const std::string& name);
    void forget_found_name(const std::string& name);
    // The control root_->find(name) gives: of the controls of that name, the
    // first that find() meets in the tree's order.
    const control* first_named(const std::string& name) const;
    // What find_control found for a name (null: nothing), kept until a control
    // of that name joins, leaves or is renamed, or controls move while several
    // share it.
    mutable std::unordered_map<std::string, const control*> found_;
    control* hot_ = nullptr;
    // Whose tooltip the pointer is on: it may lie inside the hot control (a
    // text in a list's row, whose list takes the pointer's input).
    const control* tip_ = nullptr;
    control* pushed_ = nullptr;
    control* focus_ = nullptr;
    // What the last single press hit (its list row for a control in one), which
    // the second press of a double click must hit again; forgotten with it.
    control* first_press_ = nullptr;
    // Kept above other windows (set_topmost, style_topmost).
    std::atomic<bool> topmost_{false};
    // Kept above only because it opened while another window was (UI thread).
    bool above_borrowed_ = false;
    std::map<std::string, std::string, std::less<>> defaults_;
    // Dropped at close and destruction; queued work holds a copy and skips a dead window.
    mutable std::mutex life_mutex_;
    std::shared_ptr<std::atomic<bool>> alive_;
    std::shared_ptr<image> icon_;
    int id_ = 0;
    std::vector<std::pair<int, std::function<void(const message&)>>> observers_;
    int next_observer_ = 1;
    std::atomic<bool> accept_drops_{false};
};

// Drops the pictures windows keep of the file at `path`, or of every file under
// it when `path` ends with '/': for files the program deletes or leaves behind
// (a replaced QR code, an ended session's pictures), which would otherwise stay
// decoded until the program ends.
void forget_images(const std::string& path);

// Destroys a window on the UI thread. A window may die only when the UI thread
// cannot be inside it: destroy an open window there (a unique_ptr with this
// deleter does so from any thread), and on another thread only once its close
// is done (run_modal returned).
struct destroy_on_ui_thread {
    void operator()(window* w) const;
};
template <class T>
using window_ptr = std::unique_ptr<T, destroy_on_ui_thread>;
template <class T, class... Args>
window_ptr<T> make_window(Args&&... args) {
    return window_ptr<T>(new T(std::forward<Args>(args)...));
}

}  // namespace uikit
