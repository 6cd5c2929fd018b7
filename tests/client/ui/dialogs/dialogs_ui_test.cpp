// The message box and the toast on the headless host, run from a worker
// thread as the router's handlers run them, while the UI thread goes on.
#include "../ui_run.h"
#include "dialogs/about_window.h"
#include "dialogs/cloud_download_window.h"
#include "dialogs/config_window.h"
#include "dialogs/finish_tip_window.h"
#include "dialogs/folder_picker_windows.h"
#include "dialogs/guide_window.h"
#include "dialogs/message_box_window.h"
#include "dialogs/profile_window.h"
#include "dialogs/set_save_path_window.h"
#include "dialogs/sort_window.h"
#include "dialogs/toast_window.h"
#include "dialogs/user_detail_window.h"
#include "dialogs/window_common.h"
#include "messages/config_window.h"
#include "messages/folder_picker_windows.h"
#include "messages/main_window.h"
#include "messages/orlo_core.h"
#include "messages/sort_window.h"
#include "messages/user_detail_window.h"
#include "runtime/file_helpers.h"
#include "runtime/json_helpers.h"
#include "runtime/msg_routine.h"
#include "runtime/settings.h"
#include "runtime/system_helpers.h"
#include "runtime/text.h"
#include "ui_wait.h"
#include "uikit/app.h"
#include "uikit/automation.h"
#include "uikit/automation_desktop.h"
#include "uikit/container.h"
#include "uikit/tree.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using uikit::automation::driver;

// The points of the window's 1-pixel frame below its title bar (rounded
// corners left out) that show another colour than the frame's.
std::vector<std::string> frame_gaps(driver& d, int window, int title_height, std::uint32_t frame) {
    // Builds the list by taking one screenshot of the window and comparing single pixels against
    // the expected frame colour. Each mismatch is recorded as an "x,y" string, so an empty result
    // means the whole checked frame matched. For example, a 400 x 300 window with a 40-pixel title
    // bar has x 0 and x 399 checked for y 40 to 295, and row 299 checked for x 4 to 395.
    auto picture = d.screenshot(window);
    std::vector<std::string> gaps;
    // A missing screenshot still gives a non-empty list, so callers that test for emptiness fail
    // instead of passing on nothing.
    if (!picture) return {"no picture"};
    const int w = picture->width(), h = picture->height();
    // Captures the picture and the result list by reference; each pixel that differs from the
    // frame colour adds its coordinates as text.
    auto check = [&](int x, int y) {
        if (picture->pixel(x, y) != frame) gaps.push_back(std::to_string(x) + "," + std::to_string(y));
    };
    // Checks the left and right columns from the bottom of the title bar down to four pixels above
    // the bottom edge, which leaves out the rounded lower corners.
    for (int y = title_height; y < h - 4; ++y) {
        check(0, y);
        check(w - 1, y);
    }
    // Checks the bottom row, starting and ending four pixels in from each side for the same corner
    // reason.
    for (int x = 4; x < w - 4; ++x) check(x, h - 1);
    return gaps;
}

