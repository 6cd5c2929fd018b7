// The folder pickers and the properties window against the local service
// through the real orlo_core: the tree fills from the service's folder
// listings, and what the pickers ask for is checked in the service's tree.
#include "../../api/service_test_support.h"
#include "../ui_run.h"
#include "api/orlo_core.h"
#include "dialogs/folder_picker_windows.h"
#include "dialogs/profile_window.h"
#include "dialogs/window_common.h"
#include "messages/main_window.h"
#include "messages/orlo_core.h"
#include "runtime/json_helpers.h"
#include "runtime/md5.h"
#include "runtime/msg_routine.h"
#include "runtime/text.h"
#include "ui_wait.h"
#include "uikit/app.h"
#include "uikit/automation.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using uikit::automation::driver;

// Seed for one user, applied when the environment starts and again before each test, so moves and
// restores in one test do not carry into the next. 文档 holds two files and the nested chain
// 归档/2025. 照片 is empty. A recycled file and a recycled folder holding x.txt are there for the
// restore test.
const char* kSeed = R"({
  "users": [{
    "user_id": 701, "passport": "mover", "password": "pw-mover",
    "tree": [
      {"name": "文档", "children": [
        {"name": "a.txt", "text": "alpha"},
        {"name": "b.txt", "text": "beta"},
        {"name": "归档", "children": [{"name": "2025", "children": []}]}
      ]},
      {"name": "照片", "children": []},
      {"name": "旧报告.txt", "text": "old", "recycled": true},
      {"name": "旧文件夹", "recycled": true, "children": [{"name": "x.txt", "text": "x"}]}
    ]
  }]
})";

// Registered with gtest during static initialisation, and gtest takes ownership of it. Every test
// uses this pointer for the control endpoints that reseed the service and read back its tree.
service_environment* const env = static_cast<service_environment*>(
    ::testing::AddGlobalTestEnvironment(new service_environment("dialogs_service_it", kSeed)));

// What reaches "main_window": the pickers' requests answer there.
class main_window_inbox : public msg_routine_client {
public:
    // Listening starts in the constructor, so a test must create the inbox before it triggers any
    // request whose answer it wants to see.
    main_window_inbox() : msg_routine_client(main_window_msg::routing_name) { start(); }
    ~main_window_inbox() override { stop(); }
    // Returns a copy taken under the lock, so a caller can scan it while the listener thread keeps
    // appending. The polling loops call it again on each try.
    std::vector<Json::Value> taken() {
        std::lock_guard<std::mutex> guard(lock);
        return messages;
    }

protected:
    // Runs on the listener's thread. Every message is kept in arrival order, and nothing is
    // filtered or deduplicated.
    void on_message(const std::string& text) override {
        std::lock_guard<std::mutex> guard(lock);
        messages.push_back(json_parse(text));
    }

private:
    std::mutex lock;
    std::vector<Json::Value> messages;
};

class dialogs_service : public ::testing::Test {
protected:
    // One headless kit serves the whole suite. It exists before any test's UI runs and is deleted
    // after the last test.
    static void SetUpTestSuite() { kit = new uikit::kit(uikit::host_kind::headless); }
    static void TearDownTestSuite() {
        delete kit;
        kit = nullptr;
    }

    // The order matters. The service is reseeded, a fresh core logs in, the login data is handed
    // over as credentials, and only then is the tree read. This way the ids cached here match the
    // reseeded state that the pickers list.
    void SetUp() override {
        env->control("POST", "/__control/seed", kSeed);
        core = std::make_unique<orlo_core>();
        Json::Value login(Json::objectValue);
        login["msg"] = orlo_core_msg::account_login;
        login["param"]["username"] = "mover";
        // The password is converted to ANSI and then MD5-hashed, and the digest is sent instead of
        // the plain text.
        login["param"]["password"] = md5_string(utf8_to_ansi("pw-mover"));
        std::string reply_text;
        ASSERT_TRUE(send_and_wait(login, reply_text, orlo_core_msg::routing_name));
        const Json::Value reply = json_parse(reply_text);
        ASSERT_EQ(reply["param"]["code"], "10200") << reply_text;
        Json::Value auth(Json::objectValue);
        auth["msg"] = orlo_core_msg::set_auth;
        auth["param"] = reply["param"]["data"];
        // A notice without a reply: wait until the credentials are taken.
        msg_routine_server::instance()->push_message(orlo_core_msg::routing_name, json_write_compact(auth));
        // set_auth sends no reply, so the only sign it took effect is the core's access token
        // becoming non-empty. That is polled on the UI thread.
        ASSERT_TRUE(
            test_support::eventually_on_ui([&] { return !core->credentials().access_token.empty(); }));
        read_tree();
    }
    void TearDown() override { core.reset(); }

