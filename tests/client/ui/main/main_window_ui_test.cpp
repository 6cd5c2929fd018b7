// The main window on the headless host with the components it talks to
// replaced by scripted ones: the start and end of a user's work, the settings
// table, the account panel, the close rules, and the window loop's other ends.
#include "../../transfer/router_fakes.h"
#include "../ui_run.h"
#include "dialogs/message_box_window.h"
#include "dialogs/toast_window.h"
#include "login/device_verify_window.h"
#include "login/l2_pswd_windows.h"
#include "login/login_window.h"
#include "main/main_window.h"
#include "main/resource_item.h"
#include "messages/aria2_controller.h"
#include "messages/l2_pswd_windows.h"
#include "messages/main_window.h"
#include "messages/mini_file_downloader.h"
#include "messages/orlo_core.h"
#include "messages/transmission_tasks_manager.h"
#include "messages/upload_controller.h"
#include "runtime/file_helpers.h"
#include "runtime/json_helpers.h"
#include "runtime/settings.h"
#include "runtime/sqlite_db.h"
#include "runtime/text.h"
#include "ui_wait.h"
#include "uikit/app.h"
#include "uikit/automation_desktop.h"
#include "uikit/container.h"
#include "uikit/progress.h"
#include "window_suite.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <thread>

namespace {

// Every scripted reply, settings row and user folder in these tests is keyed by this id. The same
// value is put in demo_user's userId, passed to the data reset in SetUp, and used to open the
// user's local database.
constexpr int64_t user_id = 4242;
// Bytes in one GiB. The quota numbers below come from it: 1 GiB used of 10 GiB gives a bar value
// of 10 and 9 GiB remaining.
constexpr int64_t gib = 1024LL * 1024 * 1024;

using client_ui_test::keep_rendering;

// Returns once the window's router has taken every message queued for it
// before the call: a request queued behind them is answered.
bool main_window_took_everything_queued() {
    // The reply queue is registered under the sender name before the marker is pushed, so the
    // window's answer has somewhere to arrive.
    routed_queue marker_reply("main_window_test_marker");
    Json::Value marker;
    marker["msg"] = main_window_msg::init_user_info;  // answered at once when it holds no user
    marker["sender"] = "main_window_test_marker";
    // The marker goes on the same routed queue as the messages before it. Its answer therefore
    // proves that those earlier messages were taken first.
    msg_routine_server::instance()->push_message(main_window_msg::routing_name, json_write_styled(marker));
    // The window's handlers may wait for the UI thread: keep it running.
    return test_support::eventually_on_ui([&] { return !marker_reply.pop().isNull(); });
}

// Waits on the UI thread until the window is destroyed, then returns the code it closed with. If
// the wait times out, whatever result the window holds is still returned.
int run(uikit::window& w) {
    test_support::eventually_on_ui([&] { return !w.is_window(); });
    return w.result();
}

// A signed-in user as the service would describe it. The privilege numbers are the ones the first
// test expects to see: task counts 3 and 2, speeds 100 and 50 (each times 1024 once they reach the
// manager), and a file size of 4096. The avatar address points at a port with nothing listening,
// so the picture comes only from the scripted downloader.
Json::Value demo_user(const std::string& nick = "演示用户") {
    Json::Value u;
    u["userId"] = Json::Int64(user_id);
    u["nickName"] = nick;
    u["displayPassport"] = "demo";
    u["rootDirId"] = "root-1";
    u["icon"] = "https://127.0.0.1:1/static/avatar/4242.jpg";
    u["userQuota"] = Json::Int64(10 * gib);
    u["userQuotaUsed"] = Json::Int64(gib);
    Json::Value& p = u["privilege"];
    p["packCode"] = "svip";
    p["corvaleVip"] = 1;
    p["recycleKeepDuration"] = 30;
    p["maxDownloadTaskCount"] = 3;
    p["maxUploadTaskCount"] = 2;
    p["maxDownloadSpeed"] = 100;
    p["maxUploadSpeed"] = 50;
    p["maxUploadFileSize"] = 4096;
    return u;
}

// Posts msg to the main window as if orlo_core sent it, so the window treats it as a service
// reply. user_data is attached only when given, because the window uses it to tell which picture a
// download_file_response belongs to.
void post_to_main(const std::string& msg, const Json::Value& param, const Json::Value& user_data = {}) {
    Json::Value m;
    m["msg"] = msg;
    m["param"] = param;
    m["sender"] = orlo_core_msg::routing_name;
    if (!user_data.isNull()) m["user_data"] = user_data;
    msg_routine_server::instance()->push_message(main_window_msg::routing_name, json_write_styled(m));
}

// Every component the main window talks to, answering at once and keeping
// what it was sent.
struct components {
    // Set by each test to answer orlo_core requests other than check_user_l2. A null return means
    // that request gets no reply, which is how tests leave requests they don't care about
    // unanswered.
    std::function<Json::Value(const std::string&, const Json::Value&)> orlo_answer;
    // Every reply is named after the request with "_response" added and carries the request's
    // user_data back unchanged. This lets the window pair each reply with its request.
    scripted_component orlo{orlo_core_msg::routing_name,
                            [this](const Json::Value& m) -> std::optional<Json::Value> {
                                const std::string msg = json_get_string(m, "msg");
                                Json::Value param;
                                // check_user_l2 is always answered the same way, whatever the test
                                // sets. The user has a second-level password, and "hidden" is sent
                                // as the double 1.0, which the first test expects to count as
                                // true.
                                if (msg == orlo_core_msg::check_user_l2) {
                                    param = ok();
                                    param["data"]["hasL2Pwd"] = 1;
                                    param["data"]["hidden"] = 1.0;
                                } else if (orlo_answer) {
                                    param = orlo_answer(msg, json_get_object("param", m));
                                }
                                // Returning nullopt leaves the request unanswered instead of
                                // sending an empty reply.
                                if (param.isNull()) return std::nullopt;
                                Json::Value reply;
                                reply["msg"] = msg + "_response";
                                reply["param"] = param;
                                reply["user_data"] = m["user_data"];
                                return reply;
                            }};
    // The transfer engine, the upload controller and the task manager only need their received
    // messages recorded. answer_any covers that for all three.
    scripted_component engine{aria2_controller_msg::routing_name, answer_any};
    scripted_component uploads{upload_controller_msg::routing_name, answer_any};
    scripted_component manager{transmission_tasks_manager_msg::routing_name, answer_any};
    scripted_component downloader{
        mini_file_downloader_msg::routing_name, [](const Json::Value& m) -> std::optional<Json::Value> {
            // The reply's param echoes the request's fields, so save_full_path and the rest reach
            // the window unchanged.
            Json::Value data = json_get_object("param", m);
            // A real picture arrives under the asked name.
            std::filesystem::copy_file(
                std::string(std::getenv("VELTRA_BIN_DIR")) + "/Skins/RES/Common/app_icon.png",
                json_get_string(data, "save_full_path"), std::filesystem::copy_options::overwrite_existing);
            Json::Value reply;
            reply["msg"] = mini_file_downloader_msg::download_file_response;
            reply["param"] = ok(data);
            reply["user_data"] = m["user_data"];
            return reply;
        }};

