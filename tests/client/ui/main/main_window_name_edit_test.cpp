// The rows' name editor on the headless host, driven as a user would against a
// scripted "orlo_core": what typing keeps, the balloon tip, the selection and
// caret, the commit's checks and its one "rename", the rename reply, and a new
// folder whose row opens with its editor.
#include "../../transfer/router_fakes.h"
#include "../ui_run.h"
#include "main/main_window.h"
#include "messages/aria2_controller.h"
#include "messages/main_window.h"
#include "messages/mini_file_downloader.h"
#include "messages/orlo_core.h"
#include "messages/transmission_tasks_manager.h"
#include "messages/upload_controller.h"
#include "private_home.h"
#include "runtime/file_helpers.h"
#include "runtime/json_helpers.h"
#include "runtime/settings.h"
#include "ui_wait.h"
#include "uikit/app.h"
#include "uikit/automation.h"
#include "uikit/balloon_tip.h"
#include "uikit/list.h"
#include "uikit/markup.h"
#include "uikit/menu.h"
#include "window_suite.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

namespace {

using uikit::automation::driver;

// The user id is sent in the init message and names the user data folder the suite creates, so the
// two must stay the same value.
constexpr int64_t user_id = 4343;
// The tip the editor shows whenever it drops a character; the tests compare both the shown tip and
// the balloon window's text against it.
const std::string tip_text = "文件名中不允许包含下列任何字符:/ \\ | \" * ? : < >";

// Builds one listed row as the service sends it: resourceType 1 for a folder and 2 for a file,
// size 0 for folders and 2048 for files, and extName only for files. dir_type defaults to 0; the
// listing passes 1 for the first folder.
Json::Value listed(const std::string& id, const std::string& name, bool folder, int dir_type = 0) {
    Json::Value v;
    v["resourceId"] = id;
    v["name"] = name;
    v["resourceType"] = folder ? 1 : 2;
    v["dirType"] = dir_type;
    v["size"] = folder ? 0 : 2048;
    v["updateTime"] = "2024-03-01 10:00:00";
    v["hidden"] = 0;
    v["collect"] = 0;
    if (!folder) v["extName"] = file_extension(name);
    return v;
}

// Each test builds a fresh window against scripted components; answer() reads the fields that
// tests change under the same lock.
class name_edit_test : public ::testing::Test {
protected:
    // One headless kit and one private home serve the whole suite, and the user's data folder is
    // made with mode 0700 before any window exists.
    static void SetUpTestSuite() {
        home = main_ui_test::private_home("veltra_ui_name_edit");
        set_settings(client_settings{});
        create_directories(user_data_folder(static_cast<int32_t>(user_id)), 0700);
        kit = new uikit::kit(uikit::host_kind::headless);
    }
    // The kit is deleted before the home folder is removed.
    static void TearDownTestSuite() {
        delete kit;
        std::filesystem::remove_all(home);
    }

