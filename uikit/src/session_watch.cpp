// The end of the desktop session, as the desktop says it: the session
// manager's client protocol (org.gnome.SessionManager and its
// ClientPrivate signals) where a session manager runs, logind's
// PrepareForShutdown otherwise. Either ends in end_session().
#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

#include "platform/crash_stack.h"
#include "uikit/app.h"
#include "uikit/session_end.h"

namespace uikit {

namespace {

constexpr int call_timeout_ms = 2000;
constexpr const char* manager_name = "org.gnome.SessionManager";
constexpr const char* manager_path = "/org/gnome/SessionManager";
constexpr const char* client_interface = "org.gnome.SessionManager.ClientPrivate";
constexpr const char* login_name = "org.freedesktop.login1";
constexpr const char* login_path = "/org/freedesktop/login1";
constexpr const char* login_manager = "org.freedesktop.login1.Manager";

// A bus of the given kind when its address is known without starting
// anything (no autolaunch of a session bus): nullptr otherwise.
GDBusConnection* open_bus(GBusType type) {
    const char* variable =
        type == G_BUS_TYPE_SESSION ? "DBUS_SESSION_BUS_ADDRESS" : "DBUS_SYSTEM_BUS_ADDRESS";
    const char* set = std::getenv(variable);
    std::string fallback;
    if (!set || !*set) {
        if (type == G_BUS_TYPE_SESSION) {
            const char* runtime = std::getenv("XDG_RUNTIME_DIR");
            if (!runtime || !*runtime) return nullptr;
            fallback = std::string(runtime) + "/bus";
        } else {
            fallback = "/run/dbus/system_bus_socket";
        }
        struct stat st {};
        if (::stat(fallback.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return nullptr;
    }
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(type, nullptr, &error);
    g_clear_error(&error);
    if (!address) return nullptr;
    // A connection of our own: it goes with the watch, not with the process.
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    g_clear_error(&error);
    if (connection) g_dbus_connection_set_exit_on_close(connection, FALSE);
    return connection;
}

}  // namespace

struct session_end_watch::impl : std::enable_shared_from_this<impl> {
    std::string app_id;
    std::thread thread;
    std::atomic<bool> stopping{false};
    GMainContext* context = nullptr;
    std::atomic<source> listening{source::none};

    // The bus thread's own; the UI thread reaches them only through
    // connection calls, which GDBus allows from any thread.
    GDBusConnection* session_bus = nullptr;
    GDBusConnection* system_bus = nullptr;
    std::string client_path;
    guint client_subscription = 0;
    guint shutdown_subscription = 0;

    std::mutex mutex;
    bool told = false;   // this round of the session's end reached the windows
    int inhibitor = -1;  // logind's delay lock, while held

    void run(std::promise<void> ready) {
        g_main_context_push_thread_default(context);
        if (register_with_manager())
            listening = source::session_manager;
        else if (follow_logind())
            listening = source::logind;
        ready.set_value();
        while (!stopping) g_main_context_iteration(context, TRUE);
        if (session_bus) {
            if (client_subscription) g_dbus_connection_signal_unsubscribe(session_bus, client_subscription);
            if (!client_path.empty()) {
                auto* r = g_dbus_connection_call_sync(
                    session_bus, manager_name, manager_path, manager_name, "UnregisterClient",
                    g_variant_new("(o)", client_path.c_str()), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                    call_timeout_ms, nullptr, nullptr);
                if (r) g_variant_unref(r);
            }
            g_dbus_connection_close_sync(session_bus, nullptr, nullptr);
            g_object_unref(session_bus);
            session_bus = nullptr;
        }
        if (system_bus) {
            if (shutdown_subscription)
                g_dbus_connection_signal_unsubscribe(system_bus, shutdown_subscription);
            g_dbus_connection_close_sync(system_bus, nullptr, nullptr);
            g_object_unref(system_bus);
            system_bus = nullptr;
        }
        release_inhibitor();
        g_main_context_pop_thread_default(context);
    }

    // --- the session manager

    bool register_with_manager() {
        session_bus = open_bus(G_BUS_TYPE_SESSION);
        if (!session_bus) return false;
        // The manager may ask at once after the registration, before a
        // subscription made after it would see the question: the
        // subscription comes first, for any client path of the manager, and
        // the callback keeps to ours. It names the manager by its unique bus
        // name: GDBus drops a well-known sender's signals until it has
        // looked up that name's owner itself, which it does only after the
        // subscription, so the first question could be lost that way too.
        const std::string owner = name_owner(session_bus, manager_name);
        if (owner.empty()) return false;
        client_subscription = g_dbus_connection_signal_subscribe(
            session_bus, owner.c_str(), client_interface, nullptr, nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            &impl::on_client_signal, this, nullptr);
        // A session manager that started the program names it by this id; it
        // belongs to this process only.
        std::string startup_id;
        if (const char* id = std::getenv("DESKTOP_AUTOSTART_ID")) startup_id = id;
        ::unsetenv("DESKTOP_AUTOSTART_ID");
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(
            session_bus, owner.c_str(), manager_path, manager_name, "RegisterClient",
            g_variant_new("(ss)", app_id.c_str(), startup_id.c_str()), G_VARIANT_TYPE("(o)"),
            G_DBUS_CALL_FLAGS_NO_AUTO_START, call_timeout_ms, nullptr, &error);
        g_clear_error(&error);
        if (reply) {
            const gchar* path = nullptr;
            g_variant_get(reply, "(&o)", &path);
            client_path = path ? path : "";
            g_variant_unref(reply);
        }
        return !client_path.empty();
    }

    // The unique name of the name's owner on the bus; empty when none owns it.
    static std::string name_owner(GDBusConnection* bus, const char* name) {
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
            g_variant_new("(s)", name), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, call_timeout_ms,
            nullptr, nullptr);
        if (!reply) return {};
        const gchar* owner = nullptr;
        g_variant_get(reply, "(&s)", &owner);
        std::string unique = owner ? owner : "";
        g_variant_unref(reply);
        return unique;
    }

    static void on_client_signal(GDBusConnection*, const gchar*, const gchar* path, const gchar*,
                                 const gchar* signal, GVariant*, gpointer data) {
        auto* self = static_cast<impl*>(data);
        // Runs on the bus thread, which set the path before it ran the loop.
        if (self->client_path != path) return;
        const std::string name = signal;
        if (name == "QueryEndSession" || name == "EndSession") {
            self->tell_windows([weak = self->weak_from_this()] {
                if (auto me = weak.lock()) me->answer_manager();
            });
        } else if (name == "CancelEndSession") {
            std::lock_guard g(self->mutex);
            self->told = false;
        } else if (name == "Stop") {
            self->tell_windows({});
        }
    }

    // The windows agreed (the client closes them itself): the session may go on.
    void answer_manager() {
        if (!session_bus || client_path.empty()) return;
        g_dbus_connection_call(session_bus, manager_name, client_path.c_str(), client_interface,
                               "EndSessionResponse", g_variant_new("(bs)", TRUE, ""), nullptr,
                               G_DBUS_CALL_FLAGS_NO_AUTO_START, call_timeout_ms, nullptr, nullptr, nullptr);
    }

    // --- logind

    bool follow_logind() {
        system_bus = open_bus(G_BUS_TYPE_SYSTEM);
        if (!system_bus) return false;
        GVariant* owner = g_dbus_connection_call_sync(
            system_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "GetNameOwner", g_variant_new("(s)", login_name), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE,
            call_timeout_ms, nullptr, nullptr);
        if (!owner) return false;
        g_variant_unref(owner);
        shutdown_subscription = g_dbus_connection_signal_subscribe(
            system_bus, login_name, login_manager, "PrepareForShutdown", login_path, nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE, &impl::on_shutdown_signal, this, nullptr);
        take_inhibitor();
        return true;
    }

    // logind waits (up to its own limit) for a delay lock before it shuts down.
    void take_inhibitor() {
        GUnixFDList* fds = nullptr;
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
            system_bus, login_name, login_path, login_manager, "Inhibit",
            g_variant_new("(ssss)", "shutdown", app_id.c_str(), "closing its windows", "delay"),
            G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, call_timeout_ms, nullptr, &fds, nullptr,
            &error);
        g_clear_error(&error);
        if (reply && fds) {
            gint index = -1;
            g_variant_get(reply, "(h)", &index);
            int fd = g_unix_fd_list_get(fds, index, nullptr);
            if (fd >= 0) {
                ::fcntl(fd, F_SETFD, FD_CLOEXEC);
                std::lock_guard g(mutex);
                if (inhibitor >= 0) ::close(inhibitor);
                inhibitor = fd;
            }
        }
        if (reply) g_variant_unref(reply);
        if (fds) g_object_unref(fds);
    }

