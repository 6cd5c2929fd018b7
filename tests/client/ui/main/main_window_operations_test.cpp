// File operations of the main window on the headless host, against a scripted
// "orlo_core" that keeps a small remote tree and changes it as the service
// would: the right-click menus and their item states, each command's request,
// each reply's effect on the rows and the count, confirmations, failures and
// names that look like markup.
#include "messages/main_window.h"
#include "messages/mini_file_downloader.h"
#include "messages/orlo_core.h"
#include "runtime/file_helpers.h"
#include "runtime/json_helpers.h"
#include "runtime/settings.h"
#include "uikit/app.h"
#include "uikit/automation.h"
#include "uikit/button.h"
#include "uikit/markup.h"
#include "wait.h"
#include "window_suite.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace {

// The one user every test signs in as: SetUp prepares this user's data under home, and open_window
// passes the same value as userId.
constexpr int64_t user_id = 5151;

// Builds a JSON array of id strings for exact comparison with a request's "files" or "folders".
// Json::Value equality checks arrays element by element, so order matters: ids({"t1"}) equals
// ["t1"] but not ["t1","t3"]. An empty list gives an empty array, not null.
Json::Value ids(std::initializer_list<const char*> list) {
    Json::Value out(Json::arrayValue);
    for (const char* id : list) out.append(id);
    return out;
}

// One item of the remote tree.
struct node {
    // The item's display name; the listing reports it as "name", and files also get their
    // extension from it.
    std::string name;
    bool folder = false;
    // Defaults to the root folder, so an item set up without a parent appears in the root listing.
    std::string parent = "root";
    // Reported as "dirType". SetUp sets it to 1 only for "lock", the row whose menu uses the
    // special-folder skin.
    int dir_type = 0;
    // A hidden item stays out of folder listings unless show_hidden is on.
    bool hidden = false;
    // Marks a favourite: it is listed in the "favorite" view and reported as "collect".
    bool collect = false;
    // A recycled item is listed only in the "recycle" view and nowhere else.
    bool recycled = false;
    // Puts the item in the "history" view while it is not recycled.
    bool viewed = false;
};

// The remote tree and the service's answers to listings and item operations.
struct fake_tree {
    // Guards items. page, where and apply take it, and a test takes it before it edits items
    // directly.
    std::mutex lock;
    // Keyed by resource id. Because std::map keeps keys sorted, listings and where results come
    // out in id order, not in insertion order.
    std::map<std::string, node> items;
    // When set, folder views also list hidden items, as the shown private area does.
    bool show_hidden = false;
    // Counts copies so each copy gets a fresh key: copy1, copy2 and so on. The fixture is built
    // anew for each test, so numbering restarts at copy1.
    int copies = 0;
    // A request named here is refused with that code and message, and the tree is left unchanged.
    std::map<std::string, std::pair<std::string, std::string>> faults;  // request -> (code, message)

    // Shapes one item as the service lists it. Folders get resourceType 1 and size 0; files get 2
    // and size 100, plus an extName taken from the name. The time is fixed, and leftMills is five
    // days: 86400000 × 5 = 432000000 ms.
    Json::Value listing_item(const std::string& id, const node& n) {
        Json::Value v;
        v["resourceId"] = id;
        v["name"] = n.name;
        v["resourceType"] = n.folder ? 1 : 2;
        v["dirType"] = n.dir_type;
        v["size"] = n.folder ? 0 : 100;
        v["updateTime"] = "2024-05-01 10:00:00";
        v["hidden"] = n.hidden ? 1 : 0;
        v["collect"] = n.collect ? 1 : 0;
        if (!n.folder) v["extName"] = file_extension(n.name);
        v["leftMills"] = Json::Int64(86400000LL * 5);
        return v;
    }
    // Names which items a view shows. "favorite", "recycle" and "history" are matched by name, and
    // any other view is treated as a folder id. Example: h1 is hidden in root, so it is listed in
    // "root" only when show_hidden is on. "old" is recycled, so it appears only in "recycle".
    bool listed_in(const std::string& view, const node& n) const {
        if (view == "favorite") return n.collect && !n.recycled;
        if (view == "recycle") return n.recycled;
        if (view == "history") return n.viewed && !n.recycled;
        return n.parent == view && !n.recycled && (show_hidden || !n.hidden);
    }
    // Answers a listing with a single page holding every matching item, so totalCount always
    // equals the number of rows sent. Only folder views get a crumb: root gets a fixed name, and
    // any other folder gets its item's name.
    Json::Value page(const std::string& view) {
        std::lock_guard guard(lock);
        Json::Value data;
        data["data"] = Json::Value(Json::arrayValue);
        for (const auto& [id, n] : items)
            if (listed_in(view, n)) data["data"].append(listing_item(id, n));
        data["totalCount"] = data["data"].size();
        data["totalPageCount"] = 1;
        data["currentPage"] = 1;
        if (view != "favorite" && view != "recycle" && view != "history") {
            Json::Value crumb;
            crumb["name"] = view == "root" ? "全部文件" : items[view].name;
            crumb["dirId"] = view;
            data["crumbs"].append(crumb);
        }
        return data;
    }
    // Returns the ids whose node passes the test, in id order, under the lock. Tests use it to
    // compute the rows a view should show. For visible root items it yields fa, fb, lock, t1, t2
    // and t3, six rows.
    std::vector<std::string> where(const std::function<bool(const node&)>& test) {
        std::lock_guard guard(lock);
        std::vector<std::string> out;
        for (const auto& [id, n] : items)
            if (test(n)) out.push_back(id);
        return out;
    }
    // Applies an item operation; the reply's param.
    Json::Value apply(const std::string& msg, const Json::Value& param) {
        std::lock_guard guard(lock);
        // A configured refusal returns before any change, so the tree keeps the items.
        if (auto f = faults.find(msg); f != faults.end()) {
            Json::Value refused;
            refused["code"] = f->second.first;
            refused["msg"] = f->second.second;
            return refused;
        }
        std::vector<std::string> ids;
        for (const char* key : {"files", "folders"})
            for (const Json::Value& id : param[key]) ids.push_back(id.asString());
        const std::string target = json_get_string(param, "parent_id");
        for (const std::string& id : ids) {
            if (!items.count(id)) continue;
            node& n = items[id];
            if (msg == orlo_core_msg::delete_items) n.recycled = true;
            if (msg == orlo_core_msg::move) n.parent = target;
            if (msg == orlo_core_msg::hide_items) n.hidden = json_get_int64("hidden", param) == 1;
            if (msg == orlo_core_msg::favorite_items) n.collect = json_get_int64("favorite", param) == 1;
            if (msg == orlo_core_msg::delete_history_items) n.viewed = false;
            if (msg == orlo_core_msg::recovery_recycle_items) {
                n.recycled = false;
                n.parent = target;
            }
            // A copy keeps the source's flags except the favourite mark, and lands in the target.
            // Example: copying t1, t3 and fb into fa adds copy1, copy2 and copy3 under fa, so fa
            // then lists four rows with in-a.
            if (msg == orlo_core_msg::copy) {
                node copy = n;
                copy.collect = false;
                copy.parent = target;
                items["copy" + std::to_string(++copies)] = copy;
            }
        }
        // Permanent deletion erases after the loop, so the loop never reads a node that has
        // already been erased.
        if (msg == orlo_core_msg::delete_recycle_items)
            for (const std::string& id : ids) items.erase(id);
        // Emptying the bin ignores the ids and erases every recycled item.
        if (msg == orlo_core_msg::clear_recycle)
            std::erase_if(items, [](const auto& entry) { return entry.second.recycled; });
        if (msg == orlo_core_msg::clear_history)
            for (auto& [id, n] : items) n.viewed = false;
        return ok();
    }
};

