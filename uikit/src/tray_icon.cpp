// The tray icon: a StatusNotifierItem served on the session bus from a thread of
// its own (both hosts), an XEmbed status icon on the gtk host when no watcher
// takes it, and a record for automation in every case.
#include "uikit/tray_icon.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "host.h"
#include "platform/crash_stack.h"
#include "tray_registry.h"
#include "uikit/window.h"

namespace uikit {

namespace {

// emit uses this object path and interface for every signal.
constexpr const char* item_path = "/StatusNotifierItem";
constexpr const char* item_interface = "org.kde.StatusNotifierItem";
// Each synchronous bus call waits at most 2000 ms, and add() blocks until start_bus finishes, so a
// missing watcher can delay add() by up to two such timeouts on top of connecting.
constexpr int call_timeout_ms = 2000;

// Introspection data registered in start_bus; the property and method names here must match the
// strings that on_property and on_method compare.
constexpr const char* item_xml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// Ids start at 1, so deliver_to_tray can use 0 to mean any icon.
std::atomic<int> next_tray_id{1};

std::mutex registry_mutex;
// The registry holds weak references, so live_trays and deliver_to_tray can find icons without
// keeping them alive; expired entries are pruned in the destructor.
std::vector<std::weak_ptr<tray_icon::impl>>& registry() {
    static std::vector<std::weak_ptr<tray_icon::impl>> r;
    return r;
}

}  // namespace

struct tray_icon::impl {
    int id = next_tray_id++;
    // Guards owner, callback_id, tip, icon, how, fallback, registered and notes; it is mutable so
    // that const readers such as tip_now can lock it.
    mutable std::mutex mutex;
    window* owner = nullptr;
    unsigned callback_id = 0;
    std::string tip;
    std::shared_ptr<image> icon;
    // none means the icon has not been added or has been removed; every public query treats none
    // as absent.
    shown_as how = shown_as::none;
    // What the icon is without a watcher: an XEmbed icon or a record.
    shown_as fallback = shown_as::recorded;
    // Whether the session's watcher holds the icon now.
    bool registered = false;
    // show_notification appends every call here, including calls that send nothing.
    std::vector<std::string> notes;

    // The bus side, owned by its thread once started.
    std::thread thread;
    // remove() sets this flag, and the bus loop tests it after each iteration.
    std::atomic<bool> stopping{false};
    // A private main context, which the bus thread pushes as its thread default, so that bus
    // callbacks and async replies are dispatched on that thread.
    GMainContext* context = nullptr;
    GDBusConnection* connection = nullptr;
    guint object_id = 0;
    guint watch_id = 0;
    std::string bus_name;
    // The XEmbed fallback, on the UI thread.
    GtkStatusIcon* status_icon = nullptr;

    // Posts a tray message to the owner, with callback_id in wparam and the mouse message in
    // lparam; it does nothing once remove has cleared owner. Holding the mutex across the post
    // keeps remove from clearing owner midway.
    void deliver(unsigned mouse_message, point where) {
        std::lock_guard g(mutex);
        if (!owner) return;
        message m;
        m.kind = message_kind::tray;
        m.wparam = callback_id;
        m.lparam = static_cast<std::intptr_t>(mouse_message);
        m.where = where;
        owner->post_message(std::move(m));
    }

    std::string tip_now() const {
        std::lock_guard g(mutex);
        return tip;
    }

    // Builds the IconPixmap value: one (width, height, bytes) entry, or an empty array when there
    // is no icon.
    GVariant* pixmaps() const {
        GVariantBuilder b;
        g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
        std::shared_ptr<image> picture;
        {
            std::lock_guard g(mutex);
            // The pointer is copied under the lock, so the pixel conversion runs unlocked on this
            // copy.
            picture = icon;
        }
        if (picture) {
            // ARGB32 in network byte order, not premultiplied.
            std::vector<guchar> bytes;
            bytes.reserve(static_cast<std::size_t>(picture->width()) * picture->height() * 4);
            for (int y = 0; y < picture->height(); ++y)
                for (int x = 0; x < picture->width(); ++x) {
                    auto p = picture->pixel(x, y);
                    // The shifts write the most significant byte first, so pixel 0x80FF0000
                    // becomes the bytes 80 FF 00 00.
                    for (int shift : {24, 16, 8, 0})
                        bytes.push_back(static_cast<guchar>((p >> shift) & 0xFF));
                }
            // g_variant_new_fixed_array copies the elements, so the local vector may go out of
            // scope.
            auto* data = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes.data(), bytes.size(), 1);
            g_variant_builder_add(&b, "(ii@ay)", picture->width(), picture->height(), data);
        }
        return g_variant_builder_end(&b);
    }

