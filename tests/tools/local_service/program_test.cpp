// The program as scripts/run.sh and the client's end-to-end tests start it.
#include "service_client.h"
#include "test_io.h"
#include "wait.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

// Passed to posix_spawn so that the child gets this process's environment.
extern char** environ;

namespace service_test {
namespace {

namespace fs = std::filesystem;

// Ends the spawned program whatever way the test leaves, so that a failed
// assertion never leaves it running.
struct child {
    // 0 means no child is running.
    pid_t pid = 0;
    // Stays -1 until a child has been waited for.
    int status = -1;
    // Sends SIGTERM and waits, then zeroes pid so that a second call, such as the destructor's
    // after an explicit stop, neither signals nor waits again; returns the last wait status.
    int stop() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, &status, 0);
            pid = 0;
        }
        return status;
    }
    ~child() { stop(); }
};

TEST(program, writes_settings_serves_the_default_seed_and_stops_on_sigterm) {
    // The pid in the name keeps test processes running at once apart, and remove_all clears
    // leftovers from an earlier run with the same pid.
    fs::path dir = fs::temp_directory_path() / ("veltra_program_test_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::string settings = (dir / "settings.json").string();
    std::string data = (dir / "data").string();
    std::vector<std::string> args{VELTRA_SERVICE_PROGRAM, "--settings-out", settings, "--seed",
                                  VELTRA_DEFAULT_SEED,    "--data-dir",     data};
    std::vector<char*> argv;
    // The char pointers point into args, which outlives the spawn; argv must end with nullptr.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    child program;
    // posix_spawn returns 0 or an error number; the pid goes into program so that the child is
    // stopped however the test ends.
    ASSERT_EQ(posix_spawn(&program.pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);

    Json::Value conf;
    // The file may not exist yet or may be read while still empty, so it is parsed only when it
    // has text; the loop ends once conf is no longer null, and the next line checks whether that
    // happened in time.
    test_support::eventually([&] {
        std::ifstream in(settings);
        std::stringstream text;
        text << in.rdbuf();
        Json::CharReaderBuilder b;
        std::string e;
        if (in && !text.str().empty()) Json::parseFromStream(b, text, &conf, &e);
        return !conf.isNull();
    });
    ASSERT_FALSE(conf.isNull()) << "no settings file";
    // No group or other permission bits may be set on the settings file.
    EXPECT_EQ(fs::status(settings).permissions() & (fs::perms::group_all | fs::perms::others_all),
              fs::perms::none)
        << "the settings hold the application key";
    for (const char* key : {"api_host", "web_host", "account_host", "app_id", "app_key", "client_token",
                            "crash_report_address", "ca_file"})
        EXPECT_FALSE(conf[key].asString().empty()) << key;
    EXPECT_EQ(conf["app_id"].asString().size(), 32u);
    EXPECT_EQ(conf["app_key"].asString().size(), 40u);

    // Sign in as the demo user with what the settings say, over verified TLS.
    std::string host = conf["api_host"].asString();
    httplib::SSLClient http("127.0.0.1", std::stoi(host.substr(host.rfind(':') + 1)));
    http.set_ca_cert_path(conf["ca_file"].asString().c_str());
    http.enable_server_certificate_verification(true);
    // These keys are already in sorted order, so joining them as written gives the same text that
    // signed_pairs would; the sign is md5 of that unencoded text with app_key appended, while the
    // body itself is form-encoded.
    pairs p{{"app_id", conf["app_id"].asString()}, {"org_channel", "pc"}, {"passport", "demo"},
            {"password", md5("demo1234")},         {"platform", "test"},  {"timestamp", timestamp()}};
    std::string text;
    for (const auto& [k, v] : p) text += (text.empty() ? "" : "&") + k + "=" + v;
    p.emplace_back("sign", md5(text + conf["app_key"].asString()));
    auto r = http.Post("/loginServer/login", form(p), "application/x-www-form-urlencoded");
    ASSERT_TRUE(r);
    EXPECT_NE(r->body.find("\"code\":\"10200\""), std::string::npos) << r->body;
    // Without --test-control the control paths do not exist.
    EXPECT_EQ(http.Get("/__control/health")->status, 404);

    // After SIGTERM the program must exit normally with status 0.
    int status = program.stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    fs::remove_all(dir);
}

// scripts/run.sh's way on a display: the control paths answer only with the
// token from the file it wrote, and each SMS code goes to standard output,
// naming the account, for run.sh to show in its terminal.
TEST(program, the_control_token_guards_the_control_paths_and_sms_codes_are_printed) {
    // A different prefix from the first test, so both directories can coexist in one process.
    fs::path dir = fs::temp_directory_path() / ("veltra_program_token_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string settings = (dir / "settings.json").string(), token_file = (dir / "token").string(),
                      output = (dir / "output.txt").string();
    // The file ends in a newline, yet the token without it is accepted below, so the newline is
    // not counted as part of the token.
    std::ofstream(token_file) << "a-token-of-this-run\n";
    std::vector<std::string> args{VELTRA_SERVICE_PROGRAM,
                                  "--settings-out",
                                  settings,
                                  "--seed",
                                  VELTRA_DEFAULT_SEED,
                                  "--data-dir",
                                  (dir / "data").string(),
                                  "--control-token-file",
                                  token_file,
                                  "--print-sms"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // File descriptor 1 of the child is opened on output, so its standard output, where the SMS
    // lines go, lands in that file.
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    child program;
    // The file actions are destroyed before the result is checked, so they are released even when
    // the spawn fails.
    const int spawned = posix_spawn(&program.pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(spawned, 0);

    Json::Value conf;
    ASSERT_TRUE(test_support::eventually([&] {
        std::ifstream in(settings);
        std::stringstream text;
        text << in.rdbuf();
        Json::CharReaderBuilder b;
        std::string e;
        return in && !text.str().empty() && Json::parseFromStream(b, text, &conf, &e);
    }));
    // The client takes its port, CA file and keys from the written settings, just as the real
    // client would.
    client c(conf);
    // An empty token (connect then sends no header), another run's token and a prefix one
    // character short are all refused, so the whole token is compared.
    for (const char* token : {"", "a-token-of-another-run", "a-token-of-this-ru"}) {
        c.control_token = token;
        int status = 0;
        c.get("/__control/health", &status);
        EXPECT_EQ(status, 403) << "token '" << token << "'";
    }
    // The cache key includes the token, so this request gets a new connection that carries it.
    c.control_token = "a-token-of-this-run";
    EXPECT_TRUE(c.control_get("health")["ok"].asBool());

    // The device check of verify sends its code to the account's phone.
    ASSERT_EQ(
        c.signed_post("/loginServer/getMobileAuthCode", {{"phone", "13800000002"}, {"type", "2"}})["code"]
            .asString(),
        "10200");
    // last_sms goes through a control path, so it needs the valid token set above.
    const std::string code = c.last_sms("13800000002");
    ASSERT_EQ(code.size(), 6u);
    const std::string line = "veltra_local_service: SMS code " + code + " for verify (phone 13800000002)\n";
    // Polled, since the child's output may reach the file some time after the request is answered.
    EXPECT_TRUE(test_support::eventually([&] {
        return test_support::read_file(output).find(line) != std::string::npos;
    })) << test_support::read_file(output);

    // Only a normal exit is checked here, not the exit code.
    EXPECT_TRUE(WIFEXITED(program.stop()));
    fs::remove_all(dir);
}

// Started in-process; a tree entry without a name must make start return false with an error that
// mentions it.
TEST(program, a_bad_seed_is_reported) {
    local_service::service svc;
    local_service::service_options options;
    options.seed_json = R"({"users": [{"passport": "x", "tree": [{"folder": true}]}]})";
    std::string error;
    EXPECT_FALSE(svc.start(options, &error));
    EXPECT_NE(error.find("no name"), std::string::npos) << error;
}

}  // namespace
}  // namespace service_test