// Two operations answer under their own message names; every other request is answered as its name
// followed by "_response".
std::string reply_name(const std::string& msg) {
    if (msg == orlo_core_msg::move) return orlo_core_msg::move_items_response;
    if (msg == orlo_core_msg::copy) return orlo_core_msg::copy_items_response;
    return msg + "_response";
}

// Picks the listing's view from the message name. The tests are tried in order and the first match
// wins, so a "remote_files" message always lists the folder named by its parent_id. An empty
// string comes back when nothing matches.
std::string view_of(const std::string& msg, const Json::Value& param) {
    if (msg.find("remote_files") != std::string::npos) return json_get_string(param, "parent_id");
    if (msg.find("favorite") != std::string::npos) return "favorite";
    if (msg.find("recycle") != std::string::npos) return "recycle";
    if (msg.find("history") != std::string::npos) return "history";
    return {};
}

class operations_test : public main_ui_test::window_suite {
protected:
    // Starts the shared window host once for the whole suite, under this suite's name.
    static void SetUpTestSuite() { start_suite("veltra_ui_operations"); }

    // Rebuilds the tree for every test. The positional initialisers follow the field order of
    // node. Root shows lock, fa, fb, t1, t2 (a favourite) and t3 (viewed), six rows. h1 is hidden,
    // old and old2 are recycled, and in-a sits inside fa.
    void SetUp() override {
        main_ui_test::fresh_user_data(home, user_id);
        tree.items["lock"] = {"我的保险箱", true, "root", 1};
        tree.items["fa"] = {"文件夹A", true};
        tree.items["fb"] = {"文件夹B", true};
        tree.items["t1"] = {"one.txt", false};
        tree.items["t2"] = {"two.txt", false, "root", 0, false, true};
        tree.items["t3"] = {"three.txt", false, "root", 0, false, false, false, true};
        tree.items["h1"] = {"secret.txt", false, "root", 0, true};
        tree.items["old"] = {"old.doc", false, "root", 0, false, false, true};
        tree.items["old2"] = {"old2.doc", false, "root", 0, false, false, true};
        tree.items["in-a"] = {"inside.txt", false, "fa"};
    }

    // Scripts the core's reply to one request. user_data is echoed so the window can tell which of
    // its requests a reply answers. The branches are tried in order, so quota and resource info
    // get an empty success before the catch-all "get_" branch leaves every other getter, and
    // downloads, without a reply. Everything not matched earlier goes to the tree as an item
    // operation.
    std::optional<Json::Value> answer(const Json::Value& m) {
        const std::string msg = json_get_string(m, "msg");
        const Json::Value param = json_get_object("param", m);
        Json::Value reply;
        reply["msg"] = reply_name(msg);
        reply["user_data"] = m.isMember("user_data") ? m["user_data"] : Json::Value();
        if (msg == orlo_core_msg::check_user_l2) {
            Json::Value data;
            data["hasL2Pwd"] = has_l2 ? 1 : 0;
            data["hidden"] = 0;
            reply["param"] = ok(data);
        } else if (msg.find("remote_") != std::string::npos) {
            reply["param"] = ok(tree.page(view_of(msg, param)));
        } else if (msg == orlo_core_msg::get_user_quota || msg == orlo_core_msg::get_resource_info) {
            reply["param"] = ok();
        } else if (msg.rfind("get_", 0) == 0 || msg == mini_file_downloader_msg::download_file) {
            return std::nullopt;
        } else {
            reply["param"] = tree.apply(msg, param);
        }
        return reply;
    }

