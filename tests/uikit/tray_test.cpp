// The tray icon on a private session bus: it registers with a
// StatusNotifierWatcher, answers Activate and ContextMenu, opens the owner's
// menu at the point, falls back without a watcher, and sends notifications.
#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "kit_fixture.h"
#include "ui_wait.h"
#include "uikit/automation.h"
#include "uikit/menu.h"
#include "uikit/tray_icon.h"

extern char** environ;

using namespace uikit;

namespace {

// The desktop's side: a watcher and a notification server on a thread of their own.
class fake_desktop {
public:
    // Opens its own client connection to the bus address and starts a thread that makes a new main
    // context its default. Registering the objects on that thread makes their handlers run there.
    // The constructor blocks until serve reports ready, so the names are owned when it returns.
    explicit fake_desktop(const std::string& address, bool with_watcher) {
        connection_ = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        context_ = g_main_context_new();
        thread_ = std::thread([this, with_watcher] {
            g_main_context_push_thread_default(context_);
            serve(with_watcher);
            while (!stop_) g_main_context_iteration(context_, TRUE);
            g_main_context_pop_thread_default(context_);
        });
        std::unique_lock l(mutex_);
        ready_cv_.wait(l, [this] { return ready_; });
    }
    // Order matters: set stop_, wake the blocked iteration, join the thread. Only then are the
    // connection and context that the thread used closed and released.
    ~fake_desktop() {
        stop_ = true;
        g_main_context_wakeup(context_);
        thread_.join();
        g_dbus_connection_close_sync(connection_, nullptr, nullptr);
        g_object_unref(connection_);
        g_main_context_unref(context_);
    }
    // Returns a copy taken under the lock, because the handler thread appends to the list while
    // the test thread reads it.
    std::vector<std::string> items() {
        std::lock_guard g(mutex_);
        return items_;
    }
    std::vector<std::string> notes() {
        std::lock_guard g(mutex_);
        return notes_;
    }
    // Calls a method of the item that registered, as a tray host does.
    bool call_item(const char* method, int x, int y) {
        auto list = items();
        if (list.empty()) return false;
        GError* error = nullptr;
        auto* r = g_dbus_connection_call_sync(
            connection_, list[0].c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", method,
            g_variant_new("(ii)", x, y), nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
        g_clear_error(&error);
        if (r) g_variant_unref(r);
        return r != nullptr;
    }
    // Reads the item's ToolTip property through Properties.Get and returns the third field of its
    // (s a(iiay) s s) value. Any failure of the call gives an empty string.
    std::string item_tooltip() {
        auto list = items();
        if (list.empty()) return {};
        auto* r = g_dbus_connection_call_sync(
            connection_, list[0].c_str(), "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
            g_variant_new("(ss)", "org.kde.StatusNotifierItem", "ToolTip"), G_VARIANT_TYPE("(v)"),
            G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
        if (!r) return {};
        GVariant* v = nullptr;
        g_variant_get(r, "(v)", &v);
        const gchar* title = nullptr;
        // The &s format borrows from v, so the title is copied into out before v is released.
        g_variant_get(v, "(&s@a(iiay)&s&s)", nullptr, nullptr, &title, nullptr);
        std::string out = title ? title : "";
        g_variant_unref(v);
        g_variant_unref(r);
        return out;
    }

private:
    // Describes the two interfaces. interfaces[0] is the watcher and interfaces[1] the
    // notification server, and serve indexes them in this order.
    static constexpr const char* xml = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
  </interface>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
  </interface>
</node>)xml";

    void serve(bool with_watcher) {
        node_ = g_dbus_node_info_new_for_xml(xml, nullptr);
        // One static vtable serves both objects. The handler tells calls apart only by method
        // name, so every call other than RegisterStatusNotifierItem is treated as Notify.
        static const GDBusInterfaceVTable vtable = {
            +[](GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
                auto* self = static_cast<fake_desktop*>(data);
                // The lock guards items_ and notes_ against the test thread's reads.
                std::lock_guard g(self->mutex_);
                if (std::string(method) == "RegisterStatusNotifierItem") {
                    // The item is reached at its sender's name.
                    self->items_.push_back(sender);
                    g_dbus_method_invocation_return_value(invocation, nullptr);
                } else {
                    const gchar *summary = nullptr, *body = nullptr;
                    // By the XML signature, children 3 and 4 of Notify's arguments are the summary
                    // and the body. They are stored as summary, newline, body, and every call is
                    // answered with id 1.
                    g_variant_get_child(params, 3, "&s", &summary);
                    g_variant_get_child(params, 4, "&s", &body);
                    self->notes_.push_back(std::string(summary) + "\n" + body);
                    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 1u));
                }
            },
            nullptr,
            nullptr,
            {}};
        // The watcher object and name are added only on request. The fallback tests create the
        // desktop without them.
        if (with_watcher) {
            g_dbus_connection_register_object(connection_, "/StatusNotifierWatcher", node_->interfaces[0],
                                              &vtable, this, nullptr, nullptr);
            own("org.kde.StatusNotifierWatcher");
        }
        g_dbus_connection_register_object(connection_, "/org/freedesktop/Notifications", node_->interfaces[1],
                                          &vtable, this, nullptr, nullptr);
        own("org.freedesktop.Notifications");
        // ready_ is set only after both names are requested, so the constructor returns once the
        // desktop is reachable.
        std::lock_guard g(mutex_);
        ready_ = true;
        ready_cv_.notify_all();
    }
    // Asks the bus daemon for the name. The reply and any error are dropped.
    void own(const char* name) {
        auto* r = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "RequestName",
                                              g_variant_new("(su)", name, 4u), nullptr,
                                              G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
        if (r) g_variant_unref(r);
    }