// The user's folders of this run: the data folder (thumbnail caches) and the
// Downloads folder live in a temporary home, set before anything reads them.
struct test_home {
    // Root of the temporary home; the destructor removes everything created under it.
    std::string path;
    test_home() {
        // mkdtemp replaces the trailing XXXXXX in place, so the pattern has to be a writable array
        // rather than a string literal.
        char pattern[] = "/tmp/dialogs_home_XXXXXX";
        path = mkdtemp(pattern);
        // The last argument 1 overwrites any value inherited from the environment, so data and
        // config lookups land inside the temporary home.
        setenv("XDG_DATA_HOME", (path + "/data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (path + "/config").c_str(), 1);
        std::filesystem::create_directories(path + "/config");
        // The Downloads folder has a non-ASCII name, so a dialog finds it only by reading the
        // user-dirs file written below, not by assuming a default name.
        std::filesystem::create_directories(path + "/下载");
        std::filesystem::create_directories(path + "/Desktop");
        // Names the Downloads and Desktop folders. The save-path test later expects the Downloads
        // entry as the default folder and the Desktop entry as the folder chooser's starting
        // folder.
        std::ofstream(path + "/config/user-dirs.dirs")
            << "XDG_DOWNLOAD_DIR=\"" << path << "/下载\"\nXDG_DESKTOP_DIR=\"" << path << "/Desktop\"\n";
    }
    ~test_home() {
        std::error_code ec;
        // Uses the error_code overload so a failed removal during static destruction cannot throw.
        std::filesystem::remove_all(path, ec);
    }
};
// A namespace-scope object is built during static initialisation, before any test runs, so the
// environment variables and folders exist before any dialog reads them.
const test_home home;

// The fixture shares one headless kit among all tests of the suite; the plain TEST cases below do
// without it.
class dialogs : public ::testing::Test {
protected:
    // Created once before the first test of the suite and deleted after the last one, so each
    // dialog test runs on the same headless host.
    static void SetUpTestSuite() { kit = new uikit::kit(uikit::host_kind::headless); }
    static void TearDownTestSuite() {
        delete kit;
        kit = nullptr;
    }

    // work holds the dialog code and user holds the driver's checks. Values they capture by
    // reference are read by the test only after run returns, so run has to wait for both to
    // finish.
    static void run(const std::function<void()>& work, const std::function<void(driver&)>& user) {
        client_ui_test::run(work, user);
    }

    static uikit::kit* kit;
};

// Out-of-class definition of the static member; it stays null outside the suite's lifetime.
uikit::kit* dialogs::kit = nullptr;

// Looks through the live windows for the matching id, then for the named control, and returns its
// left padding. It returns -1 when either lookup fails, so a missing control can never equal an
// expected padding.
int padding_left(int window_id, const char* name) {
    for (auto* w : uikit::live_windows())
        if (w->id() == window_id)
            if (auto* c = w->find_control(name, 0)) return c->padding().left;
    return -1;
}

// Same lookup as padding_left, returning the control's background image string, or an empty string
// when the window or control is absent.
std::string bk_image(int window_id, const char* name) {
    for (auto* w : uikit::live_windows())
        if (w->id() == window_id)
            if (auto* c = w->find_control(name, 0)) return c->bk_image();
    return {};
}

// Each table row opens a fresh error box, clicks one button and expects the matching return value:
// 1 for OK, 2 for the close button.
TEST_F(dialogs, error_box_centres_its_one_button_and_reports_the_choice) {
    struct entry {
        const char* click;
        int result;
    };
    // Runs each entry separately, so each click meets a newly created box and not one left over
    // from the previous row.
    for (const entry& e : {entry{"btnOK", 1}, entry{"btnClose", 2}}) {
        int result = -1;
        run(
            [&] {
                // The first argument selects the box kind: 0 here gives the error icon with a
                // single button, and 1 in the next test gives the question icon with two. The
                // second argument is the countdown in seconds, 0 for none, as the countdown tests
                // show.
                result = message_box_window::show(0, 0, nullptr, "<f 2><c #333333>远程文件不存在</c></f>");
            },
            [&](driver& d) {
                // find_window waits up to the shared limit and yields 0 when no window of that
                // class appears, which the next assertion stops on.
                const int box = d.find_window("CloudClientMessageBox", {}, test_support::wait_limit_ms());
                ASSERT_NE(box, 0);
                EXPECT_EQ(d.window(box)->title, "Orlo云盘");
                EXPECT_FALSE(d.control(box, "btnCancel")->visible);
                // With the cancel button hidden the layout is padded by 150, while the two-button
                // box in the next test uses 110.
                EXPECT_EQ(padding_left(box, "controlLayout"), 150);
                EXPECT_EQ(bk_image(box, "labelIcon"), "RES\\Common\\message_error_tip.png");
                // The markup string passed to show reaches the text control unchanged.
                EXPECT_EQ(d.control(box, "textMessage")->text, "<f 2><c #333333>远程文件不存在</c></f>");
                EXPECT_TRUE(d.click(box, e.click));
            });
        // The clicked button name is printed on failure, so it is clear which row broke.
        EXPECT_EQ(result, e.result) << e.click;
    }
}

TEST_F(dialogs, question_box_shows_both_buttons_and_cancel_gives_2) {
    int result = -1;
    run([&] { result = message_box_window::show(1, 0, nullptr, "确定要删除吗？"); },
        [&](driver& d) {
            const int box = d.find_window("CloudClientMessageBox", {}, test_support::wait_limit_ms());
            ASSERT_NE(box, 0);
            EXPECT_TRUE(d.control(box, "btnCancel")->visible);
            EXPECT_TRUE(d.control(box, "btnOK")->visible);
            // The layout padding is 110 for two buttons against 150 for one.
            EXPECT_EQ(padding_left(box, "controlLayout"), 110);
            EXPECT_EQ(bk_image(box, "labelIcon"), "RES\\Common\\message_ask_tip.png");
            EXPECT_TRUE(d.click(box, "btnCancel"));
        });
    // Cancel on a question box reports 2, the same value as the close button on the error box.
    EXPECT_EQ(result, 2);
}

// A box with a countdown writes the seconds left into the OK button's label, starting from the
// given value.
TEST_F(dialogs, countdown_counts_on_the_ok_button_until_cancelled) {
    int result = -1;
    run([&] { result = message_box_window::show(1, 60, nullptr, "全部任务已完成，是否关机？"); },
        [&](driver& d) {
            const int box = d.find_window("CloudClientMessageBox", {}, test_support::wait_limit_ms());
            ASSERT_NE(box, 0);
            // The label shows the full starting count as soon as the box appears.
            EXPECT_EQ(d.control(box, "btnOK")->text, "确定(60)");
            // Waiting on the UI side for 59 shows that the label is rewritten as the count falls,
            // not only when the box is first shown.
            EXPECT_TRUE(
                test_support::eventually_on_ui([&] { return d.control(box, "btnOK")->text == "确定(59)"; }));
            EXPECT_TRUE(d.click(box, "btnCancel"));
        });
    EXPECT_EQ(result, 2);
}

// With a one-second countdown the driver only reads the label and never clicks, so run can return
// only after the box confirms itself.
TEST_F(dialogs, a_countdown_of_one_second_confirms_by_itself) {
    int result = -1;
    run([&] { result = message_box_window::show(1, 1, nullptr, "即将关机"); },
        [&](driver& d) {
            const int box = d.find_window("CloudClientMessageBox", {}, test_support::wait_limit_ms());
            ASSERT_NE(box, 0);
            auto ok = d.control(box, "btnOK");
            ASSERT_TRUE(ok.has_value());
            // The label still shows the starting count of 1 when first read, before the countdown
            // runs out.
            EXPECT_EQ(ok->text, "确定(1)");
        });
    // The box ended with 1, the same value as clicking OK.
    EXPECT_EQ(result, 1);
}

// Called directly on the test thread without run, because an empty message must return at once
// without opening a window.
TEST_F(dialogs, an_empty_message_shows_nothing) {
    // 0 is neither of the button results 1 and 2, so a caller can tell that nothing was shown.
    EXPECT_EQ(message_box_window::show(0, 0, nullptr, ""), 0);
    // No window was left open by the empty call.
    EXPECT_TRUE(uikit::live_windows().empty());
}

// The toast is sized from its measured text plus a fixed margin. For example, text measured at 200
// x 20 gives a 224 x 44 client area. It ends its own modal loop with 1 once the timer fires.
TEST_F(dialogs, toast_fits_its_text_and_closes_when_its_timer_fires) {
    int result = -1;
    uikit::size measured, client;
    run(
        [&] {
            toast_window toast;
            ASSERT_TRUE(toast.create(nullptr, "CloudClientToastWnd"));
            const std::string text = "正在建立下载任务，请稍等...";
            // The measurement is taken before show_text, so the assertions below compare the
            // client size against the text's size and not against the window's earlier state.
            measured = toast.measure_text(0, text);
            toast.show_text(text);
            client = toast.client_size();
            // The driver never closes the toast, so run returns only after this one-second timer
            // ends the modal loop.
            toast.start_timer(1000);
            toast.center();
            // run_modal blocks this worker thread until the toast closes; its return value is
            // checked after run returns.
            result = toast.run_modal();
        },
        [&](driver& d) {
            // The class name given to create is the one the driver searches for.
            const int id = d.find_window("CloudClientToastWnd", {}, test_support::wait_limit_ms());
            ASSERT_NE(id, 0);
            // The text is checked on the UI side because show_text may reach the control only once
            // the UI thread has processed it.
            EXPECT_TRUE(test_support::eventually_on_ui([&] {
                auto c = d.control(id, "textToastMsg");
                return c && c->text == "正在建立下载任务，请稍等...";
            }));
        });
    EXPECT_EQ(result, 1);
    ASSERT_GT(measured.width, 0);
    // The toast adds 24 pixels to both the measured width and the measured height.
    EXPECT_EQ(client.width, measured.width + 24);
    EXPECT_EQ(client.height, measured.height + 24);
}

using client_ui_test::keep_rendering;

TEST_F(dialogs, about_box_names_the_version_and_closes_with_2) {
    int result = -1;
    run([&] { result = about_window::show_modal(nullptr); },
        [&](driver& d) {
            const int box = d.find_window("CloudClientAbout", {}, test_support::wait_limit_ms());
            ASSERT_NE(box, 0);
            EXPECT_EQ(d.window(box)->title, "Orlo云盘");
            // The version label repeats the window title's text, followed by a space and
            // get_file_version().
            EXPECT_EQ(d.control(box, "textVersion")->text, "Orlo云盘 " + get_file_version());
            EXPECT_FALSE(d.control(box, "textCopyRights")->text.empty());
            keep_rendering(d, box, "about_window.png");
            EXPECT_TRUE(d.click(box, "btnClose"));
        });
    // The close button returns 2, matching the message box's close result.
    EXPECT_EQ(result, 2);
}

// The guide shows one mask page at a time. Each page's button moves on to the next page, and the
// last button ends the guide with 1.
TEST_F(dialogs, guide_leads_through_every_page_to_the_end) {
    int result = -1;
    run([&] { result = guide_window::show_modal(); },
        [&](driver& d) {
            const int guide = d.find_window("CloudClientGuideWindow", {}, test_support::wait_limit_ms());
            ASSERT_NE(guide, 0);
            EXPECT_EQ(d.window(guide)->title, "Orlo云盘_引导页");
            // The pages and their buttons are paired by index: buttons[i] leaves pages[i].
            const char* pages[] = {"layoutGuideMask_A", "layoutGuideMask_B", "layoutGuideMask_C",
                                   "layoutGuideMask_D"};
            const char* buttons[] = {"btnNextA", "btnNextB", "btnNextC", "btnNextFinal"};
            // Each pass checks that exactly the current page is visible, then clicks that page's
            // button.
            for (int page = 0; page < 4; ++page) {
                // Checks every page against the current one, so a page left visible from an
                // earlier step also fails.
                for (int other = 0; other < 4; ++other)
                    EXPECT_EQ(d.control(guide, pages[other])->visible, other == page) << page << other;
                // The first page is saved as guide_window.png and later pages get a letter suffix
                // from 'A' + page. Page 1 gives guide_window_B.png and page 3 gives
                // guide_window_D.png.
                keep_rendering(d, guide,
                               page == 0
                                   ? std::string("guide_window.png")
                                   : std::string("guide_window_") + static_cast<char>('A' + page) + ".png");
                // ASSERT stops the loop at a failed click, so the later pages are not checked
                // against a guide that never advanced.
                ASSERT_TRUE(d.click(guide, buttons[page])) << buttons[page];
            }
        });
    // Clicking btnNextFinal on the last page ends the modal loop with 1.
    EXPECT_EQ(result, 1);
}

// fitted_name takes the name and its measured width. It returns the text to show and writes the
// label width to its out parameter.
TEST(account_card, names_are_cut_to_the_average_characters_that_fit_and_never_to_nothing) {
    struct row {
        const char* name;
        int measured;
        const char* shown;
        int width;
    };
    // In the first row a four-character name fits and is kept whole, with width 108. A
    // twenty-character name measured at 300 keeps seven characters plus "...", and a single
    // character measured at 400 still keeps that character plus "...". Both cut names get the
    // width 128.
    for (const row& r : {row{"演示用户", 100, "演示用户", 108},
                         row{"abcdefghijklmnopqrst", 300, "abcdefg...", 128}, row{"宽", 400, "宽...", 128}}) {
        int width = 0;
        // width starts at 0 on each row, so the expected width can only come from fitted_name
        // writing it.
        EXPECT_EQ(user_detail_window::fitted_name(r.name, r.measured, width), r.shown) << r.name;
        EXPECT_EQ(width, r.width) << r.name;
    }
}

// badge picks the image from the first matching membership field, and its bool out parameter says
// whether an expiry date applies.
TEST(account_card, the_badge_follows_the_first_membership_that_applies) {
    struct row {
        const char* privilege;
        const char* image;
        bool expiry;
    };
    // The first row has both packCode vip and corvaleVip set and expects the basic image, so
    // packCode is checked before corvaleVip. The last two rows differ only in privilegedUser: 1
    // gives the special image, while 0 falls through to no_vip with no expiry.
    for (const row& r :
         {row{R"({"packCode":"vip","corvaleVip":1})", "RES\\Common\\vip_basic.png", true},
          row{R"({"packCode":"svip"})", "RES\\Common\\vip_super.png", true},
          row{R"({"corvaleVip":1})", "RES\\Common\\vip_corvale.png", true},
          row{R"({"privilegedType":1,"privilegedUser":1})", "RES\\Common\\vip_special.png", true},
          row{R"({"privilegedType":1,"privilegedUser":0})", "RES\\Common\\no_vip.png", false}}) {
        // Starts each flag at the opposite of the expected value, so the assertion passes only if
        // badge actually wrote it.
        bool expiry = !r.expiry;
        EXPECT_EQ(user_detail_window::badge(json_parse(r.privilege), expiry), r.image) << r.privilege;
        EXPECT_EQ(expiry, r.expiry) << r.privilege;
    }
}

// Records what reaches a routing name.
class recorder : public msg_routine_client {
public:
    // With answer, each message gets "<msg>_response" back, as a synchronous sender waits for.
    explicit recorder(const std::string& name, bool answer = false)
        : msg_routine_client(name), answer(answer) {
        // Starts taking messages for the routing name from construction on, so anything sent while
        // a dialog runs is recorded.
        start();
    }
    // Stopping in this destructor happens while the mutex and the message list still exist, before
    // the member destructors run.
    ~recorder() override { stop(); }
    using msg_routine_client::post_message;
    // Returns a copy made under the lock, so the driver thread can poll the count while the
    // routing thread keeps appending.
    std::vector<Json::Value> taken() {
        std::lock_guard<std::mutex> guard(lock);
        return messages;
    }

protected:
    // Taken in the order they were queued.
    bool on_message_taken(const std::string& text) override {
        // Each message is parsed and appended under the lock. With answer set, it then replies to
        // the message's sender with the msg name plus "_response", for example "foo" gets
        // "foo_response". The reply is posted after the lock is released.
        const Json::Value message = json_parse(text);
        {
            std::lock_guard<std::mutex> guard(lock);
            messages.push_back(message);
        }
        // The reply goes to the sender field of the incoming message, so a synchronous sender
        // waiting on its own routing name gets its answer.
        if (answer) {
            Json::Value reply(Json::objectValue);
            reply["msg"] = message["msg"].asString() + "_response";
            post_message(message["sender"].asString(), reply);
        }
        return true;
    }
    // All recording happens in on_message_taken; this override does nothing.
    void on_message(const std::string&) override {}

private:
    // Fixed at construction; decides whether each taken message is answered.
    const bool answer;
    // Guards messages, which the routing thread writes and test threads read through taken().
    std::mutex lock;
    std::vector<Json::Value> messages;
};

// The card shows the nickname, the badge and the expiry. The user-centre button asks the core for
// a sign-on token, with a redirect built from the settings' web host.
TEST_F(dialogs, account_card_shows_the_user_and_asks_for_sign_on_to_the_service_pages) {
    // Edits a copy of the settings and stores it back. The redirect URL expected below is this web
    // host followed by "/vip".
    client_settings s = settings();
    s.web_host = "https://web.example.test";
    set_settings(s);
    recorder core(orlo_core_msg::routing_name);
    Json::Value info = json_parse(R"({"nickName":"演示用户","privilege":{"packCode":"svip"}})");
    // parse_local_time gives seconds, and the privilege field packExpireMills is in milliseconds,
    // hence the factor of 1000. The card shows the local day of that time followed by "到期".
    const std::int64_t expires = parse_local_time("2030-05-01 12:00:00");
    info["privilege"]["packExpireMills"] = static_cast<Json::Int64>(expires * 1000);
    run(
        [&] {
            user_detail_window card;
            ASSERT_TRUE(card.create(nullptr, "CloudClientUserDetailWnd", uikit::style_dialog));
            // The card is created hidden, filled, moved and only then shown, so the driver never
            // sees an empty card.
            card.show_popup(false, false);
            card.set_param(info);
            card.move_to(uikit::point{300, 200});
            // The second show_popup call makes the filled card visible; the driver waits for that
            // before reading any control.
            card.show_popup(true, false);
            run_modal_result(card);
        },
        [&](driver& d) {
            const int w = d.find_window("CloudClientUserDetail", {}, test_support::wait_limit_ms());
            ASSERT_NE(w, 0);
            EXPECT_TRUE(test_support::eventually_on_ui([&] { return d.window(w)->visible; }));
            EXPECT_EQ(d.control(w, "textUserDetailNickname")->text, "演示用户");
            EXPECT_EQ(d.control(w, "vipType")->image, "RES\\Common\\vip_super.png");
            EXPECT_EQ(d.control(w, "textUserDetailExpired")->text, "2030-05-01 到期");
            keep_rendering(d, w, "account_card.png");
            ASSERT_TRUE(d.click(w, "btnUserCenter"));
            // Waits for the core recorder to hold the request before closing, so the checks after
            // run find it in place.
            EXPECT_TRUE(test_support::eventually_on_ui([&] { return core.taken().size() == 1; }));
            // Closing with 1 ends run_modal_result on the worker thread so that run can return.
            d.close(w, 1);
        });
    const auto requests = core.taken();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["msg"], orlo_core_msg::get_sso_token);
    // The redirect is the web host set at the top of this test plus "/vip".
    EXPECT_EQ(requests[0]["user_data"]["redirect_url"], "https://web.example.test/vip");
    EXPECT_EQ(requests[0]["sender"], user_detail_window_msg::routing_name);
}

// Turns each message into "name compact-param", for example "show_private {\"hidden\":true}", so a
// whole sequence can be compared as one vector.
std::vector<std::string> names_of(const std::vector<Json::Value>& messages) {
    std::vector<std::string> out;
    for (const auto& m : messages) out.push_back(m["msg"].asString() + " " + json_write_compact(m["param"]));
    return out;
}

// Only clicks that change the sort or the filter reach the main window. Showing the private files
// first goes through the core's password check and the password windows supplied here.
TEST_F(dialogs, sort_popup_sends_new_choices_only_and_opens_the_private_files_with_the_password) {
    recorder core(orlo_core_msg::routing_name);
    recorder main(main_window_msg::routing_name);
    std::vector<std::string> opened;
    std::mutex opened_lock;
    sort_window::password_windows windows;
    // Records which password window opened and the has_l2_pswd flag it got, then returns 1.
    windows.set = [&](uikit::window*, const Json::Value& param) {
        std::lock_guard<std::mutex> guard(opened_lock);
        opened.push_back("set " + json_write_compact(param["has_l2_pswd"]));
        return 1;
    };
    // Records that the check window opened, then returns 1.
    windows.check = [&](uikit::window*, const Json::Value&) {
        std::lock_guard<std::mutex> guard(opened_lock);
        opened.push_back("check");
        return 1;
    };
    sort_window* popup = nullptr;
    run(
        [&] {
            sort_window sort(windows);
            popup = &sort;
            ASSERT_TRUE(sort.create(nullptr, "CloudClientSortWnd", uikit::style_dialog));
            sort.show_popup(false, false);
            // Sort 2 is shown as the modify-time-descending option, and show 8 leaves the
            // private-files button offering to show them.
            sort.set_param(json_parse(R"({"sort": 2, "show": 8, "user_info": {"userId": 7}})"));
            sort.show_popup(true, false);
            run_modal_result(sort);
        },
        [&](driver& d) {
            const int w = d.find_window("CloudClientSort", {}, test_support::wait_limit_ms());
            ASSERT_NE(w, 0);
            EXPECT_TRUE(test_support::eventually_on_ui([&] { return d.window(w)->visible; }));
            // The option matching the sort passed in is already selected when the popup appears.
            EXPECT_TRUE(d.control(w, "sortModifyTimeDesc")->selected);
            EXPECT_EQ(d.control(w, "btnShowHidePrivate")->text, "显示加密文件");
            keep_rendering(d, w, "sort_popup.png");
            // The first word to the service only reads the flags.
            EXPECT_TRUE(test_support::eventually_on_ui([&] { return core.taken().size() == 1; }));

            ASSERT_TRUE(d.click(w, "sortModifyTimeDesc"));  // in force: nothing
            // The table below expects, in order, ui_change_sort_type 3 from this click, then
            // show_type -1 from showAll, then show_type 8 once btnHistory hides the popup.
            ASSERT_TRUE(d.click(w, "sortModityTimeAsc"));
            ASSERT_TRUE(d.click(w, "showAll"));
            EXPECT_TRUE(d.window(w)->visible) << "options leave the popup open";
            // Unlike the options, btnHistory hides the popup, and the third main-window message
            // arrives with it.
            ASSERT_TRUE(d.click(w, "btnHistory"));
            EXPECT_TRUE(test_support::eventually_on_ui([&] { return !d.window(w)->visible; }));
            // The earlier click on the sort already in force adds nothing, so three clicks that
            // changed something give exactly three messages.
            EXPECT_TRUE(test_support::eventually_on_ui([&] { return main.taken().size() == 3; }));

            // No password yet: setting one leads to the check, then the files show.
            Json::Value reply(Json::objectValue);
            // With no password and show_window true, the popup opens the set window ("set false"),
            // then the check window. It then sends show_private with hidden true as the fourth
            // message.
            reply["msg"] = orlo_core_msg::check_user_l2_response;
            // Code 10200 is the success code this test sends in every successful reply.
            reply["param"] = json_parse(R"({"code": "10200", "data": {"hasL2Pwd": 0, "hidden": 0}})");
            reply["user_data"]["show_window"] = true;
            core.post_message(sort_window_msg::routing_name, reply);
            EXPECT_TRUE(test_support::eventually_on_ui([&] { return main.taken().size() == 4; }));
            EXPECT_EQ(d.control(w, "btnShowHidePrivate")->text, "隐藏加密文件");

            // A failed hiding changes nothing; a done one flips the state back.
            reply = Json::Value(Json::objectValue);
            // A reply with code 10404 leaves the button text and the message count unchanged.
            reply["msg"] = orlo_core_msg::show_private_response;
            reply["param"]["code"] = "10404";
            core.post_message(sort_window_msg::routing_name, reply);
            reply = Json::Value(Json::objectValue);
            reply["msg"] = orlo_core_msg::show_private_response;
            // The 10200 reply sends show_private with hidden false as the fifth message, and the
            // button text flips back.
            reply["param"]["code"] = "10200";
            core.post_message(sort_window_msg::routing_name, reply);
            EXPECT_TRUE(test_support::eventually_on_ui([&] { return main.taken().size() == 5; }));
            EXPECT_EQ(d.control(w, "btnShowHidePrivate")->text, "显示加密文件");
            d.close(w, 1);
        });
    (void)popup;
    // Only the five main-window messages checked above arrive, in the order the clicks and replies
    // produced them.
    EXPECT_EQ(names_of(main.taken()),
              (std::vector<std::string>{
                  R"(ui_change_sort_type {"sort_type":3})", R"(ui_change_show_type {"show_type":-1})",
                  R"(ui_change_show_type {"show_type":8})", R"(show_private {"hidden":true})",
                  R"(show_private {"hidden":false})"}));
    // The set window came before the check window, and each opened once.
    EXPECT_EQ(opened, (std::vector<std::string>{"set false", "check"}));
    const auto to_core = core.taken();
    ASSERT_EQ(to_core.size(), 1u);
    // The only message the popup sent to the core is its first check, made with show_window false.
    // The later replies are posted by the test and are not recorded as sent.
    EXPECT_EQ(to_core[0]["msg"], orlo_core_msg::check_user_l2);
    EXPECT_EQ(to_core[0]["user_data"]["show_window"], false);
}

// The properties window shows a file row and a folder row from the data given. The location button
// sends the parent id to the main window and returns 1, while close returns 2.
TEST_F(dialogs, properties_show_a_file_and_a_folder_and_lead_to_the_location) {
    recorder main(main_window_msg::routing_name);
    struct row {
        const char* data;
        const char* name;
        const char* type;
        const char* size;
        const char* location;
        const char* click;
        int result;
    };
    // The file row shows its long name cut with "...", the type from extName plus "文件", 2048 bytes
    // as "2.00 KB", and the first crumb's name as the location. The folder row has no extName and
    // size 0, so it shows "文件夹", "-" and an empty location.
    const row rows[] = {
        {R"({"name": "一份很长很长的项目计划书最终版本第三稿.txt", "resourceId": "r1", "extName": "txt",
             "parentId": "p9", "createUid": 601, "type": 1, "size": 2048, "updateTime": "2026-12-01 10:00:00",
             "crumbs": [{"name": "我的文档"}]})",
         "一份很长很长的项目计划书最终版本...", "txt文件", "2.00 KB", "我的文档", "btnLocation", 1},
        {R"({"name": "照片", "resourceId": "d1", "parentId": "p1", "size": 0, "updateTime": "2026-11-30 08:00:00"})",
         "照片", "文件夹", "-", "", "btnClose", 2},
    };
    for (const row& r : rows) {
        int result = -1;
        run(
            [&] {
                profile_window profile;
                // Unlike the card and the sort popup, this window receives its data before create.
                profile.set_param(json_parse(r.data));
                // The class name passed to create differs from the one searched for below, which
                // is taken from the window itself.
                ASSERT_TRUE(profile.create(nullptr, "CloudClienResourceProfile", uikit::style_dialog));
                result = run_modal_result(profile);
            },
            [&](driver& d) {
                const int w = d.find_window("CloudClientProfile", {}, test_support::wait_limit_ms());
                ASSERT_NE(w, 0);
                EXPECT_EQ(d.control(w, "textFileName")->text, r.name);
                EXPECT_EQ(d.control(w, "type")->text, r.type);
                EXPECT_EQ(d.control(w, "size")->text, r.size);
                // The location button's text is the crumb name, and empty when the data has no
                // crumbs.
                EXPECT_EQ(d.control(w, "btnLocation")->text, r.location);
                if (r.result == 1) keep_rendering(d, w, "properties_window.png");
                EXPECT_TRUE(d.click(w, r.click));
            });
        EXPECT_EQ(result, r.result) << r.name;
    }
    // Only the file row's location click sends a message; the folder row's close sends none.
    EXPECT_TRUE(test_support::eventually_on_ui([&] { return main.taken().size() == 1; }));
    EXPECT_EQ(names_of(main.taken()), std::vector<std::string>{R"(follow_location {"parent_id":"p9"})"});
}