    static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                          GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<impl*>(data);
        std::string name = method;
        // Activate becomes a double click and ContextMenu a right-button-up; SecondaryActivate and
        // Scroll get only the empty reply.
        if (name == "Activate" || name == "ContextMenu") {
            gint x = 0, y = 0;
            g_variant_get(params, "(ii)", &x, &y);
            self->deliver(name == "Activate" ? tray_double_click : tray_right_button_up, {x, y});
        }
        // Every method call gets an empty reply, so the caller never waits out its timeout.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                 const gchar* property, GError**, gpointer data) {
        auto* self = static_cast<impl*>(data);
        std::string name = property;
        if (name == "Category") return g_variant_new_string("ApplicationStatus");
        if (name == "Id") return g_variant_new_string(g_get_prgname() ? g_get_prgname() : "uikit");
        if (name == "Title") return g_variant_new_string(self->tip_now().c_str());
        if (name == "Status") return g_variant_new_string("Active");
        if (name == "WindowId") return g_variant_new_int32(0);
        if (name == "IconName") return g_variant_new_string("");
        if (name == "IconPixmap") return self->pixmaps();
        if (name == "ToolTip")
            return g_variant_new("(s@a(iiay)ss)", "", self->pixmaps(), self->tip_now().c_str(), "");
        if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
        return nullptr;
    }

    // On the bus thread: connect, serve the item, and offer it to the watcher.
    bool start_bus() {
        GError* error = nullptr;
        // A connection of our own, not the process's shared one: it goes with the icon.
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        g_clear_error(&error);
        // These flags make the new connection authenticate as a client and register with the bus
        // daemon, which gives it a unique name.
        if (address)
            connection = g_dbus_connection_new_for_address_sync(
                address,
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, &error);
        g_free(address);
        g_clear_error(&error);
        if (!connection) return false;
        // Stops the process from exiting when the bus closes this connection.
        g_dbus_connection_set_exit_on_close(connection, FALSE);
        // Parsed once per process and shared by every icon.
        static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(item_xml, nullptr);
        static const GDBusInterfaceVTable vtable = {&impl::on_method, &impl::on_property, nullptr, {}};
        // this becomes the user data for both callbacks; run_bus unregisters the object before the
        // thread ends, and remove joins that thread before the impl can go.
        object_id = g_dbus_connection_register_object(connection, item_path, node->interfaces[0], &vtable,
                                                      this, nullptr, nullptr);
        if (!object_id) return false;
        // The name ends in "-<pid>-<id>" (e.g. "-4242-3" for pid 4242 and icon 3), so no two
        // icons, in this process or another, ask for the same name.
        bus_name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(id);
        auto* owned = g_dbus_connection_call_sync(
            connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", bus_name.c_str(), 4u), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, call_timeout_ms, nullptr, &error);
        // The RequestName result is ignored; registration with the watcher goes ahead either way.
        g_clear_error(&error);
        if (owned) g_variant_unref(owned);
        auto* reply =
            g_dbus_connection_call_sync(connection, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                        "org.kde.StatusNotifierWatcher", "RegisterStatusNotifierItem",
                                        g_variant_new("(s)", bus_name.c_str()), nullptr,
                                        G_DBUS_CALL_FLAGS_NO_AUTO_START, call_timeout_ms, nullptr, &error);
        bool taken = reply != nullptr;
        if (reply) g_variant_unref(reply);
        g_clear_error(&error);
        // When start_bus runs during add(), how is still none, so set_registered only records the
        // flag, and add() reads it afterwards.
        if (taken) set_registered(true);
        return taken;
    }

    // On the bus thread: a watcher that starts later gets the icon, and one
    // that goes leaves the icon to its fallback.
    void set_registered(bool now) {
        std::lock_guard g(mutex);
        registered = now;
        if (how == shown_as::none) return;
        // On a gtk host, a watcher that disappears turns status_notifier into xembed, and one that
        // comes back turns it into status_notifier again.
        how = registered ? shown_as::status_notifier : fallback;
    }

    static void on_watcher_appeared(GDBusConnection* bus, const gchar*, const gchar*, gpointer data) {
        auto* self = static_cast<impl*>(data);
        {
            std::lock_guard g(self->mutex);
            // Watching the name reports a watcher that is already present as soon as watching
            // starts; this check stops that first report from registering the item a second time.
            if (self->registered) return;
        }
        g_dbus_connection_call(
            bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
            "RegisterStatusNotifierItem", g_variant_new("(s)", self->bus_name.c_str()), nullptr,
            G_DBUS_CALL_FLAGS_NO_AUTO_START, call_timeout_ms, nullptr,
            +[](GObject* source, GAsyncResult* result, gpointer data) {
                GError* error = nullptr;
                auto* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
                g_clear_error(&error);
                if (!reply) return;
                g_variant_unref(reply);
                static_cast<impl*>(data)->set_registered(true);
            },
            self);
    }

    static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
        static_cast<impl*>(data)->set_registered(false);
    }

    void run_bus(std::promise<bool> taken) {
        g_main_context_push_thread_default(context);
        // The promise is fulfilled as soon as start_bus returns, so add() stops waiting before the
        // loop begins; after a failure the thread still loops until remove.
        taken.set_value(start_bus());
        // The watcher is watched only when the item is actually served.
        if (connection && object_id)
            watch_id = g_bus_watch_name_on_connection(
                connection, "org.kde.StatusNotifierWatcher", G_BUS_NAME_WATCHER_FLAGS_NONE,
                &impl::on_watcher_appeared, &impl::on_watcher_vanished, this, nullptr);
        while (!stopping) g_main_context_iteration(context, TRUE);
        // Teardown runs on this thread, in order: stop watching, unregister the object, close the
        // connection and drop it.
        if (watch_id) {
            g_bus_unwatch_name(watch_id);
            watch_id = 0;
        }
        if (connection) {
            if (object_id) g_dbus_connection_unregister_object(connection, object_id);
            g_dbus_connection_close_sync(connection, nullptr, nullptr);
            g_object_unref(connection);
            connection = nullptr;
        }
        g_main_context_pop_thread_default(context);
    }

    void emit(const char* signal) {
        // The signals are broadcast with no arguments, and hosts re-read the properties; without a
        // connection nothing is sent.
        if (connection)
            g_dbus_connection_emit_signal(connection, nullptr, item_path, item_interface, signal, nullptr,
                                          nullptr);
    }
};