    // The message names c received, in the order they arrived. The close test reads the last entry
    // to check which message came last.
    static std::vector<std::string> names(scripted_component& c) {
        std::vector<std::string> out;
        for (const Json::Value& m : c.received()) out.push_back(json_get_string(m, "msg"));
        return out;
    }
};

class main_window_test : public main_ui_test::window_suite {
protected:
    static void SetUpTestSuite() {
        // Suite-wide setup runs once. The script and PATH change below apply to every test in the
        // suite.
        start_suite("veltra_ui_main");
        // A browser stand-in that writes down what it was asked to open.
        std::filesystem::create_directories(home + "/bin");
        // The window opens links by running xdg-open. Because of the PATH change below, that runs
        // this script, which appends its argument to home/opened so a test can read back the exact
        // URL.
        std::ofstream(home + "/bin/xdg-open") << "#!/bin/sh\necho \"$1\" >> " << home << "/opened\n";
        std::filesystem::permissions(home + "/bin/xdg-open", std::filesystem::perms::owner_all);
        // Prepending the script's folder makes it win over any system xdg-open.
        setenv("PATH", (home + "/bin:" + std::getenv("PATH")).c_str(), 1);
        client_settings s;
        // The single sign-on URL in the first test is built from this host.
        s.web_host = "https://web.example";
        set_settings(s);
    }
    // Each test starts from an empty data folder for the user, so settings rows and downloaded
    // pictures never carry over between tests.
    void SetUp() override { main_ui_test::fresh_user_data(home, user_id); }

