// A stand-in of libfetch_engine.so for the binding's tests: its start runs no
// engine (the test's JSON-RPC stand-in answers on the port), and the test
// tells the binding, as the engine's thread would, that the engine has let go
// of a download's file.
#include <mutex>

namespace {

std::mutex lock;
void (*released)(const char*, void*) = nullptr;
void* released_context = nullptr;

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int start(const char*) {
    return 0;
}

__attribute__((visibility("default"))) void set_download_released_hook(void (*fn)(const char*, void*),
                                                                       void* context) {
    std::lock_guard guard(lock);
    released = fn;
    released_context = context;
}

__attribute__((visibility("default"))) void fake_engine_let_go(const char* gid) {
    std::lock_guard guard(lock);
    if (released) released(gid, released_context);
}
}
