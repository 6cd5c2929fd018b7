// The setup programs' diagnostics. What Windows sends to the debugger output
// goes to the program's log file once OpenSetupLog has run (standard error
// before); the log line also goes to standard output with the time and the
// process id.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// printf-style; at most 4095 characters, no newline added.
void DbgPrintA(const char* format, ...) __attribute__((format(printf, 1, 2)));
void DbgPrintW(const char* format, ...) __attribute__((format(printf, 1, 2)));

// As DbgPrintA (at most 4094 characters), a newline added when missing, and
// "%u:%02u:%02u.%03u [%u] %s" on standard output.
void LogLineA(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogLineW(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Lines of 16 bytes: offset, hex columns, "; ", characters. Returns the lines written.
unsigned HexDumpToDebugger(const void* data, std::uint32_t length);

// The system's text for an error number (errno). Without `size` EINVAL; with a
// buffer too small ERANGE and `size` unchanged; without a buffer `size`
// receives the length plus 1. 0 on success.
unsigned GetSystemErrorText(unsigned error, char* buffer, std::size_t* size);

// The setup programs' log folder: /var/log/Veltra_Cloud for root, else
// $XDG_STATE_HOME/Veltra_Cloud (~/.local/state/Veltra_Cloud).
std::string SetupLogFolder();
// From here on the debugger output goes to <log folder>/<program>.log
// (appended, private to the user) and nowhere else; false when it cannot be
// opened, and the output stays on standard error.
bool OpenSetupLog(const std::string& program);
// A line about a failure the user meets: to the debugger output (the log),
// and to standard error as well when that is a terminal, for whoever started
// the program from one. A newline is added when missing.
void SetupReport(const char* format, ...) __attribute__((format(printf, 1, 2)));
// One diagnostic line: the label and the value without a separator.
void SetupLog(const std::string& label, const std::string& value);

// Where the debugger output goes; tests capture it. nullptr restores the log file or stderr.
using debug_sink = void (*)(const char* text);
void set_debug_sink(debug_sink sink);