    GDBusConnection* connection_ = nullptr;
    GMainContext* context_ = nullptr;
    GDBusNodeInfo* node_ = nullptr;
    std::thread thread_;
    // Atomic because the destructor sets it on the test thread while the server thread reads it.
    std::atomic<bool> stop_{false};
    // Guards items_, notes_ and ready_, which are shared between the server thread and the test
    // thread.
    std::mutex mutex_;
    std::condition_variable ready_cv_;
    bool ready_ = false;
    std::vector<std::string> items_, notes_;
};

// Pumps the UI thread until the condition holds (false on a hang).
bool pump_until(const std::function<bool()>& done) {
    return test_support::eventually_on_ui(done);
}

// A main window of the kind the tray serves: a double click shows it, a right
// click opens its tray menu at the point.
class tray_owner : public sample_window {
public:
    // Records the tray messages sent with id 5120, the id that the tests pass to add. A
    // right-button-up also opens SampleMenu.xml at the message's point, aligned right and bottom.
    // Menu commands are collected by their text.
    tray_owner() : sample_window("SampleMessage.xml", "CloudClientMainFrame") {}
    std::vector<std::pair<std::intptr_t, point>> clicks;
    std::vector<std::string> commands;
    bool handle(message& m) {
        if (m.kind == message_kind::tray && m.wparam == 5120) {
            clicks.emplace_back(m.lparam, m.where);
            if (m.lparam == tray_right_button_up)
                menu::popup(this, "SampleMenu.xml", m.where, menu_align_right | menu_align_bottom);
        }
        if (m.kind == message_kind::menu_command) commands.push_back(m.text);
        return false;
    }
};

}  // namespace

TEST(tray_icon, registers_with_the_watcher_and_answers_activate_and_context_menu) {
    // Each test uses its own bus and skips when no bus daemon can be started.
    private_bus bus;
    if (!bus.start()) GTEST_SKIP() << "dbus-daemon is not available";
    // The tray finds the private bus through this variable, so it is set before the tray is added.
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    fake_desktop desktop(bus.address(), true);

    tray_owner w;
    w.on_message = [&w](message& m) { return w.handle(m); };
    ASSERT_TRUE(w.create(nullptr, "Orlo云盘"));
    tray_icon tray;
    // With a watcher on the bus the tray registers as a status notifier item. The registration has
    // already arrived when add returns, without any pumping.
    ASSERT_TRUE(tray.add(&w, 5120, image::blank(16, 16), "Orlo云盘"));
    EXPECT_EQ(tray.how_shown(), tray_icon::shown_as::status_notifier);
    ASSERT_EQ(desktop.items().size(), 1u);
    EXPECT_EQ(desktop.item_tooltip(), "Orlo云盘");

    // Activate reaches the owner as a double-click message carrying the point. The owner records
    // it only once the UI thread has been pumped.
    EXPECT_TRUE(desktop.call_item("Activate", 10, 20));
    ASSERT_TRUE(pump_until([&] { return w.clicks.size() == 1; }));
    EXPECT_EQ(w.clicks[0].first, static_cast<std::intptr_t>(tray_double_click));
    EXPECT_EQ(w.clicks[0].second, (point{10, 20}));

    // A right click opens the owner's menu with its corner at the point; an item click comes back.
    EXPECT_TRUE(desktop.call_item("ContextMenu", 900, 700));
    ASSERT_TRUE(pump_until([&] { return menu::current() != nullptr; }));
    EXPECT_EQ(w.clicks.back().first, static_cast<std::intptr_t>(tray_right_button_up));
    auto* open = menu::current();
    // The right and bottom alignment puts the menu's right edge at x 900, the point the desktop
    // passed.
    EXPECT_EQ(open->anchor(), (point{900, 700}));
    EXPECT_EQ(open->position().x + open->client_size().width, 900);
    ASSERT_TRUE(automation::driver().click(open->id(), "menuExit"));
    ASSERT_TRUE(pump_until([&] { return !w.commands.empty(); }));
    EXPECT_EQ(w.commands[0], "menuExit");

    EXPECT_TRUE(tray.show_notification("下载完成!", "3 个文件"));
    ASSERT_TRUE(pump_until([&] { return !desktop.notes().empty(); }));
    EXPECT_EQ(desktop.notes()[0], "下载完成!\n3 个文件");

    // Once removed the owner hears nothing more.
    tray.remove();
    EXPECT_FALSE(desktop.call_item("Activate", 1, 1));
    w.close(0);
    pump_pending();
}

