// The host on GTK 3: every kit window is an undecorated top-level whose whole
// client area the kit paints; input goes back to the kit window.
#define G_SETTINGS_ENABLE_BACKEND
#include <gdk/gdk.h>
#include <gio/gsettingsbackend.h>
#include <gtk/gtk.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>

#include "desktop_native.h"
#include "host.h"
#include "pixbuf.h"
#include "uikit/notification.h"
#include "x11_picture.h"

namespace uikit {

namespace {

// Casts a plain function pointer to GCallback for g_signal_connect. The handlers passed here are
// captureless lambdas made into function pointers with unary +, and the cast checks nothing, so
// each handler's parameters must match what its signal emits, with the user data last.
template <class F>
GCallback to_callback(F f) {
    return reinterpret_cast<GCallback>(f);
}

// Wraps one GTK top-level for one kit window. GTK's events become kit_ calls (input, moves,
// resizes, close), and each draw asks kit_ for a rendered picture. Every handler gets this as its
// user data, so the destructor disconnects them all before the widget goes.
class gtk_window final : public native_window {
public:
    gtk_window(window& owner_kit_window, native_window* owner, unsigned style, point pos, size client)
        : kit_(owner_kit_window), size_(client), menu_(style & style_menu) {
        // Menus and tooltips are override-redirect popups; a menu grabs the pointer once mapped.
        widget_ =
            gtk_window_new((style & (style_menu | style_tooltip)) ? GTK_WINDOW_POPUP : GTK_WINDOW_TOPLEVEL);
        auto* win = GTK_WINDOW(widget_);
        gtk_window_set_decorated(win, FALSE);
        gtk_widget_set_app_paintable(widget_, TRUE);
        // See-through skins need a compositor; without one they are drawn over white.
        auto* screen = gtk_widget_get_screen(widget_);
        // Both the skin's wish and a compositing screen are needed, and the screen must also offer
        // an RGBA visual; only then is rgba_ set, which later changes how the picture is painted
        // and captured.
        if (kit_.skin_info().transparent && gdk_screen_is_composited(screen)) {
            if (auto* visual = gdk_screen_get_rgba_visual(screen)) {
                gtk_widget_set_visual(widget_, visual);
                rgba_ = true;
            }
        }
        // Resizable for the window manager too, or it would refuse to maximise; the
        // skin's minimum (or its size, without a size box) is the size request.
        const auto& info = kit_.skin_info();
        // Example: a skin minimum of 300x200 makes min_ {300,200}; no minimum and an empty size
        // box makes min_ {0,0}, so the request follows the client size; otherwise min_ stays
        // {-1,-1}.
        if (info.min_info.width > 0 && info.min_info.height > 0)
            min_ = info.min_info;
        else if (info.size_box == rect{})
            min_ = {0, 0};
        gtk_window_set_resizable(win, TRUE);
        // The default size sets the first size, while the size request from apply_size_request
        // sets how small the window manager may make it.
        gtk_window_set_default_size(win, client.width, client.height);
        apply_size_request(client);
        // A maximum is set only when the skin gives both a positive width and height; otherwise no
        // maximum hint is set.
        if (info.max_info.width > 0 && info.max_info.height > 0) {
            GdkGeometry g{};
            g.max_width = info.max_info.width;
            g.max_height = info.max_info.height;
            gtk_window_set_geometry_hints(win, nullptr, &g, GDK_HINT_MAX_SIZE);
        }
        gtk_window_move(win, pos.x, pos.y);
        // Popup and tool windows stay off the taskbar and pager.
        if (style & (style_popup | style_tool)) {
            gtk_window_set_skip_taskbar_hint(win, TRUE);
            gtk_window_set_skip_pager_hint(win, TRUE);
        }
        if (style & style_dialog) gtk_window_set_type_hint(win, GDK_WINDOW_TYPE_HINT_DIALOG);
        if (menu_) gtk_window_set_type_hint(win, GDK_WINDOW_TYPE_HINT_POPUP_MENU);
        if (style & style_tooltip) {
            gtk_window_set_type_hint(win, GDK_WINDOW_TYPE_HINT_TOOLTIP);
            gtk_window_set_accept_focus(win, FALSE);
        }
        // Only an owner that is itself a gtk_window gives a transient parent; any other owner, or
        // none, leaves the window without one.
        if (auto* o = dynamic_cast<gtk_window*>(owner))
            gtk_window_set_transient_for(win, GTK_WINDOW(o->widget_));
        // Without these event masks GTK would not emit the motion, button, key, scroll, focus and
        // configure signals connected below.
        gtk_widget_add_events(widget_, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK |
                                           GDK_BUTTON_RELEASE_MASK | GDK_LEAVE_NOTIFY_MASK | GDK_SCROLL_MASK |
                                           GDK_KEY_PRESS_MASK | GDK_STRUCTURE_MASK | GDK_FOCUS_CHANGE_MASK);
        im_ = gtk_im_multicontext_new();
        // The input method's committed text goes to the kit as typed text.
        g_signal_connect(im_, "commit", to_callback(+[](GtkIMContext*, gchar* text, gpointer self) {
                             static_cast<gtk_window*>(self)->kit_.input_text(text);
                         }),
                         this);
        g_signal_connect(im_, "preedit-changed", to_callback(+[](GtkIMContext* im, gpointer self) {
                             gchar* text = nullptr;
                             gint cursor = 0;
                             gtk_im_context_get_preedit_string(im, &text, nullptr, &cursor);
                             std::string preedit = text ? text : "";
                             // The input method gives its cursor in characters, and the kit wants
                             // bytes: for a preedit of "ñb" with cursor 1 the offset is 2, since ñ
                             // takes two bytes in UTF-8.
                             auto bytes = static_cast<std::size_t>(
                                 g_utf8_offset_to_pointer(preedit.c_str(), cursor) - preedit.c_str());
                             g_free(text);
                             static_cast<gtk_window*>(self)->kit_.input_preedit(preedit, bytes);
                         }),
                         this);
        // The composition ended, so the kit is given an empty preedit to clear the one shown.
        g_signal_connect(im_, "preedit-end", to_callback(+[](GtkIMContext*, gpointer self) {
                             static_cast<gtk_window*>(self)->kit_.input_preedit("", 0);
                         }),
                         this);
        connect("draw", to_callback(+[](GtkWidget*, cairo_t* cr, gpointer self) -> gboolean {
                    return static_cast<gtk_window*>(self)->on_draw(cr);
                }));
        connect("button-press-event",
                to_callback(+[](GtkWidget*, GdkEventButton* e, gpointer self) -> gboolean {
                    return static_cast<gtk_window*>(self)->on_button(e);
                }));
        connect("button-release-event",
                to_callback(+[](GtkWidget*, GdkEventButton* e, gpointer self) -> gboolean {
                    return static_cast<gtk_window*>(self)->on_button(e);
                }));
        connect("motion-notify-event",
                to_callback(+[](GtkWidget*, GdkEventMotion* e, gpointer self) -> gboolean {
                    // Motion positions are window-relative and cut to whole pixels.
                    static_cast<gtk_window*>(self)->kit_.input_mouse_move(
                        {static_cast<int>(e->x), static_cast<int>(e->y)});
                    return TRUE;
                }));
        connect("leave-notify-event",
                to_callback(+[](GtkWidget*, GdkEventCrossing* e, gpointer self) -> gboolean {
                    // Only normal crossings count; crossings caused by grabs, such as a menu's
                    // seat grab, would report a leave while the pointer has not left. FALSE lets
                    // GTK handle the event as well.
                    if (e->mode == GDK_CROSSING_NORMAL)
                        static_cast<gtk_window*>(self)->kit_.input_mouse_leave();
                    return FALSE;
                }));
        connect("scroll-event", to_callback(+[](GtkWidget*, GdkEventScroll* e, gpointer self) -> gboolean {
                    int delta = 0;
                    // One wheel step is 120, up positive. A smooth scroll scales delta_y: 0.5
                    // downwards gives -60. Left and right scrolls leave delta 0 and are not sent
                    // to the kit.
                    if (e->direction == GDK_SCROLL_UP)
                        delta = 120;
                    else if (e->direction == GDK_SCROLL_DOWN)
                        delta = -120;
                    else if (e->direction == GDK_SCROLL_SMOOTH)
                        delta = static_cast<int>(-e->delta_y * 120);
                    if (delta)
                        static_cast<gtk_window*>(self)->kit_.input_wheel(
                            {static_cast<int>(e->x), static_cast<int>(e->y)}, delta);
                    return TRUE;
                }));
        connect("key-press-event", to_callback(+[](GtkWidget*, GdkEventKey* e, gpointer self) -> gboolean {
                    return static_cast<gtk_window*>(self)->on_key(e);
                }));
        connect("focus-in-event", to_callback(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                    gtk_im_context_focus_in(static_cast<gtk_window*>(self)->im_);
                    return FALSE;
                }));
        connect("focus-out-event", to_callback(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                    gtk_im_context_focus_out(static_cast<gtk_window*>(self)->im_);
                    return FALSE;
                }));
        // TRUE keeps GTK from destroying the widget; the kit decides through on_native_closed
        // whether and how the window closes.
        connect("delete-event", to_callback(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                    static_cast<gtk_window*>(self)->kit_.on_native_closed();
                    return TRUE;
                }));
        connect("configure-event",
                to_callback(+[](GtkWidget*, GdkEventConfigure* e, gpointer self) -> gboolean {
                    // Every configure reports the position; a resize is reported only when the
                    // size differs from size_, with 2 as the second argument when maximized and 0
                    // otherwise.
                    auto* me = static_cast<gtk_window*>(self);
                    me->kit_.native_moved({e->x, e->y});
                    if (e->width != me->size_.width || e->height != me->size_.height) {
                        me->size_ = {e->width, e->height};
                        me->kit_.native_resized(me->size_, me->maximized() ? 2 : 0);
                    }
                    return FALSE;
                }));
        connect("window-state-event",
                to_callback(+[](GtkWidget*, GdkEventWindowState* e, gpointer self) -> gboolean {
                    // state_ is what minimized() and maximized() read.
                    static_cast<gtk_window*>(self)->state_ = e->new_window_state;
                    return FALSE;
                }));
        connect("map-event", to_callback(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                    auto* me = static_cast<gtk_window*>(self);
                    // A seat grab needs a mapped window, so menus take theirs here.
                    if (me->menu_) me->grab_input();
                    return FALSE;
                }));
        connect("realize", to_callback(+[](GtkWidget* w, gpointer self) {
                    // The input method needs the GdkWindow, which exists only once the widget is
                    // realized.
                    gtk_im_context_set_client_window(static_cast<gtk_window*>(self)->im_,
                                                     gtk_widget_get_window(w));
                }));
    }

    // Order matters: a pending retry timer holds this, so it is removed first; the grab is
    // released; handlers that hold this are disconnected; the input method is detached and
    // released; the widget goes last.
    ~gtk_window() override {
        if (grab_retry_) g_source_remove(grab_retry_);
        ungrab();
        for (auto id : handlers_) g_signal_handler_disconnect(widget_, id);
        gtk_im_context_set_client_window(im_, nullptr);
        g_object_unref(im_);
        gtk_widget_destroy(widget_);
    }

    void show(show_kind kind) override {
        auto* win = GTK_WINDOW(widget_);
        switch (kind) {
            case show_kind::hide:
                ungrab();
                gtk_widget_hide(widget_);
                break;
            case show_kind::normal:
                gtk_widget_show(widget_);
                gtk_window_deiconify(win);
                break;
            case show_kind::no_activate:
                // Focus-on-map is turned off for this one show only, so later shows take focus
                // again.
                gtk_window_set_focus_on_map(win, FALSE);
                gtk_widget_show(widget_);
                gtk_window_set_focus_on_map(win, TRUE);
                break;
            case show_kind::minimized:
                gtk_widget_show(widget_);
                gtk_window_iconify(win);
                break;
            case show_kind::maximized:
                gtk_widget_show(widget_);
                gtk_window_maximize(win);
                break;
            case show_kind::restore:
                gtk_widget_show(widget_);
                // Restore undoes whichever of minimize or maximize state_ records, minimize first.
                if (minimized())
                    gtk_window_deiconify(win);
                else
                    gtk_window_unmaximize(win);
                break;
        }
        // The window manager answers later; what was asked is the state from now on.
        if (kind == show_kind::minimized)
            state_ = static_cast<GdkWindowState>(state_ | GDK_WINDOW_STATE_ICONIFIED);
        if (kind == show_kind::maximized)
            state_ = static_cast<GdkWindowState>(state_ | GDK_WINDOW_STATE_MAXIMIZED);
        if (kind == show_kind::normal)
            state_ = static_cast<GdkWindowState>(state_ & ~GDK_WINDOW_STATE_ICONIFIED);
    }
    bool visible() const override { return gtk_widget_get_visible(widget_); }
    bool minimized() const override { return state_ & GDK_WINDOW_STATE_ICONIFIED; }
    bool maximized() const override { return state_ & GDK_WINDOW_STATE_MAXIMIZED; }
    void set_title(const std::string& title) override {
        gtk_window_set_title(GTK_WINDOW(widget_), title.c_str());
    }
    void set_icon(const image& icon) override {
        // The icon's cairo surface is copied into a pixbuf; if that fails the icon is left as it
        // was.
        auto* pb = gdk_pixbuf_get_from_surface(icon.surface(), 0, 0, icon.width(), icon.height());
        if (!pb) return;
        gtk_window_set_icon(GTK_WINDOW(widget_), pb);
        g_object_unref(pb);
    }
    void move(int x, int y) override { gtk_window_move(GTK_WINDOW(widget_), x, y); }
    // size_ is updated first, so the configure event that follows with the same size does not
    // report a resize back to the kit; with min_ {0,0} the size request follows the new size too.
    void resize(int w, int h) override {
        size_ = {w, h};
        apply_size_request(size_);
        gtk_window_resize(GTK_WINDOW(widget_), w, h);
    }
    // rows holds one span per y, from start up to end. Example: rows 0 to 2 all spanning 5 to 20
    // become one rectangle {5,0,15,3}; a row with end not after start adds nothing, so that row is
    // cut out of the window.
    void set_shape(const std::vector<region_span>& rows) override {
        auto* region = cairo_region_create();
        // Runs of equal rows become one rectangle.
        std::size_t y = 0;
        while (y < rows.size()) {
            std::size_t end = y + 1;
            while (end < rows.size() && rows[end].start == rows[y].start && rows[end].end == rows[y].end)
                ++end;
            cairo_rectangle_int_t r{rows[y].start, static_cast<int>(y), rows[y].end - rows[y].start,
                                    static_cast<int>(end - y)};
            if (r.width > 0) cairo_region_union_rectangle(region, &r);
            y = end;
        }
        gtk_widget_shape_combine_region(widget_, region);
        cairo_region_destroy(region);
    }
    void set_topmost(bool on) override { gtk_window_set_keep_above(GTK_WINDOW(widget_), on); }
    void set_sensitive(bool on) override { gtk_widget_set_sensitive(widget_, on); }
    void present() override { gtk_window_present(GTK_WINDOW(widget_)); }
    bool foreground() const override {
        return gtk_widget_get_visible(widget_) && gtk_window_is_active(GTK_WINDOW(widget_));
    }
    void invalidate() override { gtk_widget_queue_draw(widget_); }
    // The point passed is ignored: the drag starts from the root position and time of the last
    // press that on_button recorded, with button 1, so it must follow such a press.
    void begin_move_drag(point) override {
        gtk_window_begin_move_drag(GTK_WINDOW(widget_), 1, static_cast<int>(press_root_x_),
                                   static_cast<int>(press_root_y_), press_time_);
    }
    // The edge is a bit set: 1 west, 2 east, 4 north, 8 south, with corners as sums, e.g. 5
    // north-west and 9 south-west. Any other value, 10 included, gives the south-east corner.
    void begin_resize_drag(int edge, point) override {
        GdkWindowEdge e = GDK_WINDOW_EDGE_SOUTH_EAST;
        switch (edge) {
            case 1:
                e = GDK_WINDOW_EDGE_WEST;
                break;
            case 2:
                e = GDK_WINDOW_EDGE_EAST;
                break;
            case 4:
                e = GDK_WINDOW_EDGE_NORTH;
                break;
            case 8:
                e = GDK_WINDOW_EDGE_SOUTH;
                break;
            case 5:
                e = GDK_WINDOW_EDGE_NORTH_WEST;
                break;
            case 6:
                e = GDK_WINDOW_EDGE_NORTH_EAST;
                break;
            case 9:
                e = GDK_WINDOW_EDGE_SOUTH_WEST;
                break;
            default:
                break;
        }
        gtk_window_begin_resize_drag(GTK_WINDOW(widget_), e, 1, static_cast<int>(press_root_x_),
                                     static_cast<int>(press_root_y_), press_time_);
    }
    void* handle() override { return widget_; }
    void accept_drops(bool on) override { gtk_accept_drops(widget_, kit_, on); }
    void set_ime_cursor(rect caret) override {
        // A caret of zero width or height still gets a 1x1 rectangle.
        GdkRectangle r{caret.left, caret.top, std::max(1, caret.width()), std::max(1, caret.height())};
        gtk_im_context_set_cursor_location(im_, &r);
    }
    // Only menus grab. owner_events is FALSE, so every press, inside or outside, is reported to
    // this window.
    void grab_input() override {
        if (!menu_) return;
        auto* gw = gtk_widget_get_window(widget_);
        auto* seat = gdk_display_get_default_seat(gtk_widget_get_display(widget_));
        // Every press, also outside, comes to the menu, which closes on one outside itself.
        if (gw && gtk_widget_get_mapped(widget_) &&
            gdk_seat_grab(seat, gw, GDK_SEAT_CAPABILITY_ALL, FALSE, nullptr, nullptr, nullptr, nullptr) ==
                GDK_GRAB_SUCCESS) {
            grabbed_ = true;
            grab_attempts_ = 0;
            return;
        }
        // Not viewable yet, or another client holds the pointer: try again shortly, a few times.
        if (grab_retry_ || ++grab_attempts_ > 25) return;
        grab_retry_ = g_timeout_add(
            20,
            +[](gpointer self) -> gboolean {
                auto* me = static_cast<gtk_window*>(self);
                // Cleared before calling again, so that a further failure may queue the next
                // retry.
                me->grab_retry_ = 0;
                me->grab_input();
                return G_SOURCE_REMOVE;
            },
            this);
    }
    // An unmapped window gives null. Without RGBA the X11 picture is tried first; the pixbuf read
    // from the window is the fallback either way.
    std::shared_ptr<image> capture() override {
        auto* gw = gtk_widget_get_window(widget_);
        if (!gw || !gtk_widget_get_mapped(widget_)) return nullptr;
        if (!rgba_)
            if (auto img = get_window_picture_x11(gw, gdk_window_get_width(gw), gdk_window_get_height(gw)))
                return img;
        auto* pb = gdk_pixbuf_get_from_window(gw, 0, 0, gdk_window_get_width(gw), gdk_window_get_height(gw));
        if (!pb) return nullptr;
        auto img = image_from_pixbuf(pb);
        g_object_unref(pb);
        return img;
    }

