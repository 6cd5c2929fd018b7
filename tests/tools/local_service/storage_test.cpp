// Listings and every change of items, compared with the service's tree.
#include "service_client.h"
#include "test_seed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace service_test {
namespace {

// Each test reseeds the shared service, signs in as alice, and keeps her root folder id for
// building paths.
class storage : public ::testing::Test {
protected:
    void SetUp() override {
        c.reseed(test_seed);
        s = c.login("alice", "alice-pass");
        ASSERT_FALSE(s.token.empty());
        // The root folder id comes from the user record, not from the seed.
        root = c.call(s, "/user/get", {})["data"]["rootDirId"].asString();
    }
    // The id of the first live item with that name. It is an empty string when none exists.
    std::string id(const std::string& name) { return c.find("alice", name)["resourceId"].asString(); }
    // Defaults to the first page of 50 items, ordered by name ascending; model is always 1.
    Json::Value list(const std::string& folder, int page = 1, int limit = 50,
                     const std::string& order = "name", int desc = 0) {
        return c.call(s, "/fs/dir/resources",
                      {{"parent_id", folder},
                       {"page", std::to_string(page)},
                       {"limit", std::to_string(limit)},
                       {"order", order},
                       {"desc", std::to_string(desc)},
                       {"model", "1"}});
    }
    // Item names in the order the service returned them.
    std::vector<std::string> names(const Json::Value& page) {
        std::vector<std::string> out;
        for (const auto& it : page["data"]["data"]) out.push_back(it["name"].asString());
        return out;
    }
    std::string code(const std::string& path, const pairs& p) {
        return c.call(s, path, p)["code"].asString();
    }

