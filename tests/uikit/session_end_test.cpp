// The end of the desktop session reaches the windows: from a session manager
// on a private session bus, or from logind on a private system bus when no
// session manager answers. Windows that handle it close as they choose; a
// dialog that does not is cancelled, so the thread that runs it goes on.
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "kit_fixture.h"
#include "ui_wait.h"
#include "uikit/session_end.h"

using namespace uikit;

namespace {

class scoped_env {
public:
    // Sets the variable, or unsets it when value is null, for the object's lifetime; the old value
    // is copied into a string first, since setenv may invalidate the pointer getenv returned.
    scoped_env(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old, had_ = true;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    // Puts back the earlier value, or removes the variable when it was absent before, so a bus
    // address set by one test never reaches the next.
    ~scoped_env() {
        if (had_)
            setenv(name_.c_str(), old_.c_str(), 1);
        else
            unsetenv(name_.c_str());
    }

private:
    std::string name_, old_;
    bool had_ = false;
};

// A desktop service on a bus of its own, served from a thread of its own.
class fake_service {
public:
    // Serves every interface of the xml at each path.
    fake_service(const std::string& address, const char* xml, std::vector<std::string> paths,
                 const char* name)
        : paths_(std::move(paths)) {
        // Connects to the private bus on the constructing thread as a bus client, so the
        // connection says Hello and has a unique name before any call.
        connection_ = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        node_ = g_dbus_node_info_new_for_xml(xml, nullptr);
        context_ = g_main_context_new();
        thread_ = std::thread([this, name] {
            // GDBus dispatches a registered object's calls to the main context that was
            // thread-default at registration, so pushing the service's own context before
            // registering makes answer run on this thread, not on the UI thread the tests pump.
            g_main_context_push_thread_default(context_);
            static const GDBusInterfaceVTable vtable = {&fake_service::on_method, nullptr, nullptr, {}};
            // Every interface goes on every path: the session manager's two paths each get both of
            // its interfaces, which makes four registrations on one connection.
            for (const auto& path : paths_)
                for (int i = 0; node_->interfaces[i]; ++i)
                    g_dbus_connection_register_object(connection_, path.c_str(), node_->interfaces[i],
                                                      &vtable, this, nullptr, nullptr);
            // The well-known name is requested only after the objects are registered, with a
            // two-second timeout; the reply itself is not read.
            auto* r = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus",
                                                  "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                  "RequestName", g_variant_new("(su)", name, 4u), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
            if (r) g_variant_unref(r);
            {
                // The constructor waits for ready_, so by the time it returns the objects are
                // registered and the name requested, and a client created next can find them.
                std::lock_guard g(mutex_);
                ready_ = true;
            }
            cv_.notify_all();
            while (!stop_) g_main_context_iteration(context_, TRUE);
            g_main_context_pop_thread_default(context_);
        });
        std::unique_lock l(mutex_);
        cv_.wait(l, [this] { return ready_; });
    }
    // The thread is stopped first, so no answer runs while the connection, the node info its
    // registrations use, and the context are released.
    virtual ~fake_service() {
        stop_ = true;
        g_main_context_wakeup(context_);
        thread_.join();
        g_dbus_connection_close_sync(connection_, nullptr, nullptr);
        g_object_unref(connection_);
        g_dbus_node_info_unref(node_);
        g_main_context_unref(context_);
    }
    // Returns a copy taken under the lock, since answer appends on the service thread while the
    // test thread reads.
    std::vector<std::string> calls() {
        std::lock_guard g(mutex_);
        return calls_;
    }
    void emit(const char* destination, const char* path, const char* interface, const char* signal,
              GVariant* parameters) {
        // A null destination broadcasts the signal; the flush returns only after the signal is
        // written, so a wait started next cannot begin before it is sent.
        g_dbus_connection_emit_signal(connection_, destination, path, interface, signal, parameters, nullptr);
        g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
    }

protected:
    // Answers a call on the service's thread; "method(arguments)" is recorded.
    virtual void answer(const std::string& method, GVariant* parameters, GDBusMethodInvocation* invocation,
                        const std::string& sender) = 0;
    void record(std::string call) {
        std::lock_guard g(mutex_);
        calls_.push_back(std::move(call));
    }

private:
    // The trampoline GDBus calls; the user data is the this that was registered with the vtable.
    static void on_method(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                          const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                          gpointer data) {
        static_cast<fake_service*>(data)->answer(method, parameters, invocation, sender);
    }

