// Tooltips on hover, also of texts in list rows, an edit's balloon tip, the
// control under a point, the focus test and a click sent from code.
#include "uikit/tooltip.h"
#include "kit_fixture.h"
#include "ui_wait.h"
#include "uikit/automation.h"
#include "uikit/balloon_tip.h"
#include "uikit/button.h"
#include "uikit/container.h"
#include "uikit/edit.h"
#include "uikit/list.h"

using namespace uikit;

namespace {
// One automation driver serves every test in this file; it reaches windows by id and their
// controls by name, and it finds the separate tooltip and balloon windows by class.
automation::driver drive;

// Sets the tooltip delay for as long as the object lives. The destructor puts back 500 ms, so a
// test that ends early on a failed ASSERT still leaves the usual delay for the tests after it.
struct tip_delay {
    explicit tip_delay(unsigned ms) { set_tooltip_delay(ms); }
    ~tip_delay() { set_tooltip_delay(500); }
};
}  // namespace

// Hover tooltips are checked first with the real delay, then with no delay through a chain of
// steps. Each step starts from where the step before it left the pointer.
TEST(tooltips, show_after_resting_and_go_on_moving_pressing_removal_and_close) {
    sample_window w("SampleEdit.xml");
    ASSERT_TRUE(w.create(nullptr, "edits"));
    // Both centres are read once, in window coordinates, before any step moves or removes a
    // control, and the steps below reuse them.
    auto help = w.find_control("btnHelp")->bounds().center();
    auto note = w.find_control("editNote")->bounds().center();
    {
        // With the usual delay: nothing at once, the text once the pointer rested.
        ASSERT_TRUE(drive.hover(w.id(), "btnHelp"));
        // Right after the hover nothing shows, because the delay has not run out yet.
        EXPECT_EQ(shown_tooltip(), "");
        run_until([] { return !shown_tooltip().empty(); });
        EXPECT_EQ(shown_tooltip(), "打开帮助页面");
        // The tooltip is a window of its own with class ToolTip. The text control inside it must
        // carry the same text that shown_tooltip reports.
        int tip = drive.find_window("ToolTip", "", 0);
        ASSERT_NE(tip, 0);
        EXPECT_EQ(drive.control(tip, "tooltipText")->text, "打开帮助页面");
        auto where = drive.window(tip)->position;
        // The tip is placed 20 pixels below the pointer in screen coordinates. For a window at y
        // 100 and a button centre at y 30, the tip's top is at 150.
        EXPECT_EQ(where.y, w.position().y + help.y + 20);
        EXPECT_TRUE(drive.window(tip)->visible);
    }
    // From here on the delay is zero, so one pump_pending after each step is enough to see the
    // result without waiting.
    tip_delay at_once(0);
    struct step {
        const char* what;
        std::function<void()> act;
        const char* expected;
    };
    // Each step's result is checked after its pending work has run. An empty expected string means
    // no tooltip may show. Order matters: the removal step must come after every step that still
    // points at btnHelp.
    const step steps[] = {
        {"to another control with a tooltip", [&] { w.input_mouse_move(note); }, "写下备注"},
        {"to a control without one",
         [&] { w.input_mouse_move(w.find_control("editName")->bounds().center()); }, ""},
        {"back", [&] { w.input_mouse_move(help); }, "打开帮助页面"},
        {"a press",
         [&] {
             // A press and release on the button hides its tooltip, and it stays hidden while the
             // pointer does not move.
             w.input_button(help, true);
             w.input_button(help, false);
         },
         ""},
        {"out of the window and back",
         [&] {
             // Leaving the window resets the hover, so coming back onto the same button shows its
             // tooltip again.
             w.input_mouse_leave();
             w.input_mouse_move(help);
         },
         "打开帮助页面"},
        {"the control removed",
         [&] { dynamic_cast<container*>(w.root())->remove(w.find_control("btnHelp")); }, ""},
        {"onto the note again", [&] { w.input_mouse_move(note); }, "写下备注"},
        {"the window closed",
         [&] {
             // The check after this step waits until the window is really gone, so the tooltip has
             // to disappear along with the closed window.
             w.close();
             run_until([&] { return !w.is_window(); });
         },
         ""},
    };
    // s.what names the step in the failure message, since every step runs through the same EXPECT.
    for (auto& s : steps) {
        s.act();
        pump_pending();
        EXPECT_EQ(shown_tooltip(), s.expected) << s.what;
    }
}

