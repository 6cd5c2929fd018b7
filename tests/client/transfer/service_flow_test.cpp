// Downloads from the local stand-in of the service: a scripted "orlo_core"
// signs in and asks the service for listings and download addresses as the
// real one does; the task manager, the engine binding and the engine fetch
// the files; the local copies are compared with the service's stored bytes.
#include "local_service/local_service.h"
#include "router_fakes.h"
#include "runtime/settings.h"
#include "service_client.h"
#include "transfer/aria2_controller.h"
#include "transfer/transmission_tasks_manager.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* seed = R"json({
  "users": [
    { "user_id": 701, "passport": "downloader", "password": "downloader-pass", "tree": [
      { "name": "one.bin", "bytes": 2500000 },
      { "name": "slow.bin", "bytes": 8000000 },
      { "name": "expired.bin", "bytes": 1000 },
      { "name": "Tree", "folder": true, "children": [
        { "name": "x.txt", "text": "hello from the tree" },
        { "name": "Sub", "folder": true, "children": [ { "name": "y.bin", "bytes": 70000 } ] },
        { "name": "../escape.bin", "text": "must stay out" },
        { "name": "a\\b.bin", "text": "must stay out" }
      ] }
    ] }
  ]
})json";

int free_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class ServiceFlow : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = new fs::path(fs::temp_directory_path() / ("service_flow_test_" + std::to_string(getpid())));
        fs::create_directories(*folder_ / "downloads");
        // The service shared by the binary (its helpers stop it after the last test).
        service_ = &service_test::shared_service();
        ASSERT_TRUE(service_->running());
        client_ = new service_test::client(*service_);
        client_->reseed(seed);
        session_ = new service_test::session(client_->login("downloader", "downloader-pass"));
        ASSERT_FALSE(session_->token.empty());

        client_settings s;
        s.ca_file = service_->ca_file();
        set_settings(s);
        main_window_ = new routed_queue("main_window");
        core_ = new scripted_component("orlo_core", [](const Json::Value& m) { return answer(m); });
        aria2_controller::setup setup;
        const char* bin = getenv("VELTRA_BIN_DIR");
        setup.library_path = std::string(bin ? bin : ".") + "/libfetch_engine.so";
        setup.session_path = (*folder_ / "orlo.session").string();
        setup.conf_path = (*folder_ / "orlo.conf").string();
        setup.proxy_json_path = (*folder_ / "proxy.json").string();
        setup.choose_port = [] { return free_port(); };
        engine_ = new aria2_controller(setup);
        transmission_tasks_manager::options mo;
        mo.run_scheduler = false;
        mo.back_off_wait = [](std::chrono::milliseconds) {};
        manager_ = new transmission_tasks_manager(mo);
        speed(0);
    }
    static void TearDownTestSuite() {
        delete manager_;
        delete engine_;
        delete core_;
        delete main_window_;
        delete session_;
        delete client_;
        std::error_code ec;
        fs::remove_all(*folder_, ec);
        delete folder_;
    }

    // The helper keeps one connection per thread; the first call after the
    // service closed an idle one fails, and a second one connects anew.
    static Json::Value call(const std::string& path, const service_test::pairs& p) {
        Json::Value r;
        for (int attempt = 0; attempt < 3 && json_get_string(r, "code").empty(); ++attempt)
            r = client_->call(*session_, path, p);
        return r;
    }

    // What orlo_core answers, from the service's own answers.
    static std::optional<Json::Value> answer(const Json::Value& m) {
        std::string msg = m["msg"].asString();
        Json::Value reply;
        reply["msg"] = msg + "_response";
        reply["user_data"] = m["user_data"];
        Json::Value r;
        if (msg == "query_download_url") {
            std::string id = m["param"]["res_id"].asString();
            r = call("/fs/download/file/url", {{"file_ids", id}, {"dir_ids", ""}});
            std::string url = r["data"]["url"].asString();
            if (id == expired_id_ && !url.empty()) {
                // The link expires before the engine uses it.
                Json::Value fault;
                fault["path"] = url.substr(url.find('/', 8));
                fault["status"] = 403;
                fault["times"] = -1;
                client_->control("faults", fault);
            }
        } else if (msg == "enum_remote_files") {
            const Json::Value& p = m["param"];
            r = call("/fs/dir/resources", {{"parent_id", p["parent_id"].asString()},
                                           {"page", std::to_string(p["page"].asUInt())},
                                           {"limit", std::to_string(p["limit"].asInt())},
                                           {"order", p["order"].asString()},
                                           {"desc", std::to_string(p["desc"].asInt())},
                                           {"model", std::to_string(p["model"].asInt())}});
        } else {
            return std::nullopt;
        }
        reply["param"]["code"] = r["code"];
        reply["param"]["msg"] = r["message"];
        reply["param"]["data"] = r["data"];
        return reply;
    }

    static std::string id_of(const std::string& name) {
        std::string id;
        for (int attempt = 0; attempt < 3 && id.empty(); ++attempt)
            id = client_->find("downloader", name)["resourceId"].asString();
        return id;
    }
    static std::string stored(const std::string& id) {
        auto r = client_->connect()->Get(("/__control/content?passport=downloader&id=" + id).c_str());
        return r ? r->body : std::string();
    }
    static void speed(unsigned bytes_per_second) {
        Json::Value option;
        option["msg"] = "set_option";
        option["param"]["max_download_speed"] = bytes_per_second;
        std::string reply;
        send_and_wait(option, reply, "transmission_tasks_manager");
    }
    static Json::Value element(const std::string& id, const std::string& name, const std::string& type) {
        Json::Value e;
        e["res_id"] = id;
        e["res_name"] = name;
        e["res_type"] = type;
        e["res_local_path"] = (*folder_ / "downloads").string();
        return e;
    }
    static void control(const std::string& word, const Json::Value& downloads) {
        Json::Value request;
        request["msg"] = "control_transmission_tasks";
        request["param"]["control"] = word;
        request["param"]["downloads"] = downloads;
        std::string reply;
        ASSERT_TRUE(send_and_wait(request, reply, "transmission_tasks_manager"));
    }
    // Plays the main window's poll until every id is complete or failed.
    static std::map<std::string, std::string> run_until_done(const std::vector<std::string>& ids) {
        std::map<std::string, std::string> status;
        for (int round = 0; round < 600; ++round) {
            manager_->run_scheduler_pass();
            Json::Value query;
            query["msg"] = "query_download";
            std::string reply;
            send_and_wait(query, reply, "aria2_controller");
            Json::Value parsed = json_parse(reply);
            for (const auto& d : parsed["param"]["stopped"]["result"])
                status[d["gid"].asString()] = d["status"].asString();
            if (std::all_of(ids.begin(), ids.end(), [&](const std::string& id) {
                    return status[id] == "complete" || status[id] == "error";
                }))
                break;
            std::this_thread::sleep_for(50ms);
        }
        Json::Value remove(Json::arrayValue);
        for (const auto& id : ids) {
            Json::Value e;
            e["res_id"] = id;
            e["task_status"] = status[id] == "complete" ? "completed" : "error";
            remove.append(e);
        }
        control("remove", remove);
        return status;
    }

    static inline fs::path* folder_;
    static inline local_service::service* service_;
    static inline service_test::client* client_;
    static inline service_test::session* session_;
    static inline std::string expired_id_;
    static inline routed_queue* main_window_;
    static inline scripted_component* core_;
    static inline aria2_controller* engine_;
    static inline transmission_tasks_manager* manager_;
};