namespace {

// Used for popup-menu, whose callback gives no coordinates.
point pointer_position() {
    point p;
    if (auto* display = gdk_display_get_default())
        if (auto* seat = gdk_display_get_default_seat(display))
            if (auto* pointer = gdk_seat_get_pointer(seat))
                gdk_device_get_position(pointer, nullptr, &p.x, &p.y);
    return p;
}

G_GNUC_BEGIN_IGNORE_DEPRECATIONS
GtkStatusIcon* make_status_icon(tray_icon::impl* self, const std::shared_ptr<image>& icon,
                                const std::string& tip) {
    GtkStatusIcon* status = nullptr;
    // Uses the image's surface when there is one and it converts; otherwise a stock icon name is
    // used.
    if (icon)
        if (auto* pb = gdk_pixbuf_get_from_surface(icon->surface(), 0, 0, icon->width(), icon->height())) {
            status = gtk_status_icon_new_from_pixbuf(pb);
            g_object_unref(pb);
        }
    if (!status) status = gtk_status_icon_new_from_icon_name("application-x-executable");
    gtk_status_icon_set_tooltip_text(status, tip.c_str());
    g_signal_connect(status, "button-press-event",
                     G_CALLBACK(+[](GtkStatusIcon*, GdkEventButton* e, gpointer data) -> gboolean {
                         // Only a double click of the left button is delivered; returning FALSE
                         // lets GTK go on handling the event.
                         if (e->type == GDK_2BUTTON_PRESS && e->button == 1)
                             static_cast<tray_icon::impl*>(data)->deliver(
                                 tray_double_click,
                                 {static_cast<int>(e->x_root), static_cast<int>(e->y_root)});
                         return FALSE;
                     }),
                     self);
    // popup-menu is reported as a right-button-up at the current pointer position.
    g_signal_connect(status, "popup-menu", G_CALLBACK(+[](GtkStatusIcon*, guint, guint, gpointer data) {
                         static_cast<tray_icon::impl*>(data)->deliver(tray_right_button_up,
                                                                      pointer_position());
                     }),
                     self);
    gtk_status_icon_set_visible(status, TRUE);
    return status;
}
G_GNUC_END_IGNORE_DEPRECATIONS

}  // namespace

