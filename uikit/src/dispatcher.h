// The UI thread's queue of marshalled work and its timers, shared by both hosts.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

namespace uikit {

class dispatcher {
public:
    using clock = std::chrono::steady_clock;

    void post(std::function<void()> task);
    // A repeating timer; the callback runs on the thread that runs the dispatcher.
    std::uint64_t add_timer(unsigned period_ms, std::function<void()> callback);
    void cancel_timer(std::uint64_t id);
    // Runs queued tasks and due timers; true when anything ran.
    bool run_ready();
    // Runs only the queued tasks.
    bool run_tasks();
    bool has_ready();
    std::optional<clock::time_point> next_deadline();
    // Blocks until work is queued or the next timer is due.
    void wait_for_work();
    // Called after every post or timer change, from any thread.
    void set_waker(std::function<void()> waker);
    void wake();

private:
    struct timer {
        clock::time_point deadline;
        std::chrono::milliseconds period;
        std::shared_ptr<std::function<void()>> callback;
    };
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> tasks_;
    std::map<std::uint64_t, timer> timers_;
    std::uint64_t next_timer_ = 1;
    std::function<void()> waker_;
    bool woken_ = false;
};

}  // namespace uikit
