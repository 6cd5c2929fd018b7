// The remote browser of the main window on the headless host, against a
// scripted "orlo_core" that serves a small tree page by page: rows, paging,
// the path bar and history, late and reordered pages, selection, sorting and
// the other views.
#include "../ui_run.h"
#include "main/file_list_sort.h"
#include "main/resource_item.h"
#include "messages/main_window.h"
#include "messages/mini_file_downloader.h"
#include "messages/orlo_core.h"
#include "messages/sort_window.h"
#include "messages/transmission_tasks_manager.h"
#include "messages/upload_controller.h"
#include "runtime/file_helpers.h"
#include "runtime/json_helpers.h"
#include "runtime/settings.h"
#include "uikit/app.h"
#include "uikit/automation.h"
#include "uikit/button.h"
#include "uikit/container.h"
#include "uikit/image.h"
#include "uikit/menu.h"
#include "uikit/tooltip.h"
#include "window_suite.h"

#include <cairo.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace {

// Names collate in the user's locale; these tests are a Chinese desktop's,
// whatever the machine they run on.
const int chinese_desktop = setenv("LC_ALL", "zh_CN.UTF-8", 1);

}  // namespace

namespace {

constexpr int64_t user_id = 4343;

Json::Value user() {
    Json::Value u;
    u["userId"] = Json::Int64(user_id);
    u["nickName"] = "浏览者";
    u["rootDirId"] = "root";
    return u;
}

Json::Value item(const std::string& id, const std::string& name, bool folder, int64_t size = 0,
                 const std::string& time = "2024-01-01 00:00:00", int dir_type = 0) {
    Json::Value v;
    v["resourceId"] = id;
    v["name"] = name;
    v["resourceType"] = folder ? 1 : 2;
    v["dirType"] = dir_type;
    v["size"] = Json::Int64(size);
    v["updateTime"] = time;
    v["hidden"] = 0;
    v["collect"] = 0;
    if (!folder) v["extName"] = file_extension(name);
    return v;
}

// The remote tree: folders with their items and crumbs, views by name.
struct fake_service {
    std::mutex lock;
    std::map<std::string, std::vector<Json::Value>> listings;  // folder id or view name -> items
    std::map<std::string, std::vector<std::pair<std::string, std::string>>>
        crumbs;  // (name, id), shown first
    // Listings ("f-a", or "root#2" for one page) whose answers wait until
    // released, the requests waiting so, and the held answers sent.
    std::set<std::string> held;
    std::map<std::string, int> waiting, late_answers;
    std::map<std::string, std::string> refused;  // listing -> the code the service answers for it
    // Held pages whose answers say what the listing held when they were asked
    // for: an answer that was on its way while the listing changed.
    std::set<std::string> answered_early;
    std::condition_variable released;
    std::atomic<int> reverse_flush{0};

    Json::Value page(const std::string& key, int page_no, bool with_crumbs) {
        std::lock_guard guard(lock);
        const auto& all = listings[key];
        const int total = static_cast<int>(all.size());
        Json::Value data;
        data["totalCount"] = total;
        data["totalPageCount"] = (total + 49) / 50;
        data["currentPage"] = page_no;
        data["data"] = Json::Value(Json::arrayValue);
        for (int i = (page_no - 1) * 50; i < std::min(total, page_no * 50); ++i) data["data"].append(all[i]);
        if (with_crumbs) {
            data["crumbs"] = Json::Value(Json::arrayValue);
            for (const auto& [name, id] : crumbs[key]) {
                Json::Value c;
                c["name"] = name;
                c["dirId"] = id;
                data["crumbs"].append(c);
            }
        }
        return data;
    }
    int pages(const std::string& key) {
        std::lock_guard guard(lock);
        return std::max<int>(1, static_cast<int>((listings[key].size() + 49) / 50));
    }
    // Waits while the listing or its page is held; true when it was.
    bool wait_while_held(const std::string& key, const std::string& page_key) {
        std::unique_lock guard(lock);
        if (!held.count(key) && !held.count(page_key)) return false;
        ++waiting[key];
        released.wait(guard, [&] { return !held.count(key) && !held.count(page_key); });
        return true;
    }
    void hold(const std::string& key) {
        std::lock_guard guard(lock);
        held.insert(key);
    }
    void release(const std::string& key) {
        {
            std::lock_guard guard(lock);
            held.erase(key);
        }
        released.notify_all();
    }
    int count(std::map<std::string, int>& counts, const std::string& key) {
        std::lock_guard guard(lock);
        return counts[key];
    }
    bool contains(const std::set<std::string>& keys, const std::string& key) {
        std::lock_guard guard(lock);
        return keys.count(key) != 0;
    }
};

std::string listing_key(const std::string& msg, const Json::Value& param) {
    if (msg.find("remote_files_by_type") != std::string::npos)
        return "type:" + std::to_string(json_get_int64("type", param));
    if (msg.find("remote_files") != std::string::npos) return json_get_string(param, "parent_id");
    if (msg.find("favorite") != std::string::npos) return "favorite";
    if (msg.find("recycle") != std::string::npos) return "recycle";
    if (msg.find("history") != std::string::npos) return "history";
    if (msg == orlo_core_msg::search_resource) return "search:" + json_get_string(param, "name");
    return {};
}

void push_reply(const std::string& msg, const Json::Value& param, const Json::Value& user_data) {
    Json::Value reply;
    reply["msg"] = msg + "_response";
    reply["param"] = param;
    reply["sender"] = orlo_core_msg::routing_name;
    reply["user_data"] = user_data;
    msg_routine_server::instance()->push_message(main_window_msg::routing_name, json_write_styled(reply));
}

class browser_test : public main_ui_test::window_suite {
protected:
    static void SetUpTestSuite() { start_suite("veltra_ui_browser"); }

    void SetUp() override {
        main_ui_test::fresh_user_data(home, user_id);
        std::vector<Json::Value> root;
        root.push_back(item("f-a", "A 文件夹", true, 0, "2024-03-01 10:00:00"));
        root.push_back(item("f-b", "B 文件夹", true, 0, "2024-03-02 10:00:00"));
        for (int i = 0; i < 120; ++i)
            root.push_back(item(
                "r" + std::to_string(i), "file" + std::to_string(i) + ".txt", false, 1000 + i,
                "2024-02-01 10:" + std::string(i % 60 < 10 ? "0" : "") + std::to_string(i % 60) + ":00"));
        service.listings["root"] = root;
        service.crumbs["root"] = {{"全部文件", "root"}};
        std::vector<Json::Value> a;
        for (int i = 0; i < 70; ++i)
            a.push_back(item("a" + std::to_string(i), "a" + std::to_string(i) + ".doc", false));
        service.listings["f-a"] = a;
        service.crumbs["f-a"] = {{"A 文件夹", "f-a"}, {"全部文件", "root"}};
        service.listings["f-b"] = {item("b0", "b0.txt", false), item("b1", "b1.txt", false)};
        service.crumbs["f-b"] = {{"B 文件夹", "f-b"}, {"全部文件", "root"}};
    }

