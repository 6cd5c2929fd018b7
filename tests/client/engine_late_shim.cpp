// Makes the download engine late to let go of the file of a download it was
// asked to stop, as an engine on a loaded machine may be: meanwhile it goes on
// answering (the download reads as running) and holds the file open with what
// it has not written yet; only after the delay does it write, close and tell.
//
// libaria2 lets go of a download's file once the last of the download's
// commands has ended. Here the ends of the commands of a download that a
// forced pause or removal stopped are held back, and handed on at the
// engine's first turn after the delay (at once when the engine shuts down).
// libaria2 calls the functions below through its symbol table, so a
// definition that comes first (the program's own, or a preloaded library's)
// takes their place.
//
// Preloaded into the client (LD_PRELOAD) with VELTRA_SHIM_LATE_LET_GO_MS (the
// delay) and, where a test wants to see that a letting go was held back,
// VELTRA_SHIM_LATE_MARK (a file that gets a line for each); with
// VELTRA_SHIM_LATE_UNTIL, a letting go held back goes on only once that file
// exists as well, at the moment the test chooses. A test that runs the engine
// itself links it in and sets the delay (engine_late_shim.h).
#include "engine_late_shim.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using clock_type = std::chrono::steady_clock;

// libaria2's own definition of a function the shim stands in for.
template <typename F>
F next(const char* symbol) {
    static void* library = ::dlopen("libaria2.so.0", RTLD_NOW | RTLD_NOLOAD);
    void* found = library ? ::dlsym(library, symbol) : nullptr;
    if (!found) {
        std::fprintf(stderr, "engine_late_shim: libaria2 has no %s\n", symbol);
        std::abort();
    }
    return reinterpret_cast<F>(found);
}

constexpr const char* set_force_halt_symbol =
    "_ZN5aria212RequestGroup21setForceHaltRequestedEbNS0_10HaltReasonE";
constexpr const char* command_ended_symbol = "_ZN5aria212RequestGroup18decreaseNumCommandEv";
constexpr const char* run_symbol = "_ZN5aria23runEPNS_7SessionENS_8RUN_MODEE";
constexpr const char* shutdown_symbol = "_ZN5aria28shutdownEPNS_7SessionEb";

std::atomic<long> delay_ms{-1};  // -1: the environment's
std::atomic<int> held_count{0};

long current_delay_ms() {
    const long set = delay_ms.load();
    if (set >= 0) return set;
    static const long from_environment = [] {
        const char* text = std::getenv("VELTRA_SHIM_LATE_LET_GO_MS");
        return text ? std::strtol(text, nullptr, 10) : 0L;
    }();
    return from_environment;
}

void mark_held() {
    ++held_count;
    const char* path = std::getenv("VELTRA_SHIM_LATE_MARK");
    if (!path) return;
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const char line[] = "held\n";
    (void)!::write(fd, line, sizeof line - 1);
    ::close(fd);
}

// A stopped download whose letting go is held back. Touched only on the
// engine's thread; plain data, so nothing of it goes away before the engine
// at the end of the process.
struct held_group {
    void* group = nullptr;
    clock_type::time_point due;
    int ended = 0;  // commands that ended meanwhile
};
held_group held[64];
bool shutting_down = false;

held_group* find_held(void* group) {
    for (held_group& h : held)
        if (h.group == group) return &h;
    return nullptr;
}

void hand_on(held_group& h) {
    static const auto command_ended = next<void (*)(void*)>(command_ended_symbol);
    void* group = h.group;
    const int ended = h.ended;
    h = held_group();
    for (int i = 0; i < ended; ++i) command_ended(group);
}

// Whether a held letting go may go on now.
bool due(const held_group& h, clock_type::time_point now) {
    if (now < h.due) return false;
    const char* until = std::getenv("VELTRA_SHIM_LATE_UNTIL");
    return !until || ::access(until, F_OK) == 0;
}

void hand_on_due(bool all) {
    const auto now = clock_type::now();
    for (held_group& h : held)
        if (h.group && (all || due(h, now))) hand_on(h);
}

}  // namespace

namespace engine_late_shim {

void set_delay(std::chrono::milliseconds delay) {
    delay_ms = static_cast<long>(delay.count());
}

int held_back() {
    return held_count.load();
}

}  // namespace engine_late_shim

// aria2::RequestGroup::setForceHaltRequested(bool, HaltReason)
__attribute__((visibility("default"))) void late_set_force_halt(void* group, bool on, int reason) __asm__(
    "_ZN5aria212RequestGroup21setForceHaltRequestedEbNS0_10HaltReasonE");
void late_set_force_halt(void* group, bool on, int reason) {
    static const auto real = next<void (*)(void*, bool, int)>(set_force_halt_symbol);
    real(group, on, reason);
    const long delay = current_delay_ms();
    if (!on || delay <= 0 || shutting_down || find_held(group)) return;
    if (held_group* free_slot = find_held(nullptr)) {
        free_slot->group = group;
        free_slot->due = clock_type::now() + std::chrono::milliseconds(delay);
        mark_held();
    }
}

// aria2::RequestGroup::decreaseNumCommand()
__attribute__((visibility("default"))) void late_command_ended(void* group) __asm__(
    "_ZN5aria212RequestGroup18decreaseNumCommandEv");
void late_command_ended(void* group) {
    static const auto real = next<void (*)(void*)>(command_ended_symbol);
    held_group* h = shutting_down ? nullptr : find_held(group);
    if (h && !due(*h, clock_type::now())) {
        ++h->ended;
        return;
    }
    if (h) hand_on(*h);
    real(group);
}

// aria2::run(Session*, RUN_MODE): one turn of the engine.
__attribute__((visibility("default"))) int late_run(void* session, int mode) __asm__(
    "_ZN5aria23runEPNS_7SessionENS_8RUN_MODEE");
int late_run(void* session, int mode) {
    static const auto real = next<int (*)(void*, int)>(run_symbol);
    hand_on_due(false);
    return real(session, mode);
}

// aria2::shutdown(Session*, bool)
__attribute__((visibility("default"))) int late_shutdown(void* session, bool force) __asm__(
    "_ZN5aria28shutdownEPNS_7SessionEb");
int late_shutdown(void* session, bool force) {
    static const auto real = next<int (*)(void*, bool)>(shutdown_symbol);
    shutting_down = true;
    hand_on_due(true);
    return real(session, force);
}
