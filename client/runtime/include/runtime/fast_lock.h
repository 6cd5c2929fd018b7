// The client's lock: an atomic counter with an auto-reset event behind it.
//
// Uncontended, Lock and Unlock cost one atomic increment and one decrement and
// no system call; a contender waits on the event, and Unlock hands the lock to
// exactly one waiter. The lock is not re-entrant: a holder that locks again
// waits for itself.
//
// Timed waits: Lock(timeout) never returns without the lock. When the time
// runs out while another thread still holds it, a warning is logged once and
// the wait goes on without limit. Callers therefore need not examine anything,
// and a guarded section never runs unguarded; a lock held for good shows up as
// the warning in the log instead of as a data race.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

class ILock {
public:
    virtual ~ILock() = default;
    // Waits; past timeout_ms logs a warning and keeps waiting. Returns with the lock held.
    virtual void Lock(uint32_t timeout_ms) = 0;
    virtual void Lock() = 0;
    virtual void Unlock() = 0;
};

class CFastLock final : public ILock {
public:
    CFastLock() = default;
    CFastLock(const CFastLock&) = delete;
    CFastLock& operator=(const CFastLock&) = delete;

    void Lock(uint32_t timeout_ms) override;
    void Lock() override;
    void Unlock() override;

private:
    // An auto-reset event: a signal given before anyone waits stays set, so
    // no hand-over is lost; each wait consumes one signal.
    void wait_event(uint32_t timeout_ms, bool timed);
    void set_event();

    std::atomic<int32_t> count{0};
    std::mutex event_mutex;
    std::condition_variable event_cv;
    bool event_set = false;
};

// Holds an ILock for one scope.
class lock_scope {
public:
    explicit lock_scope(ILock& lock, uint32_t timeout_ms = 10000) : held(lock) { held.Lock(timeout_ms); }
    ~lock_scope() { held.Unlock(); }
    lock_scope(const lock_scope&) = delete;
    lock_scope& operator=(const lock_scope&) = delete;

private:
    ILock& held;
};