    std::optional<Json::Value> answer(const Json::Value& m) {
        const std::string msg = json_get_string(m, "msg");
        const Json::Value param = json_get_object("param", m);
        Json::Value reply;
        reply["msg"] = msg + "_response";
        reply["user_data"] = m["user_data"];
        if (msg == orlo_core_msg::check_user_l2) {
            reply["param"] = ok(Json::Value(Json::objectValue));
            return reply;
        }
        const std::string key = listing_key(msg, param);
        if (key.empty()) return std::nullopt;
        {
            std::lock_guard guard(service.lock);
            if (auto r = service.refused.find(key); r != service.refused.end()) {
                reply["param"]["code"] = r->second;
                reply["param"]["msg"] = "拒绝" + r->second;
                return reply;
            }
        }
        const int page = static_cast<int>(json_get_int64("page", param));
        const std::string page_key = key + "#" + std::to_string(page);
        const bool folder =
            msg.find("remote_files") != std::string::npos && msg.find("by_type") == std::string::npos;
        std::optional<Json::Value> early;
        if (service.contains(service.answered_early, page_key)) early = service.page(key, page, folder);
        const bool late = service.wait_while_held(key, page_key);
        if (msg.rfind("flush_", 0) == 0) {
            // One reply per page; in reverse when asked, so both router threads
            // of the window see them out of order.
            const int n = service.pages(key);
            for (int i = 0; i < n; ++i) {
                const int p = service.reverse_flush ? n - i : i + 1;
                push_reply(msg, ok(service.page(key, p, folder)), m["user_data"]);
            }
            return std::nullopt;
        }
        reply["param"] = ok(early ? *early : service.page(key, page, folder));
        if (!late) return reply;
        // Counted once it is on its way.
        push_reply(msg, reply["param"], m["user_data"]);
        std::lock_guard guard(service.lock);
        ++service.late_answers[key];
        return std::nullopt;
    }

    void open_window() {
        window = main_ui_test::open_main_window(user());
        ASSERT_NE(window, nullptr);
        list = window->find<uikit::list>("fileList");
        ASSERT_NE(list, nullptr);
    }
    void TearDown() override {
        {
            std::lock_guard guard(service.lock);
            service.held.clear();  // a failed case leaves no answer waiting
        }
        service.released.notify_all();
        main_ui_test::close_main_window(window);
    }

    std::vector<std::string> row_names() {
        std::vector<std::string> out;
        for (std::size_t i = 0; i < list->count(); ++i) out.push_back(list->item_at(i)->name());
        return out;
    }
    bool rows_are(std::size_t n) {
        return test_support::eventually_on_ui([&] { return list->count() == n; });
    }
    // The rows, the count text and the look a fully applied page leaves: the
    // look is switched after the count is written.
    bool settled(std::size_t n, const std::string& count_text) {
        return test_support::eventually_on_ui([&] {
            return list->count() == n && window->find_control("totalItemText", 0)->text() == count_text &&
                   window->find_control("layoutFileListEmpty", 0)->visible() == (n == 0) &&
                   !window->find_control("layoutFileListLoading", 0)->visible();
        });
    }
    std::vector<Json::Value> sent(const std::string& msg) { return main_ui_test::received_named(orlo, msg); }
    // A wheel turn at the end of the list, as the user asks for more.
    void wheel_at_end() {
        uikit::invoke([&] {
            list->set_scroll_pos({0, list->scroll_range().height});
            window->send_notify(list, "scroolwheel", 1);
        });
    }
    void click(const std::string& name) {
        uikit::control* c = window->find_control(name, 0);
        ASSERT_NE(c, nullptr) << name;
        uikit::invoke([&] { c->activate(); });
    }
    void click_row_part(const std::string& row, const char* part) {
        uikit::control* c = list->row(row) ? list->row(row)->find(part) : nullptr;
        ASSERT_NE(c, nullptr) << row << "/" << part;
        uikit::invoke([&] { window->send_notify(c, "click"); });
    }
    std::vector<std::string> path_buttons() {
        std::vector<std::string> out;
        auto* bar = window->find<uikit::container>("layoutFilePath", 0);
        for (std::size_t i = 0; bar && i < bar->count(); ++i) out.push_back(bar->item_at(i)->text());
        return out;
    }

    fake_service service;
    scripted_component orlo{orlo_core_msg::routing_name, [this](const Json::Value& m) { return answer(m); }};
    // Thumbnails arrive as small pictures of a colour of their own, landscape
    // unless the address asks for a tall one. While pictures are held the
    // requests wait for the test to deliver them.
    static std::optional<Json::Value> deliver_picture(const Json::Value& m) {
        const Json::Value param = json_get_object("param", m);
        const std::string path = json_get_string(param, "save_full_path");
        const bool tall = json_get_string(param, "download_url").find("tall") != std::string::npos;
        auto picture = tall ? uikit::image::blank(32, 48) : uikit::image::blank(48, 32);
        cairo_t* cr = cairo_create(picture->surface());
        const std::size_t h = std::hash<std::string>{}(path);
        cairo_set_source_rgb(cr, (h % 200) / 255.0, ((h >> 8) % 200) / 255.0,
                             ((h >> 16) % 200) / 255.0 + 0.2);
        cairo_paint(cr);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_arc(cr, 34, 10, 5, 0, 6.3);
        cairo_fill(cr);
        cairo_destroy(cr);
        // Put in place whole, as the real downloader does.
        const std::string temp = path + ".part-" + std::to_string(h);
        if (!picture->save_png(temp) || std::rename(temp.c_str(), path.c_str()) != 0) return std::nullopt;
        Json::Value reply;
        reply["msg"] = mini_file_downloader_msg::download_file_response;
        reply["param"] = ok(param);
        reply["user_data"] = m["user_data"];
        reply["sender"] = mini_file_downloader_msg::routing_name;
        return reply;
    }
    std::atomic<bool> hold_pictures{false};
    scripted_component downloader{
        mini_file_downloader_msg::routing_name, [this](const Json::Value& m) -> std::optional<Json::Value> {
            if (hold_pictures || json_get_string(m, "msg") != mini_file_downloader_msg::download_file)
                return std::nullopt;
            return deliver_picture(m);
        }};
    // The pictures asked for, once every request sent before now has arrived.
    std::vector<Json::Value> pictures_asked() {
        static std::atomic<int> markers{0};
        const std::string marker = "marker" + std::to_string(++markers);
        Json::Value m;
        m["msg"] = marker;
        msg_routine_server::instance()->push_message(mini_file_downloader_msg::routing_name,
                                                     json_write_styled(m));
        std::vector<Json::Value> asked;
        test_support::eventually_on_ui([&] {
            asked.clear();
            bool marked = false;
            for (const Json::Value& r : downloader.received()) {
                if (json_get_string(r, "msg") == mini_file_downloader_msg::download_file) asked.push_back(r);
                if (json_get_string(r, "msg") == marker) marked = true;
            }
            return marked;
        });
        return asked;
    }
    main_ui_test::other_components others;
    std::unique_ptr<main_window> window;
    uikit::list* list = nullptr;
};

TEST_F(browser_test, a_folder_loads_page_by_page_with_its_path_and_history) {
    open_window();
    ASSERT_TRUE(settled(50, "共122项"));
    const auto first = sent(orlo_core_msg::enum_remote_files);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0]["param"]["parent_id"], "root");
    EXPECT_EQ(first[0]["param"]["order"], "updateTime");
    EXPECT_EQ(first[0]["param"]["desc"], 1);
    EXPECT_EQ(first[0]["user_data"]["parent_id"], "root");
    EXPECT_EQ(first[0]["user_data"]["type"], "all");

    // Folders first, then files newest first.
    EXPECT_EQ(list->item_at(0)->name(), "f-b");
    EXPECT_EQ(list->item_at(1)->name(), "f-a");
    uikit::control* folder = list->row("f-a");
    EXPECT_EQ(folder->find("textFileSize")->text(), "-");
    EXPECT_EQ(folder->custom_attribute("res_ext"), "folder");
    EXPECT_TRUE(folder->find("btnFileName")->mouse_enabled());
    uikit::control* file = list->item_at(2);
    EXPECT_FALSE(file->find("btnFileName")->mouse_enabled());
    EXPECT_NE(file->find("labelFileExt")->bk_image().find("TxtType"), std::string::npos);
    EXPECT_EQ(window->find_control("totalItemText")->text(), "共122项");
    EXPECT_EQ(path_buttons(), std::vector<std::string>{"全部文件 ＞ "});

    wheel_at_end();
    ASSERT_TRUE(rows_are(100));
    wheel_at_end();
    ASSERT_TRUE(rows_are(122));
    wheel_at_end();  // the last page: nothing more to ask for
    ASSERT_TRUE(main_ui_test::requests_settled(orlo));
    EXPECT_EQ(sent(orlo_core_msg::enum_remote_files).size(), 3u);
    const auto names = row_names();
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), 122u) << "no row twice";

    // Into a folder, back and forward.
    click_row_part("f-a", "btnFileName");
    ASSERT_TRUE(test_support::eventually_on_ui(
        [&] { return list->row("a0") && list->row("a0")->custom_attribute("res_remote_path") != ""; }));
    ASSERT_TRUE(settled(50, "共70项"));
    EXPECT_EQ(path_buttons(), (std::vector<std::string>{"全部文件 ＞ ", "A 文件夹 ＞ "}));
    EXPECT_EQ(list->row("a0")->custom_attribute("res_remote_path"), "\\A 文件夹");
    EXPECT_EQ(window->browser_state().navigation_history, (std::vector<std::string>{"root", "f-a"}));
    EXPECT_TRUE(window->find_control("btnPathBackward")->enabled());
    EXPECT_FALSE(window->find_control("btnPathForward")->enabled());
    click("btnPathBackward");
    ASSERT_TRUE(test_support::eventually_on_ui([&] { return list->row("f-a") != nullptr; }));
    ASSERT_TRUE(settled(50, "共122项"));
    EXPECT_FALSE(window->find_control("btnPathBackward")->enabled());
    EXPECT_TRUE(window->find_control("btnPathForward")->enabled());
    click("btnPathForward");
    ASSERT_TRUE(test_support::eventually_on_ui([&] { return list->row("a0") != nullptr; }));
    EXPECT_EQ(window->browser_state().navigation_index, 1);
    EXPECT_FALSE(window->find_control("btnPathForward")->enabled());
    // Forward at the end of the history asks for nothing.
    const std::size_t asked = sent(orlo_core_msg::enum_remote_files).size();
    uikit::invoke([&] { window->send_notify(window->find_control("btnPathForward"), "click"); });
    ASSERT_TRUE(main_ui_test::requests_settled(orlo));
    EXPECT_EQ(sent(orlo_core_msg::enum_remote_files).size(), asked);

    // The root's path button goes up.
    click("btnPathItem_root");
    ASSERT_TRUE(test_support::eventually_on_ui([&] { return list->row("f-a") != nullptr; }));
    EXPECT_EQ(window->get_current_folder_id(), "root");
}

