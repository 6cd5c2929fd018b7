/*
 * Sends diagnostic text to a sink installed with set_debug_sink if there is one, else to the file
 * opened by OpenSetupLog, else to standard error. g_sink is atomic and read without a lock, while
 * g_log_mutex guards the g_log pointer and each write through it. The LogLine functions also print
 * a time- and process-stamped copy to standard output, and HexDumpToDebugger emits one line per 16
 * bytes.
 */
#include "setup/debug_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

namespace {

// When set, every line goes only here; the file and standard error are skipped.
std::atomic<debug_sink> g_sink{nullptr};
std::mutex g_log_mutex;
// Opened and owned by OpenSetupLog, which closes the previous file under the mutex before
// replacing it.
std::FILE* g_log = nullptr;

void to_debugger(const char* text) {
    if (auto sink = g_sink.load()) {
        sink(text);
        return;
    }
    std::lock_guard guard(g_log_mutex);
    std::FILE* out = g_log ? g_log : stderr;
    std::fputs(text, out);
    std::fflush(out);
}

// Every folder of `folder` made, private to its owner where it is new.
bool make_private_folders(const std::string& folder) {
    // Starting at 1 keeps the leading slash from being made as an empty name; "/a/b" makes "/a"
    // then "/a/b", and an existing folder keeps its mode.
    for (std::size_t pos = 1; pos <= folder.size(); ++pos) {
        if (pos != folder.size() && folder[pos] != '/') continue;
        if (::mkdir(folder.substr(0, pos).c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return true;
}

void vprint(std::size_t limit, const char* format, va_list args) {
    char buffer[4096] = {};
    // limit + 1 counts the terminator, so 4095 fills the 4096-byte buffer and longer text is cut.
    std::vsnprintf(buffer, limit + 1, format, args);
    to_debugger(buffer);
}

void vlog_line(const char* format, va_list args) {
    char buffer[4096] = {};
    std::vsnprintf(buffer, 4095, format, args);
    to_debugger(buffer);
    std::size_t len = std::strlen(buffer);
    // vsnprintf stopped at 4094 characters, so an added newline still leaves a zero after it; only
    // the stdout copy gets it.
    if (len == 0 || buffer[len - 1] != '\n') buffer[len] = '\n';
    timeval now{};
    ::gettimeofday(&now, nullptr);
    std::tm local{};
    ::localtime_r(&now.tv_sec, &local);
    // A line reads like 9:05:03.042 [1234] text, with milliseconds taken from the microseconds and
    // the hour unpadded.
    std::printf("%u:%02u:%02u.%03u [%u] %s", static_cast<unsigned>(local.tm_hour),
                static_cast<unsigned>(local.tm_min), static_cast<unsigned>(local.tm_sec),
                static_cast<unsigned>(now.tv_usec / 1000), static_cast<unsigned>(::getpid()), buffer);
    std::fflush(stdout);
}

}  // namespace

void set_debug_sink(debug_sink sink) {
    g_sink = sink;
}

std::string SetupLogFolder() {
    // Root logs under /var/log; otherwise a relative or unset XDG_STATE_HOME falls back to HOME,
    // and no absolute HOME gives an empty path that makes OpenSetupLog fail.
    if (::geteuid() == 0) return "/var/log/Veltra_Cloud";
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && *state == '/') return std::string(state) + "/Veltra_Cloud";
    const char* home = std::getenv("HOME");
    if (home && *home == '/') return std::string(home) + "/.local/state/Veltra_Cloud";
    return {};
}

bool OpenSetupLog(const std::string& program) {
    const std::string folder = SetupLogFolder();
    if (folder.empty() || !make_private_folders(folder)) return false;
    // O_NOFOLLOW refuses a link planted at the log name; 0600 applies only when the file is
    // created.
    const int fd = ::open((folder + "/" + program + ".log").c_str(),
                          O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    std::FILE* file = ::fdopen(fd, "a");
    if (!file) {
        ::close(fd);
        return false;
    }
    std::lock_guard guard(g_log_mutex);
    if (g_log) std::fclose(g_log);
    g_log = file;
    return true;
}

void SetupReport(const char* format, ...) {
    char buffer[4096] = {};
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, 4095, format, args);
    va_end(args);
    const std::size_t len = std::strlen(buffer);
    if (len == 0 || buffer[len - 1] != '\n') buffer[len] = '\n';
    to_debugger(buffer);
    std::lock_guard guard(g_log_mutex);
    // Without a log file the line went to standard error already.
    if (g_log && !g_sink.load() && ::isatty(STDERR_FILENO)) {
        std::fputs(buffer, stderr);
        std::fflush(stderr);
    }
}

void SetupLog(const std::string& label, const std::string& value) {
    DbgPrintA("%s%s\n", label.c_str(), value.c_str());
}

void DbgPrintA(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vprint(4095, format, args);
    va_end(args);
}

void DbgPrintW(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vprint(4095, format, args);
    va_end(args);
}

void LogLineA(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vlog_line(format, args);
    va_end(args);
}

void LogLineW(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vlog_line(format, args);
    va_end(args);
}

namespace {

template <class Emit>
unsigned hex_dump(const void* data, std::uint32_t length, Emit emit) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    // An empty buffer still yields one blank row; 20 bytes give (20 + 15) / 16 = 2 rows.
    const unsigned lines = length == 0 ? 1 : (length + 15) / 16;
    // Offsets take eight hex digits only past 0x10000 bytes, four otherwise.
    const bool wide = length > 0x10000;
    for (unsigned line = 0; line < lines; ++line) {
        std::string text;
        char cell[16];
        const std::uint32_t start = line * 16;
        std::snprintf(cell, sizeof cell, wide ? "%08X: " : "%04X: ", start);
        text += cell;
        for (unsigned col = 0; col < 16; ++col) {
            if (start + col < length) {
                std::snprintf(cell, sizeof cell, "%02X ", bytes[start + col]);
                text += cell;
            } else {
                text += "   ";
            }
            if (col == 7) text += ' ';
        }
        text += "; ";
        for (unsigned col = 0; col < 16; ++col) {
            if (start + col < length) {
                unsigned char b = bytes[start + col];
                // Bytes 14 through 127 print as themselves, any other as a dot.
                text += (b >= 14 && b <= 127) ? static_cast<char>(b) : '.';
            } else {
                text += ' ';
            }
            if (col == 7) text += ' ';
        }
        text += '\n';
        emit(text);
    }
    return lines;
}

}  // namespace

unsigned HexDumpToDebugger(const void* data, std::uint32_t length) {
    return hex_dump(data, length, [](const std::string& line) { to_debugger(line.c_str()); });
}

unsigned GetSystemErrorText(unsigned error, char* buffer, std::size_t* size) {
    if (!size) return EINVAL;
    char text[512];
    // The GNU form returns the text, which may or may not be our buffer.
    const char* message = ::strerror_r(static_cast<int>(error), text, sizeof text);
    const std::size_t needed = std::strlen(message) + 1;
    // A null buffer asks for the size, which counts the terminator.
    if (!buffer) {
        *size = needed;
        return 0;
    }
    // Too small a buffer leaves *size as given.
    if (*size < needed) return ERANGE;
    std::memcpy(buffer, message, needed);
    *size = needed;
    return 0;
}
