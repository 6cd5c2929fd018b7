// The engine binding: its command line, and the real engine library started
// in this process and driven through routed messages.
#include "transfer/aria2_controller.h"
#include "engine_late_shim.h"
#include "fetch_engine/fetch_engine.h"
#include "router_fakes.h"
#include "runtime/download_file_records.h"
#include "runtime/download_folder.h"
#include "runtime/settings.h"
#include "test_https_server.h"
#include "transfer/engine_files.h"
#include "transfer/error_box.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include "messages/aria2_controller.h"
#include "temp_folder.h"
#include "test_io.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test_support::free_port;
using test_support::read_file;

namespace {

TEST(EngineCommandLine, HasEveryPieceInOrderWithTheSafeOptions) {
    engine_command_options o;
    o.port = 26801;
    o.rpc_secret = "s3cr3t";
    o.client_token = "0123ABCD-0000-0000-0000-000000000000";
    std::string expected =
        "--input-file=\"./orlo.session\" --save-session=\"./orlo.session\" --conf-path=\"./orlo.conf\" "
        "--rpc-listen-port=\"26801\" --auto-save-interval=\"5\" --continue=\"true\" --enable-rpc=\"true\" "
        "--file-allocation=\"trunc\" --auto-file-renaming=\"false\" "
        "--rpc-secret=\"s3cr3t\" --user-agent=\"curl/0123ABCD-0000-0000-0000-000000000000\" "
        "--max-connection-per-server=\"2\" --min-split-size=\"32M\" --max-file-not-found=\"10\" "
        "--max-tries=\"10\" --retry-wait=\"5\" --max-resume-failure-tries=\"5\" --lowest-speed-limit=\"0\" "
        "--uri-selector=\"feedback\" --disable-ipv6=\"true\" --allow-piece-length-change=\"true\" "
        "--check-certificate=\"true\" --quiet=\"true\" --follow-torrent=\"false\" "
        "--follow-metalink=\"false\" "
        "--show-console-readout=\"false\" --no-conf=\"true\" -D";
    EXPECT_EQ(build_engine_command_line(o), expected);

    o.ca_file = "/etc/ca.pem";
    o.enable_proxy = true;
    o.proxy = "http://proxy:3128";
    std::string with = build_engine_command_line(o);
    EXPECT_NE(with.find("--check-certificate=\"true\" --ca-certificate=\"/etc/ca.pem\" --quiet=\"true\""),
              std::string::npos);
    EXPECT_TRUE(with.ends_with("--no-conf=\"true\"  --all-proxy=\"http://proxy:3128\" -D")) << with;
    EXPECT_EQ(with.find("allow-origin"), std::string::npos);
}

TEST(EngineCommandLine, EveryValueReadsBackExactly) {
    engine_command_options o;
    o.session_path = "/home/u/it's \"my\" data\\/orlo.session --on-download-complete=/bin/sh";
    o.conf_path = "/tmp/a b/orlo.conf";
    o.port = 6800;
    o.rpc_secret = "s e\"c";
    o.client_token = "tok\" --rpc-listen-all=\"true";
    o.ca_file = "/ca \\\"dir\"/ca.pem";
    o.enable_proxy = true;
    o.proxy = "http://u:p@h:1";
    std::vector<engine_option> options;
    ASSERT_TRUE(parse_engine_command_line(build_engine_command_line(o), options));
    std::map<std::string, std::string> read(options.begin(), options.end());
    EXPECT_EQ(read.size(), options.size()) << "an option came twice";
    EXPECT_EQ(read["input-file"], o.session_path);
    EXPECT_EQ(read["save-session"], o.session_path);
    EXPECT_EQ(read["conf-path"], o.conf_path);
    EXPECT_EQ(read["rpc-secret"], o.rpc_secret);
    EXPECT_EQ(read["user-agent"], "curl/" + o.client_token);
    EXPECT_EQ(read["ca-certificate"], o.ca_file);
    EXPECT_EQ(read["all-proxy"], o.proxy);
    EXPECT_EQ(refused_engine_option(options), "");
}

TEST(EngineProxy, OnlyPlainProxyAddressesAreTaken) {
    struct proxy_case {
        const char* address;
        bool plain;
    };
    const proxy_case cases[] = {
        {"http://proxy:3128", true},
        {"https://10.0.0.1:8443/", true},
        {"http://user:p%40ss@proxy.example.com:8080", true},
        {"http://[::1]:3128", true},
        {"proxy:3128", false},
        {"socks5://proxy:1080", false},
        {"http://proxy", false},
        {"http://proxy:0", false},
        {"http://proxy:65536", false},
        {"http://proxy:80/path", false},
        {"http://p:1 --rpc-listen-all=true", false},
        {"http://p:1\" --on-download-complete=\"/bin/sh", false},
        {"http://us er@p:1", false},
        {"http://p:1\n", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_plain_proxy_address(c.address), c.plain) << c.address;
}

std::string pattern(size_t size, unsigned seed) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 2654435761u + seed) >> 7);
    return s;
}

