// Uploads end to end against tools/local_service: the upload controller and
// its tasks, the task manager for folder trees, and a stand-in "orlo_core"
// that forwards the upload and folder calls to the service as the API client
// sends them. Bytes on the service are compared with the local files.
#include "transfer/transmission_tasks_manager.h"
#include "transfer/upload_controller.h"

#include "routed_fakes.h"
#include "router_fakes.h"
#include "upload_test_support.h"

#include "local_service/local_service.h"
#include "runtime/http_client.h"
#include "runtime/md5.h"
#include "runtime/settings.h"
#include "runtime/text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace {

const char* const tester_seed = R"({
  "upload_ticket_life_seconds": 3600,
  "users": [ { "user_id": 20001, "passport": "tester", "password": "pw123456", "quota": 10737418240,
               "tree": [ { "name": "Photos", "folder": true, "children": [] },
                         { "name": "Inbox", "folder": true, "children": [] } ] } ]
})";

std::string now_ms_text() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(now).count() * 1000);
}

// Everything the tests share: the service, the signed-in session, the data folder.
struct service_fixture {
    temp_folder home;
    local_service::service svc;
    std::string api;
    std::string token, open_id, user_id;
    std::string root_id;

    service_fixture() {
        setenv("XDG_DATA_HOME", home.path.c_str(), 1);
        local_service::service_options options;
        options.seed_json = tester_seed;
        options.test_control = true;
        options.settings_out = home.path + "/settings.json";
        std::string error;
        if (!svc.start(options, &error)) throw std::runtime_error("local service: " + error);
        client_settings s;
        load_client_settings(options.settings_out, s);
        set_settings(s);
        api = s.api_host;
        sign_in();
        root_id = control_get("/__control/tree?user_id=20001")["root_id"].asString();
    }

    void sign_in() {
        const client_settings& s = settings();
        const std::string password = md5_string(utf8_to_code_page("pw123456", s.ansi_code_page));
        const std::string pairs = "app_id=" + s.app_id + "&org_channel=pc&passport=tester&password=" + password +
                                  "&platform=linux&timestamp=" + now_ms_text();
        const std::string body = pairs + "&sign=" + md5_string(pairs + s.app_key);
        http_client client;
        std::string reply;
        client.post(api + "/loginServer/login", body, reply);
        const Json::Value data = json_parse(reply)["data"];
        token = data["token"].asString();
        open_id = data["open_id"].asString();
        user_id = std::to_string(data["user_id"].asInt64());
        if (token.empty()) throw std::runtime_error("sign-in failed: " + reply);
    }

    Json::Value tree_items() { return control_get("/__control/tree?user_id=20001")["items"]; }
    Json::Value uploads() { return control_get("/__control/uploads")["uploads"]; }

    Json::Value control_get(const std::string& path) {
        http_client client;
        std::string reply;
        client.get(api + path, reply);
        return json_parse(reply);
    }
    void control_post(const std::string& path, const Json::Value& body) {
        http_client client;
        std::string reply;
        client.post(api + path, json_write_compact(body), reply);
    }

    // The id of the live item named name in folder parent; empty when none.
    std::string find_item(const std::string& parent, const std::string& name) {
        const Json::Value items = tree_items();
        for (const auto& it : items) {
            if (it["parentId"].asString() == parent && it["name"].asString() == name && it["live"].asBool()) {
                return it["resourceId"].asString();
            }
        }
        return {};
    }
    std::string content(const std::string& id) {
        http_client client;
        std::string reply;
        client.get(api + "/__control/content?user_id=20001&id=" + url_encode(id), reply);
        return reply;
    }
    Json::Value requests(const std::string& path) {
        return control_get("/__control/requests?path=" + url_encode(path))["requests"];
    }

