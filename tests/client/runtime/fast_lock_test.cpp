/*
 * Tests CFastLock in two ways. First, three threads, two using the timed Lock and one the untimed
 * Lock, count overlaps inside the lock and bump an unsynchronised counter. Second, a timed Lock
 * whose time runs out is shown to keep waiting until the holder unlocks instead of entering. The
 * log file set by log_set_file is the only sign that the timeout happened.
 */
#include "runtime/fast_lock.h"

#include "runtime/log.h"
#include "test_io.h"
#include "wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

TEST(CFastLock, AdmitsThreeContendersOneAtATime) {
    CFastLock lock;
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    // Each contender does 2000 passes, so 3 × 2000 = 6000; if two threads were ever inside
    // together, an increment could be lost and the total would fall short.
    long total = 0;  // guarded by the lock only
    auto contender = [&](bool timed) {
        for (int i = 0; i < 2000; ++i) {
            if (timed) {
                lock.Lock(10000);
            } else {
                lock.Lock();
            }
            // fetch_add returns the count before the increment, so any nonzero value means another
            // thread already held the lock.
            if (inside.fetch_add(1) != 0) ++overlaps;
            ++total;
            // Sleeping on every 200th pass (10 times per thread) while holding the lock forces the
            // other threads to wait, both untimed and timed.
            if (i % 200 == 0) std::this_thread::sleep_for(1ms);
            inside.fetch_sub(1);
            lock.Unlock();
        }
    };
    std::vector<std::thread> threads;
    threads.emplace_back(contender, true);
    threads.emplace_back(contender, false);
    threads.emplace_back(contender, true);
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(overlaps, 0);
    EXPECT_EQ(total, 6000);
}

TEST(CFastLock, TimedOutWaiterStillEntersOnlyAfterTheHolderLeaves) {
    // mkdtemp replaces the trailing XXXXXX in place, so folder then names the created directory.
    char folder[] = "/tmp/veltra_fast_lock_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string log_path = std::string(folder) + "/lock.log";
    log_set_file(log_path);
    CFastLock lock;
    std::atomic<bool> holder_inside{true};
    std::atomic<bool> waiter_started{false};
    lock.Lock();
    bool entered_while_held = true;
    std::thread waiter([&] {
        waiter_started = true;
        lock.Lock(20);  // runs out long before the holder leaves
        entered_while_held = holder_inside;
        lock.Unlock();
    });
    while (!waiter_started) std::this_thread::yield();
    // The holder leaves only once the waiter's time has run out.
    EXPECT_TRUE(test_support::eventually([&] {
        // Polling the log until the 20 ms message appears orders the unlock after the waiter's
        // timeout; unlocking earlier would not test the expired-wait path at all.
        return test_support::read_file(log_path).find("lock: still waiting after 20 ms") != std::string::npos;
    }));
    holder_inside = false;
    lock.Unlock();
    waiter.join();
    EXPECT_FALSE(entered_while_held);

    // The lock is free again afterwards.
    lock.Lock(10);
    lock.Unlock();
    // The log is pointed away from the file before its folder is removed, so no later log line
    // lands in a deleted path.
    log_set_file({});
    std::filesystem::remove_all(folder);
}