private:
    void apply_size_request(size client) {
        // Example: min_ {300,200} asks for 300x200; min_ {0,0} asks for the client size itself, so
        // the window cannot shrink; min_ {-1,-1} asks for 1x1, so there is no practical minimum.
        size request = min_.width > 0 ? min_ : (min_.width == 0 ? client : size{1, 1});
        gtk_widget_set_size_request(widget_, request.width, request.height);
    }

    void connect(const char* signal, GCallback cb) {
        // Handler ids are kept so the destructor can disconnect exactly these.
        handlers_.push_back(g_signal_connect(widget_, signal, cb, this));
    }

    void ungrab() {
        // Releases only a grab this window took.
        if (!grabbed_) return;
        grabbed_ = false;
        gdk_seat_ungrab(gdk_display_get_default_seat(gtk_widget_get_display(widget_)));
    }

    gboolean on_draw(cairo_t* cr) {
        // Each draw renders the kit's whole picture; putting it to X directly is tried before
        // painting with cairo.
        auto picture = kit_.render();
        if (!put_picture_x11(cr, picture->surface())) paint_picture(cr, *picture);
        // Native children (the browser's view) draw over the kit's painting.
        if (auto* child = gtk_bin_get_child(GTK_BIN(widget_))) {
            cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
            gtk_container_propagate_draw(GTK_CONTAINER(widget_), child, cr);
        }
        return TRUE;
    }

    // The picture painted with cairo, where it cannot go to X directly.
    void paint_picture(cairo_t* cr, image& picture) {
        // With RGBA, SOURCE replaces the pixels alpha included, so see-through parts stay
        // see-through; without it, white is painted first and the picture's alpha blends over
        // white.
        if (rgba_) {
            cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        } else {
            cairo_set_source_rgb(cr, 1, 1, 1);
            cairo_paint(cr);
        }
        cairo_set_source_surface(cr, picture.surface(), 0, 0);
        cairo_paint(cr);
    }

    gboolean on_button(GdkEventButton* e) {
        point p{static_cast<int>(e->x), static_cast<int>(e->y)};
        // The press's root position and time are kept for begin_move_drag and begin_resize_drag.
        press_root_x_ = e->x_root;
        press_root_y_ = e->y_root;
        press_time_ = e->time;
        unsigned mods = 0;
        if (e->state & GDK_SHIFT_MASK) mods |= mod_shift;
        if (e->state & GDK_CONTROL_MASK) mods |= mod_control;
        if (e->state & GDK_MOD1_MASK) mods |= mod_alt;
        // GDK follows the second press of a double click with a 2BUTTON_PRESS of its
        // own; the kit wants that press once, as the double click it is.
        if (e->type == GDK_BUTTON_PRESS)
            kit_.input_button(p, true, second_press(e), static_cast<int>(e->button), mods);
        else if (e->type == GDK_BUTTON_RELEASE)
            kit_.input_button(p, false, false, static_cast<int>(e->button), mods);
        return TRUE;
    }

    // Whether the press is the second of a double click: the same button again
    // within the desktop's double-click time and distance of the first. A third
    // press starts over.
    bool second_press(const GdkEventButton* e) {
        // 400 ms and 5 px stand when the settings give nothing.
        gint time = 400, distance = 5;
        g_object_get(gtk_widget_get_settings(widget_), "gtk-double-click-time", &time,
                     "gtk-double-click-distance", &distance, nullptr);
        // Example: a first press at time 1000 and the same button at 1300 within 5 px is a second
        // press; it clears pending, so a third press at 1500 records a new first press. Time is
        // compared as unsigned milliseconds.
        const bool second = first_press_.pending && e->button == first_press_.button &&
                            e->time - first_press_.time < static_cast<guint32>(std::max(time, 0)) &&
                            std::abs(e->x_root - first_press_.x) <= distance &&
                            std::abs(e->y_root - first_press_.y) <= distance;
        if (second)
            first_press_.pending = false;
        else
            first_press_ = {true, e->button, e->time, e->x_root, e->y_root};
        return second;
    }

    // Named keys go to the kit as key codes; Control or Alt combinations go as uppercase ASCII
    // codes; other keys go through the input method, with a direct fallback.
    gboolean on_key(GdkEventKey* e) {
        unsigned mods = 0;
        if (e->state & GDK_SHIFT_MASK) mods |= mod_shift;
        if (e->state & GDK_CONTROL_MASK) mods |= mod_control;
        if (e->state & GDK_MOD1_MASK) mods |= mod_alt;
        unsigned key = 0;
        switch (e->keyval) {
            case GDK_KEY_space:
            case GDK_KEY_KP_Space:
                // Typed text for an edit (through the input method); a key for
                // anything else, so a check box toggles and a button presses.
                if (!kit_.focus_takes_text()) key = ' ';
                break;
            case GDK_KEY_Return:
            case GDK_KEY_KP_Enter:
                key = key_return;
                break;
            case GDK_KEY_Tab:
            case GDK_KEY_ISO_Left_Tab:
                key = key_tab;
                break;
            case GDK_KEY_BackSpace:
                key = key_backspace;
                break;
            case GDK_KEY_Delete:
                key = key_delete;
                break;
            case GDK_KEY_Escape:
                key = key_escape;
                break;
            case GDK_KEY_Left:
                key = key_left;
                break;
            case GDK_KEY_Right:
                key = key_right;
                break;
            case GDK_KEY_Up:
                key = key_up;
                break;
            case GDK_KEY_Down:
                key = key_down;
                break;
            case GDK_KEY_Home:
                key = key_home;
                break;
            case GDK_KEY_End:
                key = key_end;
                break;
            default:
                break;
        }
        if (key) {
            kit_.input_key(key, mods);
            return TRUE;
        }
        if (mods & (mod_control | mod_alt)) {
            // Example: Control+c gives keyval C, code 67, sent with mod_control. Characters
            // outside ASCII are dropped, but the key is still consumed.
            auto ch = gdk_keyval_to_unicode(gdk_keyval_to_upper(e->keyval));
            if (ch > 0 && ch < 128) kit_.input_key(ch, mods);
            return TRUE;
        }
        // Printable keys go through the input method, which commits the text.
        if (gtk_im_context_filter_keypress(im_, e)) return TRUE;
        auto ch = gdk_keyval_to_unicode(e->keyval);
        // Characters below 32 are control codes and are not sent as text.
        if (ch >= 32) {
            // g_unichar_to_utf8 writes at most six bytes and no terminator; the zeroed buffer
            // supplies it.
            char buf[8] = {};
            g_unichar_to_utf8(ch, buf);
            kit_.input_text(buf);
        }
        return TRUE;
    }

    // A reference: the kit window must outlive this native window.
    window& kit_;
    GtkWidget* widget_ = nullptr;
    GtkIMContext* im_ = nullptr;
    std::vector<gulong> handlers_;
    size size_;
    // menu_ comes from the style once; grabbed_ records whether this window holds the seat grab.
    bool menu_ = false, grabbed_ = false;
    // The retry timer's source id, or 0 when none is queued.
    guint grab_retry_ = 0;
    int grab_attempts_ = 0;
    bool rgba_ = false;
    // A skin minimum; {0,0}: the current size; {-1,-1}: none (a window with a size box).
    size min_{-1, -1};
    // Window manager state bits, also set ahead of the answer by show().
    GdkWindowState state_ = static_cast<GdkWindowState>(0);
    double press_root_x_ = 0, press_root_y_ = 0;
    guint32 press_time_ = GDK_CURRENT_TIME;
    // The press a next one may make a double click with.
    struct {
        bool pending = false;
        guint button = 0;
        guint32 time = 0;
        double x = 0, y = 0;
    } first_press_;
};

