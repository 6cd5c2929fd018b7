// Files dropped on a window: XDND text/uri-list on the gtk host, an automation
// command on either host; both deliver the local paths the same way.
#include <gtk/gtk.h>

#include "desktop_native.h"
#include "host.h"
#include "uikit/automation_desktop.h"
#include "uikit/desktop.h"
#include "uikit/window.h"

namespace uikit {

bool deliver_drop(window& w, const std::vector<std::string>& uris, point where) {
    if (!w.accepts_drop_files()) return false;
    auto paths = local_paths_from_uris(uris);
    if (paths.empty()) return false;
    message m;
    m.kind = message_kind::drop_files;
    m.where = where;
    m.paths = std::move(paths);
    w.post_message(std::move(m));
    return true;
}

namespace {

void on_drag_data_received(GtkWidget*, GdkDragContext*, gint x, gint y, GtkSelectionData* data, guint, guint,
                           gpointer self) {
    std::vector<std::string> uris;
    if (gchar** list = gtk_selection_data_get_uris(data)) {
        for (auto** u = list; *u; ++u) uris.emplace_back(*u);
        g_strfreev(list);
    }
    deliver_drop(*static_cast<window*>(self), uris, {x, y});
}

}  // namespace

void gtk_accept_drops(GtkWidget* widget, window& w, bool on) {
    g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(on_drag_data_received), &w);
    if (!on) {
        gtk_drag_dest_unset(widget);
        return;
    }
    static GtkTargetEntry targets[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
    gtk_drag_dest_set(widget, GTK_DEST_DEFAULT_ALL, targets, 1, GDK_ACTION_COPY);
    g_signal_connect(widget, "drag-data-received", G_CALLBACK(on_drag_data_received), &w);
}

namespace automation {

bool drop_files(int window_id, const std::vector<std::string>& uris) {
    bool ok = false;
    invoke([&] {
        for (auto* w : live_windows())
            if (w->id() == window_id) {
                // The drop may close windows: none is looked at after it.
                ok = deliver_drop(*w, uris, {});
                return;
            }
    });
    return ok;
}

}  // namespace automation

}  // namespace uikit