TEST_F(browser_test, a_late_page_of_another_folder_leaves_the_shown_rows_alone) {
    open_window();
    ASSERT_TRUE(settled(50, "共122项"));
    // Folder A answers late; the user opens B meanwhile.
    service.hold("f-a");
    click_row_part("f-a", "btnFileName");
    ASSERT_TRUE(test_support::eventually_on_ui([&] { return service.count(service.waiting, "f-a") == 1; }));
    click_row_part("f-b", "btnFileName");
    ASSERT_TRUE(test_support::eventually_on_ui([&] { return list->row("b0") != nullptr; }));
    service.release("f-a");
    ASSERT_TRUE(
        test_support::eventually_on_ui([&] { return service.count(service.late_answers, "f-a") == 1; }));
    ASSERT_TRUE(main_ui_test::window_took_everything_queued());
    EXPECT_EQ(row_names(), (std::vector<std::string>{"b0", "b1"}));
    EXPECT_EQ(window->get_current_folder_id(), "f-b");

    // A slow second page of the root arrives after B was opened.
    click("btnPathItem_root");
    ASSERT_TRUE(test_support::eventually_on_ui([&] { return list->row("f-a") != nullptr; }));
    ASSERT_TRUE(settled(50, "共122项"));
    service.hold("root#2");
    wheel_at_end();
    ASSERT_TRUE(test_support::eventually_on_ui([&] { return service.count(service.waiting, "root") == 1; }));
    click_row_part("f-b", "btnFileName");
    ASSERT_TRUE(test_support::eventually_on_ui([&] { return list->row("b0") != nullptr; }));
    service.release("root#2");
    ASSERT_TRUE(
        test_support::eventually_on_ui([&] { return service.count(service.late_answers, "root") == 1; }));
    ASSERT_TRUE(main_ui_test::window_took_everything_queued());
    EXPECT_EQ(row_names(), (std::vector<std::string>{"b0", "b1"}));
}

TEST_F(browser_test, a_refresh_out_of_order_ends_with_each_row_once) {
    service.reverse_flush = 1;
    open_window();
    ASSERT_TRUE(settled(50, "共122项"));
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        // Marks on the first and the last page tell this round's rows.
        const std::string mark = "round" + std::to_string(round);
        {
            std::lock_guard guard(service.lock);
            for (Json::Value& v : service.listings["root"])
                if (v["resourceId"] == "r0" || v["resourceId"] == "r119") v["name"] = mark + ".txt";
        }
        click("btnPathRefresh");
        ASSERT_TRUE(test_support::eventually_on_ui([&] {
            return list->count() == 122 && list->row("r0") && list->row("r119") &&
                   list->row("r0")->custom_attribute("res_name") == mark + ".txt" &&
                   list->row("r119")->custom_attribute("res_name") == mark + ".txt";
        }));
        // Every page was queued for the window before the last one showed.
        ASSERT_TRUE(main_ui_test::window_took_everything_queued());
        const auto names = row_names();
        EXPECT_EQ(names.size(), 122u);
        EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), 122u);
    }
    EXPECT_EQ(window->browser_state().current_page, 3);
}

}  // namespace

