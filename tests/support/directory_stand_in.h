// A directory service's stand-in for the readers of group members: the test's
// own thread reads the members it holds at once; any other thread waits in
// the read until the test lets the reads go, so a test sees where a read ran
// and that its caller did not wait for it.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

class directory_stand_in {
public:
    explicit directory_stand_in(std::vector<std::string> members) : held(std::move(members)) {}

    std::vector<std::string> read(gid_t) {
        std::unique_lock<std::mutex> guard(lock);
        if (std::this_thread::get_id() == test_thread) {
            ++on_test_thread;
            return held;
        }
        ++elsewhere;
        let_go.wait(guard, [this] { return released; });
        return held;
    }

    // From now on every read answers these members at once.
    void release(std::vector<std::string> members) {
        {
            std::lock_guard<std::mutex> guard(lock);
            held = std::move(members);
            released = true;
        }
        let_go.notify_all();
    }

    int reads_on_test_thread() const {
        std::lock_guard<std::mutex> guard(lock);
        return on_test_thread;
    }
    // Reads begun on other threads, those still waiting included.
    int reads_elsewhere() const {
        std::lock_guard<std::mutex> guard(lock);
        return elsewhere;
    }

private:
    const std::thread::id test_thread = std::this_thread::get_id();
    mutable std::mutex lock;
    std::condition_variable let_go;
    std::vector<std::string> held;
    bool released = false;
    int on_test_thread = 0, elsewhere = 0;
};

}  // namespace test_support