// The impl lives in a shared_ptr so that the registry can hold a weak reference to it.
tray_icon::tray_icon() : impl_(std::make_shared<impl>()) {
    std::lock_guard g(registry_mutex);
    registry().push_back(impl_);
}

tray_icon::~tray_icon() {
    remove();
    std::lock_guard g(registry_mutex);
    // Also prunes entries of other icons that have already expired.
    std::erase_if(registry(), [this](const auto& w) { return w.expired() || w.lock() == impl_; });
}

// Fails when owner is null or the icon has already been added.
bool tray_icon::add(window* owner, unsigned callback_id, std::shared_ptr<image> icon, std::string tip) {
    if (!owner) return false;
    {
        std::lock_guard g(impl_->mutex);
        if (impl_->how != shown_as::none) return false;
        impl_->owner = owner;
        // registered is cleared before the bus thread starts, so only this start's result counts.
        impl_->registered = false;
        impl_->callback_id = callback_id;
        impl_->icon = std::move(icon);
        impl_->tip = std::move(tip);
    }
    impl_->stopping = false;
    // Each add makes a new context, and remove releases it.
    impl_->context = g_main_context_new();
    std::promise<bool> taken;
    auto answer = taken.get_future();
    impl_->thread = platform::start_thread(
        [self = impl_.get(), t = std::move(taken)]() mutable { self->run_bus(std::move(t)); });
    // Blocks until start_bus reports whether a watcher took the icon.
    const bool taken_by_watcher = answer.get();
    // On a display the icon falls back to XEmbed. Its icon is made only when no
    // watcher took the icon, so that no desktop shows it twice; an XEmbed
    // fallback without one is seen by nobody.
    shown_as fallback = shown_as::recorded;
    if (current_host() && current_host()->kind() == host_kind::gtk) {
        fallback = shown_as::xembed;
        if (!taken_by_watcher) {
            auto* self = impl_.get();
            invoke([&] { self->status_icon = make_status_icon(self, self->icon, self->tip_now()); });
        }
    }
    std::lock_guard g(impl_->mutex);
    impl_->fallback = fallback;
    // registered may already be true, set by start_bus or by a later watcher callback; how is set
    // here last, and set_registered keeps it current from then on. On a gtk host with no watcher,
    // how becomes xembed.
    impl_->how = impl_->registered ? shown_as::status_notifier : fallback;
    return true;
}

void tray_icon::remove() {
    {
        std::lock_guard g(impl_->mutex);
        // Removing an icon that was never added does nothing, so the destructor can always call
        // this.
        if (impl_->how == shown_as::none) return;
        impl_->how = shown_as::none;
        impl_->registered = false;
        impl_->owner = nullptr;
    }
    // The status icon is released on the UI thread, where it was made.
    if (impl_->status_icon) {
        auto* self = impl_.get();
        invoke([self] {
            g_object_unref(self->status_icon);
            self->status_icon = nullptr;
        });
    }
    // The order matters: set the flag, wake the loop, join the thread, and only then release the
    // context that the thread was iterating.
    impl_->stopping = true;
    g_main_context_wakeup(impl_->context);
    if (impl_->thread.joinable()) impl_->thread.join();
    g_main_context_unref(impl_->context);
    impl_->context = nullptr;
}