    // Opens the main window for the test user with root as the root folder. The delete test
    // expects the same 30 in its question text. Returns only after the list shows the visible root
    // items with their count.
    void open_window() {
        show_type = -1;
        Json::Value u;
        u["userId"] = Json::Int64(user_id);
        u["rootDirId"] = "root";
        u["privilege"]["recycleKeepDuration"] = 30;
        window = main_ui_test::open_main_window(u);
        ASSERT_NE(window, nullptr);
        list = window->find<uikit::list>("fileList");
        ASSERT_NE(list, nullptr);
        ASSERT_TRUE(rows_show(
            tree.where([](const node& n) { return n.parent == "root" && !n.recycled && !n.hidden; })));
    }
    // A menu a test left open is dismissed first, so it does not outlive the window it belongs to.
    void TearDown() override {
        if (uikit::menu* open = uikit::menu::current()) open->dismiss();
        main_ui_test::close_main_window(window);
    }

    // Row controls are named by resource id, so this set is compared directly with ids.
    std::set<std::string> row_names() {
        std::set<std::string> out;
        for (std::size_t i = 0; i < list->count(); ++i) out.insert(list->item_at(i)->name());
        return out;
    }
    // The rows, once a page or a reply is applied whole: its count text
    // comes last (a first page is re-sorted after its rows were added).
    bool rows_show(const std::vector<std::string>& ids) {
        // The count is matched as a suffix because a selection puts its own text before the total,
        // as in "已选择1项，共6项". Example: for {old2} the expected ending is "共1项".
        const std::set<std::string> want(ids.begin(), ids.end());
        const std::string total = "共" + std::to_string(want.size()) + "项";
        return test_support::eventually_on_ui([&] {
            const std::string text = count_text();
            return text.size() >= total.size() &&
                   text.compare(text.size() - total.size(), total.size(), total) == 0 && row_names() == want;
        });
    }
    std::string count_text() { return window->find_control("totalItemText")->text(); }
    // A reply writes the count before it empties the selection and says so.
    bool count_shows(const std::string& text) {
        return test_support::eventually_on_ui([&] { return count_text() == text; });
    }
    // Every request of that name the scripted core received, oldest first.
    std::vector<Json::Value> sent(const std::string& msg) { return main_ui_test::received_named(orlo, msg); }
    // Toggles each row's checkbox, so selecting a row that is already checked unchecks it. A
    // missing row or box fails with its id.
    void select_rows(std::initializer_list<const char*> ids) {
        for (const char* id : ids) {
            ASSERT_NE(list->row(id), nullptr) << id;
            auto* box = list->row(id)->find("checkboxSelectItem");
            ASSERT_NE(box, nullptr) << id;
            box->activate();
        }
    }
    // A right click on a row, and the menu it opened (null when none).
    uikit::menu* right_click(const std::string& id) {
        uikit::control* row = list->row(id);
        EXPECT_NE(row, nullptr) << id;
        if (!row) return nullptr;
        window->send_notify(row, "itemrclick");
        uikit::pump_pending();
        return uikit::menu::current();
    }
    // Right-clicks the list background rather than a row, which makes "fileList" the menu context.
    uikit::menu* right_click_list() {
        window->send_notify(list, "listrclick");
        uikit::pump_pending();
        return uikit::menu::current();
    }
    // Pumping after the choice lets the command's requests and UI changes run before the caller
    // checks them.
    void choose(uikit::menu* menu, const std::string& item) {
        ASSERT_NE(menu, nullptr);
        ASSERT_TRUE(menu->choose(menu->find_item(item))) << item;
        uikit::pump_pending();
    }
    // Chooses the item and answers the message box it opens (1 OK, 2 cancel);
    // the box's text as markup, empty when none came.
    std::string choose_and_answer(uikit::menu* menu, const std::string& item, int answer) {
        // Delegates to act_and_answer with the menu choice as the action.
        return act_and_answer([&] { choose(menu, item); }, answer);
    }
    // Does what the user does and answers the message box it opens.
    std::string act_and_answer(const std::function<void()>& act, int answer) {
        // The answering runs on a second thread because act may not return until the box is
        // closed. If no box appears within the wait limit, the text stays empty and done is still
        // set.
        std::string text;
        std::atomic<bool> done{false};
        std::thread user([&] {
            uikit::automation::driver d;
            const int box = d.find_window("CloudClientMessageBox", {}, test_support::wait_limit_ms());
            if (box) {
                text = d.control(box, "textMessage")->text;
                if (answer == 1)
                    d.click(box, "btnOK");
                else
                    d.close(box, 2);
            }
            done = true;
        });
        act();
        // Keeps the UI running until the helper has finished. The join that follows completes its
        // write to text before text is read.
        test_support::eventually_on_ui([&] { return done.load(); });
        user.join();
        return text;
    }
    // Waits for a message box other than one showing `before` (a question
    // just answered may not be gone yet), closes it and gives its text.
    std::string answer_box(const std::string& before) {
        // Each poll looks for the box with no wait and skips a box whose text still equals before.
        // Example: the refusal test passes its delete question, so only the failure box that
        // follows it is answered.
        std::string text;
        std::atomic<bool> done{false};
        std::thread user([&] {
            uikit::automation::driver d;
            test_support::eventually_on_ui([&] {
                const int box = d.find_window("CloudClientMessageBox", {}, 0);
                auto shown = box ? d.control(box, "textMessage") : std::nullopt;
                if (!shown || shown->text == before) return false;
                text = shown->text;
                d.click(box, "btnOK");
                return true;
            });
            done = true;
        });
        test_support::eventually_on_ui([&] { return done.load(); });
        user.join();
        return text;
    }
    // Clicks the view's option and marks it selected, then requires the given rows with their
    // count.
    void show_view(const char* option, const std::vector<std::string>& rows) {
        window->send_notify(window->find_control(option), "click");
        window->find<uikit::option>(option)->set_selected(true, false);
        ASSERT_TRUE(rows_show(rows)) << option;
    }

