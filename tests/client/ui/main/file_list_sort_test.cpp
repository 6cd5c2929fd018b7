// The file list's re-sort: name order, the group rule, every sort type's key,
// the recycle view's days-left key, header clicks and the request keys.
#include "main/file_list_sort.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The re-sort collates as the user's locale says; these tests are a Chinese
// desktop's, whatever the machine they run on.
const int chinese_desktop = setenv("LC_ALL", "zh_CN.UTF-8", 1);

int sign(int v) {
    return v < 0 ? -1 : v > 0 ? 1 : 0;
}

TEST(FileListSort, NamesCompareAsTheLocaleCollates) {
    struct row {
        const char* locale;
        const char* a;
        const char* b;
        int expected;
    };
    const row cases[] = {
        {"zh_CN", "file2", "file10", -1},
        {"zh_CN", "file10", "file10", 0},
        {"zh_CN", "File2.txt", "file2.TXT", 0},  // case does not count
        {"zh_CN", "a007", "a7", 0},              // numbers by value
        {"zh_CN", "a7b", "a007c", -1},
        {"zh_CN", "v1.9", "v1.10", -1},
        {"zh_CN", "abc", "abcd", -1},
        {"zh_CN", "", "a", -1},
        {"zh_CN", "2", "a", -1},                                         // digits before letters
        {"zh_CN", "99999999999999999999", "100000000000000000000", -1},  // beyond 64 bits
        {"zh_CN", "文件2", "文件10", -1},
        {"zh_CN", "工具", "视频", -1},  // pinyin: gong before shi, whatever the code points
        {"zh_CN", "图片", "文档", -1},  // tu before wen
        {"zh_CN", "文档", "文件", -1},  // wendang before wenjian
        {"zh_CN", "音乐", "视频", 1},
        {"en_US", "résumé", "resume", 1},  // accents count
        {"en_US", "Zebra", "apple", 1},
        {"en_US", "track 9", "Track 10", -1},
    };
    for (const auto& c : cases) {
        const name_collator collator(c.locale);
        EXPECT_EQ(sign(collator.compare(c.a, c.b)), c.expected) << c.locale << ": " << c.a << " vs " << c.b;
        EXPECT_EQ(sign(collator.compare(c.b, c.a)), -c.expected) << c.locale << ": " << c.b << " vs " << c.a;
        // The keys a sort compares order as the names do.
        const std::string ka = collator.key(c.a), kb = collator.key(c.b);
        EXPECT_EQ(sign(ka.compare(kb)), c.expected) << c.locale << " keys: " << c.a << " vs " << c.b;
    }
    // Cut-off UTF-8 still orders, the same both ways.
    const name_collator collator("zh_CN");
    EXPECT_EQ(sign(collator.compare("\xE4", "\xE4\xB8")), -sign(collator.compare("\xE4\xB8", "\xE4")));
}