Json::Value request(const std::string& msg, const Json::Value& param = Json::Value()) {
    Json::Value r;
    r["msg"] = msg;
    if (!param.isNull()) r["param"] = param;
    return r;
}

Json::Value ask(Json::Value message) {
    std::string reply;
    send_and_wait(message, reply, aria2_controller_msg::routing_name);
    return json_parse(reply);
}

void post(const Json::Value& message) {
    Json::Value m = message;
    m["sender"] = "test";
    msg_routine_server::instance()->push_message(aria2_controller_msg::routing_name, json_write_styled(m));
}

// The first element of a list answer whose gid is id, or null.
Json::Value find_download(const Json::Value& list, const std::string& id) {
    for (const auto& d : list["result"])
        if (d["gid"].asString() == id) return d;
    return Json::Value();
}

class Engine : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ =
            new fs::path(fs::temp_directory_path() / ("aria2_controller_test_" + std::to_string(getpid())));
        fs::create_directories(*folder_ / "downloads");
        server_ = new test_https_server((*folder_ / "ca.pem").string());
        client_settings s;
        s.ca_file = (*folder_ / "ca.pem").string();
        s.client_token = "11111111-2222-3333-4444-555555555555";
        set_settings(s);
        aria2_controller::setup setup;
        const char* bin = getenv("VELTRA_BIN_DIR");
        setup.library_path = std::string(bin ? bin : ".") + "/libfetch_engine.so";
        setup.session_path = (*folder_ / "orlo.session").string();
        setup.conf_path = (*folder_ / "orlo.conf").string();
        // A proxy.json that tries to add options: a dead proxy, an interface
        // on every address and a program run after each download.
        setup.proxy_json_path = (*folder_ / "proxy.json").string();
        Json::Value proxy;
        proxy["enable_proxy"] = true;
        proxy["proxy"] = "http://127.0.0.1:1 --rpc-listen-all=true --on-download-complete=" +
                         (*folder_ / "hook.sh").string();
        std::ofstream(setup.proxy_json_path) << json_write_styled(proxy);
        std::ofstream(*folder_ / "hook.sh")
            << "#!/bin/sh\ntouch " << (*folder_ / "hook-ran").string() << "\n";
        fs::permissions(*folder_ / "hook.sh", fs::perms::owner_all);
        setup.choose_port = [] { return free_port(); };
        controller_ = new aria2_controller(setup);
    }
    static void TearDownTestSuite() {
        delete controller_;
        delete server_;
        std::error_code ec;
        fs::remove_all(*folder_, ec);
        delete folder_;
    }

    // Polls until the list answer named has a download id in the given status.
    Json::Value wait_status(const std::string& id, const std::string& list, const std::string& status) {
        Json::Value found;
        test_support::eventually([&] {
            Json::Value reply = ask(request(aria2_controller_msg::query_download));
            Json::Value d = find_download(reply["param"][list], id);
            if (!d.isObject() || d["status"].asString() != status) return false;
            found = d;
            return true;
        });
        return found;
    }

    Json::Value new_task(const std::string& id, const std::string& url, const std::string& name) {
        Json::Value p;
        p["download_url"] = url;
        p["out_file_name"] = name;
        p["gid"] = id;
        p["max_connection"] = "2";
        p["pause"] = "false";
        p["save_folder"] = (*folder_ / "downloads").string();
        p["max_download_speed"] = 0;
        return request(aria2_controller_msg::new_task, p);
    }

    static fs::path* folder_;
    static test_https_server* server_;
    static aria2_controller* controller_;
};

fs::path* Engine::folder_;
test_https_server* Engine::server_;
aria2_controller* Engine::controller_;