    fake_tree tree;
    // Reported to the window as whether a second password exists. The hide test turns it off
    // before opening the window.
    bool has_l2 = true;
    // Every request routed to the core is answered by answer on this fixture.
    scripted_component orlo{orlo_core_msg::routing_name, [this](const Json::Value& m) { return answer(m); }};
    main_ui_test::other_components others;
    // Takes download requests and never replies to them.
    scripted_component downloader{mini_file_downloader_msg::routing_name,
                                  [](const Json::Value&) { return std::nullopt; }};
    // Owned here and closed in TearDown.
    std::unique_ptr<main_window> window;
    uikit::list* list = nullptr;
};

TEST_F(operations_test, delete_asks_first_and_removes_the_rows_the_service_deleted) {
    open_window();
    // Six visible root rows.
    ASSERT_TRUE(test_support::eventually_on_ui([&] { return count_text() == "共6项"; }));
    select_rows({"t1", "fa"});
    // Cancel sends nothing.
    std::string question = choose_and_answer(right_click("t1"), "menuFileListItemDelete", 2);
    EXPECT_EQ(question,
              "<f 2><c #333333>确定要删除文件（夹）？\r\n删除后30天内可在回收站中找回已删除文件</c></f>");
    // Waits for outstanding requests first, so a delete sent late could not slip past the check
    // that none was sent.
    ASSERT_TRUE(main_ui_test::requests_settled(orlo));
    EXPECT_TRUE(sent(orlo_core_msg::delete_items).empty());

    // fa is already selected, so the right click keeps both rows. The request splits them into the
    // file t1 and the folder fa, and removing both leaves four rows.
    choose_and_answer(right_click("fa"), "menuFileListItemDelete", 1);
    ASSERT_TRUE(test_support::eventually_on_ui([&] { return count_text() == "共4项"; }));
    EXPECT_EQ(row_names(), (std::set<std::string>{"lock", "fb", "t2", "t3"}));
    const Json::Value request = sent(orlo_core_msg::delete_items).at(0);
    EXPECT_EQ(request["param"]["files"], ids({"t1"}));
    EXPECT_EQ(request["param"]["folders"], ids({"fa"}));
    // user_data carries the folder and both items, so the reply knows which rows to remove.
    EXPECT_EQ(request["user_data"]["parent_id"], "root");
    EXPECT_EQ(request["user_data"]["files"].size(), 2u);
    EXPECT_TRUE(test_support::eventually_on_ui([&] { return !sent(orlo_core_msg::get_user_quota).empty(); }));
    // The delete button is off again because the reply emptied the selection.
    EXPECT_FALSE(window->find_control("btnDelete")->enabled());

    // A late reply names rows the list no longer shows: nothing changes,
    // the total included.
    Json::Value late;
    late["msg"] = orlo_core_msg::delete_items_response;
    late["sender"] = orlo_core_msg::routing_name;
    late["param"] = ok();
    late["user_data"]["files"].append(Json::Value(Json::objectValue))["res_id"] = "t1";
    late["user_data"]["files"].append(Json::Value(Json::objectValue))["res_id"] = "gone";
    msg_routine_server::instance()->push_message(main_window_msg::routing_name, json_write_styled(late));
    // Waits until the queued reply has been handled, so the unchanged count is checked after it
    // ran.
    ASSERT_TRUE(main_ui_test::window_took_everything_queued());
    EXPECT_EQ(count_text(), "共4项");
    EXPECT_EQ(window->browser_state().total_count, 4);
}