namespace {

TEST_F(browser_test, clicks_select_rows_and_headers_sort_them) {
    std::vector<Json::Value> names;
    for (const char* n : {"file10.txt", "file2.txt", "File1.txt", "文档.txt", "b.txt"})
        names.push_back(item(std::string("s-") + n, n, false, static_cast<int64_t>(std::strlen(n))));
    names.push_back(item("locked", "锁定", true, 0, "2020-01-01 00:00:00", 1));
    service.listings["root"] = names;
    open_window();
    ASSERT_TRUE(settled(6, "共6项"));
    EXPECT_EQ(list->item_at(0)->name(), "locked") << "a special folder stays on top";
    EXPECT_FALSE(list->row("locked")->find("checkboxSelectItem")->visible());

    // Name header: first click name descending (0), second ascending (1).
    uikit::control* header = window->find_control("headerFileName");
    auto header_click = [&](uikit::control* h) {
        uikit::invoke([&] {
            uikit::notification n;
            window->send_notify(h, "headerclick");
        });
    };
    header_click(header);
    ASSERT_TRUE(test_support::eventually_on_ui([&] { return sort_type == 0; }));
    header_click(header);
    ASSERT_TRUE(test_support::eventually_on_ui([&] { return sort_type == 1; }));
    // Names collate as a Chinese desktop has them: Chinese before Latin, numbers by value.
    EXPECT_EQ(row_names(), (std::vector<std::string>{"locked", "s-文档.txt", "s-b.txt", "s-File1.txt",
                                                     "s-file2.txt", "s-file10.txt"}));
    EXPECT_NE(header->bk_image().find("asc.png"), std::string::npos);
    header_click(window->find_control("headerFileSize"));
    ASSERT_TRUE(test_support::eventually_on_ui([&] { return sort_type == 5; }));
    // Largest first; the two of 10 bytes keep their name order.
    EXPECT_EQ(list->item_at(1)->name(), "s-文档.txt") << "largest first";
    EXPECT_EQ(list->item_at(2)->name(), "s-file10.txt") << "largest first";
    EXPECT_NE(window->find_control("headerFileSize")->bk_image().find("desc.png"), std::string::npos);
    EXPECT_EQ(header->bk_image(), "");

    // Click, ctrl click, shift click on the rows as a user does.
    auto press = [&](const std::string& row, unsigned keys) {
        uikit::invoke([&] {
            const uikit::point p = list->row(row)->find("textFileModifyTime")->bounds().center();
            window->input_button(p, true, false, 1, keys);
            window->input_button(p, false, false, 1, keys);
        });
    };
    press(list->item_at(1)->name(), 0);
    EXPECT_EQ(window->selected_items_copy().size(), 1u);
    EXPECT_TRUE(window->find_control("btnDownload")->enabled());
    press(list->item_at(3)->name(), uikit::mod_control);
    EXPECT_EQ(window->selected_items_copy().size(), 2u);
    EXPECT_EQ(window->find_control("totalItemText")->text(), "已选择2项，共6项");
    press(list->item_at(4)->name(), uikit::mod_shift);
    EXPECT_EQ(window->selected_items_copy().size(), 2u) << "rows 3 and 4, from the last anchor";
    press("locked", uikit::mod_control);
    EXPECT_EQ(window->selected_items_copy().size(), 2u) << "a special folder is never selected";

    // Select all takes every ordinary row; again drops them.
    click("checkboxSelectAll");
    EXPECT_EQ(window->selected_items_copy().size(), 5u);
    EXPECT_TRUE(dynamic_cast<uikit::option*>(window->find_control("checkboxSelectAll"))->selected());
    click("checkboxSelectAll");
    EXPECT_TRUE(window->selected_items_copy().empty());
    EXPECT_FALSE(window->find_control("btnDelete")->enabled());
    EXPECT_EQ(window->find_control("totalItemText")->text(), "共6项");
}

// A right press on a row's name is the row's, as anywhere else on the row: the
// row alone is selected and the row's menu opens, for a folder (whose name
// takes the left click itself, to open it) and for a file. The pointer
// resting on either name shows it whole in a tooltip.
TEST_F(browser_test, a_right_press_on_a_name_selects_the_row_and_opens_its_menu) {
    service.listings["root"] = {item("f-a", "A 文件夹", true), item("r0", "file0.txt", false),
                                item("r1", "file1.txt", false)};
    open_window();
    ASSERT_TRUE(settled(3, "共3项"));
    uikit::automation::driver drive;
    for (const char* id : {"f-a", "r1", "r0"}) {
        SCOPED_TRACE(id);
        const std::string name = std::string("fileList/") + id + "/btnFileName";
        // A folder's name takes the pointer itself, a file's leaves it to the list.
        window->ensure_layout();
        const uikit::point at = list->row(id)->find("btnFileName")->bounds().center();
        EXPECT_EQ(drive.control_at(window->id(), at).value_or(""),
                  std::string(id) == "f-a" ? "btnFileName" : "fileList");
        const std::string whole =
            std::string(id) == "f-a" ? "A 文件夹" : std::string("file") + id[1] + ".txt";
        ASSERT_TRUE(drive.hover(window->id(), name));
        EXPECT_TRUE(test_support::eventually_on_ui([&] { return uikit::shown_tooltip() == whole; }))
            << "no tooltip of the name " << whole << "; showing: \"" << uikit::shown_tooltip() << "\"";
        ASSERT_TRUE(drive.click(window->id(), name, 3, false, 0));
        uikit::pump_pending();
        uikit::menu* menu = uikit::menu::current();
        ASSERT_NE(menu, nullptr) << "no menu";
        EXPECT_EQ(menu->skin_file(), "NormalFileItemMenu.xml");
        EXPECT_EQ(uikit::menu_context(), id);
        const auto selected = window->selected_items_copy();
        ASSERT_EQ(selected.size(), 1u);
        EXPECT_EQ(selected.begin()->first, id);
        EXPECT_TRUE(dynamic_cast<uikit::option*>(list->row(id)->find("checkboxSelectItem"))->selected());
        EXPECT_EQ(window->find_control("totalItemText")->text(), "已选择1项，共3项");
        menu->dismiss();
        uikit::pump_pending();
    }
}

// Names are fitted to the name column when their rows come; a sort moves the
// rows and leaves what they show as it was.
TEST_F(browser_test, a_long_name_is_cut_to_its_column_and_stays_cut_through_a_sort) {
    std::string long_name;
    for (int i = 0; i < 60; ++i) long_name += "很长的名字";
    service.listings["root"] = {item("long", long_name + ".txt", false, 1),
                                item("short", "短.txt", false, 2)};
    open_window();
    ASSERT_TRUE(settled(2, "共2项"));
    const int available = window->find_control("headerFileName")->fixed_width() - 96;
    struct shown {
        std::string text;
        int width;
        bool operator==(const shown&) const = default;
    };
    auto name_of = [&](const std::string& id) {
        shown out;
        uikit::invoke([&] {
            uikit::control* button = list->row(id)->find("btnFileName");
            out = {button->text(), button->fixed_width()};
        });
        return out;
    };
    const shown cut = name_of("long");
    ASSERT_GT(cut.text.size(), 3u);
    EXPECT_EQ(cut.text.substr(cut.text.size() - 3), "...");
    EXPECT_EQ(long_name.rfind(cut.text.substr(0, cut.text.size() - 3), 0), 0u);
    EXPECT_EQ(cut.width, available + 4);
    const shown whole = name_of("short");
    EXPECT_EQ(whole.text, "短.txt");
    EXPECT_LT(whole.width, available);

    for (const char* header : {"headerFileSize", "headerFileName", "headerFileName"}) {
        const auto before = row_names();
        uikit::invoke([&] { window->send_notify(window->find_control(header), "headerclick"); });
        ASSERT_TRUE(test_support::eventually_on_ui([&] { return row_names() != before; })) << header;
        EXPECT_EQ(name_of("long"), cut) << header;
        EXPECT_EQ(name_of("short"), whole) << header;
    }
}

TEST_F(browser_test, each_view_asks_for_its_own_pages_and_shows_only_them) {
    service.listings["type:1"] = {item("p1", "p1.png", false)};
    service.listings["favorite"] = {item("fav", "fav.txt", false)};
    service.listings["history"] = {item("seen", "seen.txt", false)};
    Json::Value gone = item("gone", "gone.txt", false);
    gone["leftMills"] = Json::Int64(2LL * 24 * 3600 * 1000 + 5);
    gone.removeMember("extName");
    service.listings["recycle"] = {gone};
    service.listings["search:file1"] = {item("r1", "file1.txt", false)};
    open_window();
    ASSERT_TRUE(settled(50, "共122项"));
    // Forward with nothing ahead and back with nothing behind ask for nothing.
    uikit::invoke([&] {
        window->send_notify(window->find_control("btnPathForward"), "click");
        window->send_notify(window->find_control("btnPathBackward"), "click");
    });

    struct view_case {
        const char* option;
        const char* request;
        std::string row;
        std::vector<std::string> path;
    };
    const view_case cases[] = {
        {"optionImage", orlo_core_msg::enum_remote_files_by_type, "p1", {"全部文件 ＞ ", "图片 ＞ "}},
        {"optionFavorite", orlo_core_msg::enum_remote_favorite, "fav", {"收藏 ＞ "}},
        {"optionHistory", orlo_core_msg::enum_remote_history, "seen", {"最近浏览 ＞ "}},
        {"optionRecycle", orlo_core_msg::enum_remote_recycle, "gone", {"回收站 ＞ "}},
    };
    for (const view_case& c : cases) {
        SCOPED_TRACE(c.option);
        click(c.option);
        ASSERT_TRUE(test_support::eventually_on_ui([&] { return list->count() == 1 && list->row(c.row); }));
        EXPECT_EQ(path_buttons(), c.path);
        const auto asked = sent(c.request);
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0]["user_data"]["show_type"], show_type.load());
    }
    EXPECT_EQ(sent(orlo_core_msg::enum_remote_files_by_type)[0]["param"]["type"], 1);
    EXPECT_EQ(list->row("gone")->find("textFileModifyTime")->text(), "3天");
    EXPECT_EQ(list->row("gone")->custom_attribute("res_ext"), "txt");
    EXPECT_TRUE(window->find_control("layoutRecycleFileControl")->visible());
    EXPECT_EQ(window->find_control("headerFileModifyTime")->text(), "过期时间");

    // A search from the box, then back to the folder.
    uikit::invoke([&] { window->find_control("editSearch")->set_text("file1"); });
    click("btnSearch");
    ASSERT_TRUE(test_support::eventually_on_ui([&] { return list->count() == 1 && list->row("r1"); }));
    EXPECT_EQ(path_buttons(), (std::vector<std::string>{"全部文件 ＞ ", "\"file1\"的搜索结果 ＞ "}));
    EXPECT_EQ(sent(orlo_core_msg::search_resource)[0]["user_data"].getMemberNames(),
              (std::vector<std::string>{"listing_load"}));
    EXPECT_FALSE(window->find_control("btnPathBackward")->enabled());
    click("btnPathItem_root");
    ASSERT_TRUE(test_support::eventually_on_ui([&] { return list->count() == 50 && list->row("f-a"); }));
    EXPECT_EQ(show_type, -1);
    EXPECT_EQ(window->find_control("editSearch")->text(), "") << "the search's words go with it";
    EXPECT_EQ(sent(orlo_core_msg::enum_remote_files).size(), 2u);
    EXPECT_FALSE(window->find_control("layoutRecycleFileControl")->visible());
}

}  // namespace

