/*
 * Reads entries of a zip archive held entirely in memory by giving minizip file callbacks that
 * serve reads and seeks from the caller's buffer. open wires these callbacks to a heap-held state
 * whose base stream minizip clones on each open, then caches the entry count. first, next and
 * current walk the entries, and read_current decompresses the selected one under size checks. The
 * caller's bytes are never copied, so they must stay alive and unchanged for the reader's whole
 * life.
 */
#include "platform/mem_zip.h"

#include <minizip/unzip.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace platform {

namespace {

// minizip reads the archive straight from the caller's bytes through these.
struct memory_stream {
    const char* data;
    std::uint64_t size;
    // Read position. mem_seek keeps it within [0, size], and mem_read reads nothing once it
    // reaches the end.
    std::uint64_t pos = 0;
};

// Each open gets its own heap cursor starting at 0 over the same bytes. The file name and mode are
// ignored, and mem_close deletes the cursor.
voidpf ZCALLBACK mem_open(voidpf opaque, const void*, int) {
    const auto* base = static_cast<const memory_stream*>(opaque);
    return new memory_stream{base->data, base->size};
}
uLong ZCALLBACK mem_read(voidpf, voidpf stream, void* buf, uLong size) {
    auto* s = static_cast<memory_stream*>(stream);
    // Example: with size 100 and pos 90, a request for 64 copies 10 bytes and returns 10. At the
    // end it returns 0.
    const std::uint64_t left = s->pos < s->size ? s->size - s->pos : 0;
    const auto n = static_cast<uLong>(std::min<std::uint64_t>(size, left));
    if (n) std::memcpy(buf, s->data + s->pos, n);
    s->pos += n;
    return n;
}
// Writing is refused by reporting zero bytes written.
uLong ZCALLBACK mem_write(voidpf, voidpf, const void*, uLong) {
    return 0;
}
ZPOS64_T ZCALLBACK mem_tell(voidpf, voidpf stream) {
    return static_cast<memory_stream*>(stream)->pos;
}
long ZCALLBACK mem_seek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    auto* s = static_cast<memory_stream*>(stream);
    const std::uint64_t base = origin == ZLIB_FILEFUNC_SEEK_SET   ? 0
                               : origin == ZLIB_FILEFUNC_SEEK_CUR ? s->pos
                                                                  : s->size;
    // Rejects any target past the end, and is written so the check cannot overflow. Example: with
    // size 100 and pos 90, SEEK_CUR by 20 fails because 90 > 100 - 20. From the end, only offset 0
    // fits.
    if (offset > s->size || base > s->size - offset) return -1;
    s->pos = base + offset;
    return 0;
}
int ZCALLBACK mem_close(voidpf, voidpf stream) {
    delete static_cast<memory_stream*>(stream);
    return 0;
}
int ZCALLBACK mem_error(voidpf, voidpf) {
    return 0;
}

}  // namespace

// Heap-allocated so the address of base, handed to minizip as opaque, stays fixed when the state
// is moved into the reader.
struct mem_zip_reader::state {
    memory_stream base;
    unzFile zip = nullptr;
    std::uint64_t entries = 0;
};

mem_zip_reader::mem_zip_reader(std::unique_ptr<state> s) : s_(std::move(s)) {}

mem_zip_reader::~mem_zip_reader() {
    if (s_->zip) unzClose(s_->zip);
}

std::unique_ptr<mem_zip_reader> mem_zip_reader::open(const void* data, std::size_t size) {
    auto s = std::make_unique<state>();
    s->base = {static_cast<const char*>(data), size};
    zlib_filefunc64_def funcs{};
    funcs.zopen64_file = mem_open;
    funcs.zread_file = mem_read;
    funcs.zwrite_file = mem_write;
    funcs.ztell64_file = mem_tell;
    funcs.zseek64_file = mem_seek;
    funcs.zclose_file = mem_close;
    funcs.zerror_file = mem_error;
    funcs.opaque = &s->base;
    // The name only reaches mem_open, which ignores it.
    s->zip = unzOpen2_64("memory", &funcs);
    if (!s->zip) return nullptr;
    unz_global_info64 global{};
    // The handle is closed here because no reader exists yet whose destructor would close it.
    if (unzGetGlobalInfo64(s->zip, &global) != UNZ_OK) {
        unzClose(s->zip);
        return nullptr;
    }
    s->entries = global.number_entry;
    return std::unique_ptr<mem_zip_reader>(new mem_zip_reader(std::move(s)));
}

