// The crash handler runs on the crashing thread's alternate signal stack: a
// thread without one dies of a stack overflow with no dump. The process's
// first thread gets its stack from install_crash_handler; every other thread
// the program starts holds a crash_signal_stack for its life, most simply by
// being started with start_thread.
//
// Header-only, so that the engine library and the window kit can give their
// threads one without linking the platform library.
#pragma once

#include <signal.h>
#include <sys/mman.h>

#include <cstddef>
#include <functional>
#include <thread>
#include <tuple>
#include <utility>

namespace platform {

class crash_signal_stack {
public:
    // Room for the handler's buffers and the unwinder.
    static constexpr std::size_t size = 128 * 1024;

    // Makes a stack of its own the calling thread's alternate stack, unless the
    // thread has one already (a sanitizer's, or an outer crash_signal_stack).
    crash_signal_stack() {
        stack_t current{};
        if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;
        void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) return;
        stack_t alt{};
        alt.ss_sp = memory;
        alt.ss_size = size;
        if (::sigaltstack(&alt, nullptr) != 0) {
            ::munmap(memory, size);
            return;
        }
        memory_ = memory;
    }
    // Must run on the thread that made it (the end of the thread's body).
    ~crash_signal_stack() {
        if (!memory_) return;
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        ::sigaltstack(&off, nullptr);
        ::munmap(memory_, size);
    }
    crash_signal_stack(const crash_signal_stack&) = delete;
    crash_signal_stack& operator=(const crash_signal_stack&) = delete;

    // Whether this object set the thread's stack (false when one was there or none could be made).
    bool owns_stack() const { return memory_ != nullptr; }

private:
    void* memory_ = nullptr;
};

// std::thread(f, args...) whose body runs with an alternate signal stack.
template <class F, class... Args>
std::thread start_thread(F&& f, Args&&... args) {
    return std::thread(
        [fn = std::forward<F>(f), bound = std::make_tuple(std::forward<Args>(args)...)]() mutable {
            crash_signal_stack stack;
            std::apply([&fn](auto&&... a) { std::invoke(std::move(fn), std::move(a)...); }, std::move(bound));
        });
}

}  // namespace platform
