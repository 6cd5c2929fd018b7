#include "runtime/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace {

constexpr long max_file_size = 4L * 1024 * 1024;

std::mutex log_mutex;
std::atomic<int> min_level{static_cast<int>(log_level::info)};
std::string file_path;
std::FILE* file = nullptr;

const char* level_name(log_level level) {
    switch (level) {
        case log_level::debug:
            return "debug";
        case log_level::info:
            return "info";
        case log_level::warning:
            return "warning";
        case log_level::error:
            return "error";
    }
    return "?";
}

// The log is the user's own. The mode is given at creation rather than
// through umask, which would change it for every thread of the process.
std::FILE* open_private(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    std::FILE* f = fdopen(fd, "a");
    if (!f) ::close(fd);
    return f;
}

void rotate_if_needed() {
    if (!file || std::ftell(file) < max_file_size) return;
    std::fclose(file);
    std::rename(file_path.c_str(), (file_path + ".1").c_str());
    file = open_private(file_path);
}

}  // namespace

void log_set_level(log_level level) {
    min_level = static_cast<int>(level);
}

void log_set_file(const std::string& path) {
    std::lock_guard<std::mutex> guard(log_mutex);
    if (file) std::fclose(file);
    file_path = path;
    file = open_private(path);
}

void log_write(log_level level, std::string_view text) {
    if (static_cast<int>(level) < min_level) return;
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    localtime_r(&t, &tm);
    char stamp[48];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
    std::lock_guard<std::mutex> guard(log_mutex);
    std::fprintf(stderr, "%s [%d] %s: %.*s\n", stamp, static_cast<int>(gettid()), level_name(level),
                 static_cast<int>(text.size()), text.data());
    if (file) {
        std::fprintf(file, "%s [%d] %s: %.*s\n", stamp, static_cast<int>(gettid()), level_name(level),
                     static_cast<int>(text.size()), text.data());
        std::fflush(file);
        rotate_if_needed();
    }
}
