// The real client against the local service, driven through the automation
// socket: a new folder is made from the toolbar, named in its row's editor
// (a refused character on the way), and renamed again; after each step the
// service's tree and the rows agree.
#include "client_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

using namespace client_e2e;

namespace {

Json::Value seed() {
    Json::Value docs;
    docs["name"] = "文档";
    docs["folder"] = true;
    Json::Value note;
    note["name"] = "note.txt";
    note["bytes"] = 12;
    docs["children"].append(note);
    Json::Value readme;
    readme["name"] = "readme.md";
    readme["bytes"] = 40;

    // Twenty folders, one in the other: the deepest may hold no folder.
    Json::Value deepest;
    for (int level = 20; level >= 1; --level) {
        Json::Value f;
        f["name"] = "层" + std::to_string(level);
        f["folder"] = true;
        f["children"] = Json::Value(Json::arrayValue);
        if (!deepest.isNull()) f["children"].append(deepest);
        deepest = f;
    }

    Json::Value user;
    user["user_id"] = 10002;
    user["passport"] = "namer";
    user["password"] = "namer1234";
    user["nick_name"] = "起名者";
    user["tree"].append(docs);
    user["tree"].append(readme);
    user["tree"].append(deepest);
    Json::Value s;
    s["users"].append(user);
    return s;
}

class client_name_edit : public service_suite {
protected:
    static void SetUpTestSuite() {
        service_suite::SetUpTestSuite();
        ASSERT_TRUE(svc->control("/__control/seed", seed()).isObject());
    }

    // The live children of a folder (the root when none is named) in the
    // service's tree: id -> name.
    std::map<std::string, std::string> service_root(std::string folder = {}) {
        const Json::Value tree = svc->control_get("/__control/tree?passport=namer");
        if (folder.empty()) folder = tree["root_id"].asString();
        std::map<std::string, std::string> out;
        for (const Json::Value& v : tree["items"])
            if (v["live"].asBool() && v["parentId"].asString() == folder)
                out[v["resourceId"].asString()] = v["name"].asString();
        return out;
    }
    // The rows of the file list: id -> the name on its record.
    std::map<std::string, std::string> rows(automation& ui, int w) {
        Json::Value r;
        r["cmd"] = "rows";
        r["window"] = w;
        r["name"] = "fileList";
        std::map<std::string, std::string> out;
        const Json::Value reply = ui.call(r);
        for (const Json::Value& row : reply["rows"]) {
            const std::string id = row["name"].asString();
            out[id] = ui.control(w, "fileList/" + id)["attributes"]["res_name"].asString();
        }
        return out;
    }
    bool agree(automation& ui, int w) {
        return eventually([&] { return rows(ui, w) == service_root(); });
    }

