// Preloaded into the client by the whole-program tests (LD_PRELOAD) to stand
// in for a disk that fills and for another program of the user's, at the
// moment a test needs it:
// - VELTRA_SHIM_FOLDER and VELTRA_SHIM_SWITCH: while the switch file reads
//   "full", each write into a file below the folder fails as on a full disk
//   (ENOSPC); while it reads "stall", such a write waits until it reads
//   otherwise (the test kills the client meanwhile); while it reads
//   "sizing", such a write and a rename to a name below the folder wait, but
//   a file's change of length (the download engine's making a file its full
//   length) goes on; while it reads "hold", each read (pread) of a file below the folder waits
//   until it reads otherwise, as on a drive slow to answer.
// - VELTRA_SHIM_APPEAR and VELTRA_SHIM_APPEAR_TEXT: the first exclusive create
//   of a file of that name finds a file of the user's, with that text, made
//   there an instant before.
// - VELTRA_SHIM_END_AT: the process is killed (SIGKILL) as it opens a file of
//   that name, as by a crash or a power cut at that point of its work.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

enum class fault { none, full, stall, hold, sizing };

template <typename F>
F real(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

// What the switch file says now; none without one.
fault switched() {
    const char* path = std::getenv("VELTRA_SHIM_SWITCH");
    if (!path) return fault::none;
    const int fd = static_cast<int>(::syscall(SYS_openat, AT_FDCWD, path, O_RDONLY | O_CLOEXEC));
    if (fd < 0) return fault::none;
    char word[8] = {};
    const long n = ::syscall(SYS_read, fd, word, sizeof word - 1);
    ::syscall(SYS_close, fd);
    if (n >= 4 && std::strncmp(word, "full", 4) == 0) return fault::full;
    if (n >= 5 && std::strncmp(word, "stall", 5) == 0) return fault::stall;
    if (n >= 4 && std::strncmp(word, "hold", 4) == 0) return fault::hold;
    if (n >= 6 && std::strncmp(word, "sizing", 6) == 0) return fault::sizing;
    return fault::none;
}

bool below_folder(int fd) {
    const char* folder = std::getenv("VELTRA_SHIM_FOLDER");
    if (!folder || !*folder) return false;
    char link[64];
    char path[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const long n = ::syscall(SYS_readlinkat, AT_FDCWD, link, path, sizeof path - 1);
    if (n <= 0) return false;
    path[n] = '\0';
    return std::strncmp(path, folder, std::strlen(folder)) == 0;
}

// False when the write is to fail as on a full disk; waits while it is to stall.
bool may_write(int fd, bool length = false) {
    for (;;) {
        const fault f = switched();
        if (f == fault::none || f == fault::hold || (f == fault::sizing && length) || !below_folder(fd))
            return true;
        if (f == fault::full) {
            errno = ENOSPC;
            return false;
        }
        const timespec pause{0, 5000000};
        ::nanosleep(&pause, nullptr);
    }
}

// Waits while reads are held.
void may_read(int fd) {
    while (switched() == fault::hold && below_folder(fd)) {
        const timespec pause{0, 5000000};
        ::nanosleep(&pause, nullptr);
    }
}

std::atomic<bool> appeared{false};

// Makes the user's file at the name an exclusive create is about to make.
void appear_before(int dirfd, const char* name, int flags) {
    const char* wanted = std::getenv("VELTRA_SHIM_APPEAR");
    if (!wanted || !name || (flags & (O_CREAT | O_EXCL)) != (O_CREAT | O_EXCL)) return;
    const char* slash = std::strrchr(name, '/');
    if (std::strcmp(slash ? slash + 1 : name, wanted) != 0 || appeared.exchange(true)) return;
    const int fd = static_cast<int>(
        ::syscall(SYS_openat, dirfd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (fd < 0) return;
    const char* text = std::getenv("VELTRA_SHIM_APPEAR_TEXT");
    if (text) ::syscall(SYS_write, fd, text, std::strlen(text));
    ::syscall(SYS_close, fd);
}

// Ends the process as it opens the file named by VELTRA_SHIM_END_AT.
void end_at(const char* name) {
    const char* wanted = std::getenv("VELTRA_SHIM_END_AT");
    if (!wanted || !name) return;
    const char* slash = std::strrchr(name, '/');
    if (std::strcmp(slash ? slash + 1 : name, wanted) == 0) ::syscall(SYS_kill, ::getpid(), SIGKILL);
}

}  // namespace

extern "C" {

ssize_t write(int fd, const void* data, size_t size) {
    static const auto next = real<ssize_t (*)(int, const void*, size_t)>("write");
    return may_write(fd) ? next(fd, data, size) : -1;
}

ssize_t pwrite(int fd, const void* data, size_t size, off_t at) {
    static const auto next = real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    return may_write(fd) ? next(fd, data, size, at) : -1;
}

ssize_t pwrite64(int fd, const void* data, size_t size, off64_t at) {
    static const auto next = real<ssize_t (*)(int, const void*, size_t, off64_t)>("pwrite64");
    return may_write(fd) ? next(fd, data, size, at) : -1;
}

ssize_t pread(int fd, void* data, size_t size, off_t at) {
    static const auto next = real<ssize_t (*)(int, void*, size_t, off_t)>("pread");
    may_read(fd);
    return next(fd, data, size, at);
}

ssize_t pread64(int fd, void* data, size_t size, off64_t at) {
    static const auto next = real<ssize_t (*)(int, void*, size_t, off64_t)>("pread64");
    may_read(fd);
    return next(fd, data, size, at);
}

int ftruncate64(int fd, off64_t size) {
    static const auto next = real<int (*)(int, off64_t)>("ftruncate64");
    return may_write(fd, true) ? next(fd, size) : -1;
}

// A rename takes no room: it only waits, where the engine's control data is saved.
int rename(const char* from, const char* to) {
    static const auto next = real<int (*)(const char*, const char*)>("rename");
    const char* folder = std::getenv("VELTRA_SHIM_FOLDER");
    if (folder && *folder && to && std::strncmp(to, folder, std::strlen(folder)) == 0)
        while (switched() == fault::sizing) {
            const timespec pause{0, 5000000};
            ::nanosleep(&pause, nullptr);
        }
    return next(from, to);
}

int openat(int dirfd, const char* name, int flags, ...) {
    static const auto next = real<int (*)(int, const char*, int, ...)>("openat");
    mode_t mode = 0;
    if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list args;
        va_start(args, flags);
        mode = static_cast<mode_t>(va_arg(args, int));
        va_end(args);
    }
    end_at(name);
    appear_before(dirfd, name, flags);
    return next(dirfd, name, flags, mode);
}

}  // extern "C"