    // Hands the user over as the login window does and waits for the answer.
    static Json::Value hand_over(const Json::Value& user) {
        // Sends init_user_info the way the login window does and blocks until the window's router
        // answers. This works before the main window is created.
        Json::Value init;
        init["msg"] = main_window_msg::init_user_info;
        init["param"] = ok(user);
        std::string reply_text;
        send_and_wait(init, reply_text, main_window_msg::routing_name);
        return json_parse(reply_text);
    }
    // Polls on the UI thread, because the control may not exist yet or may still show older text.
    // It returns false if the text never matches within the wait limit.
    static bool text_is(uikit::window& w, const char* name, const std::string& text) {
        return test_support::eventually_on_ui(
            [&] { return w.find_control(name, 0) && w.find_control(name, 0)->text() == text; });
    }
    // Returns the whole log of opened links, one per line, or an empty string before anything has
    // been opened.
    static std::string opened() {
        std::ifstream in(home + "/opened");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

// Round-trips a resource_item through a list row's custom attributes. It checks which fields
// travel, that a row's first write wins, and how bad text is read.
TEST_F(main_window_test, a_record_survives_a_row_and_a_row_keeps_its_first_record) {
    resource_item item;
    item.res_id = "r1";
    item.res_name = "报告 \"final\".txt";
    item.res_type = "file";
    item.dir_type = "10";
    // A negative size and a length above 5 GiB check that signed 64-bit values survive the text
    // round trip.
    item.res_size = -5;
    item.res_completed_length = 5LL * gib + 3;
    item.res_update_time = "2024-01-02 03:04:05";
    item.res_local_path = "/tmp/a";
    item.res_remote_path = "remote";
    item.upload_folder = "/tmp";
    item.res_ext = "txt";
    item.res_preview = "https://p";
    item.task_status = "active";
    item.res_finished_date = "d";
    item.task_error_type = "error_network";
    item.task_type = "download";
    item.hidden = "true";
    item.collect = "false";
    // This is above the largest 32-bit signed value, so reading it back checks that the full
    // unsigned range is kept.
    item.retry_times = 4000000000u;
    item.total_length = 77;
    item.speed = 88;
    item.task_error_message = "lost";

    uikit::container row;
    resource_item::to_list_item(&row, item);
    // to_list_item writes 19 attributes. total_length, speed and task_error_message are not among
    // the ones read back, as the next lines show.
    EXPECT_EQ(row.custom_attributes().size(), 19u);
    resource_item back;
    // These three start with marker values so the test can see that from_list_item leaves them
    // untouched.
    back.total_length = 1;
    back.speed = 2;
    back.task_error_message = "kept";
    resource_item::from_list_item(&row, back);
    resource_item expected = item;
    expected.total_length = 1;
    expected.speed = 2;
    expected.task_error_message = "kept";
    EXPECT_EQ(back, expected);

    resource_item other;
    other.res_id = "r2";
    // The second write targets a row that already has attributes. The read below still finds r1
    // and size -5, so the existing values are not overwritten.
    resource_item::to_list_item(&row, other);
    resource_item again;
    resource_item::from_list_item(&row, again);
    EXPECT_EQ(again.res_id, "r1") << "a second write keeps the first values";
    EXPECT_EQ(again.res_size, -5);

    uikit::container bare;
    // Text that can't be parsed becomes 0. Text with leading digits keeps those digits, so "12kb"
    // reads as 12. A missing attribute leaves the string field empty.
    bare.set_custom_attribute("retry_times", "abc");
    bare.set_custom_attribute("res_size", "12kb");
    resource_item read;
    resource_item::from_list_item(&bare, read);
    EXPECT_EQ(read.retry_times, 0u);
    EXPECT_EQ(read.res_size, 12);
    EXPECT_EQ(read.res_name, "");
    // Both calls get a null container and must return without crashing, which is all this line
    // checks.
    resource_item::to_list_item(nullptr, item);
    resource_item::from_list_item(nullptr, read);
}

// Hands the user over before the window exists, then checks everything that follows. This covers
// what the window shows, which services start, what is stored, the advertisement link, and the
// order of the messages sent at close.
TEST_F(main_window_test, the_signed_in_work_starts_before_the_window_and_ends_in_order) {
    components c;
    // Only get_ad gets an answer here. Every other orlo request stays unanswered, so the window
    // must cope with missing replies.
    c.orlo_answer = [](const std::string& msg, const Json::Value&) {
        if (msg != orlo_core_msg::get_ad) return Json::Value();
        Json::Value data;
        data["index_left"]["goto_url"] = "https://web.example/activity/points";
        data["index_left"]["img_url"] = "https://127.0.0.1:1/static/ad.png";
        return ok(data);
    };
    auto window = std::make_unique<main_window>();
    // The reply comes back with no param even though the window does not exist yet. The user info
    // is kept and used when the window is created.
    const Json::Value reply = hand_over(demo_user());
    EXPECT_EQ(json_get_string(reply, "msg"), main_window_msg::init_user_info_response)
        << "answered before the window exists";
    EXPECT_FALSE(reply.isMember("param"));
    const std::string user_folder = user_data_folder(static_cast<int32_t>(user_id));

    ASSERT_TRUE(window->create(nullptr, "CloudClientMainFrame", uikit::style_minimize));
    EXPECT_EQ(window->title(), "Orlo云盘");
    EXPECT_TRUE(text_is(*window, "nicknameText", "演示用户"));
    // With the scripted services the red dot stays hidden after sign-in.
    EXPECT_FALSE(window->find_control("red_dot")->visible());
    for (const char* name :
         {"fileList", "downloadingList", "uploadingList", "downloadFinishList", "uploadFinishList"})
        EXPECT_NE(window->find<uikit::list>(name), nullptr) << name;
    EXPECT_NE(window->find<uikit::list>("fileList")->header(), nullptr);
    // The account card and the sort popup wait hidden for the pointer.
    for (const char* popup : {"CloudClientUserDetail", "CloudClientSort"}) {
        uikit::window* w = uikit::find_window(popup);
        ASSERT_NE(w, nullptr) << popup;
        EXPECT_FALSE(w->is_visible()) << popup;
    }
    // The advertisement shows only after its picture has been downloaded, so the test polls for
    // it.
    EXPECT_TRUE(test_support::eventually_on_ui([&] { return window->find_control("btnAD")->visible(); }))
        << "the advertisement";
    // The picture is stored as ad.png in the user's data folder. The head picture is stored as
    // icon.jpg in the same folder.
    EXPECT_EQ(window->find_control("btnAD")->bk_image(), user_folder + "/ad.png");
    EXPECT_TRUE(window->find_control("btnCloseAD")->visible());
    EXPECT_TRUE(test_support::eventually_on_ui(
        [&] { return window->find_control("headImage")->bk_image() == user_folder + "/icon.jpg"; }));
    // packCode svip with corvaleVip 1 maps to the super badge. The badge table in the next test
    // covers the other combinations.
    EXPECT_EQ(window->find_control("vipType")->bk_image(), "RES\\Common\\vip_super.png");
    // For 1 GiB used of 10 GiB, the line reads used/quota, each formatted by format_size, and the
    // bar below holds 10, the used share in percent.
    EXPECT_EQ(window->find_control("diskSizeText")->text(), format_size(gib) + "/" + format_size(10 * gib));
    EXPECT_EQ(dynamic_cast<uikit::progress*>(window->find_control("proDiskSpace"))->value(), 10);
    EXPECT_TRUE(window->user_has_l2_pswd());
    // This flag comes from the hidden value in check_user_l2's reply.
    EXPECT_TRUE(window->shows_hidden_items()) << "a real 1 counts";
    // Switches to the transfer page so the rendered image shows it, then switches back to the disk
    // page.
    window->click_control(window->find_control("optionTransList"));
    keep_rendering(*window, "main_window_transfers_headless.png");
    window->click_control(window->find_control("optionMyDisk"));

    // The services start for this user, and the membership's limits reach the manager.
    ASSERT_EQ(main_ui_test::received_named(c.engine, aria2_controller_msg::start).size(), 1u);
    EXPECT_EQ(
        main_ui_test::received_named(c.engine, aria2_controller_msg::start)[0]["param"]["user_id"].asInt64(),
        user_id);
    EXPECT_EQ(main_ui_test::received_named(c.uploads, upload_controller_msg::start)[0]["param"]["user_id"]
                  .asInt64(),
              user_id);
    // The last set_option holds the membership limits. The speeds 100 and 50 and the file size
    // 4096 are multiplied by 1024, and the remaining disk space is 10 GiB - 1 GiB = 9 GiB.
    const auto options = main_ui_test::received_named(c.manager, transmission_tasks_manager_msg::set_option);
    ASSERT_FALSE(options.empty());
    const Json::Value& limits = options.back()["param"];
    EXPECT_EQ(limits["max_download_task_count"].asUInt(), 3u);
    EXPECT_EQ(limits["max_upload_task_count"].asUInt(), 2u);
    EXPECT_EQ(limits["max_download_speed"].asUInt(), 100u * 1024);
    EXPECT_EQ(limits["max_upload_speed"].asUInt(), 50u * 1024);
    EXPECT_DOUBLE_EQ(limits["max_upload_file_size"].asDouble(), 4096.0 * 1024);
    EXPECT_DOUBLE_EQ(limits["disk_remain_size"].asDouble(), 9.0 * gib);
    const auto downloads =
        main_ui_test::received_named(c.downloader, mini_file_downloader_msg::download_file);
    // Two downloads are requested: the advertisement picture and the head picture.
    ASSERT_EQ(downloads.size(), 2u);

    sqlite_db db;
    // Sign-in created the user's local database with the tasks and configure tables, and tasks has
    // the res_completed_length column.
    ASSERT_TRUE(db.open(local_storage_name, std::to_string(user_id)));
    EXPECT_TRUE(db.table_exists("tasks"));
    EXPECT_TRUE(db.table_exists("configure"));
    EXPECT_TRUE(db.column_exists("tasks", "res_completed_length"));
    db.close();

    // The advertisement opens through single sign-on, and closing it is for good.
    c.orlo_answer = [](const std::string& msg, const Json::Value&) {
        if (msg != orlo_core_msg::get_sso_token) return Json::Value();
        Json::Value data;
        data["temp_token"] = "t k&1";
        return ok(data);
    };
    window->send_notify(window->find_control("btnAD"), "click");
    EXPECT_TRUE(test_support::eventually_on_ui([&] { return !opened().empty(); }));
    // The token "t k&1" is percent-encoded to t%20k%261. The redirect is the advertisement's
    // goto_url, URL-encoded. The trailing newline is added by the script's echo.
    EXPECT_EQ(opened(), "https://web.example/loginServer/web/ssoLogin/?temp_token=t%20k%261&redirect=" +
                            url_encode("https://web.example/activity/points") + "\n");
    window->send_notify(window->find_control("btnCloseAD"), "click");
    EXPECT_FALSE(window->find_control("btnAD")->visible());
    Json::Value ad_file;
    ad_file["save_full_path"] = user_folder + "/ad.png";
    Json::Value ad_name;
    ad_name["name"] = "ad";
    // A picture reply named "ad" arrives after the advertisement was closed. The check after the
    // window closes shows it does not bring the advertisement back.
    post_to_main(mini_file_downloader_msg::download_file_response, ok(ad_file), ad_name);

    // Counted before the close, so the check below can show that closing sends the engine exactly
    // one more message.
    const size_t engine_before = c.engine.received().size();
    window->close_window(1);
    EXPECT_EQ(run(*window), 1);
    EXPECT_FALSE(window->find_control("btnAD")->visible()) << "a closed advertisement stays closed";
    // The two popups are destroyed along with the main window.
    EXPECT_EQ(uikit::find_window("CloudClientUserDetail"), nullptr);
    EXPECT_EQ(uikit::find_window("CloudClientSort"), nullptr);
    const auto manager_names = components::names(c.manager);
    // Closing ends the user's work in this order: the task manager is last told to clear all
    // transfers, the engine and upload controller receive stop, and orlo_core receives
    // release_core. release_core may arrive later, so the test polls for it.
    EXPECT_EQ(manager_names.back(), transmission_tasks_manager_msg::clear_all_transmission_tasks);
    EXPECT_EQ(components::names(c.engine).back(), aria2_controller_msg::stop);
    EXPECT_EQ(c.engine.received().size(), engine_before + 1);
    EXPECT_EQ(components::names(c.uploads).back(), upload_controller_msg::stop);
    EXPECT_TRUE(test_support::eventually_on_ui(
        [&] { return components::names(c.orlo).back() == orlo_core_msg::release_core; }));
    window.reset();
    // The user's local storage stays on disk after the window is destroyed.
    EXPECT_TRUE(std::filesystem::exists(user_folder + "/local_storage"));
}

// Checks how user info and quota replies change the nickname, the badge, the disk line and the
// limits sent to the task manager. It ends with an expired-session reply.
TEST_F(main_window_test, names_badges_and_quota_follow_the_user_info) {
    components c;
    main_window window;
    hand_over(demo_user());
    ASSERT_TRUE(window.create(nullptr, "CloudClientMainFrame", uikit::style_minimize));
    ASSERT_TRUE(text_is(window, "nicknameText", "演示用户"));

    // Hovering the head asks for the user info at most once per 30 seconds.
    const uikit::point head = window.find_control("layoutUserHead")->bounds().center();
    // Two moves over the head. Only the first may send a request, because the window waits 30
    // seconds before asking again.
    window.input_mouse_move(head);
    window.input_mouse_move({head.x + 1, head.y});
    // The moves post their requests as they are handled: a second one would be queued by now.
    ASSERT_TRUE(c.orlo.took_everything_queued());
    EXPECT_EQ(main_ui_test::received_named(c.orlo, orlo_core_msg::get_user_info).size(), 1u);

    // Names too wide for 90 pixels are cut and marked.
    const std::string long_name = "一二三四五六七八九十一二三四五六七八九十";
    Json::Value user = demo_user(long_name);
    post_to_main(orlo_core_msg::get_user_info_response, ok(user));
    ASSERT_TRUE(test_support::eventually_on_ui(
        [&] { return window.find_control("nicknameText")->text() != "演示用户"; }));
    const std::string shown = window.find_control("nicknameText")->text();
    // The shown text is a prefix of the long name with "..." added. The prefix fits in 90 pixels
    // and still holds at least one character.
    ASSERT_GT(shown.size(), 3u);
    EXPECT_EQ(shown.substr(shown.size() - 3), "...");
    const std::string kept = shown.substr(0, shown.size() - 3);
    EXPECT_EQ(long_name.rfind(kept, 0), 0u);
    EXPECT_LE(window.measure_text(0, kept).width, 90);
    EXPECT_GT(utf16_length(kept), 0u);

    struct badge_case {
        const char* pack;
        int corvale, type, privileged;
        const char* image;
    };
    // Each row gives packCode, corvaleVip, privilegedType and privilegedUser, and the badge image
    // they should produce. For example, an empty pack with corvale 1, type 1 and privileged 1
    // gives vip_corvale.png, while the same with corvale 0 gives vip_special.png.
    const badge_case badges[] = {
        {"vip", 1, 1, 1, "RES\\Common\\vip_basic.png"},  {"", 0, 1, 0, "RES\\Common\\no_vip.png"},
        {"svip", 1, 0, 0, "RES\\Common\\vip_super.png"}, {"", 1, 1, 1, "RES\\Common\\vip_corvale.png"},
        {"", 0, 1, 1, "RES\\Common\\vip_special.png"},
    };
    for (const badge_case& b : badges) {
        SCOPED_TRACE(b.image);
        user = demo_user("");  // an empty nickname shows the passport
        user["privilege"]["packCode"] = b.pack;
        user["privilege"]["corvaleVip"] = b.corvale;
        user["privilege"]["privilegedType"] = b.type;
        user["privilege"]["privilegedUser"] = b.privileged;
        post_to_main(orlo_core_msg::get_user_info_response, ok(user));
        EXPECT_TRUE(test_support::eventually_on_ui(
            [&] { return window.find_control("vipType")->bk_image() == b.image; }));
        EXPECT_EQ(window.find_control("nicknameText")->text(), "demo");
    }

    // Over the quota: red text, a bar past its end, nothing left to upload into.
    user = demo_user();
    // 15 GiB used of a 10 GiB quota gives 15/10 × 100 = 150 on the bar, so the bar goes past its
    // end. The remaining space sent to the manager is 0, not negative.
    user["userQuotaUsed"] = Json::Int64(15 * gib);
    post_to_main(orlo_core_msg::get_user_info_response, ok(user));
    auto* bar = dynamic_cast<uikit::progress*>(window.find_control("proDiskSpace"));
    ASSERT_TRUE(test_support::eventually_on_ui([&] { return bar->value() == 150; }));
    // The disk line turns opaque red when over quota.
    EXPECT_EQ(window.find_control("diskSizeText")->text_color(), 0xFFFF0000);
    EXPECT_TRUE(test_support::eventually_on_ui([&] {
        const auto options =
            main_ui_test::received_named(c.manager, transmission_tasks_manager_msg::set_option);
        return !options.empty() && options.back()["param"]["disk_remain_size"].asDouble() == 0.0;
    }));

    // The quota reply: an empty account says "0 B" used; a quota of 0 changes nothing.
    Json::Value quota;
    // A quota reply uses the fields quota and quotaUsed, not the user-info field names. With
    // nothing used, the line reads format_size(0) followed by the quota, and the bar is 0.
    quota["quota"] = Json::Int64(10 * gib);
    quota["quotaUsed"] = 0;
    post_to_main(orlo_core_msg::get_user_quota_response, ok(quota));
    const std::string empty_line = format_size(0) + "/" + format_size(10 * gib);
    EXPECT_TRUE(text_is(window, "diskSizeText", empty_line));
    EXPECT_EQ(bar->value(), 0);
    // With a quota of 0 the display keeps its previous text. The window still sends a set_option
    // whose only field is disk_remain_size 0, which is what the check below looks for.
    quota["quota"] = 0;
    quota["quotaUsed"] = Json::Int64(gib);
    post_to_main(orlo_core_msg::get_user_quota_response, ok(quota));
    // The stand-in takes messages on two threads: look for the option, not at the last one.
    EXPECT_TRUE(test_support::eventually_on_ui([&] {
        const auto options =
            main_ui_test::received_named(c.manager, transmission_tasks_manager_msg::set_option);
        return std::any_of(options.begin(), options.end(), [](const Json::Value& o) {
            return o["param"]["disk_remain_size"].asDouble() == 0.0 && o["param"].size() == 1;
        });
    }));
    EXPECT_EQ(window.find_control("diskSizeText")->text(), empty_line);

    // An expired session logs out and leaves the display as it was.
    Json::Value expired;
    // The test's own comment calls this code an expired session. Its data would change the display
    // if it were applied, so the check after close shows it was not.
    expired["code"] = "20003";
    expired["data"]["quota"] = Json::Int64(gib);
    expired["data"]["quotaUsed"] = Json::Int64(gib);
    post_to_main(orlo_core_msg::get_user_quota_response, expired);
    // The window closes itself with 1 without any call to close.
    EXPECT_EQ(run(window), 1);
    EXPECT_EQ(window.find_control("diskSizeText")->text(), empty_line);
}

// An expired-session reply that arrives before the window exists is kept by the router and acted
// on once the window is created.
TEST_F(main_window_test, an_expired_session_before_the_window_exists_still_logs_out) {
    components c;
    main_window window;
    Json::Value expired;
    expired["code"] = "20003";
    post_to_main(orlo_core_msg::get_ad_response, expired);
    // The window's router has taken it before the window is made.
    ASSERT_TRUE(main_window_took_everything_queued());
    ASSERT_TRUE(window.create(nullptr, "CloudClientMainFrame", uikit::style_minimize));
    EXPECT_EQ(run(window), 1);
}

// A log-out and a quick sign-in: replies to the window of the session that
// ended reach the next one before its user is handed over. The hand-over
// behind them is answered in its time, and the window shows the new user.
TEST_F(main_window_test, late_replies_of_the_ended_session_never_hold_up_the_next_hand_over) {
    // Posted before any user is handed over, as late replies of an ended session would be.
    components c;
    main_window window;
    Json::Value quota;
    quota["quota"] = Json::Int64(10 * gib);
    quota["quotaUsed"] = Json::Int64(gib);
    // One for each of the window's two router threads.
    for (int i = 0; i < 2; ++i) post_to_main(orlo_core_msg::get_user_quota_response, ok(quota));
    // The hand-over is still answered, so neither thread stayed blocked on an early reply.
    const Json::Value reply = hand_over(demo_user());
    EXPECT_EQ(json_get_string(reply, "msg"), main_window_msg::init_user_info_response);
    ASSERT_TRUE(window.create(nullptr, "CloudClientMainFrame", uikit::style_minimize));
    EXPECT_TRUE(text_is(window, "nicknameText", "演示用户"));
    // close(2) makes run return 2.
    window.close(2);
    EXPECT_EQ(run(window), 2);
}

// The menu_exit_response of the second-level password window, two near-miss names and has_l2_pswd
// must not close the window or produce an answer. has_l2_pswd only sets the flag.
TEST_F(main_window_test, exit_flags_and_names_outside_the_table) {
    components c;
    main_window window;
    ASSERT_TRUE(window.create(nullptr, "CloudClientMainFrame", uikit::style_minimize));
    routed_queue me("main_window_test_sender");
    // The near-miss names differ from real message names by one missing or one extra character, so
    // matching must be exact.
    for (const char* name : {l2_pswd_window_msg::menu_exit_response, "menu_exi", "init_user_info_",
                             main_window_msg::has_l2_pswd}) {
        Json::Value m;
        m["msg"] = name;
        m["sender"] = "main_window_test_sender";
        msg_routine_server::instance()->push_message(main_window_msg::routing_name, json_write_styled(m));
    }
    EXPECT_TRUE(test_support::eventually_on_ui([&] { return window.user_has_l2_pswd(); }));
    // A request queued behind them is answered: theirs would have come first.
    Json::Value marker;
    marker["msg"] = main_window_msg::init_user_info;
    marker["sender"] = "main_window_test_sender";
    msg_routine_server::instance()->push_message(main_window_msg::routing_name, json_write_styled(marker));
    // wait_for takes the marker's answer. taken() then shows that none of the four messages before
    // it was answered.
    ASSERT_FALSE(me.wait_for(main_window_msg::init_user_info_response).isNull());
    EXPECT_TRUE(me.taken().empty()) << "none of these is answered";
    // The window is still open: menu_exit_response from the password window did not close it.
    EXPECT_TRUE(window.is_window());
    // menu_exit posted as an orlo reply closes the window with 2.
    post_to_main(main_window_msg::menu_exit, Json::Value());
    EXPECT_EQ(run(window), 2);
}

// A change-password window that is open when the user leaves must be closed too. It closes with 2,
// the same code as the main window.
TEST_F(main_window_test, leaving_first_ends_an_open_second_level_password_window) {
    components c;
    main_window window;
    ASSERT_TRUE(window.create(nullptr, "CloudClientMainFrame", uikit::style_minimize));
    change_l2_pswd_window change;
    ASSERT_TRUE(change.create(nullptr, "CloudClientChangeL2Pswd"));
    post_to_main(main_window_msg::menu_exit, Json::Value());
    // The child window is run first. Its close is what the test wants to observe before the main
    // window finishes.
    EXPECT_EQ(run(change), 2);
    EXPECT_EQ(run(window), 2);
}

// Each set_config request is stored in the configure table, applied to the window's settings and
// the three services, and read back by a new window for the same user.
TEST_F(main_window_test, settings_are_stored_applied_and_read_back_by_the_next_window) {
    components c;
    {
        main_window window;
        hand_over(demo_user());
        ASSERT_TRUE(window.create(nullptr, "CloudClientMainFrame", uikit::style_minimize));
        // The first set_global_option comes from sign-in with no rows stored. Its download count
        // is the default, limited to 5.
        ASSERT_TRUE(test_support::eventually_on_ui([&] {
            return !main_ui_test::received_named(c.manager, transmission_tasks_manager_msg::set_global_option)
                        .empty();
        }));
        EXPECT_EQ(
            main_ui_test::received_named(
                c.manager,
                transmission_tasks_manager_msg::set_global_option)[0]["param"]["max_downloading_task_count"],
            5)
            << "no rows: the defaults, clamped";

        struct change {
            const char* param_json;
            const char* key;
            const char* stored;  // nullptr: no row
        };
        // One row per request. key is the column read back, and stored is its expected value, or
        // nullptr when no row may exist. Rejected values leave the earlier row in place: an empty
        // path, the text "false" for a flag, and the key run_startup. The accepted key is
        // run_start_up, stored under run_startup. The text "fast" for a speed is stored as 0.
        const change changes[] = {
            {R"({"download_save_path": "/tmp/it's mine"})", "download_save_path", "/tmp/it's mine"},
            {R"({"download_save_path": ""})", "download_save_path", "/tmp/it's mine"},
            {R"({"path_as_default": true, "finish_tip": true})", "path_as_default", "true"},
            {R"({"path_as_default": "false"})", "path_as_default", "true"},
            {R"({"run_startup": true})", "run_startup", nullptr},
            {R"({"run_start_up": true})", "run_startup", "true"},
            {R"({"max_downloading_task_count": 9, "max_uploading_task_count": 0})",
             "max_downloading_task_count", "9"},
            {R"({"global_max_download_speed": 200, "global_max_upload_speed": 64})",
             "global_max_download_speed", "200"},
            {R"({"global_max_upload_speed": "fast"})", "global_max_upload_speed", "0"},
            {R"({"global_max_upload_speed": 64, "disable_sleep": true})", "disable_sleep", "true"},
            {R"({"download_save_path": "/data/下载"})", "download_save_path", "/data/下载"},
        };
        sqlite_db db;
        ASSERT_TRUE(db.open(local_storage_name, std::to_string(user_id)));
        for (const change& ch : changes) {
            SCOPED_TRACE(ch.param_json);
            Json::Value request;
            request["msg"] = main_window_msg::set_config;
            request["param"] = json_parse(ch.param_json);
            std::string reply;
            // set_config is answered with set_config_response before the database is checked, so
            // the row is already written when it is read.
            ASSERT_TRUE(send_and_wait(request, reply, main_window_msg::routing_name));
            EXPECT_EQ(json_get_string(json_parse(reply), "msg"), main_window_msg::set_config_response);
            sqlite_values rows;
            db.query("SELECT _value_ FROM configure WHERE _key_ = ?;", rows, {std::string(ch.key)});
            if (ch.stored) {
                // A repeated key updates its single row instead of adding a new one.
                ASSERT_EQ(rows.size(), 1u) << "one row per key";
                EXPECT_EQ(sqlite_value_text(rows[0]), ch.stored);
            } else {
                EXPECT_TRUE(rows.empty());
            }
        }
        const auto s = window.current_settings();
        EXPECT_EQ(s.download_save_path, "/data/下载");
        EXPECT_TRUE(s.path_as_default);
        EXPECT_TRUE(s.finish_tip);
        EXPECT_TRUE(s.run_startup);
        // The window keeps the counts as given, 9 and 0. Only what it sends to the services is
        // limited.
        EXPECT_EQ(s.max_downloading_task_count, 9u);
        EXPECT_EQ(s.max_uploading_task_count, 0u);
        EXPECT_EQ(s.global_max_download_speed, 200u);
        EXPECT_EQ(s.global_max_upload_speed, 64u);
        EXPECT_TRUE(s.disable_sleep);
        // disable_sleep turns on keep-awake, and run_startup writes the autostart entry under
        // home.
        EXPECT_TRUE(window.keeps_awake());
        EXPECT_TRUE(std::filesystem::exists(home + "/config/autostart/Orlo.desktop"));

        // The clamped counts and the speeds reach the three components.
        EXPECT_TRUE(test_support::eventually_on_ui([&] {
            // Waits for twelve upload posts so the final row's values have arrived before the last
            // post is read.
            return main_ui_test::received_named(c.uploads, upload_controller_msg::set_global_option).size() >=
                   12;
        }));
        const Json::Value manager =
            main_ui_test::received_named(c.manager, transmission_tasks_manager_msg::set_global_option)
                .back()["param"];
        // 9 is limited to 5 and 0 is raised to 5, so both counts reach the manager as 5.
        EXPECT_EQ(manager["max_downloading_task_count"], 5);
        EXPECT_EQ(manager["max_uploading_task_count"], 5);
        const Json::Value engine =
            main_ui_test::received_named(c.engine, aria2_controller_msg::set_global_option).back()["param"];
        // The engine takes text values. The count is "5", and the download limit of 200 becomes
        // "200K".
        EXPECT_EQ(engine["max-concurrent-downloads"], "5");
        EXPECT_EQ(engine["max-overall-download-limit"], "200K");
        const Json::Value uploads =
            main_ui_test::received_named(c.uploads, upload_controller_msg::set_global_option).back()["param"];
        EXPECT_EQ(uploads["global_max_upload_speed"], 64);
        EXPECT_EQ(uploads["max_uploading_task_count"], 5);

        window.close_window(2);
        EXPECT_EQ(run(window), 2);
        // Keep-awake ends when the window closes, even though disable_sleep is still stored.
        EXPECT_FALSE(window.keeps_awake()) << "no keep-awake outlives the user's work";
    }
    // The next sign-in of the same user finds every value again.
    main_window next;
    // The same user signs in again. The database rows from above are the only source for these
    // values.
    hand_over(demo_user());
    ASSERT_TRUE(next.create(nullptr, "CloudClientMainFrame", uikit::style_minimize));
    // disable_sleep was the last flag written. Once it reads true, the stored settings have been
    // loaded.
    ASSERT_TRUE(test_support::eventually_on_ui([&] { return next.current_settings().disable_sleep; }));
    const auto s = next.current_settings();
    EXPECT_EQ(s.download_save_path, "/data/下载");
    EXPECT_TRUE(s.path_as_default);
    EXPECT_TRUE(s.finish_tip);
    EXPECT_TRUE(s.run_startup);
    EXPECT_EQ(s.max_downloading_task_count, 9u);
    EXPECT_EQ(s.max_uploading_task_count, 0u);
    EXPECT_EQ(s.global_max_download_speed, 200u);
    EXPECT_EQ(s.global_max_upload_speed, 64u);
    // Keep-awake comes back on from the stored flag alone, without any new request.
    EXPECT_TRUE(next.keeps_awake());
    next.close_window(1);
    EXPECT_EQ(run(next), 1);
}

// Replies keep arriving on the router threads while the window closes: none
// may reach what the close releases, and the close may not hang.
TEST_F(main_window_test, routed_traffic_during_the_close_is_safe) {
    // Three rounds of creating, flooding and closing a window. Each round uses a new window that
    // shares the same scripted components.
    components c;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        auto window = std::make_unique<main_window>();
        hand_over(demo_user());
        ASSERT_TRUE(window->create(nullptr, "CloudClientMainFrame", uikit::style_minimize));
        std::atomic<bool> flooding{true};
        // Every millisecond, posts each kind of reply the window handles: user info, quota,
        // picture replies for a missing file (alternating head_icon and ad), set_config and a
        // fresh hand-over.
        std::thread flood([&] {
            int i = 0;
            while (flooding) {
                const Json::Value user = demo_user("用户" + std::to_string(i++));
                post_to_main(orlo_core_msg::get_user_info_response, ok(user));
                Json::Value quota;
                quota["quota"] = Json::Int64(10 * gib);
                quota["quotaUsed"] = i;
                post_to_main(orlo_core_msg::get_user_quota_response, ok(quota));
                Json::Value file;
                file["save_full_path"] = "/nonexistent/icon.jpg";
                Json::Value name;
                name["name"] = i % 2 ? "head_icon" : "ad";
                post_to_main(mini_file_downloader_msg::download_file_response, ok(file), name);
                Json::Value config;
                config["global_max_upload_speed"] = i;
                post_to_main(main_window_msg::set_config, config);
                post_to_main(main_window_msg::init_user_info, ok(user));
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        // The close comes later in each round, while the window shows the flood.
        const std::string prefix = "用户";
        // Waits until the nickname shows a flood counter of at least 5, 10 or 15, depending on the
        // round. This makes each close happen further into the flood.
        ASSERT_TRUE(test_support::eventually_on_ui([&] {
            const std::string name = window->find_control("nicknameText")->text();
            return name.rfind(prefix, 0) == 0 && std::atoi(name.c_str() + prefix.size()) >= 5 * (round + 1);
        }));
        // Rounds 0 and 2 close with 2 and round 1 closes with 1, so both close paths run during
        // the flood.
        window->close_window(round % 2 ? 1 : 2);
        EXPECT_EQ(run(*window), round % 2 ? 1 : 2);
        // The window is destroyed while the flood is still posting. The flood stops only
        // afterwards, so posts also arrive during destruction.
        window.reset();
        flooding = false;
        flood.join();
    }
}

// When the desktop session ends, both the main window and the login window close with 2.
TEST_F(main_window_test, the_end_of_the_session_is_allowed_and_closes_with_2) {
    components c;
    {
        main_window window;
        ASSERT_TRUE(window.create(nullptr, "CloudClientMainFrame", uikit::style_minimize));
        uikit::end_session();
        EXPECT_EQ(run(window), 2);
    }
    {
        login_window window;
        ASSERT_TRUE(window.create(nullptr, "CloudClientLoginWnd", uikit::style_minimize));
        uikit::end_session();
        EXPECT_EQ(run(window), 2);
    }
}

// The login window's close button ends it with 8.
TEST_F(main_window_test, login_close_button_gives_8) {
    login_window window;
    ASSERT_TRUE(window.create(nullptr, "CloudClientLoginWnd", uikit::style_minimize));
    EXPECT_EQ(window.title(), "Orlo云盘");
    window.send_notify(window.find_control("btnClose"), "click");
    EXPECT_EQ(run(window), 8);
}

// A QR code's picture is decoded once for painting; a replaced code's picture
// is let go with its file instead of staying decoded until the program ends.
TEST_F(main_window_test, a_replaced_qr_code_lets_go_of_its_picture) {
    components c;
    // Counts the codes served, so each refresh gets a new URL and code.
    std::atomic<int> served{0};
    c.orlo_answer = [&](const std::string& msg, const Json::Value&) {
        Json::Value param;
        if (msg != orlo_core_msg::get_qr_code) return param;
        const std::string n = std::to_string(++served);
        // The reply for each get_qr_code request. Only that request is answered.
        param["code"] = "10200";
        param["data"]["url"] = "https://qr.example.test/" + n;
        param["data"]["code"] = "code" + n;
        return param;
    };
    // Settings that can reach a service, or the window asks for no code.
    const client_settings suite_settings = settings();
    client_settings usable = suite_settings;
    usable.api_host = "https://api.example.test";
    usable.app_id = "app";
    usable.app_key = "key";
    set_settings(usable);
    // Puts the suite's settings back when the test ends, including when an ASSERT returns early.
    struct restore {
        client_settings kept;
        ~restore() { set_settings(kept); }
    } restore_settings{suite_settings};
    login_window window;
    ASSERT_TRUE(window.create(nullptr, "CloudClientLoginWnd", uikit::style_minimize));
    // The label's image is "file='PATH' dest=...".
    const auto shown = [&] {
        const std::string image = window.find_control("labelQRCode")->bk_image();
        const auto end = image.find('\'', 6);
        return image.rfind("file='/", 0) == 0 && end != std::string::npos ? image.substr(6, end - 6)
                                                                          : std::string();
    };
    std::string first;
    ASSERT_TRUE(test_support::eventually_on_ui([&] { return !(first = shown()).empty(); }));
    // The picture is decoded when it is painted, so the test waits until the window's cache holds
    // it.
    ASSERT_TRUE(test_support::eventually_on_ui([&] { return window.load_image(first) != nullptr; }));
    // Only a weak reference is kept here, so this test does not keep the picture alive itself.
    std::weak_ptr<uikit::image> first_picture = window.load_image(first);
    EXPECT_FALSE(first_picture.expired()) << "kept for the next paint";

    window.send_notify(window.find_control("btnRefreshQRCode"), "click");
    ASSERT_TRUE(test_support::eventually_on_ui([&] {
        const std::string now = shown();
        return !now.empty() && now != first;
    }));
    // The replaced picture goes just after the new one shows.
    EXPECT_TRUE(test_support::eventually_on_ui([&] { return !std::filesystem::exists(first); }));
    EXPECT_TRUE(first_picture.expired());
    window.send_notify(window.find_control("btnClose"), "click");
    EXPECT_EQ(run(window), 8);
}

// The client's windows keep the sizes and caption bands the users know; none
// can be resized by dragging its border.
TEST_F(main_window_test, each_window_has_its_fixed_size_and_caption_band) {
    // class_name is the window class, make builds the window, and width, height and caption are
    // the client size and caption band height the test expects.
    struct entry {
        const char* class_name;
        std::function<std::unique_ptr<uikit::window>()> make;
        int width, height, caption;
    };
    components c;
    // The toast has no caption band, so its expected caption bottom is 0.
    const entry cases[] = {
        {"CloudClientMainFrame", [] { return std::make_unique<main_window>(); }, 1000, 692, 60},
        {"CloudClientLoginWnd", [] { return std::make_unique<login_window>(); }, 662, 442, 76},
        {"CloudClientDeviceVerifyWnd", [] { return std::make_unique<device_verify_window>(); }, 420, 220, 40},
        {"CloudClientMessageBox", [] { return std::make_unique<message_box_window>(); }, 380, 192, 40},
        {"CloudClientToastWnd", [] { return std::make_unique<toast_window>(); }, 348, 36, 0},
    };
    for (const entry& e : cases) {
        SCOPED_TRACE(e.class_name);
        auto window = e.make();
        ASSERT_TRUE(window->create(nullptr, e.class_name));
        EXPECT_EQ(window->client_size().width, e.width);
        EXPECT_EQ(window->client_size().height, e.height);
        EXPECT_EQ(window->skin_info().caption.bottom, e.caption);
        // An empty size box means none of these windows can be resized by dragging its border.
        EXPECT_EQ(window->skin_info().size_box, uikit::rect{}) << "no size box";
        // Each window is closed and waited on before the next one is built, so the windows never
        // overlap.
        window->close(2);
        run(*window);
    }
}

// Returns the first live window of that class, or nullptr when there is none.
uikit::window* live_window(const std::string& class_name) {
    for (auto* w : uikit::live_windows())
        if (w->window_class_name() == class_name) return w;
    return nullptr;
}

TEST_F(main_window_test, the_service_s_answer_about_an_item_opens_its_properties_over_the_window) {
    components c;
    main_window window;
    hand_over(demo_user());
    ASSERT_TRUE(window.create(nullptr, "CloudClientMainFrame", uikit::style_minimize));
    Json::Value failed;
    // A reply with a non-success code is posted ahead of the successful one. The check at the end
    // shows it opened no window.
    failed["code"] = "30603";
    post_to_main(orlo_core_msg::get_resource_info_response, failed);
    post_to_main(orlo_core_msg::get_resource_info_response,
                 ok(json_parse(R"({"name": "报告.txt", "resourceId": "r1", "extName": "txt", "parentId": "p1",
                                  "type": 1, "size": 1536, "updateTime": "2026-12-01 10:00:00"})")));
    uikit::window* profile = nullptr;
    ASSERT_TRUE(test_support::eventually_on_ui(
        [&] { return (profile = live_window("CloudClientProfile")) != nullptr; }));
    // The properties window opens over the main window, which owns it.
    EXPECT_EQ(profile->owner(), &window);
    EXPECT_TRUE(text_is(*profile, "textFileName", "报告.txt"));
    // 1536 bytes is 1536/1024 = 1.5 KB, shown with two decimals.
    EXPECT_TRUE(text_is(*profile, "size", "1.50 KB"));
    profile->send_notify(profile->find_control("btnClose"), "click");
    ASSERT_TRUE(test_support::eventually_on_ui([&] { return live_window("CloudClientProfile") == nullptr; }));
    // Every reply queued earlier has now been handled, so a second properties window from the
    // failed reply would already exist.
    ASSERT_TRUE(main_window_took_everything_queued());
    EXPECT_EQ(live_window("CloudClientProfile"), nullptr) << "the failed answer opens nothing";
    window.close_window(2);
    EXPECT_EQ(run(window), 2);
}

using uikit::automation::driver;

// Answers the next folder chooser with the folder, from another thread.
std::future<bool> answer_folder_chooser(const std::string& folder) {
    return std::async(std::launch::async, [folder] {
        return uikit::automation::wait_for_chooser(test_support::wait_limit_ms()) &&
               uikit::automation::answer_chooser({folder});
    });
}

// Finds the dialog of window_class, browses to folder and waits until its
// path box shows it; the dialog's automation id, or 0 on a failure.
int browse_to_folder(driver& d, const char* window_class, const std::string& folder) {
    const int w = d.find_window(window_class, {}, test_support::wait_limit_ms());
    if (w == 0) return 0;
    auto chosen = answer_folder_chooser(folder);
    // chosen.get() waits for the answering thread, and a chooser that was never answered makes
    // this return 0.
    if (!d.click(w, "btnBrowse") || !chosen.get()) return 0;
    const bool shown =
        test_support::eventually_on_ui([&] { return d.control(w, "editPath")->text == folder; });
    return shown ? w : 0;
}

// Changes every setting through the settings dialog, checks that each is applied, then checks a
// restarted window sends them again and shows them in the dialog.
TEST_F(main_window_test, every_setting_changed_in_the_dialog_is_applied_and_found_again_after_a_restart) {
    components c;
    const std::string folder = home + "/下载到这里";
    std::filesystem::create_directories(folder);
    const std::string autostart = home + "/config/autostart/Orlo.desktop";
    // Removed first, so its existence later shows that this dialog created it.
    std::filesystem::remove(autostart);
    {
        main_window window;
        hand_over(demo_user());
        ASSERT_TRUE(window.create(nullptr, "CloudClientMainFrame", uikit::style_minimize));
        // The first function opens the dialog on the UI side. The second drives it through
        // automation until it returns.
        client_ui_test::run([&] { window.open_config_window(); },
                            [&](driver& d) {
                                const int w = browse_to_folder(d, "CloudClientConfig", folder);
                                ASSERT_NE(w, 0);
                                for (const char* box : {"btnPathAsDefault", "btnFinishTip", "btnRunStartup"})
                                    ASSERT_TRUE(d.click(w, box)) << box;
                                ASSERT_TRUE(d.click(w, "optionTransmission"));
                                // The combos pick by index. Index 3 for uploads and index 2 for
                                // downloads give counts of 3 and 2, as read back below.
                                ASSERT_TRUE(d.pick(w, "comboUploadTaskCount", 3));
                                ASSERT_TRUE(d.pick(w, "comboDownloadTaskCount", 2));
                                ASSERT_TRUE(d.click(w, "btnUploadLimit"));
                                // End and then three backspaces remove the last three characters
                                // before the new limit is typed. The speeds read back as exactly
                                // 300 and 500.
                                ASSERT_TRUE(d.key(w, "editUploadLimit", uikit::key_end));
                                for (int i = 0; i < 3; ++i)
                                    ASSERT_TRUE(d.key(w, "editUploadLimit", uikit::key_backspace));
                                ASSERT_TRUE(d.type(w, "editUploadLimit", "300"));
                                ASSERT_TRUE(d.click(w, "btnDownloadLimit"));
                                ASSERT_TRUE(d.key(w, "editDownloadLimit", uikit::key_end));
                                for (int i = 0; i < 3; ++i)
                                    ASSERT_TRUE(d.key(w, "editDownloadLimit", uikit::key_backspace));
                                ASSERT_TRUE(d.type(w, "editDownloadLimit", "500"));
                                // The transfer page's OK applies the changes and closes the
                                // dialog.
                                ASSERT_TRUE(d.click(w, "btnTransmissionOK"));
                            });
        const auto s = window.current_settings();
        EXPECT_EQ(s.download_save_path, folder);
        EXPECT_TRUE(s.path_as_default);
        EXPECT_TRUE(s.finish_tip);
        EXPECT_TRUE(s.run_startup);
        EXPECT_EQ(s.max_uploading_task_count, 3u);
        EXPECT_EQ(s.max_downloading_task_count, 2u);
        EXPECT_EQ(s.global_max_upload_speed, 300u);
        EXPECT_EQ(s.global_max_download_speed, 500u);
        EXPECT_TRUE(std::filesystem::exists(autostart));
        window.close_window(2);
        EXPECT_EQ(run(window), 2);
    }
    // The next start of the client for the user applies them all again.
    const std::size_t before =
        main_ui_test::received_named(c.uploads, upload_controller_msg::set_global_option).size();
    main_window next;
    hand_over(demo_user());
    ASSERT_TRUE(next.create(nullptr, "CloudClientMainFrame", uikit::style_minimize));
    // A late post of the first window can count as well: wait for the settings
    // of this window too.
    ASSERT_TRUE(test_support::eventually_on_ui([&] {
        return main_ui_test::received_named(c.uploads, upload_controller_msg::set_global_option).size() >
                   before &&
               next.current_settings().download_save_path == folder;
    }));
    const Json::Value manager =
        main_ui_test::received_named(c.manager, transmission_tasks_manager_msg::set_global_option)
            .back()["param"];
    // Both counts are within the limit of 5, so they reach the services unchanged. The engine gets
    // "2" and "500K" as text.
    EXPECT_EQ(manager["max_downloading_task_count"], 2);
    EXPECT_EQ(manager["max_uploading_task_count"], 3);
    const Json::Value engine =
        main_ui_test::received_named(c.engine, aria2_controller_msg::set_global_option).back()["param"];
    EXPECT_EQ(engine["max-concurrent-downloads"], "2");
    EXPECT_EQ(engine["max-overall-download-limit"], "500K");
    const Json::Value uploads =
        main_ui_test::received_named(c.uploads, upload_controller_msg::set_global_option).back()["param"];
    EXPECT_EQ(uploads["global_max_upload_speed"], 300);
    EXPECT_EQ(uploads["max_uploading_task_count"], 3);

    // The dialog opens with what is in force; turning start-up off removes the entry.
    client_ui_test::run([&] { next.open_config_window(); },
                        [&](driver& d) {
                            const int w =
                                d.find_window("CloudClientConfig", {}, test_support::wait_limit_ms());
                            ASSERT_NE(w, 0);
                            EXPECT_EQ(d.control(w, "editPath")->text, folder);
                            EXPECT_TRUE(d.control(w, "btnPathAsDefault")->selected);
                            EXPECT_TRUE(d.control(w, "btnRunStartup")->selected);
                            EXPECT_EQ(d.control(w, "editUploadLimit")->text, "300");
                            EXPECT_EQ(d.control(w, "editDownloadLimit")->text, "500");
                            // The download limit box stays ticked because a limit is in force.
                            EXPECT_TRUE(d.control(w, "btnDownloadLimit")->selected);
                            ASSERT_TRUE(d.click(w, "btnRunStartup"));
                            ASSERT_TRUE(d.click(w, "btnBaseApply"));
                            // After applying, the Apply button is disabled until something changes
                            // again. Cancel then closes the dialog without undoing what was
                            // applied.
                            EXPECT_FALSE(d.control(w, "btnBaseApply")->enabled);
                            ASSERT_TRUE(d.click(w, "btnBaseCancel"));
                        });
    EXPECT_FALSE(next.current_settings().run_startup);
    // Turning start-up off and applying removes the autostart entry.
    EXPECT_FALSE(std::filesystem::exists(autostart));
    next.close_window(2);
    EXPECT_EQ(run(next), 2);
}

// The save-path dialog stores the browsed folder in every case. The default-path flag is set only
// when the box is ticked and Download is clicked.
TEST_F(main_window_test, the_download_folder_chosen_in_the_dialog_is_in_the_settings_when_it_returns) {
    components c;
    main_window window;
    hand_over(demo_user());
    ASSERT_TRUE(window.create(nullptr, "CloudClientMainFrame", uikit::style_minimize));
    const std::string folder = home + "/存这里";
    std::filesystem::create_directories(folder);
    // One file task, in the form the dialog receives tasks.
    const Json::Value tasks = json_parse(
        R"([{"res_id": "r1", "res_name": "a.txt", "res_type": "file", "res_ext": "txt", "res_size": 10.0}])");
    struct choice {
        bool tick;
        const char* click;
        int result;
    };
    // The three cases are: Download without ticking the box gives 1, ticking then Cancel gives 2,
    // and ticking then Download gives 1.
    for (const choice& ch :
         {choice{false, "btnDownload", 1}, choice{true, "btnCancel", 2}, choice{true, "btnDownload", 1}}) {
        int result = -1;
        // result is written on the UI side by the call that runs the dialog until it closes.
        client_ui_test::run([&] { result = window.open_set_save_path_window(tasks); },
                            [&](driver& d) {
                                const int w = browse_to_folder(d, "CloudClientSetSavePath", folder);
                                ASSERT_NE(w, 0);
                                if (ch.tick) {
                                    ASSERT_TRUE(d.click(w, "btnDefaultPath"));
                                }
                                ASSERT_TRUE(d.click(w, ch.click));
                            });
        EXPECT_EQ(result, ch.result);
        const auto s = window.current_settings();
        // The path is checked after each case, including the cancelled one.
        EXPECT_EQ(s.download_save_path, folder);
        // Cancelling keeps the flag of the download before.
        EXPECT_EQ(s.path_as_default, ch.tick && ch.result == 1) << ch.click;
    }
    // Closes the window the three dialogs were opened from.
    window.close_window(2);
    EXPECT_EQ(run(window), 2);
}

}  // namespace