TEST_F(Engine, StartsWithTheSessionFileAndRefusesCallersWithoutTheSecret) {
    ASSERT_TRUE(controller_->engine_started());
    EXPECT_TRUE(fs::exists(*folder_ / "orlo.session"));

    Json::Value start;
    start["user_id"] = 42;
    EXPECT_EQ(ask(request(aria2_controller_msg::start, start))["msg"].asString(),
              aria2_controller_msg::start_download_service_response);

    // Nothing to list: all three lists null.
    Json::Value idle = ask(request(aria2_controller_msg::query_download));
    EXPECT_EQ(idle["msg"].asString(), aria2_controller_msg::query_download_response);
    EXPECT_TRUE(idle["param"]["active"].isNull());
    EXPECT_TRUE(idle["param"]["waiting"].isNull());

    Json::Value options;
    options["max-concurrent-downloads"] = "5";
    options["max-overall-download-limit"] = "0K";
    EXPECT_EQ(ask(request(aria2_controller_msg::set_global_option, options))["msg"].asString(),
              aria2_controller_msg::set_global_option_response);

    // Another program on this machine does not know the secret.
    std::string answer;
    CURL* curl = curl_easy_init();
    std::string url = "http://127.0.0.1:" + std::to_string(controller_->engine_port()) + "/jsonrpc";
    std::string body = R"({"jsonrpc":"2.0","id":"x","method":"aria2.getGlobalStat","params":[]})";
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION, +[](char* d, size_t s, size_t n, void* out) {
            static_cast<std::string*>(out)->append(d, s * n);
            return s * n;
        });
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    ASSERT_EQ(curl_easy_perform(curl), CURLE_OK);
    curl_easy_cleanup(curl);
    Json::Value refused = json_parse(answer);
    EXPECT_TRUE(refused["error"].isObject()) << answer;
    EXPECT_TRUE(refused["result"].isNull());
}

// The local addresses (hex, as /proc/net/tcp writes them) listening on port.
std::vector<std::string> listening_addresses(int port) {
    std::vector<std::string> found;
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);
    char wanted[8];
    snprintf(wanted, sizeof wanted, "%04X", port);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        auto colon = local.find(':');
        if (state == "0A" && colon != std::string::npos && local.substr(colon + 1) == wanted)
            found.push_back(local.substr(0, colon));
    }
    return found;
}

TEST_F(Engine, AHostileProxyJsonAddsNoOptionToTheEngine) {
    ASSERT_TRUE(controller_->engine_started());
    EXPECT_EQ(listening_addresses(controller_->engine_port()), std::vector<std::string>{"0100007F"})
        << "the interface listens on loopback only";
    server_->put_file("/small.bin", "small");
    post(new_task("task-proxy", server_->url("/small.bin"), "small.bin"));
    ASSERT_TRUE(wait_status("task-proxy", "stopped", "complete").isObject())
        << "the refused proxy is not used for downloads";
    // The engine refuses to start with any hook option (fetch_engine's own
    // tests), so the engine that ran this download has none: nothing ran
    // before its completion, and nothing can run after it.
    EXPECT_FALSE(fs::exists(*folder_ / "hook-ran")) << "no program runs after a download";
}

