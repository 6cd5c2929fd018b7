// Which port the engine listens on when the port search finds no port of the
// range, or one the engine cannot listen on. The engine starts once in a
// process, so each case runs a stand-in client (transfer_engine_port_host).
// The test has a network of its own, so it may fill the engine's fixed range
// with listeners and connections left in TIME_WAIT.
#include "runtime/system_helpers.h"
#include "temp_folder.h"
#include "test_https_server.h"
#include "test_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// What helps is closing the programs that hold the ports, not a reinstall.
const std::string ports_taken_box =
    "box 下载端口(26801-26819)均被其他程序占用，下载功能暂不可用。请关闭占用端口的程序或重启电脑后再试。\n";

std::string bin_dir() {
    const char* bin = getenv("VELTRA_BIN_DIR");
    return bin ? bin : ".";
}

// Listeners the test holds on ports of the range; closed with the holder.
class held_ports {
public:
    explicit held_ports(const std::vector<int>& ports) {
        for (int port : ports) fds_.push_back(test_support::listen_on_loopback_at(port));
    }
    ~held_ports() {
        for (int fd : fds_)
            if (fd >= 0) close(fd);
    }
    held_ports(const held_ports&) = delete;
    held_ports& operator=(const held_ports&) = delete;

    bool all_held() const {
        for (int fd : fds_)
            if (fd < 0) return false;
        return true;
    }

private:
    std::vector<int> fds_;
};

std::vector<int> whole_range() {
    std::vector<int> ports;
    for (int port = engine_port_first; port <= engine_port_last; ++port) ports.push_back(port);
    return ports;
}

struct host_run {
    int status = -1;     // the host's exit code; -1 when it did not exit
    std::string said;    // its standard output
    std::string logged;  // its standard error
};

class EnginePort : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = new test_support::temp_folder;
        server_ = new test_https_server(*folder_ / "ca.pem");
        content_ = new std::string(200 * 1024 + 5, '\0');
        for (size_t i = 0; i < content_->size(); ++i) (*content_)[i] = static_cast<char>((i * 7919) >> 5);
        server_->put_file("/file.bin", *content_);
    }
    static void TearDownTestSuite() {
        delete server_;
        delete folder_;
        delete content_;
    }

    // Runs the stand-in client in a folder of its own named work.
    host_run run_host(const std::string& work, const std::string& choice) {
        const fs::path dir = fs::path(folder_->path) / work;
        fs::create_directories(dir);
        char self[4096];
        const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        if (n <= 0) return {};
        const std::string host =
            fs::path(std::string(self, static_cast<size_t>(n))).parent_path() / "transfer_engine_port_host";
        std::vector<std::string> args = {host,   bin_dir() + "/libfetch_engine.so", dir.string(),
                                         choice, server_->url("/file.bin"),         *folder_ / "ca.pem"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const std::string out = (dir / "host.out").string(), err = (dir / "host.err").string();
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = -1;
        const int spawned = posix_spawn(&pid, host.c_str(), &files, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&files);
        host_run run;
        int status = 0;
        if (spawned == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
            run.status = WEXITSTATUS(status);
        run.said = test_support::read_file(out);
        run.logged = test_support::read_file(err);
        return run;
    }

    std::string downloaded(const std::string& work) {
        return test_support::read_file((fs::path(folder_->path) / work / "file.bin").string());
    }

    static inline test_support::temp_folder* folder_;
    static inline test_https_server* server_;
    static inline std::string* content_;
};

// A busy machine leaves connections in TIME_WAIT on the range's ports; the
// search counts them as taken, the engine's listener does not.
TEST_F(EnginePort, StartsWhereEveryPortOfTheRangeHasAConnectionInTimeWait) {
    for (int port : whole_range()) ASSERT_TRUE(test_support::leave_time_wait(port)) << port;
    ASSERT_EQ(find_free_engine_port(), 0) << "the search counts connections in TIME_WAIT";

    const host_run run = run_host("time_wait", "search");
    EXPECT_EQ(run.status, 0) << run.said << run.logged;
    EXPECT_EQ(run.said, "port " + std::to_string(engine_port_first) + "\n") << run.logged;
    EXPECT_TRUE(downloaded("time_wait") == *content_);
    EXPECT_NE(run.logged.find("the download engine listens on port 26801: the port search found every port "
                              "of 26801-26819 in use"),
              std::string::npos)
        << run.logged;
}

TEST_F(EnginePort, StartsOnTheFirstPortItCanListenOnWhenTheChosenOneFails) {
    struct port_case {
        const char* why;
        std::string choice;
        std::vector<int> held;
        int expected;
    };
    const int outside = test_support::free_port();
    const port_case cases[] = {
        {"the search found none", "0", {}, 26801},
        {"another program listens on the port found", "26801", {26801, 26802}, 26803},
        {"the port found lies outside the range", std::to_string(outside), {outside, 26801}, 26802},
    };
    for (const auto& c : cases) {
        held_ports holder(c.held);
        ASSERT_TRUE(holder.all_held()) << c.why;
        const std::string work = "case_" + std::to_string(c.expected);
        const host_run run = run_host(work, c.choice);
        EXPECT_EQ(run.status, 0) << c.why << "\n" << run.said << run.logged;
        EXPECT_EQ(run.said, "port " + std::to_string(c.expected) + "\n") << c.why << "\n" << run.logged;
        EXPECT_TRUE(downloaded(work) == *content_) << c.why;
    }
}

TEST_F(EnginePort, ShowsTheBoxWhenNoPortOfTheRangeCanBeListenedOn) {
    held_ports holder(whole_range());
    ASSERT_TRUE(holder.all_held());
    for (const std::string choice : {"search", "26801"}) {
        const host_run run = run_host("none_" + choice, choice);
        EXPECT_EQ(run.status, 3) << choice << "\n" << run.said << run.logged;
        EXPECT_EQ(run.said, ports_taken_box) << choice << "\n" << run.logged;
        EXPECT_NE(run.logged.find("no port of 26801-26819 could be listened on"), std::string::npos)
            << run.logged;
    }
}

}  // namespace