TEST_F(operations_test, copy_and_paste_twice_then_move_through_the_picker) {
    open_window();
    select_rows({"t1", "t3", "fb"});
    // Copying three selected rows puts all three on the clipboard.
    choose(right_click("t1"), "menuFileListItemCopy");
    EXPECT_EQ(window->clipboard_size(), 3u);
    // Into folder A, by the list menu whose paste is now enabled.
    window->send_notify(list->row("fa")->find("btnFileName"), "click");
    ASSERT_TRUE(rows_show({"in-a"}));
    uikit::menu* menu = right_click_list();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(uikit::menu_context(), "fileList");
    EXPECT_TRUE(menu->find_item("menuFileListPaste")->enabled());
    choose(menu, "menuFileListPaste");
    // The first paste adds three copies beside in-a, giving four rows. The second paste adds three
    // more, giving seven.
    ASSERT_TRUE(test_support::eventually_on_ui([&] { return count_text() == "共4项"; }));
    choose(right_click("in-a"), "menuFileListItemPaste");
    ASSERT_TRUE(test_support::eventually_on_ui([&] { return count_text() == "共7项"; }));
    const auto copies = sent(orlo_core_msg::copy);
    ASSERT_EQ(copies.size(), 2u);
    for (const Json::Value& c : copies) {
        EXPECT_EQ(c["param"]["parent_id"], "fa");
        // Two files, t1 and t3, and the folder fb in each request.
        EXPECT_EQ(c["param"]["files"].size(), 2u);
        EXPECT_EQ(c["param"]["folders"], ids({"fb"}));
        EXPECT_FALSE(c.isMember("user_data"));
    }
    EXPECT_EQ(window->clipboard_size(), 3u) << "the clipboard keeps its items";

    // Move: the picker runs over the window and posts "move" itself; its
    // reply takes the rows away.
    select_rows({"in-a"});
    // The picker is closed with 2, so it is cancelled. The move reply is then pushed by hand in
    // the picker's place.
    std::atomic<bool> seen{false};
    std::thread user([&] {
        uikit::automation::driver d;
        seen = d.find_window("CloudClientMoveFile", {}, test_support::wait_limit_ms()) != 0;
        if (seen) d.close(d.find_window("CloudClientMoveFile", {}, test_support::wait_limit_ms()), 2);
    });
    choose(right_click("in-a"), "menuFileListItemMove");
    test_support::eventually_on_ui([&] { return seen.load(); });
    user.join();
    EXPECT_TRUE(seen);
    Json::Value moved;
    moved["msg"] = orlo_core_msg::move_items_response;
    moved["sender"] = orlo_core_msg::routing_name;
    moved["param"] = ok();
    moved["user_data"]["files"].append(Json::Value(Json::objectValue))["res_id"] = "in-a";
    msg_routine_server::instance()->push_message(main_window_msg::routing_name, json_write_styled(moved));
    ASSERT_TRUE(test_support::eventually_on_ui([&] { return list->row("in-a") == nullptr; }));
    // The count is written after the row goes.
    EXPECT_TRUE(test_support::eventually_on_ui([&] { return count_text() == "共6项"; })) << count_text();
}

TEST_F(operations_test, hide_asks_for_the_password_first_and_show_needs_none) {
    // With no second password reported, hiding first asks the question and then opens the password
    // window.
    has_l2 = false;
    open_window();
    select_rows({"t1", "t3", "fb"});
    // The password window opens after the question; closing it sends nothing.
    std::atomic<bool> seen{false};
    std::thread user([&] {
        uikit::automation::driver d;
        const int box = d.find_window("CloudClientMessageBox", {}, test_support::wait_limit_ms());
        if (box) d.click(box, "btnOK");
        const int password = d.find_window("CloudClientSetL2Pswd", {}, test_support::wait_limit_ms());
        seen = password != 0;
        if (password) d.close(password, 2);
    });
    choose(right_click("t1"), "menuFileListItemHide");
    test_support::eventually_on_ui([&] { return seen.load(); });
    user.join();
    EXPECT_TRUE(seen);
    // Closing the password window must leave no hide request behind.
    ASSERT_TRUE(main_ui_test::requests_settled(orlo));
    EXPECT_TRUE(sent(orlo_core_msg::hide_items).empty());

    // With a password: the three rows go into the private area, which is not
    // shown, so they leave the list and the total.
    Json::Value has;
    // Tells the window a password now exists, which the next hide relies on.
    has["msg"] = main_window_msg::has_l2_pswd;
    msg_routine_server::instance()->push_message(main_window_msg::routing_name, json_write_styled(has));
    ASSERT_TRUE(test_support::eventually_on_ui([&] { return window->user_has_l2_pswd(); }));
    const std::string question = choose_and_answer(right_click("t1"), "menuFileListItemHide", 1);
    EXPECT_EQ(question, "<f 2><c #333333>确定将文件加密隐藏？</c></f>");
    // t1, t3 and fb become hidden, leaving lock, fa and t2, three rows.
    ASSERT_TRUE(rows_show({"lock", "fa", "t2"}));
    EXPECT_TRUE(count_shows("共3项")) << count_text();
    const Json::Value request = sent(orlo_core_msg::hide_items).at(0);
    EXPECT_EQ(request["param"]["hidden"], 1);
    EXPECT_EQ(request["user_data"]["hidden"], 1);
    // In id order, h1 joins the three items hidden by the request.
    EXPECT_EQ(tree.where([](const node& n) { return n.hidden; }),
              (std::vector<std::string>{"fb", "h1", "t1", "t3"}));

    // Shown private area: show takes the mark off and the row stays.
    tree.show_hidden = true;
    Json::Value show;
    show["msg"] = main_window_msg::show_private;
    show["param"]["hidden"] = true;
    msg_routine_server::instance()->push_message(main_window_msg::routing_name, json_write_styled(show));
    ASSERT_TRUE(rows_show({"lock", "fa", "fb", "t1", "t2", "t3", "h1"}));
    uikit::menu* menu = right_click("h1");
    ASSERT_NE(menu, nullptr);
    // A hidden row's menu offers show in place of hide.
    EXPECT_FALSE(menu->find_item("menuFileListItemHide")->visible());
    EXPECT_TRUE(menu->find_item("menuFileListItemShow")->visible());
    choose_and_answer(menu, "menuFileListItemShow", 1);
    // Showing keeps the row: only its hidden attribute and label change, and the count stays
    // seven.
    ASSERT_TRUE(test_support::eventually_on_ui(
        [&] { return list->row("h1")->custom_attribute("hidden") == "false"; }));
    EXPECT_FALSE(list->row("h1")->find("labelFileHidden")->visible());
    EXPECT_TRUE(count_shows("共7项")) << count_text();
}

