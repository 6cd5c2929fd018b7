/*
 * Reads and rewrites resources appended to an executable. The layout is the program bytes, then
 * the resource blobs, then a text index of lines "type id offset size sha256", then a 32-byte
 * footer. The footer holds a 16-byte magic, then the index offset and index size as little-endian
 * 64-bit values. program_payload::open maps a file and parses the index, and resource returns
 * hash-checked blobs. set_payload_resource writes a copy with one resource added or replaced and
 * renames it over the target.
 */
#include "setup/payload.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <sstream>

namespace setup {
namespace {

constexpr char kMagic[] = "VELTRAPAYLOAD001";
constexpr std::size_t kMagicSize = 16;
constexpr std::size_t kFooterSize = 32;

// p[0] is the lowest byte, so bytes 01 02 00 00 00 00 00 00 give 0x0201 = 513.
std::uint64_t read_le64(const char* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
    return v;
}

void put_le64(std::string& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// Reads the index of a mapped file; false for a damaged one (no payload then).
bool parse_index(std::string_view file, std::vector<payload_entry>& entries, std::uint64_t& program_size) {
    program_size = file.size();
    // Without a valid footer the whole file counts as program, with no entries and no error.
    if (file.size() < kFooterSize) return true;
    const char* footer = file.data() + file.size() - kFooterSize;
    if (std::memcmp(footer, kMagic, kMagicSize) != 0) return true;
    const std::uint64_t index_offset = read_le64(footer + 16);
    const std::uint64_t index_size = read_le64(footer + 24);
    const std::uint64_t limit = file.size() - kFooterSize;
    // Written as subtractions so offset + size cannot overflow; e.g. a 1000-byte file has limit
    // 968, so offset 900 allows a size of at most 68.
    if (index_offset > limit || index_size > limit - index_offset) return false;
    std::istringstream lines(std::string(file.substr(index_offset, index_size)));
    std::string line;
    std::uint64_t first = index_offset;
    while (std::getline(lines, line)) {
        payload_entry e;
        std::istringstream fields(line);
        if (!(fields >> e.type >> e.id >> e.offset >> e.size >> e.sha256)) return false;
        // Each blob must end at or before the index, and its hash must have the 64 characters that
        // sha256_hex produces.
        if (e.offset > index_offset || e.size > index_offset - e.offset || e.sha256.size() != 64)
            return false;
        first = std::min(first, e.offset);
        entries.push_back(std::move(e));
    }
    // The program ends where the first blob begins; with an empty index that is the index offset
    // itself.
    program_size = first;
    return true;
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
    static const char hex[] = "0123456789abcdef";
    std::string out;
    // Lowercase hex, two characters per byte (0xa7 gives "a7"), so a 32-byte SHA-256 digest gives
    // 64 characters.
    for (unsigned i = 0; i < len; ++i) {
        out.push_back(hex[digest[i] >> 4]);
        out.push_back(hex[digest[i] & 15]);
    }
    return out;
}

std::unique_ptr<program_payload> program_payload::open(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return nullptr;
    }
    std::unique_ptr<program_payload> p(new program_payload());
    p->size_ = static_cast<std::size_t>(st.st_size);
    // A zero-length mmap fails, so an empty file is not mapped at all.
    if (p->size_ > 0) {
        void* map = ::mmap(nullptr, p->size_, PROT_READ, MAP_PRIVATE, fd, 0);
        if (map == MAP_FAILED) {
            ::close(fd);
            return nullptr;
        }
        p->data_ = static_cast<const char*>(map);
    }
    ::close(fd);
    // A damaged index drops every entry and counts the whole file as program, so resource then
    // reports ENOENT.
    if (!parse_index(p->bytes(), p->entries_, p->program_size_)) {
        p->entries_.clear();
        p->program_size_ = p->size_;
    }
    return p;
}

program_payload::~program_payload() {
    if (data_) ::munmap(const_cast<char*>(data_), size_);
}

std::optional<std::string_view> program_payload::resource(std::string_view type, unsigned id,
                                                          int* error) const {
    for (const auto& e : entries_) {
        // The first entry matching both type and id wins, and its hash is recomputed on every
        // call.
        if (e.type != type || e.id != id) continue;
        std::string_view bytes = this->bytes().substr(e.offset, e.size);
        if (sha256_hex(bytes) != e.sha256) {
            if (error) *error = EBADMSG;
            return std::nullopt;
        }
        if (error) *error = 0;
        return bytes;
    }
    if (error) *error = ENOENT;
    return std::nullopt;
}

const program_payload* own_payload() {
    static std::once_flag once;
    static std::unique_ptr<program_payload> payload;
    // Opened once per process; if opening fails the result stays null and is not retried.
    std::call_once(once, [] { payload = program_payload::open("/proc/self/exe"); });
    return payload.get();
}

int set_payload_resource(const std::string& target, std::string_view type, unsigned id,
                         std::string_view bytes) {
    // The index is split on whitespace, so such a type could not be read back.
    if (type.empty() || type.find_first_of(" \t\n") != std::string_view::npos) return EINVAL;
    auto current = program_payload::open(target);
    if (!current) return errno ? errno : EIO;
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0) return errno;

    const std::string temp = target + ".payload-tmp";
    // The copy keeps the target's permission bits, so a replaced executable stays executable.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 07777);
    if (fd < 0) return errno;
    int failure = 0;
    std::uint64_t written = 0;
    auto put = [&](std::string_view data) {
        while (!failure && !data.empty()) {
            ssize_t n = ::write(fd, data.data(), data.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                failure = errno;
                return;
            }
            data.remove_prefix(static_cast<std::size_t>(n));
            written += static_cast<std::uint64_t>(n);
        }
    };
    // Only the program part is copied here; kept blobs are written again below at new offsets
    // taken from written.
    put(current->bytes().substr(0, current->program_size()));
    std::string index;
    auto add = [&](std::string_view t, unsigned rid, std::string_view data, const std::string& sum) {
        const std::uint64_t offset = written;
        put(data);
        index += std::string(t) + " " + std::to_string(rid) + " " + std::to_string(offset) + " " +
                 std::to_string(data.size()) + " " + sum + "\n";
    };
    // Every entry with the same type and id is dropped and replaced by the new one at the end.
    for (const auto& e : current->entries())
        if (e.type != type || e.id != id)
            add(e.type, e.id, current->bytes().substr(e.offset, e.size), e.sha256);
    add(type, id, bytes, sha256_hex(bytes));
    std::string footer(kMagic, kMagicSize);
    // The index starts right after the last blob, which is the byte count written so far.
    put_le64(footer, written);
    put_le64(footer, index.size());
    put(index);
    put(footer);
    current.reset();
    if (!failure && ::fsync(fd) != 0) failure = errno;
    if (::close(fd) != 0 && !failure) failure = errno;
    // Data is synced and closed before the rename, so the target is only ever swapped for a
    // complete file. On any failure the temporary is removed and the target is left as it was.
    // Returns 0 or an errno value.
    if (!failure && ::rename(temp.c_str(), target.c_str()) != 0) failure = errno;
    if (failure) ::unlink(temp.c_str());
    return failure;
}

}  // namespace setup
