/*
 * Installs a handler for fatal signals that writes a plain-text dump (pid, thread, signal,
 * registers, backtrace, memory maps) to a new file named by the local time, starts a reporter
 * program with the dump's path, and then lets the signal end the process. install_crash_handler
 * copies every setting into the fixed-size global crash_state and works out the time zone's offset
 * changes ahead, because the handler may not allocate or read zone files. The reporter argument
 * prefix and the zone table each have two slots: a setter fills the slot not in use and then flips
 * an atomic index, so the handler reads a finished copy. The owner field lets a single thread
 * write the dump.
 */
#include "platform/crash.h"

#include <execinfo.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>

// Handed to execve so the reporter runs with this process's environment.
extern char** environ;

namespace platform {
namespace {

// Everything the handler needs lives here: no allocation once a signal hit.
constexpr std::size_t text_room = PATH_MAX;

struct crash_state {
    char dump_folder[text_room];
    char fallback_folder[text_room];
    char name_prefix[256];
    char reporter[text_room];
    // Two copies of the prefix; prefix_slot names the one the handler reads.
    char argument_prefix[2][2048];
    std::atomic<int> prefix_slot{0};
    // Local time minus UTC from each change of the time zone's offset on,
    // worked out ahead (the handler cannot read the zone files): a dump made
    // after a daylight-saving change is named in the time then in force.
    struct zone_change {
        long long from;  // UTC seconds
        long offset;     // seconds
    };
    // Two tables of at most 96 offset changes, ordered by time; zone_count holds each table's
    // length and zone_slot names the one in use.
    zone_change zone[2][96];
    int zone_count[2] = {0, 0};
    std::atomic<int> zone_slot{0};
    // The kernel thread id of the thread writing the dump; 0 while no crash is being handled.
    std::atomic<long> owner{0};
    // Set once the alternate stack and signal actions are in place, so a later install only
    // refreshes the copied settings.
    bool installed = false;
};

crash_state state;

constexpr int crash_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS};
// How far ahead the zone's changes are worked out at installation.
constexpr int zone_years = 20;

// False when the text and its terminating NUL do not fit, or when the text holds a NUL that would
// cut the C string short. With room 256, at most 255 characters fit.
bool copy_text(char* out, std::size_t room, std::string_view text) {
    if (text.size() >= room || text.find('\0') != std::string_view::npos) return false;
    std::memcpy(out, text.data(), text.size());
    out[text.size()] = '\0';
    return true;
}

// A fixed buffer with async-signal-safe appends.
struct line_buffer {
    char data[4096];
    std::size_t size = 0;