    // The service's view of the user's items, by name.
    void read_tree() {
        // The map is rebuilt from scratch, so stale entries do not linger after a move. If two
        // items share a name, the later one overwrites the earlier.
        tree = env->control("GET", "/__control/tree?passport=mover");
        items.clear();
        for (const auto& item : tree["items"]) items[item["name"].asString()] = item;
    }
    // at() throws for a name missing from the cached tree, so a wrong name fails loudly instead of
    // yielding an empty id.
    std::string id(const std::string& name) const { return items.at(name)["resourceId"].asString(); }

    // Runs a picker with the selection until the user presses OK on the node
    // named by the path of folder names (opened one after another).
    int pick(folder_picker_window& picker, const char* class_name, const Json::Value& param,
             const std::vector<std::string>& path) {
        // Stays -1 if run_modal_result is never reached, for example when creating the window
        // fails its assertion.
        int result = -1;
        client_ui_test::run(
            [&] {
                picker.set_param(param);
                ASSERT_TRUE(picker.create(nullptr, std::string(class_name) + "Wnd", uikit::style_dialog));
                result = run_modal_result(picker);
            },
            [&](driver& d) {
                const int w = d.find_window(class_name, {}, test_support::wait_limit_ms());
                ASSERT_NE(w, 0);
                // Folder children load from the service's listings and appear asynchronously. So
                // each node on the path is awaited before use, and only the intermediate nodes are
                // expanded. For 文档, 归档, 2025 the steps are: wait for 文档, expand it, wait for 归档,
                // expand it, wait for 2025.
                for (std::size_t i = 0; i < path.size(); ++i) {
                    const std::string node = id(path[i]);
                    ASSERT_TRUE(test_support::eventually_on_ui([&] {
                        return d.control(w, node).has_value();
                    })) << path[i];
                    if (i + 1 < path.size()) {
                        ASSERT_TRUE(d.expand(w, node, true));
                    }
                }
                // Tree rows are named by resource id. The last matching row wins, and an index
                // still at -1 means the target never appeared.
                const auto rows = d.rows(w, "folderTree");
                ASSERT_TRUE(rows.has_value());
                int index = -1;
                for (const auto& row : rows->rows)
                    if (row.name == id(path.back())) index = row.index;
                ASSERT_GE(index, 0);
                ASSERT_TRUE(d.select_row(w, "folderTree", index));
                ASSERT_TRUE(d.click(w, "btnOK"));
            });
        return result;
    }

    static uikit::kit* kit;
    std::unique_ptr<orlo_core> core;
    Json::Value tree;
    std::map<std::string, Json::Value> items;
};

uikit::kit* dialogs_service::kit = nullptr;

// Returns the first message whose "msg" matches, as a pointer into the given vector. Callers pass
// a temporary from taken(), so they use the pointer only within that same expression.
const Json::Value* reply_named(const std::vector<Json::Value>& messages, const std::string& msg) {
    for (const auto& m : messages)
        if (m["msg"] == msg) return &m;
    return nullptr;
}

// The picker returns 1 on OK. The move's answer goes to the main window rather than to the caller,
// so the test waits for it in the inbox and then rereads the service's tree.
TEST_F(dialogs_service, moving_into_a_folder_opened_two_levels_down_moves_the_items_on_the_service) {
    main_window_inbox main;
    Json::Value param(Json::objectValue);
    param["root"] = tree["root_id"];
    param["parent_id"] = id("文档");
    param["files"].append(id("a.txt"));
    param["files"].append(id("b.txt"));
    // Checks the starting parent, so a later parentId equal to 2025's id can only come from the
    // move.
    ASSERT_EQ(items["a.txt"]["parentId"], items["文档"]["resourceId"]);
    move_file_window picker;
    EXPECT_EQ(pick(picker, "CloudClientMoveFile", param, {"文档", "归档", "2025"}), 1);
    ASSERT_TRUE(test_support::eventually_on_ui(
        [&] { return reply_named(main.taken(), orlo_core_msg::move_items_response); }));
    const Json::Value reply = *reply_named(main.taken(), orlo_core_msg::move_items_response);
    EXPECT_EQ(reply["param"]["code"], "10200") << reply;
    // The reply carries back the two file ids in user_data, one per item moved.
    EXPECT_EQ(reply["user_data"]["files"].size(), 2u);
    read_tree();
    EXPECT_EQ(items["a.txt"]["parentId"], items["2025"]["resourceId"]);
    EXPECT_EQ(items["b.txt"]["parentId"], items["2025"]["resourceId"]);
}

