// Windows on the UI thread: notifications and their order, focus and typing,
// modal runs, timers, the registry and the session end.
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <random>
#include <thread>
#include <unordered_set>
#include <vector>

#include "../../uikit/src/control_set.h"
#include "kit_fixture.h"
#include "temp_folder.h"
#include "ui_wait.h"
#include "uikit/automation.h"
#include "uikit/button.h"
#include "uikit/container.h"
#include "uikit/edit.h"
#include "uikit/label.h"
#include "uikit/list.h"
#include "uikit/overlay.h"

using namespace uikit;

namespace {
// One driver is shared by the tests of this file.
automation::driver drive;
}

// The window's set of its controls' addresses agrees with a plain set while
// it grows, loses entries in any order (each removal moves later entries
// back into the gap) and shrinks again.
TEST(control_set, agrees_with_a_plain_set_through_growth_removal_and_shrinking) {
    // 5000 distinct heap addresses, kept alive so none can be reused during the test.
    std::vector<std::unique_ptr<int>> objects;
    for (int i = 0; i < 5000; ++i) objects.push_back(std::make_unique<int>(i));
    control_set set;
    std::unordered_set<const void*> plain;
    // A fixed seed makes the removal order the same on every run.
    std::mt19937 random(7);
    // The two sets agree if they have the same size and the same answer for each object, and if
    // null is never reported as a member.
    auto agree = [&] {
        if (set.size() != plain.size()) return false;
        for (const auto& o : objects)
            if (set.contains(o.get()) != (plain.count(o.get()) != 0)) return false;
        return !set.contains(nullptr);
    };
    for (const auto& o : objects) {
        set.insert(o.get());
        plain.insert(o.get());
    }
    // Inserting an address a second time must not change the size.
    set.insert(objects[0].get());
    ASSERT_TRUE(agree());
    for (int round = 0; round < 4; ++round) {
        std::shuffle(objects.begin(), objects.end(), random);
        // Removes three quarters, that is 3750 of the 5000, in shuffled order.
        for (std::size_t i = 0; i < objects.size() * 3 / 4; ++i) {
            set.erase(objects[i].get());
            plain.erase(objects[i].get());
        }
        // objects[0] was already removed above, since index 0 is within the first 3750, so this
        // erase of an absent entry must change nothing.
        set.erase(objects[0].get());
        ASSERT_TRUE(agree()) << "after the removals of round " << round;
        // The first 2500 were all removed just before, so each is new again. In round 0 the size
        // goes from 5000 to 1250 and then to 3750.
        for (std::size_t i = 0; i < objects.size() / 2; ++i) {
            set.insert(objects[i].get());
            plain.insert(objects[i].get());
        }
        ASSERT_TRUE(agree()) << "after the additions of round " << round;
    }
    // Erasing every object, including the ones already gone, leaves the set empty.
    for (const auto& o : objects) set.erase(o.get());
    EXPECT_EQ(set.size(), 0u);
    EXPECT_FALSE(set.contains(objects[0].get()));
}

TEST(notifications, option_click_comes_before_the_change_of_state) {
    sample_window w("SampleLogin.xml");
    ASSERT_TRUE(w.create(nullptr, "login"));
    auto* quick = w.find<option>("btnQuickLogin");
    bool selected_at_click = true;
    w.on_notify = [&](notification& n) {
        // Records the option's state at the moment of its click. It stays true if no click is
        // heard.
        if (n.type == "click" && n.sender == quick) selected_at_click = quick->selected();
    };
    ASSERT_TRUE(drive.click(w.id(), "btnQuickLogin"));
    EXPECT_FALSE(selected_at_click);
    EXPECT_TRUE(quick->selected());
    EXPECT_FALSE(w.find<option>("btnAccountLogin")->selected());
    // The click is notified before any change of state, and the group's other option loses its
    // selection before the clicked one gains it.
    std::vector<std::string> expected = {"mouseenter:btnQuickLogin", "setfocus:btnQuickLogin",
                                         "click:btnQuickLogin", "selectchanged:btnAccountLogin",
                                         "selectchanged:btnQuickLogin"};
    auto seen = w.seen();
    // Drops the windowinit entries, which do not belong to this sequence.
    std::erase_if(seen, [](auto& s) { return s.rfind("windowinit", 0) == 0; });
    EXPECT_EQ(seen, expected);

    // Clicking the selected option of a group keeps it selected.
    ASSERT_TRUE(drive.click(w.id(), "btnQuickLogin"));
    EXPECT_TRUE(quick->selected());
}