// The engine's reports of letting go of a download's file, paused or whole,
// record the file as the engine left it for the row that made it.
TEST_F(Engine, DownloadsUnderTheTaskIdAndResumesAfterPause) {
    std::string content = pattern(4 * 1024 * 1024 + 3, 1);
    server_->put_file("/big.bin", content);
    server_->set_pace(512 * 1024);
    const std::string downloads = (*folder_ / "downloads").string();
    const download_folder folder(downloads, downloads);
    file_state made;
    download_records().keep("task-1", folder.create("big.bin", &made), made);
    const auto left_as_it_stands = [&] {
        const auto record = download_records().find("task-1");
        file_state now;
        return record && !record->held && folder.identity("big.bin", &now) == record->identity &&
               record->at_rest == now;
    };
    download_records().hand_over("task-1", downloads, downloads, "big.bin",
                                 static_cast<int64_t>(content.size()));
    post(new_task("task-1", server_->url("/big.bin"), "big.bin"));
    Json::Value active = wait_status("task-1", "active", "active");
    ASSERT_TRUE(active.isObject()) << "the active list shows the task id, not the engine's gid";
    ASSERT_TRUE(test_support::eventually([&] {
        active =
            find_download(ask(request(aria2_controller_msg::query_download))["param"]["active"], "task-1");
        return active.isObject() && std::stoll(active["completedLength"].asString()) > 0;
    }));

    // Paused as the task manager pauses: it hands the file over again only
    // once the removal is answered.
    routed_queue sender("pause_sender");
    Json::Value gid;
    gid["gid"] = "task-1";
    post(request(aria2_controller_msg::pause_task, gid));
    gid["res_status"] = "pause";
    Json::Value removal = request(aria2_controller_msg::remove_task, gid);
    removal["sender"] = "pause_sender";
    msg_routine_server::instance()->push_message(aria2_controller_msg::routing_name,
                                                 json_write_styled(removal));
    EXPECT_EQ(sender.wait_for(aria2_controller_msg::remove_task_response)["param"]["gid"].asString(),
              "task-1");
    ASSERT_TRUE(test_support::eventually([&] {
        return !find_download(ask(request(aria2_controller_msg::query_download))["param"]["active"], "task-1")
                    .isObject();
    }));
    fs::path file = *folder_ / "downloads" / "big.bin";
    ASSERT_TRUE(fs::exists(file));
    EXPECT_TRUE(fs::exists(file.string() + ".aria2")) << "the partial file keeps its control data";
    EXPECT_TRUE(test_support::eventually(left_as_it_stands)) << "the pause is not recorded";
    EXPECT_GT(download_records().find("task-1")->at_rest.size, 0);
    EXPECT_FALSE(download_records().find("task-1")->whole);

    server_->set_pace(0);
    download_records().hand_over("task-1", downloads, downloads, "big.bin",
                                 static_cast<int64_t>(content.size()));
    post(new_task("task-1", server_->url("/big.bin"), "big.bin"));
    Json::Value done = wait_status("task-1", "stopped", "complete");
    ASSERT_TRUE(done.isObject());
    EXPECT_EQ(done["totalLength"].asString(), std::to_string(content.size()));
    EXPECT_EQ(done["files"][0]["path"].asString(), file.string());
    EXPECT_TRUE(read_file(file) == content);
    EXPECT_FALSE(fs::exists(file.string() + ".aria2"));
    auto starts = server_->range_starts("/big.bin");
    EXPECT_TRUE(std::any_of(starts.begin(), starts.end(), [](uint64_t s) { return s > 0; }))
        << "the resumed download continues the partial file";
    EXPECT_TRUE(test_support::eventually(left_as_it_stands)) << "the finish is not recorded";
    EXPECT_TRUE(download_records().find("task-1")->whole);
    EXPECT_EQ(download_records().find("task-1")->at_rest.size, static_cast<int64_t>(content.size()));
    download_records().forget("task-1");
}

// The same download asked for twice (a second address answer, a start while
// its removal is under way) is one engine task: the engine never writes a
// second copy beside the file, and the task's report is its one task's.
TEST_F(Engine, ASecondNewTaskForATaskIdNeverRunsASecondEngineTask) {
    const std::string content = pattern(300 * 1024 + 5, 2);
    server_->put_file("/twice.bin", content);
    server_->set_pace(128 * 1024);
    const std::string downloads = (*folder_ / "downloads").string();
    const download_folder folder(downloads, downloads);
    file_state made;
    download_records().keep("task-twice", folder.create("twice.bin", &made), made);
    download_records().hand_over("task-twice", downloads, downloads, "twice.bin",
                                 static_cast<int64_t>(content.size()));
    // The first task's server takes its connection and never answers: its
    // file is being downloaded, with nothing written yet.
    const int port = free_port();
    const int silent = test_support::listen_on_loopback_at(port);
    ASSERT_GE(silent, 0);
    std::shared_ptr<void> close_silent(nullptr, [silent](void*) { ::close(silent); });
    post(new_task("task-twice", "https://127.0.0.1:" + std::to_string(port) + "/twice.bin", "twice.bin"));
    ASSERT_TRUE(wait_status("task-twice", "active", "active").isObject());
    post(new_task("task-twice", server_->url("/twice.bin"), "twice.bin"));
    // The second task writes (the first never got a byte): the letting go of
    // the first left no file at rest, so what the second writes is the engine's.
    ASSERT_TRUE(test_support::eventually([&] {
        const Json::Value active = find_download(
            ask(request(aria2_controller_msg::query_download))["param"]["active"], "task-twice");
        return active.isObject() && std::stoll(active["completedLength"].asString()) > 0;
    }));
    EXPECT_TRUE(download_records().find("task-twice")->held) << "the replaced task's let-go settled the file";
    server_->set_pace(0);

    Json::Value done = wait_status("task-twice", "stopped", "complete");
    ASSERT_TRUE(done.isObject()) << "the task's report is of its one engine task";
    const fs::path file = *folder_ / "downloads" / "twice.bin";
    EXPECT_EQ(done["files"][0]["path"].asString(), file.string());
    EXPECT_TRUE(read_file(file) == content);
    for (const auto& entry : fs::directory_iterator(*folder_ / "downloads"))
        EXPECT_EQ(entry.path().filename().string().find("twice.1"), std::string::npos)
            << "a second engine task wrote " << entry.path();
    Json::Value stopped = ask(request(aria2_controller_msg::query_download))["param"]["stopped"];
    int reports = 0;
    for (const auto& d : stopped["result"])
        if (d["files"][0]["path"].asString().find("twice") != std::string::npos) ++reports;
    EXPECT_EQ(reports, 1);
    download_records().forget("task-twice");
}

