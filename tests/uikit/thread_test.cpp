// Windows across threads: workers that run modal windows, close windows, set
// timers, change controls and wait for the layout, while the UI thread runs.
#include <atomic>
#include <fstream>
#include <future>
#include <latch>
#include <map>
#include <sstream>
#include <thread>

#include "kit_fixture.h"
#include "ui_wait.h"
#include "uikit/automation.h"
#include "uikit/button.h"
#include "uikit/label.h"

using namespace uikit;

namespace {

automation::driver drive;

// Closes with 1 on btnOK and 2 on btnCancel, as the message box does.
void answer_buttons(sample_window& w) {
    w.on_notify = [&w](notification& n) {
        if (n.type != "click") return;
        if (n.sender->name() == "btnOK") w.close(1);
        if (n.sender->name() == "btnCancel") w.close(2);
    };
}

// The font files mapped into this process, each with how often it is mapped.
std::map<std::string, int> mapped_font_files() {
    std::map<std::string, int> files;
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        std::istringstream fields(line);
        std::string range, perms, offset, device, inode, path;
        fields >> range >> perms >> offset >> device >> inode >> path;
        for (const char* kind : {".ttf", ".ttc", ".otf"})
            if (path.size() > 4 && path.compare(path.size() - 4, 4, kind) == 0) ++files[path];
    }
    return files;
}

}  // namespace

// Workers measure text while the UI thread does: every thread gets the sizes
// the UI thread got, and the workers map no font file beyond what the UI
// thread's measuring mapped.
TEST(threads, text_measures_alike_on_every_thread_without_mapping_fonts_again) {
    sample_window first("SampleLogin.xml"), second("SampleLogin.xml");
    ASSERT_TRUE(first.create(nullptr, "one"));
    ASSERT_TRUE(second.create(nullptr, "two"));
    const std::vector<std::string> texts{"正在建立下载任务，请稍等...", "Veltra Cloud 1.0.0.1",
                                         "文件 report.txt"};
    std::map<std::pair<int, std::string>, uikit::size> expected;
    for (int font : {2, 3})
        for (const auto& text : texts) expected[{font, text}] = first.measure_text(font, text);
    const auto fonts_before = mapped_font_files();

    constexpr int workers = 4;
    std::latch measured(workers), release(1);
    std::vector<std::future<int>> mismatches;
    for (int i = 0; i < workers; ++i)
        mismatches.push_back(std::async(std::launch::async, [&, i] {
            int wrong = 0;
            for (int round = 0; round < 40; ++round)
                for (const auto& [key, size] : expected) {
                    const auto got = (round + i) % 2 ? first.measure_text(key.first, key.second)
                                                     : second.measure_text(key.first, key.second);
                    wrong += got.width != size.width || got.height != size.height;
                }
            measured.count_down();
            release.wait();  // alive while the font files are counted
            return wrong;
        }));
    // The UI thread measures meanwhile too.
    for (int round = 0; round < 40; ++round)
        for (const auto& [key, size] : expected)
            EXPECT_EQ(second.measure_text(key.first, key.second).width, size.width);
    measured.wait();
    const auto fonts = mapped_font_files();
    release.count_down();
    for (auto& m : mismatches) EXPECT_EQ(m.get(), 0);
    EXPECT_FALSE(fonts.empty());
    EXPECT_EQ(fonts, fonts_before);
}

TEST(threads, modal_runs_on_the_ui_thread_and_a_worker_at_once) {
    sample_window main_box("SampleMessage.xml", "UiBox"), worker_box("SampleMessage.xml", "WorkerBox");
    answer_buttons(main_box);
    answer_buttons(worker_box);
    ASSERT_TRUE(main_box.create(nullptr, "ui"));

    std::atomic<bool> worker_created{false};
    auto worker = std::async(std::launch::async, [&] {
        // A router thread's handler: create, run modally, go on with the result.
        if (!worker_box.create(&main_box, "worker")) return -100;
        worker_created = true;
        worker_box.center();
        return worker_box.run_modal();
    });
    // A tester that answers the worker's box first, then the UI thread's.
    auto tester = std::async(std::launch::async, [&] {
        int id = drive.find_window("WorkerBox", {}, test_support::wait_limit_ms());
        if (!id) return false;
        test_support::eventually_on_ui([&] { return drive.window(id) && drive.window(id)->visible; });
        bool ok = drive.click(id, "btnOK");
        test_support::eventually_on_ui([&] { return !worker_box.is_window(); });
        return ok && drive.click(main_box.id(), "btnCancel");
    });
    EXPECT_EQ(main_box.run_modal(), 2);
    EXPECT_TRUE(tester.get());
    EXPECT_EQ(worker.get(), 1);
    EXPECT_TRUE(worker_box.final_on_ui_thread);
}