// Both the recycled file and the recycled folder go to 照片. The path has one entry, so pick expands
// nothing.
TEST_F(dialogs_service, restoring_recycled_items_into_a_chosen_folder_brings_them_back_there) {
    main_window_inbox main;
    Json::Value param(Json::objectValue);
    param["root"] = tree["root_id"];
    param["files"].append(id("旧报告.txt"));
    param["folders"].append(id("旧文件夹"));
    // Confirms the seed actually marked the file recycled, so the false value checked later
    // reflects the restore.
    ASSERT_TRUE(items["旧报告.txt"]["recycled"].asBool());
    recovery_file_window picker;
    EXPECT_EQ(pick(picker, "CloudClientRecoveryFile", param, {"照片"}), 1);
    ASSERT_TRUE(test_support::eventually_on_ui(
        [&] { return reply_named(main.taken(), orlo_core_msg::recovery_recycle_items_response); }));
    EXPECT_EQ((*reply_named(main.taken(), orlo_core_msg::recovery_recycle_items_response))["param"]["code"],
              "10200");
    read_tree();
    for (const char* name : {"旧报告.txt", "旧文件夹"}) {
        EXPECT_FALSE(items[name]["recycled"].asBool()) << name;
        EXPECT_EQ(items[name]["parentId"], items["照片"]["resourceId"]) << name;
    }
}

// The item's info is fetched through the core first, then shown in the properties window exactly
// as the service returned it.
TEST_F(dialogs_service, properties_show_the_service_s_fields_of_an_item) {
    main_window_inbox main;
    Json::Value request(Json::objectValue);
    request["msg"] = orlo_core_msg::get_resource_info;
    request["param"]["res_id"] = id("a.txt");
    request["param"]["res_type"] = "file";
    std::string reply_text;
    ASSERT_TRUE(send_and_wait(request, reply_text, orlo_core_msg::routing_name));
    const Json::Value reply = json_parse(reply_text);
    ASSERT_EQ(reply["param"]["code"], "10200") << reply_text;
    const Json::Value data = reply["param"]["data"];
    client_ui_test::run(
        [&] {
            profile_window profile;
            profile.set_param(data);
            ASSERT_TRUE(profile.create(nullptr, "CloudClienResourceProfile", uikit::style_dialog));
            run_modal_result(profile);
        },
        [&](driver& d) {
            const int w = d.find_window("CloudClientProfile", {}, test_support::wait_limit_ms());
            ASSERT_NE(w, 0);
            EXPECT_EQ(d.control(w, "textFileName")->text, "a.txt");
            EXPECT_EQ(d.control(w, "type")->text, "txt文件");
            // The seeded text "alpha" is 5 bytes, which the window shows with two decimals as
            // "5.00 B".
            EXPECT_EQ(d.control(w, "size")->text, "5.00 B");
            EXPECT_EQ(d.control(w, "update_time")->text, data["updateTime"].asString());
            EXPECT_FALSE(d.control(w, "update_time")->text.empty());
            // The location button carries the first crumb's name. Clicking it sends
            // follow_location to the main window with the folder holding a.txt, here 文档.
            EXPECT_EQ(d.control(w, "btnLocation")->text, data["crumbs"][0]["name"].asString());
            ASSERT_TRUE(d.click(w, "btnLocation"));
        });
    ASSERT_TRUE(test_support::eventually_on_ui(
        [&] { return reply_named(main.taken(), main_window_msg::follow_location); }));
    EXPECT_EQ((*reply_named(main.taken(), main_window_msg::follow_location))["param"]["parent_id"],
              id("文档"));
}

}  // namespace