    std::vector<std::string> paths_;
    GDBusConnection* connection_ = nullptr;
    GDBusNodeInfo* node_ = nullptr;
    GMainContext* context_ = nullptr;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable cv_;
    bool ready_ = false;
    std::vector<std::string> calls_;
};

constexpr const char* manager_xml = R"xml(<node>
  <interface name="org.gnome.SessionManager">
    <method name="RegisterClient">
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="o" direction="out"/>
    </method>
    <method name="UnregisterClient"><arg type="o" direction="in"/></method>
  </interface>
  <interface name="org.gnome.SessionManager.ClientPrivate">
    <method name="EndSessionResponse"><arg type="b" direction="in"/><arg type="s" direction="in"/></method>
  </interface>
</node>)xml";

constexpr const char* client_path = "/org/gnome/SessionManager/Client7";

// The manager and its client object, served by one connection as the real one does.
class fake_session_manager : public fake_service {
public:
    // With ask_at_registration the manager asks to end the session right
    // after it answered the client's registration, as when the session ends
    // while the program starts.
    explicit fake_session_manager(const std::string& address, bool ask_at_registration = false)
        : fake_service(address, manager_xml, {"/org/gnome/SessionManager", client_path},
                       "org.gnome.SessionManager"),
          ask_at_registration_(ask_at_registration) {}
    // The unique bus name of whoever called RegisterClient; empty before the first registration.
    std::string client() {
        std::lock_guard g(mutex_);
        return client_;
    }
    void query_end() {
        // Sent to that client alone, from client_path, the object it was given at registration;
        // the flags argument is 0.
        emit(client().c_str(), client_path, "org.gnome.SessionManager.ClientPrivate", "QueryEndSession",
             g_variant_new("(u)", 0u));
    }
    std::vector<std::string> responses() {
        std::vector<std::string> out;
        for (auto& c : calls())
            if (c.rfind("EndSessionResponse", 0) == 0) out.push_back(c);
        return out;
    }

private:
    void answer(const std::string& method, GVariant* parameters, GDBusMethodInvocation* invocation,
                const std::string& sender) override {
        if (method == "RegisterClient") {
            const gchar *app = nullptr, *startup = nullptr;
            g_variant_get(parameters, "(&s&s)", &app, &startup);
            record("RegisterClient(" + std::string(app) + ")");
            {
                std::lock_guard g(mutex_);
                client_ = sender;
            }
            // The reply is queued before the signal on the same connection, and the bus keeps one
            // sender's messages in order, so the client has its client path before QueryEndSession
            // arrives.
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", client_path));
            if (ask_at_registration_) query_end();
            return;
        }
        if (method == "EndSessionResponse") {
            gboolean ok = FALSE;
            const gchar* reason = nullptr;
            g_variant_get(parameters, "(b&s)", &ok, &reason);
            // Only the answer is recorded and the reason string is dropped, giving
            // "EndSessionResponse(true)"; other methods, such as UnregisterClient, are recorded by
            // name alone and get an empty reply.
            record(method + (ok ? "(true)" : "(false)"));
        } else {
            record(method);
        }
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    const bool ask_at_registration_;
    std::mutex mutex_;
    std::string client_;
};

constexpr const char* logind_xml = R"xml(<node>
  <interface name="org.freedesktop.login1.Manager">
    <method name="Inhibit">
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="h" direction="out"/>
    </method>
  </interface>
</node>)xml";

// Hands out delay locks as pipes and sees when the holder lets one go.
class fake_logind : public fake_service {
public:
    explicit fake_logind(const std::string& address)
        : fake_service(address, logind_xml, {"/org/freedesktop/login1"}, "org.freedesktop.login1") {}
    ~fake_logind() override {
        for (int fd : held_) ::close(fd);
    }
    // A zero timeout keeps poll from blocking; a result of 0 means neither data nor hang-up, so
    // the write end is still open somewhere. Read ends of released locks stay in held_, so after
    // one lock is let go and a new one handed out, the count is 1, not 2.
    int locks_held() {
        std::lock_guard g(mutex_);
        int n = 0;
        for (int fd : held_) {
            pollfd p{fd, POLLIN, 0};
            // The holder's end closed: the read end sees the hang-up.
            if (::poll(&p, 1, 0) == 0) ++n;
        }
        return n;
    }
    void prepare_for_shutdown(bool starting) {
        // Broadcast, since no destination is given: true when a shutdown starts, false when it is
        // called off.
        emit(nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForShutdown",
             g_variant_new("(b)", starting));
    }

private:
    void answer(const std::string& method, GVariant* parameters, GDBusMethodInvocation* invocation,
                const std::string&) override {
        const gchar *what = nullptr, *who = nullptr, *why = nullptr, *mode = nullptr;
        g_variant_get(parameters, "(&s&s&s&s)", &what, &who, &why, &mode);
        record(method + "(" + what + "," + who + "," + mode + ")");
        int ends[2];
        if (::pipe(ends) != 0)
            return g_dbus_method_invocation_return_dbus_error(invocation, "x.Failed", "pipe");
        // The list takes its own duplicate of the write end, so closing ends[1] here leaves the
        // caller's copy as the only writer, while the read end stays here to watch for the
        // hang-up. Handle 0 in the reply names the first descriptor of the list.
        GUnixFDList* list = g_unix_fd_list_new();
        g_unix_fd_list_append(list, ends[1], nullptr);
        ::close(ends[1]);
        {
            std::lock_guard g(mutex_);
            held_.push_back(ends[0]);
        }
        g_dbus_method_invocation_return_value_with_unix_fd_list(invocation, g_variant_new("(h)", 0), list);
        g_object_unref(list);
    }