    // Bytes past the 4096th are dropped without notice.
    void add(const char* text) {
        while (*text && size < sizeof data) data[size++] = *text++;
    }
    void add(const char* text, std::size_t n) {
        for (std::size_t i = 0; i < n && size < sizeof data; ++i) data[size++] = text[i];
    }
    // Digits are collected lowest first, padded with zeros up to width, then emitted highest
    // first. Example: 7 with width 2 gives "07"; 123 with width 2 gives "123".
    void add_unsigned(unsigned long long value, int width = 0) {
        char digits[24];
        int n = 0;
        do {
            digits[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value);
        for (int i = n; i < width; ++i) add("0", 1);
        while (n) add(&digits[--n], 1);
    }
    // Always 16 hex digits after "0x", from the top nibble down: 255 gives 0x00000000000000ff.
    void add_hex(unsigned long long value) {
        static const char hex[] = "0123456789abcdef";
        add("0x");
        for (int shift = 60; shift >= 0; shift -= 4) add(&hex[(value >> shift) & 0xF], 1);
    }
    // When the buffer is full, the terminator overwrites its last byte.
    const char* c_str() {
        data[size < sizeof data ? size : sizeof data - 1] = '\0';
        return data;
    }
};

// Partial writes go on from where they stopped, EINTR is retried, and an error or a zero-byte
// write gives up silently.
void write_all(int fd, const char* data, std::size_t size) {
    while (size) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

// Clears the buffer afterwards so the same line_buffer can build the next line.
void write_line(int fd, line_buffer& line) {
    line.add("\n");
    write_all(fd, line.data, line.size);
    line.size = 0;
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civil_from_days(long long z, int& y, int& m, int& d) {
    // Moves the epoch to 0000-03-01 so a leap day falls at the end of a year, and splits time into
    // 400-year eras of 146097 days. Example: z = 0 gives z = 719468, era 4, doe 135080, yoe 369,
    // doy 306, mp 10, so day 1, month 1, year 369 + 1600 + 1 = 1970.
    z += 719468;
    // Rounds the era down, not toward zero, for days before the shifted epoch.
    long long era = (z >= 0 ? z : z - 146096) / 146097;
    long long doe = z - era * 146097;
    long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    long long mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yoe + era * 400 + (m <= 2 ? 1 : 0));
}

// True only for an existing directory that this process can write into and search.
bool folder_usable(const char* path) {
    struct stat st {};
    return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode) && ::access(path, W_OK | X_OK) == 0;
}

// Creates the path one level at a time, at each slash and at the full length, accepting levels
// that already exist. Example: "/a/b" makes "/a" and then "/a/b".
bool make_folders(const char* path) {
    char part[text_room];
    std::size_t len = std::strlen(path);
    if (len == 0 || len >= sizeof part) return false;
    for (std::size_t i = 1; i <= len; ++i) {
        if (i != len && path[i] != '/') continue;
        std::memcpy(part, path, i);
        part[i] = '\0';
        if (::mkdir(part, 0755) != 0 && errno != EEXIST) return false;
    }
    return folder_usable(path);
}

const char* signal_name(int sig) {
    switch (sig) {
        case SIGSEGV:
            return "SIGSEGV";
        case SIGBUS:
            return "SIGBUS";
        case SIGFPE:
            return "SIGFPE";
        case SIGILL:
            return "SIGILL";
        case SIGABRT:
            return "SIGABRT";
        case SIGSYS:
            return "SIGSYS";
        default:
            return "signal";
    }
}

// The header line is always written; registers follow only when a context is given and the build
// is for x86_64 or aarch64.
void write_registers(int fd, void* context) {
    line_buffer line;
    line.add("registers:");
    write_line(fd, line);
    if (!context) return;
    auto* uc = static_cast<ucontext_t*>(context);
#if defined(__x86_64__)
    static const struct {
        const char* name;
        int index;
    } regs[] = {{"rip", REG_RIP}, {"rsp", REG_RSP}, {"rbp", REG_RBP},   {"rax", REG_RAX}, {"rbx", REG_RBX},
                {"rcx", REG_RCX}, {"rdx", REG_RDX}, {"rsi", REG_RSI},   {"rdi", REG_RDI}, {"r8", REG_R8},
                {"r9", REG_R9},   {"r10", REG_R10}, {"r11", REG_R11},   {"r12", REG_R12}, {"r13", REG_R13},
                {"r14", REG_R14}, {"r15", REG_R15}, {"eflags", REG_EFL}};
    for (const auto& r : regs) {
        line.add("  ");
        line.add(r.name);
        line.add(" ");
        line.add_hex(static_cast<unsigned long long>(uc->uc_mcontext.gregs[r.index]));
        write_line(fd, line);
    }
#elif defined(__aarch64__)
    // aarch64 prints x0 to x30, then sp and pc.
    for (int i = 0; i < 31; ++i) {
        line.add("  x");
        line.add_unsigned(static_cast<unsigned>(i));
        line.add(" ");
        line.add_hex(uc->uc_mcontext.regs[i]);
        write_line(fd, line);
    }
    line.add("  sp ");
    line.add_hex(uc->uc_mcontext.sp);
    write_line(fd, line);
    line.add("  pc ");
    line.add_hex(uc->uc_mcontext.pc);
    write_line(fd, line);
#else
    (void)uc;
#endif
}

// Writes the header, signal and registers first, then the backtrace, and copies /proc/self/maps
// last so that addresses in the backtrace can be matched to the loaded files.
void write_dump(int fd, int sig, siginfo_t* info, void* context) {
    line_buffer line;
    line.add("crash dump");
    write_line(fd, line);
    line.add("pid: ");
    line.add_unsigned(static_cast<unsigned long long>(::getpid()));
    line.add(" thread: ");
    line.add_unsigned(static_cast<unsigned long long>(::syscall(SYS_gettid)));
    write_line(fd, line);
    line.add("signal: ");
    line.add_unsigned(static_cast<unsigned>(sig));
    line.add(" ");
    line.add(signal_name(sig));
    if (info) {
        line.add(" code ");
        // A negative code is printed as its unsigned value.
        line.add_unsigned(static_cast<unsigned>(info->si_code));
        line.add(" address ");
        line.add_hex(reinterpret_cast<unsigned long long>(info->si_addr));
    }
    write_line(fd, line);
    write_registers(fd, context);

    line.add("backtrace:");
    write_line(fd, line);
    void* frames[64];
    int count = ::backtrace(frames, 64);
    ::backtrace_symbols_fd(frames, count, fd);

    line.add("maps:");
    write_line(fd, line);
    int maps = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (maps >= 0) {
        char buf[4096];
        ssize_t n;
        while ((n = ::read(maps, buf, sizeof buf)) > 0) write_all(fd, buf, static_cast<std::size_t>(n));
        ::close(maps);
    }
}

// Gives the offset of the last change at or before utc. A time before the first entry takes the
// first entry's offset, and an empty table gives 0. Example: for entries {S, 3600} and {T, 7200},
// any utc before T gives 3600.
long offset_at(long long utc) {
    const int slot = state.zone_slot.load();
    const auto& zone = state.zone[slot];
    long offset = state.zone_count[slot] ? zone[0].offset : 0;
    for (int i = 0; i < state.zone_count[slot] && zone[i].from <= utc; ++i) offset = zone[i].offset;
    return offset;
}

// The zone's offset at t through localtime_r, or 0 when conversion fails; this is called only
// outside the handler, while the table is being built.
long local_offset(time_t t) {
    tm local{};
    return ::localtime_r(&t, &local) ? local.tm_gmtoff : 0;
}

// Creates a dump file that did not exist before. A second crash within the
// same second gets a numbered name instead of reusing (and emptying) the first.
int create_dump_file(const char* folder, char* path_out, std::size_t room) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    long long local = static_cast<long long>(now.tv_sec) + offset_at(now.tv_sec);
    // Floor division keeps secs in 0..86399 for times before 1970. Example: local 1700003600 gives
    // days 19675 and secs 83600, so the time part is 23_13_20.
    long long days = local >= 0 ? local / 86400 : (local - 86399) / 86400;
    long long secs = local - days * 86400;
    int y, mo, d;
    civil_from_days(days, y, mo, d);