    client c{shared_service()};
    session s;
    std::string root;
};

using names_t = std::vector<std::string>;

TEST_F(storage, pages_cover_a_folder_once_in_the_requested_order) {
    // A fresh empty folder, so its item count is exactly the number of copies made below.
    std::string many =
        c.call(s, "/fs/mkdir", {{"parent_id", root}, {"name", "Many"}})["data"]["dirId"].asString();
    ASSERT_FALSE(many.empty());
    // 23 copies of the same file into one folder give 23 separate items.
    for (int i = 0; i < 23; ++i)
        ASSERT_EQ(code("/fs/copy", {{"parent_id", many}, {"file_ids", id("a.txt")}, {"dir_ids", ""}}),
                  "10200");
    Json::Value first = list(many, 1, 10);
    EXPECT_EQ(first["data"]["totalCount"].asInt(), 23);
    // 23 items at 10 per page is ceil(2.3) = 3 pages.
    EXPECT_EQ(first["data"]["totalPageCount"].asInt(), 3);
    EXPECT_EQ(first["data"]["currentPage"].asInt(), 1);
    // Collecting ids over all pages must give 23 distinct ids, so no item is repeated or skipped
    // between pages.
    std::set<std::string> seen;
    for (int page = 1; page <= 3; ++page) {
        Json::Value one = list(many, page, 10);
        for (const auto& it : one["data"]["data"]) seen.insert(it["resourceId"].asString());
    }
    EXPECT_EQ(seen.size(), 23u);
    // The last page holds 23 − 20 = 3 items.
    EXPECT_EQ(list(many, 3, 10)["data"]["data"].size(), 3u);
    EXPECT_TRUE(list(many, 4, 10)["data"]["data"].empty());
    // Pages start at 1: page 0 is refused as bad pairs, while a page past the end is merely empty.
    EXPECT_EQ(list(many, 0, 10)["code"].asString(), "10004");
    // An unknown folder id gives 30603.
    EXPECT_EQ(list("999999999")["code"].asString(), "30603");

    struct row {
        const char* order;
        int desc;
        names_t expected;
    };
    // Folders come first whatever the order.
    const std::vector<row> rows{
        {"name", 0, {"Deep", "a.txt", "b.txt", "c.md"}},
        {"name", 1, {"Deep", "c.md", "b.txt", "a.txt"}},
        {"size", 0, {"Deep", "c.md", "a.txt", "b.txt"}},
        {"size", 1, {"Deep", "b.txt", "a.txt", "c.md"}},
        {"updateTime", 1, {"Deep", "b.txt", "c.md", "a.txt"}},
        {"updateTime", 0, {"Deep", "a.txt", "c.md", "b.txt"}},
    };
    for (const auto& r : rows)
        EXPECT_EQ(names(list(id("Docs"), 1, 50, r.order, r.desc)), r.expected) << r.order << r.desc;

    // Crumbs run from the folder itself up to root: Deep, then its parent, then root at index 2.
    Json::Value deep = list(id("Deep"));
    ASSERT_EQ(deep["data"]["crumbs"].size(), 3u);
    EXPECT_EQ(deep["data"]["crumbs"][0]["name"].asString(), "Deep");
    EXPECT_EQ(deep["data"]["crumbs"][2]["dirId"].asString(), root);
    Json::Value pics = list(id("Pics"));
    const Json::Value& item = pics["data"]["data"][0];
    EXPECT_EQ(item["resourceType"].asInt(), 2);
    EXPECT_EQ(item["extName"].asString(), "png");
    // The image's src starts with the service's loopback https address.
    EXPECT_EQ(item["src"].asString().rfind("https://127.0.0.1:", 0), 0u);
}

TEST_F(storage, views_by_type_favourites_history_and_search) {
    // Lists by type across the whole tree; parent_id and the snap times are empty.
    auto by_type = [&](int type) {
        Json::Value r = c.call(s, "/fs/resource/type/list",
                               {{"page", "1"},
                                {"limit", "50"},
                                {"parent_id", ""},
                                {"type", std::to_string(type)},
                                {"order", "name"},
                                {"desc", "0"},
                                {"model", "1"},
                                {"snap_begin_time", ""},
                                {"snap_end_time", ""}});
        return names(r);
    };
    EXPECT_EQ(by_type(1), (names_t{"p1.png", "p2.jpg"}));
    // d.txt is counted too, so the list spans folders other than Docs.
    EXPECT_EQ(by_type(2), (names_t{"a.txt", "b.txt", "c.md", "d.txt"}))
        << "hidden and recycled files stay out";
    EXPECT_EQ(by_type(3), (names_t{"movie.mp4"}));
    EXPECT_EQ(by_type(4), (names_t{"song.mp3"}));
    EXPECT_TRUE(by_type(5).empty());
    // Type 9 is outside the accepted types and is refused as bad pairs.
    EXPECT_EQ(code("/fs/resource/type/list", {{"page", "1"},
                                              {"limit", "50"},
                                              {"parent_id", ""},
                                              {"type", "9"},
                                              {"order", ""},
                                              {"desc", "0"},
                                              {"model", "1"},
                                              {"snap_begin_time", ""},
                                              {"snap_end_time", ""}}),
              "10004");

    auto favourites = [&] {
        return names(
            c.call(s, "/fs/collect/list",
                   {{"page", "1"}, {"limit", "50"}, {"order", "name"}, {"desc", "0"}, {"model", "1"}}));
    };
    EXPECT_EQ(favourites(), (names_t{"song.mp3"}));
    EXPECT_EQ(code("/fs/collect/add", {{"file_ids", id("a.txt")}, {"dir_ids", id("Pics")}}), "10200");
    EXPECT_EQ(code("/fs/collect/cancel", {{"file_ids", id("song.mp3")}, {"dir_ids", ""}}), "10200");
    // One call can add files and folders together; in the listing the folder comes first.
    EXPECT_EQ(favourites(), (names_t{"Pics", "a.txt"}));

    auto history = [&] { return names(c.call(s, "/fs/recentView/list", {{"page", "1"}, {"limit", "50"}})); };
    // The seed has no viewing history; asking for a download URL records a view.
    EXPECT_TRUE(history().empty());
    for (const char* n : {"a.txt", "b.txt"})
        ASSERT_EQ(code("/fs/download/file/url", {{"file_ids", id(n)}, {"dir_ids", ""}}), "10200");
    // Newest first: b.txt was fetched after a.txt.
    EXPECT_EQ(history(), (names_t{"b.txt", "a.txt"}));
    EXPECT_EQ(code("/fs/recentView/cancel", {{"file_ids", id("b.txt")}}), "10200");
    EXPECT_EQ(history(), (names_t{"a.txt"}));
    EXPECT_EQ(code("/fs/recentView/cancelAll", {}), "10200");
    EXPECT_TRUE(history().empty());

    auto search = [&](const std::string& text) {
        return names(
            c.call(s, "/fs/search/resources",
                   {{"name", text}, {"page", "1"}, {"limit", "50"}, {"order", "name"}, {"desc", "0"}}));
    };
    // Search matches parts of names without regard to case: "TXT" finds the .txt files and "deep"
    // finds Deep.
    EXPECT_EQ(search("TXT"), (names_t{"a.txt", "b.txt", "d.txt"}));
    EXPECT_EQ(search("deep"), (names_t{"Deep"}));
}

TEST_F(storage, folders_are_made_once_and_no_deeper_than_twenty) {
    Json::Value made = c.call(s, "/fs/mkdir", {{"parent_id", root}, {"name", "新建文件夹"}});
    ASSERT_EQ(made["code"].asString(), "10200");
    EXPECT_EQ(made["data"]["name"].asString(), "新建文件夹");
    EXPECT_EQ(made["data"]["parentId"].asString(), root);
    EXPECT_FALSE(made["data"]["createTime"].asString().empty());
    // Without the check a second folder gets a free name; with it the existing one answers.
    EXPECT_EQ(
        c.call(s, "/fs/mkdir", {{"parent_id", root}, {"name", "新建文件夹"}})["data"]["name"].asString(),
        "新建文件夹(1)");
    // With conflictCheck the call answers 30110 and returns the id of the folder that already
    // exists.
    Json::Value exists =
        c.call(s, "/fs/mkdir", {{"parent_id", root}, {"name", "新建文件夹"}, {"conflictCheck", "true"}});
    EXPECT_EQ(exists["code"].asString(), "30110");
    EXPECT_EQ(exists["data"]["dirId"].asString(), made["data"]["dirId"].asString());
    // A "/" in a folder name is refused.
    EXPECT_EQ(code("/fs/mkdir", {{"parent_id", root}, {"name", "a/b"}}), "10004");

    // Makes a chain L1..L20 under root, each folder inside the one before. A 21st level is refused
    // with 30120.
    std::string parent = root;
    for (int depth = 1; depth <= 20; ++depth) {
        Json::Value r =
            c.call(s, "/fs/mkdir", {{"parent_id", parent}, {"name", "L" + std::to_string(depth)}});
        ASSERT_EQ(r["code"].asString(), "10200") << depth;
        parent = r["data"]["dirId"].asString();
    }
    EXPECT_EQ(code("/fs/mkdir", {{"parent_id", parent}, {"name", "L21"}}), "30120");
}

TEST_F(storage, rename_move_and_copy) {
    // The target name is already taken in that folder.
    EXPECT_EQ(code("/fs/rename", {{"resource_id", id("a.txt")}, {"name", "b.txt"}, {"type", "2"}}), "30111");
    // type 1 with a file's id finds no such item, so the type must match the item.
    EXPECT_EQ(code("/fs/rename", {{"resource_id", id("a.txt")}, {"name", "x.txt"}, {"type", "1"}}), "30603");
    EXPECT_EQ(code("/fs/rename", {{"resource_id", id("a.txt")}, {"name", "名字 1.txt"}, {"type", "2"}}),
              "10200");
    EXPECT_FALSE(c.find("alice", "名字 1.txt").isNull());

    // A move with one unknown id changes nothing.
    std::string pics = id("Pics"), docs = id("Docs");
    EXPECT_EQ(
        code("/fs/remove", {{"parent_id", pics}, {"file_ids", id("b.txt") + ",424242"}, {"dir_ids", ""}}),
        "30603");
    EXPECT_EQ(c.find("alice", "b.txt")["parentId"].asString(), docs);
    EXPECT_EQ(code("/fs/remove", {{"parent_id", pics}, {"file_ids", id("b.txt")}, {"dir_ids", ""}}), "10200");
    EXPECT_EQ(c.find("alice", "b.txt")["parentId"].asString(), pics);
    // Moving Docs into Deep, which lies inside Docs, is refused with 30121.
    EXPECT_EQ(code("/fs/remove", {{"parent_id", id("Deep")}, {"file_ids", ""}, {"dir_ids", docs}}), "30121");

    EXPECT_EQ(code("/fs/copy", {{"parent_id", pics}, {"file_ids", ""}, {"dir_ids", docs}}), "10200");
    Json::Value copied = list(pics);
    EXPECT_EQ(names(copied), (names_t{"Docs", "b.txt", "p1.png", "p2.jpg"}));
    // Folders list first, so index 0 is the copied Docs. It has a new id, and the source keeps its
    // own contents.
    std::string copy_id = copied["data"]["data"][0]["resourceId"].asString();
    EXPECT_NE(copy_id, docs);
    EXPECT_EQ(names(list(copy_id)), (names_t{"Deep", "c.md", "名字 1.txt"}));
    EXPECT_EQ(names(list(docs)), (names_t{"Deep", "c.md", "名字 1.txt"})) << "the source stays";

    // A file's info carries its type, and its crumbs start at its parent folder.
    Json::Value info = c.call(s, "/fs/fileInfo", {{"file_id", id("c.md")}});
    EXPECT_EQ(info["data"]["name"].asString(), "c.md");
    EXPECT_TRUE(info["data"].isMember("type"));
    EXPECT_EQ(info["data"]["crumbs"][0]["name"].asString(), "Docs");
    EXPECT_FALSE(c.call(s, "/fs/dir/info", {{"dir_id", docs}})["data"].isMember("type"));
    EXPECT_EQ(names(c.call(s, "/fs/dir/list", {{"parent_id", root}, {"page", "1"}, {"limit", "50"}})).size(),
              2u);
}

TEST_F(storage, recycle_bin_keeps_deleted_items_until_their_time_runs_out) {
    auto recycle = [&] {
        return c.call(s, "/fs/recycle/list",
                      {{"page", "1"}, {"limit", "50"}, {"order", "name"}, {"desc", "0"}});
    };
    std::string docs = id("Docs");
    // Files and folders go to the recycle bin in one call. Docs leaves root along with its
    // contents.
    ASSERT_EQ(code("/fs/resource/delete", {{"file_ids", id("movie.mp4")}, {"dir_ids", docs}}), "10200");
    EXPECT_EQ(names(list(root)), (names_t{"Pics", "song.mp3"}));
    Json::Value bin = recycle();
    // The seeded tree already had gone.txt in the bin.
    EXPECT_EQ(names(bin), (names_t{"Docs", "gone.txt", "movie.mp4"}));
    // Docs was just deleted, so its time left lies between 29 and 30 days.
    int64_t left = bin["data"]["data"][0]["leftMills"].asInt64();
    EXPECT_GT(left, 29LL * 24 * 3600 * 1000);
    EXPECT_LE(left, 30LL * 24 * 3600 * 1000);
    // A recycled folder cannot be listed.
    EXPECT_EQ(code("/fs/dir/resources", {{"parent_id", docs},
                                         {"page", "1"},
                                         {"limit", "50"},
                                         {"order", ""},
                                         {"desc", "0"},
                                         {"model", "1"}}),
              "30603");

    // Restores Docs into a chosen folder (Pics), not necessarily where it was.
    EXPECT_EQ(code("/fs/recycle/restore", {{"parent_id", id("Pics")}, {"resource_ids", docs}}), "10200");
    EXPECT_EQ(names(list(id("Pics"))), (names_t{"Docs", "p1.png", "p2.jpg"}));
    // Index 2 of the name-sorted bin read earlier is movie.mp4.
    std::string movie = bin["data"]["data"][2]["resourceId"].asString();
    EXPECT_EQ(code("/fs/recycle/delete", {{"file_ids", movie}, {"dir_ids", ""}}), "10200");
    EXPECT_EQ(names(recycle()), (names_t{"gone.txt"}));

    // 30 days later everything left in the bin has run out. That is only gone.txt here, since
    // movie.mp4 was removed for good and Docs restored.
    c.control("clock", [] {
        Json::Value v;
        v["advance_ms"] = Json::Int64(30LL * 24 * 3600 * 1000);
        return v;
    }());
    EXPECT_TRUE(names(recycle()).empty()) << "gone.txt was deleted a day before the others";
    // Puts the shared service's clock back to real time.
    c.control("clock", [] {
        Json::Value v;
        v["reset"] = true;
        return v;
    }());
    ASSERT_EQ(code("/fs/resource/delete", {{"file_ids", id("song.mp3")}, {"dir_ids", ""}}), "10200");
    // Cleaning empties the bin at once, without waiting for items to run out.
    EXPECT_EQ(code("/fs/recycle/clean", {}), "10200");
    EXPECT_TRUE(names(recycle()).empty());
    // Empty file and folder lists are refused, not treated as a no-op.
    EXPECT_EQ(code("/fs/resource/delete", {{"file_ids", ""}, {"dir_ids", ""}}), "10004");
}

TEST_F(storage, hidden_items_leave_every_view_until_the_private_area_is_shown) {
    // Hides a file and a folder in one call. Both drop out of their parents' listings.
    ASSERT_EQ(code("/fs/fileHide", {{"file_ids", id("a.txt")}, {"dir_ids", id("Pics")}, {"hidden", "1"}}),
              "10200");
    EXPECT_EQ(names(list(id("Docs"))), (names_t{"Deep", "b.txt", "c.md"}));
    EXPECT_EQ(names(list(root)), (names_t{"Docs", "movie.mp4", "song.mp3"}));
    // Showing the private area takes the md5 of the user's second password. After that, hidden
    // items list again, flagged hidden=1.
    ASSERT_EQ(code("/user/fileHide", {{"l2_pwd", md5("246810")}, {"hidden", "1"}}), "10200");
    Json::Value shown = list(id("Docs"));
    EXPECT_EQ(names(shown), (names_t{"Deep", "a.txt", "b.txt", "c.md"}));
    EXPECT_EQ(shown["data"]["data"][1]["hidden"].asInt(), 1);
    // Only the hidden values 1 and the ones the service takes are accepted; 2 is refused as bad
    // pairs.
    EXPECT_EQ(code("/fs/fileHide", {{"file_ids", id("a.txt")}, {"dir_ids", ""}, {"hidden", "2"}}), "10004");
}

TEST_F(storage, quota_counts_stored_bytes) {
    Json::Value q = c.call(s, "/quota/user/get", {});
    ASSERT_EQ(q["code"].asString(), "10200");
    int64_t used = q["data"]["quotaUsed"].asInt64();
    // The seeded files already hold more than 300 000 bytes.
    EXPECT_GT(used, 300000);
    ASSERT_EQ(code("/fs/copy", {{"parent_id", root}, {"file_ids", id("movie.mp4")}, {"dir_ids", ""}}),
              "10200");
    // Copying movie.mp4 raises the used amount by exactly 300 000, so a copy counts its bytes
    // again.
    EXPECT_EQ(c.call(s, "/quota/user/get", {})["data"]["quotaUsed"].asInt64(), used + 300000);
}

}  // namespace
}  // namespace service_test
