// The download engine inside the real client: every run starts it on a port
// of its range and ends it with the process; without the engine library the
// client says so in its error box and goes on to the login.
#include "client_harness.h"

#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <httplib.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

using namespace client_e2e;

namespace {

// The inodes of the sockets the process holds open.
std::set<std::string> socket_inodes(pid_t pid) {
    std::set<std::string> inodes;
    std::error_code ec;
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& entry : std::filesystem::directory_iterator(fds, ec)) {
        const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
        if (!ec && target.rfind("socket:[", 0) == 0) inodes.insert(target.substr(8, target.size() - 9));
    }
    return inodes;
}

// The loopback TCP port in the engine's range the process listens on; 0 when none.
int engine_port_of(pid_t pid) {
    const std::set<std::string> inodes = socket_inodes(pid);
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // header
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
            inode;
        if (state != "0A" || !inodes.count(inode)) continue;  // 0A: listening
        const auto colon = local.find(':');
        if (colon == std::string::npos || local.substr(0, colon) != "0100007F") continue;
        const int port = std::stoi(local.substr(colon + 1), nullptr, 16);
        if (port >= 26801 && port <= 26819) return port;
    }
    return 0;
}

// Sets an environment variable for the scope and restores it.
struct scoped_env {
    scoped_env(const char* name, const std::string& value) : name(name) {
        if (const char* old = std::getenv(name)) previous = old, had = true;
        ::setenv(name, value.c_str(), 1);
    }
    ~scoped_env() {
        if (had)
            ::setenv(name, previous.c_str(), 1);
        else
            ::unsetenv(name);
    }
    const char* name;
    std::string previous;
    bool had = false;
};

class client_engine : public service_suite {};

TEST_F(client_engine, runs_on_loopback_for_this_client_only_and_ends_with_it) {
    client_home home;
    client_process client(home, svc->settings_file);
    auto& ui = client.ui();
    const int login = ui.find_window("CloudClientLoginWnd");
    ASSERT_NE(login, 0);

    const int port = engine_port_of(client.id());
    if (port == 0 && read_file(home.data() + "/Orlo/Log/Veltra_Cloud.log").find("did not start on port") !=
                         std::string::npos)
        GTEST_SKIP() << "another program took the chosen port between the search and the engine's start";
    ASSERT_NE(port, 0) << "the engine listens on 127.0.0.1 in 26801-26819";
    httplib::Client engine("127.0.0.1", port);
    engine.set_connection_timeout(5);
    engine.set_read_timeout(10);
    const std::string request =
        R"({"jsonrpc":"2.0","method":"aria2.getVersion","id":"e2e","params":["token:not-the-secret"]})";
    auto answer = engine.Post("/jsonrpc", request, "application/json");
    ASSERT_TRUE(answer) << "the engine answers JSON-RPC";
    Json::Value parsed;
    std::istringstream body(answer->body);
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), body, &parsed, nullptr)) << answer->body;
    EXPECT_TRUE(parsed.isMember("error")) << "a caller without the run's secret is refused: " << answer->body;
    EXPECT_FALSE(parsed.isMember("result"));
    EXPECT_TRUE(std::filesystem::exists(home.data() + "/Orlo/orlo.session"))
        << "the session sits in the user's data folder";
    EXPECT_FALSE(std::filesystem::exists(home.root.path + "/orlo.session"))
        << "nothing in the current folder";

    ASSERT_TRUE(ui.click(login, "btnClose"));
    EXPECT_EQ(client.wait_exit(), 0) << "the engine ends with the process";
}

TEST_F(client_engine, a_missing_engine_library_is_reported_and_the_client_goes_on) {
    // The program alone in a folder of its own, with its skins but no engine.
    temp_dir bin;
    const std::filesystem::path built = program_path();
    std::filesystem::copy_file(built, bin.path + "/Veltra_Cloud");
    std::filesystem::create_directory_symlink(std::filesystem::absolute(built.parent_path() / "Skins"),
                                              bin.path + "/Skins");
    scoped_env program_folder("VELTRA_BIN_DIR", bin.path);

    client_home home;
    client_process client(home, svc->settings_file);
    auto& ui = client.ui();
    const int box = ui.find_window("CloudClientMessageBox");
    ASSERT_NE(box, 0);
    EXPECT_EQ(ui.text(box, "textMessage"),
              "因核心组件缺失，OrloPC客户端下载功能不可用，请重新安装客户端程序或联系客服。");
    EXPECT_FALSE(ui.visible(box, "btnCancel"));
    Json::Value list_windows;
    list_windows["cmd"] = "windows";
    std::string title;
    const Json::Value windows = ui.call(list_windows)["windows"];
    for (const auto& w : windows)
        if (w["id"].asInt() == box) title = w["title"].asString();
    EXPECT_EQ(title, "错误");
    // Requests are served by the loop the box runs: a start-up that went on
    // would have made the login window first.
    EXPECT_EQ(ui.find_window("CloudClientLoginWnd", 0), 0) << "start-up waits for the box";
    ASSERT_TRUE(ui.click(box, "btnOK"));

    const int login = ui.find_window("CloudClientLoginWnd");
    ASSERT_NE(login, 0);
    EXPECT_EQ(engine_port_of(client.id()), 0);
    ASSERT_TRUE(ui.click(login, "btnClose"));
    EXPECT_EQ(client.wait_exit(), 0);
}

}  // namespace
