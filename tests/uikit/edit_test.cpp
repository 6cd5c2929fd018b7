// Edits: filters, the caret kept in view, selection with keys and mouse, the
// clipboard (never out of a password), multi-line text, the tip while focused,
// and composing through a scripted input method.
#include "uikit/edit.h"
#include "kit_fixture.h"
#include "uikit/automation.h"
#include "uikit/clipboard.h"

using namespace uikit;

namespace {

automation::driver drive;

struct edit_window : sample_window {
    edit_window() : sample_window("SampleEdit.xml") { EXPECT_TRUE(create(nullptr, "edits")); }
    edit* get(std::string_view name) { return find<edit>(name); }
    int changes(std::string_view name) const {
        auto s = seen();
        return static_cast<int>(std::count(s.begin(), s.end(), "textchanged:" + std::string(name)));
    }
};

// An input method played from a script: each step is the text being composed and
// the cursor in it; the last commits.
struct scripted_input_method {
    window& w;
    void compose(std::string_view text) { w.input_preedit(text, text.size()); }
    void commit(std::string_view text) {
        w.input_preedit("", 0);
        w.input_text(text);
    }
};

}  // namespace

TEST(edits, typing_and_pasting_keep_to_digits_and_the_maximum_length) {
    edit_window w;
    struct case_t {
        const char* edit;
        const char* typed;
        const char* expected;
    };
    for (auto [name, typed, expected] :
         {case_t{"editCode", "12a3 4-567", "123456"}, case_t{"editName", "line\none\ttab", "lineonetab"},
          case_t{"editPassword", "0123456789abcdefXYZ", "0123456789abcdef"},
          case_t{"editNote", "a\r\nb", "a\nb"}}) {
        ASSERT_TRUE(drive.type(w.id(), name, typed));
        EXPECT_EQ(w.get(name)->text(), expected) << name;
        // Pasted text goes through the same filters.
        w.get(name)->set_text("");
        set_clipboard_text(typed);
        w.get(name)->set_focus();
        pump_pending();
        w.input_key('V', mod_control);
        EXPECT_EQ(w.get(name)->text(), expected) << name << " pasted";
    }
    // A full edit takes nothing more and raises nothing.
    int before = w.changes("editCode");
    ASSERT_TRUE(drive.type(w.id(), "editCode", "9"));
    EXPECT_EQ(w.get("editCode")->text(), "123456");
    EXPECT_EQ(w.changes("editCode"), before);
}

TEST(edits, a_long_single_line_scrolls_to_keep_the_caret_in_view) {
    edit_window w;
    auto* e = w.get("editName");
    ASSERT_TRUE(drive.type(w.id(), "editName", "a.very.long.account.name@example.com"));
    auto box = e->bounds();
    auto inside = [&](rect caret) { return caret.left >= box.left + 6 && caret.left <= box.right - 6; };
    EXPECT_TRUE(inside(e->caret_rect())) << e->caret_rect().left;
    EXPECT_NEAR(e->caret_rect().left, box.right - 7, 1);
    w.input_key(key_home);
    EXPECT_EQ(e->caret_rect().left, box.left + 6);
    w.input_key(key_end);
    EXPECT_TRUE(inside(e->caret_rect()));
    // Deleting back to a short text scrolls back to the start.
    for (int i = 0; i < 30; ++i) w.input_key(key_backspace);
    EXPECT_EQ(e->text(), "a.very");
    EXPECT_EQ(e->caret_rect().left, box.left + 6 + e->measure_text("a.very").width);
}

TEST(edits, keys_select_and_the_clipboard_copies_cuts_and_pastes) {
    edit_window w;
    auto* e = w.get("editName");
    ASSERT_TRUE(drive.type(w.id(), "editName", "hello world"));
    w.input_key(key_left, mod_shift);
    w.input_key(key_left, mod_shift);
    EXPECT_EQ(e->selected_text(), "ld");
    w.input_text("LD");
    EXPECT_EQ(e->text(), "hello worLD");
    w.input_key(key_home, mod_shift);  // from the end to the start
    EXPECT_EQ(e->selected_text(), "hello worLD");
    w.input_key(key_left);  // collapses to the start
    EXPECT_EQ(e->selection(), (std::pair<std::size_t, std::size_t>{0, 0}));
    w.input_key(key_right, mod_shift);
    w.input_key('C', mod_control);
    EXPECT_EQ(clipboard_text(), "h");
    w.input_key('A', mod_control);
    w.input_key('X', mod_control);
    EXPECT_EQ(clipboard_text(), "hello worLD");
    EXPECT_EQ(e->text(), "");
    w.input_key('V', mod_control);
    w.input_key('V', mod_control);
    EXPECT_EQ(e->text(), "hello worLDhello worLD");
    w.input_key('A', mod_control);
    w.input_key(key_delete);
    EXPECT_EQ(e->text(), "");

    // A password is never copied or cut out of its edit.
    ASSERT_TRUE(drive.type(w.id(), "editPassword", "secret"));
    set_clipboard_text("before");
    w.input_key('A', mod_control);
    w.input_key('C', mod_control);
    w.input_key('X', mod_control);
    EXPECT_EQ(clipboard_text(), "before");
    EXPECT_EQ(w.get("editPassword")->text(), "secret");
    EXPECT_FALSE(w.get("editPassword")->copy());
}

