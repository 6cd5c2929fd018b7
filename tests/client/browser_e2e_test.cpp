// The real client's file browser against the local service, driven through
// the automation socket as a user would: folders and the path bar, back and
// forward, every view compared with the service's own tree, a folder of 1,000
// items loaded page by page, and the column sorts.
#include "client_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <thread>

using namespace client_e2e;

namespace {

// Builds a plain file entry for the seed. The size is stored as Int64 so that values past the int
// range keep their width. The age is the file's age in days, which the time sort in the last test
// depends on.
Json::Value file(const std::string& name, int64_t bytes, int age_days = 1) {
    Json::Value f;
    f["name"] = name;
    f["bytes"] = Json::Int64(bytes);
    f["age_days"] = age_days;
    return f;
}

// The children default to an empty array. A folder built with no argument therefore still carries
// an empty "children" list rather than no list at all.
Json::Value folder(const std::string& name, Json::Value children = Json::Value(Json::arrayValue)) {
    Json::Value f;
    f["name"] = name;
    f["folder"] = true;
    f["children"] = std::move(children);
    return f;
}

// The metadata block is keyed by extension: a name ending in ".png" gets a "png" block and any
// other name gets "jpeg". So forest.jpg and lake.jpg both get "jpeg". No size is set for pictures.
Json::Value picture(const std::string& name, int width, int height, const std::string& colour) {
    Json::Value f;
    f["name"] = name;
    Json::Value& p = f[name.ends_with(".png") ? "png" : "jpeg"];
    p["width"] = width;
    p["height"] = height;
    p["color"] = colour;
    return f;
}

// Seeds a single user, "demo", whose tree holds each case the tests browse: pictures, a 1,000-item
// folder, a sort folder, the nested A/B/C chain, flagged files, files of other types and a hidden
// folder.
Json::Value seed() {
    Json::Value tree(Json::arrayValue);
    Json::Value pictures(Json::arrayValue);
    pictures.append(picture("sunrise.png", 320, 200, "#f39c12"));
    pictures.append(picture("forest.jpg", 200, 300, "#27ae60"));
    pictures.append(picture("lake.jpg", 240, 160, "#2e86c1"));
    tree.append(folder("照片", pictures));
    Json::Value big(Json::arrayValue);
    // The names run item0001.txt to item1000.txt, zero-padded by %04d. The size equals i, and the
    // age cycles as i % 50: for example, item0050 is 0 days old and item0051 is 1 day old.
    for (int i = 1; i <= 1000; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "item%04d.txt", i);
        big.append(file(name, i, i % 50));
    }
    tree.append(folder("大文件夹", big));
    Json::Value sorted(Json::arrayValue);
    // Five files whose names, sizes (300, 100, 200, 400, 50) and ages (5, 1, 9, 3, 7) each give a
    // different order, so every sort step below has its own expected row order.
    sorted.append(file("file2.txt", 300, 5));
    sorted.append(file("file10.txt", 100, 1));
    sorted.append(file("File1.txt", 200, 9));
    sorted.append(file("b.doc", 400, 3));
    sorted.append(file("文档.pdf", 50, 7));
    tree.append(folder("排序", sorted));
    Json::Value c(Json::arrayValue);
    c.append(file("c.txt", 10));
    Json::Value b(Json::arrayValue);
    b.append(folder("C", c));
    Json::Value a(Json::arrayValue);
    a.append(folder("B", b));
    tree.append(folder("A", a));
    Json::Value fav = file("fav.txt", 20);
    fav["collect"] = true;
    tree.append(fav);
    Json::Value seen = file("seen.mp4", 4096);
    seen["viewed"] = true;
    tree.append(seen);
    Json::Value old = file("old.txt", 30);
    old["recycled"] = true;
    old["recycled_days_ago"] = 2;
    tree.append(old);
    tree.append(file("song.mp3", 2048));
    tree.append(file("tool.apk", 1024));
    tree.append(file("blob.xyz", 64));
    // diary.txt is not flagged itself. It is hidden only through its parent, which is the case
    // that visible() walks up the parents to catch.
    Json::Value hidden = folder("私密", Json::Value(Json::arrayValue));
    hidden["hidden"] = true;
    hidden["children"].append(file("diary.txt", 12));
    tree.append(hidden);

