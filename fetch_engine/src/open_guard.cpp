// libaria2 opens a download's file by its name, whenever a server first
// answers, and its only way there is the C library's open(); it deletes a
// finished download's control file through the C library's unlink(). The
// engine sends the library's calls of both through guards of its own, by
// pointing the library's imports of them (their slots in the library's global
// offset table) at the guards: a hook of the client's then sees each open of
// a file the client handed over, on the descriptor the library got and before
// the library reads or writes through it, and can refuse it; another hears of
// each deletion before it happens, and can keep the file. Nothing else in the
// process is touched: the client's own calls, and those of every other
// library, go to the C library as before.
#include "fetch_engine/fetch_engine.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <mutex>

namespace {

using open_function = int (*)(const char*, int, ...);
using unlink_function = int (*)(const char*);

// Where the guards send the library's calls on: the functions its imports
// resolve to, looked up by name. Not the slots' old values: where the library
// is bound lazily a slot holds, until its first call, the stub that resolves
// it, and that stub would write the resolved function over the guard.
std::atomic<void*> library_open{nullptr};
std::atomic<void*> library_unlink{nullptr};

// A hook of the client's, called under its lock: one taken away is never
// called afterwards.
template <class F>
struct client_hook {
    std::mutex lock;
    F fn = nullptr;
    void* context = nullptr;
};

// Never destroyed: the engine's thread may open or delete a file while the statics go.
template <class F>
client_hook<F>& hook_of() {
    static client_hook<F>* h = new client_hook<F>;
    return *h;
}

// Sets the hook where the library's calls reach it (guarded).
template <class F>
int set_hook(F fn, void* context, bool guarded) {
    if (fn && !guarded) return -1;
    client_hook<F>& h = hook_of<F>();
    std::lock_guard guard(h.lock);
    h.fn = fn;
    h.context = context;
    return 0;
}

// The hook's answer for the path, under its lock, so that a hook taken away
// is never called afterwards; 0 without a hook.
int ask(const char* path, int fd) {
    client_hook<file_open_fn>& h = hook_of<file_open_fn>();
    std::lock_guard guard(h.lock);
    return h.fn ? h.fn(path, fd, h.context) : 0;
}

int guarded_open(const char* path, int flags, ...) {
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list arguments;
        va_start(arguments, flags);
        mode = static_cast<mode_t>(va_arg(arguments, int));
        va_end(arguments);
    }
    const auto open_file = reinterpret_cast<open_function>(library_open.load());
    if (!path || ask(path, -1) == 0) return open_file(path, flags, mode);
    // A file the client handed over is opened as it stands: were it made or
    // truncated by this open, a file put in its place would be lost before
    // the hook could tell.
    const int fd = open_file(path, flags & ~(O_CREAT | O_EXCL | O_TRUNC), mode);
    if (fd < 0) return fd;
    if (const int refused = ask(path, fd); refused != 0) {
        ::close(fd);
        errno = refused;
        return -1;
    }
    if ((flags & O_TRUNC) && ::ftruncate(fd, 0) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// Told before the file goes, under the hook's lock (a hook taken away is
// never called afterwards), which may keep it.
int guarded_unlink(const char* path) {
    if (path) {
        client_hook<file_unlink_fn>& h = hook_of<file_unlink_fn>();
        std::lock_guard guard(h.lock);
        if (const int kept = h.fn ? h.fn(path, h.context) : 0; kept != 0) {
            errno = kept;
            return -1;
        }
    }
    return reinterpret_cast<unlink_function>(library_unlink.load())(path);
}

#if defined(__x86_64__)
constexpr unsigned jump_slot = R_X86_64_JUMP_SLOT;
constexpr unsigned global_data = R_X86_64_GLOB_DAT;
#elif defined(__aarch64__)
constexpr unsigned jump_slot = R_AARCH64_JUMP_SLOT;
constexpr unsigned global_data = R_AARCH64_GLOB_DAT;
#endif

struct redirect {
    bool found = false;
    bool done = false;
    bool opens = false;
    bool unlinks = false;
};

#if defined(__x86_64__) || defined(__aarch64__)
// The dynamic section's addresses are relocated by the loader on these
// systems; an object that left them as offsets gets its base added.
uintptr_t dynamic_address(const ElfW(Dyn) * entry, uintptr_t base) {
    const auto value = static_cast<uintptr_t>(entry->d_un.d_ptr);
    return value < base ? value + base : value;
}

// An import of the library that goes through a guard of ours, and where the
// library's own call went before.
struct guarded_import {
    const char* name;
    void* guard;
    std::atomic<void*>* original;
    bool redirected;
};

// Points each of the object's imports of the guarded functions at their
// guards; an import's page may be read-only once relocated, and is so again
// afterwards.
bool redirect_imports(const dl_phdr_info* info, guarded_import* imports, size_t count) {
    const uintptr_t base = info->dlpi_addr;
    const ElfW(Dyn)* dynamic = nullptr;
    uintptr_t relro_start = 0, relro_end = 0;
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type == PT_DYNAMIC)
            dynamic = reinterpret_cast<const ElfW(Dyn)*>(base + segment.p_vaddr);
        if (segment.p_type == PT_GNU_RELRO) {
            relro_start = base + segment.p_vaddr;
            relro_end = relro_start + segment.p_memsz;
        }
    }
    if (!dynamic) return false;
    const ElfW(Sym)* symbols = nullptr;
    const char* names = nullptr;
    const ElfW(Rela) * tables[2] = {nullptr, nullptr};
    size_t sizes[2] = {0, 0};
    bool plt_rela = true;
    for (const ElfW(Dyn)* d = dynamic; d->d_tag != DT_NULL; ++d) {
        switch (d->d_tag) {
            case DT_SYMTAB:
                symbols = reinterpret_cast<const ElfW(Sym)*>(dynamic_address(d, base));
                break;
            case DT_STRTAB:
                names = reinterpret_cast<const char*>(dynamic_address(d, base));
                break;
            case DT_JMPREL:
                tables[0] = reinterpret_cast<const ElfW(Rela)*>(dynamic_address(d, base));
                break;
            case DT_PLTRELSZ:
                sizes[0] = d->d_un.d_val;
                break;
            case DT_PLTREL:
                plt_rela = d->d_un.d_val == DT_RELA;
                break;
            case DT_RELA:
                tables[1] = reinterpret_cast<const ElfW(Rela)*>(dynamic_address(d, base));
                break;
            case DT_RELASZ:
                sizes[1] = d->d_un.d_val;
                break;
            default:
                break;
        }
    }
    if (!symbols || !names || !plt_rela) return false;
    const long page = ::sysconf(_SC_PAGESIZE);
    for (int t = 0; t < 2; ++t) {
        for (size_t i = 0; tables[t] && i < sizes[t] / sizeof(ElfW(Rela)); ++i) {
            const ElfW(Rela)& r = tables[t][i];
            const auto type = ELF64_R_TYPE(r.r_info);
            if (type != jump_slot && type != global_data) continue;
            guarded_import* import = nullptr;
            for (size_t k = 0; k < count && !import; ++k)
                if (std::strcmp(names + symbols[ELF64_R_SYM(r.r_info)].st_name, imports[k].name) == 0)
                    import = &imports[k];
            if (!import) continue;
            auto** slot = reinterpret_cast<void**>(base + r.r_offset);
            const auto address = reinterpret_cast<uintptr_t>(slot);
            void* const page_start = reinterpret_cast<void*>(address & ~static_cast<uintptr_t>(page - 1));
            const bool read_only = address >= relro_start && address < relro_end;
            if (read_only && ::mprotect(page_start, static_cast<size_t>(page), PROT_READ | PROT_WRITE) != 0)
                return false;
            if (import->original->load()) __atomic_store_n(slot, import->guard, __ATOMIC_RELEASE);
            if (read_only) ::mprotect(page_start, static_cast<size_t>(page), PROT_READ);
            import->redirected = import->original->load() != nullptr;
        }
    }
    return true;
}

