// A mutation fuzzer over seed archives for every reader of archives in memory:
// the shared reader itself, the skin archive and the installer's extraction.
// It is deterministic (a fixed seed) so a failure repeats; VELTRA_FUZZ_RUNS
// and VELTRA_FUZZ_SEED run it longer or elsewhere. Memory faults show under
// the sanitizer presets; here every run also checks what a reader may promise.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "platform/mem_zip.h"
#include "setup/file_helpers.h"
#include "setup/zip_utils.h"
#include "setup_test_support.h"
#include "uikit/skin_source.h"

using namespace setup_test;

namespace {

std::vector<std::string> seeds() {
    std::string long_name;
    while (long_name.size() < 1100) long_name += "folder/";
    long_name += "x.xml";
    return {
        make_zip({{"CSetupWnd.xml", "<Window size=\"10,10\"/>"},
                  {"images/", "", 040755},
                  {"images/a.png", std::string(3000, 'p')}}),
        make_zip({{"Veltra_Cloud", "#!/bin/sh\nexit 0\n", 0100755}, {"Skins/LoginWnd.xml", "<Window/>"}}),
        make_zip({{long_name, "deep"}, {"empty", ""}}),
        make_zip({}),
    };
}

// One input through every reader; returns what failed, empty when all held.
std::string run_one(const std::string& bytes, const std::string& scratch) {
    if (auto reader = platform::mem_zip_reader::open(bytes.data(), bytes.size())) {
        for (std::uint64_t i = 0; i < reader->entry_count() && i < 64; ++i) {
            if ((i == 0 ? reader->first() : reader->next()) != 0) break;
            platform::mem_zip_entry entry;
            if (reader->current(entry) != 0) continue;
            if (entry.name.size() >= platform::kMemZipNameLimit) return "an over-long name was given out";
            if (entry.name.find('\0') != std::string::npos) return "a name with NUL was given out";
            if (auto data = reader->read_current(1 << 20); data && data->size() != entry.size)
                return "data differs from the header's size";
        }
    }
    uikit::zip_skin_source(bytes);
    MemZipEntryPaths(bytes.data(), bytes.size());
    const std::string target = scratch + "/target/";
    ExtractMemZipToDir(bytes.data(), bytes.size(), target);
    for (const auto& path : tree(scratch)) {
        if (path.rfind("target/", 0) != 0) return "wrote outside the target: " + path;
    }
    ForceDeleteDirectory(target);
    return {};
}

std::string mutate(std::string bytes, std::mt19937& rng) {
    auto pick = [&](std::size_t n) {
        return n ? std::uniform_int_distribution<std::size_t>(0, n - 1)(rng) : 0;
    };
    static const std::uint32_t boundaries[] = {
        0,      1,      0x7f,    0x80,       0xff,        0x3ff,       0x400,       0xfff,
        0x1000, 0xffff, 0x10000, 0x7fffffff, 0xffffffffu, 0xfffffff0u, 0x80000000u, 0x1001};
    const int steps = 1 + static_cast<int>(pick(4));
    for (int s = 0; s < steps && !bytes.empty(); ++s) {
        switch (pick(6)) {
            case 0:  // flip a bit
                bytes[pick(bytes.size())] ^= static_cast<char>(1 << pick(8));
                break;
            case 1:  // a random byte
                bytes[pick(bytes.size())] = static_cast<char>(pick(256));
                break;
            case 2: {  // a boundary value as a 16- or 32-bit field
                const std::uint32_t v = boundaries[pick(std::size(boundaries))];
                const std::size_t width = pick(2) ? 4 : 2;
                if (bytes.size() < width) break;
                const std::size_t at = pick(bytes.size() - width + 1);
                for (std::size_t i = 0; i < width; ++i)
                    bytes[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
                break;
            }
            case 3:  // cut
                bytes.resize(pick(bytes.size() + 1));
                break;
            case 4: {  // repeat a piece
                const std::size_t from = pick(bytes.size());
                const std::size_t len = std::min<std::size_t>(pick(64) + 1, bytes.size() - from);
                bytes.insert(pick(bytes.size() + 1), bytes.substr(from, len));
                break;
            }
            default: {  // remove a piece
                const std::size_t from = pick(bytes.size());
                bytes.erase(from, pick(32) + 1);
                break;
            }
        }
    }
    return bytes;
}

long env_number(const char* name, long fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::strtol(v, nullptr, 10) : fallback;
}

}  // namespace

TEST(zip_fuzz, mutated_archives_keep_every_reader_in_bounds) {
    const auto corpus = seeds();
    // Extraction runs thousands of times: on a memory file system where there is one.
    struct shm_dir {
        std::string path;
        ~shm_dir() {
            if (!path.empty()) ForceDeleteDirectory(path);
        }
    } shm;
    char pattern[] = "/dev/shm/veltra_zip_fuzz_XXXXXX";
    if (const char* made = ::mkdtemp(pattern)) shm.path = made;
    temp_dir fallback;
    const std::string scratch = shm.path.empty() ? fallback.path : shm.path;
    for (const auto& seed : corpus) ASSERT_EQ(run_one(seed, scratch), "");
    std::mt19937 rng(static_cast<std::uint32_t>(env_number("VELTRA_FUZZ_SEED", 20261214)));
    const long runs = env_number("VELTRA_FUZZ_RUNS", 2000);
    for (long i = 0; i < runs; ++i) {
        const std::string input = mutate(corpus[i % corpus.size()], rng);
        const std::string failure = run_one(input, scratch);
        ASSERT_EQ(failure, "") << "run " << i;
    }
}