// The folder listing the service would give for a folder of the picker.
void answer_folders(recorder& core, const std::string& picker, const std::string& parent,
                    const std::vector<std::pair<std::string, std::string>>& folders,
                    const char* code = "10200") {
    // Builds the reply the picker expects for a listing. Each folder becomes an entry with dirId,
    // name and parentId. user_data carries the parent id and type "folders", the same type the
    // picker's request carries.
    Json::Value reply(Json::objectValue);
    // This name matches the request the picker sends, so the picker treats the post as that
    // request's answer.
    reply["msg"] = orlo_core_msg::enum_remote_files_response;
    reply["param"]["code"] = code;
    // Appending the entries creates param.data.data as an array. With an empty list, no data field
    // is added at all.
    for (const auto& [id, name] : folders) {
        Json::Value entry(Json::objectValue);
        entry["dirId"] = id;
        entry["name"] = name;
        entry["parentId"] = parent;
        reply["param"]["data"]["data"].append(entry);
    }
    // The listed parent is named in user_data, so the picker knows which node the folders belong
    // under.
    reply["user_data"]["parent_id"] = parent;
    reply["user_data"]["type"] = "folders";
    core.post_message(picker, reply);
}

// Both pickers ask the core for folders as nodes open. On OK they send their own request to the
// core, naming the main window as sender and the chosen node as the target parent.
TEST_F(dialogs, folder_pickers_open_folders_as_asked_and_send_the_request_for_the_main_window) {
    struct kind {
        const char* class_name;
        const char* routing;
        const char* request;
    };
    for (const kind& k :
         {kind{"CloudClientMoveFile", folder_picker_window_msg::move_file_window, orlo_core_msg::move},
          kind{"CloudClientRecoveryFile", folder_picker_window_msg::recovery_file_window,
               orlo_core_msg::recovery_recycle_items}}) {
        // A new recorder for each kind, so the counts from the move picker do not carry over to
        // the recovery picker.
        recorder core(orlo_core_msg::routing_name);
        // Counts the recorded messages with the given name, polled again on each call.
        auto requests = [&](const char* msg) {
            int n = 0;
            for (const auto& m : core.taken()) n += m["msg"] == msg;
            return n;
        };
        int result = -1;
        run(
            [&] {
                // The picker type follows the kind's request name, so both subclasses run through
                // the same steps.
                std::unique_ptr<folder_picker_window> picker;
                if (std::string(k.request) == orlo_core_msg::move)
                    picker = std::make_unique<move_file_window>();
                else
                    picker = std::make_unique<recovery_file_window>();
                // files and folders are what is being moved or restored, root is the id of the
                // tree's top node, and parent_id is their current parent.
                picker->set_param(json_parse(
                    R"({"files": ["f1", "f2"], "folders": ["d9"], "root": "R", "parent_id": "P"})"));
                ASSERT_TRUE(picker->create(nullptr, std::string(k.class_name) + "Wnd", uikit::style_dialog));
                result = run_modal_result(*picker);
            },
            [&](driver& d) {
                // The class name passed to create has "Wnd" appended, while the driver searches
                // for the plain class name.
                const int w = d.find_window(k.class_name, {}, test_support::wait_limit_ms());
                ASSERT_NE(w, 0);
                // The root opens at once and asks for its folders.
                ASSERT_TRUE(test_support::eventually_on_ui(
                    [&] { return requests(orlo_core_msg::enum_remote_files) == 1; }));
                // The first request lists the root's folders, using the root from the param and
                // not its parent_id.
                EXPECT_EQ(core.taken()[0]["param"]["parent_id"], "R");
                EXPECT_EQ(core.taken()[0]["user_data"]["type"], "folders");
                // Answers as the core would, posting to the picker's routing name.
                answer_folders(core, k.routing, "R", {{"A", "照片"}, {"B", "文档"}});
                ASSERT_TRUE(test_support::eventually_on_ui([&] { return d.control(w, "B").has_value(); }));
                // The root plus the two listed folders make three rows.
                EXPECT_EQ(d.rows(w, "folderTree")->rows.size(), 3u);
                // Row 0, the root, is the current row right after the listing.
                EXPECT_EQ(d.rows(w, "folderTree")->current, 0) << "the root is selected";

                // Opening a node asks once; reopening one with rows asks no more.
                ASSERT_TRUE(d.expand(w, "A", true));
                // Opening A sends a second listing request, this time for A.
                ASSERT_TRUE(test_support::eventually_on_ui(
                    [&] { return requests(orlo_core_msg::enum_remote_files) == 2; }));
                answer_folders(core, k.routing, "A", {{"A1", "2025"}});
                ASSERT_TRUE(test_support::eventually_on_ui([&] { return d.control(w, "A1").has_value(); }));
                // Collapsing and reopening A, which now has a child row, sends no third request.
                ASSERT_TRUE(d.expand(w, "A", false));
                ASSERT_TRUE(d.expand(w, "A", true));
                // Still two requests, so a node that already has rows is not listed again.
                EXPECT_EQ(requests(orlo_core_msg::enum_remote_files), 2);
                keep_rendering(d, w, std::string(k.routing) + ".png");

                // A failed listing adds nothing; the chosen node is the target.
                answer_folders(core, k.routing, "B", {{"X", "x"}}, "60000");
                // With A open, the rows are R (0), A (1), A1 (2) and B (3), so row 2 is A1. The
                // failed listing for B added nothing, so B did not push A1's index.
                ASSERT_TRUE(d.select_row(w, "folderTree", 2));  // "2025", right below its parent
                // OK sends the picker's request with the selected node as the target and ends the
                // loop with 1.
                ASSERT_TRUE(d.click(w, "btnOK"));
            });
        // OK reports 1 for both kinds.
        EXPECT_EQ(result, 1);
        // The request may arrive after run returns, so it is polled for.
        ASSERT_TRUE(test_support::eventually_on_ui([&] { return requests(k.request) == 1; })) << k.request;
        for (const auto& m : core.taken()) {
            if (m["msg"] != k.request) continue;
            EXPECT_EQ(m["sender"], main_window_msg::routing_name);
            // param keeps the files and folders lists and sets parent_id to the chosen node A1.
            // The original parent P and the root do not appear in it.
            EXPECT_EQ(json_write_compact(m["param"]),
                      R"({"files":["f1","f2"],"folders":["d9"],"parent_id":"A1"})");
            // user_data lists every file and folder id from the param as a res_id entry, files
            // first.
            EXPECT_EQ(json_write_compact(m["user_data"]),
                      R"({"files":[{"res_id":"f1"},{"res_id":"f2"},{"res_id":"d9"}]})");
        }
    }
}

