/*
 * Computes MD5 digests through OpenSSL's EVP interface, returned as 16 raw bytes or 32 lowercase
 * hex characters, with an empty string or false meaning failure. A whole file is read in 4 MiB
 * pieces, with an optional pause callback between pieces that can also abort the digest. A sampled
 * digest instead hashes 512 blocks spread across the file. The path variants open only regular
 * files and return md5_of_nothing for an empty file, because the descriptor-level digests fail on
 * size zero.
 */
#include "runtime/md5.h"

#include "fd_guard.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Each piece read while hashing a whole file is 4 MiB.
constexpr std::size_t whole_file_piece = 4 * 1024 * 1024;
constexpr std::size_t sample_block = 8192;
// A sampled digest reads 512 blocks of 8 KiB each.
constexpr int sample_count = 512;

struct md_ctx_deleter {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using md_ctx = std::unique_ptr<EVP_MD_CTX, md_ctx_deleter>;

// Returns null when the context cannot be allocated or MD5 cannot be initialised.
md_ctx new_md5() {
    md_ctx ctx(EVP_MD_CTX_new());
    if (ctx && EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1) ctx.reset();
    return ctx;
}

bool finish(EVP_MD_CTX* ctx, unsigned char out[16]) {
    unsigned int len = 0;
    // A digest of any length other than 16 counts as failure.
    return EVP_DigestFinal_ex(ctx, out, &len) == 1 && len == 16;
}

std::string to_hex(const unsigned char digest[16]) {
    static const char hex[] = "0123456789abcdef";
    std::string out(32, '0');
    for (int i = 0; i < 16; ++i) {
        // The high nibble comes first, so the byte 0xA7 becomes "a7".
        out[2 * i] = hex[digest[i] >> 4];
        out[2 * i + 1] = hex[digest[i] & 0x0F];
    }
    return out;
}

// Returns -1 for a negative descriptor or a failed fstat.
int64_t file_size(int fd) {
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) return -1;
    return st.st_size;
}