    std::mutex mutex_;
    std::vector<int> held_;
};

// Pumps the UI thread until the condition holds (false on a hang).
bool pump_until(const std::function<bool()>& done) {
    return test_support::eventually_on_ui(done);
}

// A main window that leaves with 2 at the session's end, a dialog run on a
// worker thread that does not handle it, and a plain window that ignores it.
struct open_windows {
    sample_window main{"SampleMessage.xml", "SampleMain"};
    sample_window dialog{"SampleMessage.xml", "SampleDialog"};
    sample_window other{"SampleMessage.xml", "SampleOther"};
    std::atomic<int> dialog_result{-1};
    std::thread runner;

    open_windows() {
        // Only main handles query_end_session, closing with result 2; the dialog has no handler,
        // and other is not run modally.
        main.on_message = [this](message& m) {
            if (m.kind != message_kind::query_end_session) return false;
            main.close(2);
            return true;
        };
        EXPECT_TRUE(main.create(nullptr, "main"));
        EXPECT_TRUE(other.create(nullptr, "other"));
        EXPECT_TRUE(dialog.create(nullptr, "dialog"));
        // The dialog runs modally on a worker thread, and the constructor waits until it is shown,
        // so a session end always meets a running modal loop.
        runner = std::thread([this] { dialog_result = dialog.run_modal(); });
        EXPECT_TRUE(pump_until([this] { return dialog.is_visible(); }));
    }
    ~open_windows() {
        // Closes the dialog when a test stopped before the session end did, then waits for
        // run_modal to return before joining, so the join never waits on an open dialog.
        if (dialog.is_window()) dialog.close(0);
        pump_until([this] { return dialog_result != -1; });
        runner.join();
        other.close(0);
        pump_until([this] { return !other.is_window(); });
    }
    bool told() const { return !main.is_window() && dialog_result != -1; }
};

}  // namespace

