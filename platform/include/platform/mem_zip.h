// A zip archive held in memory, read entry by entry. The one reader of the
// tree for archives in memory (the setup programs' payload, the skins).
//
// It trusts nothing in the archive: names are bounded and always terminated,
// a name of kMemZipNameLimit bytes or more is refused, and an entry's data is
// read with a bound and must come to exactly the size its header gives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Names of this many bytes or more are refused.
inline constexpr std::size_t kMemZipNameLimit = 4096;

// Results: 0 (UNZ_OK) or the zip library's own negative codes; an archive that
// lies about itself (over-long or NUL-bearing name, data that differs from the
// size in its header, more than the caller's bound) is UNZ_BADZIPFILE.
inline constexpr int kMemZipEndOfList = -100;   // UNZ_END_OF_LIST_OF_FILE
inline constexpr int kMemZipBadArchive = -103;  // UNZ_BADZIPFILE

struct mem_zip_entry {
    std::string name;        // as stored: no NUL inside, shorter than kMemZipNameLimit
    std::uint64_t size = 0;  // uncompressed size the header claims
    bool made_on_unix = false;
    unsigned mode = 0;  // the Unix mode from the external attributes, when made on Unix
};

class mem_zip_reader {
public:
    // Nothing when the bytes are no readable zip. The bytes must outlive the reader.
    static std::unique_ptr<mem_zip_reader> open(const void* data, std::size_t size);
    ~mem_zip_reader();
    mem_zip_reader(const mem_zip_reader&) = delete;
    mem_zip_reader& operator=(const mem_zip_reader&) = delete;

    // Entries as the central directory counts them.
    std::uint64_t entry_count() const;
    // Moves to the first or the next entry; kMemZipEndOfList after the last.
    int first();
    int next();
    // The current entry's header.
    int current(mem_zip_entry& entry);
    // Streams the current entry's data to `sink` (false from it stops with
    // kMemZipBadArchive); refuses an entry whose header claims more than
    // `limit` bytes, and fails when the data differs from the header's size or
    // its checksum.
    int read_current(const std::function<bool(const char*, std::size_t)>& sink, std::uint64_t limit);
    // The current entry's data as a string, with the same checks.
    std::optional<std::string> read_current(std::uint64_t limit);

private:
    struct state;
    explicit mem_zip_reader(std::unique_ptr<state> s);
    std::unique_ptr<state> s_;
};

// One entry of an archive in memory, found by its exact name; nothing when it
// is missing, larger than `limit` or unreadable.
std::optional<std::string> read_mem_zip_entry(const void* data, std::size_t size, std::string_view name,
                                              std::uint64_t limit);

}  // namespace platform
