// Stands in for the C library's calls that read an extended attribute: counts
// them and, where a test asks, answers with a value of its own (one no file
// system would keep), passing every other call on. Apart from <sys/xattr.h>,
// whose declarations these definitions replace.
#include "xattr_stand_in.h"

#include <dlfcn.h>
#include <sys/types.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

namespace {

std::atomic<int> reads{0};
std::mutex lock;
std::map<std::string, std::string> answers;

// -2 when the attribute is the system's to answer.
ssize_t answer(const char* name, void* value, size_t size) {
    reads.fetch_add(1);
    std::lock_guard<std::mutex> guard(lock);
    const auto found = answers.find(name);
    if (found == answers.end()) return -2;
    const std::string& given = found->second;
    if (size == 0) return static_cast<ssize_t>(given.size());
    if (size < given.size()) {
        errno = ERANGE;
        return -1;
    }
    std::memcpy(value, given.data(), given.size());
    return static_cast<ssize_t>(given.size());
}

template <typename Call>
Call next(const char* symbol) {
    return reinterpret_cast<Call>(::dlsym(RTLD_NEXT, symbol));
}

}  // namespace

int xattr_reads() {
    return reads.load();
}

void answer_xattr(const std::string& name, std::optional<std::string> value) {
    std::lock_guard<std::mutex> guard(lock);
    if (value)
        answers[name] = *value;
    else
        answers.erase(name);
}

extern "C" ssize_t getxattr(const char* path, const char* name, void* value, size_t size) {
    if (const ssize_t n = answer(name, value, size); n != -2) return n;
    static const auto call = next<ssize_t (*)(const char*, const char*, void*, size_t)>("getxattr");
    return call(path, name, value, size);
}

extern "C" ssize_t lgetxattr(const char* path, const char* name, void* value, size_t size) {
    if (const ssize_t n = answer(name, value, size); n != -2) return n;
    static const auto call = next<ssize_t (*)(const char*, const char*, void*, size_t)>("lgetxattr");
    return call(path, name, value, size);
}

extern "C" ssize_t fgetxattr(int fd, const char* name, void* value, size_t size) {
    if (const ssize_t n = answer(name, value, size); n != -2) return n;
    static const auto call = next<ssize_t (*)(int, const char*, void*, size_t)>("fgetxattr");
    return call(fd, name, value, size);
}