TEST(edits, the_mouse_selects_by_dragging_and_all_by_a_double_click) {
    edit_window w;
    auto* e = w.get("editName");
    e->set_text("abcdef");
    auto box = e->bounds();
    int y = box.center().y;
    int after_b = box.left + 6 + e->measure_text("ab").width;
    int after_e = box.left + 6 + e->measure_text("abcde").width;
    w.input_button({after_b, y}, true);
    EXPECT_TRUE(e->focused());
    w.input_mouse_move({after_e, y});
    w.input_button({after_e, y}, false);
    EXPECT_EQ(e->selected_text(), "cde");
    // Moving without the button changes nothing.
    w.input_mouse_move({box.left + 7, y});
    EXPECT_EQ(e->selected_text(), "cde");
    w.input_button({after_b, y}, true, true);
    w.input_button({after_b, y}, false);
    EXPECT_EQ(e->selected_text(), "abcdef");

    // A shift-click extends from where the caret was, either way, and keeps its anchor.
    int after_a = box.left + 6 + e->measure_text("a").width;
    int after_d = box.left + 6 + e->measure_text("abcd").width;
    w.input_button({after_b, y}, true);
    w.input_button({after_b, y}, false);
    w.input_button({after_e, y}, true, false, 1, mod_shift);
    w.input_button({after_e, y}, false, false, 1, mod_shift);
    EXPECT_EQ(e->selected_text(), "cde");
    w.input_button({after_a, y}, true, false, 1, mod_shift);
    w.input_button({after_a, y}, false, false, 1, mod_shift);
    EXPECT_EQ(e->selected_text(), "b");
    EXPECT_EQ(e->selection(), (std::pair<std::size_t, std::size_t>{1, 2}));
    // A plain click after it only places the caret.
    w.input_button({after_d, y}, true);
    w.input_button({after_d, y}, false);
    EXPECT_EQ(e->selected_text(), "");
    EXPECT_EQ(e->caret(), 4u);
}

TEST(edits, multi_line_breaks_lines_on_return_and_moves_between_them) {
    edit_window w;
    auto* e = w.get("editNote");
    ASSERT_TRUE(drive.type(w.id(), "editNote", "first"));
    w.input_key(key_return);
    w.input_text("second");
    EXPECT_EQ(e->text(), "first\nsecond");
    auto seen = w.seen();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "return:editNote"), 0);
    int second_line = e->caret_rect().top;
    w.input_key(key_up);
    EXPECT_LT(e->caret_rect().top, second_line);
    EXPECT_LE(e->caret(), 5u);
    w.input_key(key_end);
    EXPECT_EQ(e->caret(), 5u);
    w.input_key(key_down);
    EXPECT_EQ(e->caret_rect().top, second_line);
    // A long line wraps inside the edit.
    e->set_text(std::string(60, 'w'));
    auto box = e->bounds();
    EXPECT_GT(e->caret_rect().top, box.top + 4 + 5);
    EXPECT_LT(e->caret_rect().left, box.right);
    // A single-line edit answers return with "return" instead.
    ASSERT_TRUE(drive.key(w.id(), "editName", key_return));
    EXPECT_EQ(w.seen().back(), "return:editName");
}

TEST(edits, composing_shows_at_the_caret_and_only_the_commit_changes_the_text) {
    edit_window w;
    auto* e = w.get("editName");
    ASSERT_TRUE(drive.type(w.id(), "editName", "ab"));
    w.input_key(key_left);
    scripted_input_method im{w};
    int changes = w.changes("editName");
    auto start = e->caret_rect();
    im.compose("n");
    im.compose("ni");
    im.compose("ni'hao");
    EXPECT_EQ(e->preedit(), "ni'hao");
    EXPECT_EQ(e->text(), "ab");
    EXPECT_EQ(w.changes("editName"), changes);
    // The candidate window goes where the caret is, at the end of the composed text.
    EXPECT_EQ(e->caret_rect().left, start.left + e->measure_text("ni'hao").width);
    EXPECT_EQ(e->caret_rect().top, start.top);
    im.commit("你好");
    EXPECT_EQ(e->preedit(), "");
    EXPECT_EQ(e->text(), "a你好b");
    EXPECT_EQ(w.changes("editName"), changes + 1);
    // A digits-only edit takes no committed Chinese; the composition still shows meanwhile.
    ASSERT_TRUE(drive.type(w.id(), "editCode", "1"));
    im.compose("zhong");
    EXPECT_EQ(w.get("editCode")->preedit(), "zhong");
    im.commit("中");
    EXPECT_EQ(w.get("editCode")->text(), "1");
    // Leaving the edit drops a composition.
    im.compose("wen");
    w.find_control("editName")->set_focus();
    pump_pending();
    EXPECT_EQ(w.get("editCode")->preedit(), "");
}