// A selected option clears the others of its group wherever they were added
// (also in a list's row, or given the group once in the tree) and leaves alone
// one that left the tree (the sanitizer builds see any read of it) or whose
// group changed.
TEST(notifications, selecting_an_option_clears_its_group_wherever_the_others_lie) {
    sample_window w("SampleList.xml", "SampleListWnd");
    ASSERT_TRUE(w.create(nullptr, "groups"));
    auto* root = dynamic_cast<container*>(w.root());
    auto* files = w.find<list>("fileList");
    ASSERT_NE(root, nullptr);
    ASSERT_NE(files, nullptr);
    auto* row = dynamic_cast<container*>(files->append_from_skin("SampleListItem.xml"));
    ASSERT_NE(row, nullptr);
    // Adds a fresh option with the given group and returns the pointer that add hands back.
    auto add_option = [](container* to, const char* group) {
        auto made = std::make_unique<option>();
        made->set_group(group);
        return static_cast<option*>(to->add(std::move(made)));
    };
    option* first = add_option(root, "g");
    option* in_row = add_option(row, "g");
    // Added without a group and given one only once it is in the tree.
    option* later = add_option(root, "");
    later->set_group("g");
    option* other_group = add_option(root, "h");
    option* gone = add_option(root, "g");
    // Selected in group h. It must survive every selection in group g below.
    other_group->set_selected(true);

    first->set_selected(true);
    in_row->set_selected(true);
    EXPECT_FALSE(first->selected());
    later->set_selected(true);
    EXPECT_FALSE(in_row->selected());
    gone->set_selected(true);
    EXPECT_FALSE(later->selected());
    // gone is removed while selected. The later selections in group g must neither clear nor read
    // it.
    ASSERT_TRUE(root->remove(gone));
    first->set_selected(true);
    // Without a group, later is not cleared by in_row's selection and does not clear it either.
    later->set_group("");
    later->set_selected(true);
    in_row->set_selected(true);
    EXPECT_FALSE(first->selected());
    EXPECT_TRUE(in_row->selected());
    EXPECT_TRUE(later->selected());
    EXPECT_TRUE(other_group->selected());
    w.close();
}

TEST(notifications, check_box_toggles_after_click_and_quietly_when_set_in_code) {
    sample_window w("SampleLogin.xml");
    ASSERT_TRUE(w.create(nullptr, "login"));
    auto* remember = w.find<check_box>("btnRememberPassword");
    auto* autologin = w.find<check_box>("btnAutoLogin");
    // The program's rule: checking auto-login also checks remember, silently.
    w.on_notify = [&](notification& n) {
        // The handler runs on the click, before the toggle, so autologin is still unchecked when
        // it is about to become checked.
        if (n.type == "click" && n.sender == autologin && !autologin->checked())
            remember->set_check(true, false);
    };
    ASSERT_TRUE(drive.click(w.id(), "btnAutoLogin"));
    EXPECT_TRUE(autologin->checked());
    EXPECT_TRUE(remember->checked());
    auto seen = w.seen();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "selectchanged:btnRememberPassword"), 0);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "selectchanged:btnAutoLogin"), 1);
    // The second click unchecks autologin. The rule does not fire, because autologin is checked at
    // that click.
    ASSERT_TRUE(drive.click(w.id(), "btnAutoLogin"));
    EXPECT_FALSE(autologin->checked());
}

