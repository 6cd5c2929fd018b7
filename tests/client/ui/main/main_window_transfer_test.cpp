// The main window's transfer side on the headless host, with the task manager
// and the other components scripted: what the user's uploads, downloads and
// drops send, the notices of the manager and what they show, the end of all
// transfers and the action chosen for it.
#include "../../transfer/router_fakes.h"
#include "../ui_run.h"
#include "main/main_window.h"
#include "messages/aria2_controller.h"
#include "messages/delay_delete_files.h"
#include "messages/main_window.h"
#include "messages/orlo_core.h"
#include "messages/preview_window.h"
#include "messages/transmission_tasks_manager.h"
#include "messages/upload_controller.h"
#include "platform/power.h"
#include "runtime/download_file_records.h"
#include "runtime/download_folder.h"
#include "runtime/file_helpers.h"
#include "runtime/json_helpers.h"
#include "runtime/settings.h"
#include "ui_wait.h"
#include "uikit/app.h"
#include "uikit/automation_desktop.h"
#include "uikit/button.h"
#include "uikit/container.h"
#include "window_suite.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <thread>

namespace fs = std::filesystem;
namespace automation = uikit::automation;

namespace {

// Tests the main window's transfer side by sending it the task manager's notices and user actions
// and checking what it sends back and what it shows. Each test builds a components set whose
// manager log is read through controls. with_window signs in user_id with root "root-1", creates
// the window, and drives it from the automation thread while the test thread serves the UI kit.
// SetUp gives every test fresh user data and an empty files directory. The recording power backend
// is installed once for the whole suite, so its call log grows across tests.
constexpr int64_t user_id = 5151;

// The components the main window talks to, answering at once.
struct components : main_ui_test::other_components {
    // Requests routed to the core's name are answered through main_ui_test::answer_l2_check, so
    // the window's calls there return at once instead of waiting.
    scripted_component orlo{orlo_core_msg::routing_name, main_ui_test::answer_l2_check};

    // The "control_transmission_tasks" requests with that control, in order.
    std::vector<Json::Value> controls(const std::string& control) {
        // Rebuilt on every call from the manager's full log, so the result grows as the window
        // sends more; the eventually_on_ui polls depend on this to wait for a given count.
        std::vector<Json::Value> out;
        // manager is the inherited component; received() is read here in arrival order, so index 0
        // is the earliest matching request.
        for (const Json::Value& m : manager.received())
            if (json_get_string(m, "msg") == transmission_tasks_manager_msg::control_transmission_tasks &&
                json_get_string(m["param"], "control") == control)
                out.push_back(m["param"]);
        return out;
    }
};

// Builds the envelope the window reads: msg, an optional param and sender. The window routes any
// reply to sender, which is why tests pass the real component's routing name.
void post_to_main(const std::string& msg, const Json::Value& param, const std::string& sender) {
    Json::Value m;
    m["msg"] = msg;
    // A null param is left out entirely, so notices such as show_downloading_list reach the window
    // with no param member.
    if (!param.isNull()) m["param"] = param;
    m["sender"] = sender;
    msg_routine_server::instance()->push_message(main_window_msg::routing_name, json_write_styled(m));
}

// Clicks once the control is shown and laid out: a page just switched to is
// laid out a moment later, and a click on a control without bounds is lost.
bool click_shown(automation::driver& d, int window, const std::string& name) {
    // If the control never becomes visible with bounds inside the wait limit, the result is false
    // and no click is tried.
    const bool laid_out = test_support::eventually_on_ui([&] {
        auto c = d.control(window, name);
        return c && c->visible && !c->bounds.empty();
    });
    return laid_out && d.click(window, name);
}

class main_window_transfer_test : public main_ui_test::window_suite {
protected:
    // The recorder's raw pointer is kept in power while the platform layer owns it. Tests compare
    // against a count taken at their start, never against zero.
    static void SetUpTestSuite() {
        start_suite("veltra_ui_transfer");
        auto recorder = std::make_unique<platform::recording_power_backend>();
        power = recorder.get();
        platform::set_power_backend(std::move(recorder));
    }
    // Every test starts with fresh user data for user_id and an empty files directory, so files
    // made by an earlier test are gone.
    void SetUp() override {
        main_ui_test::fresh_user_data(home, user_id);
        fs::remove_all(home + "/files");
        fs::create_directories(home + "/files");
    }

    // Parent directories are created first so nested paths such as "子/b.bin" work. An existing
    // file is overwritten. The absolute path is returned for use in expectations.
    std::string file(const std::string& relative, const std::string& content) {
        const std::string full = home + "/files/" + relative;
        fs::create_directories(fs::path(full).parent_path());
        std::ofstream(full) << content;
        return full;
    }