// A move picker that counts the routed messages it has finished handling.
class counted_move_window : public move_file_window {
public:
    // Stopping here, while handled still exists, keeps the routing thread from touching a
    // destroyed counter.
    ~counted_move_window() override { stop(); }
    // Atomic because the routing thread increments it while the test thread polls it.
    std::atomic<int> handled{0};

protected:
    // Increments only after the base handler returns, so a count of 1 means the listing has been
    // fully handed over.
    void on_message(const std::string& text) override {
        move_file_window::on_message(text);
        ++handled;
    }
};

TEST_F(dialogs, a_folder_listing_reaches_the_picker_s_tree_only_through_the_ui_thread) {
    // The expander's click reads the node's res_id on the UI thread. A listing
    // added by the router thread could show a node before its res_id was set,
    // and opening it then asked for nothing. Here the UI thread stands still
    // while the router hands the listing over: no node may appear meanwhile.
    recorder core(orlo_core_msg::routing_name);
    // Counts folder-listing requests for one parent id, so the root's request and B's request can
    // be told apart.
    auto requests = [&](const std::string& parent) {
        int n = 0;
        for (const auto& m : core.taken())
            n += m["msg"] == orlo_core_msg::enum_remote_files && m["param"]["parent_id"] == parent;
        return n;
    };
    // Built directly on the test thread instead of through run, so the test itself decides when
    // the UI loop turns.
    counted_move_window picker;
    picker.set_param(json_parse(R"({"files": ["f1"], "root": "R"})"));
    ASSERT_TRUE(picker.create(nullptr, "CloudClientMoveFileWnd", uikit::style_dialog));
    // Turning the UI loop lets the picker send its request for the root's folders.
    ASSERT_TRUE(test_support::eventually_on_ui([&] { return requests("R") == 1; }));
    auto* tree = picker.find<uikit::tree_view>("folderTree", 0);
    ASSERT_NE(tree, nullptr);

    answer_folders(core, folder_picker_window_msg::move_file_window, "R", {{"A", "照片"}, {"B", "文档"}});
    // This plain wait polls without turning the UI loop, so only the router thread has run when
    // handled reaches 1.
    ASSERT_TRUE(test_support::eventually([&] { return picker.handled.load() == 1; }));
    // Neither node exists yet, even though the router thread has finished handling the listing.
    EXPECT_EQ(tree->node("A"), nullptr);
    EXPECT_EQ(tree->node("B"), nullptr);

    // The nodes appear only once the UI loop turns again.
    ASSERT_TRUE(test_support::eventually_on_ui([&] { return tree->node("B") != nullptr; }));
    for (const char* id : {"A", "B"}) {
        uikit::tree_node* node = tree->node(id);
        ASSERT_NE(node, nullptr) << id;
        // Each node carries its folder id as res_id as soon as it shows, and it sits one level
        // below the root.
        EXPECT_EQ(node->custom_attribute("res_id"), id);
        EXPECT_EQ(node->level(), 1) << id;
    }
    // Opening the node as soon as it shows asks for its own folders.
    picker.click_control(tree->node("B")->expander());
    // Clicking B's expander right away produces a listing request for B, which shows the res_id
    // was already in place when the node appeared.
    ASSERT_TRUE(test_support::eventually_on_ui([&] { return requests("B") == 1; }));
    // Closing with 2 and waiting until the window is gone keeps the picker's routing from running
    // past the end of the test.
    picker.close(2);
    ASSERT_TRUE(test_support::eventually_on_ui([&] { return !picker.is_window(); }));
}

