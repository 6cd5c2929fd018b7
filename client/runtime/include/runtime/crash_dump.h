// Crash dumps of the client and the start of the crash reporter.
//
// A fatal signal writes "Dump/Orlo_YYYY_MM_DD_HH_MM_SS.dmp" next to the
// program (the data folder's "Dump" when that is not writable) and starts
// Veltra_Cloud_CrashReporter beside the program with one argument:
// "<report address>,Orlo_<file version>,<dump path>".
#pragma once

#include "platform/crash.h"

#include <string>
#include <string_view>

using platform::crash_dump_filter;  // the installed signal handler

// The report address: settings().crash_report_address until a "debug" file replaces it.
std::string crash_report_address();
void set_crash_report_address(std::string_view address);

// Installs crash_dump_filter for this process; false when it could not.
bool install_crash_filter();
// The first line of the file "debug" in the current folder, when it exists,
// becomes the report address.
void load_debug_report_address();
bool load_debug_report_address_from(const std::string& path);
