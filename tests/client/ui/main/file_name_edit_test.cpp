// The name editor's rules: what it keeps of typed text, what it selects, where
// the caret goes after a refused character, and which names pass.
#include "main/file_name_edit.h"

#include <gtest/gtest.h>

#include <string>

TEST(file_name_edit, typed_text_loses_exactly_the_refused_characters) {
    struct case_t {
        const char* typed;
        const char* kept;
        bool dropped;
    };
    for (const case_t& c : {
             case_t{"a;b:c", "abc", true},
             case_t{"abc", "abc", false},
             case_t{"/\\:*?\"<>|;", "", true},
             case_t{"报告(终稿).v2.pdf", "报告(终稿).v2.pdf", false},
             case_t{"x<y>z", "xyz", true},
             case_t{"名字|备份?", "名字备份", true},
             case_t{"", "", false},
         }) {
        bool dropped = !c.dropped;
        EXPECT_EQ(filter_file_name(c.typed, dropped), c.kept) << c.typed;
        EXPECT_EQ(dropped, c.dropped) << c.typed;
    }
}

TEST(file_name_edit, selection_and_caret_stop_before_the_last_dot_of_a_file) {
    EXPECT_EQ(name_part_end("report.final.pdf"), std::string("report.final").size());
    EXPECT_EQ(name_part_end("README"), 6u);
    EXPECT_EQ(name_part_end(".bashrc"), 0u);
    EXPECT_EQ(name_part_end("照片.jpg"), std::string("照片").size());

    EXPECT_EQ(caret_after_refusal("report.final.pdf", "file"), std::string("report.final").size());
    EXPECT_EQ(caret_after_refusal("README", "file"), 6u);
    EXPECT_EQ(caret_after_refusal("v1.2 资料", "folder"), std::string("v1.2 资料").size());
    EXPECT_EQ(caret_after_refusal("a.b", "other"), std::string::npos);
}

TEST(file_name_edit, names_pass_with_one_to_255_characters) {
    EXPECT_EQ(check_file_name(""), name_check::empty);
    EXPECT_EQ(check_file_name("a"), name_check::ok);
    EXPECT_EQ(check_file_name(std::string(255, 'n')), name_check::ok);
    EXPECT_EQ(check_file_name(std::string(256, 'n')), name_check::too_long);
    // Counted in characters, not bytes: 255 Chinese characters pass.
    std::string chinese;
    for (int i = 0; i < 255; ++i) chinese += "文";
    EXPECT_EQ(check_file_name(chinese), name_check::ok);
    EXPECT_EQ(check_file_name(chinese + "文"), name_check::too_long);
}