std::uint64_t mem_zip_reader::entry_count() const {
    return s_->entries;
}

int mem_zip_reader::first() {
    return unzGoToFirstFile(s_->zip);
}

int mem_zip_reader::next() {
    return unzGoToNextFile(s_->zip);
}

int mem_zip_reader::current(mem_zip_entry& entry) {
    unz_file_info64 info{};
    // One byte more than any accepted name: minizip terminates the name only
    // when it is shorter than the buffer, so a name that fills it is refused.
    std::vector<char> name(kMemZipNameLimit + 1, '\0');
    const int r = unzGetCurrentFileInfo64(s_->zip, &info, name.data(), static_cast<uLong>(name.size()),
                                          nullptr, 0, nullptr, 0);
    if (r != UNZ_OK) return r;
    // Names of kMemZipNameLimit bytes or more are refused, including any that minizip cut short. A
    // name with an embedded NUL is refused too, so a stored name can never equal a shorter one.
    if (info.size_filename >= kMemZipNameLimit) return kMemZipBadArchive;
    const std::string_view text(name.data(), info.size_filename);
    if (text.find('\0') != std::string_view::npos) return kMemZipBadArchive;
    entry.name.assign(text);
    entry.size = info.uncompressed_size;
    // The high byte of the version-made-by field names the creating system, and 3 is Unix in the
    // zip format. Only then do the high 16 bits of the external attributes hold a Unix mode;
    // otherwise mode is 0.
    entry.made_on_unix = (info.version >> 8) == 3;
    entry.mode = entry.made_on_unix ? static_cast<unsigned>(info.external_fa >> 16) : 0;
    return UNZ_OK;
}

int mem_zip_reader::read_current(const std::function<bool(const char*, std::size_t)>& sink,
                                 std::uint64_t limit) {
    unz_file_info64 info{};
    int r = unzGetCurrentFileInfo64(s_->zip, &info, nullptr, 0, nullptr, 0, nullptr, 0);
    if (r != UNZ_OK) return r;
    // The declared size is checked against limit before any decompression, and is enforced again
    // while reading.
    if (info.uncompressed_size > limit) return kMemZipBadArchive;
    r = unzOpenCurrentFile(s_->zip);
    if (r != UNZ_OK) return r;
    std::vector<char> buffer(1 << 16);
    std::uint64_t total = 0;
    int result = UNZ_OK;
    while (true) {
        const int n = unzReadCurrentFile(s_->zip, buffer.data(), static_cast<unsigned>(buffer.size()));
        if (n < 0) {
            result = n;
            break;
        }
        if (n == 0) break;
        total += static_cast<std::uint64_t>(n);
        // Output beyond the declared size, or a sink that returns false, ends the read as a bad
        // archive.
        if (total > info.uncompressed_size || !sink(buffer.data(), static_cast<std::size_t>(n))) {
            result = kMemZipBadArchive;
            break;
        }
    }
    const int closed = unzCloseCurrentFile(s_->zip);  // UNZ_CRCERROR for damaged data
    // An opened entry is always closed. An entry shorter than declared is bad, and the close
    // result, such as a CRC error, counts only when everything else passed.
    if (result == UNZ_OK && total != info.uncompressed_size) result = kMemZipBadArchive;
    if (result == UNZ_OK) result = closed;
    return result;
}

std::optional<std::string> mem_zip_reader::read_current(std::uint64_t limit) {
    std::string bytes;
    const int r = read_current(
        [&](const char* data, std::size_t n) {
            bytes.append(data, n);
            return true;
        },
        limit);
    // Any failure discards the bytes collected so far.
    if (r != UNZ_OK) return std::nullopt;
    return bytes;
}

std::optional<std::string> read_mem_zip_entry(const void* data, std::size_t size, std::string_view name,
                                              std::uint64_t limit) {
    auto zip = mem_zip_reader::open(data, size);
    if (!zip) return std::nullopt;
    for (int r = zip->first(); r == UNZ_OK; r = zip->next()) {
        mem_zip_entry entry;
        // An unreadable entry header ends the search instead of being skipped. The first entry
        // whose name matches byte for byte is read, and an archive without one yields nullopt.
        if (zip->current(entry) != UNZ_OK) return std::nullopt;
        if (entry.name == name) return zip->read_current(limit);
    }
    return std::nullopt;
}

}  // namespace platform