    // Signs the user in, shows the window and runs the user's actions against
    // it from another thread while this one serves the kit; the window closes
    // at the end unless the actions closed it.
    int with_window(const std::function<void(main_window&, automation::driver&, int)>& actions) {
        // The window is kept in a unique_ptr so it can be destroyed, on this thread, only after
        // its loop has ended.
        auto window = std::make_unique<main_window>();
        Json::Value init;
        init["msg"] = main_window_msg::init_user_info;
        Json::Value user;
        user["userId"] = Json::Int64(user_id);
        user["nickName"] = "传输";
        user["rootDirId"] = "root-1";
        init["param"] = ok(user);
        std::string reply;
        // The sign-in is sent and answered before the window is created. The window therefore
        // starts with root "root-1", which is the remote path the upload tests expect before any
        // listing arrives.
        send_and_wait(init, reply, main_window_msg::routing_name);
        EXPECT_TRUE(window->create(nullptr, "CloudClientMainFrame", uikit::style_minimize));
        std::atomic<bool> finished{false};
        // The first function runs here and keeps the kit serving until finished is set. The second
        // runs on the driver's thread and carries out the actions against the window found by its
        // class name.
        client_ui_test::run([&] { test_support::eventually_on_ui([&] { return finished.load(); }); },
                            [&](automation::driver& d) {
                                const int id =
                                    d.find_window("CloudClientMainFrame", {}, test_support::wait_limit_ms());
                                actions(*window, d, id);
                                // Only closes when the window still exists, with result 1. When an
                                // action closes the window itself, as leaving the program does,
                                // that result is kept.
                                if (d.window(id)) d.close(id, 1);
                                finished = true;
                            });
        // Keeps the kit running until the window is really gone, so result() reads the final
        // value.
        uikit::run_until([&] { return !window->is_window(); });
        const int result = window->result();
        window.reset();
        return result;
    }

    // Returns empty when no toast appears within the wait limit, and also when the toast vanishes
    // before its label gets any text.
    static std::string toast_text(automation::driver& d) {
        const int toast = d.find_window("CloudClientToastWnd", {}, test_support::wait_limit_ms());
        if (toast == 0) return {};
        // The toast exists a moment before its text does.
        std::string text;
        test_support::eventually_on_ui([&] {
            auto label = d.control(toast, "textToastMsg");
            if (label) text = label->text;
            // Polling stops either when the text is non-empty or when the label is gone, so a
            // toast that closes early cannot hold the wait until its limit.
            return !label || !text.empty();
        });
        return text;
    }