    // Tries the plain name first, then the suffixes _1 to _99. O_EXCL makes open fail on a name
    // that is taken, and any error other than EEXIST is returned at once.
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        line_buffer name;
        name.add(folder);
        name.add("/");
        name.add(state.name_prefix);
        name.add_unsigned(static_cast<unsigned>(y), 4);
        name.add("_");
        name.add_unsigned(static_cast<unsigned>(mo), 2);
        name.add("_");
        name.add_unsigned(static_cast<unsigned>(d), 2);
        name.add("_");
        name.add_unsigned(static_cast<unsigned>(secs / 3600), 2);
        name.add("_");
        name.add_unsigned(static_cast<unsigned>(secs / 60 % 60), 2);
        name.add("_");
        name.add_unsigned(static_cast<unsigned>(secs % 60), 2);
        if (attempt) {
            name.add("_");
            name.add_unsigned(attempt);
        }
        name.add(".dmp");
        // A name too long for path_out gives -1 and leaves path_out as the caller set it.
        if (name.size >= room) return -1;
        std::memcpy(path_out, name.data, name.size);
        path_out[name.size] = '\0';
        int fd = ::open(path_out, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// The reporter gets one argument, the prefix joined to the dump path; nothing runs when no
// reporter is set. The parent does not wait for the child.
void start_reporter(const char* dump_path) {
    if (!state.reporter[0]) return;
    line_buffer argument;
    argument.add(state.argument_prefix[state.prefix_slot.load()]);
    argument.add(dump_path);
    const char* arg = argument.c_str();
    // A bare clone: fork() would run atfork handlers, which may take locks the
    // crashed thread holds.
    long pid = ::syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0);
    if (pid == 0) {
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        char* const argv[] = {state.reporter, const_cast<char*>(arg), nullptr};
        ::execve(state.reporter, argv, environ);
        ::_exit(127);
    }
}

}  // namespace

// Builds prefix followed by YYYY_MM_DD_hh_mm_ss.dmp, with each field zero-padded, in the same
// layout the handler uses for a dump without a numbered suffix.
std::string crash_dump_file_name(std::string_view prefix, int year, int month, int day, int hour, int minute,
                                 int second) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d_%02d_%02d_%02d_%02d_%02d.dmp", year, month, day, hour, minute,
                  second);
    return std::string(prefix) + buf;
}