// A click-through, never-focused popup painted with per-pixel alpha.
class gtk_overlay final : public native_overlay {
public:
    // The visual must be an RGBA one; create_overlay checks for it and for a compositor before
    // building this.
    explicit gtk_overlay(GdkVisual* visual) {
        widget_ = gtk_window_new(GTK_WINDOW_POPUP);
        auto* win = GTK_WINDOW(widget_);
        gtk_widget_set_visual(widget_, visual);
        gtk_widget_set_app_paintable(widget_, TRUE);
        gtk_window_set_accept_focus(win, FALSE);
        gtk_window_set_focus_on_map(win, FALSE);
        gtk_window_set_skip_taskbar_hint(win, TRUE);
        gtk_window_set_skip_pager_hint(win, TRUE);
        gtk_window_set_type_hint(win, GDK_WINDOW_TYPE_HINT_NOTIFICATION);
        draw_handler_ = g_signal_connect(widget_, "draw",
                                         to_callback(+[](GtkWidget*, cairo_t* cr, gpointer self) -> gboolean {
                                             auto* me = static_cast<gtk_overlay*>(self);
                                             // SOURCE writes the picture's alpha as is; with no
                                             // picture the whole window is painted fully
                                             // transparent.
                                             cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
                                             if (me->picture_)
                                                 cairo_set_source_surface(cr, me->picture_->surface(), 0, 0);
                                             else
                                                 cairo_set_source_rgba(cr, 0, 0, 0, 0);
                                             cairo_paint(cr);
                                             return TRUE;
                                         }),
                                         this);
        realize_handler_ = g_signal_connect(widget_, "realize", to_callback(+[](GtkWidget* w, gpointer) {
                                                // An empty input shape: the pointer goes through to what lies
                                                // below.
                                                auto* none = cairo_region_create();
                                                // An empty input shape: the pointer goes through to
                                                // what lies below.
                                                gtk_widget_input_shape_combine_region(w, none);
                                                cairo_region_destroy(none);
                                            }),
                                            nullptr);
    }
    // Handlers hold this, so they are disconnected before the widget is destroyed.
    ~gtk_overlay() override {
        g_signal_handler_disconnect(widget_, draw_handler_);
        g_signal_handler_disconnect(widget_, realize_handler_);
        gtk_widget_destroy(widget_);
    }
    // A picture resizes the popup to its own size; a null picture keeps the size and draws nothing
    // but transparency.
    void set_picture(const std::shared_ptr<image>& picture) override {
        picture_ = picture;
        if (picture_) {
            gtk_widget_set_size_request(widget_, picture_->width(), picture_->height());
            gtk_window_resize(GTK_WINDOW(widget_), picture_->width(), picture_->height());
        }
        gtk_widget_queue_draw(widget_);
    }
    void move(point p) override { gtk_window_move(GTK_WINDOW(widget_), p.x, p.y); }
    void show(bool visible) override { visible ? gtk_widget_show(widget_) : gtk_widget_hide(widget_); }

private:
    GtkWidget* widget_;
    gulong draw_handler_ = 0, realize_handler_ = 0;
    std::shared_ptr<image> picture_;
};