TEST(threads, a_modal_loop_opened_by_queued_work_runs_the_work_queued_behind_it) {
    sample_window w("SampleMessage.xml");
    ASSERT_TRUE(w.create(nullptr, "w"));
    std::atomic<int> result{-1};
    // Both queued before the UI thread looks: the second must not wait for
    // the end of the loop the first one opens.
    post([&] { result = w.run_modal(); });
    post([&] { w.close(1); });
    std::promise<void> finished;
    auto watchdog = std::async(std::launch::async, [&] {
        if (finished.get_future().wait_for(test_support::wait_limit()) == std::future_status::timeout)
            w.close(9);
    });
    run_until([&] { return result != -1; });
    finished.set_value();
    watchdog.get();
    EXPECT_EQ(result, 1);
}

TEST(threads, a_worker_closes_a_modal_window_with_its_result) {
    sample_window w("SampleMessage.xml");
    ASSERT_TRUE(w.create(nullptr, "w"));
    std::thread closer([&] {
        test_support::eventually_on_ui([&] { return w.is_visible(); });
        w.close(7);
    });
    EXPECT_EQ(w.run_modal(), 7);
    closer.join();
    EXPECT_EQ(w.final_calls, 1);
}

TEST(threads, timers_set_and_killed_from_a_worker_fire_on_the_ui_thread) {
    sample_window w("SampleMessage.xml");
    ASSERT_TRUE(w.create(nullptr, "w"));
    std::atomic<int> ticks{0}, marks{0};
    std::atomic<bool> on_ui{true};
    w.on_message = [&](message& m) {
        if (m.kind == message_kind::timer && m.wparam == 4097) {
            on_ui = on_ui && is_ui_thread();
            ++ticks;
        }
        if (m.kind == message_kind::timer && m.wparam == 4098) ++marks;
        return false;
    };
    std::thread worker([&] {
        w.set_timer(4097, 5);
        test_support::eventually_on_ui([&] { return ticks >= 2; });
        w.kill_timer(4097);
        int seen = ticks;
        // A killed timer stays quiet while the window lives on. A timer of the
        // same period set after the kill ticks in a round in which the killed
        // one would be due as well, and would run first.
        w.set_timer(4098, 5);
        test_support::eventually_on_ui([&] { return marks >= 1; });
        w.kill_timer(4098);
        w.close(seen == ticks ? 1 : 0);
    });
    EXPECT_EQ(w.run_modal(), 1);
    worker.join();
    EXPECT_TRUE(on_ui);
}

TEST(threads, lookup_waits_for_the_layout_and_gives_up_after_its_time) {
    sample_window later("SampleMessage.xml"), never("SampleMessage.xml");
    auto found = std::async(std::launch::async, [&] { return later.find_control("btnOK", 5000); });
    auto missing = std::async(std::launch::async, [&] { return never.find_control("btnOK", 250); });
    EXPECT_EQ(missing.get(), nullptr);
    ASSERT_TRUE(later.create(nullptr, "late"));
    auto* ok = found.get();
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok, later.find_control("btnOK"));
    EXPECT_EQ(later.find_control("noSuchName", 5000), nullptr);  // the layout exists: no wait
}

TEST(threads, workers_change_controls_and_the_window_shows_it) {
    sample_window w("SampleMessage.xml");
    ASSERT_TRUE(w.create(nullptr, "w"));
    auto* message = w.find<rich_text_label>("textMessage");
    auto before = w.render();
    std::thread worker([&] {
        // Two router threads at once, each changing controls directly.
        std::thread other([&] {
            for (int i = 0; i < 200; ++i) w.find_control("btnCancel")->set_visible(i % 2 == 0);
        });
        for (int i = 0; i < 200; ++i)
            message->set_text("<f 2><c #333333>第" + std::to_string(i) + "次</c></f>");
        other.join();
        w.close(1);
    });
    EXPECT_EQ(w.run_modal(), 1);
    worker.join();
    EXPECT_EQ(message->text(), "<f 2><c #333333>第199次</c></f>");
    EXPECT_FALSE(w.find_control("btnCancel")->visible());
    EXPECT_GT(image_difference(*before, *w.render(), 0), 0.0);
}

TEST(threads, a_waiting_ui_thread_keeps_serving_marshalled_work) {
    sample_window w("SampleMessage.xml");
    std::atomic<bool> replied{false};
    // The worker creates a window (marshalled to the UI thread) before it replies.
    std::thread worker([&] {
        bool ok = w.create(nullptr, "from worker");
        replied = ok;
    });
    // The UI thread waits for the reply as send_and_wait does, running the hook meanwhile.
    EXPECT_TRUE(test_support::eventually_on_ui([&] { return replied.load(); }));
    worker.join();
    EXPECT_TRUE(w.is_window());
    pump_pending();  // a thread other than the UI thread gets nothing from it
    std::thread([] { pump_pending(); }).join();
}