    // What the API client sends for the transfer and folder calls: the six
    // credential pairs, then the call's own pairs in order.
    Json::Value forward(const std::string& msg, const Json::Value& p) {
        const auto text = [&p](const char* key) { return json_get_string(p, key); };
        const auto size = [&p](const char* key) { return std::to_string(json_get_int64(key, p)); };
        std::string path, pairs;
        if (msg == "pre_upload_small_file") {
            path = "/cfi/fs/upload/v2/initialize";
            pairs = "&parent_id=" + url_encode(text("res_remote_path")) + "&name=" + url_encode(text("res_name")) +
                    "&size=" + size("res_size") + "&hash=" + text("res_hash") + "&sampleMd5=" + text("res_sample_hash") +
                    "&model=0";
        } else if (msg == "pre_upload_large_file") {
            path = "/fs/upload/initialize/init";
            pairs = "&parent_id=" + url_encode(text("res_remote_path")) + "&name=" + url_encode(text("res_name")) +
                    "&size=" + size("res_size") + "&model=0";
        } else if (msg == "fast_upload") {
            path = "/cfi/fs/upload/v2/initialize/upt";
            pairs = "&parent_id=" + url_encode(text("res_remote_path")) + "&name=" + url_encode(text("res_name")) +
                    "&size=" + size("res_size") + "&file_sid=" + text("res_file_sid") + "&file_uid=" +
                    text("res_file_uid") + "&hash=" + text("res_hash") + "&sampleMd5=" + text("res_sample_hash") +
                    "&model=0";
        } else if (msg == "upload_complete") {
            path = "/cfi/fs/upload/v2/complete";
            pairs = "&parent_id=" + url_encode(text("parent_id")) + "&name=" + url_encode(text("file_name")) +
                    "&file_uid=" + url_encode(text("file_uid")) + "&file_sid=" + url_encode(text("file_sid")) +
                    "&hash=" + text("res_hash") + "&sampleMd5=" + text("res_sample_hash") + "&size=" +
                    size("file_size") + "&server_code=" + url_encode(text("server_code"));
        } else if (msg == "new_directory") {
            path = "/fs/mkdir";
            pairs = "&parent_id=" + url_encode(text("parent_id")) + "&name=" + url_encode(text("dir_name"));
            bool conflict_check = false;
            json_get_bool("conflict_check", p, conflict_check);
            if (conflict_check) pairs += "&conflictCheck=true";
        } else {
            return Json::Value();
        }
        const client_settings& s = settings();
        const std::string body = "app_id=" + s.app_id + "&org_channel=pc&platform=linux&access_token=" + token +
                                 "&open_id=" + open_id + "&user_id=" + user_id + pairs;
        http_client client;
        std::string reply;
        Json::Value param(Json::objectValue);
        if (client.post(api + path, body, reply) != http_client::ok || !json_parse(reply).isObject()) {
            param["code"] = "60000";
            param["msg"] = msg == "pre_upload_small_file" || msg == "pre_upload_large_file" ? "预上传失败" : "上传失败";
            return param;
        }
        const Json::Value service_answer = json_parse(reply);
        param["code"] = service_answer["code"];
        param["msg"] = service_answer["message"];
        if (service_answer.isMember("data")) param["data"] = service_answer["data"];
        return param;
    }
};

service_fixture* shared = nullptr;

class UploadsAgainstService : public ::testing::Test {
protected:
    static void SetUpTestSuite() { shared = new service_fixture(); }
    static void TearDownTestSuite() {
        delete shared;
        shared = nullptr;
    }

    temp_folder folder;
    std::unique_ptr<fake_orlo_core> orlo;
    std::unique_ptr<upload_controller> controller;

    void SetUp() override {
        orlo = std::make_unique<fake_orlo_core>(
            [](const std::string& msg, const Json::Value& param) { return shared->forward(msg, param); });
        restart_controller();
    }
    void TearDown() override {
        stop_controller();
        orlo.reset();
    }

    void stop_controller() {
        if (!controller) return;
        request("upload_controller", "stop");
        controller.reset();
    }
    // A new controller, as after a restart of the client, started for the tester.
    void restart_controller() {
        stop_controller();
        controller = std::make_unique<upload_controller>();
        Json::Value param;
        param["user_id"] = 20001;
        request("upload_controller", "start", param);
    }

    void fault(const std::string& path, int status, const std::string& code, int times) {
        Json::Value f;
        f["path"] = path;
        if (status) f["status"] = status;
        if (!code.empty()) {
            f["code"] = code;
            f["message"] = "refused " + code;
        }
        f["times"] = times;
        shared->control_post("/__control/faults", f);
    }

    std::string local_file(const std::string& name, const std::string& bytes) {
        return write_file(folder.path + "/" + name, bytes);
    }
    void new_task(const std::string& res_id, const std::string& path, const std::string& remote, int64_t size,
                  uint32_t speed, int64_t completed = 0) {
        Json::Value param;
        param["res_id"] = res_id;
        param["res_local_path"] = path;
        param["res_remote_path"] = remote;
        param["res_name"] = file_name_of(path);
        param["res_size"] = static_cast<double>(size);
        param["res_completed_length"] = static_cast<double>(completed);
        param["max_upload_speed"] = speed;
        post("upload_controller", "new_task", param);
    }
    static std::string file_name_of(const std::string& path) { return path.substr(path.rfind('/') + 1); }

    // "stopped" (finished) or "error" once the controller reports the task so.
    std::string outcome(const std::string& res_id, Json::Value* entry = nullptr) {
        std::string kind;
        eventually([&] {
            const Json::Value report = request("upload_controller", "query_upload")["param"];
            for (const char* k : {"stopped", "error"}) {
                for (const auto& e : report[k]) {
                    if (e["resId"].asString() != res_id) continue;
                    kind = k;
                    if (entry) *entry = e;
                }
            }
            return !kind.empty();
        });
        return kind;
    }
};