void tray_icon::set_tip(std::string tip) {
    {
        std::lock_guard g(impl_->mutex);
        // tip is copied rather than moved, because the UI task below needs its own copy.
        impl_->tip = tip;
    }
    impl_->emit("NewToolTip");
    impl_->emit("NewTitle");
    // The status icon is checked again inside the UI task, since remove may have cleared it in the
    // meantime.
    if (impl_->status_icon) {
        auto* self = impl_.get();
        invoke([self, tip] {
            G_GNUC_BEGIN_IGNORE_DEPRECATIONS
            if (self->status_icon) gtk_status_icon_set_tooltip_text(self->status_icon, tip.c_str());
            G_GNUC_END_IGNORE_DEPRECATIONS
        });
    }
}

std::string tray_icon::tip() const {
    return impl_->tip_now();
}

tray_icon::shown_as tray_icon::how_shown() const {
    std::lock_guard g(impl_->mutex);
    return impl_->how;
}

bool tray_icon::seen() const {
    shown_as how;
    {
        std::lock_guard g(impl_->mutex);
        how = impl_->how;
    }
    // For any kind other than XEmbed, being added counts as being seen; an XEmbed icon counts only
    // if a tray has embedded it, which is asked on the UI thread.
    if (how != shown_as::xembed) return how != shown_as::none;
    bool embedded = false;
    auto* self = impl_.get();
    invoke([self, &embedded] {
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        embedded = self->status_icon && gtk_status_icon_is_embedded(self->status_icon);
        G_GNUC_END_IGNORE_DEPRECATIONS
    });
    return embedded;
}

bool tray_icon::show_notification(const std::string& title, const std::string& text) {
    std::string app;
    {
        std::lock_guard g(impl_->mutex);
        // The note is recorded before the none check, so automation sees the attempt even when the
        // icon is not added.
        impl_->notes.push_back(title + "\n" + text);
        // The tip doubles as the application name of the notification.
        app = impl_->tip;
        if (impl_->how == shown_as::none) return false;
    }
    // connection is null when connecting failed or after the bus thread has torn down.
    if (!impl_->connection) return false;
    // Sent without waiting for a reply: replaces id 0, empty icon, no actions or hints, and an
    // expire timeout of -1, which lets the notification server decide.
    g_dbus_connection_call(impl_->connection, "org.freedesktop.Notifications",
                           "/org/freedesktop/Notifications", "org.freedesktop.Notifications", "Notify",
                           g_variant_new("(susss@as@a{sv}i)", app.c_str(), 0u, "", title.c_str(),
                                         text.c_str(), g_variant_new_strv(nullptr, 0),
                                         g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0), -1),
                           nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    return true;
}

std::vector<std::string> tray_icon::notifications() const {
    std::lock_guard g(impl_->mutex);
    return impl_->notes;
}

int tray_icon::id() const {
    return impl_->id;
}

// Simulates a double click through the same path that bus and XEmbed clicks take.
void tray_icon::activate(point where) {
    impl_->deliver(tray_double_click, where);
}

void tray_icon::context_menu(point where) {
    impl_->deliver(tray_right_button_up, where);
}

// A snapshot of the added icons; it locks the registry and then each impl, the same order that
// deliver_to_tray uses. The owner id is 0 when there is no owner.
std::vector<tray_record> live_trays() {
    std::vector<tray_record> out;
    std::lock_guard g(registry_mutex);
    for (const auto& w : registry())
        if (auto t = w.lock()) {
            std::lock_guard g2(t->mutex);
            if (t->how == tray_icon::shown_as::none) continue;
            out.push_back({t->id, t->owner ? t->owner->id() : 0, t->tip, t->how, t->notes});
        }
    return out;
}

bool deliver_to_tray(int id, unsigned mouse_message, point where) {
    std::shared_ptr<tray_icon::impl> t;
    {
        std::lock_guard g(registry_mutex);
        for (const auto& w : registry())
            if (auto s = w.lock(); s && (id == 0 || s->id == id)) {
                std::lock_guard g2(s->mutex);
                if (s->how == tray_icon::shown_as::none) continue;
                t = s;
                break;
            }
    }
    if (!t) return false;
    t->deliver(mouse_message, where);
    return true;
}

}  // namespace uikit