// Our dispatcher as a source of the GLib loop: queued work and timers run there.
gboolean source_prepare(GSource*, gint* timeout) {
    // Ready work makes GLib dispatch at once. Otherwise the poll timeout reaches the next timer: a
    // deadline 15.3 ms away is cut to 15, then 1 is added, so the loop wakes just after the
    // deadline, not just before; a deadline already past gives 0, and no timer at all gives -1,
    // wait without end.
    auto& d = ui_dispatcher();
    if (d.has_ready()) {
        *timeout = 0;
        return TRUE;
    }
    auto next = d.next_deadline();
    if (!next) {
        *timeout = -1;
    } else {
        auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(*next - dispatcher::clock::now()).count() +
            1;
        *timeout = static_cast<gint>(std::max<long long>(0, ms));
    }
    return FALSE;
}
// Asked again after the poll, in case work became ready while it waited.
gboolean source_check(GSource*) {
    return ui_dispatcher().has_ready();
}
// Runs everything ready, and the source stays attached.
gboolean source_dispatch(GSource*, GSourceFunc, gpointer) {
    ui_dispatcher().run_ready();
    return G_SOURCE_CONTINUE;
}
// No finalize or closure hooks are needed for this source.
GSourceFuncs source_funcs = {source_prepare, source_check, source_dispatch, nullptr, nullptr, nullptr};

