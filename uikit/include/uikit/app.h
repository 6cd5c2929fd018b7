// The kit's process-wide side: the host (gtk with a display, headless without),
// the UI thread and its queue of marshalled work, the registry of live windows.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "uikit/types.h"

namespace uikit {

class window;

enum class host_kind { automatic, gtk, headless };

// Starts the kit for the process; the constructing thread becomes the UI thread.
// `automatic` picks gtk when a display can be opened, headless otherwise. With
// VELTRA_AUTOMATION=<socket path> set, the automation socket runs meanwhile.
class kit {
public:
    explicit kit(host_kind kind = host_kind::automatic);
    ~kit();
    kit(const kit&) = delete;
    kit& operator=(const kit&) = delete;
    host_kind kind() const;
};

bool is_ui_thread();
// Runs the task on the UI thread later; safe from any thread.
void post(std::function<void()> task);
// Runs the task on the UI thread and waits for it (inline on the UI thread).
void invoke(const std::function<void()>& task);
// Runs the marshalled work queued so far; on other threads it does nothing. A UI
// thread that blocks waiting for another thread calls it so the two never deadlock.
void pump_pending();
// Runs the UI thread's loop until `done` is true (checked after every piece of work).
void run_until(const std::function<bool()>& done);
// Runs until quit() is called.
void run();
void quit();

size screen_size();

// Live windows (created, not yet closed); empty names match any. Any thread may
// look; use what they return on the UI thread, where a window cannot die meanwhile.
std::vector<window*> live_windows();
window* find_window(std::string_view class_name, std::string_view title = {});
// Answers the single-instance activation request: restores and raises the window.
bool activate_window(std::string_view class_name, std::string_view title = {});
// The desktop session ends: every live window gets message_kind::query_end_session.
void end_session();

}  // namespace uikit