    Json::Value user;
    // The passport must match the "passport=demo" query that service_items() sends to read this
    // user's tree back.
    user["user_id"] = 10001;
    user["passport"] = "demo";
    user["password"] = "demo1234";
    user["nick_name"] = "浏览者";
    user["privilege"]["packCode"] = "vip";
    user["tree"] = tree;
    Json::Value s;
    s["users"].append(user);
    return s;
}

// Takes the text after the last dot. A name with no dot gives npos + 1 == 0, so the whole name is
// looked up. Any extension not in the table, such as "xyz", maps to 0, which the optionOther view
// below expects.
int type_of(const std::string& name) {
    const std::string ext = name.substr(name.rfind('.') + 1);
    static const std::map<std::string, int> types = {{"png", 1}, {"jpg", 1}, {"txt", 2}, {"doc", 2},
                                                     {"pdf", 2}, {"mp4", 3}, {"mp3", 4}, {"apk", 6}};
    auto it = types.find(ext);
    return it == types.end() ? 0 : it->second;
}

class client_browser : public service_suite {
protected:
    static void SetUpTestSuite() {
        // Seeds once per suite, after the base class is set up. All the cases share this data, and
        // browsing is taken not to change it.
        service_suite::SetUpTestSuite();
        ASSERT_TRUE(svc->control("/__control/seed", seed()).isObject());
    }

    // The service's items of the user, by id. Browsing changes none of them,
    // so each case reads the tree once: a read of its thousand items is long
    // in a sanitizer build (seconds), longer still on a busy machine.
    const std::map<std::string, Json::Value>& service_items() {
        // An empty map means the tree has not been read yet. root_id is filled only by this read,
        // so every case calls service_items() before it uses root_id.
        if (!items.empty()) return items;
        const Json::Value tree = svc->control_get("/__control/tree?passport=demo");
        root_id = tree["root_id"].asString();
        for (const Json::Value& v : tree["items"]) items[v["resourceId"].asString()] = v;
        return items;
    }
    // What a user may see: live, and neither it nor a folder above it hidden.
    bool visible(const std::map<std::string, Json::Value>& all, const Json::Value& v) {
        // An item that is not live is never visible. The loop then checks the item and each parent
        // in turn, ending when a parentId is not among the items. For example, diary.txt is live
        // with hidden 0, but its parent 私密 has hidden 1, so it returns false.
        if (!v["live"].asBool()) return false;
        for (const Json::Value* cur = &v; cur;) {
            if ((*cur)["hidden"].asInt() != 0) return false;
            auto it = all.find((*cur)["parentId"].asString());
            cur = it == all.end() ? nullptr : &it->second;
        }
        return true;
    }
    std::set<std::string> expected(const std::function<bool(const Json::Value&)>& wanted) {
        // Returns the ids of the cached service items that the predicate accepts, in sorted order,
        // ready to compare with row_set().
        std::set<std::string> out;
        for (const auto& [id, v] : service_items())
            if (wanted(v)) out.insert(id);
        return out;
    }
    std::string id_named(const std::string& name) {
        // Returns the first match in id order, or an empty string when no item has that name. This
        // relies on the seed's names being unique, which they are (C and c.txt differ).
        for (const auto& [id, v] : service_items())
            if (v["name"].asString() == name) return id;
        return {};
    }