TEST(tray_icon, falls_back_without_a_watcher_and_stays_drivable) {
    private_bus bus;
    if (!bus.start()) GTEST_SKIP() << "dbus-daemon is not available";
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    // No watcher this time, only the notification server.
    fake_desktop desktop(bus.address(), false);

    tray_owner w;
    w.on_message = [&w](message& m) { return w.handle(m); };
    ASSERT_TRUE(w.create(nullptr, "Orlo云盘"));
    tray_icon tray;
    // A null image is accepted.
    ASSERT_TRUE(tray.add(&w, 5120, nullptr, "Orlo云盘"));
    // A second add on the same tray fails while the first is in place.
    EXPECT_FALSE(tray.add(&w, 5120, nullptr, "again"));
    // Headless: kept as a record, still driven as the desktop would.
    EXPECT_EQ(tray.how_shown(), tray_icon::shown_as::recorded);
    EXPECT_TRUE(desktop.items().empty());
    // With no desktop to call, the tray is driven directly. The context menu also records a
    // right-button-up, which is why clicks reaches 2 after the activate.
    tray.context_menu({300, 400});
    ASSERT_TRUE(pump_until([&] { return menu::current() != nullptr; }));
    // The menu is dismissed so it is not left open while the activate is checked.
    menu::current()->dismiss();
    tray.activate({5, 6});
    ASSERT_TRUE(pump_until([&] { return w.clicks.size() == 2; }));
    EXPECT_EQ(w.clicks[1], (std::pair<std::intptr_t, point>{tray_double_click, {5, 6}}));
    // The tip text can still be set and read back while the tray is only recorded.
    tray.set_tip("Orlo云盘 - 下载中");
    EXPECT_EQ(tray.tip(), "Orlo云盘 - 下载中");
    w.close(0);
    pump_pending();
}

TEST(tray_icon, offers_itself_to_a_watcher_that_comes_later_and_falls_back_when_it_goes) {
    private_bus bus;
    if (!bus.start()) GTEST_SKIP() << "dbus-daemon is not available";
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);

    tray_owner w;
    w.on_message = [&w](message& m) { return w.handle(m); };
    ASSERT_TRUE(w.create(nullptr, "Orlo云盘"));
    tray_icon tray;
    // The tray is added before any watcher exists, so it starts as recorded.
    ASSERT_TRUE(tray.add(&w, 5120, image::blank(16, 16), "Orlo云盘"));
    EXPECT_EQ(tray.how_shown(), tray_icon::shown_as::recorded);
    EXPECT_TRUE(tray.seen()) << "headless: automation stands in for the desktop";
    {
        // The desktop lives only in this block. Its destructor closes its connection, which
        // releases the watcher name on the bus.
        fake_desktop desktop(bus.address(), true);
        // A watcher that appears later is noticed while the UI thread is pumped, and the tray then
        // registers with it.
        ASSERT_TRUE(pump_until([&] { return tray.how_shown() == tray_icon::shown_as::status_notifier; }));
        EXPECT_TRUE(tray.seen());
        ASSERT_EQ(desktop.items().size(), 1u);
        EXPECT_EQ(desktop.item_tooltip(), "Orlo云盘");
        EXPECT_TRUE(desktop.call_item("Activate", 3, 4));
        ASSERT_TRUE(pump_until([&] { return w.clicks.size() == 1; }));
    }
    // Once the watcher's connection is gone, the tray goes back to being recorded.
    ASSERT_TRUE(pump_until([&] { return tray.how_shown() == tray_icon::shown_as::recorded; }));
    tray.remove();
    // After remove the tray is no longer seen.
    EXPECT_FALSE(tray.seen());
    w.close(0);
    pump_pending();
}
