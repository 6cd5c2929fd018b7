/*
 * Runs posted tasks and periodic timers on one loop thread while other threads add work. A single
 * mutex guards the task queue, the timer map and the woken_ flag; post and add_timer take it
 * briefly, then wake signals the condition variable and calls an optional waker hook. The loop
 * calls run_ready to drain work and wait_for_work to sleep until a task, a wake or the earliest
 * timer deadline.
 */
#include "dispatcher.h"

#include <vector>

namespace uikit {

void dispatcher::set_waker(std::function<void()> waker) {
    std::lock_guard g(mutex_);
    waker_ = std::move(waker);
}

// woken_ keeps a wake that arrives before wait_for_work from being lost; the waker is copied under
// the lock and called outside it, so a waker that posts or sets a new waker cannot deadlock.
void dispatcher::wake() {
    std::function<void()> waker;
    {
        std::lock_guard g(mutex_);
        woken_ = true;
        waker = waker_;
    }
    cv_.notify_all();
    if (waker) waker();
}

void dispatcher::post(std::function<void()> task) {
    {
        std::lock_guard g(mutex_);
        tasks_.push_back(std::move(task));
    }
    wake();
}

std::uint64_t dispatcher::add_timer(unsigned period_ms, std::function<void()> callback) {
    std::uint64_t id;
    {
        std::lock_guard g(mutex_);
        id = next_timer_++;
        // A period of 0 is raised to 1 ms. The callback sits in a shared_ptr so run_ready can call
        // it after dropping the lock, even if the timer is cancelled meanwhile.
        auto period = std::chrono::milliseconds(period_ms == 0 ? 1 : period_ms);
        timers_[id] = {clock::now() + period, period,
                       std::make_shared<std::function<void()>>(std::move(callback))};
    }
    wake();
    return id;
}

void dispatcher::cancel_timer(std::uint64_t id) {
    std::lock_guard g(mutex_);
    timers_.erase(id);
}

bool dispatcher::run_tasks() {
    // The tasks queued now, taken one at a time: a task that runs a modal loop
    // leaves the ones behind it in the queue, where that loop finds them. Work
    // queued meanwhile waits for the next round.
    std::size_t n;
    {
        std::lock_guard g(mutex_);
        n = tasks_.size();
    }
    bool ran = false;
    for (; n > 0; --n) {
        std::function<void()> task;
        {
            std::lock_guard g(mutex_);
            if (tasks_.empty()) break;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
        ran = true;
    }
    return ran;
}

bool dispatcher::run_ready() {
    bool ran = run_tasks();
    // now is read after the tasks ran, so timers falling due during them fire in this round.
    auto now = clock::now();
    std::vector<std::pair<std::uint64_t, std::shared_ptr<std::function<void()>>>> due;
    {
        std::lock_guard g(mutex_);
        for (auto& [id, t] : timers_)
            if (t.deadline <= now) {
                due.emplace_back(id, t.callback);
                // Missed periods are not made up: the next tick is one period from now.
                t.deadline = now + t.period;
            }
    }
    for (auto& [id, cb] : due) {
        {
            std::lock_guard g(mutex_);
            // The shared_ptr kept the callback alive, but a cancelled timer is skipped.
            if (!timers_.count(id)) continue;  // killed by an earlier callback of this round
        }
        (*cb)();
    }
    // True when any task or timer callback ran.
    return ran || !due.empty();
}

bool dispatcher::has_ready() {
    std::lock_guard g(mutex_);
    if (!tasks_.empty()) return true;
    auto now = clock::now();
    for (auto& [id, t] : timers_)
        if (t.deadline <= now) return true;
    return false;
}

std::optional<dispatcher::clock::time_point> dispatcher::next_deadline() {
    std::lock_guard g(mutex_);
    std::optional<clock::time_point> best;
    for (auto& [id, t] : timers_)
        if (!best || t.deadline < *best) best = t.deadline;
    return best;
}

void dispatcher::wait_for_work() {
    std::unique_lock lock(mutex_);
    // A pending task or wake returns at once and clears the flag.
    if (!tasks_.empty() || woken_) {
        woken_ = false;
        return;
    }
    std::optional<clock::time_point> best;
    for (auto& [id, t] : timers_)
        if (!best || t.deadline < *best) best = t.deadline;
    // Sleeps until the earliest deadline, or with no timers until notified.
    if (best)
        cv_.wait_until(lock, *best, [&] { return !tasks_.empty() || woken_; });
    else
        cv_.wait(lock, [&] { return !tasks_.empty() || woken_; });
    woken_ = false;
}

}  // namespace uikit