    Json::Value rows(automation& ui, int w) {
        Json::Value r;
        r["cmd"] = "rows";
        r["window"] = w;
        r["name"] = "fileList";
        return ui.call(r);
    }
    std::vector<std::string> row_ids(automation& ui, int w) {
        std::vector<std::string> out;
        const Json::Value reply = rows(ui, w);
        // Each row's "name" is compared with service resource ids throughout, so it is the item's
        // id, not its display name.
        for (const Json::Value& row : reply["rows"]) out.push_back(row["name"].asString());
        return out;
    }
    // The number of rows alone: the list's own count, without each row's
    // text, which a poll that waits for a page asks the client for again and
    // again.
    int row_count(automation& ui, int w) {
        Json::Value r;
        r["cmd"] = "row_counts";
        r["window"] = w;
        r["names"].append("fileList");
        const Json::Value reply = ui.call(r);
        // Gives -1 when the reply does not hold exactly one count. That never equals a page size,
        // so a poll on it keeps waiting instead of passing.
        return reply["counts"].size() == 1 ? reply["counts"][0].asInt() : -1;
    }
    std::set<std::string> row_set(automation& ui, int w) {
        const auto ids = row_ids(ui, w);
        return {ids.begin(), ids.end()};
    }
    // A wheel turn at the end of the list, where the next page is asked for.
    bool wheel_at_end(automation& ui, int w) {
        // Scrolls to the upper end of the list's reported range, then turns the wheel one notch
        // downwards (negative delta). Both calls must answer ok for the turn to count.
        const Json::Value now = rows(ui, w);
        Json::Value scroll;
        scroll["cmd"] = "scroll";
        scroll["window"] = w;
        scroll["name"] = "fileList";
        scroll["x"] = 0;
        scroll["y"] = now["range"][1];
        Json::Value wheel;
        wheel["cmd"] = "wheel";
        wheel["window"] = w;
        wheel["name"] = "fileList";
        wheel["delta"] = -120;
        return ui.call(scroll)["ok"].asBool() && ui.call(wheel)["ok"].asBool();
    }
    // The list shows exactly these rows, once each, after as many pages as
    // they take, and its count text agrees.
    bool shows(automation& ui, int w, const std::set<std::string>& ids) {
        // For example, 1,000 ids expect the text 共1000项.
        const std::string count = "共" + std::to_string(ids.size()) + "项";
        // Up to 50 items fit on the first page, so the whole set can be compared at once.
        if (ids.size() <= 50)
            return eventually([&] { return ui.text(w, "totalItemText") == count && row_set(ui, w) == ids; });
        // Larger sets must first show exactly one page of 50 rows. Each wheel turn must then add
        // 50 more, capped at the total: 1,000 ids take 19 turns (50→100→…→1000), and 120 would
        // take 50→100→120.
        const std::size_t first = 50;
        if (!eventually(
                [&] { return ui.text(w, "totalItemText") == count && row_count(ui, w) == int(first); }))
            return false;
        for (std::size_t shown = first; shown < ids.size(); shown = std::min(ids.size(), shown + 50)) {
            const std::size_t next = std::min(ids.size(), shown + 50);
            if (!wheel_at_end(ui, w) || !eventually([&] { return row_count(ui, w) == int(next); }))
                return false;
        }
        // The set equals ids and the vector is the same size, so no row appears twice.
        const auto now = row_ids(ui, w);
        return now.size() == ids.size() && std::set<std::string>(now.begin(), now.end()) == ids;
    }
    bool open_folder(automation& ui, int w, const std::string& id) {
        // The row's name button is addressed by the item's id; clicking a folder's name opens it.
        return ui.click(w, "fileList/" + id + "/btnFileName");
    }

    std::map<std::string, Json::Value> items;
    std::string root_id;
};