TEST_F(operations_test, favourites_mark_rows_and_leave_only_their_own_view) {
    open_window();
    // t1 is not a favourite, so only adding is offered.
    uikit::menu* menu = right_click("t1");
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(menu->find_item("menuFileListItemAddFavorite")->visible());
    EXPECT_FALSE(menu->find_item("menuFileListItemRemoveFavorite")->visible());
    choose(menu, "menuFileListItemAddFavorite");
    ASSERT_TRUE(test_support::eventually_on_ui(
        [&] { return list->row("t1")->find("labelFileFavorite")->visible(); }));
    EXPECT_EQ(list->row("t1")->custom_attribute("collect"), "true");

    // Removing a favourite in the folder view takes its star, not the row,
    // and the total stays.
    // The reply takes the star, then empties the selection the right click made.
    choose(right_click("t2"), "menuFileListItemRemoveFavorite");
    ASSERT_TRUE(test_support::eventually_on_ui(
        [&] { return !list->row("t2")->find("labelFileFavorite")->visible(); }));
    // The folder view keeps the row, so the count stays six.
    EXPECT_TRUE(count_shows("共6项")) << count_text();

    // A special folder: its right click empties the selection, and its menu
    // acts on the row the menu context names.
    select_rows({"t3"});
    menu = right_click("lock");
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->skin_file(), "NormalFileItemMenu_1.xml");
    EXPECT_EQ(uikit::menu_context(), "lock");
    // The right click on lock cleared the earlier selection of t3.
    EXPECT_TRUE(window->selected_items_copy().empty());
    EXPECT_EQ(count_text(), "共6项");
    choose(menu, "menuFileListItemAddFavorite");
    // This is the third favourite request: adding t1, removing t2, then adding lock.
    ASSERT_TRUE(
        test_support::eventually_on_ui([&] { return sent(orlo_core_msg::favorite_items).size() == 3; }));
    const Json::Value request = sent(orlo_core_msg::favorite_items).back();
    EXPECT_EQ(request["param"]["folders"], ids({"lock"}));
    // The folder goes in "folders", and "files" is sent as an empty array rather than left out.
    EXPECT_EQ(request["param"]["files"], Json::Value(Json::arrayValue));

    // In the favourites view the row goes and the total with it.
    show_view("optionFavorite", {"t1", "lock"});
    ASSERT_TRUE(test_support::eventually_on_ui([&] { return count_text() == "共2项"; }));
    menu = right_click("t1");
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->skin_file(), "FavoriteFileItemMenu.xml");
    choose(menu, "menuFileListItemRemoveFavorite");
    ASSERT_TRUE(rows_show({"lock"}));
    EXPECT_TRUE(count_shows("共1项")) << count_text();
}

TEST_F(operations_test, the_recycle_bin_deletes_restores_and_empties) {
    open_window();
    // Only the two recycled items are listed.
    show_view("optionRecycle", {"old", "old2"});
    // Without a selection only emptying and refreshing are offered.
    uikit::menu* menu = right_click_list();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->skin_file(), "RecycleFileListMenu.xml");
    EXPECT_TRUE(menu->find_item("menuClearRecycle")->enabled());
    EXPECT_FALSE(menu->find_item("menuDeleteRecycleItem")->enabled());
    menu->dismiss();

    menu = right_click("old");
    ASSERT_NE(menu, nullptr);
    // Right-clicking an unselected row selects it alone, which turns emptying the bin off.
    EXPECT_EQ(window->selected_items_copy().size(), 1u);
    EXPECT_FALSE(menu->find_item("menuClearRecycle")->enabled());
    const std::string question = choose_and_answer(menu, "menuDeleteRecycleItem", 1);
    EXPECT_EQ(question,
              "<f 2><c #333333>确定要彻底删除文件（夹）吗？\r\n彻底删除文件（夹）后将无法找回！</c></f>");
    ASSERT_TRUE(rows_show({"old2"}));
    EXPECT_TRUE(count_shows("共1项")) << count_text();
    // The tree erased the item on the permanent delete.
    EXPECT_EQ(tree.items.count("old"), 0u);

    // A restore reply (the picker posts the request) takes the row away.
    Json::Value restored;
    restored["msg"] = orlo_core_msg::recovery_recycle_items_response;
    restored["sender"] = orlo_core_msg::routing_name;
    restored["param"] = ok();
    restored["user_data"]["files"].append(Json::Value(Json::objectValue))["res_id"] = "old2";
    msg_routine_server::instance()->push_message(main_window_msg::routing_name, json_write_styled(restored));
    ASSERT_TRUE(rows_show({}));

    {
        std::lock_guard guard(tree.lock);
        tree.items["old2"].recycled = false;
        tree.items["old3"] = {"old3.doc", false, "root", 0, false, false, true};
    }
    window->send_notify(window->find_control("btnPathRefresh"), "click");
    ASSERT_TRUE(rows_show({"old3"}));
    // Emptying erases every recycled item, so the list ends up empty.
    EXPECT_EQ(choose_and_answer(right_click_list(), "menuClearRecycle", 1),
              "<f 2><c #333333>确定要清空回收站吗？\r\n清空后文件将无法找回！</c></f>");
    ASSERT_TRUE(rows_show({}));
    // The clear request carries no param at all.
    EXPECT_FALSE(sent(orlo_core_msg::clear_recycle).at(0).isMember("param"));
}

