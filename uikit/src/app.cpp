/*
 * Keeps the process-wide UI state in one static object: the host, the task dispatcher, the UI
 * thread's id, the quit flag, a registry of live windows and the automation server. Building a kit
 * records the calling thread as the UI thread and picks a GTK host or falls back to a headless
 * one. Destroying it runs leftover tasks before the host is dropped. Other threads reach the UI
 * thread through post and invoke, and the window registry has its own mutex so lookups work from
 * any thread.
 */
#include "uikit/app.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "balloon_tip_hooks.h"
#include "host.h"
#include "tooltip_hooks.h"
#include "uikit/session_end.h"
#include "uikit/window.h"

namespace uikit {

namespace {

struct kit_state {
    std::unique_ptr<host> the_host;
    dispatcher disp;
    std::thread::id ui_thread;
    bool quit = false;
    // A window stays here from its creation until its close or teardown on the UI
    // thread; lookups match under the lock without calling into the window.
    std::mutex registry_mutex;
    struct entry {
        window* w;
        std::string class_name;
        std::string title;
    };
    std::vector<entry> windows;
    std::unique_ptr<automation_server> automation;
};

kit_state& state() {
    static kit_state s;
    return s;
}

// Read from any thread; it is true from the end of kit's construction until its teardown.
std::atomic<bool> running{false};

}  // namespace

dispatcher& ui_dispatcher() {
    return state().disp;
}
host* current_host() {
    return state().the_host.get();
}
bool kit_running() {
    return running;
}

kit::kit(host_kind kind) {
    auto& s = state();
    s.ui_thread = std::this_thread::get_id();
    s.quit = false;
    // Automatic tries GTK first, and a null result falls through to the headless host.
    if (kind == host_kind::gtk || kind == host_kind::automatic) s.the_host = make_gtk_host();
    if (!s.the_host) s.the_host = make_headless_host();
    running = true;
    s.automation = start_automation_server();
}

kit::~kit() {
    tooltip_shutdown();
    balloon_tip_shutdown();
    auto& s = state();
    stop_automation_server(s.automation);
    // Work queued for windows that are gone finds them dead and does nothing.
    s.disp.run_tasks();
    running = false;
    s.disp.set_waker(nullptr);
    s.the_host.reset();
}

host_kind kit::kind() const {
    return state().the_host ? state().the_host->kind() : host_kind::headless;
}

bool is_ui_thread() {
    return running && std::this_thread::get_id() == state().ui_thread;
}

void post(std::function<void()> task) {
    state().disp.post(std::move(task));
}

void invoke(const std::function<void()>& task) {
    // Runs inline when no kit is running or the caller is already on the UI thread, since waiting
    // on the UI thread from itself would never return.
    if (!running || is_ui_thread()) {
        task();
        return;
    }
    // The locals captured by reference stay alive because invoke blocks until the task has set
    // done.
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    post([&] {
        task();
        std::lock_guard g(m);
        done = true;
        cv.notify_all();
    });
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return done; });
}

void pump_pending() {
    if (!is_ui_thread()) return;
    state().disp.run_tasks();
}

void run_until(const std::function<bool()>& done) {
    auto* h = current_host();
    if (!h || !is_ui_thread()) return;
    while (!done()) h->iterate(true);
}

void run() {
    state().quit = false;
    run_until([] { return state().quit; });
}

void quit() {
    // The flag is set on the UI thread after the tasks queued before it, and run stops at its next
    // check.
    post([] { state().quit = true; });
}

size screen_size() {
    auto* h = current_host();
    // With no host a fixed default size is reported.
    return h ? h->screen() : size{1920, 1080};
}

void register_window(window* w, std::string class_name, std::string title) {
    std::lock_guard g(state().registry_mutex);
    state().windows.push_back({w, std::move(class_name), std::move(title)});
}

void retitle_window(window* w, const std::string& title) {
    std::lock_guard g(state().registry_mutex);
    for (auto& e : state().windows)
        if (e.w == w) e.title = title;
}

void unregister_window(window* w) {
    std::lock_guard g(state().registry_mutex);
    auto& v = state().windows;
    v.erase(std::remove_if(v.begin(), v.end(), [w](const auto& e) { return e.w == w; }), v.end());
}

bool is_registered(const window* w) {
    std::lock_guard g(state().registry_mutex);
    for (auto& e : state().windows)
        if (e.w == w) return true;
    return false;
}

std::vector<window*> live_windows() {
    std::lock_guard g(state().registry_mutex);
    std::vector<window*> out;
    for (auto& e : state().windows) out.push_back(e.w);
    return out;
}

window* find_window(std::string_view class_name, std::string_view title) {
    std::lock_guard g(state().registry_mutex);
    // An empty class name or title matches any value, and the earliest registered match is
    // returned.
    for (auto& e : state().windows)
        if ((class_name.empty() || e.class_name == class_name) && (title.empty() || e.title == title))
            return e.w;
    return nullptr;
}

bool activate_window(std::string_view class_name, std::string_view title) {
    bool found = false;
    // The lookup and activate run on the UI thread, and found is read only after invoke returns.
    invoke([&] {
        if (auto* w = find_window(class_name, title)) {
            w->activate();
            found = true;
        }
    });
    return found;
}

void end_session() {
    end_session(std::function<void()>());
}

void end_session(std::function<void()> then) {
    post([then = std::move(then)] {
        // live_windows returns a copy, so handlers can open or close windows without the registry
        // lock being held during dispatch.
        for (auto* w : live_windows()) {
            // An earlier window's handler may have closed or destroyed this one.
            if (!is_registered(w)) continue;
            message m;
            m.kind = message_kind::query_end_session;
            w->dispatch_message(m);
        }
        // The follow-up runs on the UI thread only after every still-registered window has been
        // asked.
        if (then) then();
    });
}

}  // namespace uikit