TEST_F(ServiceFlow, DownloadsAFileAndAFolderTreeAsStored) {
    std::string one = id_of("one.bin");
    std::string tree = id_of("Tree");
    std::string x = id_of("x.txt");
    std::string y = id_of("y.bin");
    ASSERT_FALSE(one.empty());
    ASSERT_FALSE(tree.empty());
    Json::Value insert(Json::arrayValue);
    insert.append(element(one, "one.bin", "file"));
    insert.append(element(tree, "Tree", "folder"));
    control("insert", insert);
    auto status = run_until_done({one, x, y});
    EXPECT_EQ(status[one], "complete");
    EXPECT_EQ(status[x], "complete");
    EXPECT_EQ(status[y], "complete");

    fs::path downloads = *folder_ / "downloads";
    EXPECT_TRUE(read_file(downloads / "one.bin") == stored(one));
    EXPECT_EQ(read_file(downloads / "Tree" / "x.txt"), "hello from the tree");
    EXPECT_TRUE(read_file(downloads / "Tree" / "Sub" / "y.bin") == stored(y));
    EXPECT_EQ(read_file(downloads / "Tree" / "Sub" / "y.bin").size(), 70000u);
    EXPECT_FALSE(fs::exists(downloads / "escape.bin"));
    EXPECT_FALSE(fs::exists(*folder_ / "escape.bin"));
    for (const auto& entry : fs::recursive_directory_iterator(*folder_))
        EXPECT_EQ(entry.path().filename().string().find("escape"), std::string::npos) << entry.path();
}

TEST_F(ServiceFlow, PausedDownloadContinuesItsPartialFile) {
    std::string slow = id_of("slow.bin");
    ASSERT_FALSE(slow.empty());
    speed(1024 * 1024);
    Json::Value list(Json::arrayValue);
    list.append(element(slow, "slow.bin", "file"));
    control("insert", list);
    fs::path file = *folder_ / "downloads" / "slow.bin";
    for (int i = 0; i < 400; ++i) {
        manager_->run_scheduler_pass();
        std::error_code ec;
        if (fs::exists(file.string() + ".aria2") && fs::file_size(file, ec) > 0) break;
        std::this_thread::sleep_for(25ms);
    }
    std::this_thread::sleep_for(1s);
    control("pause", list);
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(fs::exists(file.string() + ".aria2"));

    speed(0);
    control("start", list);
    ASSERT_TRUE(fs::exists(file));
    auto status = run_until_done({slow});
    EXPECT_EQ(status[slow], "complete");
    EXPECT_TRUE(read_file(file) == stored(slow));
}

TEST_F(ServiceFlow, MissingFileAndExpiredLinkEndAsErrors) {
    expired_id_ = id_of("expired.bin");
    ASSERT_FALSE(expired_id_.empty());
    main_window_->drain();
    Json::Value list(Json::arrayValue);
    list.append(element("99999999", "missing.bin", "file"));
    list.append(element(expired_id_, "expired.bin", "file"));
    control("insert", list);
    auto status = run_until_done({expired_id_});
    EXPECT_EQ(status[expired_id_], "error");

    bool missing_reported = false;
    for (auto& m : main_window_->drain())
        for (auto& t : m["param"]["tasks"])
            if (t["res_id"].asString() == "99999999" && t["task_status"].asString() == "error" &&
                t["task_error_message"].asString() == "<f 1><c #FF0000>下载失败，文件不存在！</c></f>")
                missing_reported = true;
    EXPECT_TRUE(missing_reported);
}

}  // namespace