// Space toggles a focused check box or option; Return leaves it as it is and
// reaches the window as "return" from it (the window's default action), while
// a focused button still takes Return as a click.
TEST(notifications, space_toggles_a_focused_box_and_return_goes_to_the_window) {
    struct key_case {
        const char* control;
        const char* key;
        unsigned code;
        bool selected_after;
        const char* heard;
    };
    const key_case cases[] = {
        {"btnRememberPassword", "return", key_return, false, "return:btnRememberPassword"},
        {"btnRememberPassword", "space", ' ', true, "click:btnRememberPassword"},
        {"btnQuickLogin", "return", key_return, false, "return:btnQuickLogin"},
        {"btnQuickLogin", "space", ' ', true, "click:btnQuickLogin"},
        {"btnLogin", "return", key_return, false, "click:btnLogin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.control) + " " + c.key);
        sample_window w("SampleLogin.xml");
        ASSERT_TRUE(w.create(nullptr, "login"));
        // Null for a control that is not an option. For those cases only the heard notification is
        // checked.
        auto* box = dynamic_cast<option*>(w.find_control(c.control));
        ASSERT_TRUE(drive.key(w.id(), c.control, c.code));
        const auto seen = w.seen();
        EXPECT_EQ(std::count(seen.begin(), seen.end(), c.heard), 1);
        if (!box) continue;
        EXPECT_EQ(box->selected(), c.selected_after);
        // The other key's notification must not come: no click after Return, no return after
        // Space.
        const auto other = std::string(c.code == key_return ? "click:" : "return:") + c.control;
        EXPECT_EQ(std::count(seen.begin(), seen.end(), other), 0);
    }
}

TEST(notifications, typing_raises_textchanged_but_setting_text_does_not) {
    sample_window w("SampleLogin.xml");
    ASSERT_TRUE(w.create(nullptr, "login"));
    auto* user = w.find<edit>("editUsername");
    auto* pass = w.find<edit>("editPassword");
    ASSERT_TRUE(drive.type(w.id(), "editUsername", "ab"));
    ASSERT_TRUE(drive.type(w.id(), "editPassword", "x"));
    // Setting text from code raises no textchanged; the expected list has none between the
    // password's and the backspace's.
    user->set_text("programmatic");
    ASSERT_TRUE(drive.key(w.id(), "editUsername", key_backspace));
    // An empty control name sends the key to the focused control, which is why it is heard as
    // return:editUsername.
    ASSERT_TRUE(drive.key(w.id(), "", key_return));
    auto seen = w.seen();
    std::erase_if(seen, [](auto& s) { return s.rfind("mouse", 0) == 0 || s.rfind("windowinit", 0) == 0; });
    std::vector<std::string> expected = {"setfocus:editUsername",    "textchanged:editUsername",
                                         "textchanged:editUsername", "killfocus:editUsername",
                                         "setfocus:editPassword",    "textchanged:editPassword",
                                         "killfocus:editPassword",   "setfocus:editUsername",
                                         "textchanged:editUsername", "return:editUsername"};
    // Two typed letters give two textchanged entries. The backspace takes the last letter of the
    // text set from code, leaving programmati.
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(user->text(), "programmati");
    EXPECT_EQ(pass->text(), "x");
}

TEST(notifications, edits_keep_their_limits) {
    sample_window w("SampleLogin.xml");
    ASSERT_TRUE(w.create(nullptr, "login"));
    auto* pass = w.find<edit>("editPassword");
    ASSERT_TRUE(drive.type(w.id(), "editPassword", "12345678901234567890"));
    EXPECT_EQ(pass->text(), "1234567890123456");  // maxchar 16
    pass->set_text("");
    pass->set_digits_only(true);
    // Only the digits pass: a1b2 followed by one more character and 3 leaves 123.
    ASSERT_TRUE(drive.type(w.id(), "editPassword", "a1b2中3"));
    EXPECT_EQ(pass->text(), "123");
    pass->set_enabled(false);
    // A disabled edit refuses typing, and the driver reports that as false.
    EXPECT_FALSE(drive.type(w.id(), "editPassword", "4"));
}

TEST(notifications, disabled_and_hidden_controls_do_not_take_clicks) {
    sample_window w("SampleLogin.xml");
    ASSERT_TRUE(w.create(nullptr, "login"));
    w.find_control("btnLogin")->set_enabled(false);
    EXPECT_FALSE(drive.click(w.id(), "btnLogin"));
    EXPECT_FALSE(drive.click(w.id(), "textErrorTip"));  // its layout is hidden
    // Clicks fail for a disabled button, for a control inside a hidden layout and for a name that
    // does not exist.
    EXPECT_FALSE(drive.click(w.id(), "noSuchControl"));
    auto seen = w.seen();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "click:btnLogin"), 0);
}

