// The main road of a download with every real component: orlo_core signed in
// at the local stand-in of the service, the task manager, the engine binding
// and the engine. The test plays the main window: it inserts, runs the
// scheduler passes and polls the engine, then compares the local files with
// the service's stored bytes.
#include "api/orlo_core.h"
#include "local_service/local_service.h"
#include "router_fakes.h"
#include "runtime/md5.h"
#include "runtime/settings.h"
#include "runtime/text.h"
#include "transfer/aria2_controller.h"
#include "transfer/transmission_tasks_manager.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include "test_io.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test_support::free_port;
using test_support::read_file;

namespace {

constexpr const char* seed = R"json({
  "users": [
    { "user_id": 901, "passport": "road", "password": "road-pass", "tree": [
      { "name": "report.pdf", "bytes": 1500000 },
      { "name": "Album", "folder": true, "children": [
        { "name": "one.txt", "text": "first" },
        { "name": "Inner", "folder": true, "children": [ { "name": "two.bin", "bytes": 90000 } ] }
      ] }
    ] }
  ]
})json";

TEST(EndToEnd, DownloadsAFileAndAFolderTreeThroughEveryComponent) {
    fs::path folder = fs::temp_directory_path() / ("transfer_e2e_test_" + std::to_string(getpid()));
    fs::create_directories(folder / "downloads");
    local_service::service service;
    local_service::service_options options;
    options.data_dir = (folder / "service").string();
    options.seed_json = seed;
    options.test_control = true;
    options.settings_out = (folder / "settings.json").string();
    std::string error;
    ASSERT_TRUE(service.start(options, &error)) << error;
    client_settings loaded;
    ASSERT_TRUE(load_client_settings(options.settings_out, loaded));
    set_settings(loaded);

    std::map<std::string, std::string> ids;
    Json::Value tree = json_parse(service.control("GET", "/__control/tree?passport=road"));
    for (const auto& item : tree["items"]) ids[item["name"].asString()] = item["resourceId"].asString();
    ASSERT_FALSE(ids["report.pdf"].empty());

    routed_queue main_window("main_window");
    {
        orlo_core core;
        Json::Value login;
        login["msg"] = "account_login";
        login["param"]["username"] = "road";
        login["param"]["password"] = md5_string(utf8_to_ansi("road-pass"));
        std::string reply;
        ASSERT_TRUE(send_and_wait(login, reply, "orlo_core"));
        Json::Value answer = json_parse(reply);
        ASSERT_EQ(answer["param"]["code"].asString(), "10200") << reply;
        Json::Value auth;
        auth["msg"] = "set_auth";
        auth["sender"] = "main_window";
        auth["param"] = answer["param"]["data"];
        msg_routine_server::instance()->push_message("orlo_core", json_write_styled(auth));

        aria2_controller::setup setup;
        const char* bin = getenv("VELTRA_BIN_DIR");
        setup.library_path = std::string(bin ? bin : ".") + "/libfetch_engine.so";
        setup.session_path = (folder / "orlo.session").string();
        setup.conf_path = (folder / "orlo.conf").string();
        setup.proxy_json_path = (folder / "proxy.json").string();
        setup.choose_port = [] { return free_port(); };
        aria2_controller engine(setup);
        ASSERT_TRUE(engine.engine_started());
        transmission_tasks_manager::options manager_options;
        manager_options.run_scheduler = false;
        transmission_tasks_manager manager(manager_options);

        Json::Value speed;
        speed["msg"] = "set_option";
        speed["param"]["max_download_speed"] = 0;
        ASSERT_TRUE(send_and_wait(speed, reply, "transmission_tasks_manager"));

        Json::Value insert;
        insert["msg"] = "control_transmission_tasks";
        insert["param"]["control"] = "insert";
        for (const auto& [id, name, type] : {std::tuple{ids["report.pdf"], "report.pdf", "file"},
                                             std::tuple{ids["Album"], "Album", "folder"}}) {
            Json::Value e;
            e["res_id"] = id;
            e["res_name"] = name;
            e["res_type"] = type;
            e["res_local_path"] = (folder / "downloads").string();
            insert["param"]["downloads"].append(e);
        }
        ASSERT_TRUE(send_and_wait(insert, reply, "transmission_tasks_manager"));

        std::vector<std::string> wanted = {ids["report.pdf"], ids["one.txt"], ids["two.bin"]};
        std::map<std::string, std::string> status;
        for (int round = 0; round < 600; ++round) {
            manager.run_scheduler_pass();
            Json::Value query;
            query["msg"] = "query_download";
            send_and_wait(query, reply, "aria2_controller");
            Json::Value polled = json_parse(reply);
            for (const auto& d : polled["param"]["stopped"]["result"])
                status[d["gid"].asString()] = d["status"].asString();
            if (std::all_of(wanted.begin(), wanted.end(), [&](const std::string& id) {
                    return status[id] == "complete" || status[id] == "error";
                }))
                break;
            std::this_thread::sleep_for(50ms);
        }
        for (const auto& id : wanted) EXPECT_EQ(status[id], "complete") << id;
        Json::Value clear;
        clear["msg"] = "clear_all_transmission_tasks";
        send_and_wait(clear, reply, "transmission_tasks_manager");
    }

    auto stored = [&](const std::string& name) {
        return service.control("GET", "/__control/content?passport=road&id=" + ids[name]);
    };
    fs::path downloads = folder / "downloads";
    EXPECT_TRUE(read_file(downloads / "report.pdf") == stored("report.pdf"));
    EXPECT_EQ(read_file(downloads / "Album" / "one.txt"), "first");
    EXPECT_TRUE(read_file(downloads / "Album" / "Inner" / "two.bin") == stored("two.bin"));
    EXPECT_EQ(read_file(downloads / "Album" / "Inner" / "two.bin").size(), 90000u);
    service.stop();
    std::error_code ec;
    fs::remove_all(folder, ec);
}

}  // namespace