// A text in a list's row leaves the pointer's presses to the list, yet a
// pointer resting on it shows the text's tooltip; where a row's control has
// none, the row's own shows. A press there still selects the row.
TEST(tooltips, show_for_texts_in_list_rows_whose_presses_stay_the_rows) {
    // The list's rows are built from an item skin at run time. Their texts get long tooltips and
    // only the middle row gets a tooltip of its own.
    sample_window w("SampleList.xml", "SampleListWnd");
    ASSERT_TRUE(w.create(nullptr, "list"));
    auto* files = w.find<list>("fileList");
    ASSERT_NE(files, nullptr);
    for (int i = 0; i < 3; ++i) {
        // The rows are named id0 to id2. These are the names that the itemclick, itemdbclick and
        // itemrclick records below carry.
        control* row = files->append_from_skin("SampleListItem.xml");
        ASSERT_NE(row, nullptr);
        row->set_name("id" + std::to_string(i));
        row->find("textFileName")->set_text("文件" + std::to_string(i));
        row->find("textFileName")->set_tooltip("文件" + std::to_string(i) + "：名称太长，行里放不下");
        row->find("textFileSize")->set_text("1KB");
    }
    // Only row 1 has a row tooltip. It is what shows over that row's textFileSize, which has no
    // tooltip of its own.
    files->item_at(1)->set_tooltip("第二行");
    // Layout runs before at() reads any bounds, so the centres are those of the laid-out rows.
    w.ensure_layout();
    // Looks up the row and its named child on every call, so the centre it returns reflects the
    // current rows, also after a removal.
    const auto at = [&](int row, const char* name) {
        return files->item_at(static_cast<std::size_t>(row))->find(name)->bounds().center();
    };
    // Keeps the recorded notifications whose text starts with the type and a colon. The rfind at 0
    // is a prefix test: for itemclick it keeps itemclick:id0 but not itemdbclick:id1.
    const auto seen = [&](const std::string& type) {
        std::vector<std::string> out;
        for (const std::string& s : w.seen())
            if (s.rfind(type + ":", 0) == 0) out.push_back(s);
        return out;
    };

    // The usual delay, through the pointer: the list takes the move, the text's tooltip shows.
    w.input_mouse_move(at(0, "textFileName"));
    // Hit testing passes through the text to the list, yet the tooltip shown is still the text's.
    EXPECT_EQ(w.control_at(at(0, "textFileName")), files) << "the text takes no input of its own";
    EXPECT_EQ(files->hot_row(), 0);
    EXPECT_EQ(shown_tooltip(), "");
    // Pumps the UI thread until a tooltip appears. It fails if none comes, instead of hanging.
    ASSERT_TRUE(test_support::eventually_on_ui([] { return !shown_tooltip().empty(); }))
        << "no tooltip for a text in a row";
    EXPECT_EQ(shown_tooltip(), "文件0：名称太长，行里放不下");
    const int tip = drive.find_window("ToolTip", "", 0);
    ASSERT_NE(tip, 0);
    EXPECT_TRUE(drive.window(tip)->visible);
    EXPECT_EQ(drive.control(tip, "tooltipText")->text, "文件0：名称太长，行里放不下");

    // From here on the delay is zero, so each step shows its result after one pump_pending.
    tip_delay at_once(0);
    struct step {
        const char* what;
        std::function<void()> act;
        const char* expected;
    };
    const step steps[] = {
        {"to the next row's text", [&] { w.input_mouse_move(at(1, "textFileName")); },
         "文件1：名称太长，行里放不下"},
        {"to a text without one in a row with one", [&] { w.input_mouse_move(at(1, "textFileSize")); },
         "第二行"},
        {"to a text without one in a row without one", [&] { w.input_mouse_move(at(2, "textFileSize")); },
         ""},
        {"back onto a text", [&] { w.input_mouse_move(at(0, "textFileName")); },
         "文件0：名称太长，行里放不下"},
        {"a press on it",
         [&] {
             // This press selects row 0 and hides the tooltip. It is also the only itemclick that
             // the check after the loop expects.
             w.input_button(at(0, "textFileName"), true);
             w.input_button(at(0, "textFileName"), false);
         },
         ""},
        {"a move on the text after the press",
         [&] {
             // A one-pixel move within the same text does not bring the tooltip back after a
             // press. Only going to another text and returning does that, as the next step shows.
             w.input_mouse_move({at(0, "textFileName").x + 1, at(0, "textFileName").y});
         },
         ""},
        {"to another text and back",
         [&] {
             w.input_mouse_move(at(2, "textFileName"));
             w.input_mouse_move(at(0, "textFileName"));
         },
         "文件0：名称太长，行里放不下"},
        {"out of the window", [&] { w.input_mouse_leave(); }, ""},
        {"onto the last row's text", [&] { w.input_mouse_move(at(2, "textFileName")); },
         "文件2：名称太长，行里放不下"},
        {"its row removed", [&] { files->remove_at(2); }, ""},
    };
    // Each step's name is attached to its failure message.
    for (const step& s : steps) {
        s.act();
        pump_pending();
        EXPECT_EQ(shown_tooltip(), s.expected) << s.what;
    }

    // The presses on the texts were the rows': a click selects, a double click
    // and a right click are the row's.
    EXPECT_EQ(files->cur_sel(), 0);
    // The pointer moves raised no itemclick; only the press on row 0 did.
    EXPECT_EQ(seen("itemclick"), (std::vector<std::string>{"itemclick:id0"}));
    const point text = at(1, "textFileName");
    w.input_button(text, true);
    w.input_button(text, false);
    // The third argument makes this press count as the second of a double click. That produces the
    // single itemdbclick:id1 checked below.
    w.input_button(text, true, true);
    w.input_button(text, false);
    // This press and release pass a last argument of 3. They are the pair that the expectations
    // below count as the row's itemrclick.
    w.input_button(text, true, false, 3);
    w.input_button(text, false, false, 3);
    // The presses on row 1's text moved the selection from row 0 to row 1, so the list, not the
    // text, handled them.
    EXPECT_EQ(files->cur_sel(), 1);
    EXPECT_EQ(seen("itemdbclick"), (std::vector<std::string>{"itemdbclick:id1"}));
    EXPECT_EQ(seen("itemrclick"), (std::vector<std::string>{"itemrclick:id1"}));
    w.close();
    run_until([&] { return !w.is_window(); });
}