TEST(notifications, pointer_input_gives_hover_press_and_caption_drag) {
    sample_window w("SampleLogin.xml");
    ASSERT_TRUE(w.create(nullptr, "login"));
    auto* login = w.find<button>("btnLogin");
    auto c = login->bounds().center();
    // Hovering makes the button hot, and pressing makes it pushed.
    w.input_mouse_move(c);
    EXPECT_TRUE(login->hot());
    w.input_button(c, true);
    EXPECT_TRUE(login->pushed());
    w.input_button({1, 300}, false);  // released elsewhere: no click
    w.input_button(c, true);
    w.input_button(c, false);
    // Moving the pointer away gives the button exactly one mouseleave.
    w.input_mouse_move({1, 300});
    auto seen = w.seen();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "click:btnLogin"), 1);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "mouseleave:btnLogin"), 1);
    int nc_downs = 0;
    // Counts presses that reach the window as non-client presses.
    w.on_message = [&](message& m) {
        nc_downs += m.kind == message_kind::nc_left_button_down;
        return false;
    };
    w.input_button({300, 30}, true);  // caption band, no control that takes clicks
    // A press on the close button is handled by that control and is not a caption press, so the
    // count stays 1.
    w.input_button(w.find_control("btnClose")->bounds().center(), true);
    EXPECT_EQ(nc_downs, 1);
}

TEST(notifications, links_of_rich_text_are_reported_with_their_target) {
    sample_window w("SampleLogin.xml");
    ASSERT_TRUE(w.create(nullptr, "login"));
    w.render();  // links get their places when painted
    auto* proto = w.find<rich_text_label>("textProto");
    std::string target;
    w.on_notify = [&](notification& n) {
        if (n.type == "link") target = n.text;
    };
    auto b = proto->bounds();
    // Walk along the line until the pointer meets the link.
    for (int x = b.left; x < b.right && target.empty(); x += 4) {
        w.input_button({x, b.top + 10}, true);
        w.input_button({x, b.top + 10}, false);
    }
    EXPECT_EQ(target, "/agreement");
}

TEST(windows, modal_run_ends_with_the_close_result) {
    sample_window w("SampleMessage.xml", "CloudClientMessageBox");
    w.on_notify = [&](notification& n) {
        if (n.type != "click") return;
        if (n.sender->name() == "btnOK") w.close(1);
        if (n.sender->name() == "btnCancel" || n.sender->name() == "btnClose") w.close(2);
    };
    // The same window object is created, run and closed three times.
    for (auto [name, result] : {std::pair{"btnOK", 1}, {"btnCancel", 2}, {"btnClose", 2}}) {
        ASSERT_TRUE(w.create(nullptr, "Orlo云盘"));
        // Each create runs init once, and the finals of earlier cycles have all run, so init_calls
        // is always one ahead of final_calls here.
        EXPECT_EQ(w.init_calls, w.final_calls + 1);
        // Posting defers the click until run_modal's loop is running. The close in on_notify then
        // ends that loop with its result.
        post([&, n = std::string(name)] { drive.click(w.id(), n); });
        EXPECT_EQ(w.run_modal(), result) << name;
        EXPECT_FALSE(w.is_window());
        EXPECT_TRUE(w.final_on_ui_thread);
        // The controls stay readable after the window is gone.
        EXPECT_NE(w.find_control("btnOK"), nullptr);
    }
    EXPECT_EQ(w.final_calls, 3);
    // run_modal on a window that is not created returns -1.
    EXPECT_EQ(w.run_modal(), -1);  // not created
}

TEST(windows, windowinit_arrives_once_after_init_window) {
    sample_window w("SampleMessage.xml");
    ASSERT_TRUE(w.create(nullptr, "t"));
    pump_pending();
    auto seen = w.seen();
    // Exactly one windowinit, even after pending work has been pumped.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "windowinit:"), 1);
    EXPECT_EQ(w.init_calls, 1);
}

TEST(windows, timers_tick_on_the_ui_thread_until_killed) {
    sample_window w("SampleMessage.xml");
    ASSERT_TRUE(w.create(nullptr, "t"));
    int ticks = 0, other = 0;
    bool on_ui = true;
    // Returning true for every timer message marks it handled. 4096 ticks every 5 ms and ends the
    // run with the count 3. 4097's 100000 ms period is far longer than the run, so it never ticks.
    w.on_message = [&](message& m) {
        if (m.kind != message_kind::timer) return false;
        on_ui = on_ui && is_ui_thread();
        if (m.wparam == 4096 && ++ticks == 3) {
            w.kill_timer(4096);
            w.close(ticks);
        }
        if (m.wparam == 4097) ++other;
        return true;
    };
    ASSERT_TRUE(w.set_timer(4096, 5));
    ASSERT_TRUE(w.set_timer(4097, 100000));
    EXPECT_EQ(w.run_modal(), 3);
    EXPECT_TRUE(on_ui);
    EXPECT_EQ(other, 0);
    // Timers die with the window.
    for (int i = 0; i < 3; ++i) pump_pending();
    EXPECT_EQ(ticks, 3);
}

