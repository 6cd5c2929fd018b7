// The real client's file operations against the local service, driven as a
// user would through the automation socket: the right-click menus of every
// view with their item states, copy and paste, move through the folder picker,
// favourites, hide and show, delete and restore, emptying the recycle bin,
// each checked against the service's tree and the rows shown; and names from
// the service that look like markup, paths or reversed text show as typed.
#include "client_harness.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

using namespace client_e2e;

namespace {

// A seed entry for a plain file. The size goes in as Int64 so values beyond the int range keep
// their value, and every file is one day old.
Json::Value file(const std::string& name, int64_t bytes = 64) {
    Json::Value f;
    f["name"] = name;
    f["bytes"] = Json::Int64(bytes);
    f["age_days"] = 1;
    return f;
}

// A seed entry for a folder, given an explicit empty children array rather than no children
// member.
Json::Value folder(const std::string& name) {
    Json::Value f;
    f["name"] = name;
    f["folder"] = true;
    f["children"] = Json::Value(Json::arrayValue);
    return f;
}

// A name in the same form as the client's colour markup, with a brace part; the names test expects
// it shown literally.
const std::string markup_name = "<c #FF0000>红</c>{b}.txt";
// Begins with U+202E, the right-to-left override, which can make the rest of the name display
// reversed.
const std::string rtl_name = "\u202Etxt.exe";
const std::string emoji_name = "😀🎉 照片.png";
// Starts like a relative path to the parent folder; it must stay an ordinary name.
const std::string dots_name = "../上级.txt";
// Too long to show whole, so the names test compares only its tooltip, not its text.
const std::string long_name = std::string(120, 'L') + "很长的名字.txt";

// The small tree leaves the lower half of the list empty, where a right
// click opens the list's own menu.
Json::Value seed(bool small = false) {
    // The root of demo's tree. The small variant drops b, c, d and the odd names, leaving a.txt,
    // 目标 and the three view-specific files.
    Json::Value tree(Json::arrayValue);
    tree.append(folder("目标"));
    tree.append(file("a.txt"));
    if (!small)
        for (const char* name : {"b.txt", "c.txt", "d.txt"}) tree.append(file(name));
    // Marked as collected, so it appears in the favourites view and its menu offers removal
    // instead of adding.
    Json::Value fav = file("fav.txt");
    fav["collect"] = true;
    tree.append(fav);
    // Marked as viewed, so it lists under 最近浏览.
    Json::Value seen = file("seen.mp4");
    seen["viewed"] = true;
    tree.append(seen);
    // Already in the recycle bin, so the bin is never empty at the start; the first test's
    // recycled() set includes it alongside d.txt.
    Json::Value old = file("old.txt");
    old["recycled"] = true;
    old["recycled_days_ago"] = 2;
    tree.append(old);
    if (!small)
        for (const std::string& name : {markup_name, rtl_name, emoji_name, dots_name, long_name})
            tree.append(file(name));
    Json::Value user;
    user["user_id"] = 10001;
    user["passport"] = "demo";
    user["password"] = "demo1234";
    user["l2_password"] = "123456";
    user["tree"] = tree;
    Json::Value s;
    s["users"].append(user);
    return s;
}

// Holds the service queries the tests compare the client against; every query reads the whole tree
// again, so each answer reflects the latest service state.
class client_operations : public service_suite {
protected:
    // Reseeds before every test, not once per suite, so each test starts from the same tree
    // whatever the one before it changed.
    void SetUp() override {
        service_suite::SetUp();
        ASSERT_TRUE(svc->control("/__control/seed", seed()).isObject());
    }