class gtk_host final : public host {
public:
    // The source is attached to the default main context, and the waker wakes that context, so
    // queued work gets prepare and check run again instead of waiting out a blocked poll.
    gtk_host() {
        source_ = g_source_new(&source_funcs, sizeof(GSource));
        // Marshalled work that opens a modal window runs that window's loop
        // inside this source; the loop must go on serving marshalled work, as
        // the headless host's does.
        g_source_set_can_recurse(source_, TRUE);
        g_source_attach(source_, nullptr);
        ui_dispatcher().set_waker([] { g_main_context_wakeup(nullptr); });
    }
    ~gtk_host() override {
        // The waker is removed before the source goes, so nothing wakes a loop for a source
        // already destroyed.
        ui_dispatcher().set_waker(nullptr);
        g_source_destroy(source_);
        g_source_unref(source_);
    }
    host_kind kind() const override { return host_kind::gtk; }
    std::unique_ptr<native_window> create_window(window& w, native_window* owner, unsigned style, point pos,
                                                 size client) override {
        return std::make_unique<gtk_window>(w, owner, style, pos, client);
    }
    // One pass of the default context, waiting for an event when block is true.
    void iterate(bool block) override { g_main_context_iteration(nullptr, block); }
    // The primary monitor, else the first, else 1920x1080 when there is no display or monitor at
    // all.
    size screen() const override {
        auto* display = gdk_display_get_default();
        auto* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
        if (!monitor && display) monitor = gdk_display_get_monitor(display, 0);
        if (!monitor) return {1920, 1080};
        GdkRectangle r;
        gdk_monitor_get_geometry(monitor, &r);
        return {r.width, r.height};
    }
    // Null when the screen has no RGBA visual or no compositor; overlays need both to show
    // per-pixel alpha.
    std::unique_ptr<native_overlay> create_overlay() override {
        auto* screen = gdk_screen_get_default();
        auto* visual = screen ? gdk_screen_get_rgba_visual(screen) : nullptr;
        if (!visual || !gdk_screen_is_composited(screen)) return nullptr;
        return std::make_unique<gtk_overlay>(visual);
    }
    void set_clipboard_text(const std::string& text) override {
        gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.data(),
                               static_cast<gint>(text.size()));
    }
    std::string clipboard_text() override {
        // Waits, running the main loop, until the clipboard answers; no text gives an empty
        // string.
        gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
        std::string out = text ? text : "";
        g_free(text);
        return out;
    }

