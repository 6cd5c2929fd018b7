// The scripts a user types read their arguments before they build anything:
// a mistake gets the usage and status 2, and a run on a display while a
// client runs says where that client is. The build tools on the PATH are
// stand-ins that write down each call, so "nothing was built" is an empty
// record (deps.sh is run through the stand-in of bash).
#include "temp_folder.h"
#include "test_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using test_support::read_file;

struct run_result {
    int status = -1;
    std::string output;  // standard output and standard error
};

class scripts : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(home / "stubs");
        fs::create_directories(home / "run");
        fs::permissions(home / "run", fs::perms::owner_all, fs::perm_options::replace);
        for (const char* tool : {"bash", "cmake", "ctest", "dpkg-query", "apt-get", "sudo", "python3"}) {
            const std::string stub = home / "stubs/" + tool;
            std::ofstream(stub) << "#!/bin/sh\necho \"" << tool << " $*\" >> '" << record() << "'\nexit 1\n";
            fs::permissions(stub, fs::perms::owner_all);
        }
    }

    std::string record() const { return home / "record"; }
    std::string runtime() const { return home / "run"; }

    // Runs scripts/NAME with the arguments; a display when one is given.
    run_result run(const std::string& name, const std::vector<std::string>& arguments,
                   const std::string& display = {}) {
        fs::remove(record());
        const std::string script = std::string(std::getenv("VELTRA_SOURCE_DIR")) + "/scripts/" + name;
        std::vector<std::string> args{"/bin/bash", script};
        args.insert(args.end(), arguments.begin(), arguments.end());
        std::map<std::string, std::string> env{{"PATH", home / "stubs:" + std::getenv("PATH")},
                                               {"HOME", home.path},
                                               {"XDG_RUNTIME_DIR", runtime()},
                                               {"XDG_DATA_HOME", home / "data"},
                                               {"LANG", "C.UTF-8"}};
        if (!display.empty()) env["DISPLAY"] = display;
        std::vector<std::string> texts;
        for (const auto& [k, v] : env) texts.push_back(k + "=" + v);
        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& t : texts) envp.push_back(t.data());
        envp.push_back(nullptr);
        const std::string output = home / "output";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        pid_t pid = -1;
        const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        run_result r;
        if (failed != 0) return r;
        int raw = 0;
        ::waitpid(pid, &raw, 0);
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        r.output = read_file(output);
        return r;
    }

    // Holds a lock on the file as a running program would; released with the test.
    void hold_lock(const std::string& path, const std::string& content = {}) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0) << path;
        held.push_back(fd);
        ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
        ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    }
    void TearDown() override {
        for (int fd : held) ::close(fd);
    }

    test_support::temp_folder home;
    std::vector<int> held;
};

TEST_F(scripts, help_and_mistakes_print_the_usage_with_status_2_before_anything_is_built) {
    struct mistake {
        const char* script;
        std::vector<std::string> args;
        const char* said;  // besides the usage; empty for --help
    };
    const std::vector<mistake> cases{
        {"run.sh", {"--help"}, ""},
        {"run.sh", {"tour"}, "unknown argument tour"},
        {"test.sh", {"--help"}, ""},
        {"test.sh", {"unit"}, "unit is no option"},
        {"test.sh", {"-L"}, "-L needs a value"},
        {"test.sh", {"-L", "unit", "--verbos"}, "unknown option --verbos"},
        {"test.sh", {"--preset", "asan"}, "VELTRA_PRESET"},
        {"package.sh", {"--help"}, ""},
        {"package.sh", {"--settings"}, "--settings needs a value"},
        {"package.sh", {"--settings", "s.json", "--out"}, "--out needs a value"},
        {"package.sh", {"--build-dir", "--settings", "s.json"}, "--build-dir needs a value"},
        {"package.sh", {"--setting", "s.json"}, "unknown argument --setting"},
        {"package.sh", {}, "pass --settings FILE"},
        {"bench.sh", {"--help"}, ""},
        {"bench.sh", {"nosuch"}, "no bench/nosuch.sh"},
    };
    for (const mistake& m : cases) {
        std::string shown = m.script;
        for (const auto& a : m.args) shown += " " + a;
        SCOPED_TRACE(shown);
        const run_result r = run(m.script, m.args);
        EXPECT_EQ(r.status, 2) << r.output;
        EXPECT_NE(r.output.find(std::string("usage: scripts/") + m.script), std::string::npos) << r.output;
        EXPECT_NE(r.output.find(m.said), std::string::npos) << r.output;
        EXPECT_FALSE(fs::exists(record())) << read_file(record());
    }
}

// What is right goes on to the build (whose stand-in then fails).
TEST_F(scripts, right_arguments_go_on_to_the_build) {
    const std::string settings = home / "settings.json";
    std::ofstream(settings) << "{}\n";
    for (const auto& [script, args] : std::vector<std::pair<const char*, std::vector<std::string>>>{
             {"test.sh", {"-L", "unit", "-j", "4", "--output-on-failure", "-R", "-x"}},
             {"test.sh", {}},
             {"package.sh", {"--settings", settings, "--out", home / "package"}},
             {"bench.sh", {"local_service"}},
             {"run.sh", {}}}) {
        SCOPED_TRACE(script);
        const run_result r = run(script, args);
        EXPECT_NE(r.status, 2) << r.output;
        EXPECT_NE(r.status, 0) << r.output;
        EXPECT_FALSE(read_file(record()).empty()) << r.output;
    }
}

// A run on a display while another run's client, or any client of this user,
// runs says so and where, and starts nothing (no service, no log).
TEST_F(scripts, a_run_on_a_display_while_a_client_runs_says_where_and_builds_nothing) {
    {
        const std::string first = "scripts/run.sh (pid 4242) in /somewhere on display :7";
        hold_lock(runtime() + "/veltra_run.lock", first + "\n");
        const run_result r = run("run.sh", {}, ":1");
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find("run: a client is already running: " + first), std::string::npos) << r.output;
        EXPECT_FALSE(fs::exists(record())) << read_file(record());
        for (int fd : held) ::close(fd);
        held.clear();
    }
    {
        hold_lock(runtime() + "/{37C2DF2D-1C97-4E87-AD68-11D868B8995E}.lock");
        const run_result r = run("run.sh", {}, ":1");
        EXPECT_EQ(r.status, 1) << r.output;
        const std::string self = fs::read_symlink("/proc/self/exe").string();
        EXPECT_NE(r.output.find("a client is already running: pid " + std::to_string(::getpid()) + " (" +
                                self + ")"),
                  std::string::npos)
            << r.output;
        EXPECT_FALSE(fs::exists(record())) << read_file(record());
        for (int fd : held) ::close(fd);
        held.clear();
    }
    // With neither held the run goes on, and says where it runs for the next one.
    const run_result r = run("run.sh", {}, ":1");
    EXPECT_FALSE(read_file(record()).empty()) << r.output;
    EXPECT_NE(read_file(runtime() + "/veltra_run.lock").find("on display :1"), std::string::npos);
}

}  // namespace
