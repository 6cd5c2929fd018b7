// Preloaded into the client by the whole-program tests (LD_PRELOAD): each time
// the client gives the free pages of its heap back (malloc_trim), a line is
// added to the file VELTRA_SHIM_TRIM_RECORD names, and the call goes on.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>

extern "C" int malloc_trim(size_t pad) {
    static const auto next = reinterpret_cast<int (*)(size_t)>(::dlsym(RTLD_NEXT, "malloc_trim"));
    if (const char* path = std::getenv("VELTRA_SHIM_TRIM_RECORD")) {
        const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd >= 0) {
            const char line[] = "trim\n";
            (void)!::write(fd, line, sizeof line - 1);
            ::close(fd);
        }
    }
    return next ? next(pad) : 0;
}