TEST_F(client_browser, folders_the_path_bar_and_every_view_show_the_service_tree) {
    client_home home;
    client_process client(home, svc->settings_file);
    auto& ui = client.ui();
    const int w = sign_in(ui);
    ASSERT_NE(w, 0);
    const auto& all = service_items();
    // The expected contents of a folder: its direct children that visible() accepts.
    auto children_of = [&](const std::string& parent) {
        return expected(
            [&](const Json::Value& v) { return v["parentId"].asString() == parent && visible(all, v); });
    };
    ASSERT_TRUE(shows(ui, w, children_of(root_id))) << "the root folder";

    // Down A, B, C; up to A by the path bar; back and forward.
    const std::string a = id_named("A"), b = id_named("B"), c = id_named("C");
    ASSERT_TRUE(open_folder(ui, w, a));
    ASSERT_TRUE(shows(ui, w, children_of(a)));
    ASSERT_TRUE(open_folder(ui, w, b));
    ASSERT_TRUE(shows(ui, w, children_of(b)));
    ASSERT_TRUE(open_folder(ui, w, c));
    ASSERT_TRUE(shows(ui, w, children_of(c)));
    // The path item shows the folder's name followed by the bar's separator.
    EXPECT_EQ(ui.text(w, "btnPathItem_" + c), "C ＞ ");
    ASSERT_TRUE(ui.click(w, "btnPathItem_" + a));
    ASSERT_TRUE(shows(ui, w, children_of(a)));
    // Jumping to A through the path bar counts as a step in the history. One step back returns to
    // C, a second to B, and forward goes to C again.
    ASSERT_TRUE(ui.click(w, "btnPathBackward"));
    ASSERT_TRUE(shows(ui, w, children_of(c)));
    ASSERT_TRUE(ui.click(w, "btnPathBackward"));
    ASSERT_TRUE(shows(ui, w, children_of(b)));
    ASSERT_TRUE(ui.click(w, "btnPathForward"));
    ASSERT_TRUE(shows(ui, w, children_of(c)));
    const std::string row = "fileList/" + id_named("c.txt") + "/textFileSize";
    // A 10-byte file is shown with two decimals and the unit B.
    EXPECT_EQ(ui.text(w, row), "10.00 B");

    // Each type view, the favourites, the recently viewed and the recycle bin.
    struct view {
        const char* option;
        std::function<bool(const Json::Value&)> wanted;
    };
    // Only items whose resourceType is 2 are counted, so folders never appear in a type view. type
    // is captured by value because the returned lambda outlives this call, while all is captured
    // by reference and lives for the whole case.
    const auto of_type = [&](int type) {
        return [&, type](const Json::Value& v) {
            return v["resourceType"].asInt() == 2 && visible(all, v) && type_of(v["name"].asString()) == type;
        };
    };
    const view views[] = {
        {"optionImage", of_type(1)},
        {"optionDoc", of_type(2)},
        {"optionVideo", of_type(3)},
        {"optionMusic", of_type(4)},
        {"optionApp", of_type(6)},
        {"optionOther", of_type(0)},
        {"optionFavorite",
         [&](const Json::Value& v) { return v["collect"].asInt() != 0 && visible(all, v); }},
        {"optionHistory", [&](const Json::Value& v) { return v["viewed"].asBool() && visible(all, v); }},
        {"optionRecycle", [&](const Json::Value& v) { return v["recycled"].asBool(); }},
    };
    for (const view& v : views) {
        SCOPED_TRACE(v.option);
        const auto ids = expected(v.wanted);
        ASSERT_TRUE(ui.click(w, v.option));
        EXPECT_TRUE(shows(ui, w, ids)) << ids.size() << " items";
    }
    // After the recycle view, the time column shows the expiry instead. "天" is three bytes in
    // UTF-8, so size > 3 requires at least one character, the day count, before it.
    EXPECT_EQ(ui.text(w, "headerFileModifyTime"), "过期时间");
    const std::string left = ui.text(w, "fileList/" + id_named("old.txt") + "/textFileModifyTime");
    EXPECT_TRUE(left.size() > 3 && left.substr(left.size() - 3) == "天") << left;

    // A search from the box with "return".
    ASSERT_TRUE(ui.type(w, "editSearch", "file"));
    ASSERT_TRUE(ui.key(w, "editSearch", "return"));
    EXPECT_TRUE(shows(ui, w, expected([&](const Json::Value& v) {
                          std::string name = v["name"].asString();
                          std::transform(name.begin(), name.end(), name.begin(), ::tolower);
                          return visible(all, v) && name.find("file") != std::string::npos;
                      })));
    EXPECT_EQ(ui.text(w, "btnPathItem_show_type"), "\"file\"的搜索结果 ＞ ");
    // Clicking the root's path item leaves the search and shows the root folder again.
    ASSERT_TRUE(ui.click(w, "btnPathItem_" + root_id));
    EXPECT_TRUE(shows(ui, w, children_of(root_id)));
}

