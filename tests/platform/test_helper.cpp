// Stand-in process for the platform tests.
//   sleep                          sleeps until killed
//   hold-lock NAME STATUS_FILE     takes the lock, writes "held", exits 0 after one activation
//   try-lock NAME                  exits 0 when it got the lock, 1 when another holds it
//   crash KIND DUMP FALLBACK REPORTER PREFIX
//                                  installs the crash handler and dies (KIND: segv, abort, overflow,
//                                  thread-overflow: a stack overflow on a thread it started)
//   quit-during-read STATUS_FILE   keeps a group's members from a directory service in a cache
//                                  made as the client's is, writes "reading" once the cache's
//                                  thread waits in a read that never returns, and ends main
#include "platform/crash.h"
#include "platform/crash_stack.h"
#include "platform/platform.h"
#include "platform/single_instance.h"
#include "platform/users.h"

#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

namespace {

volatile std::uintptr_t bad_address = 16;
volatile int depth_limit = 1 << 30;

int recurse(int depth) {
    volatile char pad[1024];
    pad[0] = static_cast<char>(depth);
    if (depth > depth_limit) return 0;
    return recurse(depth + 1) + pad[0];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    std::string mode = argv[1];
    if (mode == "sleep") {
        for (;;) pause();
    }
    if (mode == "hold-lock" && argc == 4) {
        platform::single_instance_lock lock(argv[2]);
        if (!lock.try_acquire()) return 1;
        std::mutex m;
        std::condition_variable cv;
        bool activated = false;
        if (!lock.listen([&] {
                std::lock_guard<std::mutex> g(m);
                activated = true;
                cv.notify_all();
            }))
            return 3;
        std::ofstream(argv[3]) << "held";
        std::unique_lock<std::mutex> g(m);
        cv.wait(g, [&] { return activated; });
        return 0;
    }
    if (mode == "try-lock" && argc == 3) {
        platform::single_instance_lock lock(argv[2]);
        return lock.try_acquire() ? 0 : 1;
    }
    if (mode == "crash" && argc == 7) {
        platform::crash_handler_settings s{argv[3], argv[4], "Orlo_", argv[5], argv[6]};
        if (!platform::install_crash_handler(s)) return 4;
        std::string kind = argv[2];
        if (kind == "segv") *reinterpret_cast<volatile int*>(bad_address) = 1;
        if (kind == "abort") std::abort();
        if (kind == "overflow") return recurse(0);
        if (kind == "thread-overflow") {
            int result = 0;
            platform::start_thread([&result] { result = recurse(0); }).join();
            return result;
        }
        return 5;
    }
    if (mode == "quit-during-read" && argc == 3) {
        static const std::thread::id main_thread = std::this_thread::get_id();
        static const std::string status_file = argv[2];
        static auto now = std::chrono::steady_clock::now();
        // A directory service that answers the first read and then no more.
        static platform::group_members_cache cache(
            [](gid_t) {
                if (std::this_thread::get_id() != main_thread) {
                    std::ofstream(status_file) << "reading";
                    for (;;) pause();
                }
                return std::vector<std::string>{"me"};
            },
            [] {
                platform::database_state s;
                s.directory = true;
                return s;
            },
            [] { return now; });
        cache.members(10);
        now += platform::directory_lifetime;
        cache.members(10);
        // Ends once the cache's read has begun: the cache goes with the program's statics.
        while (std::ifstream(status_file).peek() == std::ifstream::traits_type::eof()) usleep(1000);
        return 0;
    }
    return 2;
}