// A removal is answered once the engine has let go of the download's file,
// however late it does so: no descriptor of the process names it any more,
// nothing is written into it afterwards, the file is recorded as the engine
// left it, and from then on the delayed deletion may take it.
TEST_F(Engine, ARemovalIsAnsweredOnceTheEngineLetGoOfTheFile) {
    server_->put_file("/held.bin", pattern(4 * 1024 * 1024 + 5, 2));
    server_->set_pace(256 * 1024);
    const std::string downloads = (*folder_ / "downloads").string();
    const download_folder folder(downloads, downloads);
    file_state made;
    download_records().keep("task-held", folder.create("held.bin", &made), made);
    download_records().hand_over("task-held", downloads, downloads, "held.bin", 4 * 1024 * 1024 + 5);
    post(new_task("task-held", server_->url("/held.bin"), "held.bin"));
    const std::string file = (*folder_ / "downloads" / "held.bin").string();
    ASSERT_TRUE(test_support::eventually([&] {
        const Json::Value active =
            find_download(ask(request(aria2_controller_msg::query_download))["param"]["active"], "task-held");
        return active.isObject() && std::stoll(active["completedLength"].asString()) > 0;
    }));
    EXPECT_TRUE(test_support::has_open(0, file));
    EXPECT_TRUE(engine_files().held(file)) << "the delayed deletion would delete it under the engine";

    // The engine lets go late, as on a loaded machine: it answers meanwhile,
    // the download reading as running, and holds the file open with bytes it
    // has still to write.
    const int held_before = engine_late_shim::held_back();
    engine_late_shim::set_delay(2s);
    routed_queue sender("removal_sender");
    Json::Value gid;
    gid["gid"] = "task-held";
    post(request(aria2_controller_msg::pause_task, gid));
    gid["res_status"] = "pause";
    Json::Value removal = request(aria2_controller_msg::remove_task, gid);
    removal["sender"] = "removal_sender";
    msg_routine_server::instance()->push_message(aria2_controller_msg::routing_name,
                                                 json_write_styled(removal));
    const Json::Value answer = sender.wait_for(aria2_controller_msg::remove_task_response);
    engine_late_shim::set_delay(0ms);
    EXPECT_GT(engine_late_shim::held_back(), held_before) << "the engine was not late to let go";
    EXPECT_EQ(answer["msg"].asString(), aria2_controller_msg::remove_task_response);
    EXPECT_EQ(answer["param"]["gid"].asString(), "task-held");
    EXPECT_FALSE(test_support::has_open(0, file)) << "answered while the engine had the file open";
    EXPECT_FALSE(engine_files().held(file));
    const test_support::file_state stopped = test_support::state_of(file);
    ASSERT_TRUE(stopped.exists);
    EXPECT_TRUE(fs::exists(file + ".aria2")) << "its control data is written before the answer";
    const auto record = download_records().find("task-held");
    ASSERT_TRUE(record);
    EXPECT_FALSE(record->held) << "answered before the file was recorded as the engine left it";
    file_state left;
    EXPECT_EQ(folder.identity("held.bin", &left), record->identity);
    EXPECT_EQ(record->at_rest, left);
    EXPECT_GT(left.size, 0);
    download_records().forget("task-held");

    // Later turns of the engine: another download from its start to its end,
    // and the engine no longer holding the file (had it answered early, it
    // would have written what it held on letting go).
    server_->set_pace(0);
    server_->put_file("/after.bin", "after");
    post(new_task("task-after", server_->url("/after.bin"), "after.bin"));
    ASSERT_TRUE(wait_status("task-after", "stopped", "complete").isObject());
    EXPECT_TRUE(test_support::eventually([&] { return !test_support::has_open(0, file); }));
    EXPECT_TRUE(test_support::state_of(file) == stopped) << "written after the answer";
}

