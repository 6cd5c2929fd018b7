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
// The log's folder, opened once, and the file's name in it.
int folder_fd = -1;
std::string file_name;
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

// The log is the user's own, in a folder of the client's: the file is not
// written through a link planted in its place. The mode is given at creation
// rather than through umask, which would change it for every thread of the
// process.
std::FILE* open_private() {
    const int fd =
        ::openat(folder_fd, file_name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return nullptr;
    std::FILE* f = fdopen(fd, "a");
    if (!f) ::close(fd);
    return f;
}

void rotate_if_needed() {
    if (!file || std::ftell(file) < max_file_size) return;
    std::fclose(file);
    ::renameat(folder_fd, file_name.c_str(), folder_fd, (file_name + ".1").c_str());
    file = open_private();
}

}  // namespace

void log_set_level(log_level level) {
    min_level = static_cast<int>(level);
}

void log_set_file(const std::string& path) {
    {
        std::lock_guard<std::mutex> guard(log_mutex);
        if (file) std::fclose(file);
        file = nullptr;
        if (folder_fd >= 0) ::close(folder_fd);
        folder_fd = -1;
        if (path.empty()) return;
        const auto slash = path.rfind('/');
        const std::string folder = slash == std::string::npos ? "."
                                   : slash == 0               ? "/"
                                                              : path.substr(0, slash);
        file_name = slash == std::string::npos ? path : path.substr(slash + 1);
        // Nor is its folder reached through a link planted there.
        folder_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (folder_fd >= 0 && !file_name.empty()) file = open_private();
        if (file) return;
    }
    log_warning("log: cannot open " + path + ", logging to standard error only");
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