// The first thread to claim owner writes the dump. Other crashing threads pause until that
// thread's raise ends the process, and a repeat signal on the owner thread goes straight to the
// default action.
void crash_dump_filter(int sig, siginfo_t* info, void* context) {
    int saved_errno = errno;
    long self = ::syscall(SYS_gettid);
    long expected = 0;
    if (!state.owner.compare_exchange_strong(expected, self)) {
        if (expected != self) {
            // Another thread is writing the dump and will end the process.
            for (;;) ::pause();
        }
        // A fault inside the handler: die of it without a dump.
        ::signal(sig, SIG_DFL);
        ::raise(sig);
        return;
    }

    const char* folder = nullptr;
    // The fallback folder is tried only when the main folder cannot be made usable; with neither,
    // no dump is written and no reporter is started.
    if (make_folders(state.dump_folder))
        folder = state.dump_folder;
    else if (state.fallback_folder[0] && make_folders(state.fallback_folder))
        folder = state.fallback_folder;

    if (folder) {
        char path[text_room];
        path[0] = '\0';
        int fd = create_dump_file(folder, path, sizeof path);
        if (fd >= 0) {
            write_dump(fd, sig, info, context);
            ::close(fd);
        }
        if (fd >= 0 || path[0]) start_reporter(path);
    }

    // Die of the signal as if no handler were there.
    ::signal(sig, SIG_DFL);
    ::raise(sig);
    // The signal stays blocked until the handler returns, so the raise takes effect only after
    // that; errno is restored first.
    errno = saved_errno;
}

// Rereads the zone and fills the slot not in use, from a day before now for 20 years of 366 days,
// and then publishes it by flipping zone_slot. When a daily sample differs, the search narrows to
// the first second with the new offset. Example: 3600 on one day and 7200 on the next stores
// {first second at 7200, 7200}.
void refresh_crash_time_zone() {
    ::tzset();
    const int next = 1 - state.zone_slot.load();
    auto& zone = state.zone[next];
    int count = 0;
    const long long day = 86400;
    const long long start = static_cast<long long>(::time(nullptr)) - day;
    const long long end = start + zone_years * 366 * day;
    long current = local_offset(static_cast<time_t>(start));
    zone[count++] = {start, current};
    // Offsets change at most a few times a year and hold for weeks: a daily
    // look finds each change, a binary search its second.
    for (long long t = start + day; t <= end && count < static_cast<int>(std::size(state.zone[0]));
         t += day) {
        long offset = local_offset(static_cast<time_t>(t));
        if (offset == current) continue;
        long long before = t - day, after = t;
        while (after - before > 1) {
            long long middle = before + (after - before) / 2;
            (local_offset(static_cast<time_t>(middle)) == current ? before : after) = middle;
        }
        zone[count++] = {after, offset};
        current = offset;
    }
    state.zone_count[next] = count;
    state.zone_slot.store(next);
}

long crash_dump_utc_offset(std::time_t when) {
    return offset_at(static_cast<long long>(when));
}

// Writes into the unused slot and flips only on success; when the prefix is longer than 2047
// characters or holds a NUL, it gives false and the old prefix stays.
bool set_crash_reporter_argument_prefix(std::string_view prefix) {
    int next = 1 - state.prefix_slot.load();
    if (!copy_text(state.argument_prefix[next], sizeof state.argument_prefix[next], prefix)) return false;
    state.prefix_slot.store(next);
    return true;
}

// Settings are copied in order, and the first that does not fit ends the call with false; an empty
// dump folder is refused. Repeat calls refresh settings and time zone, while the stack and actions
// are set up only on the first call that succeeds.
bool install_crash_handler(const crash_handler_settings& settings) {
    if (!copy_text(state.dump_folder, sizeof state.dump_folder, settings.dump_folder) ||
        settings.dump_folder.empty() ||
        !copy_text(state.fallback_folder, sizeof state.fallback_folder, settings.fallback_dump_folder) ||
        !copy_text(state.name_prefix, sizeof state.name_prefix, settings.dump_name_prefix) ||
        !copy_text(state.reporter, sizeof state.reporter, settings.reporter_path) ||
        !set_crash_reporter_argument_prefix(settings.reporter_argument_prefix))
        return false;

    refresh_crash_time_zone();

    // The first backtrace() loads the unwinder; do that now, not in the handler.
    void* frames[4];
    ::backtrace(frames, 4);

    if (!state.installed) {
        // A 256 KiB alternate stack, used through SA_ONSTACK, lets the handler run even when the
        // crash came from exhausting the normal stack.
        const std::size_t stack_size = 256 * 1024;
        void* stack = ::mmap(nullptr, stack_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (stack == MAP_FAILED) return false;
        // The stack stays mapped for the life of the process: the handler may run at any time.
        stack_t alt{};
        alt.ss_sp = stack;
        alt.ss_size = stack_size;
        if (::sigaltstack(&alt, nullptr) != 0) {
            ::munmap(stack, stack_size);
            return false;
        }
        struct sigaction action {};
        action.sa_sigaction = crash_dump_filter;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        for (int sig : crash_signals) ::sigaction(sig, &action, nullptr);
        state.installed = true;
    }
    return true;
}

}  // namespace platform