// A balloon tip shown for an edit is checked for its place under the caret. Then, one cause at a
// time, every kind of input, a focus change and the edit's removal must take it away.
TEST(balloon_tips, show_under_the_caret_and_go_with_the_next_input_focus_removal_and_close) {
    sample_window w("SampleEdit.xml");
    ASSERT_TRUE(w.create(nullptr, "edits"));
    auto* name = w.find<edit>("editName");
    // Typing gives the edit the focus and a caret after abc. The tip's place is checked against
    // that caret.
    ASSERT_TRUE(drive.type(w.id(), "editName", "abc"));
    // Shows the tip and pumps, so the tip window exists before anything checks for it.
    auto show = [&] {
        show_balloon_tip(*name, "不能包含 : 字符");
        pump_pending();
    };
    show();
    EXPECT_EQ(shown_balloon_tip(), "不能包含 : 字符");
    const int tip = drive.find_window("BalloonTip", "", 0);
    ASSERT_NE(tip, 0);
    EXPECT_EQ(drive.control(tip, "balloonText")->text, "不能包含 : 字符");
    // The caret rectangle is in window coordinates. Adding the window position turns it into
    // screen coordinates, so the tip's top must lie below the caret's bottom and its left edge
    // must not be right of the caret's left edge.
    const rect caret = name->caret_rect();
    EXPECT_GT(drive.window(tip)->position.y, w.position().y + caret.bottom) << "below the caret";
    EXPECT_LE(drive.window(tip)->position.x, w.position().x + caret.left);
    // The tip window does not take the focus from the edit it points at.
    EXPECT_TRUE(name->focused()) << "the tip never takes the focus";

    struct step {
        const char* what;
        std::function<void()> act;
    };
    // The tip is shown again before each step, so each cause of hiding is tested on its own. The
    // removal must come last, because it destroys name.
    const step steps[] = {
        {"typed text", [&] { w.input_text("d"); }},
        {"a key", [&] { w.input_key(key_left); }},
        {"the focus elsewhere", [&] { w.find_control("editCode")->set_focus(); }},
        {"the edit removed", [&] { dynamic_cast<container*>(name->parent())->remove(name); }},
    };
    for (const step& s : steps) {
        show();
        // ASSERT rather than EXPECT: if the tip failed to show, the check after the step would
        // pass for the wrong reason.
        ASSERT_EQ(shown_balloon_tip(), "不能包含 : 字符") << s.what;
        s.act();
        pump_pending();
        EXPECT_EQ(shown_balloon_tip(), "") << s.what;
        EXPECT_EQ(drive.find_window("BalloonTip", "", 0), 0) << s.what;
    }
    // The last step removed editName from the tree, so the lookup finds nothing.
    EXPECT_EQ(w.find_control("editName", 0), nullptr);

    // Another edit's tip replaces it; the window's close takes it away.
    auto* note = w.find<edit>("editNote");
    // A tip for another edit replaces any earlier one, since shown_balloon_tip reports only the
    // new text.
    show_balloon_tip(*note, "第二个");
    pump_pending();
    EXPECT_EQ(shown_balloon_tip(), "第二个");
    w.close();
    run_until([&] { return !w.is_window(); });
    // Pumps once more after the close, so any hiding that was queued has run before the checks.
    pump_pending();
    EXPECT_EQ(drive.find_window("BalloonTip", "", 0), 0);
    EXPECT_EQ(shown_balloon_tip(), "");
}

