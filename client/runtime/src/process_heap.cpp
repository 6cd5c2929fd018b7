#include "runtime/process_heap.h"

#include <malloc.h>

void set_up_process_heap() {
    // Freed frames and pictures go back to the system at once, and so does the
    // heap's free top: by default glibc raises both thresholds at the first
    // large free, and a frame's worth of memory then stays resident for good.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    mallopt(M_TRIM_THRESHOLD, 128 * 1024);
    // Every thread allocates from the one heap. With heaps of their own (or a
    // few shared in turn), the threads each sign-in starts land on another heap
    // each time, so a session's memory is spread over all of them, differently
    // every time, and each heap keeps free pages for the worst mix it has seen.
    mallopt(M_ARENA_MAX, 1);
}

void release_free_heap() {
    malloc_trim(0);
}