// Apply buttons send only the settings that changed. A limit typed to 0 falls back to the value in
// force, and the password buttons ask the core before opening a window.
TEST_F(dialogs, settings_apply_what_changed_and_keep_limits_that_are_typed_away) {
    // The main recorder answers each message, so the window's synchronous sends to the main window
    // return.
    recorder main(main_window_msg::routing_name, true);
    recorder core(orlo_core_msg::routing_name);
    // Written by the window's router thread, read by the user's.
    std::vector<std::string> opened;
    // Guards opened, which the window's router thread writes and the driver's thread reads through
    // opened_count.
    std::mutex opened_lock;
    auto opened_count = [&] {
        std::lock_guard<std::mutex> guard(opened_lock);
        return opened.size();
    };
    // Both password windows return 2. The test checks only which window opened, not what that
    // result leads to.
    l2_password_windows windows;
    windows.set = [&](uikit::window*, const Json::Value& param) {
        std::lock_guard<std::mutex> guard(opened_lock);
        opened.push_back("set " + json_write_compact(param["has_l2_pswd"]));
        // The has_l2_pswd flag from the core's reply is recorded as text, giving "set true" below.
        return 2;
    };
    windows.change = [&](uikit::window*) {
        std::lock_guard<std::mutex> guard(opened_lock);
        opened.push_back("change");
        return 2;
    };
    int result = -1;
    run(
        [&] {
            // The browse callback ignores its arguments and always returns the same folder, which
            // the path field is expected to show after btnBrowse.
            config_window config(
                windows, [](uikit::window*, const std::string&) { return std::string("/data/下载"); });
            // An upload limit of 256 shows as chosen. A download limit of 0 selects no limit and
            // leaves the download field disabled, showing 128. Note the input key is run_startup
            // while the message sent below uses run_start_up.
            config.set_param(json_parse(R"({"download_save_path": "/home/u/Downloads", "finish_tip": true,
                "run_startup": false, "path_as_default": false, "max_uploading_task_count": 2,
                "max_downloading_task_count": 0, "global_max_upload_speed": 256, "global_max_download_speed": 0,
                "user_info": {"userId": 7}})"));
            ASSERT_TRUE(config.create(nullptr, "CloudClientConfig", uikit::style_dialog));
            result = run_modal_result(config);
        },
        [&](driver& d) {
            const int w = d.find_window("CloudClientConfig", {}, test_support::wait_limit_ms());
            ASSERT_NE(w, 0);
            EXPECT_EQ(d.control(w, "editPath")->text, "/home/u/Downloads");
            EXPECT_TRUE(d.control(w, "btnFinishTip")->selected);
            // Filling the controls from the param counts as no change.
            EXPECT_FALSE(d.control(w, "btnBaseApply")->enabled) << "filling is no change";
            keep_rendering(d, w, "settings_base.png");
            // The side bar keeps off the frame: no gap at the left or bottom.
            const auto gaps = frame_gaps(d, w, 40, 0xFF0E9FEA);
            // A 40-pixel title bar and the frame colour given in ARGB form.
            EXPECT_TRUE(gaps.empty()) << gaps.size() << " points, first " << gaps.front();
            ASSERT_TRUE(d.click(w, "optionTransmission"));
            EXPECT_TRUE(d.control(w, "btnUploadLimit")->selected);
            EXPECT_TRUE(d.control(w, "editUploadLimit")->enabled);
            EXPECT_EQ(d.control(w, "editUploadLimit")->text, "256");
            EXPECT_TRUE(d.control(w, "btnDownloadNoLimit")->selected);
            EXPECT_FALSE(d.control(w, "editDownloadLimit")->enabled);
            // With no download limit, the disabled field still shows 128, and that value is what
            // gets sent once the limit is turned on.
            EXPECT_EQ(d.control(w, "editDownloadLimit")->text, "128");
            keep_rendering(d, w, "settings_transfer.png");

            // A typed "0" goes back to the limit in force.
            ASSERT_TRUE(d.key(w, "editUploadLimit", uikit::key_end));
            // End, then three backspaces clear "256"; the typed "0" is then refused.
            for (int i = 0; i < 3; ++i) ASSERT_TRUE(d.key(w, "editUploadLimit", uikit::key_backspace));
            ASSERT_TRUE(d.type(w, "editUploadLimit", "0"));
            // The field falls back to the limit in force and does not keep the 0.
            EXPECT_EQ(d.control(w, "editUploadLimit")->text, "256");
            // The apply button is enabled after the edit even though the value came back to 256.
            EXPECT_TRUE(d.control(w, "btnTransmissionApply")->enabled);
            // Limit downloads without typing, count uploads automatically, apply.
            ASSERT_TRUE(d.click(w, "btnDownloadLimit"));
            // Choosing the limit deselects no limit, so the download speed goes out as the shown
            // 128.
            EXPECT_FALSE(d.control(w, "btnDownloadNoLimit")->selected);
            // Picking the first entry sends max_uploading_task_count as 0.
            ASSERT_TRUE(d.pick(w, "comboUploadTaskCount", 0));
            // The first message to main is sent with the whole set of settings, as compared after
            // run.
            ASSERT_TRUE(d.click(w, "btnTransmissionApply"));
            // Applying on the transmission page leaves the base page's apply button disabled.
            EXPECT_FALSE(d.control(w, "btnBaseApply")->enabled);

            // The browser's folder, then OK applies once more.
            ASSERT_TRUE(d.click(w, "optionBase"));
            // The browse callback's folder replaces the path without a chooser.
            ASSERT_TRUE(d.click(w, "btnBrowse"));
            // This new path is what btnBaseOK sends as the second message.
            EXPECT_EQ(d.control(w, "editPath")->text, "/data/下载");

            // The password buttons ask first; the answer picks the window.
            ASSERT_TRUE(d.click(w, "btnChangeL2Password"));
            // Each password button sends one check_user_l2 to the core, and the reply's operate
            // field tells which window to open.
            ASSERT_TRUE(d.click(w, "btnFindL2Password"));
            // Two requests in the core recorder, one per button.
            EXPECT_TRUE(test_support::eventually_on_ui([&] { return core.taken().size() == 2; }));
            // The replies are posted one at a time, each waited on, so opened gets "change" first
            // and "set true" second.
            for (const char* operate : {"change_l2_pswd", "find_l2_pswd"}) {
                Json::Value reply(Json::objectValue);
                reply["msg"] = orlo_core_msg::check_user_l2_response;
                reply["param"] = json_parse(R"({"code": "10200", "data": {"hasL2Pwd": 1}})");
                reply["user_data"]["operate"] = operate;
                // Posted to the config window's routing name as the core would answer.
                core.post_message(config_window_msg::routing_name, reply);
                EXPECT_TRUE(test_support::eventually_on_ui(
                    [&] { return opened_count() == (operate[0] == 'c' ? 1u : 2u); }));
            }
            // OK applies the changed path as a second message and ends the loop with 1.
            ASSERT_TRUE(d.click(w, "btnBaseOK"));
        });
    EXPECT_EQ(result, 1);
    // Even with a password in place, find_l2_pswd opens the set window and passes it the flag as
    // true.
    EXPECT_EQ(opened, (std::vector<std::string>{"change", "set true"}));
    const auto sent = main.taken();
    ASSERT_EQ(sent.size(), 2u);
    // Every setting is sent in one message, not only the changed ones: the kept upload limit 256,
    // the download limit 128 shown earlier, and the upload task count 0.
    EXPECT_EQ(
        json_write_compact(sent[0]["param"]),
        R"({"download_save_path":"/home/u/Downloads","finish_tip":true,"global_max_download_speed":128,)"
        R"("global_max_upload_speed":256,"max_downloading_task_count":0,"max_uploading_task_count":0,)"
        R"("path_as_default":false,"run_start_up":false})");
    // The second message carries the path from the browse callback.
    EXPECT_EQ(sent[1]["param"]["download_save_path"], "/data/下载");
}