// Hit testing by point, focus moved by a click, and activate() as a code path that raises the same
// notification as a user's click.
TEST(controls, under_a_point_focus_and_a_click_sent_from_code) {
    sample_window w("SampleEdit.xml");
    ASSERT_TRUE(w.create(nullptr, "edits"));
    auto* help = w.find_control("btnHelp");
    EXPECT_EQ(w.control_at(help->bounds().center()), help);
    // Five pixels right of the button's right edge, at its top, there is no other control, so the
    // hit falls to the root.
    EXPECT_EQ(w.control_at({help->bounds().right + 5, help->bounds().top}), w.root());
    // The driver's control_at answers with the control's name, not a pointer.
    EXPECT_EQ(drive.control_at(w.id(), w.find_control("editCode")->bounds().center()), "editCode");
    // A hidden control is skipped by hit testing. It is made visible again so the later checks use
    // it.
    help->set_visible(false);
    EXPECT_NE(w.control_at(help->bounds().center()), help);
    help->set_visible(true);

    auto* name = w.find_control("editName");
    EXPECT_FALSE(name->focused());
    // A click moves the focus to the edit and away from every other edit.
    w.click_control(name);
    EXPECT_TRUE(name->focused());
    EXPECT_FALSE(w.find_control("editCode")->focused());

    // A click sent from code arrives as a user's does, and not to a disabled control.
    help->activate();
    // activate() raises a click notification that is recorded like a user's.
    EXPECT_EQ(w.seen().back(), "click:btnHelp");
    help->set_enabled(false);
    // The record is counted before the second activate. A disabled control's activate adds nothing
    // to it.
    auto count = w.seen().size();
    help->activate();
    EXPECT_EQ(w.seen().size(), count);
}
