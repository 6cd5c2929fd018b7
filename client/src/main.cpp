// The program entry of Veltra_Cloud.
#include "application.h"

#include "runtime/file_helpers.h"
#include "runtime/msg_routine.h"
#include "runtime/process_heap.h"

#include <curl/curl.h>

int main() {
    set_up_process_heap();
    start_logging(get_data_directory());
    msg_routine_server* router = msg_routine_server::instance();
    // libcurl's global state is set up before run_application starts and is cleaned up only after
    // run_application has returned.
    curl_global_init(CURL_GLOBAL_ALL);
    run_application();
    curl_global_cleanup();
    // The router is released only when instance() gave one.
    if (router) msg_routine_server::release();
    return 0;
}