TEST_F(UploadsAgainstService, ASmallFileArrivesAndTheSameContentLaterGoesAtOnce) {
    const std::string bytes = pattern_bytes(300000, 11);
    new_task("small-1", local_file("small.bin", bytes), shared->root_id, bytes.size(), 1048576);
    ASSERT_EQ(outcome("small-1"), "stopped");
    EXPECT_EQ(md5_string(shared->content(shared->find_item(shared->root_id, "small.bin"))), md5_string(bytes));

    const std::size_t blocks_before = shared->requests("/upload/block").size();
    new_task("small-2", local_file("again.bin", bytes), shared->root_id, bytes.size(), 1048576);
    ASSERT_EQ(outcome("small-2"), "stopped");
    EXPECT_EQ(shared->requests("/upload/block").size(), blocks_before);  // instant upload: no block
    EXPECT_EQ(md5_string(shared->content(shared->find_item(shared->root_id, "again.bin"))), md5_string(bytes));
}

TEST_F(UploadsAgainstService, ThirtyMiBGoInBlocksSizedByTheLimit) {
    // 8 MiB/s gives a send limit of 13,981,013 B/s: blocks of 4 MiB until the
    // remainder fits the limit, then the remainder (10 MiB) as one block.
    const std::string bytes = pattern_bytes(30 * 1024 * 1024, 12);
    const Json::ArrayIndex before = shared->requests("/upload/block").size();
    new_task("big", local_file("big.bin", bytes), shared->root_id, bytes.size(), 8 * 1024 * 1024);
    ASSERT_EQ(outcome("big"), "stopped");
    const std::string stored = shared->content(shared->find_item(shared->root_id, "big.bin"));
    EXPECT_EQ(stored.size(), bytes.size());
    EXPECT_EQ(md5_string(stored), md5_string(bytes));
    const Json::Value blocks = shared->requests("/upload/block");
    std::vector<std::string> lengths;
    for (Json::ArrayIndex i = before; i < blocks.size(); ++i) lengths.push_back(blocks[i]["headers"]["len"].asString());
    const std::vector<std::string> expected{"4194304", "4194304", "4194304", "4194304", "4194304", "10485760"};
    EXPECT_EQ(lengths, expected);
    // The whole-file hash was offered for the instant upload once it existed.
    EXPECT_EQ(shared->requests("/cfi/fs/upload/v2/initialize/upt").size(), 1u);
}

TEST_F(UploadsAgainstService, AnExpiredTicketIsReplacedAndTheUploadGoesOn) {
    const std::string bytes = pattern_bytes(150000, 13);
    const std::size_t before = shared->requests("/cfi/fs/upload/v2/initialize").size();
    new_task("expiring", local_file("expiring.bin", bytes), shared->root_id, bytes.size(), 65536);
    ASSERT_TRUE(eventually([] {
        for (const auto& u : shared->uploads()) {
            if (u["name"].asString() == "expiring.bin" && u["received"].asInt64() > 0) return true;
        }
        return false;
    }));
    shared->control_post("/__control/uploads/expire", Json::Value(Json::objectValue));
    Json::Value entry;
    ASSERT_EQ(outcome("expiring", &entry), "stopped");
    EXPECT_EQ(entry["errorMessage"].asString(), "<f 1><c #FF0000>上传文件已过期</c></f>");
    EXPECT_EQ(shared->requests("/cfi/fs/upload/v2/initialize").size() - before, 2u);
    EXPECT_EQ(md5_string(shared->content(shared->find_item(shared->root_id, "expiring.bin"))), md5_string(bytes));
}

TEST_F(UploadsAgainstService, APausedUploadResumesAfterARestartFromTheSavedTicket) {
    const std::string bytes = pattern_bytes(1000000, 14);
    const std::string path = local_file("resume.bin", bytes);
    const std::size_t pre_uploads = shared->requests("/cfi/fs/upload/v2/initialize").size();
    new_task("resume", path, shared->root_id, bytes.size(), 200000);
    int64_t received = 0;
    ASSERT_TRUE(eventually([&] {
        for (const auto& u : shared->uploads()) {
            if (u["name"].asString() == "resume.bin") received = u["received"].asInt64();
        }
        return received > 0;
    }));
    Json::Value pause;
    pause["res_id"] = "resume";
    post("upload_controller", "pause_task", pause);
    ASSERT_TRUE(eventually([] { return request("upload_controller", "query_upload")["param"]["active"].empty(); }));
    for (const auto& u : shared->uploads()) {
        if (u["name"].asString() == "resume.bin") received = u["received"].asInt64();
    }
    ASSERT_LT(received, static_cast<int64_t>(bytes.size()));

    restart_controller();
    const std::size_t blocks_before = shared->requests("/upload/block").size();
    new_task("resume", path, shared->root_id, bytes.size(), 200000, received);
    ASSERT_EQ(outcome("resume"), "stopped");
    EXPECT_EQ(shared->requests("/cfi/fs/upload/v2/initialize").size(), pre_uploads + 1);  // no new pre-upload
    const Json::Value blocks = shared->requests("/upload/block");
    ASSERT_GT(blocks.size(), blocks_before);
    EXPECT_EQ(blocks[static_cast<Json::ArrayIndex>(blocks_before)]["headers"]["offset"].asString(),
              std::to_string(received));
    EXPECT_EQ(md5_string(shared->content(shared->find_item(shared->root_id, "resume.bin"))), md5_string(bytes));
}

