// A stand-in of the engine library, as small as the guards need: it opens and
// deletes files through the C library's open() and unlink(), as libaria2 does.
// Built twice, bound at load and bound lazily.
#include <fcntl.h>
#include <unistd.h>

extern "C" __attribute__((visibility("default"))) int stand_in_open(const char* path) {
    return ::open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
}

extern "C" __attribute__((visibility("default"))) int stand_in_unlink(const char* path) {
    return ::unlink(path);
}
