// The client's heap policy: every thread allocates from one heap. The cases
// run in their own binary, so no thread of another case has taken a heap of
// its own before the policy is set.
#include "runtime/process_heap.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <barrier>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool glibc_heap = false;
#else
constexpr bool glibc_heap = true;
#endif

// The heaps glibc reports: its main heap and each one it made for threads.
int heaps_in_use() {
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    if (!out) return -1;
    malloc_info(0, out);
    std::fclose(out);
    int heaps = 0;
    for (const char* at = text; (at = std::strstr(at, "<heap nr=")); ++at) ++heaps;
    std::free(text);
    return heaps;
}

TEST(process_heap, threads_running_side_by_side_allocate_from_one_heap) {
    if (!glibc_heap) GTEST_SKIP() << "the sanitizer's allocator takes the place of the heap";
    set_up_process_heap();
    constexpr int threads = 6;
    std::barrier all_allocated(threads);
    std::vector<std::thread> running;
    for (int i = 0; i < threads; ++i)
        running.emplace_back([&] {
            std::vector<std::string> held(64, std::string(200, 'x'));
            all_allocated.arrive_and_wait();
        });
    for (auto& t : running) t.join();
    EXPECT_EQ(heaps_in_use(), 1);
}

}  // namespace