    static int sign_in(automation& ui) {
        const int login = ui.find_window("CloudClientLoginWnd");
        return login != 0 && enter_account(ui, login, "namer", "namer1234")
                   ? ui.find_window("CloudClientMainFrame")
                   : 0;
    }
};

TEST_F(client_name_edit, a_new_folder_is_named_in_its_row_and_renamed) {
    client_home home;
    client_process client(home, svc->settings_file);
    auto& ui = client.ui();
    const int w = sign_in(ui);
    ASSERT_NE(w, 0);
    ASSERT_TRUE(agree(ui, w));
    const auto before = service_root();

    // The toolbar's new folder: the service makes "新建文件夹", its row opens
    // with the name selected in the editor.
    ASSERT_TRUE(ui.click(w, "btnMakeFolder"));
    std::string made;
    ASSERT_TRUE(eventually([&] {
        for (const auto& [id, name] : service_root())
            if (!before.count(id)) made = id;
        return !made.empty();
    }));
    EXPECT_EQ(service_root()[made], "新建文件夹");
    const std::string editor = "fileList/" + made + "/editFileName";
    ASSERT_TRUE(eventually([&] { return ui.control(w, editor)["focused"].asBool(); }));
    EXPECT_EQ(ui.text(w, editor), "新建文件夹");
    EXPECT_FALSE(ui.visible(w, "fileList/" + made + "/btnFileName"));

    // Typing replaces the selected name; the colon is refused with the tip.
    ASSERT_TRUE(ui.type(w, editor, "项目:"));
    const int tip = ui.find_window("BalloonTip");
    ASSERT_NE(tip, 0);
    EXPECT_EQ(ui.text(tip, "balloonText"), "文件名中不允许包含下列任何字符:/ \\ | \" * ? : < >");
    ASSERT_TRUE(ui.type(w, editor, "计划"));
    EXPECT_TRUE(ui.window_gone(tip)) << "typing on takes the tip away";
    EXPECT_EQ(ui.text(w, editor), "项目计划");
    ASSERT_TRUE(ui.key(w, "", "return"));
    ASSERT_TRUE(eventually([&] { return service_root()[made] == "项目计划"; }));
    ASSERT_TRUE(eventually([&] { return ui.text(w, "fileList/" + made + "/btnFileName") == "项目计划"; }));
    EXPECT_TRUE(ui.visible(w, "fileList/" + made + "/btnFileName"));
    EXPECT_FALSE(ui.visible(w, editor));
    EXPECT_TRUE(agree(ui, w));

    // Renamed from its menu: the editor selects the whole folder name.
    Json::Value menu_click;
    menu_click["cmd"] = "click";
    menu_click["window"] = w;
    menu_click["name"] = "fileList/" + made;
    menu_click["button"] = "right";
    ASSERT_TRUE(ui.call(menu_click)["ok"].asBool());
    const int menu = ui.find_window("Menu");
    ASSERT_NE(menu, 0);
    ASSERT_TRUE(ui.click(menu, "menuFileListItemRename"));
    ASSERT_TRUE(eventually([&] { return ui.control(w, editor)["focused"].asBool(); }));
    EXPECT_EQ(ui.control(w, editor)["selection"][1].asUInt(), std::string("项目计划").size());
    ASSERT_TRUE(ui.type(w, editor, "项目总结"));
    ASSERT_TRUE(ui.key(w, "", "return"));
    ASSERT_TRUE(eventually([&] { return service_root()[made] == "项目总结"; }));
    EXPECT_TRUE(agree(ui, w));

    // The others are as they were.
    auto after = service_root();
    after.erase(made);
    EXPECT_EQ(after, before);
}

TEST_F(client_name_edit, a_folder_too_deep_is_refused_with_the_limit) {
    client_home home;
    client_process client(home, svc->settings_file);
    auto& ui = client.ui();
    const int w = sign_in(ui);
    ASSERT_NE(w, 0);
    ASSERT_TRUE(agree(ui, w));
    // Down to the twentieth level by the folders' names.
    std::string folder;
    for (int level = 1; level <= 20; ++level) {
        const std::string name = "层" + std::to_string(level);
        std::string id;
        for (const auto& [child, child_name] : service_root(folder))
            if (child_name == name) id = child;
        ASSERT_FALSE(id.empty()) << name;
        ASSERT_TRUE(eventually([&] { return ui.click(w, "fileList/" + id + "/btnFileName"); }));
        ASSERT_TRUE(eventually([&] { return ui.text(w, "btnPathItem_" + id) == name + " ＞ "; })) << name;
        folder = id;
    }
    ASSERT_TRUE(eventually([&] { return rows(ui, w).empty(); }));

    Json::Value click;
    click["cmd"] = "click";
    click["window"] = w;
    click["name"] = "btnMakeFolder";
    click["async"] = true;
    ASSERT_TRUE(ui.call(click)["ok"].asBool());
    const int box = ui.find_window("CloudClientMessageBox");
    ASSERT_NE(box, 0);
    ASSERT_TRUE(eventually([&] { return !ui.text(box, "textMessage").empty(); }));
    EXPECT_EQ(ui.text(box, "textMessage"), "<f 2><c #333333>创建文件夹层级不能超过20！</c></f>");
    ASSERT_TRUE(ui.click(box, "btnOK"));
    EXPECT_TRUE(ui.window_gone(box));
    EXPECT_TRUE(service_root(folder).empty());
    EXPECT_TRUE(rows(ui, w).empty());
}

// The button makes the folder in the current folder and its row opens with the
// editor in the list the button was pressed over, the search results too: the
// name typed names that folder, and Return makes no second one. Where the view
// makes no folders the button cannot be pressed.
TEST_F(client_name_edit, a_new_folder_is_named_in_every_view_that_offers_it) {
    client_home home;
    client_process client(home, svc->settings_file);
    auto& ui = client.ui();
    const int w = sign_in(ui);
    ASSERT_NE(w, 0);
    ASSERT_TRUE(agree(ui, w));
    const std::string root = svc->control_get("/__control/tree?passport=namer")["root_id"].asString();
    std::string docs;
    for (const auto& [id, name] : service_root())
        if (name == "文档") docs = id;
    ASSERT_FALSE(docs.empty());

    auto open_root = [&] { return ui.click(w, "optionAll") && agree(ui, w); };
    // The root's rows agree before its listing asked again comes back and
    // lays them out anew, which takes the row from under a press.
    auto open_docs = [&] {
        return open_root() && eventually([&] { return ui.click(w, "fileList/" + docs + "/btnFileName"); }) &&
               eventually([&] { return rows(ui, w) == service_root(docs); });
    };
    auto search = [&](const std::string& word) {
        // The box keeps the last word searched for.
        ASSERT_TRUE(ui.key(w, "editSearch", "end"));
        for (int left = 64; left > 0 && !ui.text(w, "editSearch").empty(); --left)
            ASSERT_TRUE(ui.key(w, "editSearch", "backspace"));
        ASSERT_EQ(ui.text(w, "editSearch"), "");
        ASSERT_TRUE(ui.type(w, "editSearch", word));
        ASSERT_TRUE(ui.key(w, "editSearch", "return"));
        ASSERT_TRUE(ui.wait(w, "btnPathItem_show_type", "text", "\"" + word + "\"的搜索结果 ＞ "));
    };
    struct view_case {
        const char* view;
        std::function<bool()> show;
        const char* made_in;  // "root", "docs"; nullptr: the button cannot be pressed
        const char* typed;
    };
    auto searched = [&](std::function<bool()> first, std::string word) -> std::function<bool()> {
        return [&, first, word] {
            if (!first()) return false;
            search(word);
            return !HasFatalFailure();
        };
    };
    auto option = [&](const char* name) -> std::function<bool()> {
        return [&, name] { return open_root() && ui.click(w, name); };
    };
    const view_case cases[] = {
        {"the root folder", open_root, "root", "根里新建"},
        {"the folder 文档", open_docs, "docs", "文档里新建"},
        {"search from the root folder", searched(open_root, "note"), "root", "搜索里新建"},
        {"search from the folder 文档", searched(open_docs, "readme"), "docs", "文档搜索里新建"},
        {"the type view 图片", option("optionImage"), nullptr, nullptr},
        {"收藏", option("optionFavorite"), nullptr, nullptr},
        {"最近浏览", option("optionHistory"), nullptr, nullptr},
        {"回收站", option("optionRecycle"), nullptr, nullptr},
        {"search from the type view 文档", searched(option("optionDoc"), "note"), nullptr, nullptr},
    };
    for (const view_case& c : cases) {
        SCOPED_TRACE(c.view);
        ASSERT_TRUE(c.show());
        if (!c.made_in) {
            EXPECT_FALSE(ui.visible(w, "btnMakeFolder") && ui.control(w, "btnMakeFolder")["enabled"].asBool())
                << "the button can be pressed";
            continue;
        }
        const std::string parent = std::string(c.made_in) == "root" ? root : docs;
        const auto before = service_root(parent);
        // A view shown again may still be refilling its list: the rows are
        // read once they are as many as the count under the list says.
        std::vector<std::string> shown_before;
        ASSERT_TRUE(eventually([&] {
            shown_before = ui.row_names(w, "fileList");
            return ui.text(w, "totalItemText") == "共" + std::to_string(shown_before.size()) + "项";
        }));
        const std::string asked_since = svc->control_get("/__control/requests")["last"].asString();

        ASSERT_TRUE(ui.click(w, "btnMakeFolder"));
        std::string made;
        ASSERT_TRUE(eventually([&] {
            for (const auto& [id, name] : service_root(parent))
                if (!before.count(id)) made = id;
            return !made.empty();
        }));
        const std::string editor = "fileList/" + made + "/editFileName";
        ASSERT_TRUE(eventually([&] { return ui.control(w, editor)["focused"].asBool(); }))
            << "no editor in the list shown";
        // The new row joins the rows shown; none of them goes.
        const auto shown = ui.row_names(w, "fileList");
        EXPECT_EQ(shown.size(), shown_before.size() + 1);
        EXPECT_EQ(std::count(shown.begin(), shown.end(), made), 1);
        ASSERT_TRUE(ui.type(w, editor, c.typed));
        ASSERT_TRUE(ui.key(w, "", "return"));
        ASSERT_TRUE(eventually([&] { return ui.text(w, "fileList/" + made + "/btnFileName") == c.typed; }));
        auto expected = before;
        expected[made] = c.typed;
        EXPECT_EQ(service_root(parent), expected);
        const Json::Value made_asked =
            svc->control_get("/__control/requests?path=/fs/mkdir&since=" + asked_since)["requests"];
        EXPECT_EQ(made_asked.size(), 1u) << "more folders were made";
    }
}

}  // namespace