private:
    GSource* source_;
};

}  // namespace

// A session bus whose address is known without starting one: dconf keeps the
// desktop's settings behind it.
bool session_bus_known() {
    // A set, non-empty bus address is enough; otherwise the runtime directory must hold a socket
    // named bus.
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address) return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat st {};
    return runtime && *runtime && ::stat((std::string(runtime) + "/bus").c_str(), &st) == 0 &&
           S_ISSOCK(st.st_mode);
}

// Without a session bus dconf cannot store what GTK's file chooser remembers and
// warns at every change, so GSettings keeps it in memory. The default backend is
// made once and kept, so the choice need not outlive the set-up in the
// environment that programs started later inherit.
void keep_settings_in_memory_without_a_bus() {
    // A backend the user chose, or a known bus, is left alone.
    if (std::getenv("GSETTINGS_BACKEND") || session_bus_known()) return;
    ::setenv("GSETTINGS_BACKEND", "memory", 0);
    // Asking for the default backend now, while the variable says memory, makes GSettings use the
    // memory backend; only the reference returned here is dropped.
    g_object_unref(g_settings_backend_get_default());
    ::unsetenv("GSETTINGS_BACKEND");
}

std::unique_ptr<host> make_gtk_host() {
    // Without a DISPLAY there is no X server to use, so there is no GTK host.
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) return nullptr;
    // GTK is set up once per process. If gtk_init_check fails, initialised stays false and a later
    // call tries again.
    static bool initialised = false;
    if (!initialised) {
        // Windows sit where the kit puts them, which X11 allows and Wayland does not.
        gdk_set_allowed_backends("x11");
        // The kit paints with cairo on the CPU, so GDK's OpenGL probe at display
        // open (which loads the GL driver stack: tens of MiB and much of a start)
        // buys it nothing. Asked for during the set-up only, unless the user
        // chose otherwise, so that programs started later do not inherit it.
        const bool gl_chosen = std::getenv("GDK_GL") != nullptr;
        if (!gl_chosen) ::setenv("GDK_GL", "disable", 0);
        const bool ready = gtk_init_check(nullptr, nullptr);
        if (!gl_chosen) ::unsetenv("GDK_GL");
        if (!ready) return nullptr;
        keep_settings_in_memory_without_a_bus();
        initialised = true;
    }
    // Each call gives a new host; each host attaches its own dispatcher source.
    return std::make_unique<gtk_host>();
}

}  // namespace uikit
