// The program entry of Veltra_Cloud.
#include "application.h"

#include "runtime/file_helpers.h"
#include "runtime/msg_routine.h"

#include <curl/curl.h>
#include <malloc.h>

int main() {
    // Freed frames and pictures go back to the system at once, and so does the
    // heap's free top: by default glibc raises both thresholds at the first
    // large free, and a frame's worth of memory then stays resident for good.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    mallopt(M_TRIM_THRESHOLD, 128 * 1024);
    // Worker threads share a few heaps instead of keeping one each.
    mallopt(M_ARENA_MAX, 4);
    start_logging(get_data_directory());
    msg_routine_server* router = msg_routine_server::instance();
    curl_global_init(CURL_GLOBAL_ALL);
    run_application();
    curl_global_cleanup();
    if (router) msg_routine_server::release();
    return 0;
}