TEST(session_end, the_session_managers_query_end_closes_the_windows_before_the_answer) {
    private_bus bus;
    ASSERT_TRUE(bus.start()) << "dbus-daemon";
    scoped_env session("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str());
    // The system bus points at a path that does not exist, so logind cannot be reached and the
    // watch has to take the session manager.
    scoped_env system("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    fake_session_manager manager(bus.address());
    open_windows windows;
    {
        // Scoped so that the watch's destruction, which unregisters the client, happens before the
        // last check.
        session_end_watch watch("VeltraSessionTest");
        EXPECT_EQ(watch.listening_to(), session_end_watch::source::session_manager);
        EXPECT_EQ(manager.calls(), std::vector<std::string>{"RegisterClient(VeltraSessionTest)"});
        EXPECT_TRUE(manager.responses().empty());

        manager.query_end();
        ASSERT_TRUE(pump_until([&] { return windows.told() && !manager.responses().empty(); }))
            << windows.told() << " " << manager.responses().size() << " " << manager.client();
        EXPECT_EQ(windows.main.result(), 2);
        EXPECT_EQ(windows.dialog_result, result_cancel);
        EXPECT_TRUE(windows.other.is_window()) << "a window that does not run modally decides for itself";
        EXPECT_EQ(manager.responses(), std::vector<std::string>{"EndSessionResponse(true)"});
    }
    EXPECT_EQ(manager.calls().back(), "UnregisterClient");
}

TEST(session_end, a_query_end_right_after_the_registration_is_answered) {
    private_bus bus;
    ASSERT_TRUE(bus.start()) << "dbus-daemon";
    scoped_env session("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str());
    scoped_env system("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    // The manager sends QueryEndSession as soon as it answers RegisterClient, which happens while
    // the watch is being constructed, so the question arrives before any pumping starts.
    fake_session_manager manager(bus.address(), true);
    open_windows windows;
    session_end_watch watch("VeltraSessionTest");
    EXPECT_EQ(watch.listening_to(), session_end_watch::source::session_manager);
    ASSERT_TRUE(pump_until([&] { return windows.told() && !manager.responses().empty(); }))
        << "the question was lost: " << windows.told() << " " << manager.responses().size();
    EXPECT_EQ(manager.responses(), std::vector<std::string>{"EndSessionResponse(true)"});
}

TEST(session_end, loginds_shutdown_reaches_the_windows_when_no_session_manager_answers) {
    private_bus session_bus, system_bus;
    // A session bus with no session manager on it and a system bus with logind, so the watch falls
    // back to logind.
    ASSERT_TRUE(session_bus.start() && system_bus.start()) << "dbus-daemon";
    scoped_env session("DBUS_SESSION_BUS_ADDRESS", session_bus.address().c_str());
    scoped_env system("DBUS_SYSTEM_BUS_ADDRESS", system_bus.address().c_str());
    fake_logind logind(system_bus.address());
    open_windows windows;
    session_end_watch watch("VeltraSessionTest");
    ASSERT_EQ(watch.listening_to(), session_end_watch::source::logind);
    EXPECT_EQ(logind.calls(), std::vector<std::string>{"Inhibit(shutdown,VeltraSessionTest,delay)"});
    EXPECT_EQ(logind.locks_held(), 1);

    logind.prepare_for_shutdown(true);
    ASSERT_TRUE(pump_until([&] { return windows.told(); }));
    EXPECT_EQ(windows.main.result(), 2);
    EXPECT_EQ(windows.dialog_result, result_cancel);
    // Told: the shutdown need not wait for the client any longer.
    EXPECT_TRUE(pump_until([&] { return logind.locks_held() == 0; }));

    // Called off: the next shutdown is waited for again.
    logind.prepare_for_shutdown(false);
    // A false PrepareForShutdown makes the watch take a new lock: the first pipe is hung up and
    // the second is open, so the count is 1.
    EXPECT_TRUE(pump_until([&] { return logind.locks_held() == 1; }));
}

TEST(session_end, nothing_to_listen_to_without_a_bus) {
    scoped_env session("DBUS_SESSION_BUS_ADDRESS", nullptr);
    // With no session bus address and a runtime directory that does not exist, no session bus can
    // be found; the system bus is unreachable too, so the watch listens to nothing.
    scoped_env runtime("XDG_RUNTIME_DIR", "/nonexistent");
    scoped_env system("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    session_end_watch watch("VeltraSessionTest");
    EXPECT_EQ(watch.listening_to(), session_end_watch::source::none);
}