TEST_F(client_browser, a_folder_of_a_thousand_items_loads_as_the_list_scrolls) {
    client_home home;
    client_process client(home, svc->settings_file);
    auto& ui = client.ui();
    const int w = sign_in(ui);
    ASSERT_NE(w, 0);
    // Fills the cache, so the root's id and the 1,000 children are read before the client starts
    // loading pages.
    service_items();
    // Waits for the root to list before clicking, so the folder's row exists to be clicked.
    ASSERT_TRUE(eventually([&] { return !row_ids(ui, w).empty(); }));
    const std::string big = id_named("大文件夹");
    ASSERT_TRUE(open_folder(ui, w, big));
    // No visibility filter is needed here: nothing in this folder is hidden or recycled.
    const auto children = expected([&](const Json::Value& v) { return v["parentId"].asString() == big; });
    ASSERT_EQ(children.size(), 1000u);
    EXPECT_TRUE(shows(ui, w, children));
    const auto ids = row_ids(ui, w);
    EXPECT_EQ(ids.size(), 1000u);
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 1000u) << "no row twice";
}

TEST_F(client_browser, each_sort_type_orders_the_rows) {
    client_home home;
    // Names collate as on a Chinese desktop: Chinese before Latin, numbers by value.
    client_process client(home, svc->settings_file, {{"LC_ALL", "zh_CN.UTF-8"}});
    auto& ui = client.ui();
    const int w = sign_in(ui);
    ASSERT_NE(w, 0);
    service_items();
    ASSERT_TRUE(eventually([&] { return !row_ids(ui, w).empty(); }));
    ASSERT_TRUE(open_folder(ui, w, id_named("排序")));
    auto names = [&] {
        std::vector<std::string> out;
        for (const std::string& id : row_ids(ui, w))
            out.push_back(ui.control(w, "fileList/" + id)["attributes"]["res_name"].asString());
        return out;
    };
    using order = std::vector<std::string>;
    // Newest first at the start (ages in days 1, 3, 5, 7, 9).
    ASSERT_TRUE(eventually([&] {
        return names() == order{"file10.txt", "b.doc", "file2.txt", "文档.pdf", "File1.txt"};
    }));
    struct step {
        const char* header;
        order rows;
    };
    // Each header click reverses or changes the order. Time goes from oldest first (9 to 1) back
    // to newest first on the last step. The first name click gives the reverse of the second,
    // which puts Chinese first and then Latin names with numbers by value. Size goes from largest
    // first (400 to 50) to smallest first.
    const step steps[] = {
        {"headerFileModifyTime", {"File1.txt", "文档.pdf", "file2.txt", "b.doc", "file10.txt"}},  // 3
        {"headerFileName", {"file10.txt", "file2.txt", "File1.txt", "b.doc", "文档.pdf"}},        // 0
        {"headerFileName", {"文档.pdf", "b.doc", "File1.txt", "file2.txt", "file10.txt"}},        // 1
        {"headerFileSize", {"b.doc", "file2.txt", "File1.txt", "file10.txt", "文档.pdf"}},        // 5
        {"headerFileSize", {"文档.pdf", "file10.txt", "File1.txt", "file2.txt", "b.doc"}},        // 4
        {"headerFileModifyTime", {"file10.txt", "b.doc", "file2.txt", "文档.pdf", "File1.txt"}},  // 2
    };
    for (const step& s : steps) {
        SCOPED_TRACE(s.header);
        ASSERT_TRUE(ui.click(w, s.header));
        // The order is polled, not read once, because the rows are re-sorted some time after the
        // click.
        EXPECT_TRUE(eventually([&] { return names() == s.rows; }));
    }
}

}  // namespace