// Both callbacks are empty, since this test never uses the password or browse buttons.
TEST_F(dialogs, settings_ok_without_a_change_sends_nothing) {
    recorder main(main_window_msg::routing_name, true);
    int result = -1;
    run(
        [&] {
            // Only download_save_path is given; OK is clicked without touching anything.
            config_window config({}, {});
            config.set_param(json_parse(R"({"download_save_path": "/tmp"})"));
            ASSERT_TRUE(config.create(nullptr, "CloudClientConfig", uikit::style_dialog));
            result = run_modal_result(config);
        },
        [&](driver& d) {
            const int w = d.find_window("CloudClientConfig", {}, test_support::wait_limit_ms());
            ASSERT_NE(w, 0);
            ASSERT_TRUE(d.click(w, "btnBaseOK"));
        });
    EXPECT_EQ(result, 1);
    // No change means no message to main, while OK still returns 1.
    EXPECT_TRUE(main.taken().empty());
}

// text_for maps the tip type to its text and gives an empty string for an unknown type. The shown
// tip sits above the taskbar, and btnOpen hides it and asks the main window for the downloading
// list.
TEST_F(dialogs, finish_notice_sits_above_the_taskbar_and_leads_to_the_failed_downloads) {
    // text_for is called without a window, before any tip exists.
    EXPECT_EQ(finish_tip_window::text_for("download_finish"), "下载完成!");
    EXPECT_EQ(finish_tip_window::text_for("upload_failed"), "上传失败!");
    EXPECT_EQ(finish_tip_window::text_for("other"), "");
    recorder main(main_window_msg::routing_name, true);
    run(
        [&] {
            finish_tip_window tip;
            ASSERT_TRUE(tip.create(nullptr, "CloudClientFinishTipWnd", uikit::style_dialog));
            // Hidden first, then filled and placed, and only then shown, so the driver never sees
            // it at a wrong place or without text.
            tip.show_tip(false, false);
            tip.set_param(json_parse(R"({"type": "download_failed"})"));
            // Must come after set_param and before the second show_tip, which is the order the
            // expected position is checked against.
            tip.place_above_taskbar();
            tip.show_tip(true, true);
            run_modal_result(tip);
        },
        [&](driver& d) {
            const int w = d.find_window("CloudClientFinishTipWnd", {}, test_support::wait_limit_ms());
            ASSERT_NE(w, 0);
            ASSERT_TRUE(test_support::eventually_on_ui([&] { return d.window(w)->visible; }));
            EXPECT_EQ(d.control(w, "textFinishTip")->text, "下载失败!");
            // The headless screen is 1920 x 1080 with a 40-pixel taskbar at the bottom.
            EXPECT_EQ(d.window(w)->position.x, 1920 - 146);
            // Both coordinates are checked against the screen size and taskbar height stated in
            // the comment above.
            EXPECT_EQ(d.window(w)->position.y, 1080 - 40 - 58);
            keep_rendering(d, w, "finish_notice.png");
            // btnOpen hides the tip; the test then closes it with 1 so that run returns.
            ASSERT_TRUE(d.click(w, "btnOpen"));
            EXPECT_TRUE(test_support::eventually_on_ui([&] { return !d.window(w)->visible; }));
            d.close(w, 1);
        });
    ASSERT_EQ(main.taken().size(), 1u);
    // The one message to main asks for the downloading list.
    EXPECT_EQ(main.taken()[0]["msg"], main_window_msg::show_downloading_list);
}