TEST_F(operations_test, history_replies_count_only_in_the_history_view) {
    open_window();
    // t3 is the only viewed item.
    show_view("optionHistory", {"t3"});
    choose(right_click("t3"), "menuDeleteHistoryItem");
    ASSERT_TRUE(rows_show({}));
    // The request names the row the menu was opened on.
    EXPECT_EQ(sent(orlo_core_msg::delete_history_items).at(0)["param"]["files"], ids({"t3"}));

    // The same reply while the folder view is shown changes nothing there.
    show_view("optionAll",
              tree.where([](const node& n) { return n.parent == "root" && !n.recycled && !n.hidden; }));
    Json::Value late;
    late["msg"] = orlo_core_msg::delete_history_items_response;
    late["sender"] = orlo_core_msg::routing_name;
    late["param"] = ok();
    late["user_data"]["files"].append(Json::Value(Json::objectValue))["res_id"] = "t3";
    msg_routine_server::instance()->push_message(main_window_msg::routing_name, json_write_styled(late));
    ASSERT_TRUE(main_ui_test::window_took_everything_queued());
    EXPECT_NE(list->row("t3"), nullptr);
    EXPECT_EQ(count_text(), "共6项");
}

// The history's list menu acts on the selection the user sees: opening and
// properties for one selected row, nothing for the row of an earlier menu.
TEST_F(operations_test, the_history_list_menu_acts_on_the_selected_row) {
    open_window();
    show_view("optionHistory", {"t3"});
    right_click("t3")->dismiss();  // an item menu names t3 and selects it
    select_rows({"t3"});           // the user unchecks it again
    ASSERT_TRUE(window->selected_items_copy().empty());
    uikit::menu* menu = right_click_list();
    ASSERT_NE(menu, nullptr);
    // With nothing selected, the row commands are off even though an earlier menu named t3.
    EXPECT_FALSE(menu->find_item("menuHistoryListItemOpen")->enabled());
    EXPECT_FALSE(menu->find_item("menuHistoryListItemProfile")->enabled());
    EXPECT_TRUE(menu->find_item("menuClearHistory")->enabled());
    menu->dismiss();

    // The second toggle checks t3 again, so one row is now selected.
    select_rows({"t3"});
    menu = right_click_list();
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(menu->find_item("menuHistoryListItemOpen")->enabled());
    EXPECT_TRUE(menu->find_item("menuHistoryListItemProfile")->enabled());
    choose(menu, "menuHistoryListItemProfile");
    ASSERT_TRUE(
        test_support::eventually_on_ui([&] { return !sent(orlo_core_msg::get_resource_info).empty(); }));
    // The properties request names the selected row.
    EXPECT_EQ(sent(orlo_core_msg::get_resource_info)[0]["param"]["res_id"], "t3");
}

// A double click opens what can be opened and says why the rest cannot.
TEST_F(operations_test, double_clicks_say_what_cannot_be_opened) {
    open_window();
    // t1 is a text file the client does not preview, so double-clicking it shows a notice box
    // instead.
    const std::string not_previewed =
        act_and_answer([&] { window->send_notify(list->row("t1"), "itemdbclick"); }, 1);
    EXPECT_EQ(
        not_previewed,
        "当前客户端版本暂不支持此文件预览，攻城狮正努力开发中，请先使用电脑网页端或手机app端进行预览！");

    // Finished transfers whose local file went away since.
    resource_item downloaded;
    downloaded.res_id = "dl-gone";
    downloaded.res_name = "gone.bin";
    downloaded.res_type = "file";
    // Both finished rows point at a path under home that does not exist.
    downloaded.res_local_path = home + "/nowhere";
    downloaded.task_type = "download";
    downloaded.task_status = "completed";
    window->add_download_finished_row(downloaded);
    resource_item uploaded = downloaded;
    uploaded.res_id = "up-gone";
    uploaded.res_local_path = home + "/nowhere/sent.bin";
    uploaded.task_type = "upload";
    window->add_upload_finished_row(uploaded);
    for (const auto& [list_name, id] : {std::pair<const char*, const char*>{"downloadFinishList", "dl-gone"},
                                        {"uploadFinishList", "up-gone"}}) {
        // Labels each failure with the list it came from.
        SCOPED_TRACE(list_name);
        auto* finished = window->find<uikit::list>(list_name);
        ASSERT_NE(finished, nullptr);
        ASSERT_TRUE(test_support::eventually_on_ui([&] { return finished->row(id) != nullptr; }));
        const std::string gone =
            act_and_answer([&] { window->send_notify(finished->row(id), "itemdbclick"); }, 1);
        EXPECT_EQ(gone, "<f 2><c #333333>本地文件（夹）已修改或已删除！</c></f>");
    }
}