namespace {

using client_ui_test::keep_rendering;

TEST_F(browser_test, the_views_as_a_user_sees_them) {
    Json::Value hidden_folder = item("f-pics", "图片", true, 0, "2024-05-01 09:30:00");
    Json::Value favourite = item("doc", "年度报告.pdf", false, 3 * 1024 * 1024 + 5000, "2024-05-03 18:20:00");
    favourite["collect"] = 1;
    Json::Value secret = item("secret", "私密笔记.txt", false, 2048, "2024-04-11 08:00:00");
    secret["hidden"] = 1;
    service.listings["root"] = {hidden_folder,
                                item("f-empty", "空文件夹", true, 0, "2024-05-02 11:00:00"),
                                item("f-locked", "保险箱", true, 0, "2024-01-01 00:00:00", 1),
                                favourite,
                                secret,
                                item("song", "晴天.mp3", false, 4 * 1024 * 1024, "2024-03-15 21:45:00"),
                                item("movie", "holiday-2023.mp4", false, 734003200, "2024-02-10 14:00:00"),
                                item("zip", "backup.zip", false, 52428800, "2024-01-20 07:10:00"),
                                item("apk", "tool.apk", false, 12582912, "2023-12-31 23:59:59"),
                                item("code", "main.cpp", false, 3100, "2023-11-02 10:00:00")};
    std::vector<Json::Value> pictures;
    for (int i = 1; i <= 6; ++i) {
        Json::Value p =
            item("pic" + std::to_string(i), "照片" + std::to_string(i) + (i % 2 ? ".png" : ".jpg"), false,
                 200000 + i * 1000, "2024-05-0" + std::to_string(i) + " 12:00:00");
        p["src"] = "https://127.0.0.1:1/media/k/pic" + std::to_string(i);
        pictures.push_back(p);
    }
    service.listings["f-pics"] = pictures;
    service.crumbs["f-pics"] = {{"图片", "f-pics"}, {"全部文件", "root"}};
    service.listings["f-empty"] = {};
    service.crumbs["f-empty"] = {{"空文件夹", "f-empty"}, {"全部文件", "root"}};
    Json::Value gone1 = item("gone1", "旧合同.docx", false, 45000);
    gone1["leftMills"] = Json::Int64(12LL * 24 * 3600 * 1000);
    Json::Value gone2 = item("gone2", "草稿", true);
    gone2["leftMills"] = Json::Int64(3LL * 24 * 3600 * 1000);
    service.listings["recycle"] = {gone1, gone2};

    open_window();
    ASSERT_TRUE(settled(10, "共10项"));
    EXPECT_TRUE(list->row("doc")->find("labelFileFavorite")->visible());
    EXPECT_TRUE(list->row("secret")->find("labelFileHidden")->visible());
    EXPECT_TRUE(list->row("f-locked")->find("hideCheckBox")->visible());
    keep_rendering(*window, "browser_folder.png");

    click_row_part("f-pics", "btnFileName");
    ASSERT_TRUE(settled(6, "共6项"));
    ASSERT_TRUE(test_support::eventually_on_ui([&] {
        for (int i = 1; i <= 6; ++i)
            if (list->row("pic" + std::to_string(i))->find("labelFileExt")->bk_image().find("Cache/Small") ==
                std::string::npos)
                return false;
        return true;
    })) << "every picture shows its thumbnail";
    keep_rendering(*window, "browser_pictures.png");

    // A second visit takes the thumbnails from the cache folder.
    click("btnPathBackward");
    ASSERT_TRUE(settled(10, "共10项"));
    const std::size_t downloads = downloader.received().size();
    click("btnPathForward");
    ASSERT_TRUE(settled(6, "共6项"));
    EXPECT_NE(list->row("pic1")->find("labelFileExt")->bk_image().find("Cache/Small"), std::string::npos);
    EXPECT_EQ(downloader.received().size(), downloads);

    click("btnPathItem_root");
    ASSERT_TRUE(settled(10, "共10项"));
    click_row_part("f-empty", "btnFileName");
    ASSERT_TRUE(settled(0, "共0项"));
    EXPECT_TRUE(window->find_control("layoutFileListEmpty")->visible());
    keep_rendering(*window, "browser_empty_folder.png");

    click("optionRecycle");
    ASSERT_TRUE(settled(2, "共2项"));
    EXPECT_FALSE(window->find_control("layoutFileListEmpty")->visible());
    EXPECT_EQ(list->row("gone1")->find("textFileModifyTime")->text(), "13天");
    keep_rendering(*window, "browser_recycle_bin.png");
}

TEST_F(browser_test, each_picture_is_asked_for_once_and_an_upright_one_leaves_no_file) {
    std::vector<Json::Value> pictures;
    for (const char* id : {"wide1", "wide2", "wide3", "tall1"}) {
        Json::Value p = item(id, std::string(id) + ".png", false, 1000, "2024-05-01 12:00:00");
        p["src"] = std::string("https://127.0.0.1:1/media/") + id;
        pictures.push_back(p);
    }
    service.listings["root"] = pictures;
    hold_pictures = true;
    open_window();
    ASSERT_TRUE(settled(4, "共4项"));
    // Each row of the first page asks once.
    EXPECT_EQ(pictures_asked().size(), 4u);
    // A sort moves the rows before any picture came; none asks again.
    uikit::invoke([&] { window->send_notify(window->find_control("headerFileName"), "headerclick"); });
    ASSERT_EQ(row_names(), (std::vector<std::string>{"wide3", "wide2", "wide1", "tall1"}));
    const std::vector<Json::Value> asked = pictures_asked();
    EXPECT_EQ(asked.size(), 4u) << "a moved row asks again for a picture on its way";

    for (const Json::Value& request : asked)
        if (auto reply = deliver_picture(request))
            msg_routine_server::instance()->push_message(main_window_msg::routing_name,
                                                         json_write_styled(*reply));
    const std::string cache = thumbnail_cache_folder(static_cast<int32_t>(user_id));
    auto thumbnail = [&](const char* row) { return list->row(row)->find("labelFileExt")->bk_image(); };
    ASSERT_TRUE(test_support::eventually_on_ui([&] {
        return thumbnail("wide1").find(cache) != std::string::npos &&
               thumbnail("wide2").find(cache) != std::string::npos &&
               thumbnail("wide3").find(cache) != std::string::npos;
    }));
    // The upright picture is not shown, and its file does not stay.
    ASSERT_TRUE(
        test_support::eventually_on_ui([&] { return !std::filesystem::exists(cache + "/tall1.png"); }));
    EXPECT_EQ(thumbnail("tall1").find(cache), std::string::npos);
    std::set<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(cache))
        files.insert(entry.path().filename());
    EXPECT_EQ(files, (std::set<std::string>{"wide1.png", "wide2.png", "wide3.png"}));
}

