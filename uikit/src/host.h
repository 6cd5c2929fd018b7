// What a host (gtk or headless) does for the kit: native windows and the loop.
#pragma once

#include <memory>

#include "dispatcher.h"
#include "uikit/app.h"
#include "uikit/image.h"
#include "uikit/window.h"

namespace uikit {

class native_window {
public:
    virtual ~native_window() = default;
    virtual void show(show_kind kind) = 0;
    virtual bool visible() const = 0;
    virtual bool minimized() const = 0;
    virtual bool maximized() const = 0;
    // The window the user works in now: the last one shown or brought forward,
    // while it is neither hidden nor minimised.
    virtual bool foreground() const { return false; }
    virtual void set_title(const std::string& title) = 0;
    virtual void set_icon(const image& icon) = 0;
    virtual void move(int x, int y) = 0;
    virtual void resize(int width, int height) = 0;
    virtual void set_shape(const std::vector<region_span>& rows) = 0;
    virtual void set_topmost(bool on) = 0;
    virtual void set_sensitive(bool on) = 0;
    virtual void present() = 0;
    virtual void invalidate() = 0;
    virtual void begin_move_drag(point client_point) = 0;
    virtual void begin_resize_drag(int edge, point client_point) = 0;
    // A menu takes the pointer and keyboard again (after its sub-menu closed).
    virtual void grab_input() {}
    // Where the input method's candidate window goes: the caret, in client coordinates.
    virtual void set_ime_cursor(rect caret) { (void)caret; }
    // What the screen shows of the window; nullptr when the host has no screen.
    virtual std::shared_ptr<image> capture() = 0;
    // The toolkit's own object (a GtkWidget* on the gtk host), for the desktop features.
    virtual void* handle() { return nullptr; }
    virtual void accept_drops(bool) {}
};

class native_overlay {
public:
    virtual ~native_overlay() = default;
    virtual void set_picture(const std::shared_ptr<image>& picture) = 0;
    virtual void move(point p) = 0;
    virtual void show(bool visible) = 0;
};

class host {
public:
    virtual ~host() = default;
    virtual host_kind kind() const = 0;
    virtual std::unique_ptr<native_window> create_window(window& w, native_window* owner, unsigned style,
                                                         point pos, size client) = 0;
    // One round of the loop; blocks for work when `block`.
    virtual void iterate(bool block) = 0;
    virtual size screen() const = 0;
    // nullptr when the host cannot show see-through windows.
    virtual std::unique_ptr<native_overlay> create_overlay() = 0;
    // The desktop's clipboard (the headless host keeps one of its own).
    virtual void set_clipboard_text(const std::string& text) = 0;
    virtual std::string clipboard_text() = 0;
};

dispatcher& ui_dispatcher();
host* current_host();
std::unique_ptr<host> make_headless_host();
// nullptr when no display can be opened.
std::unique_ptr<host> make_gtk_host();

// The automation socket, run while VELTRA_AUTOMATION is set.
class automation_server {
public:
    virtual ~automation_server() = default;
};
std::unique_ptr<automation_server> start_automation_server();
void stop_automation_server(std::unique_ptr<automation_server>& server);

}  // namespace uikit

namespace uikit {
// The class name is read once, when the window is created on the UI thread; the
// registry keeps it and the title so that lookups never call into a window.
void register_window(window* w, std::string class_name, std::string title);
void retitle_window(window* w, const std::string& title);
bool is_registered(const window* w);
void unregister_window(window* w);
bool kit_running();
}  // namespace uikit