// Retries reads interrupted by signals and stops early at end of file, so a short count means the
// file ended. Any other error gives -1.
ssize_t read_fully(int fd, unsigned char* buf, std::size_t want) {
    std::size_t got = 0;
    while (got < want) {
        ssize_t n = ::read(fd, buf + got, want - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

}  // namespace

bool md5_bytes(const void* data, std::size_t length, unsigned char out[16]) {
    md_ctx ctx = new_md5();
    if (!ctx) return false;
    // A zero length skips the update and yields the digest of no input.
    if (length > 0 && EVP_DigestUpdate(ctx.get(), data, length) != 1) return false;
    return finish(ctx.get(), out);
}

std::string md5_string(std::string_view text) {
    // Empty text gives an empty string, not the digest of no input.
    if (text.empty()) return {};
    unsigned char digest[16];
    if (!md5_bytes(text.data(), text.size(), digest)) return {};
    return to_hex(digest);
}

bool md5_file(int fd, unsigned char out[16], bool paced) {
    // An empty md5_pause tests false, so no pause is made. The paced form sleeps 100 ms after each
    // piece and never aborts.
    if (!paced) return md5_file_with_pause(fd, out, md5_pause{});
    return md5_file_with_pause(fd, out, [](std::chrono::milliseconds pause) {
        std::this_thread::sleep_for(pause);
        return true;
    });
}

bool md5_file_with_pause(int fd, unsigned char out[16], const md5_pause& pause) {
    const int64_t size = file_size(fd);
    // Size zero fails here, and reading starts at the descriptor's current offset.
    if (size <= 0) return false;
    md_ctx ctx = new_md5();
    if (!ctx) return false;
    std::vector<unsigned char> buf;
    try {
        buf.resize(whole_file_piece);
    } catch (...) {
        return false;
    }
    int64_t total = 0;
    // The loop stops once at least the measured size is hashed. A file that grew meanwhile may add
    // up to one piece's extra bytes to the digest.
    while (total < size) {
        ssize_t n = read_fully(fd, buf.data(), buf.size());
        // A failed read, or a file that ended before the size measured at the
        // start, fails the digest instead of reading on without end.
        if (n <= 0) return false;
        if (EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<std::size_t>(n)) != 1) return false;
        total += n;
        // A pause that returns false aborts the digest.
        if (pause && !pause(std::chrono::milliseconds(100))) return false;
    }
    return finish(ctx.get(), out);
}

bool md5_file_sample(int fd, unsigned char out[16]) {
    const int64_t size = file_size(fd);
    if (size <= 0) return false;
    md_ctx ctx = new_md5();
    if (!ctx) return false;
    unsigned char buf[sample_block];
    // For a 1 MiB file, step is 2048, so the 8 KiB blocks overlap, and the last block starts at
    // 1048576 - 8192.
    const int64_t step = size / sample_count;
    for (int i = 0; i < sample_count; ++i) {
        const int64_t offset = i < sample_count - 1 ? i * step : size - static_cast<int64_t>(sample_block);
        if (offset < 0) continue;  // a file smaller than one block skips the aligned last read
        ssize_t n = ::pread(fd, buf, sample_block, offset);
        // pread leaves the file offset unchanged. Failed or empty reads are skipped, and a short
        // block is hashed as far as it goes.
        if (n <= 0) continue;
        if (EVP_DigestUpdate(ctx.get(), buf, static_cast<std::size_t>(n)) != 1) return false;
    }
    return finish(ctx.get(), out);
}

std::string md5_file_handle_hex(int fd, int mode, bool paced) {
    if (fd < 0) return {};
    unsigned char digest[16];
    bool ok = false;
    // Mode 0 hashes the whole file and mode 1 samples it. Any other mode gives an empty string.
    if (mode == 0) {
        ok = md5_file(fd, digest, paced);
    } else if (mode == 1) {
        ok = md5_file_sample(fd, digest);
    }
    return ok ? to_hex(digest) : std::string();
}

std::string md5_file_handle_whole(int fd, const md5_pause& pause) {
    // Rewinds the descriptor to the start, so an earlier read on it does not shorten the digest.
    if (fd < 0 || ::lseek(fd, 0, SEEK_SET) != 0) return {};
    const int64_t size = file_size(fd);
    if (size < 0) return {};
    if (size == 0) return md5_of_nothing;
    unsigned char digest[16];
    return md5_file_with_pause(fd, digest, pause) ? to_hex(digest) : std::string();
}

namespace {

// A regular file opened for reading; -1 otherwise. A folder or a device is
// not a file to hash, and a named pipe must not block the open.
int open_regular_file(const std::string& path) {
    if (path.empty()) return -1;
    // O_NONBLOCK keeps the open from waiting on a named pipe. The type check right after rejects
    // it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Opens the path and digests a non-empty file with hash; an empty file is md5_of_nothing.
template <typename Hash>
std::string md5_of_path(const std::string& path, Hash&& hash) {
    // fd_guard owns the descriptor for the rest of the call.
    fd_guard file{open_regular_file(path)};
    if (file.fd < 0) return {};
    const int64_t size = file_size(file.fd);
    if (size < 0) return {};
    if (size == 0) return md5_of_nothing;
    return hash(file.fd);
}

}  // namespace

std::string md5_file_path(const std::string& path, bool paced) {
    return md5_of_path(path, [&](int fd) { return md5_file_handle_hex(fd, 0, paced); });
}

std::string md5_file_path_with_pause(const std::string& path, const md5_pause& pause) {
    return md5_of_path(path, [&](int fd) {
        unsigned char digest[16];
        return md5_file_with_pause(fd, digest, pause) ? to_hex(digest) : std::string();
    });
}

std::string md5_file_path_sampled(const std::string& path) {
    // The paced flag has no effect in sample mode.
    return md5_of_path(path, [](int fd) { return md5_file_handle_hex(fd, 1, true); });
}

std::string md5_file_path_in_memory(const std::string& path) {
    try {
        fd_guard file{open_regular_file(path)};
        if (file.fd < 0) return {};
        const int64_t size = file_size(file.fd);
        if (size < 0) return {};
        if (size == 0) return md5_of_nothing;
        // Not zero-filled first: the read overwrites every byte.
        const auto length = static_cast<std::size_t>(size);
        // A size too large to allocate throws, and the catch below turns that into an empty
        // result.
        auto data = std::make_unique_for_overwrite<unsigned char[]>(length);
        // The read must return exactly the measured size. A file that shrank in the meantime
        // fails.
        if (read_fully(file.fd, data.get(), length) != size) return {};
        return md5_string(std::string_view(reinterpret_cast<const char*>(data.get()), length));
    } catch (...) {
        return {};  // a file too large to hold
    }
}