// A message to the window as a component sends it.
void post_to_window(const std::string& msg, const Json::Value& param, const std::string& sender) {
    Json::Value m;
    m["msg"] = msg;
    m["param"] = param;
    m["sender"] = sender;
    msg_routine_server::instance()->push_message(main_window_msg::routing_name, json_write_styled(m));
}

TEST_F(browser_test, a_finished_upload_shows_in_its_folder_when_that_folder_is_shown) {
    service.listings["root"] = {item("f-b", "B 文件夹", true), item("x", "x.txt", false)};
    open_window();
    ASSERT_TRUE(settled(2, "共2项"));
    // The upload controller reports an upload of the uploading list as done;
    // the service then lists the new file in the folder it went to.
    auto finish_upload = [&](const std::string& id, const std::string& folder) {
        {
            std::lock_guard guard(service.lock);
            service.listings[folder].push_back(item(id, id + ".txt", false));
        }
        resource_item task;
        task.res_id = id;
        task.res_name = id + ".txt";
        task.res_type = "file";
        task.res_remote_path = folder;
        task.task_type = "upload";
        task.task_status = "active";
        ASSERT_TRUE(window->add_upload_row(task));
        Json::Value done;
        done["resId"] = id;
        Json::Value answer;
        answer["stopped"].append(done);
        post_to_window(upload_controller_msg::query_upload_response, answer,
                       upload_controller_msg::routing_name);
    };

    // Into another folder: the service's pages of it are renewed, the list stays.
    finish_upload("up-b", "f-b");
    ASSERT_TRUE(test_support::eventually_on_ui([&] {
        for (const Json::Value& m : sent(orlo_core_msg::flush_remote_files))
            if (m["param"]["parent_id"] == "f-b") return true;
        return false;
    }));
    // Into the shown folder: its row appears with no action of the user's.
    finish_upload("up-root", "root");
    ASSERT_TRUE(settled(3, "共3项"));
    EXPECT_NE(list->row("up-root"), nullptr);
    const auto names = row_names();
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
              (std::set<std::string>{"f-b", "x", "up-root"}));
    EXPECT_EQ(window->get_current_folder_id(), "root");
    EXPECT_FALSE(window->find_control("layoutFileListLoading")->visible());
    EXPECT_TRUE(test_support::eventually_on_ui([&] {
        return sent(orlo_core_msg::get_user_quota).size() == 2;
    })) << "the quota after each upload";
}

TEST_F(browser_test, auto_flush_reloads_only_the_folder_shown) {
    open_window();
    ASSERT_TRUE(settled(50, "共122项"));
    Json::Value other;
    other["parent_id"] = "f-a";
    post_to_window(main_window_msg::auto_flush_files, other, transmission_tasks_manager_msg::routing_name);
    {
        std::lock_guard guard(service.lock);
        service.listings["root"].push_back(item("made", "made.txt", false, 1, "2030-01-01 00:00:00"));
    }
    Json::Value shown;
    shown["parent_id"] = "root";
    post_to_window(main_window_msg::auto_flush_files, shown, transmission_tasks_manager_msg::routing_name);
    ASSERT_TRUE(test_support::eventually_on_ui([&] { return list->row("made") != nullptr; }));
    // A reload brings back every page the folder has.
    ASSERT_TRUE(settled(123, "共123项"));
    const auto flushes = sent(orlo_core_msg::flush_remote_files);
    ASSERT_EQ(flushes.size(), 1u) << "a folder that is not shown is not reloaded";
    EXPECT_EQ(flushes[0]["param"]["parent_id"], "root");
    EXPECT_EQ(flushes[0]["user_data"]["parent_id"], "root");
}

// A load of the view shown, asked for while an earlier load of that view is
// on its way: however late the earlier answer comes, the list shows what the
// later load found. The root reopened from the path bar is answered as the
// folder was; an upload's reload of it follows, and the reopen's answer comes
// between the reload's request and its answers. Then a search overtaken by
// the next one.
TEST_F(browser_test, an_earlier_loads_late_answer_leaves_the_later_load_shown) {
    open_window();
    ASSERT_TRUE(settled(50, "共122项"));
    service.hold("root#1");
    service.hold("root#0");  // the reload's pages
    {
        std::lock_guard guard(service.lock);
        service.answered_early.insert("root#1");
    }
    click("btnPathItem_root");
    ASSERT_TRUE(test_support::eventually_on_ui([&] { return service.count(service.waiting, "root") == 1; }));
    {
        std::lock_guard guard(service.lock);
        auto& root = service.listings["root"];
        root.insert(root.begin(), item("made", "made.txt", false, 1, "2030-01-01 00:00:00"));
    }
    Json::Value shown;
    shown["parent_id"] = "root";
    post_to_window(main_window_msg::auto_flush_files, shown, transmission_tasks_manager_msg::routing_name);
    ASSERT_TRUE(test_support::eventually_on_ui([&] { return service.count(service.waiting, "root") == 2; }));
    service.release("root#1");
    ASSERT_TRUE(
        test_support::eventually_on_ui([&] { return service.count(service.late_answers, "root") == 1; }));
    ASSERT_TRUE(main_ui_test::window_took_everything_queued());
    service.release("root#0");
    ASSERT_TRUE(settled(123, "共123项"));
    EXPECT_NE(list->row("made"), nullptr);
    const auto names = row_names();
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size()) << "a row listed twice";

    {
        std::lock_guard guard(service.lock);
        service.listings["search:first"] = {item("r1", "file1.txt", false)};
        service.listings["search:second"] = {item("r2", "file2.txt", false), item("r3", "file3.txt", false)};
    }
    service.hold("search:first");
    service.hold("search:second");
    auto search = [&](const char* words) {
        uikit::invoke([&] { window->find_control("editSearch")->set_text(words); });
        click("btnSearch");
    };
    search("first");
    ASSERT_TRUE(
        test_support::eventually_on_ui([&] { return service.count(service.waiting, "search:first") == 1; }));
    search("second");
    ASSERT_TRUE(
        test_support::eventually_on_ui([&] { return service.count(service.waiting, "search:second") == 1; }));
    service.release("search:first");
    ASSERT_TRUE(test_support::eventually_on_ui(
        [&] { return service.count(service.late_answers, "search:first") == 1; }));
    ASSERT_TRUE(main_ui_test::window_took_everything_queued());
    service.release("search:second");
    ASSERT_TRUE(settled(2, "共2项"));
    EXPECT_NE(list->row("r2"), nullptr);
    EXPECT_EQ(list->row("r1"), nullptr);
}