// A plain 24-bit picture file of the given size.
void write_bmp(const std::string& path, int width, int height) {
    // Rounds each row up to a multiple of 4 bytes. For example, width 8 gives 24 bytes, width 5
    // gives 16 (from 15), and width 6 gives 20 (from 18).
    const int row = (width * 3 + 3) / 4 * 4;
    // The pixel data follows a 14-byte file header and a 40-byte info header, hence the 54-byte
    // offset.
    const std::uint32_t data = static_cast<std::uint32_t>(row * height), total = 54 + data;
    auto u32 = [](std::string& out, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    // Every field is written least significant byte first, as the format requires.
    std::string bytes = "BM";
    u32(bytes, total);
    u32(bytes, 0);
    u32(bytes, 54);
    // The second header's size, followed by width and a positive height, which means rows stored
    // bottom-up.
    u32(bytes, 40);
    u32(bytes, static_cast<std::uint32_t>(width));
    u32(bytes, static_cast<std::uint32_t>(height));
    // The two-byte planes and bit-count fields.
    bytes += std::string("\x01\x00\x18\x00", 4);
    // No compression, the image size, the two resolution fields, and two zero colour counts.
    for (std::uint32_t v : {0u, data, 2835u, 2835u, 0u, 0u}) u32(bytes, v);
    // Every pixel byte has the same value, so only the size matters to the reader.
    bytes += std::string(data, '\x80');
    // Creates the cache folder first, since the first file written may be the first thing in it.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// set_save_path_window works out the name line, the size line and the icon from the tasks alone,
// without creating a window.
TEST(download_folder, the_summary_names_the_items_and_adds_up_their_sizes) {
    // 60 characters, while the name line keeps 50, as the last row shows.
    const std::string long_name(60, 'n');
    struct row {
        std::string tasks;
        std::string name;
        std::string size;
        std::string icon;
    };
    // The big-icon markup for a type with no own icon, also used for every multi-item summary.
    const std::string unknown = "file='res\\Common\\FileType\\Big\\UnknownType.png' dest='18,14,58,54'";
    const std::string folder = "file='res\\Common\\FileType\\Big\\FolderType.png' dest='18,14,58,54'";
    // The rows cover: a single txt file (1536 bytes shows as "1.50 KB" with the txt icon); a
    // single folder ("-" and the folder icon); and a single file with no ext (integer 0 gives "0
    // B" while integer 1 gives "1.00 B"). For several items the name line is the first name plus
    // the count. The size is "-" when any item is a folder or has a string size, and two 1024-byte
    // files add up to "2.00 KB".
    const row rows[] = {
        {R"([{"res_id":"a","res_name":"报告.txt","res_type":"file","res_ext":"txt","res_size":1536.0}])",
         "报告.txt", "文件大小：1.50 KB",
         "file='res\\Common\\FileType\\Big\\TxtType.png' dest='18,14,58,54'"},
        {R"([{"res_id":"d","res_name":"照片","res_type":"folder","res_size":0.0}])", "照片", "文件大小：-",
         folder},
        {R"([{"res_id":"e","res_name":"空","res_type":"file","res_size":0}])", "空", "文件大小：0 B",
         unknown},
        {R"([{"res_name":"a","res_type":"file","res_size":10.0},{"res_name":"b","res_type":"folder"},
             {"res_name":"c","res_type":"file","res_size":5.0}])",
         "a 等3个文件（夹）", "文件大小：-", unknown},
        {R"([{"res_name":"a","res_type":"file","res_size":0},{"res_name":"b","res_type":"file","res_size":"9"}])",
         "a 等2个文件（夹）", "文件大小：-", unknown},
        {R"([{"res_name":"a","res_type":"file","res_size":1024},{"res_name":"b","res_type":"file","res_size":1024.0}])",
         "a 等2个文件（夹）", "文件大小：2.00 KB", unknown},
        {R"([{"res_name":")" + long_name + R"(","res_type":"file","res_size":1}])", std::string(50, 'n'),
         "文件大小：1.00 B", unknown},
    };
    // A fresh dialog per row, so no earlier param leaks into the next row.
    for (const row& r : rows) {
        set_save_path_window dialog;
        Json::Value param(Json::objectValue);
        param["tasks"] = json_parse(r.tasks);
        dialog.set_param(param);
        EXPECT_EQ(dialog.name_line(), r.name) << r.tasks;
        EXPECT_EQ(dialog.size_line(), r.size) << r.tasks;
        EXPECT_EQ(dialog.icon_image(), r.icon) << r.tasks;
    }
}

// The cached thumbnail is used only for a width at least as large as the height. A wide 8 x 6 and
// a square 5 x 5 picture pass, while a tall 6 x 8, an unreadable file, a missing file, an empty or
// non-numeric user and an id that leaves the cache folder all keep the plain icon.
TEST(download_folder, only_a_landscape_or_square_thumbnail_of_the_user_replaces_the_icon) {
    // The cache folder depends on the user number and lies under the temporary data home set at
    // start-up.
    const std::string cache = thumbnail_cache_folder(4242);
    ASSERT_FALSE(cache.empty());
    // These files carry BMP content despite the jpg and png names. The wide and square rows still
    // pass, so the picture is read by its content.
    write_bmp(cache + "/wide.jpg", 8, 6);
    write_bmp(cache + "/square.png", 5, 5);
    write_bmp(cache + "/tall.jpg", 6, 8);
    // A file with the right name but no picture content.
    std::ofstream(cache + "/broken.jpg") << "not a picture";
    struct row {
        const char* user;
        const char* id;
        const char* ext;
        bool thumbnail;
    };
    // Each row changes one thing against the passing wide case: the user, the id or the file
    // itself.
    for (const row& r :
         {row{"4242", "wide", "jpg", true}, row{"4242", "square", "png", true},
          row{"4242", "tall", "jpg", false}, row{"4242", "broken", "jpg", false},
          row{"4242", "missing", "jpg", false}, row{"", "wide", "jpg", false},
          row{"42x", "wide", "jpg", false}, row{"4242", "../4242/Cache/Small/wide", "jpg", false}}) {
        set_save_path_window dialog;
        Json::Value param(Json::objectValue);
        // The user id is text, so "42x" is not read as 42.
        param["user_id"] = r.user;
        Json::Value& task = param["tasks"].append(Json::Value(Json::objectValue));
        task["res_id"] = r.id;
        task["res_ext"] = r.ext;
        task["res_name"] = "x";
        dialog.set_param(param);
        // Expected path of the thumbnail; the last row's id climbs out of and back into the cache,
        // and is still expected to be refused.
        const std::string path = cache + "/" + r.id + "." + r.ext;
        // A thumbnail uses its own dest box, different from the icons' '18,14,58,54'. The check is
        // true exactly when the thumbnail markup was chosen.
        EXPECT_EQ(dialog.icon_image() == "file='" + path + "' dest='8,4,68,64'", r.thumbnail)
            << r.id << r.user;
    }
    // An existing folder gives text that starts with the free-space label.
    EXPECT_EQ(set_save_path_window::free_space_text(home.path).rfind("剩余空间：", 0), 0u);
    // A folder not made yet shows where it will be made.
    EXPECT_EQ(set_save_path_window::free_space_text(home.path + "/missing/Downloads").rfind("剩余空间：", 0),
              0u);
    // An empty path gives no text.
    EXPECT_EQ(set_save_path_window::free_space_text(""), "");
    // A relative path gives no text, even though its missing parts would be made later.
    EXPECT_EQ(set_save_path_window::free_space_text("relative/missing"), "");
}

// The chosen folder and the default flag reach the main window as one set_config when Download is
// clicked. Cancel and close send nothing.
TEST_F(dialogs, download_folder_stores_the_browsed_folder_and_the_default_flag_only_on_download) {
    // Kept across all four cases, so each case compares against the count recorded before it.
    recorder main(main_window_msg::routing_name, true);
    const std::string other = home.path + "/其他";
    std::filesystem::create_directories(other);
    // An empty download_save_path makes the dialog fall back to the Downloads folder from
    // user-dirs.dirs.
    const Json::Value param = json_parse(
        R"({"user_id": "7", "download_save_path": "", "tasks": [{"res_id": "r1", "res_name": "季度报表.xlsx",
            "res_type": "file", "res_ext": "xlsx", "res_size": 1536.0}]})");
    struct run_case {
        bool browse, tick;
        const char* click;
        int result;
    };
    // The cases are: browse and tick then download, plain download, browse and tick then cancel,
    // and plain close.
    for (const run_case& c :
         {run_case{true, true, "btnDownload", 1}, run_case{false, false, "btnDownload", 1},
          run_case{true, true, "btnCancel", 2}, run_case{false, false, "btnClose", 2}}) {
        // Messages from earlier cases stay in the recorder; only growth past this count belongs to
        // this case.
        const std::size_t before = main.taken().size();
        int result = -1;
        // show_modal builds and runs the dialog from the param in one call.
        run([&] { result = set_save_path_window::show_modal(nullptr, param); },
            [&](driver& d) {
                const int w = d.find_window("CloudClientSetSavePath", {}, test_support::wait_limit_ms());
                ASSERT_NE(w, 0);
                EXPECT_EQ(d.window(w)->title, "Orlo云盘");
                EXPECT_EQ(d.control(w, "textFileName")->text, "季度报表.xlsx");
                EXPECT_EQ(d.control(w, "textFileSize")->text, "文件大小：1.50 KB");
                // No folder in the settings: the Downloads folder, and its free space.
                EXPECT_EQ(d.control(w, "editPath")->text, home.path + "/下载");
                // The path field is read-only; only the browse button changes it.
                EXPECT_FALSE(d.control(w, "editPath")->enabled);
                // Only the prefix is checked, since the amount depends on the disk.
                EXPECT_EQ(d.control(w, "textRemain")->text.rfind("剩余空间：", 0), 0u);
                // The default-folder box starts unticked.
                EXPECT_FALSE(d.control(w, "btnDefaultPath")->selected);
                if (c.browse) {
                    // The chooser is checked and answered on its own thread while this thread
                    // makes the click. The request must be a folder choice with this title,
                    // starting at the Desktop folder from user-dirs.dirs.
                    auto answer = std::async(std::launch::async, [&] {
                        auto chooser = uikit::automation::wait_for_chooser(5000);
                        return chooser && chooser->request.kind == uikit::chooser_request::choose_folder &&
                               chooser->request.title == "请选择下载保存位置" &&
                               chooser->request.initial_folder == home.path + "/Desktop" &&
                               uikit::automation::answer_chooser({other});
                    });
                    // The answer thread's result is read after the click, so a request with the
                    // wrong kind, title or starting folder fails the case.
                    ASSERT_TRUE(d.click(w, "btnBrowse"));
                    EXPECT_TRUE(answer.get());
                    EXPECT_TRUE(test_support::eventually_on_ui(
                        [&] { return d.control(w, "editPath")->text == other; }));
                }
                if (c.tick) {
                    ASSERT_TRUE(d.click(w, "btnDefaultPath"));
                }
                if (c.browse && c.tick && c.result == 1) keep_rendering(d, w, "set_save_path_window.png");
                ASSERT_TRUE(d.click(w, c.click));
            });
        EXPECT_EQ(result, c.result) << c.click;
        const auto sent = main.taken();
        // Cancel and close both return 2 and add no message.
        if (c.result == 2) {
            EXPECT_EQ(sent.size(), before) << "cancelling stores nothing";
            continue;
        }
        // Exactly one new message per download.
        ASSERT_EQ(sent.size(), before + 1);
        EXPECT_EQ(sent.back()["msg"], main_window_msg::set_config);
        // Without browsing, the fallback Downloads folder is what gets stored.
        EXPECT_EQ(sent.back()["param"]["download_save_path"], c.browse ? other : home.path + "/下载");
        // The flag matches the tick, false when the box was left alone.
        EXPECT_EQ(sent.back()["param"]["path_as_default"], c.tick);
    }
}

