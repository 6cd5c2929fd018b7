// The one reader of archives in memory, as the installer's extraction and the
// skin archives use it, against archives that lie about themselves.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/mem_zip.h"
#include "setup/zip_utils.h"
#include "setup_test_support.h"
#include "uikit/skin_source.h"

using namespace setup_test;

namespace {

// Writes a 32-bit little-endian value at every header of the archive: the
// local header's uncompressed size (offset 22) and the central directory's (24).
std::string with_claimed_size(std::string zip, std::uint32_t size) {
    auto patch = [&](const char* signature, std::size_t offset) {
        for (auto at = zip.find(signature, 0, 4); at != std::string::npos;
             at = zip.find(signature, at + 4, 4))
            for (int i = 0; i < 4; ++i) zip[at + offset + i] = static_cast<char>((size >> (8 * i)) & 0xff);
    };
    patch("PK\x03\x04", 22);
    patch("PK\x01\x02", 24);
    return zip;
}

}  // namespace

TEST(zip_readers, names_are_bounded_and_terminated) {
    // Nested folders make a long name the file system still takes.
    std::string long_name;
    while (long_name.size() < 2000) long_name += "dddddddd/";
    long_name += "LoginWnd.xml";
    const std::string at_limit(platform::kMemZipNameLimit, 'n');
    const std::string over_limit(platform::kMemZipNameLimit + 300, 'n');

    // A name past the skin reader's old 1024 bytes is read whole.
    const std::string skin_zip = make_zip({{long_name, "<Window/>"}, {"a.xml", "<A/>"}});
    auto skin = uikit::zip_skin_source(skin_zip);
    ASSERT_NE(skin, nullptr);
    EXPECT_EQ(skin->read(long_name).value_or("<none>"), "<Window/>");
    EXPECT_EQ(skin->read("a.xml").value_or("<none>"), "<A/>");
    temp_dir out;
    ASSERT_EQ(ExtractMemZipToDir(skin_zip.data(), skin_zip.size(), out.path + "/t/"), 0);
    EXPECT_EQ(read_file(out.path + "/t/" + long_name), "<Window/>");

    // Names at the limit and over it are refused by every reader, and nothing is written.
    for (const auto& name : {at_limit, over_limit}) {
        const std::string zip = make_zip({{name, "x"}});
        auto reader = platform::mem_zip_reader::open(zip.data(), zip.size());
        ASSERT_NE(reader, nullptr);
        ASSERT_EQ(reader->first(), 0);
        platform::mem_zip_entry entry;
        EXPECT_EQ(reader->current(entry), platform::kMemZipBadArchive) << name.size();
        EXPECT_EQ(uikit::zip_skin_source(zip), nullptr) << name.size();
        EXPECT_FALSE(MemZipEntryPaths(zip.data(), zip.size()).has_value());
        temp_dir target;
        EXPECT_EQ(ExtractMemZipToDir(zip.data(), zip.size(), target.path + "/t/"),
                  platform::kMemZipBadArchive);
        EXPECT_TRUE(tree(target.path + "/t").empty()) << name.size();
    }
}

TEST(zip_readers, header_sizes_are_checked_against_the_data) {
    const std::string content(5000, 'c');
    const std::string honest = make_zip({{"LoginWnd.xml", content}});
    struct lie {
        const char* what;
        std::uint32_t size;
    };
    for (const lie& l : {lie{"more than the data", 9000}, lie{"less than the data", 100}, lie{"nothing", 0},
                         lie{"near 4 GiB", 0xfffffff0u}}) {
        const std::string zip = with_claimed_size(honest, l.size);
        EXPECT_EQ(uikit::zip_skin_source(zip), nullptr) << l.what;
        EXPECT_FALSE(platform::read_mem_zip_entry(zip.data(), zip.size(), "LoginWnd.xml", 1 << 20)) << l.what;
        temp_dir target;
        EXPECT_NE(ExtractMemZipToDir(zip.data(), zip.size(), target.path + "/t/"), 0) << l.what;
    }
    // The caller's bound holds even for an honest header.
    EXPECT_FALSE(platform::read_mem_zip_entry(honest.data(), honest.size(), "LoginWnd.xml", 4999));
    EXPECT_EQ(platform::read_mem_zip_entry(honest.data(), honest.size(), "LoginWnd.xml", 5000), content);
}