// The sort popup's view choices: each shows its view, also when the option
// of that view is selected already (history and search keep "optionAll"
// selected).
TEST_F(browser_test, the_sort_popups_view_choices_show_their_views) {
    service.listings["history"] = {item("seen", "seen.txt", false)};
    service.listings["favorite"] = {item("fav", "fav.txt", false)};
    service.listings["type:3"] = {item("clip", "clip.mp4", false)};
    open_window();
    ASSERT_TRUE(settled(50, "共122项"));
    auto choose = [&](int code) {
        Json::Value param;
        param["show_type"] = code;
        post_to_window(main_window_msg::ui_change_show_type, param, sort_window_msg::routing_name);
    };
    auto selected = [&](const char* option) {
        return dynamic_cast<uikit::option*>(window->find_control(option))->selected();
    };

    choose(8);
    ASSERT_TRUE(test_support::eventually_on_ui([&] { return list->count() == 1 && list->row("seen"); }));
    EXPECT_TRUE(selected("optionAll"));
    EXPECT_EQ(show_type, 8);
    EXPECT_EQ(sent(orlo_core_msg::enum_remote_history).size(), 1u);

    // "全部" while the recently viewed files are shown: the folder comes back.
    choose(-1);
    ASSERT_TRUE(test_support::eventually_on_ui([&] { return list->count() == 50 && list->row("f-a"); }));
    EXPECT_EQ(show_type, -1);
    EXPECT_EQ(sent(orlo_core_msg::enum_remote_files).size(), 2u);
    EXPECT_EQ(window->get_current_folder_id(), "root");

    choose(3);
    ASSERT_TRUE(test_support::eventually_on_ui([&] { return list->count() == 1 && list->row("clip"); }));
    EXPECT_TRUE(selected("optionVideo"));
    EXPECT_EQ(path_buttons(), (std::vector<std::string>{"全部文件 ＞ ", "视频 ＞ "}));
    choose(9);
    ASSERT_TRUE(test_support::eventually_on_ui([&] { return list->count() == 1 && list->row("fav"); }));
    EXPECT_TRUE(selected("optionFavorite"));
    // "全部" again from a view of its own option.
    choose(-1);
    ASSERT_TRUE(test_support::eventually_on_ui([&] { return list->count() == 50 && list->row("f-a"); }));
    EXPECT_TRUE(selected("optionAll"));
    EXPECT_FALSE(selected("optionFavorite"));
}

std::vector<Json::Value> numbered_files(const std::string& prefix, int n) {
    std::vector<Json::Value> out;
    for (int i = 0; i < n; ++i)
        out.push_back(item(prefix + std::to_string(i), prefix + std::to_string(i) + ".txt", false));
    return out;
}

// The next pages of one listing the window asked for: (key, page).
std::vector<std::pair<std::string, int64_t>> next_pages_asked(const std::vector<Json::Value>& requests) {
    std::vector<std::pair<std::string, int64_t>> out;
    for (const Json::Value& m : requests) {
        const Json::Value param = json_get_object("param", m);
        if (json_get_int64("page", param) > 1)
            out.emplace_back(listing_key(json_get_string(m, "msg"), param), json_get_int64("page", param));
    }
    return out;
}

// A list that ends where the last one ended when the wheel asked for its
// next page still asks for its own at that end.
TEST_F(browser_test, every_list_shown_loads_its_next_page_at_its_end) {
    std::vector<Json::Value> root = numbered_files("r", 60);
    root.push_back(item("f-60", "六十", true, 0, "2030-01-01 00:00:00"));
    service.listings["root"] = root;
    service.crumbs["root"] = {{"全部文件", "root"}};
    service.listings["f-60"] = numbered_files("f", 60);
    service.crumbs["f-60"] = {{"六十", "f-60"}, {"全部文件", "root"}};
    service.listings["type:1"] = numbered_files("p", 60);
    service.listings["favorite"] = numbered_files("s", 60);

    struct view_case {
        const char* what;
        std::function<void()> open;
        const char* request;
        std::string key;
    };
    const view_case cases[] = {
        {"a folder", [&] { click_row_part("f-60", "btnFileName"); }, orlo_core_msg::enum_remote_files,
         "f-60"},
        {"a type", [&] { click("optionImage"); }, orlo_core_msg::enum_remote_files_by_type, "type:1"},
        {"the favourites", [&] { click("optionFavorite"); }, orlo_core_msg::enum_remote_favorite, "favorite"},
    };
    for (const view_case& c : cases) {
        SCOPED_TRACE(c.what);
        open_window();
        ASSERT_TRUE(settled(50, "共61项"));
        wheel_at_end();
        ASSERT_TRUE(settled(61, "共61项"));
        c.open();
        ASSERT_TRUE(settled(50, "共60项"));
        const std::size_t before = sent(c.request).size();
        wheel_at_end();
        ASSERT_TRUE(main_ui_test::requests_settled(orlo));
        const auto asked = next_pages_asked(sent(c.request));
        EXPECT_EQ(sent(c.request).size(), before + 1);
        ASSERT_FALSE(asked.empty());
        EXPECT_EQ(asked.back(), std::make_pair(c.key, int64_t{2}));
        ASSERT_TRUE(settled(60, "共60项"));
        main_ui_test::close_main_window(window);
    }
}