// A folder another user could change (the engine reaches its files by name)
// is refused where it is chosen, with the reason: browsing to it in either
// dialog keeps the folder shown and stores nothing.
TEST_F(dialogs, a_download_folder_other_users_can_change_is_refused_with_the_reason) {
    // Answers every message, in case the dialogs try to store something; the final check expects
    // none.
    recorder main(main_window_msg::routing_name, true);
    namespace fs = std::filesystem;
    struct refused {
        std::string folder;
        const char* text;
    };
    std::vector<refused> folders;
    // Others can write the folder above it, which has no sticky bit.
    const std::string shared = home.path + "/共享";
    fs::create_directories(shared + "/下载");
    // Gives everyone write access to the parent, with no sticky bit, so the download folder under
    // it becomes one that others can change.
    fs::permissions(shared, fs::perms::all);
    folders.push_back(
        {shared + "/下载",
         "<f 2><c #333333>该文件夹或它的上级文件夹可以被其他用户修改，请选择其他文件夹！</c></f>"});
    // Handing a folder to another user needs root, so the second refusal is tested only when
    // running as root.
    if (::geteuid() == 0) {
        const std::string theirs = home.path + "/别人的";
        fs::create_directories(theirs);
        // Owner and group 4242 differ from the root user running the test.
        ASSERT_EQ(::chown(theirs.c_str(), 4242, 4242), 0);
        folders.push_back(
            {theirs, "<f 2><c #333333>该文件夹或它的上级文件夹属于其他用户，请选择其他文件夹！</c></f>"});
    }
    const std::string usable = home.path + "/下载";
    // The reason the box shows, "" when none shows; the dialog stays open either way.
    const auto answer_box = [](driver& d) {
        // Waits up to five seconds for the refusal box, clicks OK, and waits until the box is gone
        // before returning its text.
        const int box = d.find_window("CloudClientMessageBox", {}, 5000);
        // An empty result fails the comparison with the expected reason.
        if (box == 0) return std::string();
        const std::string text = d.control(box, "textMessage")->text;
        EXPECT_TRUE(d.click(box, "btnOK"));
        EXPECT_TRUE(test_support::eventually_on_ui([&] { return !d.window(box); }));
        return text;
    };
    // No download_save_path is given, so the dialog starts on the usable Downloads folder.
    const Json::Value param = json_parse(
        R"({"user_id": "7", "tasks": [{"res_id": "r1", "res_name": "a.txt", "res_type": "file",
            "res_ext": "txt", "res_size": 10.0}]})");
    // Each refused folder is tried first in the save-path dialog and then in the settings window.
    for (const refused& r : folders) {
        SCOPED_TRACE(r.folder);
        int result = -1;
        run([&] { result = set_save_path_window::show_modal(nullptr, param); },
            [&](driver& d) {
                const int w = d.find_window("CloudClientSetSavePath", {}, test_support::wait_limit_ms());
                ASSERT_NE(w, 0);
                // queue_click lets this thread go on to answer the chooser and the message box
                // that the click brings up.
                ASSERT_TRUE(d.queue_click(w, "btnBrowse"));
                ASSERT_TRUE(uikit::automation::wait_for_chooser(5000));
                ASSERT_TRUE(uikit::automation::answer_chooser({r.folder}));
                // The reason shown depends on the kind of refusal, as listed in the folders table.
                EXPECT_EQ(answer_box(d), r.text);
                // The path field keeps the folder it showed before the refused choice.
                EXPECT_EQ(d.control(w, "editPath")->text, usable);
                ASSERT_TRUE(d.click(w, "btnCancel"));
            });
        EXPECT_EQ(result, 2);
        run(
            [&] {
                // The browse callback hands back the refused folder directly, so no chooser opens
                // in the settings window.
                config_window config({}, [&](uikit::window*, const std::string&) { return r.folder; });
                config.set_param(json_parse(R"({"download_save_path": ")" + usable + R"("})"));
                ASSERT_TRUE(config.create(nullptr, "CloudClientConfig", uikit::style_dialog));
                result = run_modal_result(config);
            },
            [&](driver& d) {
                const int w = d.find_window("CloudClientConfig", {}, test_support::wait_limit_ms());
                ASSERT_NE(w, 0);
                // Queued for the same reason as above: the refusal box must be answered from this
                // thread.
                ASSERT_TRUE(d.queue_click(w, "btnBrowse"));
                EXPECT_EQ(answer_box(d), r.text);
                EXPECT_EQ(d.control(w, "editPath")->text, usable);
                // A refused folder counts as no change, so apply stays disabled and OK sends
                // nothing.
                EXPECT_FALSE(d.control(w, "btnBaseApply")->enabled);
                ASSERT_TRUE(d.click(w, "btnBaseOK"));
            });
        EXPECT_EQ(result, 1);
    }
    // No case in either dialog sent anything to the main window.
    EXPECT_TRUE(main.taken().empty()) << "a refused folder was stored";
}

// Each file or folder chosen for a BT task becomes one parse_bt_file request to the core. A typed
// magnet link alone sends nothing, and OK returns 2.
TEST_F(dialogs, cloud_download_sends_every_chosen_torrent_or_folder_and_starts_nothing) {
    recorder core(orlo_core_msg::routing_name);
    const std::string folder = home.path + "/种子";
    std::filesystem::create_directories(folder);
    std::vector<std::string> torrents;
    // One name has a space and non-ASCII text, to check that names pass through as chosen.
    for (const char* name : {"a.torrent", "b.torrent", "影片 c.torrent"}) {
        torrents.push_back(folder + "/" + name);
        std::ofstream(torrents.back()) << "d4:infoe";
    }
    // Three torrent files are chosen first, then the folder holding them.
    int result = -1;
    run([&] { result = cloud_download_window::show_modal(nullptr); },
        [&](driver& d) {
            const int w = d.find_window("CloudClientOfflineDownload", {}, test_support::wait_limit_ms());
            ASSERT_NE(w, 0);
            EXPECT_EQ(d.window(w)->title, "Orlo云盘");
            keep_rendering(d, w, "cloud_download_window.png");
            // The typed link is only entered; no message for it is expected below.
            ASSERT_TRUE(d.type(w, "editCloudURL", "magnet:?xt=urn:btih:abc"));
            // Each round clicks btnNewBTTask once and answers the chooser with one list: first all
            // three torrents, then the folder alone.
            for (const std::vector<std::string>& answer : {torrents, std::vector<std::string>{folder}}) {
                // Each answer runs on its own thread so this thread can make the click that opens
                // the chooser.
                auto answered = std::async(std::launch::async, [&] {
                    auto chooser = uikit::automation::wait_for_chooser(5000);
                    // The chooser allows several files and folders and has two filters, the first
                    // for torrent files.
                    return chooser && chooser->request.title == "请选择BT种子文件" &&
                           chooser->request.multiple && chooser->request.accept_folder &&
                           chooser->request.filters.size() == 2 &&
                           chooser->request.filters[0].patterns == std::vector<std::string>{"*.torrent"} &&
                           uikit::automation::answer_chooser(answer);
                });
                ASSERT_TRUE(d.click(w, "btnNewBTTask"));
                EXPECT_TRUE(answered.get());
            }
            // A cancelled choice sends nothing.
            auto cancelled = std::async(std::launch::async, [] {
                // A cancelled chooser adds no request, so the count stays at four: three torrents
                // and one folder.
                return uikit::automation::wait_for_chooser(5000) && uikit::automation::cancel_chooser();
            });
            ASSERT_TRUE(d.click(w, "btnNewBTTask"));
            EXPECT_TRUE(cancelled.get());
            // Waits for all four requests before OK, so the checks after run see them all.
            ASSERT_TRUE(test_support::eventually_on_ui([&] { return core.taken().size() == 4; }));
            ASSERT_TRUE(d.click(w, "btnOK"));
        });
    // OK ends this window with 2, which is also what close returns in the other dialogs.
    EXPECT_EQ(result, 2);
    std::vector<std::string> sent;
    // Every message sent to the core is a parse_bt_file request; no other request appears.
    for (const auto& m : core.taken()) {
        EXPECT_EQ(m["msg"], orlo_core_msg::parse_bt_file);
        // Each request carries the full path and the last path part as the name, so the folder's
        // name is the folder's own name.
        sent.push_back(m["param"]["bt_file_path"].asString() + " | " + m["param"]["bt_file_name"].asString());
    }
    // The requests arrive in the order the items were chosen.
    EXPECT_EQ(sent, (std::vector<std::string>{torrents[0] + " | a.torrent", torrents[1] + " | b.torrent",
                                              torrents[2] + " | 影片 c.torrent", folder + " | 种子"}));
}

}  // namespace
