// The client's heap policy: every thread allocates from one heap, and the
// pages of what was freed inside it go back to the system when asked. The
// cases run in their own binary, so no thread of another case has taken a
// heap of its own before the policy is set.
#include "runtime/process_heap.h"

#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <barrier>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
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

using heap_block = std::unique_ptr<char, decltype(&std::free)>;

// The resident pages among the whole pages inside [begin, begin + bytes).
int resident_pages(uintptr_t begin, size_t bytes) {
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t first = (begin + page - 1) & ~(page - 1);
    const uintptr_t end = (begin + bytes) & ~(page - 1);
    if (end <= first) return 0;
    std::vector<unsigned char> in_core((end - first) / page);
    if (mincore(reinterpret_cast<void*>(first), end - first, in_core.data()) != 0) return -1;
    int resident = 0;
    for (unsigned char c : in_core) resident += c & 1;
    return resident;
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

TEST(process_heap, the_pages_of_a_freed_block_below_a_living_one_go_back_when_released) {
    if (!glibc_heap) GTEST_SKIP() << "the sanitizer's allocator takes the place of the heap";
    set_up_process_heap();
    // Below the size the heap hands to mmap: both come from the heap, the
    // second above the first, so the first's freeing cannot shrink the heap.
    constexpr size_t bytes = 96 * 1024;
    heap_block freed(static_cast<char*>(std::malloc(bytes)), &std::free);
    const heap_block living(static_cast<char*>(std::malloc(bytes)), &std::free);
    ASSERT_TRUE(freed && living);
    const auto freed_at = reinterpret_cast<uintptr_t>(freed.get());
    ASSERT_GT(reinterpret_cast<uintptr_t>(living.get()), freed_at);
    std::memset(freed.get(), 1, bytes);
    std::memset(living.get(), 1, bytes);
    const int pages = resident_pages(freed_at, bytes);
    ASSERT_GT(pages, 16);
    freed.reset();
    ASSERT_EQ(resident_pages(freed_at, bytes), pages) << "the heap keeps what was freed inside it";
    release_free_heap();
    // The chunk's own header stays on its first page.
    EXPECT_LE(resident_pages(freed_at, bytes), 1);
}

}  // namespace