    // Returns every item, including recycled, hidden and dead ones, keyed by resource id. As a
    // side effect it refreshes root_id, the only place that member is set.
    std::map<std::string, Json::Value> items() {
        std::map<std::string, Json::Value> out;
        const Json::Value tree = svc->control_get("/__control/tree?passport=demo");
        root_id = tree["root_id"].asString();
        for (const Json::Value& v : tree["items"]) out[v["resourceId"].asString()] = v;
        return out;
    }
    // Walks items in id order and returns the first name match, or a null value when none matches,
    // in which case id_of yields an empty string.
    Json::Value item_named(const std::string& name) {
        for (const auto& [id, v] : items())
            if (v["name"].asString() == name) return v;
        return {};
    }
    std::string id_of(const std::string& name) { return item_named(name)["resourceId"].asString(); }
    // What the folder shows: live, not hidden, right under it.
    std::set<std::string> children(const std::string& parent) {
        std::set<std::string> out;
        for (const auto& [id, v] : items())
            if (v["parentId"].asString() == parent && v["live"].asBool() && v["hidden"].asInt() == 0)
                out.insert(id);
        return out;
    }
    // Applies the test to every item, live or not, which lets the recycle bin be matched by its
    // flag alone.
    std::set<std::string> where(const std::function<bool(const Json::Value&)>& test) {
        std::set<std::string> out;
        for (const auto& [id, v] : items())
            if (test(v)) out.insert(id);
        return out;
    }
    // A set drops the order of the rows, so comparisons ignore sorting; a duplicated row would go
    // unseen.
    std::set<std::string> rows(automation& ui, int w) {
        const auto names = ui.row_names(w, "fileList");
        return {names.begin(), names.end()};
    }
    // Waits until the footer count and the row ids both match; for three ids the footer must read
    // "共3项". Checking both catches a list still being refilled.
    bool shows(automation& ui, int w, const std::set<std::string>& ids) {
        const std::string count = "共" + std::to_string(ids.size()) + "项";
        return eventually([&] { return ui.text(w, "totalItemText") == count && rows(ui, w) == ids; });
    }
    // A right click on the row (or on the list's empty part) and the menu it opened.
    int right_click(automation& ui, int w, const std::string& target) {
        // Returns 0 when the click is refused; otherwise whatever window named "Menu" the harness
        // finds, which may also be 0.
        Json::Value r;
        r["cmd"] = "click";
        r["window"] = w;
        r["name"] = target;
        r["button"] = "right";
        if (!ui.call(r)["ok"].asBool()) return 0;
        return ui.find_window("Menu");
    }
    bool choose(automation& ui, int w, const std::string& row, const std::string& item) {
        // An empty row right-clicks the list beside the rows, which opens the list's menu instead
        // of an item's.
        const int menu = right_click(ui, w, row.empty() ? "fileList" : "fileList/" + row);
        return menu != 0 && ui.click(menu, item);
    }
    // A command's reply ends by clearing the selection, which the right click
    // made: the next command waits for that, or the reply would take away the
    // row it right-clicks.
    bool reply_taken(automation& ui, int w, const std::string& row) {
        // Polls the row's checkbox until it is no longer selected, the sign that the command's
        // reply has been handled.
        return eventually(
            [&] { return !ui.control(w, "fileList/" + row + "/checkboxSelectItem")["selected"].asBool(); });
    }
    // Confirms the client's question box and waits until it has closed, so the next find_window
    // cannot return the old box.
    bool answer_question(automation& ui) {
        const int box = ui.find_window("CloudClientMessageBox");
        return box != 0 && ui.click(box, "btnOK") && ui.window_gone(box);
    }

