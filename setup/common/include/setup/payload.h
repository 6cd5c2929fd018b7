// Data carried at the end of a program file: the stand-in for resources held
// in an executable. Layout: the program's own bytes, then each resource's
// bytes, then a text index with one line per resource
//   "<type> <id> <offset> <size> <sha256 hex>\n"
// and a 32-byte footer: "VELTRAPAYLOAD001", the index offset and its size
// (both 64-bit little endian). The loader ignores what follows the ELF image.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace setup {

struct payload_entry {
    std::string type;
    unsigned id = 0;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::string sha256;  // lower-case hex of the bytes
};

// A program file mapped for reading, with its payload index.
class program_payload {
public:
    // Nothing when the file cannot be read. A file without payload has no entries.
    static std::unique_ptr<program_payload> open(const std::string& path);
    ~program_payload();
    program_payload(const program_payload&) = delete;
    program_payload& operator=(const program_payload&) = delete;

    const std::vector<payload_entry>& entries() const { return entries_; }
    // Length of the program's own bytes, before any payload.
    std::uint64_t program_size() const { return program_size_; }
    // The bytes of a resource once their checksum matched. error: ENOENT when
    // there is no such resource, EBADMSG when the bytes do not match.
    std::optional<std::string_view> resource(std::string_view type, unsigned id, int* error = nullptr) const;
    std::string_view bytes() const { return {data_, size_}; }

private:
    program_payload() = default;
    const char* data_ = nullptr;
    std::size_t size_ = 0;
    std::uint64_t program_size_ = 0;
    std::vector<payload_entry> entries_;
};

// The running program's payload (mapped once, kept for the process).
const program_payload* own_payload();

std::string sha256_hex(std::string_view bytes);

// Rewrites `target` with the resource (type, id) set to `bytes`, keeping the
// program and its other resources; replaced atomically, mode kept. errno on failure.
int set_payload_resource(const std::string& target, std::string_view type, unsigned id,
                         std::string_view bytes);

}  // namespace setup
