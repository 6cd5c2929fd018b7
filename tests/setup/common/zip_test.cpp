// The zip layer and the payload appended to programs.
#include <gtest/gtest.h>
#include <minizip/unzip.h>
#include <sys/stat.h>

#include "setup/payload.h"
#include "setup/zip_utils.h"
#include "setup_test_support.h"

using namespace setup_test;

namespace {

// Lists the entry names in the order the archive stores them, so the comparisons below also check
// the order the packer wrote. An archive minizip cannot open gives an empty list, just like an
// archive with no entries.
std::vector<std::string> entry_names(const std::string& zip_path) {
    std::vector<std::string> names;
    unzFile zip = unzOpen64(zip_path.c_str());
    if (!zip) return names;
    // The loop ends on the first non-OK result, which is either the end of the list or a read
    // error.
    for (int r = unzGoToFirstFile(zip); r == UNZ_OK; r = unzGoToNextFile(zip)) {
        char name[512];
        // Only the name is asked for. The info struct, extra field and comment pointers are null.
        unzGetCurrentFileInfo64(zip, nullptr, name, sizeof name, nullptr, 0, nullptr, 0);
        names.push_back(name);
    }
    unzClose(zip);
    return names;
}

}  // namespace

TEST(zip, a_folder_packed_and_extracted_from_memory_comes_back_with_its_modes) {
    temp_dir src, out;
    write_file(src.path + "/b.txt", "second");
    // The file is 300000 bytes plus "end", so a copy that is cut short differs at its tail. Mode
    // 0755 checks that permission bits survive packing and extraction.
    write_file(src.path + "/a.bin", std::string(300000, 'x') + "end", 0755);
    ::mkdir((src.path + "/sub").c_str(), 0755);
    write_file(src.path + "/sub/c.txt", "inner");
    ::mkdir((src.path + "/sub/empty").c_str(), 0755);

    // The source ends in a slash and entry names are relative to it. "made" does not exist yet, so
    // success here means the packer creates its output folder.
    ASSERT_EQ(ZipUtils::CompressDirToZip(src.path + "/", "p.zip", out.path + "/made"), 0);
    // Folders get their own entries ending in "/", including the empty one, and each comes before
    // the files inside it.
    EXPECT_EQ(entry_names(out.path + "/made/p.zip"),
              (std::vector<std::string>{"a.bin", "b.txt", "sub/", "sub/c.txt", "sub/empty/"}));

    const std::string bytes = read_file(out.path + "/made/p.zip");
    // Neither "new" nor "deeper" exists, so extraction has to create every missing folder on the
    // path.
    const std::string target = out.path + "/new/deeper/";  // made on the way
    ASSERT_EQ(ExtractMemZipToDir(bytes.data(), bytes.size(), target), 0);
    // tree gives relative paths with folders ending in "/", the same form as the entry names.
    EXPECT_EQ(tree(target), (std::vector<std::string>{"a.bin", "b.txt", "sub/", "sub/c.txt", "sub/empty/"}));
    EXPECT_EQ(read_file(target + "a.bin"), read_file(src.path + "/a.bin"));
    EXPECT_EQ(read_file(target + "sub/c.txt"), "inner");
    struct stat st {};
    ::stat((target + "a.bin").c_str(), &st);
    // The mask keeps only the permission bits and drops the file-type bits from st_mode.
    EXPECT_EQ(st.st_mode & 0777, 0755u);

    // The file form gives the same, and a prefix goes in front of every name.
    temp_dir again;
    EXPECT_EQ(ExtractZipToDir(out.path + "/made/p.zip", again.path + "/"), 0);
    EXPECT_EQ(tree(again.path), tree(target));
    // The prefix "pre" has no slash, yet the names become "pre/c.txt", so the packer adds the
    // separator. The packed folder's own name "sub" does not appear.
    ASSERT_EQ(ZipUtils::CompressDirToZip(src.path + "/sub/", "q.zip", out.path, "pre"), 0);
    EXPECT_EQ(entry_names(out.path + "/q.zip"), (std::vector<std::string>{"pre/c.txt", "pre/empty/"}));
}