TEST(threads, a_window_destroyed_with_work_pending_is_not_touched) {
    auto w = std::make_unique<sample_window>("SampleMessage.xml");
    ASSERT_TRUE(w->create(nullptr, "w"));
    w->set_timer(1, 1);
    w->close(3);
    w->send_notify(w->find_control("btnOK"), "click");
    std::thread([&] { w->find_control("btnOK")->set_text("x"); }).join();
    w.reset();
    // The queued work runs first; a timer of the same period set now ticks in
    // a round in which the gone window's timer would be due as well.
    sample_window marker("SampleMessage.xml");
    ASSERT_TRUE(marker.create(nullptr, "marker"));
    std::atomic<int> marks{0};
    marker.on_message = [&](message& m) {
        if (m.kind == message_kind::timer && m.wparam == 2) ++marks;
        return false;
    };
    marker.set_timer(2, 1);
    EXPECT_TRUE(test_support::eventually_on_ui([&] { return marks >= 1; }));
    marker.kill_timer(2);
}

namespace {

// A window whose own part is written on the UI thread as it closes.
class farewell_window : public sample_window {
public:
    using sample_window::sample_window;
    void on_final_message() override {
        sample_window::on_final_message();
        farewell = "closed " + title();
    }
    std::string farewell;
};

// Closes each visible window of the class and looks all windows up, from its own
// thread, until `done`: the automation driver of a test of a whole program. The UI
// thread runs until this tester has finished.
void close_and_look_up(const std::string& class_name, std::atomic<bool>& done) {
    std::atomic<bool> finished{false};
    std::thread tester([class_name, &done, &finished] {
        while (!done) {
            if (int id = drive.find_window(class_name, {}, 50)) {
                auto info = drive.window(id);
                drive.control(id, "btnOK");
                if (info && info->visible) drive.close(id, 1);
            }
            drive.windows();
            find_window(class_name);
        }
        finished = true;
        post([] {});  // wakes the UI loop to see it
    });
    run_until([&] { return finished.load(); });
    tester.join();
}

}  // namespace

TEST(threads, a_worker_destroys_its_modal_window_as_soon_as_run_modal_returns) {
    // A router thread runs boxes on its stack one after another while a tester
    // closes them: each box dies right after its run, with the UI thread going on.
    std::atomic<bool> done{false};
    auto worker = std::async(std::launch::async, [&] {
        int answered = 0;
        for (int i = 0; i < 20; ++i) {
            farewell_window box("SampleMessage.xml", "DyingBox");
            if (!box.create(nullptr, "box " + std::to_string(i))) break;
            if (box.run_modal() == 1 && box.farewell == "closed box " + std::to_string(i)) ++answered;
        }
        done = true;
        return answered;
    });
    close_and_look_up("DyingBox", done);
    EXPECT_EQ(worker.get(), 20);
}

TEST(threads, an_open_window_dropped_by_a_worker_leaves_the_registry_before_it_dies) {
    std::atomic<bool> done{false};
    auto worker = std::async(std::launch::async, [&] {
        int made = 0;
        for (int i = 0; i < 20; ++i) {
            auto w = make_window<farewell_window>("SampleMessage.xml", "OpenBox");
            if (!w->create(nullptr, "open")) break;
            w->show();
            w->set_timer(1, 1);
            w->send_notify(w->find_control("btnOK"), "click");  // still queued when it dies
            ++made;
            w.reset();  // open, destroyed by the UI thread
        }
        done = true;
        return made;
    });
    close_and_look_up("OpenBox", done);
    EXPECT_EQ(worker.get(), 20);
    EXPECT_EQ(find_window("OpenBox"), nullptr);
}

TEST(threads, an_owner_that_goes_ends_its_dialogs_first_with_cancel) {
    // A router thread runs a dialog over an owner that closes or dies meanwhile:
    // the dialog ends first, with cancel, so the thread is free before the owner goes.
    for (bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destroyed open" : "closed");
        auto owner = make_window<sample_window>("SampleMessage.xml", "OwnerBox");
        ASSERT_TRUE(owner->create(nullptr, "owner"));
        owner->show();
        std::atomic<bool> dialog_open_at_owner_close{false};
        sample_window dialog("SampleMessage.xml", "OwnedBox");
        owner->on_message = [&](message& m) {
            if (m.kind == message_kind::close) dialog_open_at_owner_close = dialog.is_window();
            return false;
        };
        std::atomic<bool> shown{false}, returned{false};
        auto worker = std::async(std::launch::async, [&] {
            if (!dialog.create(owner.get(), "dialog")) return -100;
            shown = true;
            const int result = dialog.run_modal();
            returned = true;
            post([] {});  // wakes the UI thread's loop
            return result;
        });
        run_until([&] { return shown && dialog.is_visible(); });
        if (destroy)
            owner.reset();
        else
            owner->close(8);
        run_until([&] { return returned.load(); });
        EXPECT_EQ(worker.get(), result_cancel);
        EXPECT_FALSE(dialog_open_at_owner_close);
        if (!destroy) {
            run_until([&] { return !owner->is_window(); });
            sample_window late("SampleMessage.xml", "LateBox");
            EXPECT_FALSE(late.create(owner.get(), "late")) << "a dialog for a closed owner would never close";
        }
    }
}
