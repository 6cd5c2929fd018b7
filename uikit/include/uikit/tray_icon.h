// The program's icon in the desktop's notification area: a StatusNotifierItem
// on the session bus, or, when no StatusNotifierWatcher runs, an XEmbed status
// icon (gtk host) or only a record (headless host). Its mouse events reach the
// owner window as message_kind::tray with wparam = the callback id given to
// add, lparam = the mouse message (tray_double_click for Activate, a double
// click; tray_right_button_up for ContextMenu, a right click) and where = the
// screen point, where the owner opens its menu. Any thread may use it.
// The icon follows the session bus: it registers with a watcher that appears
// after it was added, and falls back when the watcher goes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "uikit/image.h"
#include "uikit/types.h"

namespace uikit {

class window;

enum : unsigned { tray_double_click = 0x203, tray_right_button_up = 0x205 };

class tray_icon {
public:
    enum class shown_as { none, status_notifier, xembed, recorded };

    tray_icon();
    ~tray_icon();
    tray_icon(const tray_icon&) = delete;
    tray_icon& operator=(const tray_icon&) = delete;

    // Shows the icon; false when it is already shown or the owner is null.
    bool add(window* owner, unsigned callback_id, std::shared_ptr<image> icon, std::string tip);
    // Takes the icon away; the owner hears nothing more from it.
    void remove();
    void set_tip(std::string tip);
    std::string tip() const;
    shown_as how_shown() const;
    // Whether a desktop shows the icon now: a StatusNotifierWatcher took it, or
    // an XEmbed tray manager holds it. A watcher that comes later is offered the
    // icon then. The headless host has no desktop: its record counts as seen,
    // since automation stands in for the user there.
    bool seen() const;
    // A desktop notification (org.freedesktop.Notifications) under the tip as
    // the application's name; false when no session bus can be reached.
    bool show_notification(const std::string& title, const std::string& text);
    // What was asked to be shown, oldest first ("title\ntext").
    std::vector<std::string> notifications() const;
    // A number that names the icon in automation.
    int id() const;

    // The mouse as the desktop reports it (also what automation does).
    void activate(point where);
    void context_menu(point where);

    struct impl;

private:
    std::shared_ptr<impl> impl_;
};

}  // namespace uikit
