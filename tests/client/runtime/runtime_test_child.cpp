// Stand-in client process for the runtime's integration tests.
//   crash     installs the crash filter, reads "debug", then dies of a fault
//   updater   starts the updater and exits with its status
#include "runtime/crash_dump.h"
#include "runtime/system_helpers.h"

#include <cstdint>
#include <string>

namespace {
volatile std::uintptr_t bad_address = 16;
}

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    std::string mode = argv[1];
    if (mode == "crash") {
        if (!install_crash_filter()) return 3;
        load_debug_report_address();
        *reinterpret_cast<volatile int*>(bad_address) = 1;
        return 4;
    }
    if (mode == "updater") {
        platform::process updater = launch_updater();
        if (!updater.valid()) return 5;
        return updater.wait().value_or(6);
    }
    return 2;
}