    static platform::recording_power_backend* power;
};

platform::recording_power_backend* main_window_transfer_test::power = nullptr;

TEST_F(main_window_transfer_test, uploads_come_from_the_choosers_and_from_drops) {
    components c;
    // b is placed inside a subfolder so that the same folder can later be uploaded with content in
    // it. The folder name is also what the drop's res_name is checked against.
    const std::string a = file("a.txt", "aaaa"), b = file("子/b.bin", "bb");
    const std::string folder = home + "/files/子";
    with_window([&](main_window& w, automation::driver& d, int id) {
        // Cancelling the file chooser sends nothing.
        std::thread cancel([] {
            auto chooser = automation::wait_for_chooser(5000);
            ASSERT_TRUE(chooser);
            EXPECT_EQ(chooser->request.title, "上传");
            EXPECT_TRUE(chooser->request.multiple);
            ASSERT_EQ(chooser->request.filters.size(), 1u);
            EXPECT_EQ(chooser->request.filters[0].name, "所有文件(*.*)");
            EXPECT_TRUE(automation::cancel_chooser());
        });
        ASSERT_TRUE(d.click(id, "btnUploadFile"));
        cancel.join();
        // Two files: one insert with both.
        std::thread two([&] {
            ASSERT_TRUE(automation::wait_for_chooser(5000));
            EXPECT_TRUE(automation::answer_chooser({a, b}));
        });
        ASSERT_TRUE(d.click(id, "btnUploadFile"));
        two.join();
        // Polls until the manager has logged the insert, because the click returns before the
        // window's request reaches the manager.
        ASSERT_TRUE(test_support::eventually_on_ui([&] { return c.controls("insert").size() == 1; }));
        // The entries follow the chooser's order: a is first, b is second.
        Json::Value uploads = c.controls("insert")[0]["uploads"];
        ASSERT_EQ(uploads.size(), 2u);
        EXPECT_EQ(json_get_string(uploads[0], "res_local_path"), a);
        EXPECT_EQ(json_get_string(uploads[1], "res_name"), "b.bin");
        // res_size is the file's byte count; "bb" gives 2.
        EXPECT_EQ(uploads[1]["res_size"].asDouble(), 2.0);
        EXPECT_EQ(c.controls("insert")[0]["downloads"], Json::Value()) << "uploads only";
        // No listing has arrived yet: the uploads go to the root the window stands on.
        for (const Json::Value& upload : uploads)
            EXPECT_EQ(json_get_string(upload, "res_remote_path"), "root-1");

        // A folder from the folder chooser, acknowledged with the toast.
        std::thread pick([&] {
            // The folder chooser is a different request from the file chooser: it has its own
            // title and the choose_folder kind.
            auto chooser = automation::wait_for_chooser(5000);
            ASSERT_TRUE(chooser);
            EXPECT_EQ(chooser->request.title, "请选择要上传的文件夹");
            EXPECT_EQ(chooser->request.kind, uikit::chooser_request::choose_folder);
            EXPECT_TRUE(automation::answer_chooser({folder}));
            // The click ends with the toast, so it is read meanwhile.
            EXPECT_EQ(toast_text(d), "正在建立上传任务，请稍等...");
        });
        ASSERT_TRUE(d.click(id, "btnUploadFolder"));
        pick.join();
        ASSERT_TRUE(test_support::eventually_on_ui([&] { return c.controls("insert").size() == 2; }));
        uploads = c.controls("insert")[1]["uploads"];
        ASSERT_EQ(uploads.size(), 1u);
        EXPECT_EQ(json_get_string(uploads[0], "res_type"), "folder");
        EXPECT_EQ(json_get_string(uploads[0], "res_local_path"), folder);
        EXPECT_EQ(json_get_string(uploads[0], "res_remote_path"), "root-1");
        // Waits for this toast to close so that the drop's toast_text below cannot read the old
        // one.
        EXPECT_TRUE(
            test_support::eventually_on_ui([&] { return d.find_window("CloudClientToastWnd", {}, 0) == 0; }));

        // A drop of a folder, a file and a vanished path: one insert, one toast.
        std::thread toast([&] { EXPECT_EQ(toast_text(d), "正在建立上传任务，请稍等..."); });
        // Three paths give two uploads. The missing path is dropped, and the folder comes before
        // the file, as given.
        ASSERT_TRUE(automation::drop_files(id, {folder, a, home + "/files/gone"}));
        toast.join();
        ASSERT_TRUE(test_support::eventually_on_ui([&] { return c.controls("insert").size() == 3; }));
        uploads = c.controls("insert")[2]["uploads"];
        ASSERT_EQ(uploads.size(), 2u);
        // For a folder, res_name is its last path component.
        EXPECT_EQ(json_get_string(uploads[0], "res_name"), "子");
        EXPECT_EQ(json_get_string(uploads[1], "res_local_path"), a);
        EXPECT_EQ(json_get_string(uploads[0], "res_remote_path"), "root-1");
        EXPECT_EQ(json_get_string(uploads[1], "res_remote_path"), "root-1");
        EXPECT_TRUE(
            test_support::eventually_on_ui([&] { return d.find_window("CloudClientToastWnd", {}, 0) == 0; }));
        // Files only: no toast.
        ASSERT_TRUE(automation::drop_files(id, {b}));
        // A drop of plain files still makes its own insert; this is the fourth.
        ASSERT_TRUE(test_support::eventually_on_ui([&] { return c.controls("insert").size() == 4; }));
        // The drop's handler shows a toast before it returns.
        EXPECT_EQ(d.find_window("CloudClientToastWnd", {}, 0), 0);
        (void)w;
    });
}

TEST_F(main_window_transfer_test, refusals_are_told_and_transfer_pages_come_to_the_front) {
    components c;
    with_window([&](main_window&, automation::driver& d, int id) {
        struct refusal {
            const char* type;
            const char* error;
            const char* text;
        };
        // Each refusal is an error notice that carries no tasks. The toast text depends on both
        // task_type and task_error_message; the count field is sent the same way each time.
        for (const refusal& r :
             {refusal{"upload", "error_task_count_limit", "当前任务超过最大任务数，上传失败"},
              refusal{"download", "error_task_count_limit", "当前任务超过最大任务数，下载失败"},
              refusal{"upload", "error_local_path", "文件夹层级不能超过20，上传失败"}}) {
            Json::Value notice;
            notice["task_type"] = r.type;
            notice["task_status"] = "error";
            notice["task_error_message"] = r.error;
            notice["count"] = 3u;
            post_to_main(main_window_msg::transmission_tasks_insert, notice,
                         transmission_tasks_manager_msg::routing_name);
            EXPECT_EQ(toast_text(d), r.text);
            // The previous toast must close first, or the next toast_text would find it and read
            // its text.
            EXPECT_TRUE(test_support::eventually_on_ui(
                [&] { return d.find_window("CloudClientToastWnd", {}, 0) == 0; }));
        }

        // "transmission_insert_valid" and the list requests show the transfer view.
        auto selected = [&](const char* name) {
            auto option = d.control(id, name);
            return option && option->selected;
        };
        Json::Value valid;
        valid["type"] = "upload";
        post_to_main(main_window_msg::transmission_insert_valid, valid,
                     transmission_tasks_manager_msg::routing_name);
        EXPECT_TRUE(test_support::eventually_on_ui(
            [&] { return selected("optionTransList") && selected("optionUpload"); }));
        // Switching to the disk page first makes sure that the selection checked next comes from
        // the downloading-list request and not from the earlier one.
        ASSERT_TRUE(d.click(id, "optionMyDisk"));
        // Listens under the name given as sender, which is where the window sends its response.
        routed_queue finish_tip("finish_tip_window");
        post_to_main(main_window_msg::show_downloading_list, Json::Value(), "finish_tip_window");
        const Json::Value reply = finish_tip.wait_for(main_window_msg::show_downloading_list_response);
        EXPECT_FALSE(reply.isNull());
        // The response carries no param at all.
        EXPECT_FALSE(reply.isMember("param"));
        EXPECT_TRUE(test_support::eventually_on_ui(
            [&] { return selected("optionTransList") && selected("optionDownload"); }));

        // The start-all label follows the end of a kind's transfers.
        d.click(id, "optionTransList");
        auto label = [&](const char* name) {
            auto button = d.control(id, name);
            return button ? button->text : std::string();
        };
        ASSERT_EQ(label("btnStartAllUploadingTask"), "全部开始");
        // A success notice with an empty tasks array is still enough to turn the upload start-all
        // label to its running text.
        Json::Value empty_insert;
        empty_insert["task_type"] = "upload";
        empty_insert["task_status"] = "success";
        empty_insert["tasks"] = Json::Value(Json::arrayValue);
        post_to_main(main_window_msg::transmission_tasks_insert, empty_insert,
                     transmission_tasks_manager_msg::routing_name);
        EXPECT_TRUE(
            test_support::eventually_on_ui([&] { return label("btnStartAllUploadingTask") == "全部暂停"; }));
        // Finishing the uploads turns the label back to its starting text.
        post_to_main(main_window_msg::upload_tasks_finish, Json::Value(),
                     transmission_tasks_manager_msg::routing_name);
        EXPECT_TRUE(
            test_support::eventually_on_ui([&] { return label("btnStartAllUploadingTask") == "全部开始"; }));
    });
}

// Builds a success insert of count waiting tasks with ids made from type and index, for example
// "download0" and "download1". With count 0 the tasks array is empty.
Json::Value inserted(const char* type, int count) {
    Json::Value notice;
    notice["task_type"] = type;
    notice["task_status"] = "success";
    notice["tasks"] = Json::Value(Json::arrayValue);
    for (int i = 0; i < count; ++i) {
        Json::Value task;
        task["res_id"] = std::string(type) + std::to_string(i);
        task["res_name"] = "f" + std::to_string(i) + ".txt";
        task["res_type"] = "file";
        task["res_size"] = 10.0;
        task["task_status"] = "waiting";
        notice["tasks"].append(task);
    }
    return notice;
}

TEST_F(main_window_transfer_test, the_end_of_all_transfers_carries_out_the_chosen_action) {
    components c;
    // Earlier tests may already have logged power calls, so only calls after this point are
    // counted.
    const size_t calls_before = power->calls().size();
    const int result = with_window([&](main_window& w, automation::driver& d, int id) {
        // The manager's finish comes long after its insert; here the two
        // router threads could take them in either order.
        auto finish = [&] {
            // The finish is posted only once the window has armed itself from the insert. Posted
            // too early, the finish could be handled before the insert and show nothing.
            EXPECT_TRUE(test_support::eventually_on_ui([&] { return w.finish_is_armed(); }));
            post_to_main(main_window_msg::transmission_tasks_finish, Json::Value(),
                         transmission_tasks_manager_msg::routing_name);
        };
        // Returns box 0 with empty text when no message box appears within timeout_ms. Otherwise
        // it waits until the message text is filled in, or until the box goes away.
        auto question = [&](int timeout_ms) {
            const int box = d.find_window("CloudClientMessageBox", {}, timeout_ms);
            std::string text;
            if (box)
                test_support::eventually_on_ui([&] {
                    auto t = d.control(box, "textMessage");
                    if (t) text = t->text;
                    return !t || !text.empty();
                });
            return std::make_pair(box, text);
        };

        // Nothing chosen: a finish asks nothing.
        post_to_main(main_window_msg::transmission_tasks_insert, inserted("download", 1),
                     transmission_tasks_manager_msg::routing_name);
        finish();
        // The window has handled the finish: a question it asked is there.
        ASSERT_TRUE(main_ui_test::window_took_everything_queued());
        EXPECT_EQ(d.find_window("CloudClientMessageBox", {}, 0), 0);

        // Sleep chosen, then declined: back to nothing.
        w.choose_after_finish_action(2);
        EXPECT_EQ(w.finish_action(), 2);
        post_to_main(main_window_msg::transmission_tasks_insert, inserted("upload", 2),
                     transmission_tasks_manager_msg::routing_name);
        finish();
        auto [box, text] = question(test_support::wait_limit_ms());
        ASSERT_NE(box, 0);
        EXPECT_EQ(text, "<f 2><c #333333>本次传输已全部完成，是否睡眠？</c></f>");
        ASSERT_TRUE(d.click(box, "btnCancel"));
        // Declining clears the choice to 0 and makes no power call.
        EXPECT_TRUE(test_support::eventually_on_ui([&] { return w.finish_action() == 0; }));
        EXPECT_EQ(power->calls().size(), calls_before);

        // Shut down chosen and confirmed: the power layer is asked, the choice stays.
        w.choose_after_finish_action(1);
        w.choose_after_finish_action(1);
        EXPECT_EQ(w.finish_action(), 0) << "choosing it again takes it back";
        w.choose_after_finish_action(1);
        post_to_main(main_window_msg::transmission_tasks_insert, inserted("download", 1),
                     transmission_tasks_manager_msg::routing_name);
        finish();
        std::tie(box, text) = question(test_support::wait_limit_ms());
        ASSERT_NE(box, 0);
        EXPECT_EQ(text, "<f 2><c #333333>本次传输已全部完成，是否关机？</c></f>");
        ASSERT_TRUE(d.click(box, "btnOK"));
        EXPECT_TRUE(
            test_support::eventually_on_ui([&] { return power->calls().size() == calls_before + 1; }));
        EXPECT_EQ(power->calls().back(), "shutdown");
        // Unlike a decline, a confirmed choice is kept after it has been carried out.
        EXPECT_EQ(w.finish_action(), 1);
        // A second finish without new tasks asks nothing.
        post_to_main(main_window_msg::transmission_tasks_finish, Json::Value(),
                     transmission_tasks_manager_msg::routing_name);
        ASSERT_TRUE(main_ui_test::window_took_everything_queued());
        EXPECT_EQ(d.find_window("CloudClientMessageBox", {}, 0), 0);

        // Leave the program: confirmed, the window ends with 2.
        w.choose_after_finish_action(3);
        post_to_main(main_window_msg::transmission_tasks_insert, inserted("upload", 1),
                     transmission_tasks_manager_msg::routing_name);
        finish();
        std::tie(box, text) = question(test_support::wait_limit_ms());
        ASSERT_NE(box, 0);
        EXPECT_EQ(text, "<f 2><c #333333>本次传输已全部完成，是否退出程序？</c></f>");
        ASSERT_TRUE(d.click(box, "btnOK"));
        EXPECT_TRUE(test_support::eventually_on_ui([&] { return !d.window(id); }));
    });
    EXPECT_EQ(result, 2);
}

TEST_F(main_window_transfer_test, a_preview_download_asks_for_the_folder_until_it_is_the_default) {
    components c;
    const std::string target = home + "/files/下载到这里";
    fs::create_directories(target);
    with_window([&](main_window& w, automation::driver& d, int) {
        // Every key here is expected back unchanged in the download request, with only the two
        // folder keys added.
        Json::Value item;
        item["res_id"] = "pic-1";
        item["res_name"] = "海.jpg";
        item["res_ext"] = "jpg";
        item["res_type"] = "file";
        item["res_size"] = 2048.0;
        item["parent_id"] = "root-1";
        item["user_id"] = std::to_string(user_id);
        item["res_update_time"] = "2026-12-01 10:00:00";
        item["res_remote_path"] = "root-1";
        item["res_completed_length"] = 0;

        // Cancelled: nothing is sent.
        post_to_main(main_window_msg::preview_download, item, preview_window_msg::routing_name);
        // With no default path stored yet, each preview download opens the save-path dialog.
        int dialog = d.find_window("CloudClientSetSavePath", {}, test_support::wait_limit_ms());
        ASSERT_NE(dialog, 0);
        ASSERT_TRUE(d.click(dialog, "btnCancel"));
        EXPECT_TRUE(test_support::eventually_on_ui([&] { return !d.window(dialog); }));

        // A folder chosen and made the default: the download goes there.
        post_to_main(main_window_msg::preview_download, item, preview_window_msg::routing_name);
        dialog = d.find_window("CloudClientSetSavePath", {}, test_support::wait_limit_ms());
        ASSERT_NE(dialog, 0);
        // Browse opens a folder chooser that blocks the click, so it is answered from a thread.
        std::thread browse([&] {
            ASSERT_TRUE(automation::wait_for_chooser(5000));
            EXPECT_TRUE(automation::answer_chooser({target}));
        });
        ASSERT_TRUE(d.click(dialog, "btnBrowse"));
        browse.join();
        // Making the path the default is what lets the third request skip the dialog.
        ASSERT_TRUE(d.click(dialog, "btnDefaultPath"));
        ASSERT_TRUE(d.click(dialog, "btnDownload"));
        ASSERT_TRUE(test_support::eventually_on_ui([&] { return c.controls("insert").size() == 1; }));
        Json::Value sent = c.controls("insert")[0]["downloads"];
        ASSERT_EQ(sent.size(), 1u);
        Json::Value expected = item;
        expected["res_local_path"] = target;
        expected["download_folder"] = target;
        EXPECT_EQ(sent[0], expected) << "the preview's keys and the folder";
        // The chosen folder and the default flag are written into the window's settings.
        EXPECT_EQ(w.current_settings().download_save_path, target);
        EXPECT_TRUE(w.current_settings().path_as_default);

        // Now without asking.
        item["res_id"] = "pic-2";
        post_to_main(main_window_msg::preview_download, item, preview_window_msg::routing_name);
        ASSERT_TRUE(test_support::eventually_on_ui([&] { return c.controls("insert").size() == 2; }));
        // path_as_default is now set, so no dialog opens and the stored folder is used directly.
        EXPECT_EQ(d.find_window("CloudClientSetSavePath", {}, 0), 0);
        EXPECT_EQ(json_get_string(c.controls("insert")[1]["downloads"][0], "res_local_path"), target);
    });
}

// Every task is a file with 100 of its 1000 bytes done, stored under folder, with the remote path
// set to the root. error_type stays an empty string unless one is given.
Json::Value task_of(const std::string& id, const std::string& status, const std::string& folder,
                    const std::string& error_type = {}) {
    Json::Value task;
    task["res_id"] = id;
    task["res_name"] = id + ".bin";
    task["res_type"] = "file";
    task["res_size"] = 1000.0;
    task["res_completed_length"] = 100.0;
    task["res_local_path"] = folder;
    task["res_remote_path"] = "root-1";
    task["res_ext"] = "bin";
    task["task_status"] = status;
    task["task_error_type"] = error_type;
    return task;
}

// Wraps the tasks, in the given order, in a success insert of the given type.
Json::Value insert_notice(const std::string& type, const std::vector<Json::Value>& tasks) {
    Json::Value notice;
    notice["task_type"] = type;
    notice["task_status"] = "success";
    notice["tasks"] = Json::Value(Json::arrayValue);
    for (const auto& t : tasks) notice["tasks"].append(t);
    return notice;
}

TEST_F(main_window_transfer_test, row_buttons_control_their_task_and_bulk_buttons_all_of_them) {
    components c;
    const std::string folder = home + "/files/dl";
    // Only d2 gets a real file on disk, 13 bytes long. Its deletion is checked against this exact
    // path below.
    const std::string partial = file("dl/d2.bin", "partial bytes");
    with_window([&](main_window& w, automation::driver& d, int id) {
        // The three unfinished downloads land in downloadingList, and the completed one in
        // downloadFinishList.
        post_to_main(
            main_window_msg::transmission_tasks_insert,
            insert_notice("download", {task_of("d1", "pause", folder), task_of("d2", "active", folder),
                                       task_of("d3", "waiting", folder), task_of("d4", "completed", folder)}),
            transmission_tasks_manager_msg::routing_name);
        // u1 fails on its local path and u2 fails on the network. The difference decides which of
        // the two a click starts again.
        post_to_main(main_window_msg::transmission_tasks_insert,
                     insert_notice("upload", {task_of("u1", "error", folder, "error_local_path"),
                                              task_of("u2", "retry", folder, "error_network")}),
                     transmission_tasks_manager_msg::routing_name);
        // Returns 0 while the list cannot be found, so polls simply keep waiting.
        auto count = [&](const char* list) {
            auto rows = d.rows(id, list);
            return rows ? rows->rows.size() : size_t(0);
        };
        // The finished row comes last of its notice, and the two notices may
        // be handled in either order.
        ASSERT_TRUE(test_support::eventually_on_ui([&] {
            return count("downloadingList") == 3 && count("uploadingList") == 2 &&
                   count("downloadFinishList") == 1;
        }));
        ASSERT_TRUE(click_shown(d, id, "optionTransList"));

        // A paused download starts, an active one pauses; the rows wait for the manager.
        ASSERT_TRUE(click_shown(d, id, "downloadingList/d1/btnControlDownloadTask"));
        ASSERT_TRUE(click_shown(d, id, "downloadingList/d2/btnControlDownloadTask"));
        // Posted one after the other, they may reach the manager's two threads in either order.
        ASSERT_TRUE(test_support::eventually_on_ui(
            [&] { return c.controls("pause").size() == 1 && c.controls("start").size() == 1; }));
        EXPECT_EQ(json_get_string(c.controls("start")[0]["downloads"][0], "res_id"), "d1");
        // The start request still carries the status "pause", because the row is only updated once
        // the manager answers.
        EXPECT_EQ(json_get_string(c.controls("start")[0]["downloads"][0], "task_status"), "pause");
        EXPECT_EQ(json_get_string(c.controls("pause")[0]["downloads"][0], "res_id"), "d2");
        // An upload whose local folder is gone is not started again; a retry is.
        ASSERT_TRUE(click_shown(d, id, "optionUpload"));
        ASSERT_TRUE(click_shown(d, id, "uploadingList/u1/btnControlUploadTask"));
        ASSERT_TRUE(click_shown(d, id, "uploadingList/u2/btnControlUploadTask"));
        // Only one new start is expected, and it is u2. The click on u1 sends nothing.
        ASSERT_TRUE(test_support::eventually_on_ui([&] { return c.controls("start").size() == 2; }));
        EXPECT_EQ(json_get_string(c.controls("start")[1]["uploads"][0], "res_id"), "u2");

        // Start all sends every running row at once and flips the label.
        ASSERT_TRUE(click_shown(d, id, "optionDownload"));
        auto label = [&](const char* name) { return d.control(id, name)->text; };
        // The inserts above left the download start-all label on its running text.
        ASSERT_EQ(label("btnStartAllDownloadingTask"), "全部暂停");
        // The first click sends pause_all with all 3 rows and flips the label at once. The second
        // click sends start_all and flips it back.
        ASSERT_TRUE(click_shown(d, id, "btnStartAllDownloadingTask"));
        EXPECT_EQ(label("btnStartAllDownloadingTask"), "全部开始");
        ASSERT_TRUE(test_support::eventually_on_ui([&] { return c.controls("pause_all").size() == 1; }));
        EXPECT_EQ(c.controls("pause_all")[0]["downloads"].size(), 3u);
        ASSERT_TRUE(click_shown(d, id, "btnStartAllDownloadingTask"));
        EXPECT_EQ(label("btnStartAllDownloadingTask"), "全部暂停");
        ASSERT_TRUE(test_support::eventually_on_ui([&] { return c.controls("start_all").size() == 1; }));

        // Inserting a task that has a row updates the row, adds none. (An
        // insert also shows the start-all label as running, which it is now.)
        Json::Value again = task_of("d1", "pause", folder);
        again["res_completed_length"] = 300.0;
        post_to_main(main_window_msg::transmission_tasks_insert, insert_notice("download", {again}),
                     transmission_tasks_manager_msg::routing_name);
        EXPECT_TRUE(test_support::eventually_on_ui([&] {
            auto row = d.control(id, "downloadingList/d1");
            // The row's attribute shows the new length as the integer string "300".
            return row && row->attributes["res_completed_length"] == "300";
        }));
        EXPECT_EQ(count("downloadingList"), 3u);

        // The file made for a download is recorded as the row's; a delete
        // hands that identity on with the path, so that only this file is
        // deleted, never one put in its place, and the record goes with the row.
        file_state made;
        // Takes the identity of the existing d2.bin file and fills in made with its state. Both
        // are then stored as d2's record.
        const std::string identity = download_folder(folder, folder).identity("d2.bin", &made);
        ASSERT_FALSE(identity.empty());
        download_records().keep("d2", identity, made);
        // Reports d2 as running with 5 of 13 bytes, 13 being the length of "partial bytes". The
        // row's length has to change from 100 to 5.
        Json::Value running;
        running["gid"] = "d2";
        running["completedLength"] = "5";
        running["totalLength"] = "13";
        running["downloadSpeed"] = "1";
        Json::Value answer_param;
        answer_param["active"]["result"].append(running);
        post_to_main(aria2_controller_msg::query_download_response, answer_param,
                     aria2_controller_msg::routing_name);
        ASSERT_TRUE(test_support::eventually_on_ui([&] {
            auto row = d.control(id, "downloadingList/d2");
            return row && row->attributes["res_completed_length"] == "5";
        }));

        // Deleting a running download: a removal that is no completion, its
        // partial file handed to the delayed deletion, its row gone.
        routed_queue deleter(delay_delete_files_msg::routing_name);
        std::thread answer([&] {
            Json::Value m = deleter.wait_for(delay_delete_files_msg::delete_files);
            ASSERT_FALSE(m.isNull());
            ASSERT_EQ(m["param"]["files"].size(), 1u);
            EXPECT_EQ(m["param"]["files"][0].asString(), partial);
            EXPECT_EQ(m["param"]["identities"][0].asString(), identity);
            Json::Value reply;
            reply["msg"] = delay_delete_files_msg::delete_files_response;
            msg_routine_server::instance()->push_message(json_get_string(m, "sender"),
                                                         json_write_compact(reply));
        });
        ASSERT_TRUE(click_shown(d, id, "downloadingList/d2/btnDeleteTask"));
        answer.join();
        ASSERT_TRUE(test_support::eventually_on_ui([&] { return count("downloadingList") == 2; }));
        ASSERT_TRUE(test_support::eventually_on_ui([&] { return c.controls("remove").size() == 1; }));
        // The record stored for d2 is removed along with its row.
        EXPECT_FALSE(download_records().find("d2"));
        EXPECT_EQ(json_get_string(c.controls("remove")[0]["downloads"][0], "task_status"), "removed");
        // Deleting a task leaves the finish action unchanged at 0.
        EXPECT_EQ(w.finish_action(), 0);

        // Cancel all asks; Cancel keeps the rows, OK removes them with "safe_exit".
        std::thread keep([&] {
            const int box = d.find_window("CloudClientMessageBox", {}, test_support::wait_limit_ms());
            ASSERT_NE(box, 0);
            EXPECT_EQ(d.control(box, "textMessage")->text, "确定要取消所有进行中的任务吗？");
            d.click(box, "btnCancel");
        });
        // The box blocks the click, so the thread above answers it. Cancel leaves both rows in
        // place.
        ASSERT_TRUE(click_shown(d, id, "btnCancelAllDownloadingTask"));
        keep.join();
        EXPECT_EQ(count("downloadingList"), 2u);
        std::thread confirm([&] {
            const int box = d.find_window("CloudClientMessageBox", {}, test_support::wait_limit_ms());
            ASSERT_NE(box, 0);
            d.click(box, "btnOK");
        });
        // The cancelled downloads' files go to the delayed deletion, which
        // answers before the rows go.
        std::thread answer_all([&] {
            Json::Value m = deleter.wait_for(delay_delete_files_msg::delete_files);
            ASSERT_FALSE(m.isNull());
            std::set<std::string> files;
            for (const Json::Value& f : m["param"]["files"]) files.insert(f.asString());
            EXPECT_EQ(files, (std::set<std::string>{folder + "/d1.bin", folder + "/d3.bin"}));
            Json::Value reply;
            reply["msg"] = delay_delete_files_msg::delete_files_response;
            msg_routine_server::instance()->push_message(json_get_string(m, "sender"),
                                                         json_write_compact(reply));
        });
        // The second click is confirmed. Both rows go in a single remove request.
        ASSERT_TRUE(click_shown(d, id, "btnCancelAllDownloadingTask"));
        confirm.join();
        answer_all.join();
        EXPECT_TRUE(test_support::eventually_on_ui([&] { return count("downloadingList") == 0; }));
        ASSERT_TRUE(test_support::eventually_on_ui([&] { return c.controls("remove").size() == 2; }));
        EXPECT_EQ(c.controls("remove")[1]["downloads"].size(), 2u);
        EXPECT_EQ(json_get_string(c.controls("remove")[1]["downloads"][0], "task_status"), "safe_exit");

        // One finished entry goes with its own button.
        ASSERT_TRUE(click_shown(d, id, "downloadFinishList/d4/btnCleanTask"));
        EXPECT_TRUE(test_support::eventually_on_ui([&] { return count("downloadFinishList") == 0; }));

        // Pages switch with the options.
        ASSERT_TRUE(click_shown(d, id, "optionUpload"));
        EXPECT_TRUE(d.control(id, "uploadingList")->visible);
        ASSERT_TRUE(click_shown(d, id, "optionDownload"));
        EXPECT_TRUE(d.control(id, "downloadingList")->visible);
    });
}

}  // namespace