    void release_inhibitor() {
        std::lock_guard g(mutex);
        if (inhibitor >= 0) ::close(inhibitor);
        inhibitor = -1;
    }

    static void on_shutdown_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                   GVariant* parameters, gpointer data) {
        auto* self = static_cast<impl*>(data);
        gboolean starting = FALSE;
        if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)")))
            g_variant_get(parameters, "(b)", &starting);
        if (starting) {
            self->tell_windows([weak = self->weak_from_this()] {
                if (auto me = weak.lock()) me->release_inhibitor();
            });
        } else {
            // The shutdown was called off: be ready for the next one.
            {
                std::lock_guard g(self->mutex);
                self->told = false;
            }
            self->take_inhibitor();
        }
    }

    // --- both

    // Tells the windows once per round; `then` runs on the UI thread after.
    void tell_windows(std::function<void()> then) {
        {
            std::lock_guard g(mutex);
            if (told) {
                if (then) post(std::move(then));
                return;
            }
            told = true;
        }
        end_session(std::move(then));
    }
};

session_end_watch::session_end_watch(std::string app_id) : impl_(std::make_shared<impl>()) {
    impl_->app_id = std::move(app_id);
    impl_->context = g_main_context_new();
    std::promise<void> ready;
    auto started = ready.get_future();
    impl_->thread = platform::start_thread(
        [self = impl_.get(), r = std::move(ready)]() mutable { self->run(std::move(r)); });
    started.wait();
}

session_end_watch::~session_end_watch() {
    impl_->stopping = true;
    g_main_context_wakeup(impl_->context);
    impl_->thread.join();
    g_main_context_unref(impl_->context);
}

session_end_watch::source session_end_watch::listening_to() const {
    return impl_->listening;
}

}  // namespace uikit