    // What the service answers: the root folder, and the codes chosen for the
    // next new folder and rename.
    std::optional<Json::Value> answer(const Json::Value& m) {
        // Each reply keeps the request's user_data and names itself msg + "_response". A
        // std::nullopt return means the message gets no reply at all.
        const std::string msg = json_get_string(m, "msg");
        Json::Value reply;
        reply["msg"] = msg + "_response";
        reply["user_data"] = m["user_data"];
        // The user check always succeeds, so nothing stops the window before listing.
        if (msg == orlo_core_msg::check_user_l2) {
            reply["param"] = ok(Json::Value(Json::objectValue));
        } else if (msg == orlo_core_msg::enum_remote_files) {
            Json::Value data;
            // Four rows on one page: a folder with dirType 1, a plain folder, a file whose name
            // has two dots, and a file without any dot. The tests use their ids s1, f1, r1 and r2.
            data["totalCount"] = 4;
            data["totalPageCount"] = 1;
            data["currentPage"] = 1;
            data["data"].append(listed("s1", "私密空间", true, 1));
            data["data"].append(listed("f1", "资料", true));
            data["data"].append(listed("r1", "report.final.pdf", false));
            data["data"].append(listed("r2", "README", false));
            Json::Value crumb;
            crumb["name"] = "全部文件";
            crumb["dirId"] = "root";
            data["crumbs"].append(crumb);
            reply["param"] = ok(data);
        } else if (msg == orlo_core_msg::new_directory) {
            std::lock_guard guard(lock);
            // Only "10200" builds a created folder. When new_folder_given is empty the service
            // echoes the dir_name it was asked for, so a test can make the service give back a
            // different name.
            if (new_folder_code == "10200") {
                Json::Value data;
                data["dirId"] = new_folder_id;
                data["name"] =
                    new_folder_given.empty() ? json_get_string(m["param"], "dir_name") : new_folder_given;
                data["parentId"] = "root";
                data["createTime"] = "2024-03-02 09:30:00";
                reply["param"] = ok(data);
            } else {
                reply["param"]["code"] = new_folder_code;
                reply["param"]["msg"] = "创建目录失败";
            }
        } else if (msg == orlo_core_msg::rename) {
            std::lock_guard guard(lock);
            // With answer_renames false no reply comes, so the row keeps its listed name between
            // commits.
            if (!answer_renames) return std::nullopt;
            reply["param"]["code"] = rename_code;
            // The service's words are text, however they look.
            reply["param"]["msg"] = rename_code == "10200" ? "" : "文件名<c #FF0000>已存在</c>{a x}";
        } else {
            return std::nullopt;
        }
        return reply;
    }

    // Every message orlo has received with that name, oldest first; the tests count these to tell
    // whether a rename was sent.
    std::vector<Json::Value> sent(const std::string& msg) { return main_ui_test::received_named(orlo, msg); }

    // Runs actions against a live window. The UI side waits until finished is set; the driver side
    // finds the window, runs actions, then closes the window if it is still open.
    void with_window(const std::function<void(main_window&, driver&, int)>& actions) {
        auto window = std::make_unique<main_window>();
        // The user info goes to the window's routing before create, with rootDirId "root", which
        // the tests expect as the parent_id of every request.
        Json::Value init;
        init["msg"] = main_window_msg::init_user_info;
        Json::Value user;
        user["userId"] = Json::Int64(user_id);
        user["nickName"] = "改名者";
        user["rootDirId"] = "root";
        init["param"] = ok(user);
        std::string reply;
        send_and_wait(init, reply, main_window_msg::routing_name);
        ASSERT_TRUE(window->create(nullptr, "CloudClientMainFrame", uikit::style_minimize));
        std::atomic<bool> finished{false};
        client_ui_test::run(
            [&] { test_support::eventually_on_ui([&] { return finished.load(); }); },
            [&](driver& d) {
                const int id = d.find_window("CloudClientMainFrame", {}, test_support::wait_limit_ms());
                // The page is applied and sorted once the count shows.
                if (test_support::eventually_on_ui([&] {
                        auto count = d.control(id, "totalItemText");
                        return d.control(id, "fileList/r2") && count && count->text == "共4项";
                    }))
                    actions(*window, d, id);
                else
                    ADD_FAILURE() << "the folder never listed";
                // The window may already be gone if an action closed it, so it is closed only when
                // still present.
                if (d.window(id)) d.close(id, 2);
                finished = true;
            });
        // The window is released only after the loop sees it closed.
        uikit::run_until([&] { return !window->is_window(); });
        window.reset();
    }