// A folder the service refuses to open leaves the folder shown as it was:
// its next pages, its refresh and its reload after an upload still show.
TEST_F(browser_test, a_refused_open_leaves_the_shown_folder_working) {
    std::vector<Json::Value> root = numbered_files("r", 60);
    root.insert(root.begin(), item("f-no", "打不开", true, 0, "2030-01-01 00:00:00"));
    const char* codes[] = {"30603", "10500", "60000", "50010"};
    for (const char* code : codes) {
        SCOPED_TRACE(code);
        {
            std::lock_guard guard(service.lock);
            service.listings["root"] = root;
            service.refused["f-no"] = code;
        }
        open_window();
        ASSERT_TRUE(settled(50, "共61项"));
        click_row_part("f-no", "btnFileName");
        if (std::string(code) == "30603") {
            // Its message box, closed as the user does.
            uikit::window* box = nullptr;
            ASSERT_TRUE(test_support::eventually_on_ui([&] {
                for (uikit::window* w : uikit::live_windows())
                    if (w->window_class_name() == "CloudClientMessageBox") box = w;
                return box != nullptr;
            }));
            uikit::invoke([&] { box->send_notify(box->find_control("btnOK"), "click"); });
            ASSERT_TRUE(test_support::eventually_on_ui([&] {
                for (uikit::window* w : uikit::live_windows())
                    if (w->window_class_name() == "CloudClientMessageBox") return false;
                return true;
            }));
        } else {
            ASSERT_TRUE(test_support::eventually_on_ui(
                [&] { return window->find_control("textFileListError", 0)->visible(); }));
        }
        ASSERT_TRUE(main_ui_test::window_took_everything_queued());
        EXPECT_EQ(window->get_current_folder_id(), "root");
        EXPECT_TRUE(settled(50, "共61项"));

        wheel_at_end();
        ASSERT_TRUE(settled(61, "共61项")) << "the next page";

        {
            std::lock_guard guard(service.lock);
            service.listings["root"].push_back(item("new1", "new1.txt", false, 1, "2031-01-01 00:00:00"));
        }
        click("btnPathRefresh");
        ASSERT_TRUE(test_support::eventually_on_ui([&] { return list->row("new1") != nullptr; }))
            << "the refresh";
        ASSERT_TRUE(settled(62, "共62项"));
        EXPECT_FALSE(window->find_control("textFileListError", 0)->visible());

        {
            std::lock_guard guard(service.lock);
            service.listings["root"].push_back(item("new2", "new2.txt", false, 1, "2031-01-02 00:00:00"));
        }
        Json::Value shown;
        shown["parent_id"] = "root";
        post_to_window(main_window_msg::auto_flush_files, shown,
                       transmission_tasks_manager_msg::routing_name);
        ASSERT_TRUE(test_support::eventually_on_ui([&] { return list->row("new2") != nullptr; }))
            << "the reload after an upload";
        ASSERT_TRUE(settled(63, "共63项"));
        main_ui_test::close_main_window(window);
    }
}

}  // namespace

// A listing reply deletes the file list's rows on a router thread. A click,
// right click or double click on a row, a click on a row's button or a
// notification of its name editor, that the UI thread handles meanwhile finds
// the row among the list's rows first and reads none that went: the rows
// handed out before the reloads are all gone when their notifications come,
// and the rows listed at each round may go while theirs are handled (the
// sanitizer builds see any read of them). Header drags fit the rows' names
// meanwhile. The rows are special folders, which no click opens or selects,
// so a row that stayed leaves the list as it is. A gone control's address
// may be a new one's by then (a path button's, whose click opens the root
// again): each reload still ends with the rows it asked for.
TEST_F(browser_test, clicks_and_edits_on_rows_that_a_listing_deletes_meanwhile_read_no_deleted_row) {
    auto special_folders = [](int n) {
        std::vector<Json::Value> rows;
        for (int i = 0; i < n; ++i)
            rows.push_back(item("s" + std::to_string(i), "特殊" + std::to_string(i), true, 0,
                                "2024-01-01 00:00:00", 10));
        return rows;
    };
    auto list_only = [&](int n) {
        std::lock_guard guard(service.lock);
        service.listings["root"] = special_folders(n);
    };
    list_only(30);
    open_window();
    ASSERT_TRUE(settled(30, "共30项"));
    struct handed_out {
        uikit::control* row;
        std::size_t index;
        uikit::control* name;
        uikit::control* box;
        uikit::control* editor;
    };
    std::vector<handed_out> gone;
    uikit::invoke([&] {
        for (std::size_t i = 0; i < list->count(); ++i) {
            uikit::control* row = list->item_at(i);
            gone.push_back({row, i, row->find("btnFileName"), row->find("checkboxSelectItem"),
                            row->find("editFileName")});
        }
    });
    uikit::control* select_all = window->find_control("checkboxSelectAll");
    ASSERT_NE(select_all, nullptr);
    uikit::control* name_header = window->find_control("headerFileName");
    ASSERT_NE(name_header, nullptr);
    list_only(31);
    window->flush_remote_files("root");
    ASSERT_TRUE(settled(31, "共31项"));

    auto deliver = [&](uikit::control* sender, const char* type, std::size_t index) {
        main_ui_test::deliver(*window, sender, type, index);
    };
    constexpr int reloads = 20;
    std::atomic<bool> reloaded{false};
    std::atomic<bool> reload_hung{false};
    std::thread reloader([&] {
        for (int k = 0; k < reloads && !reload_hung; ++k) {
            const std::size_t n = 30 + k % 2;
            list_only(static_cast<int>(n));
            window->flush_remote_files("root");
            if (!test_support::eventually([&] { return list->count() == n; })) reload_hung = true;
        }
        reloaded = true;
    });
    std::size_t round = 0;
    const bool ended = test_support::eventually_on_ui([&] {
        const handed_out& old = gone[round % gone.size()];
        deliver(old.row, "itemclick", old.index);
        deliver(old.row, "itemdbclick", old.index);
        deliver(old.row, "itemrclick", old.index);
        deliver(old.name, "click", 0);
        deliver(old.box, "click", 0);
        deliver(old.box, "selectchanged", 0);
        for (const char* type : {"setfocus", "textchanged", "return", "killfocus"})
            deliver(old.editor, type, 0);
        for (std::size_t i = 0, n = list->count(); i < n; ++i) {
            if (uikit::control* row = list->item_at(i)) {
                deliver(row, "itemclick", i);
                deliver(row, "itemdbclick", i);
            }
        }
        const std::size_t at = round % 30;
        if (uikit::control* row = list->item_at(at)) deliver(row, "itemrclick", at);
        deliver(select_all, "click", 0);
        for (int k = 0; k < 20; ++k) deliver(name_header, "headerstretch", 0);
        ++round;
        return reloaded.load();
    });
    reloader.join();
    ASSERT_TRUE(ended);
    EXPECT_FALSE(reload_hung);
    ASSERT_TRUE(settled(31, "共31项"));
    EXPECT_EQ(window->browser_state().current_folder_id, "root");
}

// A reply that empties the selection (a delete's, a rename's) runs on a router
// thread while a listing on the other one replaces the rows.
TEST_F(browser_test, emptying_the_selection_while_a_listing_replaces_the_rows_reads_no_deleted_row) {
    auto list_only = [&](int n) {
        std::vector<Json::Value> rows;
        for (int i = 0; i < n; ++i)
            rows.push_back(item("f" + std::to_string(i), "文件" + std::to_string(i), false, 1));
        std::lock_guard guard(service.lock);
        service.listings["root"] = rows;
    };
    list_only(30);
    open_window();
    ASSERT_TRUE(settled(30, "共30项"));
    constexpr int reloads = 20;
    std::atomic<bool> reloaded{false};
    std::atomic<bool> reload_hung{false};
    std::thread reloader([&] {
        for (int k = 0; k < reloads && !reload_hung; ++k) {
            // Each reload changes the count, so the wait sees its own reply.
            const std::size_t n = 31 - k % 2;
            list_only(static_cast<int>(n));
            window->flush_remote_files("root");
            if (!test_support::eventually([&] { return list->count() == n; })) reload_hung = true;
        }
        reloaded = true;
    });
    // Bursts of rounds a few milliseconds apart: the lock is not fair to a
    // waiter while one thread takes it again and again.
    int rounds = 0;
    const bool ended = test_support::eventually([&] {
        for (int burst = 0; burst < 10; ++burst, ++rounds) {
            for (int i = 0; i < 31; ++i) {
                resource_item selected;
                selected.res_id = "f" + std::to_string(i);
                selected.dir_type = "0";
                window->select_item(selected);
            }
            window->clear_selection();
        }
        return reloaded.load();
    });
    reloader.join();
    ASSERT_TRUE(ended);
    EXPECT_FALSE(reload_hung);
    EXPECT_GT(rounds, 0);
    EXPECT_TRUE(window->selected_items_copy().empty());
}
