/*
 * A lock whose counter counts the owner plus every waiting thread; the mutex and condition
 * variable are used only under contention, where Unlock hands the lock to one waiter through
 * event_set.
 */
#include "runtime/fast_lock.h"

#include "runtime/log.h"

#include <chrono>

void CFastLock::Lock(uint32_t timeout_ms) {
    // A new count of 2 or more means another thread already holds the lock.
    if (count.fetch_add(1, std::memory_order_acq_rel) + 1 >= 2) wait_event(timeout_ms, true);
}

void CFastLock::Lock() {
    if (count.fetch_add(1, std::memory_order_acq_rel) + 1 >= 2) wait_event(0, false);
}

void CFastLock::Unlock() {
    // A count left above zero means a thread is waiting or about to; the flag holds the hand-over
    // until that thread reaches wait_event.
    if (count.fetch_sub(1, std::memory_order_acq_rel) - 1 > 0) set_event();
}

void CFastLock::wait_event(uint32_t timeout_ms, bool timed) {
    std::unique_lock<std::mutex> guard(event_mutex);
    if (timed) {
        bool signalled =
            event_cv.wait_for(guard, std::chrono::milliseconds(timeout_ms), [this] { return event_set; });
        if (!signalled) {
            // Giving up here would either run the section unguarded or leave a
            // hand-over signal behind for the wrong thread: keep waiting.
            log_warning("lock: still waiting after " + std::to_string(timeout_ms) + " ms");
        }
    }
    // Reached after a timed wait as well; if that wait was signalled, the predicate is already
    // true and this returns at once.
    event_cv.wait(guard, [this] { return event_set; });
    // Clears the hand-over so that only one waiter proceeds per Unlock.
    event_set = false;
}

void CFastLock::set_event() {
    {
        std::lock_guard<std::mutex> guard(event_mutex);
        event_set = true;
    }
    event_cv.notify_one();
}