TEST_F(UploadsAgainstService, FourFailedBlocksInARowFailTheUploadThreeDoNot) {
    const std::string bytes = pattern_bytes(50000, 15);
    fault("/upload/block", 500, "", 3);
    new_task("three", local_file("three.bin", bytes), shared->root_id, bytes.size(), 1048576);
    Json::Value entry;
    ASSERT_EQ(outcome("three", &entry), "stopped");
    EXPECT_EQ(entry["errorMessage"].asString(), "<f 1><c #FF0000>上传失败</c></f>");
    EXPECT_EQ(md5_string(shared->content(shared->find_item(shared->root_id, "three.bin"))), md5_string(bytes));

    fault("/upload/block", 500, "", 4);
    new_task("four", local_file("four.bin", pattern_bytes(50000, 16)), shared->root_id, 50000, 1048576);
    ASSERT_EQ(outcome("four", &entry), "error");
    EXPECT_EQ(entry["errorMessage"].asString(), "<f 1><c #FF0000>上传失败</c></f>");
    EXPECT_TRUE(shared->find_item(shared->root_id, "four.bin").empty());
}

TEST_F(UploadsAgainstService, ACompletionAnsweredWithAnotherCodeIsAFailure) {
    fault("/cfi/fs/upload/v2/complete", 0, "30500", 1);
    new_task("refused", local_file("refused.bin", pattern_bytes(1000, 17)), shared->root_id, 1000, 1048576);
    Json::Value entry;
    ASSERT_EQ(outcome("refused", &entry), "error");
    EXPECT_EQ(entry["errorMessage"].asString(), "<f 1><c #FF0000>refused 30500</c></f>");
    EXPECT_TRUE(shared->find_item(shared->root_id, "refused.bin").empty());
}

TEST_F(UploadsAgainstService, AFolderTreeBesideAFolderOfTheSameNameArrivesWhole) {
    // The service already holds "Photos"; the uploaded folder gets a name of its own.
    routed_queue main_window{"main_window"};
    transmission_tasks_manager::options o;
    o.run_scheduler = false;
    transmission_tasks_manager manager(o);
    Json::Value limits;
    limits["max_upload_file_size"] = static_cast<Json::Int64>(1 << 30);
    limits["disk_remain_size"] = static_cast<Json::Int64>(1 << 30);
    limits["max_upload_speed"] = 1048576;
    request("transmission_tasks_manager", "set_option", limits);

    const std::string top = folder.path + "/Photos";
    std::filesystem::create_directories(top + "/2023");
    const std::string a = pattern_bytes(1000, 21), c = pattern_bytes(2000, 22);
    write_file(top + "/a.jpg", a);
    write_file(top + "/2023/c.jpg", c);
    Json::Value element;
    element["res_type"] = "folder";
    element["res_local_path"] = top;
    element["res_remote_path"] = shared->root_id;
    Json::Value control;
    control["control"] = "insert";
    control["uploads"].append(element);
    request("transmission_tasks_manager", "control_transmission_tasks", control);
    manager.run_scheduler_pass();
    ASSERT_TRUE(eventually([] { return request("upload_controller", "query_upload")["param"]["stopped"].size() == 2; }));

    const std::string existing = shared->find_item(shared->root_id, "Photos");
    ASSERT_FALSE(existing.empty());
    EXPECT_TRUE(shared->find_item(existing, "a.jpg").empty());
    std::string made;
    const Json::Value items = shared->tree_items();
    for (const auto& it : items) {
        const std::string id = it["resourceId"].asString();
        if (it["parentId"].asString() == shared->root_id && id != existing &&
            it["name"].asString().rfind("Photos", 0) == 0) {
            made = id;
        }
    }
    ASSERT_FALSE(made.empty());
    EXPECT_EQ(md5_string(shared->content(shared->find_item(made, "a.jpg"))), md5_string(a));
    const std::string year = shared->find_item(made, "2023");
    ASSERT_FALSE(year.empty());
    EXPECT_EQ(md5_string(shared->content(shared->find_item(year, "c.jpg"))), md5_string(c));
}

}  // namespace