TEST(zip, a_missing_source_gives_an_empty_archive_and_a_missing_archive_512) {
    temp_dir dir;
    // A source folder that does not exist still returns 0 and writes an archive with no entries.
    // The exists check tells this apart from no archive at all.
    ASSERT_EQ(ZipUtils::CompressDirToZip(dir.path + "/none/", "e.zip", dir.path), 0);
    EXPECT_TRUE(entry_names(dir.path + "/e.zip").empty());
    EXPECT_TRUE(exists(dir.path + "/e.zip"));
    EXPECT_EQ(ExtractZipToDir(dir.path + "/missing.zip", dir.path + "/t/"), kZipOpenFailed);
    const std::string junk = "not a zip at all";
    EXPECT_EQ(ExtractMemZipToDir(junk.data(), junk.size(), dir.path + "/t/"), kZipOpenFailed);
    write_file(dir.path + "/file", "x");
    // The target lies under a regular file, so it could not be made. The result is still
    // kZipOpenFailed, meaning an unreadable archive is reported as that.
    EXPECT_EQ(ExtractMemZipToDir(junk.data(), junk.size(), dir.path + "/file/t/"), kZipOpenFailed);
}

TEST(zip, hostile_entries_write_nothing_outside_the_target) {
    struct hostile {
        const char* what;
        std::vector<zip_entry> entries;
    };
    const std::vector<hostile> cases = {
        {"parent", {{"ok.txt", "fine"}, {"../evil.txt", "bad"}}},
        {"parent inside", {{"a/../../evil.txt", "bad"}}},
        {"backslash parent", {{"..\\evil.txt", "bad"}}},
        {"absolute", {{"/tmp/veltra_evil_absolute.txt", "bad"}}},
        {"drive", {{"C:\\evil.txt", "bad"}}},
        {"link", {{"link", "/", 0120777}, {"link/evil.txt", "bad"}}},
        {"link to a file", {{"passwd", "/etc/passwd", 0120777}}},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh outer folder, so any write outside the target shows up as a path
        // not starting with "target/".
        temp_dir outer;
        const std::string target = outer.path + "/target/";
        const std::string zip = make_zip(c.entries);
        // The whole extraction returns kZipEntryRefused. In the "parent" case "ok.txt" may already
        // be written, which is why the check below allows anything under target/.
        EXPECT_EQ(ExtractMemZipToDir(zip.data(), zip.size(), target), kZipEntryRefused) << c.what;
        // Only the target folder (and a harmless first entry inside it) exists.
        const auto all = tree(outer.path);
        // rfind with position 0 works as a starts-with test.
        for (const auto& p : all) EXPECT_EQ(p.rfind("target/", 0), 0u) << c.what << ": " << p;
        EXPECT_FALSE(exists("/tmp/veltra_evil_absolute.txt"));
        // Entries with mode 0120777 carry the symbolic-link type bits. Neither of those entries
        // may end up as a link in the target.
        EXPECT_FALSE(exists(target + "link")) << c.what;
        EXPECT_FALSE(exists(target + "passwd")) << c.what;
    }
    // A link already lying in the target is not followed by a later entry.
    temp_dir outer;
    ::mkdir((outer.path + "/target").c_str(), 0755);
    ::mkdir((outer.path + "/elsewhere").c_str(), 0755);
    // With this link in place, "sub/evil.txt" would land in "elsewhere" if the path were followed,
    // so that entry must be refused.
    ASSERT_EQ(::symlink((outer.path + "/elsewhere").c_str(), (outer.path + "/target/sub").c_str()), 0);
    // The link points at a file that does not exist yet. Writing through it would create
    // elsewhere/f.
    ASSERT_EQ(::symlink((outer.path + "/elsewhere/f").c_str(), (outer.path + "/target/f").c_str()), 0);
    const std::string through = make_zip({{"sub/evil.txt", "bad"}});
    EXPECT_EQ(ExtractMemZipToDir(through.data(), through.size(), outer.path + "/target/"), kZipEntryRefused);
    const std::string over = make_zip({{"f", "replaced"}});
    EXPECT_EQ(ExtractMemZipToDir(over.data(), over.size(), outer.path + "/target/"), 0);
    // An empty "elsewhere" shows that neither archive wrote through either link.
    EXPECT_TRUE(tree(outer.path + "/elsewhere").empty());
    EXPECT_EQ(read_file(outer.path + "/target/f"), "replaced");  // the link was replaced, not written through
}

// Backslashes become slashes, "./" and doubled slashes collapse, and a trailing folder slash is
// kept. Any "..", a leading slash or backslash, a drive prefix, or an empty name yields "", which
// is the rejection.
TEST(zip, safe_entry_paths) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a/b.txt", "a/b.txt"},
        {"a\\b.txt", "a/b.txt"},
        {"./a//b", "a/b"},
        {"dir/", "dir/"},
        {"..", ""},
        {"a/../b", ""},
        {"/a", ""},
        {"\\a", ""},
        {"C:a", ""},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(SafeEntryPath(in), out) << in;
}