int redirect_library_imports(dl_phdr_info* info, size_t, void* data) {
    auto& result = *static_cast<redirect*>(data);
    if (!info->dlpi_name || !std::strstr(info->dlpi_name, "/libaria2.so")) return 0;
    result.found = true;
    // What the library's own calls reach: the first definition in the
    // process's global scope, the C library's unless something preloaded
    // stands in front of it.
    void* expected = nullptr;
    library_open.compare_exchange_strong(expected, ::dlsym(RTLD_DEFAULT, "open"));
    expected = nullptr;
    library_unlink.compare_exchange_strong(expected, ::dlsym(RTLD_DEFAULT, "unlink"));
    guarded_import imports[] = {
        {"open", reinterpret_cast<void*>(&guarded_open), &library_open, false},
        {"unlink", reinterpret_cast<void*>(&guarded_unlink), &library_unlink, false},
    };
    result.done = redirect_imports(info, imports, std::size(imports));
    result.opens = imports[0].redirected && library_open.load() != nullptr;
    result.unlinks = imports[1].redirected && library_unlink.load() != nullptr;
    return 1;
}
#endif

// Once per process, the library's imports go through the guards: which of them do.
const redirect& guard_library_imports() {
    static const redirect guarded = [] {
        redirect result;
#if defined(__x86_64__) || defined(__aarch64__)
        ::dl_iterate_phdr(redirect_library_imports, &result);
#endif
        return result;
    }();
    return guarded;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int set_file_open_hook(file_open_fn fn, void* context) {
    return set_hook(fn, context, fn && guard_library_imports().done && guard_library_imports().opens);
}

extern "C" __attribute__((visibility("default"))) int set_file_unlink_hook(file_unlink_fn fn, void* context) {
    return set_hook(fn, context, fn && guard_library_imports().done && guard_library_imports().unlinks);
}
