// Crash handling: a fatal signal writes a dump file (signal, registers,
// backtrace, memory map) and starts a reporter program with one argument,
// then the process dies of the signal as it would have.
//
// The handler runs on an alternate stack (so a stack overflow of the thread
// that installed it is caught too; other threads get theirs from
// crash_stack.h) and uses only async-signal-safe calls: the settings and the
// time zone's offsets are copied into static storage when installed.
#pragma once

#include <signal.h>

#include <ctime>
#include <string>
#include <string_view>

namespace platform {

struct crash_handler_settings {
    std::string dump_folder;               // created with its parents when missing
    std::string fallback_dump_folder;      // when dump_folder cannot be made or written
    std::string dump_name_prefix;          // dump "<prefix>YYYY_MM_DD_HH_MM_SS.dmp", local time
    std::string reporter_path;             // empty: no reporter
    std::string reporter_argument_prefix;  // the reporter's one argument is this, then the dump path
};

// Installs the handler for SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT and SIGSYS.
// False when a text is too long for the handler's storage or the stack cannot be set.
bool install_crash_handler(const crash_handler_settings& settings);
// Replaces the text before the dump path, e.g. after the report address changed.
bool set_crash_reporter_argument_prefix(std::string_view prefix);

// Works out the local time zone's offsets for the years ahead again (the
// installation does it once); for a program told that the zone changed.
void refresh_crash_time_zone();
// Local time minus UTC, in seconds, that a dump made at `when` is named by.
long crash_dump_utc_offset(std::time_t when);

// The handler itself, as installed.
void crash_dump_filter(int signal, siginfo_t* info, void* context);

// "<prefix>%04d_%02d_%02d_%02d_%02d_%02d.dmp"
std::string crash_dump_file_name(std::string_view prefix, int year, int month, int day, int hour, int minute,
                                 int second);

}  // namespace platform