    // The row's editor as the user sees it.
    static std::optional<uikit::automation::control_info> editor(driver& d, int id, const std::string& row) {
        return d.control(id, "fileList/" + row + "/editFileName");
    }
    // Visible alone is not enough: an editor counts as open only when it also has the focus, and
    // the commit checks rely on it losing the focus.
    static bool editing(driver& d, int id, const std::string& row) {
        auto e = editor(d, id, row);
        return e && e->visible && e->focused;
    }
    // Opens the row's editor as its menu's "rename" does.
    static void rename_from_menu(main_window& w, driver& d, int id, const std::string& row) {
        // start_rename acts on the row given as the menu context, so the context must be set
        // first.
        uikit::set_menu_context(row);
        w.start_rename();
        ASSERT_TRUE(test_support::eventually_on_ui([&] { return editing(d, id, row); })) << row;
    }
    // Replaces the editor's text as one piece of typed text (a paste, an input method's commit).
    static void replace_text(main_window& w, driver& d, int id, const std::string& text) {
        // Ctrl+A selects all of the editor's text, so the delete or the input that follows
        // replaces the whole name in one piece.
        ASSERT_TRUE(d.key(id, "", 'A', uikit::mod_control));
        if (text.empty()) {
            ASSERT_TRUE(d.key(id, "", uikit::key_delete));
        } else {
            uikit::invoke([&] { w.input_text(text); });
        }
    }
    // Commits without waiting: a refused name runs its message box on the UI thread.
    static void press_return(main_window& w) {
        uikit::post([&w] { w.input_key(uikit::key_return); });
    }
    // The message box's text, answered with OK; "" when none came.
    static std::string answer_message_box(driver& d) {
        // Waits up to the usual limit for the box and returns "" if none opened.
        const int box = d.find_window("CloudClientMessageBox", {}, test_support::wait_limit_ms());
        if (!box) return {};
        std::string text;
        // The box may appear before its text is set, so the wait lasts until the text is
        // non-empty.
        test_support::eventually_on_ui([&] {
            auto t = d.control(box, "textMessage");
            if (t) text = t->text;
            return !text.empty();
        });
        EXPECT_TRUE(d.click(box, "btnOK"));
        // The wait for the box to close means the next step never finds a stale box.
        test_support::eventually_on_ui([&] { return !d.window(box); });
        return text;
    }
    static bool list_scrolls(main_window& w) {
        bool on = false;
        // The scroll state is read on the UI thread via invoke.
        uikit::invoke([&] { on = w.get_file_list()->vertical_scroll_enabled(); });
        return on;
    }

    // Guards the fields below, which answer() reads while the tests change them.
    std::mutex lock;
    std::string new_folder_code = "10200";
    std::string new_folder_id = "new1";
    std::string new_folder_given;  // the name the service gives, when not the one asked for
    std::string rename_code = "10200";
    bool answer_renames = true;
    scripted_component orlo{orlo_core_msg::routing_name, [this](const Json::Value& m) { return answer(m); }};
    // The other components answer through answer_any so the window's start-up requests do not
    // hang.
    scripted_component engine{aria2_controller_msg::routing_name, answer_any};
    scripted_component uploads{upload_controller_msg::routing_name, answer_any};
    scripted_component manager{transmission_tasks_manager_msg::routing_name, answer_any};
    // The downloader never replies.
    scripted_component downloader{mini_file_downloader_msg::routing_name,
                                  [](const Json::Value&) { return std::nullopt; }};

