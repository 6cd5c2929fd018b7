/*
 * Tests the runtime file helpers against their observable results. Pure string functions come
 * first: path names, stems, extensions, splitting, confined joins and icon strings, each driven by
 * a table whose failures print the input. LocalFiles then gives each test a fresh temp_folder for
 * sizes, the writable probe, directory creation, recursive listing with its link rules, and
 * opening confined to a folder. Data-folder selection follows. DesktopTools puts scripts named
 * after desktop tools first on PATH; each script records its arguments one per line so tests can
 * check exactly what each helper launched.
 */
#include "runtime/file_helpers.h"

#include "../../platform/test_support.h"
#include "children.h"
#include "wait.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

using test_support::scoped_env;
using test_support::temp_folder;
using test_support::write_text;

// Masks with 07777 to keep the permission and setuid/setgid/sticky bits but drop the file-type
// bits; a failed stat yields 0, which never equals an expected 0700.
mode_t mode_of(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// A missing file opens as a failed stream, getline fails at once, and the result is an empty
// vector.
std::vector<std::string> read_lines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace

TEST(PathPieces, NamesStemsAndExtensions) {
    const struct {
        const char* path;
        const char* name;
        const char* stem;
        const char* ext;
    } cases[] = {
        {"/home/u/a.txt", "a.txt", "a", "txt"},
        {"/home/u/archive.tar.gz", "archive.tar.gz", "archive.tar", "gz"},
        {"/home/u/README", "README", "", ""},
        {"/home/u/folder/", "", "", ""},
        {"/home/u.v/noext", "noext", "", ""},  // a dot in a folder is no extension
        {"plain.JPG", "", "plain", "JPG"},     // no "/": no name, case kept
        {"/home/u/.bashrc", ".bashrc", "", "bashrc"},
        {"", "", "", ""},
    };
    // file_name_of_path and leaf_name_of_path must agree on every case; the stem and extension
    // need no slash ("plain.JPG") and a leading dot counts as the extension separator (".bashrc"
    // gives stem "" and extension "bashrc").
    for (const auto& c : cases) {
        EXPECT_EQ(file_name_of_path(c.path), c.name) << c.path;
        EXPECT_EQ(leaf_name_of_path(c.path), c.name) << c.path;
        EXPECT_EQ(file_stem_of_path(c.path), c.stem) << c.path;
        EXPECT_EQ(file_extension(c.path), c.ext) << c.path;
    }
}

TEST(PathPieces, AFilePathPartsIntoItsFolderAndName) {
    const struct {
        const char* path;
        bool parted;
        const char* folder;
        const char* name;
    } cases[] = {
        {"/home/u/a.txt", true, "/home/u", "a.txt"},
        // At the top the folder is "/".
        {"/a.txt", true, "/", "a.txt"},
        {"/home/u/", true, "/home/u", ""},
        {"a.txt", false, "", ""},
        {"", false, "", ""},
    };
    for (const auto& c : cases) {
        std::string folder, name;
        // folder and name are out-parameters; for paths with no slash the expected values are
        // empty, and "/a.txt" keeps "/" as its folder rather than "".
        EXPECT_EQ(split_file_path(c.path, folder, name), c.parted) << c.path;
        EXPECT_EQ(folder, c.folder) << c.path;
        EXPECT_EQ(name, c.name) << c.path;
    }
}

TEST(PathPieces, ImageExtensionsAreCaseSensitive) {
    for (const char* e : {"jpg", "png", "bmp", "gif", "jpeg", "heic", "heif"}) {
        EXPECT_TRUE(is_image_extension(e)) << e;
        EXPECT_TRUE(is_image_extension_safe(e)) << e;
    }
    // Only exact lowercase spellings pass; "jpg " with a trailing space and the empty string are
    // rejected too.
    for (const char* e : {"JPG", "Png", "tif", "", "jpg "}) EXPECT_FALSE(is_image_extension(e)) << e;
}

TEST(SafeJoin, NamesFromTheServiceStayInTheirFolder) {
    const struct {
        std::string name;
        const char* joined;
    } cases[] = {
        {"photo.jpg", "/data/1001/photo.jpg"},
        {"中文 名.txt", "/data/1001/中文 名.txt"},
        {"..hidden", "/data/1001/..hidden"},
        {"", ""},
        {".", ""},
        {"..", ""},
        {"../etc/passwd", ""},
        {"a/b", ""},
        {"a\\b", ""},
        {"/abs", ""},
        {std::string("a\0b", 3), ""},
    };
    // std::string("a\0b", 3) keeps the embedded NUL, which a const char* would have cut to "a";
    // such a name must be refused rather than joined as "a".
    for (const auto& c : cases) {
        EXPECT_EQ(safe_join_path("/data/1001", c.name), c.joined) << c.name;
        // One table drives both functions: a name is safe exactly when its expected join is
        // non-empty, so "..hidden" is accepted while "..", "." and any name with a slash or
        // backslash are not.
        EXPECT_EQ(is_safe_path_name(c.name), *c.joined != '\0') << c.name;
    }
    // A folder given with a trailing slash is not doubled ("/data/" + "x" is "/data/x"), and an
    // empty folder gives an empty result.
    EXPECT_EQ(safe_join_path("/data/", "x"), "/data/x");
    EXPECT_EQ(safe_join_path("", "x"), "");
}

// A download's file keeps a "\" in its name but never leaves its folder, and
// only a plain absolute path is ever deleted as one.
TEST(SafeJoin, DownloadFilesStayInsideTheirFolder) {
    // Unlike safe_join_path, contained_file_path accepts a backslash in the name, but it refuses
    // relative folders and folders with "." or ".." parts, returning "" for each.
    const struct {
        std::string folder;
        std::string name;
        const char* joined;
    } cases[] = {
        {"/home/u/下载", "a.bin", "/home/u/下载/a.bin"},
        {"/home/u/下载/", "a.bin", "/home/u/下载/a.bin"},
        {"/home/u/下载", "a\\b.txt", "/home/u/下载/a\\b.txt"},
        {"/home/u/下载", "..hidden", "/home/u/下载/..hidden"},
        {"/home/u/下载", "../escape.bin", ""},
        {"/home/u/下载", "../../victim2.txt", ""},
        {"/home/u/下载", "..", ""},
        {"/home/u/下载", ".", ""},
        {"/home/u/下载", "", ""},
        {"/home/u/下载", "a/b", ""},
        {"/home/u/下载", "/etc/passwd", ""},
        {"/home/u/下载", std::string("a\0b", 3), ""},
        {"", "a.bin", ""},
        {"下载", "a.bin", ""},
        {"/home/u/../v", "a.bin", ""},
        {"/home/u/./下载", "a.bin", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(contained_file_path(c.folder, c.name), c.joined) << c.folder << " + " << c.name;
    // Only whole "." or ".." parts make a path unplain; "..b", "b." and a doubled slash are
    // ordinary.
    for (const char* plain : {"/", "/a", "/a/b.bin", "/a//b", "/a/..b", "/a/b./c"})
        EXPECT_TRUE(is_plain_absolute_path(plain)) << plain;
    for (const char* not_plain : {"", "a", "./a", "/a/../b", "/..", "/a/.", "/a/./b", "/a/b/.."})
        EXPECT_FALSE(is_plain_absolute_path(not_plain)) << not_plain;
    // The string is 8 bytes with a NUL after "/a"; a check that stopped at the NUL would see "/a"
    // and accept it.
    EXPECT_FALSE(is_plain_absolute_path(std::string("/a\0/../b", 8)));
}

TEST(FileIcons, OneTableThreeSizesCaseIgnored) {
    // Small and middle icons wrap the path in file='…' dest='…' with a fixed rectangle per size;
    // big returns the bare path.
    EXPECT_EQ(file_icon_small("MP4"), "file='res\\Common\\FileType\\Small\\VideoType.png' dest='8,14,28,34'");
    EXPECT_EQ(file_icon_middle("jpg"), "file='res\\Common\\FileType\\Middle\\ImgType.png' dest='8,16,38,46'");
    EXPECT_EQ(file_icon_big("folder"), "res\\Common\\FileType\\Big\\FolderType.png");
    const struct {
        const char* key;
        const char* kind;
    } cases[] = {
        {"mp4", "VideoType"},
        {"FLV", "VideoType"},
        {"swf", "VideoType_Disabled"},
        {"f4v", "VideoType_Disabled"},
        {"HEIF", "ImgType"},
        {"txt", "TxtType"},
        {"cpp", "CodeType"},
        {"vbs", "CodeType"},
        {"xml", "PlainTextType"},
        {"log", "PlainTextType"},
        {"rtf", "RtfType"},
        {"docx", "WordType"},
        {"xls", "XlsType"},
        {"pptx", "PptType"},
        {"pdf", "PdfType"},
        {"chm", "PlainTextType_Disabled"},
        {"acc", "MusicType"},
        {"snd", "MusicType"},
        {"apk", "Apps"},
        {"bz2", "RarType"},
        {"folder", "FolderType"},
        {"folder_lock", "FolderLockType"},
        {"FOLDER_LOCK", "FolderLockType"},
        {"", "UnknownType"},
        {"tar.gz", "UnknownType"},
        {"webp", "UnknownType"},
    };
    // Each key is checked at all three sizes, so a key maps to one kind everywhere; keys match
    // case-insensitively ("FLV", "FOLDER_LOCK"), and "", "tar.gz" and "webp" fall back to
    // UnknownType.
    for (const auto& c : cases) {
        const std::string kind = c.kind;
        EXPECT_EQ(file_icon_small(c.key),
                  "file='res\\Common\\FileType\\Small\\" + kind + ".png' dest='8,14,28,34'")
            << c.key;
        EXPECT_EQ(file_icon_middle(c.key),
                  "file='res\\Common\\FileType\\Middle\\" + kind + ".png' dest='8,16,38,46'")
            << c.key;
        EXPECT_EQ(file_icon_big(c.key), "res\\Common\\FileType\\Big\\" + kind + ".png") << c.key;
    }
}

class LocalFiles : public ::testing::Test {
protected:
    // Fresh per test; tmp / "x" builds a path inside it.
    temp_folder tmp;
};

TEST_F(LocalFiles, SizeAndExistence) {
    write_text(tmp / "f", std::string(12345, 'x'));
    EXPECT_EQ(get_file_size(tmp / "f"), 12345u);
    EXPECT_TRUE(path_exists(tmp / "f"));

    write_text(tmp / "empty", "");
    EXPECT_EQ(get_file_size(tmp / "empty"), 0u);
    EXPECT_TRUE(path_exists(tmp / "empty"));

    // A folder reports size 0 even though it exists.
    EXPECT_EQ(get_file_size(tmp.path), 0u);  // a folder has no file size
    EXPECT_TRUE(path_exists(tmp.path));

    ASSERT_EQ(mkfifo((tmp / "pipe").c_str(), 0600), 0);
    // The FIFO never gets a writer, so if the size were found by opening the pipe for reading, the
    // open would block and the test would hang.
    EXPECT_EQ(get_file_size(tmp / "pipe"), 0u);  // and must not block

    EXPECT_EQ(get_file_size(tmp / "missing"), 0u);
    EXPECT_FALSE(path_exists(tmp / "missing"));
    EXPECT_EQ(get_file_size(""), 0u);
    EXPECT_FALSE(path_exists(""));
}

TEST_F(LocalFiles, ProbeLeavesNothingBehind) {
    // The probe writes under the fixed name checked on the next line; an existing file of that
    // name must not make the probe fail.
    EXPECT_TRUE(probe_writable_folder(tmp.path));
    EXPECT_FALSE(path_exists(tmp / "75A74BB9-B813-4474-896A-AEC9DFAD0E19"));
    write_text(tmp / "75A74BB9-B813-4474-896A-AEC9DFAD0E19", "stale");  // replaced, then removed
    EXPECT_TRUE(probe_writable_folder(tmp.path));
    EXPECT_FALSE(path_exists(tmp / "75A74BB9-B813-4474-896A-AEC9DFAD0E19"));

    // A missing folder, a regular file and the empty path all fail the probe.
    EXPECT_FALSE(probe_writable_folder(tmp / "missing"));
    write_text(tmp / "file", "x");
    EXPECT_FALSE(probe_writable_folder(tmp / "file"));
    EXPECT_FALSE(probe_writable_folder(""));
}

TEST_F(LocalFiles, CreateDirectoriesMakesEveryMissingLevel) {
    // Doubled and trailing slashes are tolerated, and the mode applies to each newly made level,
    // including the top "a".
    create_directories(tmp / "a//b/c/", 0700);
    EXPECT_TRUE(path_exists(tmp / "a/b/c"));
    EXPECT_EQ(mode_of(tmp / "a/b/c"), 0700u);
    EXPECT_EQ(mode_of(tmp / "a"), 0700u);

    // Called without a mode; the levels that already exist are left as they are.
    create_directories(tmp / "a/b/c/d");  // existing levels are kept
    EXPECT_TRUE(path_exists(tmp / "a/b/c/d"));

    write_text(tmp / "file", "x");
    create_directories(tmp / "file/sub");  // errors are ignored
    EXPECT_FALSE(path_exists(tmp / "file/sub"));
}

TEST_F(LocalFiles, ListingWalksHiddenFoldersButNoLinks) {
    const std::string root = tmp / "root";
    create_directories(root + "/sub/deeper");
    create_directories(root + "/.hidden");
    create_directories(root + "/empty");
    write_text(root + "/b.txt", "b");
    write_text(root + "/a.txt", "a");
    write_text(root + "/sub/s.bin", "s");
    write_text(root + "/sub/deeper/d.bin", "d");
    write_text(root + "/.hidden/h", "h");
    // Link to a folder: not walked and not listed. The link to a file further down is listed under
    // its own name; the dangling link, the "/" loop (which would walk the whole filesystem if
    // followed) and the FIFO are dropped.
    ASSERT_EQ(symlink((root + "/sub").c_str(), (root + "/link_to_folder").c_str()), 0);
    ASSERT_EQ(symlink("a.txt", (root + "/link_to_file").c_str()), 0);
    ASSERT_EQ(symlink((root + "/nowhere").c_str(), (root + "/dangling").c_str()), 0);
    ASSERT_EQ(symlink("/", (root + "/sub/loop").c_str()), 0);
    ASSERT_EQ(mkfifo((root + "/pipe").c_str(), 0600), 0);

    std::map<std::string, std::vector<std::string>> listed;
    // Keys are the display prefix "root" joined with each relative folder, and even an empty
    // folder gets an entry; the vector comparison also fixes name order, so a.txt comes before
    // b.txt though b.txt was written first.
    EXPECT_TRUE(list_files_recursive(root, "root", listed));
    const std::map<std::string, std::vector<std::string>> expected = {
        {"root", {root + "/a.txt", root + "/b.txt", root + "/link_to_file"}},
        {"root/.hidden", {root + "/.hidden/h"}},
        {"root/empty", {}},
        {"root/sub", {root + "/sub/s.bin"}},
        {"root/sub/deeper", {root + "/sub/deeper/d.bin"}},
    };
    EXPECT_EQ(listed, expected);

    std::map<std::string, std::vector<std::string>> none;
    // A missing root returns false and leaves the map untouched.
    EXPECT_FALSE(list_files_recursive(tmp / "missing", "", none));
    EXPECT_TRUE(none.empty());
}

// A folder to upload may hold links a stranger planted (an unpacked archive,
// a shared folder): only a link to a regular file inside the chosen folder is
// listed, and every entry left out is named, whichever way the folder was
// reached.
TEST_F(LocalFiles, ListingSendsNothingFromOutsideTheFolderAndNamesWhatItLeftOut) {
    const std::string real = tmp / "real";
    create_directories(real + "/sub/deeper");
    create_directories(tmp / "outside");
    write_text(tmp / "outside/secret.txt", "secret");
    write_text(real + "/sub/kept.txt", "k");
    ASSERT_EQ(mkfifo((real + "/pipe").c_str(), 0600), 0);
    const struct {
        const char* link;
        std::string target;
        bool listed;
    } links[] = {
        {"out.txt", "../outside/secret.txt", false},
        {"sub/deeper/rel.txt", "../../../outside/secret.txt", false},
        {"absolute.txt", tmp / "outside/secret.txt", false},
        {"shadow", "/etc/shadow", false},
        {"zero", "/dev/zero", false},
        {"to_pipe", "pipe", false},
        {"loop", "loop", false},
        {"dangling", "nowhere", false},
        {"to_folder", "sub", false},
        {"in.txt", "sub/kept.txt", true},
        {"sub/up.txt", "../sub/kept.txt", true},
        // Out of the folder and back by its name, or by an absolute path: the
        // upload would not open them, so they are not listed either.
        {"sub/deeper/around.txt", "../../../real/sub/kept.txt", false},
        {"absolute_in.txt", real + "/sub/kept.txt", false},
    };
    for (const auto& l : links)
        ASSERT_EQ(symlink(l.target.c_str(), (real + "/" + l.link).c_str()), 0) << l.link;
    ASSERT_EQ(symlink(real.c_str(), (tmp / "chosen").c_str()), 0);

    // Runs once from the real folder and once through a link to it. Listed paths keep the root as
    // given, while left-out entries always use the display prefix "top/".
    for (const std::string& root : {real, tmp / "chosen"}) {
        SCOPED_TRACE(root);
        std::map<std::string, std::vector<std::string>> listed;
        std::vector<std::string> left_out;
        EXPECT_TRUE(list_files_recursive(root, "top", listed, &left_out));
        // The FIFO itself is never listed, so it starts the expected left-out list.
        std::vector<std::string> files, expected_files, expected_left_out{"top/pipe"};
        for (const auto& [folder, paths] : listed) files.insert(files.end(), paths.begin(), paths.end());
        expected_files.push_back(root + "/sub/kept.txt");
        // Each table link goes to exactly one list: kept links as root + "/" + link, refused ones
        // as "top/" + link.
        for (const auto& l : links)
            (l.listed ? expected_files : expected_left_out)
                .push_back(l.listed ? root + "/" + l.link : std::string("top/") + l.link);
        // Sorting makes the check ignore order across the map's folders and within left_out; only
        // membership is tested here.
        std::sort(files.begin(), files.end());
        std::sort(expected_files.begin(), expected_files.end());
        std::sort(left_out.begin(), left_out.end());
        std::sort(expected_left_out.begin(), expected_left_out.end());
        EXPECT_EQ(files, expected_files);
        EXPECT_EQ(left_out, expected_left_out);
    }
}

// What an upload reads of a file its folder walk found: links inside the
// chosen folder lead where they lead; nothing that leaves the folder is
// opened, whether the file, a folder on its path or a link was swapped. The
// part-by-part opener (kernels without openat2) follows no link at all.
TEST_F(LocalFiles, AFileOfAFolderIsOpenedOnlyFromInsideIt) {
    const std::string real = tmp / "real";
    create_directories(real + "/sub");
    create_directories(tmp / "outside");
    write_text(tmp / "outside/secret.txt", "secret");
    write_text(real + "/a.txt", "a");
    write_text(real + "/sub/kept.txt", "k");
    ASSERT_EQ(symlink("sub/kept.txt", (real + "/in.txt").c_str()), 0);
    ASSERT_EQ(symlink("../outside/secret.txt", (real + "/out.txt").c_str()), 0);
    ASSERT_EQ(symlink((tmp / "outside/secret.txt").c_str(), (real + "/abs_out.txt").c_str()), 0);
    ASSERT_EQ(symlink((real + "/a.txt").c_str(), (real + "/abs_in.txt").c_str()), 0);
    ASSERT_EQ(symlink("../outside", (real + "/swapped").c_str()), 0);
    ASSERT_EQ(symlink("../../outside/secret.txt", (real + "/sub/up_out.txt").c_str()), 0);
    ASSERT_EQ(symlink(real.c_str(), (tmp / "chosen").c_str()), 0);
    // A refused open (negative fd) and an empty file both read as ""; every file used holds text,
    // so "" here means refused.
    const auto read_all = [](int fd) {
        std::string text;
        if (fd < 0) return text;
        char buf[64];
        for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
        ::close(fd);
        return text;
    };
    const struct {
        const char* relative;
        const char* beneath;   // what open_file_beneath reads; "" refused
        const char* by_parts;  // what the part-by-part opener reads
    } cases[] = {
        {"a.txt", "a", "a"},
        {"sub/kept.txt", "k", "k"},
        {"./sub//kept.txt", "k", "k"},
        {"in.txt", "k", ""},
        {"out.txt", "", ""},
        {"abs_out.txt", "", ""},
        {"abs_in.txt", "", ""},
        {"swapped/secret.txt", "", ""},
        {"sub/up_out.txt", "", ""},
        {"../outside/secret.txt", "", ""},
        {"sub/../../outside/secret.txt", "", ""},
        {"missing.txt", "", ""},
    };
    // Three spellings of the same folder, the last with a trailing slash; dir is the descriptor
    // open_beneath_by_parts resolves from.
    for (const std::string& folder : {real, tmp / "chosen", tmp / "chosen/"}) {
        const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(dir, 0);
        for (const auto& c : cases) {
            SCOPED_TRACE(folder + " " + c.relative);
            // Avoids a doubled slash when the folder already ends in one.
            const std::string path = (folder.ends_with("/") ? folder : folder + "/") + c.relative;
            // The two openers differ only on links inside the folder: "in.txt" is read by
            // open_file_beneath but refused part by part, while absolute links are refused by
            // both, even "abs_in.txt", which points inside.
            EXPECT_EQ(read_all(open_file_beneath(folder, path, O_RDONLY | O_CLOEXEC)), c.beneath);
            EXPECT_EQ(read_all(open_beneath_by_parts(dir, c.relative, O_RDONLY | O_CLOEXEC)), c.by_parts);
        }
        ::close(dir);
        SCOPED_TRACE(folder);
        // Not below the folder at all, or the folder itself.
        errno = 0;
        // A path outside the folder fails before any open, with errno set to EXDEV.
        EXPECT_EQ(open_file_beneath(folder, tmp / "outside/secret.txt", O_RDONLY | O_CLOEXEC), -1);
        EXPECT_EQ(errno, EXDEV);
        // "realm" shares the prefix "real" but is a different folder, so containment is judged by
        // whole path parts, not string prefix.
        EXPECT_EQ(open_file_beneath(folder, tmp / "realm/a.txt", O_RDONLY | O_CLOEXEC), -1);
        // The folder itself is refused even though it lies under the folder path.
        EXPECT_EQ(open_file_beneath(folder, folder + "/", O_RDONLY | O_CLOEXEC), -1);
    }
    // A file chosen by itself has no folder: opened as it is named.
    EXPECT_EQ(read_all(open_file_beneath("", real + "/out.txt", O_RDONLY | O_CLOEXEC)), "secret");
}

// Links at or above the data folder are the user's own (/home -> /var/home, a
// linked ~/.local/share or Orlo): the folder is the one they lead to, named by
// a path without links.
TEST(DataFolder, AppDataFirstThenBesideTheProgramThenNone) {
    temp_folder tmp;
    create_directories(tmp / "app");
    create_directories(tmp / "program");
    write_text(tmp / "blocked", "a file where a folder should be");
    ASSERT_EQ(symlink((tmp / "app").c_str(), (tmp / "linked_app").c_str()), 0);
    ASSERT_EQ(symlink((tmp / "program").c_str(), (tmp / "linked_program").c_str()), 0);
    create_directories(tmp / "own/place", 0700);
    create_directories(tmp / "own_orlo");
    ASSERT_EQ(symlink((tmp / "own/place").c_str(), (tmp / "own_orlo/Orlo").c_str()), 0);
    const struct {
        const char* app;
        const char* program;
        const char* chosen;
    } cases[] = {
        {"app", "program", "app/Orlo"},
        {"blocked", "program", "program/Data"},
        {"", "program", "program/Data"},
        {"blocked", "blocked", ""},
        {"", "", ""},
        {"linked_app", "program", "app/Orlo"},
        {"own_orlo", "program", "own/place"},
        {"blocked", "linked_program", "program/Data"},
    };
    // The application-data folder wins if usable, with a fixed subfolder; otherwise it falls back
    // to program/Data; if both are files or empty, the result is "". Linked inputs resolve to
    // their targets, as in "linked_app" to app/….
    for (const auto& c : cases) {
        // An empty name in the table means passing an empty string, not tmp itself.
        const std::string app = *c.app ? tmp / c.app : std::string();
        const std::string program = *c.program ? tmp / c.program : std::string();
        const std::string chosen = find_data_directory(app, program);
        EXPECT_EQ(chosen, *c.chosen ? tmp / c.chosen : std::string()) << c.app << " " << c.program;
        if (!chosen.empty()) {
            // Every chosen folder must end up with mode 0700, whether the call made it or, like
            // own/place, it was made so beforehand.
            EXPECT_EQ(mode_of(chosen), 0700u);
        }
    }
}

TEST(DataFolder, LayoutUnderXdgDataHome) {
    const std::string data = get_data_directory();
    // The data directory is the XDG_DATA_HOME of the test environment plus a fixed subfolder, and
    // repeated calls return the same string.
    ASSERT_EQ(data, std::string(std::getenv("XDG_DATA_HOME")) + "/Orlo");
    EXPECT_EQ(get_data_directory(), data);
    EXPECT_EQ(user_data_folder(1001), data + "/1001");
    // A negative id is formatted with its minus sign rather than rejected.
    EXPECT_EQ(user_data_folder(-5), data + "/-5");
    EXPECT_EQ(thumbnail_cache_folder(1001), data + "/1001/Cache/Small");
    EXPECT_EQ(preview_cache_folder(1001), data + "/1001/Cache/Big");
}

// Stand-ins of the desktop tools on $PATH that record what they were given.
class DesktopTools : public ::testing::Test {
protected:
    // tmp/bin comes first on PATH so these scripts shadow the real tools, while /usr/bin and /bin
    // still provide sh, printf and mv; "nothing" stays empty, so a PATH of only that folder finds
    // no tool.
    void SetUp() override {
        create_directories(tmp / "bin");
        create_directories(tmp / "nothing");
        path_ = tmp / "bin:/usr/bin:/bin";
        path_env_ = std::make_unique<scoped_env>("PATH", path_);
    }

    // A tool that writes one argument a line to <tmp>/<name>.args and exits with status.
    void fake_tool(const std::string& name, int status, const std::string& output = "") {
        const std::string script = tmp / ("bin/" + name);
        // Arguments go to a .tmp file first and are then moved to .args, so a poller never reads a
        // half-written file; output is printed only when given, then the script exits with status.
        std::ofstream(script) << "#!/bin/sh\n"
                              << "printf '%s\\n' \"$@\" > '" << tmp.path << "/" << name << ".tmp'\n"
                              << "mv '" << tmp.path << "/" << name << ".tmp' '" << tmp.path << "/" << name
                              << ".args'\n"
                              << (output.empty() ? "" : "printf '%s\\n' '" + output + "'\n") << "exit "
                              << status << "\n";
        // The script must be executable to be found and run through PATH.
        chmod(script.c_str(), 0755);
    }

    // What a tool that runs on its own was given, once it has run.
    std::vector<std::string> wait_for_args(const std::string& name) {
        const std::string file = tmp / (name + ".args");
        // The eventually result is ignored; if the file never appears, read_lines returns an empty
        // vector and the caller's comparison fails instead.
        test_support::eventually([&] { return path_exists(file); });
        return read_lines(file);
    }

    temp_folder tmp;
    std::string path_;
    std::unique_ptr<scoped_env> path_env_;
};

TEST_F(DesktopTools, OpenPassesThePathAsOneArgumentNeverThroughAShell) {
    fake_tool("xdg-open", 0);
    // The name holds a space, ";", $(…), quotes and backticks; through a shell these would run
    // touch, creating pwned files in tmp or the working directory.
    const std::string tricky = tmp / "a b; touch pwned $(touch pwned2) 'q\"`touch pwned3`";
    write_text(tricky, "x");
    shell_open(tricky);
    EXPECT_EQ(wait_for_args("xdg-open"), std::vector<std::string>{tricky});
    EXPECT_FALSE(path_exists(tmp / "pwned"));
    EXPECT_FALSE(path_exists("pwned2"));
    EXPECT_FALSE(path_exists("pwned3"));
}

TEST_F(DesktopTools, OpenAnAddressReportsWhetherTheOpenerRan) {
    fake_tool("xdg-open", 0);
    // An address containing "?" and "&" reaches the opener unchanged as one argument, and true
    // means the opener ran.
    EXPECT_TRUE(shell_execute_open("https://example.test/a?b=1&c=2"));
    EXPECT_EQ(wait_for_args("xdg-open"), std::vector<std::string>{"https://example.test/a?b=1&c=2"});

    // An empty address returns false; with PATH holding only an empty folder no opener can start,
    // so that call is false too.
    EXPECT_FALSE(shell_execute_open(""));
    const std::string only_nothing = tmp / "nothing";
    scoped_env no_tools("PATH", only_nothing);
    EXPECT_FALSE(shell_execute_open("https://example.test/"));
}

// The header's buttons (messages, membership, more space) each open a page:
// every opener started ends reaped, none stays a zombie while the client runs.
TEST_F(DesktopTools, OpeningPagesLeavesNoZombieOpener) {
    fake_tool("xdg-open", 0);
    for (const std::string page :
         {"https://web.example/message-center", "https://web.example/vip", "https://web.example/expand"}) {
        ASSERT_TRUE(shell_execute_open(page));
        EXPECT_EQ(wait_for_args("xdg-open"), std::vector<std::string>{page});
        // Removing the record between pages makes the next wait see the new call rather than the
        // previous file.
        std::filesystem::remove(tmp / "xdg-open.args");
    }
    std::vector<char> left;
    EXPECT_TRUE(test_support::eventually([&] {
        // children_named yields one state letter per remaining child; they are joined into the
        // failure message.
        left = test_support::children_named("xdg-open");
        return left.empty();
    })) << "openers left, by state (Z: ended, not reaped): "
        << std::string(left.begin(), left.end());
}

TEST_F(DesktopTools, OpenNeverHandsOverAnOption) {
    fake_tool("xdg-open", 0);
    shell_open("--help");
    // "--help" is a relative name, so it is handed over as "./--help" and xdg-open cannot read it
    // as an option.
    EXPECT_EQ(wait_for_args("xdg-open"), std::vector<std::string>{"./--help"});
}

TEST_F(DesktopTools, ShowInExplorerAsksTheFileManagerOverDBus) {
    fake_tool("gdbus", 0);
    write_text(tmp / "my file's.txt", "x");
    show_in_explorer(tmp / "my file's.txt");
    // Read with no wait, so show_in_explorer must have waited for gdbus to finish.
    const std::vector<std::string> args = read_lines(tmp / "gdbus.args");  // ran to its end
    ASSERT_GE(args.size(), 3u);
    EXPECT_EQ(args[0], "call");
    EXPECT_NE(std::find(args.begin(), args.end(), "org.freedesktop.FileManager1.ShowItems"), args.end());
    // The second-to-last argument is an array literal holding a file URI with the space as %20 and
    // the apostrophe as %27; the last argument is empty.
    EXPECT_EQ(args[args.size() - 2], "['file://" + tmp.path + "/my%20file%27s.txt']");
    EXPECT_EQ(args.back(), "");
}

TEST_F(DesktopTools, ShowInExplorerOpensTheFolderWithoutAFileManager) {
    // gdbus exits 1, so the file manager call counts as failed and xdg-open is given the
    // containing folder tmp/in, not the item.
    fake_tool("gdbus", 1);
    fake_tool("xdg-open", 0);
    create_directories(tmp / "in");
    write_text(tmp / "in/item", "x");
    show_in_explorer(tmp / "in/item");
    EXPECT_EQ(wait_for_args("xdg-open"), std::vector<std::string>{tmp / "in"});
}

TEST_F(DesktopTools, ShowInExplorerIgnoresMissingPaths) {
    fake_tool("gdbus", 0);
    // A missing path and an empty path both launch nothing, so no gdbus record appears.
    show_in_explorer(tmp / "missing");
    show_in_explorer("");
    EXPECT_FALSE(path_exists(tmp / "gdbus.args"));
}

TEST_F(DesktopTools, DownloadsFolder) {
    const std::string home = tmp / "home";
    scoped_env home_env("HOME", home);
    // XDG_DOWNLOAD_DIR is unset here, so only the xdg-user-dir answer or the HOME fallback can
    // decide the result.
    scoped_env no_download_env("XDG_DOWNLOAD_DIR", std::nullopt);

    // xdg-user-dir is asked for DOWNLOAD and its printed line becomes the result, non-ASCII
    // characters included.
    fake_tool("xdg-user-dir", 0, tmp / "home/Téléchargements");
    EXPECT_EQ(get_downloads_folder(), tmp / "home/Téléchargements");
    EXPECT_EQ(read_lines(tmp / "xdg-user-dir.args"), std::vector<std::string>{"DOWNLOAD"});

    // An answer equal to HOME counts as unset and falls back to HOME/Downloads.
    fake_tool("xdg-user-dir", 0, home);  // the home folder means nobody set one
    EXPECT_EQ(get_downloads_folder(), home + "/Downloads");

    // With the tool failing, the XDG_DOWNLOAD_DIR value is used while set; once it is unset again
    // and no tool is on PATH, the result is HOME/Downloads.
    fake_tool("xdg-user-dir", 1);
    const std::string configured = tmp / "dl";
    {
        scoped_env download_env("XDG_DOWNLOAD_DIR", configured);
        EXPECT_EQ(get_downloads_folder(), configured);
    }
    const std::string only_nothing = tmp / "nothing";
    scoped_env no_tools("PATH", only_nothing);
    EXPECT_EQ(get_downloads_folder(), home + "/Downloads");
}