    // Empty until items() has run once.
    std::string root_id;
};

// Each step builds on the tree the previous one left behind: b.txt has already left the root when
// favourites are tested, and d.txt is the one restored before the bin is emptied.
TEST_F(client_operations, each_operation_changes_the_service_tree_and_the_rows) {
    client_home home;
    client_process client(home, svc->settings_file);
    auto& ui = client.ui();
    const int w = sign_in(ui);
    ASSERT_NE(w, 0);
    // root_id is evaluated as the argument before children() itself calls items(), so it must
    // already be filled here.
    items();
    ASSERT_TRUE(shows(ui, w, children(root_id)));
    const std::string target = id_of("目标"), a = id_of("a.txt"), b = id_of("b.txt"), c = id_of("c.txt"),
                      d = id_of("d.txt");

    // Copy a.txt, paste it into 目标 from the empty list's menu.
    ASSERT_TRUE(choose(ui, w, a, "menuFileListItemCopy"));
    ASSERT_TRUE(ui.click(w, "fileList/" + target + "/btnFileName"));
    ASSERT_TRUE(shows(ui, w, {}));
    // The target folder has no rows, so Paste is chosen from the menu of the list itself; an empty
    // row name makes choose right-click "fileList".
    ASSERT_TRUE(choose(ui, w, "", "menuFileListPaste"));
    ASSERT_TRUE(eventually([&] { return children(target).size() == 1; }));
    // The copy gets a new id and is the folder's only child, so the first element is that copy.
    const std::string copy = *children(target).begin();
    EXPECT_EQ(items()[copy]["name"].asString(), "a.txt");
    EXPECT_TRUE(items()[a]["live"].asBool()) << "a copy leaves the original";
    ASSERT_TRUE(shows(ui, w, {copy}));
    // Back to the root through its path button.
    ASSERT_TRUE(ui.click(w, "btnPathItem_" + root_id));
    ASSERT_TRUE(shows(ui, w, children(root_id)));

    // Move b.txt into 目标 through the folder picker.
    ASSERT_TRUE(choose(ui, w, b, "menuFileListItemMove"));
    const int picker = ui.find_window("CloudClientMoveFile");
    ASSERT_NE(picker, 0);
    // The picker fills its tree asynchronously; the node has a name only once it has loaded.
    ASSERT_TRUE(eventually([&] { return ui.control(picker, "folderTree/" + target).isMember("name"); }));
    ASSERT_TRUE(ui.click(picker, "folderTree/" + target));
    ASSERT_TRUE(ui.click(picker, "btnOK"));
    ASSERT_TRUE(eventually([&] { return items()[b]["parentId"].asString() == target; }));
    // The root listing now lacks b.txt, and children() agrees.
    ASSERT_TRUE(shows(ui, w, children(root_id)));

    // Favourite c.txt and take it back.
    ASSERT_TRUE(choose(ui, w, c, "menuFileListItemAddFavorite"));
    ASSERT_TRUE(eventually([&] { return items()[c]["collect"].asInt() == 1; }));
    EXPECT_TRUE(eventually([&] { return ui.visible(w, "fileList/" + c + "/labelFileFavorite"); }));
    // Without this wait, the late reply to the favourite command would clear the selection under
    // the next right click.
    ASSERT_TRUE(reply_taken(ui, w, c));
    ASSERT_TRUE(shows(ui, w, children(root_id)));
    ASSERT_TRUE(choose(ui, w, c, "menuFileListItemRemoveFavorite"));
    ASSERT_TRUE(eventually([&] { return items()[c]["collect"].asInt() == 0; }));
    EXPECT_TRUE(eventually([&] { return !ui.visible(w, "fileList/" + c + "/labelFileFavorite"); }));
    ASSERT_TRUE(reply_taken(ui, w, c));
    ASSERT_TRUE(shows(ui, w, children(root_id))) << "the row stays, the total too";

    // Hide c.txt into the private area: it leaves the list.
    ASSERT_TRUE(choose(ui, w, c, "menuFileListItemHide"));
    ASSERT_TRUE(answer_question(ui));
    ASSERT_TRUE(eventually([&] { return items()[c]["hidden"].asInt() == 1; }));
    ASSERT_TRUE(shows(ui, w, children(root_id)));
    EXPECT_EQ(children(root_id).count(c), 0u);
    // With the private area shown, show takes it out again.
    svc->change_demo({{"show_hidden", true}});
    ASSERT_TRUE(ui.click(w, "btnPathRefresh"));
    ASSERT_TRUE(eventually([&] { return rows(ui, w).count(c) == 1; }));
    ASSERT_TRUE(choose(ui, w, c, "menuFileListItemShow"));
    ASSERT_TRUE(answer_question(ui));
    ASSERT_TRUE(eventually([&] { return items()[c]["hidden"].asInt() == 0; }));
    ASSERT_TRUE(shows(ui, w, children(root_id)));
    // Turned back off so later steps see the ordinary listing.
    svc->change_demo({{"show_hidden", false}});

    // Delete d.txt to the recycle bin, restore it, then empty the bin.
    ASSERT_TRUE(choose(ui, w, d, "menuFileListItemDelete"));
    ASSERT_TRUE(answer_question(ui));
    ASSERT_TRUE(eventually([&] { return items()[d]["recycled"].asBool(); }));
    ASSERT_TRUE(shows(ui, w, children(root_id)));
    ASSERT_TRUE(ui.click(w, "optionRecycle"));
    // Re-queried on each call; it covers old.txt from the seed as well as d.txt.
    const auto recycled = [&] { return where([](const Json::Value& v) { return v["recycled"].asBool(); }); };
    ASSERT_TRUE(shows(ui, w, recycled()));
    ASSERT_TRUE(choose(ui, w, d, "menuRecoveryRecycleItem"));
    // Restoring opens its own dialog, which must be confirmed before the item returns to the root.
    const int restore = ui.find_window("CloudClientRecoveryFile");
    ASSERT_NE(restore, 0);
    ASSERT_TRUE(ui.click(restore, "btnOK"));
    ASSERT_TRUE(eventually([&] { return items()[d]["live"].asBool(); }));
    EXPECT_EQ(items()[d]["parentId"].asString(), root_id);
    ASSERT_TRUE(shows(ui, w, recycled()));
    // Emptying is offered by the list's menu, reached with an empty row.
    ASSERT_TRUE(choose(ui, w, "", "menuClearRecycle"));
    ASSERT_TRUE(answer_question(ui));
    ASSERT_TRUE(eventually([&] { return recycled().empty(); }));
    ASSERT_TRUE(shows(ui, w, {}));
    EXPECT_TRUE(client.ui().leave_from_tray());
}

// Seeded again with the small tree so there is empty space below the rows to right-click.
TEST_F(client_operations, every_menu_in_every_view_sets_its_items_by_the_rules) {
    ASSERT_TRUE(svc->control("/__control/seed", seed(true)).isObject());
    client_home home;
    client_process client(home, svc->settings_file);
    auto& ui = client.ui();
    const int w = sign_in(ui);
    ASSERT_NE(w, 0);
    items();
    ASSERT_TRUE(shows(ui, w, children(root_id)));
    // '+' shown and enabled, 'd' shown but disabled, '-' hidden.
    struct menu_case {
        // A null option keeps the previous case's view, so each list-menu case relies on the item
        // case before it.
        const char* option;  // the view; null: stay
        std::string row;     // the row right-clicked; empty: the list beside the rows
        const char* skin;
        // Only the items named here are checked; other items in the same menu may be in any state.
        std::map<std::string, char> states;
    };
    const std::string a = id_of("a.txt"), fav = id_of("fav.txt"), seen = id_of("seen.mp4"),
                      old = id_of("old.txt");
    // Nothing has been copied yet, so Paste is expected disabled in the root's menus.
    const menu_case cases[] = {
        {nullptr,
         a,
         "NormalFileItemMenu.xml",
         {{"menuFileListItemOpen", '+'},
          {"menuFileListItemDelete", '+'},
          {"menuFileListItemPaste", 'd'},
          {"menuFileListItemRename", '+'},
          {"menuFileListItemHide", '+'},
          {"menuFileListItemShow", '-'},
          {"menuFileListItemAddFavorite", '+'},
          {"menuFileListItemRemoveFavorite", '-'},
          {"menuFileListItemProfile", '+'}}},
        {nullptr,
         fav,
         "NormalFileItemMenu.xml",
         {{"menuFileListItemAddFavorite", '-'}, {"menuFileListItemRemoveFavorite", '+'}}},
        {nullptr,
         "",
         "NormalFileListMenu.xml",
         {{"menuFileListUploadFile", '+'},
          {"menuFileListMakeDirectory", '+'},
          {"menuFileListPaste", 'd'},
          {"menuFileListFlush", '+'}}},
        {"optionDoc",
         "",
         "NormalFileListMenu.xml",
         {{"menuFileListUploadFile", 'd'},
          {"menuFileListUploadFolder", 'd'},
          {"menuFileListMakeDirectory", 'd'},
          {"menuFileListPaste", 'd'},
          {"menuFileListFlush", '+'}}},
        {"optionFavorite",
         fav,
         "FavoriteFileItemMenu.xml",
         {{"menuFileListItemCopy", '+'},
          {"menuFileListItemRemoveFavorite", '+'},
          {"menuFileListItemShow", '-'}}},
        {nullptr, "", "FavoriteFileListMenu.xml", {{"menuFileListFlush", '+'}}},
        {"optionHistory",
         seen,
         "HistoryFileItemMenu.xml",
         {{"menuHistoryListItemOpen", '+'}, {"menuDeleteHistoryItem", '+'}, {"menuClearHistory", '+'}}},
        {nullptr,
         "",
         "HistoryFileListMenu.xml",
         {{"menuHistoryListItemOpen", '+'}, {"menuClearHistory", '+'}}},
        {"optionRecycle",
         old,
         "RecycleFileItemMenu.xml",
         {{"menuDeleteRecycleItem", '+'},
          {"menuRecoveryRecycleItem", '+'},
          {"menuClearRecycle", 'd'},
          {"menuFileListFlush", '+'}}},
        {nullptr,
         "",
         "RecycleFileListMenu.xml",
         {{"menuClearRecycle", 'd'}, {"menuDeleteRecycleItem", 'd'}, {"menuFileListFlush", '+'}}},
    };
    for (const menu_case& m : cases) {
        SCOPED_TRACE(std::string(m.skin) + " " + (m.option ? m.option : "") + " " + m.row);
        if (m.option) {
            ASSERT_TRUE(ui.click(w, m.option));
            // When a row will be clicked, this waits until that row is listed in the new view.
            ASSERT_TRUE(eventually([&] { return !m.row.empty() ? rows(ui, w).count(m.row) == 1 : true; }));
            // rfind with position 0 is a starts-with test: the footer count has appeared.
            ASSERT_TRUE(eventually([&] { return ui.text(w, "totalItemText").rfind("共", 0) == 0; }));
        }
        const int menu = right_click(ui, w, m.row.empty() ? "fileList" : "fileList/" + m.row);
        ASSERT_NE(menu, 0);
        // The windows listing gives each window's title, which for a menu is compared with the
        // expected skin file name.
        Json::Value ask;
        ask["cmd"] = "windows";
        const Json::Value listed = ui.call(ask);
        std::string skin;
        for (const Json::Value& win : listed["windows"])
            if (win["id"].asInt() == menu) skin = win["title"].asString();
        EXPECT_EQ(skin, m.skin);
        for (const auto& [item, state] : m.states) {
            const Json::Value c = ui.control(menu, item);
            // A hidden item's enabled state is not checked, because '-' only requires that it be
            // invisible.
            EXPECT_EQ(c["visible"].asBool(), state != '-') << item;
            if (state != '-') {
                EXPECT_EQ(c["enabled"].asBool(), state == '+') << item;
            }
        }
        // Closing the menu first means the next right click finds a fresh "Menu" window instead of
        // this one.
        ASSERT_TRUE(ui.key(menu, "", "escape"));
        ASSERT_TRUE(ui.window_gone(menu));
    }
    EXPECT_TRUE(client.ui().leave_from_tray());
}

TEST_F(client_operations, names_from_the_service_show_as_typed_and_work) {
    client_home home;
    client_process client(home, svc->settings_file);
    auto& ui = client.ui();
    const int w = sign_in(ui);
    ASSERT_NE(w, 0);
    items();
    ASSERT_TRUE(shows(ui, w, children(root_id)));
    for (const std::string& name : {markup_name, rtl_name, emoji_name, dots_name, long_name}) {
        SCOPED_TRACE(name);
        const std::string id = id_of(name);
        ASSERT_FALSE(id.empty());
        const Json::Value button = ui.control(w, "fileList/" + id + "/btnFileName");
        // The tooltip carries the full name for every odd name, including the long one whose text
        // is not compared.
        EXPECT_EQ(button["tooltip"].asString(), name);
        if (name != long_name) {
            EXPECT_EQ(button["text"].asString(), name);
        }
    }
    // The markup-looking one is an ordinary item: favourite and delete it.
    const std::string odd = id_of(markup_name);
    // A late first page of the root rebuilds the rows and drops the row's
    // selection under a command: choose again until the command took.
    ASSERT_TRUE(eventually([&] {
        // Both the choice and the service change are retried together, since a rebuilt list can
        // swallow a command without it reaching the service.
        return choose(ui, w, odd, "menuFileListItemAddFavorite") &&
               eventually([&] { return items()[odd]["collect"].asInt() == 1; });
    }));
    ASSERT_TRUE(eventually([&] { return ui.visible(w, "fileList/" + odd + "/labelFileFavorite"); }));
    ASSERT_TRUE(reply_taken(ui, w, odd));
    // Retried until the question box appears, which shows the delete command was taken.
    ASSERT_TRUE(eventually([&] {
        return choose(ui, w, odd, "menuFileListItemDelete") && ui.find_window("CloudClientMessageBox") != 0;
    }));
    ASSERT_TRUE(answer_question(ui));
    ASSERT_TRUE(eventually([&] { return items()[odd]["recycled"].asBool(); }));
    ASSERT_TRUE(shows(ui, w, children(root_id)));

    // A refusal whose words look like markup shows them as written.
    svc->fail_once("/fs/resource/delete", "30500", "<c #FF0000>拒绝</c>{b}");
    ASSERT_TRUE(choose(ui, w, id_of(emoji_name), "menuFileListItemDelete"));
    // Confirms the delete; the service's refusal then brings up a second box with its message.
    ASSERT_TRUE(answer_question(ui));
    const int box = ui.find_window("CloudClientMessageBox");
    ASSERT_NE(box, 0);
    // Each '<' and '{' of the refusal is doubled, so "<c" shows as "<<c" and "{b}" as "{{b}",
    // keeping the words literal instead of read as markup.
    EXPECT_EQ(ui.text(box, "textMessage"), "<<c #FF0000>拒绝<</c>{{b}");
    ASSERT_TRUE(ui.click(box, "btnOK"));
    // The refused delete leaves the file where it was in the service tree.
    EXPECT_FALSE(items()[id_of(emoji_name)]["recycled"].asBool());
    EXPECT_TRUE(client.ui().leave_from_tray());
}

}  // namespace