TEST(FileListSort, TheCollationFollowsTheUsersLocale) {
    struct row {
        const char *lc_all, *lc_collate, *lang;
        const char* expected;
    };
    const row cases[] = {
        {nullptr, nullptr, "zh_CN.UTF-8", "zh_CN"},
        {nullptr, "de_DE.UTF-8@euro", "zh_CN.UTF-8", "de_DE"},
        {"en_US.UTF-8", "de_DE.UTF-8", "zh_CN.UTF-8", "en_US"},
        {"", "", "ja_JP.UTF-8", "ja_JP"},
        {nullptr, nullptr, nullptr, "zh"},  // the client's own language
        {nullptr, nullptr, "C.UTF-8", "zh"},
        {"POSIX", nullptr, "en_US.UTF-8", "zh"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(name_collation_locale(c.lc_all, c.lc_collate, c.lang), c.expected)
            << (c.lc_all ? c.lc_all : "-") << " " << (c.lc_collate ? c.lc_collate : "-") << " "
            << (c.lang ? c.lang : "-");
}

resource_item make(const char* id, const char* type, const char* dir, const char* name, int64_t size,
                   const char* time) {
    resource_item r;
    r.res_id = id;
    r.res_type = type;
    r.dir_type = dir;
    r.res_name = name;
    r.res_size = size;
    r.res_update_time = time;
    return r;
}

std::vector<std::string> ids(const std::vector<resource_item>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.res_id);
    return out;
}

TEST(FileListSort, EverySortTypeKeepsGroupsAndStability) {
    // Special folders are interleaved, a transfer-type row and two files of
    // equal size and time sit in the middle; times differ by a second within
    // a day, and one time text is malformed (oldest).
    const std::vector<resource_item> rows = {
        make("f10", "file", "0", "file10", 300, "2024-05-01 10:00:00"),
        make("sp1", "folder", "1", "zz locked", 0, "2020-01-01 00:00:00"),
        make("d2", "folder", "0", "dir2", 0, "2023-01-01 00:00:00"),
        make("eqA", "file", "0", "file2", 100, "2024-05-02 10:00:00"),
        make("task", "download", "0", "aaa", 1, "2030-01-01 00:00:00"),
        make("sp10", "folder", "10", "aa game", 0, "2030-01-01 00:00:00"),
        make("d10", "folder", "0", "dir10", 0, "2023-01-01 00:00:01"),
        make("eqB", "file", "0", "File2", 100, "2024-05-02 10:00:00"),
        make("big", "file", "0", "文件", 5000000000, "2024-05-01 09:59:59"),
        make("bad", "file", "0", "未知", 7, "2024-05-01"),
    };
    struct row {
        int sort_type;
        std::vector<std::string> expected;
    };
    const row cases[] = {
        // A Chinese desktop's collation puts Chinese names (in pinyin) before Latin ones.
        {0, {"sp1", "sp10", "d10", "d2", "f10", "eqA", "eqB", "big", "bad"}},
        {1, {"sp1", "sp10", "d2", "d10", "bad", "big", "eqA", "eqB", "f10"}},
        {2, {"sp1", "sp10", "d10", "d2", "eqA", "eqB", "f10", "big", "bad"}},
        {3, {"sp1", "sp10", "d2", "d10", "bad", "big", "f10", "eqA", "eqB"}},
        {4, {"sp1", "sp10", "d2", "d10", "bad", "eqA", "eqB", "f10", "big"}},
        {5, {"sp1", "sp10", "d2", "d10", "big", "f10", "eqA", "eqB", "bad"}},
        {7, {"sp1", "sp10", "d2", "d10", "f10", "eqA", "eqB", "big", "bad"}},
        {-1, {"sp1", "sp10", "d2", "d10", "f10", "eqA", "eqB", "big", "bad"}},
    };
    for (const auto& c : cases) {
        auto sorted = resort_file_items(rows, c.sort_type, 0);
        EXPECT_EQ(ids(sorted), c.expected) << "sort type " << c.sort_type;
        // The list's re-sort reads only the kind and the sort type's key.
        std::vector<file_sort_row> fields;
        for (const auto& r : rows) {
            file_sort_row f;
            f.res_type = r.res_type;
            if (r.res_type == "folder") f.dir_type = r.dir_type;
            const sort_key_field key = sort_key_of(c.sort_type);
            if (key == sort_key_field::name) f.res_name = r.res_name;
            if (key == sort_key_field::update_time) f.res_update_time = r.res_update_time;
            if (key == sort_key_field::size) f.res_size = r.res_size;
            fields.push_back(f);
        }
        std::vector<std::string> moved;
        for (std::size_t at : resort_file_order(fields, c.sort_type, 0)) moved.push_back(rows[at].res_id);
        EXPECT_EQ(moved, c.expected) << "sort type " << c.sort_type;
    }
    // Records come back whole, not only their ids.
    auto sorted = resort_file_items(rows, 1, 0);
    EXPECT_EQ(sorted[4], rows.back());
}

TEST(FileListSort, ChineseFoldersComeInPinyinOrderAfterTheSpecialOnes) {
    ASSERT_EQ(chinese_desktop, 0);
    const std::vector<resource_item> rows = {
        make("音乐", "folder", "0", "音乐", 0, "2024-05-01 10:00:00"),
        make("视频", "folder", "0", "视频", 0, "2024-05-01 10:00:00"),
        make("我的应用", "folder", "3", "我的应用", 0, "2024-05-01 10:00:00"),
        make("文档", "folder", "0", "文档", 0, "2024-05-01 10:00:00"),
        make("a.txt", "file", "0", "报告2.txt", 1, "2024-05-01 10:00:00"),
        make("工具", "folder", "0", "工具", 0, "2024-05-01 10:00:00"),
        make("b.txt", "file", "0", "报告10.txt", 1, "2024-05-01 10:00:00"),
        make("图片", "folder", "0", "图片", 0, "2024-05-01 10:00:00"),
    };
    EXPECT_EQ(
        ids(resort_file_items(rows, 1, 0)),
        (std::vector<std::string>{"我的应用", "工具", "视频", "图片", "文档", "音乐", "a.txt", "b.txt"}));
    EXPECT_EQ(
        ids(resort_file_items(rows, 0, 0)),
        (std::vector<std::string>{"我的应用", "音乐", "文档", "图片", "视频", "工具", "b.txt", "a.txt"}));
}

TEST(FileListSort, RecycleViewSortsByDaysLeft) {
    const std::vector<resource_item> rows = {
        make("none", "file", "0", "a", 0, "-"),
        make("d3", "file", "0", "b", 0, "3天"),
        make("d12", "file", "0", "c", 0, "12天"),
        make("d1", "file", "0", "d", 0, "1天"),
    };
    EXPECT_EQ(ids(resort_file_items(rows, 2, recycle_show_type)),
              (std::vector<std::string>{"d12", "d3", "d1", "none"}));
    EXPECT_EQ(ids(resort_file_items(rows, 3, recycle_show_type)),
              (std::vector<std::string>{"none", "d1", "d3", "d12"}));
    // Outside the recycle view the same texts are no times: all equal, order kept.
    EXPECT_EQ(ids(resort_file_items(rows, 2, 0)), (std::vector<std::string>{"none", "d3", "d12", "d1"}));
}

TEST(FileListSort, HeaderClicksAndRequestKeys) {
    struct click {
        const char* header;
        int current;
        int expected;
    };
    const click clicks[] = {
        {"headerFileName", 3, 0},       {"headerFileName", 0, 1},       {"headerFileName", 1, 0},
        {"headerFileModifyTime", 2, 3}, {"headerFileModifyTime", 3, 2}, {"headerFileModifyTime", 5, 2},
        {"headerFileSize", 5, 4},       {"headerFileSize", 4, 5},       {"headerFileSize", 0, 5},
        {"headerOther", 3, 3},
    };
    for (const auto& c : clicks)
        EXPECT_EQ(sort_type_after_header_click(c.header, c.current), c.expected)
            << c.header << " from " << c.current;

    struct key {
        int sort_type;
        const char* order;
        bool desc;
    };
    const key keys[] = {{0, "name", true},        {1, "name", false}, {2, "updateTime", true},
                        {3, "updateTime", false}, {4, "size", false}, {5, "size", true},
                        {6, "", false},           {-1, "", false}};
    for (const auto& k : keys) {
        EXPECT_EQ(sort_order_key(k.sort_type), k.order) << k.sort_type;
        EXPECT_EQ(sort_descending(k.sort_type), k.desc) << k.sort_type;
    }
}

}  // namespace