TEST_F(operations_test, refusals_show_the_service_words_as_written) {
    open_window();
    // The refusal text contains markup-like characters, which the failure box must show as plain
    // text.
    tree.faults[orlo_core_msg::delete_items] = {"30500", "<c #FF0000>删除</c>失败{b}"};
    select_rows({"t1"});
    const std::string question = choose_and_answer(right_click("t1"), "menuFileListItemDelete", 1);
    const std::string shown = answer_box(question);
    // Parsing the box's markup gives back the service's words unchanged, so their tags and braces
    // were shown as text, not applied.
    EXPECT_EQ(uikit::parse_markup(shown).plain(), "<c #FF0000>删除</c>失败{b}");
    // A refused delete leaves the row in place.
    EXPECT_NE(list->row("t1"), nullptr);

    // A "follow_location" without a folder does nothing; with one it opens it.
    Json::Value follow;
    follow["msg"] = main_window_msg::follow_location;
    follow["param"]["parent_id"] = "";
    msg_routine_server::instance()->push_message(main_window_msg::routing_name, json_write_styled(follow));
    // An empty folder id leaves the current folder at root.
    ASSERT_TRUE(main_ui_test::window_took_everything_queued());
    EXPECT_EQ(window->get_current_folder_id(), "root");
    follow["param"]["parent_id"] = "fa";
    msg_routine_server::instance()->push_message(main_window_msg::routing_name, json_write_styled(follow));
    ASSERT_TRUE(rows_show({"in-a"}));
}

TEST_F(operations_test, right_clicks_set_the_selection_before_the_menu) {
    open_window();
    // Nothing has been copied in this test, so paste stays off below.
    select_rows({"t1", "t2", "t3"});
    // Inside the selection: it stays, rename and properties are off.
    uikit::menu* menu = right_click("t2");
    ASSERT_NE(menu, nullptr);
    // With several rows selected, rename and properties are off.
    EXPECT_EQ(window->selected_items_copy().size(), 3u);
    EXPECT_FALSE(menu->find_item("menuFileListItemRename")->enabled());
    EXPECT_FALSE(menu->find_item("menuFileListItemProfile")->enabled());
    EXPECT_FALSE(menu->find_item("menuFileListItemPaste")->enabled());
    menu->dismiss();
    // Outside it: only the clicked row is selected.
    menu = right_click("fa");
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(window->selected_items_copy().size(), 1u);
    // The count now starts with the selection, one row.
    EXPECT_EQ(count_text(), "已选择1项，共6项");
    EXPECT_TRUE(dynamic_cast<uikit::option*>(list->row("fa")->find("checkboxSelectItem"))->selected());
    EXPECT_FALSE(dynamic_cast<uikit::option*>(list->row("t1")->find("checkboxSelectItem"))->selected());
    EXPECT_TRUE(menu->find_item("menuFileListItemRename")->enabled());
    EXPECT_EQ(uikit::menu_context(), "fa");
    // Properties of the context row.
    choose(menu, "menuFileListItemProfile");
    ASSERT_TRUE(
        test_support::eventually_on_ui([&] { return !sent(orlo_core_msg::get_resource_info).empty(); }));
    EXPECT_EQ(sent(orlo_core_msg::get_resource_info)[0]["param"]["res_id"], "fa");
    // A folder row is requested with res_type "folder".
    EXPECT_EQ(sent(orlo_core_msg::get_resource_info)[0]["param"]["res_type"], "folder");

    // Rename opens the name editor of the context row.
    choose(right_click("t1"), "menuFileListItemRename");
    EXPECT_TRUE(
        test_support::eventually_on_ui([&] { return list->row("t1")->find("editFileName")->visible(); }));

    // A list menu sets its own context, so a row command finds no row.
    right_click_list()->dismiss();
    EXPECT_EQ(uikit::menu_context(), "fileList");

    // A transfer row's right click empties the file list's selection and
    // opens no menu.
    select_rows({"t1", "t3"});
    resource_item task;
    task.res_id = "dl1";
    task.res_name = "dl.bin";
    task.res_type = "file";
    task.task_type = "download";
    task.task_status = "waiting";
    // A waiting download row is added to the downloading list.
    ASSERT_TRUE(window->add_download_row(task));
    auto* downloads = window->find<uikit::list>("downloadingList");
    ASSERT_NE(downloads, nullptr);
    ASSERT_TRUE(test_support::eventually_on_ui([&] { return downloads->row("dl1") != nullptr; }));
    window->send_notify(downloads->row("dl1"), "itemrclick");
    uikit::pump_pending();
    // No menu opens for a transfer row, and the file list's checks and selection text are cleared.
    EXPECT_EQ(uikit::menu::current(), nullptr);
    EXPECT_TRUE(window->selected_items_copy().empty());
    EXPECT_FALSE(dynamic_cast<uikit::option*>(list->row("t1")->find("checkboxSelectItem"))->selected());
    EXPECT_EQ(count_text(), "共6项");
}

}  // namespace

TEST_F(operations_test, open_from_a_folders_menu_opens_it_as_its_name_does) {
    open_window();
    // Opening a folder from its menu opens it just as clicking its name does, so only its child is
    // listed and fa becomes the current folder.
    choose(right_click("fa"), "menuFileListItemOpen");
    ASSERT_TRUE(rows_show({"in-a"}));
    EXPECT_EQ(window->browser_state().current_folder_id, "fa");
}