TEST(payload, resources_are_added_replaced_and_checked) {
    temp_dir dir;
    const std::string program = dir.path + "/prog";
    // The literal is split because "\x7fELF" would be read as one hex escape that swallows E and
    // F.
    const std::string body =
        "\x7f"
        "ELF program bytes";
    write_file(program, body, 0755);
    write_file(dir.path + "/one", "first resource");
    write_file(dir.path + "/two", std::string(100000, 'z'));
    ASSERT_TRUE(ZipUtils::UpdateResFile(dir.path + "/one", program, "ZIPRES", 103));
    ASSERT_TRUE(ZipUtils::UpdateResFile(dir.path + "/two", program, "ZIPRES", 104));
    write_file(dir.path + "/one", "replaced");
    // Updating the same type and id again replaces that resource rather than adding a second one,
    // so there are two entries below, not three.
    ASSERT_TRUE(ZipUtils::UpdateResFile(dir.path + "/one", program, "ZIPRES", 103));

    auto p = setup::program_payload::open(program);
    ASSERT_NE(p, nullptr);
    // The program's own bytes stay first and unchanged. The resources follow them.
    EXPECT_EQ(p->program_size(), body.size());
    EXPECT_EQ(std::string(p->bytes().substr(0, body.size())), body);
    EXPECT_EQ(p->entries().size(), 2u);
    EXPECT_EQ(p->resource("ZIPRES", 103).value_or(""), "replaced");
    EXPECT_EQ(p->resource("ZIPRES", 104).value_or("").size(), 100000u);
    int error = 0;
    EXPECT_FALSE(p->resource("ZIPRES", 105, &error));
    EXPECT_EQ(error, ENOENT);
    struct stat st {};
    ::stat(program.c_str(), &st);
    // Rewriting the program with resources keeps its permission bits.
    EXPECT_EQ(st.st_mode & 0777, 0755u);

    // One flipped byte in a resource: its checksum refuses it.
    std::string bytes = read_file(program);
    // This byte lies 10 bytes into the appended data. The test expects it to fall inside the first
    // entry's stored bytes.
    bytes[body.size() + 10] ^= 1;
    write_file(program, bytes, 0755);
    p = setup::program_payload::open(program);
    // The entry list still parses after the flip; only that resource's check fails.
    ASSERT_EQ(p->entries().size(), 2u);
    EXPECT_FALSE(p->resource(p->entries()[0].type, p->entries()[0].id, &error));
    EXPECT_EQ(error, EBADMSG);
    // The second resource still reads, so each resource is checked on its own.
    EXPECT_TRUE(p->resource(p->entries()[1].type, p->entries()[1].id, &error));

    // Missing inputs and a program without payload.
    EXPECT_FALSE(ZipUtils::UpdateResFile(dir.path + "/nothing", program, "ZIPRES", 103));
    // An empty resource type is rejected.
    EXPECT_FALSE(ZipUtils::UpdateResFile(dir.path + "/one", program, "", 103));
    write_file(dir.path + "/plain", "just a program");
    // A file with no payload still opens, with no entries, so the result is dereferenced without a
    // null check.
    EXPECT_TRUE(setup::program_payload::open(dir.path + "/plain")->entries().empty());
}

TEST(payload, whole_files_are_read_exactly) {
    temp_dir dir;
    write_file(dir.path + "/empty", "");
    // Starting at 7 shows the size is overwritten even for an empty file.
    std::uint64_t size = 7;
    auto empty = ReadWholeFile(dir.path + "/empty", &size);
    // An empty file gives a value, the empty string, not nullopt.
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(size, 0u);
    // Over 3 MiB and not a round size, so a read that stops early or drops a partial last piece
    // would show.
    const std::string big(3 * 1048576 + 123, 'q');
    write_file(dir.path + "/big", big);
    EXPECT_EQ(ReadWholeFile(dir.path + "/big", &size).value_or(""), big);
    EXPECT_EQ(size, big.size());
    // errno is cleared so the ENOENT below must come from the failed read.
    errno = 0;
    EXPECT_FALSE(ReadWholeFile(dir.path + "/none", &size));
    EXPECT_EQ(errno, ENOENT);
}