TEST(windows, control_timers_raise_timer_notifications) {
    sample_window w("SampleMessage.xml");
    ASSERT_TRUE(w.create(nullptr, "t"));
    auto* ok = w.find_control("btnOK");
    // A control's timer arrives as a timer notification from that control, carrying the timer id
    // in wparam.
    w.on_notify = [&](notification& n) {
        if (n.type == "timer" && n.sender == ok && n.wparam == 7) {
            ok->kill_timer(7);
            w.close(5);
        }
    };
    ASSERT_TRUE(ok->set_timer(7, 5));
    EXPECT_EQ(w.run_modal(), 5);
}

TEST(windows, registry_finds_live_windows_and_session_end_reaches_them) {
    sample_window a("SampleMessage.xml", "CloudClientLoginWnd"),
        b("SampleMessage.xml", "CloudClientMainFrame");
    ASSERT_TRUE(a.create(nullptr, "Orlo云盘"));
    ASSERT_TRUE(b.create(nullptr, "Orlo云盘"));
    // Windows are found by class and title. A title that no live window has finds nothing.
    EXPECT_EQ(find_window("CloudClientMainFrame", "Orlo云盘"), &b);
    EXPECT_EQ(find_window("CloudClientMainFrame", "other"), nullptr);
    a.show();
    b.show();
    b.minimize();
    EXPECT_FALSE(b.is_foreground());
    a.show();
    EXPECT_TRUE(a.is_foreground());
    // Activating by class restores the minimized window, shows it and brings it to the front.
    EXPECT_TRUE(activate_window("CloudClientMainFrame"));
    EXPECT_FALSE(b.is_minimized());
    EXPECT_TRUE(b.is_visible());
    EXPECT_TRUE(b.is_foreground());
    EXPECT_FALSE(a.is_foreground());
    // Each window answers the end-of-session query by closing with 2 and reporting the message as
    // handled.
    for (auto* w : {&a, &b})
        w->on_message = [w](message& m) {
            if (m.kind == message_kind::query_end_session) w->close(2);
            return m.kind == message_kind::query_end_session;
        };
    end_session();
    run_until([&] { return !a.is_window() && !b.is_window(); });
    EXPECT_EQ(a.result(), 2);
    EXPECT_EQ(b.result(), 2);
    // With both windows closed the registry no longer finds the class.
    EXPECT_EQ(find_window("CloudClientMainFrame"), nullptr);
}

TEST(windows, centre_move_size_and_round_corner_region) {
    sample_window owner("SampleLogin.xml"), box("SampleMessage.xml");
    ASSERT_TRUE(owner.create(nullptr, "o"));
    owner.center();
    // The expectation takes a 1920 by 1080 screen and a 662 by 442 window: (1920-662)/2 is 629 and
    // (1080-442)/2 is 319.
    EXPECT_EQ(owner.position(), (point{(1920 - 662) / 2, (1080 - 442) / 2}));
    ASSERT_TRUE(box.create(&owner, "b"));
    box.center();
    // A box with an owner is centred on that owner: 141 right of it for (662-380)/2 and 125 below
    // it for (442-192)/2.
    EXPECT_EQ(box.position(),
              (point{owner.position().x + (662 - 380) / 2, owner.position().y + (442 - 192) / 2}));
    // One span per pixel row. The first row is inset equally on both sides, the middle row 221
    // spans the full width, and the last row mirrors the first.
    auto rows = owner.region();
    ASSERT_EQ(rows.size(), 442u);
    EXPECT_GT(rows[0].start, 0);
    EXPECT_LT(rows[0].end, 662);
    EXPECT_EQ(rows[0].start, 662 - rows[0].end);
    EXPECT_EQ(rows[221].start, 0);
    EXPECT_EQ(rows[221].end, 662);
    EXPECT_EQ(rows[441].start, rows[0].start);
    // A square window covers every pixel.
    sample_window square("Layout.xml");
    ASSERT_TRUE(square.create(nullptr, "s"));
    // A square window's first row starts at pixel 0.
    EXPECT_EQ(square.region()[0].start, 0);
}

