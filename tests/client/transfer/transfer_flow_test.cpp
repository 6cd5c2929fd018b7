// Downloads end to end: the task manager, the engine binding and the real
// engine in this process, an HTTPS file server, and a scripted "orlo_core"
// that lists a remote tree and hands out the server's addresses. The test
// plays the main window: it runs the scheduler passes and polls the engine.
#include "router_fakes.h"
#include "runtime/settings.h"
#include "test_https_server.h"
#include "transfer/aria2_controller.h"
#include "transfer/transmission_tasks_manager.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

extern char** environ;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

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

std::string pattern(size_t size, unsigned seed) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 2654435761u + seed * 977u) >> 5);
    return s;
}

std::string bin_dir() {
    const char* bin = getenv("VELTRA_BIN_DIR");
    return bin ? bin : ".";
}

// The remote side: files by id with their content, and folders with their items.
struct remote_tree {
    struct entry {
        std::string id, name, parent;
        bool folder = false;
    };
    std::vector<entry> entries;
    std::map<std::string, std::string> answers;  // res_id -> "30603" or a path on the server
};

class Flow : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ =
            new fs::path(fs::temp_directory_path() / ("transfer_flow_test_" + std::to_string(getpid())));
        fs::create_directories(*folder_ / "downloads");
        server_ = new test_https_server((*folder_ / "ca.pem").string());
        client_settings s;
        s.ca_file = (*folder_ / "ca.pem").string();
        set_settings(s);
        tree_ = new remote_tree;
        main_window_ = new routed_queue("main_window");
        core_ = new scripted_component("orlo_core", [](const Json::Value& m) { return answer(m); });
        aria2_controller::setup setup;
        setup.library_path = bin_dir() + "/libfetch_engine.so";
        setup.session_path = (*folder_ / "orlo.session").string();
        setup.conf_path = (*folder_ / "orlo.conf").string();
        setup.proxy_json_path = (*folder_ / "proxy.json").string();
        setup.choose_port = [] { return free_port(); };
        engine_ = new aria2_controller(setup);
        transmission_tasks_manager::options o;
        o.run_scheduler = false;
        o.back_off_wait = [](std::chrono::milliseconds) {};
        manager_ = new transmission_tasks_manager(o);
        // The per-task speed default would pace every download at 64 KiB/s.
        Json::Value option;
        option["msg"] = "set_option";
        option["param"]["max_download_speed"] = 0;
        std::string reply;
        send_and_wait(option, reply, "transmission_tasks_manager");
    }
    static void TearDownTestSuite() {
        delete manager_;
        delete engine_;
        delete core_;
        delete main_window_;
        delete tree_;
        delete server_;
        std::error_code ec;
        fs::remove_all(*folder_, ec);
        delete folder_;
    }

    static std::optional<Json::Value> answer(const Json::Value& m) {
        std::string msg = m["msg"].asString();
        Json::Value reply;
        reply["msg"] = msg + "_response";
        reply["user_data"] = m["user_data"];
        std::lock_guard guard(tree_lock_);
        if (msg == "query_download_url") {
            std::string id = m["param"]["res_id"].asString();
            std::string a = tree_->answers[id];
            reply["param"]["code"] = a == "30603" ? "30603" : "10200";
            reply["param"]["msg"] = "";
            reply["param"]["data"]["url"] = server_->url(a);
            return reply;
        }
        if (msg == "enum_remote_files") {
            std::string parent = m["param"]["parent_id"].asString();
            Json::Value items(Json::arrayValue);
            for (const auto& e : tree_->entries) {
                if (e.parent != parent) continue;
                Json::Value item;
                item["resourceType"] = e.folder ? 1 : 2;
                item["resourceId"] = e.id;
                item["name"] = e.name;
                item["parentId"] = parent;
                item["size"] = 10;
                items.append(item);
            }
            reply["param"]["code"] = "10200";
            reply["param"]["data"]["data"] = items;
            reply["param"]["data"]["totalPageCount"] = 1;
            return reply;
        }
        return std::nullopt;
    }

    // A remote file with its content on the server.
    static void remote_file(const std::string& id, const std::string& name, const std::string& parent,
                            const std::string& content) {
        std::lock_guard guard(tree_lock_);
        tree_->entries.push_back({id, name, parent, false});
        tree_->answers[id] = "/files/" + id;
        server_->put_file("/files/" + id, content);
    }
    static void remote_folder(const std::string& id, const std::string& name, const std::string& parent) {
        std::lock_guard guard(tree_lock_);
        tree_->entries.push_back({id, name, parent, true});
    }

    static Json::Value element(const std::string& id, const std::string& name, const std::string& type,
                               int64_t size = 10) {
        Json::Value e;
        e["res_id"] = id;
        e["res_name"] = name;
        e["res_type"] = type;
        e["res_size"] = static_cast<Json::Int64>(size);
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

    // Plays the main window's poll until every id is complete or failed in the
    // engine; gives the final status per id.
    static std::map<std::string, std::string> run_until_done(const std::vector<std::string>& ids) {
        std::map<std::string, std::string> status;
        for (int round = 0; round < 600; ++round) {
            manager_->run_scheduler_pass();
            Json::Value query;
            query["msg"] = "query_download";
            std::string reply;
            send_and_wait(query, reply, "aria2_controller");
            Json::Value answer = json_parse(reply);
            for (const auto& d : answer["param"]["stopped"]["result"])
                status[d["gid"].asString()] = d["status"].asString();
            bool done = std::all_of(ids.begin(), ids.end(), [&](const std::string& id) {
                return status[id] == "complete" || status[id] == "error";
            });
            if (done) break;
            std::this_thread::sleep_for(50ms);
        }
        // Finished downloads leave the manager as the main window would remove them.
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
    static inline test_https_server* server_;
    static inline remote_tree* tree_;
    static inline std::mutex tree_lock_;
    static inline routed_queue* main_window_;
    static inline scripted_component* core_;
    static inline aria2_controller* engine_;
    static inline transmission_tasks_manager* manager_;
};

TEST_F(Flow, DownloadsAFileAndAFolderTreeKeepingHostileNamesInside) {
    std::string single = pattern(300000, 1);
    remote_file("single", "single.bin", "elsewhere", single);
    remote_folder("tree", "tree", "root");
    remote_file("t1", "one.txt", "tree", pattern(5000, 2));
    remote_folder("sub", "sub", "tree");
    remote_file("s1", "deep.bin", "sub", pattern(70000, 3));
    remote_file("evil1", "../escaped.bin", "sub", "bad");
    remote_file("evil2", "a/b", "tree", "bad");
    remote_folder("evil3", "..", "tree");
    remote_file("e3", "inside-dotdot.bin", "evil3", "bad");

    Json::Value insert(Json::arrayValue);
    insert.append(element("single", "single.bin", "file"));
    insert.append(element("tree", "tree", "folder"));
    control("insert", insert);
    auto status = run_until_done({"single", "t1", "s1"});
    EXPECT_EQ(status["single"], "complete");
    EXPECT_EQ(status["t1"], "complete");
    EXPECT_EQ(status["s1"], "complete");

    fs::path downloads = *folder_ / "downloads";
    EXPECT_TRUE(read_file(downloads / "single.bin") == single);
    EXPECT_TRUE(read_file(downloads / "tree" / "one.txt") == pattern(5000, 2));
    EXPECT_TRUE(read_file(downloads / "tree" / "sub" / "deep.bin") == pattern(70000, 3));
    // Nothing was written outside the chosen folder, and no hostile name became a path.
    EXPECT_FALSE(fs::exists(*folder_ / "escaped.bin"));
    EXPECT_FALSE(fs::exists(downloads / "tree" / "escaped.bin"));
    EXPECT_FALSE(fs::exists(downloads / "inside-dotdot.bin"));
    EXPECT_FALSE(fs::exists(downloads / "tree" / "a"));
    EXPECT_EQ(server_->request_count("/files/evil1") + server_->request_count("/files/evil2") +
                  server_->request_count("/files/e3"),
              0);
}

TEST_F(Flow, PauseKeepsThePartialFileAndStartContinuesIt) {
    std::string content = pattern(3 * 1024 * 1024, 4);
    remote_file("slow", "slow.bin", "elsewhere", content);
    server_->set_pace(400 * 1024);
    Json::Value insert(Json::arrayValue);
    insert.append(element("slow", "slow.bin", "file", static_cast<int64_t>(content.size())));
    control("insert", insert);
    fs::path file = *folder_ / "downloads" / "slow.bin";
    for (int i = 0; i < 400; ++i) {
        manager_->run_scheduler_pass();
        std::error_code ec;
        if (fs::exists(file.string() + ".aria2") && server_->request_count("/files/slow") > 0 &&
            fs::file_size(file, ec) > 0)
            break;
        std::this_thread::sleep_for(25ms);
    }
    std::this_thread::sleep_for(300ms);
    control("pause", insert);
    EXPECT_EQ(manager_->held_ids("download"), (std::vector<std::string>{"slow"}));
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(fs::exists(file.string() + ".aria2"));

    server_->set_pace(0);
    control("start", insert);
    ASSERT_TRUE(fs::exists(file)) << "a partial file with control data is kept";
    auto status = run_until_done({"slow"});
    EXPECT_EQ(status["slow"], "complete");
    EXPECT_TRUE(read_file(file) == content);
    auto starts = server_->range_starts("/files/slow");
    EXPECT_TRUE(std::any_of(starts.begin(), starts.end(), [](uint64_t s) { return s > 0; }));
}

TEST_F(Flow, MissingFileAndExpiredLinkEndAsErrors) {
    {
        std::lock_guard guard(tree_lock_);
        tree_->answers["gone"] = "30603";
        tree_->answers["expired"] = "/files/expired";
    }
    server_->set_status("/files/expired", 403);
    main_window_->drain();
    Json::Value insert(Json::arrayValue);
    insert.append(element("gone", "gone.bin", "file"));
    insert.append(element("expired", "expired.bin", "file"));
    control("insert", insert);
    auto status = run_until_done({"expired"});
    EXPECT_EQ(status["expired"], "error");

    bool gone_reported = false;
    for (auto& m : main_window_->drain()) {
        if (m["msg"].asString() != "transmission_tasks_status") continue;
        for (auto& t : m["param"]["tasks"])
            if (t["res_id"].asString() == "gone" && t["task_status"].asString() == "error")
                gone_reported = true;
    }
    EXPECT_TRUE(gone_reported);
    EXPECT_FALSE(fs::exists(*folder_ / "downloads" / "gone.bin"));
}

// The client process dies mid-download; the next start re-adds the download
// from the client's own records and the engine continues the partial file.
TEST_F(Flow, ContinuesAfterTheClientProcessWasKilled) {
    std::string content = pattern(3 * 1024 * 1024, 5);
    server_->put_file("/files/restart", content);
    server_->set_pace(300 * 1024);
    fs::path work = *folder_ / "restart";
    fs::create_directories(work);
    fs::path file = work / "restart.bin";
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    std::string host =
        fs::path(std::string(self, static_cast<size_t>(n))).parent_path() / "transfer_engine_host";
    std::vector<std::string> args = {
        host,          bin_dir() + "/libfetch_engine.so", (work / "orlo.session").string(), "", work.string(),
        "restart.bin", server_->url("/files/restart"),    (*folder_ / "ca.pem").string()};
    auto spawn_host = [&]() {
        args[3] = std::to_string(free_port());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        posix_spawn(&pid, host.c_str(), nullptr, nullptr, argv.data(), environ);
        return pid;
    };

    pid_t first = spawn_host();
    ASSERT_GT(first, 0);
    // Wait until the engine has written its control data at least twice.
    fs::file_time_type seen{};
    int changes = 0;
    for (int i = 0; i < 600 && changes < 2; ++i) {
        std::error_code ec;
        auto t = fs::last_write_time(file.string() + ".aria2", ec);
        if (!ec && t != seen) {
            seen = t;
            ++changes;
        }
        std::this_thread::sleep_for(20ms);
    }
    kill(first, SIGKILL);
    int status = 0;
    waitpid(first, &status, 0);
    ASSERT_EQ(changes, 2);
    ASSERT_TRUE(fs::exists(file));

    server_->set_pace(0);
    pid_t second = spawn_host();
    ASSERT_GT(second, 0);
    waitpid(second, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(read_file(file) == content);
    auto starts = server_->range_starts("/files/restart");
    EXPECT_TRUE(std::any_of(starts.begin(), starts.end(), [](uint64_t s) { return s > 0; }));
}

}  // namespace