TEST_F(Engine, ReportsAnExpiredLinkAsAStoppedError) {
    server_->set_status("/expired.bin", 403);
    post(new_task("task-403", server_->url("/expired.bin"), "expired.bin"));
    Json::Value failed = wait_status("task-403", "stopped", "error");
    ASSERT_TRUE(failed.isObject());
    EXPECT_NE(failed["errorCode"].asString(), "0");
    EXPECT_EQ(failed["files"][0]["uris"][0]["uri"].asString(), server_->url("/expired.bin"));
}

TEST(EngineMissing, ShowsTheErrorBoxAndStillAnswers) {
    const char* bin = getenv("VELTRA_BIN_DIR");
    const std::string real = std::string(bin ? bin : ".") + "/libfetch_engine.so";
    struct missing_case {
        const char* why;
        std::string library;
        std::string session;
    };
    // The real library refuses to start when its session file cannot be made.
    const missing_case cases[] = {{"no library", "/nonexistent/libfetch_engine.so", "./orlo.session"},
                                  {"engine does not start", real, "/nonexistent/folder/orlo.session"}};
    for (const auto& c : cases) {
        std::string caption, text;
        set_transfer_error_box([&](const std::string& cap, const std::string& t) {
            caption = cap;
            text = t;
        });
        aria2_controller::setup setup;
        setup.library_path = c.library;
        setup.session_path = c.session;
        setup.proxy_json_path = "/nonexistent/proxy.json";
        setup.choose_port = [] { return 0; };
        {
            aria2_controller controller(setup);
            EXPECT_FALSE(controller.engine_started()) << c.why;
            EXPECT_EQ(ask(request(aria2_controller_msg::stop))["msg"].asString(),
                      aria2_controller_msg::stop_download_service_response);
            Json::Value none = ask(request(aria2_controller_msg::query_download));
            EXPECT_TRUE(none.isNull()) << "no reply when the engine cannot be asked";
            // A download cannot start, and its sender learns so and why.
            test_support::temp_folder saved;
            const download_folder folder(saved.path, saved.path);
            file_state made;
            download_records().keep("task-nowhere", folder.create("file.bin", &made), made);
            download_records().hand_over("task-nowhere", saved.path, saved.path, "file.bin", -1);
            Json::Value task;
            task["gid"] = "task-nowhere";
            task["download_url"] = "https://127.0.0.1:1/file.bin";
            task["out_file_name"] = "file.bin";
            task["save_folder"] = saved.path;
            const Json::Value refused = ask(request(aria2_controller_msg::new_task, task));
            EXPECT_EQ(refused["msg"].asString(), aria2_controller_msg::new_task_response) << c.why;
            EXPECT_EQ(refused["param"]["gid"].asString(), "task-nowhere");
            EXPECT_EQ(refused["param"]["started"], Json::Value(false));
            EXPECT_EQ(refused["param"]["reason"].asString(), aria2_controller_msg::refused_engine_missing)
                << c.why;
            // No engine took the file: the empty file made for the start goes
            // again with its record, so that no restart takes it as the row's.
            EXPECT_FALSE(fs::exists(saved.path + "/file.bin")) << c.why;
            EXPECT_FALSE(download_records().find("task-nowhere")) << c.why;
        }
        set_transfer_error_box(nullptr);
        EXPECT_EQ(caption, "错误") << c.why;
        EXPECT_EQ(text, "因核心组件缺失，OrloPC客户端下载功能不可用，请重新安装客户端程序或联系客服。")
            << c.why;
    }
}

}  // namespace