TEST(windows, the_owner_takes_no_input_while_its_modal_box_runs) {
    sample_window owner("SampleLogin.xml"), box("SampleMessage.xml");
    ASSERT_TRUE(owner.create(nullptr, "owner"));
    ASSERT_TRUE(box.create(&owner, "box"));
    box.on_notify = [&](notification& n) {
        if (n.type == "click" && n.sender->name() == "btnOK") box.close(1);
    };
    bool owner_clicked = true;
    // Runs inside the box's modal loop. The owner refuses the click while the box runs, then the
    // box's OK ends the loop with 1.
    post([&] {
        owner_clicked = drive.click(owner.id(), "btnLogin");
        drive.click(box.id(), "btnOK");
    });
    EXPECT_EQ(box.run_modal(), 1);
    EXPECT_FALSE(owner_clicked);
    // Once the box has closed, the owner takes clicks again.
    EXPECT_TRUE(drive.click(owner.id(), "btnLogin"));
}

TEST(windows, overlays_follow_their_owner_from_any_thread) {
    ASSERT_TRUE(overlay_window::supported());
    overlay_window shadow;
    sample_window owner("SampleLogin.xml");
    ASSERT_TRUE(owner.create(nullptr, "owner"));
    // A shadow follows its owner's moves, as the owner's move messages tell.
    owner.on_message = [&](message& m) {
        // The shadow keeps 8 pixels up and left of the owner: a move to 100, 50 puts it at 92, 42.
        if (m.kind == message_kind::move) shadow.move_to({m.where.x - 8, m.where.y - 8});
        return false;
    };
    std::atomic<bool> done{false};
    std::thread worker([&] {
        // The picture is the window size plus 8 pixels on each side: 662 plus 16 is 678 wide.
        shadow.set_picture(image::blank(662 + 16, 442 + 16), {0, 0});
        shadow.show(true);
        done = true;
    });
    // The UI thread keeps serving the worker's marshalled calls while it waits.
    EXPECT_TRUE(test_support::eventually_on_ui([&] { return done.load(); }));
    worker.join();
    owner.move_to(100, 50);
    EXPECT_EQ(shadow.position(), (point{92, 42}));
    EXPECT_TRUE(shadow.visible());
    EXPECT_EQ(shadow.picture()->width(), 678);
    shadow.show(false);
    EXPECT_FALSE(shadow.visible());
}

// Pictures of files are decoded once and kept for every window; a forgotten
// file's picture is let go and decoded anew, and a folder forgets all it holds.
TEST(windows, forgotten_pictures_of_files_are_released) {
    test_support::temp_folder dir;
    std::filesystem::create_directories(dir / "user/Cache");
    const std::string qr = dir / "qr.png", head = dir / "user/head.png", thumb = dir / "user/Cache/a.png";
    // Three blank PNG files: one at the top of the folder, one in user and one in user/Cache.
    for (const auto& path : {qr, head, thumb}) ASSERT_TRUE(image::blank(8, 8)->save_png(path));
    sample_window w("SampleLogin.xml");
    ASSERT_TRUE(w.create(nullptr, "login"));

    // Only weak pointers are kept, so the test itself holds nothing alive. An expired pointer
    // shows that the cache has let the picture go.
    std::weak_ptr<image> qr_kept = w.load_image(qr), head_kept = w.load_image(head),
                         thumb_kept = w.load_image(thumb);
    // A second load of the same path returns the same decoded object.
    EXPECT_EQ(w.load_image(qr), qr_kept.lock()) << "decoded once";
    ASSERT_FALSE(qr_kept.expired());

    // Forgetting one file releases only that file's picture. head stays cached.
    forget_images(qr);
    EXPECT_TRUE(qr_kept.expired());
    EXPECT_FALSE(head_kept.expired());
    EXPECT_NE(w.load_image(qr), nullptr) << "read again when asked again";

    // Forgetting a folder releases every picture under it, including those in its subfolders.
    forget_images(dir / "user/");
    EXPECT_TRUE(head_kept.expired());
    EXPECT_TRUE(thumb_kept.expired());
}