    static uikit::kit* kit;
    static std::string home;
};

uikit::kit* name_edit_test::kit = nullptr;
std::string name_edit_test::home;

TEST_F(name_edit_test, typing_keeps_allowed_characters_and_shows_why_others_went) {
    with_window([&](main_window& w, driver& d, int id) {
        // The focused editor selects the name up to its last dot, or all of it.
        rename_from_menu(w, d, id, "r1");
        EXPECT_EQ(editor(d, id, "r1")->text, "report.final.pdf");
        EXPECT_EQ(editor(d, id, "r1")->selection[0], 0u);
        EXPECT_EQ(editor(d, id, "r1")->selection[1], std::string("report.final").size());
        // While the editor is open the row's name button is hidden.
        EXPECT_FALSE(d.control(id, "fileList/r1/btnFileName")->visible);

        struct case_t {
            const char* row;
            const char* typed;
            const char* kept;
            bool tip;
            std::size_t caret;
        };
        // Each case types on the editor left open by the case before it; the row changes only when
        // the next case names a different row. The caret is a byte offset: for "新报告.v2.pdf" it is
        // expected at 9 + 3 = 12, just before ".pdf", while for the folder's "旧资料.2023" it is at
        // the end, 15 bytes. The case "a;b:c" expects the semicolon dropped as well, and "<>"
        // leaves the name empty.
        const case_t cases[] = {
            {"r1", "a;b:c", "abc", true, 3},
            {"r1", "abc", "abc", false, 3},
            {"r1", "新*报告?.v2.pdf", "新报告.v2.pdf", true, std::string("新报告.v2").size()},
            {"r2", "x|y", "xy", true, 2},
            {"f1", "旧:资料.2023", "旧资料.2023", true, std::string("旧资料.2023").size()},
            {"f1", "<>", "", true, 0},
        };
        std::string open_row = "r1";
        for (const case_t& c : cases) {
            SCOPED_TRACE(std::string(c.row) + " " + c.typed);
            // Moving to another row first commits the open editor with return and waits for it to
            // close.
            if (open_row != c.row) {
                press_return(w);
                ASSERT_TRUE(test_support::eventually_on_ui([&] { return !editing(d, id, open_row); }));
                rename_from_menu(w, d, id, c.row);
                open_row = c.row;
            }
            replace_text(w, d, id, c.typed);
            auto e = editor(d, id, c.row);
            EXPECT_EQ(e->text, c.kept);
            EXPECT_EQ(e->selection[0], c.caret);
            EXPECT_EQ(e->selection[1], c.caret);
            // With no drop, no tip may be shown, so a tip left over from the case before would
            // fail this check.
            EXPECT_EQ(uikit::shown_balloon_tip(), c.tip ? tip_text : "");
            if (c.tip) {
                const int balloon = d.find_window("BalloonTip", {}, test_support::wait_limit_ms());
                ASSERT_NE(balloon, 0);
                EXPECT_EQ(d.control(balloon, "balloonText")->text, tip_text);
            }
        }
        // Typing on takes the tip away.
        ASSERT_TRUE(d.type(id, "fileList/f1/editFileName", "新"));
        EXPECT_EQ(uikit::shown_balloon_tip(), "");
        // Ctrl+A in the editor selected its text, never the rows.
        EXPECT_EQ(d.control(id, "totalItemText")->text, "共4项");
    });
}

TEST_F(name_edit_test, a_commit_checks_the_name_and_sends_one_rename_only_for_a_change) {
    {
        std::lock_guard guard(lock);
        // The lock is taken because answer() may read the flag while the test sets it.
        answer_renames = false;  // the row keeps its name: each commit starts from the same
    }
    with_window([&](main_window& w, driver& d, int id) {
        struct case_t {
            std::string typed;
            std::string message;  // "" for none
            bool sent;
        };
        // 255 characters are the most allowed: the case with one more is refused with a message
        // and sends nothing, while 255 is sent.
        const std::string longest(255, 'n');
        // Only a name that passes the checks and differs from the row's current name is sent: the
        // empty name and the 256-character name get a message box, and retyping "report.final.pdf"
        // gets neither a box nor a rename.
        const case_t cases[] = {
            {"", "<f 2><c #333333>文件（夹）名称不能为空！</c></f>", false},
            {longest + "n", "<f 2><c #333333>文件（夹）名称不能超过255个字符！</c></f>", false},
            {"report.final.pdf", "", false},
            {longest, "", true},
            {"报告.pdf", "", true},
        };
        // renames counts the renames expected so far, so each case checks that exactly its own
        // commit did or did not add one.
        std::size_t renames = 0;
        for (const case_t& c : cases) {
            SCOPED_TRACE(c.typed.substr(0, 20));
            rename_from_menu(w, d, id, "r1");
            replace_text(w, d, id, c.typed);
            press_return(w);
            if (!c.message.empty()) {
                EXPECT_EQ(answer_message_box(d), c.message);
            }
            // After every case, refused or sent, the editor closes and the name button shows
            // again.
            ASSERT_TRUE(test_support::eventually_on_ui([&] { return !editing(d, id, "r1"); }));
            EXPECT_TRUE(d.control(id, "fileList/r1/btnFileName")->visible);
            // The editor lost the focus after "return": that commits nothing more.
            if (c.sent) ++renames;
            ASSERT_TRUE(test_support::eventually_on_ui(
                [&] { return sent(orlo_core_msg::rename).size() == renames; }));
            // The look runs on the UI thread after the queued "return": a box it opened is there.
            EXPECT_EQ(d.find_window("CloudClientMessageBox", {}, 0), 0);
            // Without a reply the row shows its old name.
            EXPECT_EQ(d.control(id, "fileList/r1")->attributes["res_name"], "report.final.pdf");
            // Every commit, refused or sent, must leave the list able to scroll again.
            EXPECT_TRUE(list_scrolls(w));
        }
        // Everything orlo had queued has been taken, so the count below covers every commit.
        ASSERT_TRUE(orlo.took_everything_queued());
        ASSERT_EQ(sent(orlo_core_msg::rename).size(), 2u);
        const Json::Value last = sent(orlo_core_msg::rename).back();
        // The rename names the row by id and its new name and type "file"; user_data carries the
        // parent id and the renamed files.
        EXPECT_EQ(last["param"]["res_id"], "r1");
        EXPECT_EQ(last["param"]["res_name"], "报告.pdf");
        EXPECT_EQ(last["param"]["res_type"], "file");
        EXPECT_EQ(last["user_data"]["parent_id"], "root");
        EXPECT_EQ(last["user_data"]["files"][0]["res_id"], "r1");
        EXPECT_EQ(last["user_data"]["files"][0]["res_name"], "报告.pdf");
    });
}

TEST_F(name_edit_test, the_rename_reply_renames_the_row_or_says_why_not) {
    with_window([&](main_window& w, driver& d, int id) {
        // Refused: the service's reason, and the old name stays.
        {
            std::lock_guard guard(lock);
            // Any code other than "10200" makes answer() send back the marked-up message as the
            // reason.
            rename_code = "30111";
        }
        rename_from_menu(w, d, id, "f1");
        replace_text(w, d, id, "资料备份");
        press_return(w);
        // Parsing the box's text and taking its plain text gives the service message back whole,
        // so the box shows the tags and braces as characters rather than applying them.
        EXPECT_EQ(uikit::parse_markup(answer_message_box(d)).plain(), "文件名<c #FF0000>已存在</c>{a x}");
        // After the refusal both the button text and res_name keep "资料".
        EXPECT_EQ(d.control(id, "fileList/f1/btnFileName")->text, "资料");
        EXPECT_EQ(d.control(id, "fileList/f1")->attributes["res_name"], "资料");

        {
            std::lock_guard guard(lock);
            rename_code = "10200";
        }
        rename_from_menu(w, d, id, "f1");
        replace_text(w, d, id, "资料备份");
        press_return(w);
        // The accepted reply updates the button text, the row's res_name, the tooltip and the
        // editor text.
        ASSERT_TRUE(test_support::eventually_on_ui(
            [&] { return d.control(id, "fileList/f1/btnFileName")->text == "资料备份"; }));
        auto row = d.control(id, "fileList/f1");
        EXPECT_EQ(row->attributes["res_name"], "资料备份");
        EXPECT_EQ(d.control(id, "fileList/f1/layoutFileName")->tooltip, "资料备份");
        EXPECT_EQ(d.control(id, "fileList/f1/editFileName")->text, "资料备份");
        // The next rename starts from the new name.
        rename_from_menu(w, d, id, "f1");
        EXPECT_EQ(editor(d, id, "f1")->text, "资料备份");
        // The selection ends at 12 bytes: the four characters of "资料备份" are 3 bytes each.
        EXPECT_EQ(editor(d, id, "f1")->selection[1], std::string("资料备份").size());
    });
}

TEST_F(name_edit_test, a_new_folder_opens_its_editor_below_the_special_folders) {
    with_window([&](main_window& w, driver& d, int id) {
        // Too deep: the message, no row, the list scrolls again.
        {
            std::lock_guard guard(lock);
            // "30120" makes the window show its message about folder depth.
            new_folder_code = "30120";
        }
        // The click is queued rather than made directly, as with press_return, since this click
        // opens a message box that answer_message_box must answer.
        ASSERT_TRUE(d.queue_click(id, "btnMakeFolder"));
        EXPECT_EQ(answer_message_box(d), "<f 2><c #333333>创建文件夹层级不能超过20！</c></f>");
        EXPECT_FALSE(d.control(id, "fileList/new1"));
        EXPECT_TRUE(test_support::eventually_on_ui([&] { return list_scrolls(w); }));
        // A name taken: nothing shown.
        {
            std::lock_guard guard(lock);
            // "30110" is refused with no message box, and the rest of this step proves no box
            // came.
            new_folder_code = "30110";
        }
        ASSERT_TRUE(d.click(id, "btnMakeFolder"));
        ASSERT_TRUE(
            test_support::eventually_on_ui([&] { return sent(orlo_core_msg::new_directory).size() == 2; }));
        EXPECT_TRUE(test_support::eventually_on_ui([&] { return list_scrolls(w); }));
        // The refusal has reached the window and been handled: a box it opened is there.
        ASSERT_TRUE(orlo.answered_everything_queued());
        ASSERT_TRUE(main_ui_test::window_took_everything_queued());
        EXPECT_EQ(d.find_window("CloudClientMessageBox", {}, 0), 0);

        {
            std::lock_guard guard(lock);
            new_folder_code = "10200";
        }
        ASSERT_TRUE(d.click(id, "btnMakeFolder"));
        // The request asks for the default name under the root, and its user_data carries the
        // parent too.
        const Json::Value asked = sent(orlo_core_msg::new_directory).back();
        EXPECT_EQ(asked["param"]["parent_id"], "root");
        EXPECT_EQ(asked["param"]["dir_name"], "新建文件夹");
        EXPECT_EQ(asked["user_data"]["parent_id"], "root");
        // A created folder opens with its editor focused, and the list does not scroll while it is
        // open.
        ASSERT_TRUE(test_support::eventually_on_ui([&] { return editing(d, id, "new1"); }));
        EXPECT_FALSE(list_scrolls(w)) << "the list stays put while the name is typed";
        auto rows = d.rows(id, "fileList");
        // The created row is inserted second, after the dirType 1 folder s1, making five rows
        // while the count text still reads "共4项".
        ASSERT_EQ(rows->rows.size(), 5u);
        EXPECT_EQ(rows->rows[0].name, "s1");
        EXPECT_EQ(rows->rows[1].name, "new1");
        auto row = d.control(id, "fileList/new1");
        EXPECT_EQ(row->attributes["res_name"], "新建文件夹");
        EXPECT_EQ(row->attributes["res_type"], "folder");
        // The row's attributes come from the reply: type folder, dir_type 0, the parent as its
        // remote path and the createTime as its update time; its size shows "-".
        EXPECT_EQ(row->attributes["dir_type"], "0");
        EXPECT_EQ(row->attributes["res_remote_path"], "root");
        EXPECT_EQ(row->attributes["res_update_time"], "2024-03-02 09:30:00");
        EXPECT_EQ(d.control(id, "fileList/new1/textFileSize")->text, "-");
        EXPECT_FALSE(d.control(id, "fileList/new1/btnFileName")->visible);
        EXPECT_EQ(editor(d, id, "new1")->text, "新建文件夹");
        // The whole name is selected: 5 characters of 3 bytes make 15.
        EXPECT_EQ(editor(d, id, "new1")->selection[1], std::string("新建文件夹").size()) << "all selected";
        EXPECT_EQ(d.control(id, "totalItemText")->text, "共4项") << "the count stays";

        // The row in edit mode with the tip, as the user sees it.
        ASSERT_TRUE(d.type(id, "fileList/new1/editFileName", "项目:"));
        ASSERT_EQ(uikit::shown_balloon_tip(), tip_text);
        const int balloon = d.find_window("BalloonTip", {}, test_support::wait_limit_ms());
        ASSERT_NE(balloon, 0);
        auto picture = d.screenshot(id);
        auto tip = d.screenshot(balloon);
        ASSERT_TRUE(picture && tip);
        // The balloon is its own window, so its image is painted onto the main window's image at
        // its position relative to the window.
        const uikit::point at = d.window(balloon)->position, origin = d.window(id)->position;
        cairo_t* cr = cairo_create(picture->surface());
        cairo_set_source_surface(cr, tip->surface(), at.x - origin.x, at.y - origin.y);
        cairo_paint(cr);
        cairo_destroy(cr);
        // The surface is marked dirty after the direct cairo drawing so the saved image includes
        // the balloon.
        cairo_surface_mark_dirty(picture->surface());
        const char* update = std::getenv("VELTRA_UPDATE_RENDERINGS");
        const char* source = std::getenv("VELTRA_SOURCE_DIR");
        // The picture is saved only when VELTRA_UPDATE_RENDERINGS is "1" and the source folder is
        // known; otherwise it is taken and not stored.
        if (update && std::string(update) == "1" && source) {
            picture->save_png(std::string(source) + "/tests/client/renderings/browser_new_folder_name.png");
        }

        // The commit is a real key press through the driver: no refusal is expected, so no box has
        // to be answered.
        ASSERT_TRUE(d.key(id, "", uikit::key_return));
        ASSERT_TRUE(test_support::eventually_on_ui([&] { return sent(orlo_core_msg::rename).size() == 1; }));
        const Json::Value rename = sent(orlo_core_msg::rename)[0];
        EXPECT_EQ(rename["param"]["res_id"], "new1");
        // "项目:" is sent as "项目", because the colon was never kept.
        EXPECT_EQ(rename["param"]["res_name"], "项目");
        EXPECT_EQ(rename["param"]["res_type"], "folder");
        EXPECT_TRUE(list_scrolls(w));
        ASSERT_TRUE(test_support::eventually_on_ui(
            [&] { return d.control(id, "fileList/new1/btnFileName")->text == "项目"; }));
        EXPECT_TRUE(d.control(id, "fileList/new1/btnFileName")->visible);

        // A name of more than 50 characters shows its first 50 on the button;
        // the editor holds all of it, and committing it unchanged sends nothing.
        std::string given;
        for (int i = 0; i < 60; ++i) given += "长";
        {
            std::lock_guard guard(lock);
            // The next created folder gets id new2 and a 60-character name the service chooses
            // rather than the default it was asked for.
            new_folder_id = "new2";
            new_folder_given = given;
        }
        ASSERT_TRUE(d.click(id, "btnMakeFolder"));
        ASSERT_TRUE(test_support::eventually_on_ui([&] { return editing(d, id, "new2"); }));
        EXPECT_EQ(editor(d, id, "new2")->text, given);
        // Committing the service's own name unchanged sends no rename, so the count stays at 1.
        ASSERT_TRUE(d.key(id, "", uikit::key_return));
        ASSERT_TRUE(test_support::eventually_on_ui(
            [&] { return d.control(id, "fileList/new2/btnFileName")->visible; }));
        // Each "长" is 3 bytes in UTF-8, so the first 50 characters are 150 bytes, followed by
        // "..."; the tooltip keeps all 60.
        EXPECT_EQ(d.control(id, "fileList/new2/btnFileName")->text, given.substr(0, 50 * 3) + "...");
        EXPECT_EQ(d.control(id, "fileList/new2/btnFileName")->tooltip, given);
        EXPECT_EQ(sent(orlo_core_msg::rename).size(), 1u);
    });
}

}  // namespace
