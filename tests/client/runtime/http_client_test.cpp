#include "runtime/http_client.h"
#include "local_https.h"
#include "runtime/json_helpers.h"
#include "runtime/mini_file_downloader.h"
#include "runtime/settings.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include "messages/mini_file_downloader.h"
#include "temp_folder.h"
#include "test_io.h"

using test_support::certificate;
using test_support::https_server;
using test_support::temp_folder;

using test_support::read_file;

namespace {

const char kToken[] = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";

class curl_environment : public ::testing::Environment {
public:
    void SetUp() override { curl_global_init(CURL_GLOBAL_ALL); }
    void TearDown() override { curl_global_cleanup(); }
};
const auto* const curl_env = ::testing::AddGlobalTestEnvironment(new curl_environment);

// One HTTPS server for the whole binary; each test starts with zero hits and
// works in its own current folder (where a proxy.json must not count).
class HttpClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        keys = new temp_folder;
        cert = new certificate(certificate::make("veltra test"));
        other = new certificate(certificate::make("someone else"));
        cert->write_pem(*keys / "ca.pem");
        other->write_pem(*keys / "other.pem");
        server = new https_server(*cert);
        add_routes(server->server);
        ASSERT_TRUE(server->start());
    }
    static void TearDownTestSuite() {
        delete server;
        delete other;
        delete cert;
        delete keys;
    }

    void SetUp() override {
        {
            std::lock_guard<std::mutex> guard(mutex);
            hits.clear();
        }
        use_ca(*keys / "ca.pem");
        ASSERT_EQ(getcwd(old_cwd, sizeof old_cwd), old_cwd);
        ASSERT_EQ(chdir(work.path.c_str()), 0);
    }

    static void use_ca(const std::string& path) {
        client_settings s;
        s.client_token = kToken;
        s.ca_file = path;
        set_settings(s);
    }
    static int hits_of(const std::string& path) {
        std::lock_guard<std::mutex> guard(mutex);
        return hits[path];
    }
    // proxy.json where the client reads it: the data folder.
    void write_proxy_json(const std::string& text) {
        ASSERT_FALSE(proxy_json_path().empty());
        std::ofstream(proxy_json_path()) << text;
    }
    void TearDown() override {
        std::filesystem::remove(proxy_json_path());
        ASSERT_EQ(chdir(old_cwd), 0);
    }

    static void add_routes(httplib::Server& s) {
        auto count = [](const httplib::Request& req) {
            std::lock_guard<std::mutex> guard(mutex);
            return ++hits[req.path];
        };
        auto ok = [count](const httplib::Request& req, httplib::Response& res) {
            count(req);
            std::string agent = req.get_header_value_count("User-Agent") == 1
                                    ? req.get_header_value("User-Agent")
                                    : "agents:" + std::to_string(req.get_header_value_count("User-Agent"));
            res.set_header("X-Agent", agent);
            res.set_content(
                req.method + ":" + req.body + ":" + req.get_header_value("Content-Type") + ":" + agent,
                "text/plain");
        };
        s.Get("/ok", ok);
        s.Post("/ok", ok);
        auto fail = [count](const httplib::Request& req, httplib::Response& res) {
            count(req);
            res.status = 500;
            res.set_content("partial", "text/plain");
        };
        s.Get("/fail", fail);
        s.Post("/fail", fail);
        s.Post("/flaky", [count](const httplib::Request& req, httplib::Response& res) {
            bool good = count(req) > 2;
            res.status = good ? 200 : 500;
            res.set_content(good ? "good" : "bad", "text/plain");
        });
        auto redirect = [count](const httplib::Request& req, httplib::Response& res) {
            count(req);
            res.set_redirect("/ok");
        };
        s.Get("/redirect", redirect);
        s.Post("/redirect", redirect);
        s.Get("/cookie/set", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("Set-Cookie", "session=abc; Path=/");
            res.set_content("set", "text/plain");
        });
        s.Get("/cookie/check", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content("[" + req.get_header_value("Cookie") + "]", "text/plain");
        });
        s.Get("/picture.png", [count](const httplib::Request& req, httplib::Response& res) {
            count(req);
            res.set_content(picture(), "image/png");
        });
        s.Get("/huge", [count](const httplib::Request& req, httplib::Response& res) {
            count(req);
            // Streamed without a length, so only the bytes themselves can trip the cap.
            res.set_chunked_content_provider("application/json", [](size_t offset, httplib::DataSink& sink) {
                if (offset > http_client::max_reply_bytes) {
                    sink.done();
                    return true;
                }
                static const std::string piece(1 << 20, ' ');
                return sink.write(piece.data(), piece.size());
            });
        });
        s.Get("/empty",
              [](const httplib::Request&, httplib::Response& res) { res.set_content("", "text/plain"); });
    }
    static std::string picture() {
        std::string bytes;
        for (int i = 0; i < 70000; ++i) bytes += static_cast<char>(i * 7 % 256);
        return bytes;
    }

    static inline temp_folder* keys = nullptr;
    static inline certificate* cert = nullptr;
    static inline certificate* other = nullptr;
    static inline https_server* server = nullptr;
    static inline std::mutex mutex;
    static inline std::map<std::string, int> hits;

    temp_folder work;
    char old_cwd[4096] = {};
};

}  // namespace

TEST_F(HttpClientTest, GetPostAndDownloadSucceedWithOneFixedUserAgent) {
    const std::string agent = std::string("curl/") + kToken;
    http_client client;
    std::string out;
    EXPECT_EQ(client.get(server->url("/ok"), out), 0);
    EXPECT_EQ(out, "GET:::" + agent);

    out.clear();
    EXPECT_EQ(client.post(server->url("/ok"), "a=1&b=%E4%BD%A0", out), 0);
    EXPECT_EQ(out, "POST:a=1&b=%E4%BD%A0:application/x-www-form-urlencoded:" + agent);

    std::string body;
    EXPECT_EQ(client.download(server->url("/picture.png"), http_write_to_string, &body), 0);
    EXPECT_EQ(body, picture());
}

TEST_F(HttpClientTest, FailedAttemptsAreRetriedUpToTheLimit) {
    struct {
        const char* name;
        int expected_hits;
        std::function<int(http_client&, std::string&)> call;
    } cases[] = {
        {"get", 3, [](http_client& c, std::string& out) { return c.get(server->url("/fail"), out); }},
        {"post", 5,
         [](http_client& c, std::string& out) { return c.post(server->url("/fail"), "x=1", out); }},
        // It reached the service: repeating a change could make it twice.
        {"post_change", 1,
         [](http_client& c, std::string& out) { return c.post_change(server->url("/fail"), "x=1", out); }},
        {"download", 5,
         [](http_client& c, std::string& out) {
             return c.download(server->url("/fail"), http_write_to_string, &out);
         }},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard<std::mutex> guard(mutex);
            hits.clear();
        }
        http_client client;
        std::string out;
        EXPECT_EQ(c.call(client, out), 22);
        EXPECT_EQ(hits_of("/fail"), c.expected_hits);
        EXPECT_EQ(client.failure(), "HTTP status 500");
        EXPECT_EQ(client.get(server->url("/ok"), out), 0);
        EXPECT_EQ(client.failure(), "") << "a success clears the cause";
    }
}

TEST_F(HttpClientTest, OnlyTheSuccessfulAttemptsBodyIsKept) {
    http_client client;
    std::string out;
    EXPECT_EQ(client.post(server->url("/flaky"), "x=1", out), 0);
    EXPECT_EQ(out, "good");
    EXPECT_EQ(hits_of("/flaky"), 3);
}

TEST_F(HttpClientTest, RedirectIsNotFollowed) {
    http_client client;
    std::string out;
    EXPECT_EQ(client.post(server->url("/redirect"), "x=1", out), 22);
    EXPECT_EQ(client.get(server->url("/redirect"), out), 22);
    EXPECT_EQ(hits_of("/redirect"), 8);
    EXPECT_EQ(hits_of("/ok"), 0);
}

TEST_F(HttpClientTest, RefusedPortAndWrongCertificateFail) {
    const std::string refused = "https://127.0.0.1:" + std::to_string(test_support::free_port()) + "/ok";
    http_client client;
    std::string out;
    EXPECT_EQ(client.get(refused, out), 22);
    EXPECT_EQ(client.post(refused, "x=1", out), 22);
    EXPECT_EQ(client.download(refused, http_write_to_string, &out), CURLE_COULDNT_CONNECT);
    EXPECT_NE(client.failure().find("Connection refused"), std::string::npos) << client.failure();

    use_ca(*keys / "other.pem");
    http_client untrusting;
    EXPECT_EQ(untrusting.post(server->url("/ok"), "x=1", out), 22);
    EXPECT_EQ(untrusting.download(server->url("/picture.png"), http_write_to_string, &out),
              CURLE_PEER_FAILED_VERIFICATION);
    EXPECT_NE(untrusting.failure().find("certificate"), std::string::npos) << untrusting.failure();
    EXPECT_EQ(hits_of("/ok") + hits_of("/picture.png"), 0);
}

TEST_F(HttpClientTest, CookiesStayWithTheirObject) {
    http_client first;
    std::string out;
    ASSERT_EQ(first.get(server->url("/cookie/set"), out), 0);
    out.clear();
    ASSERT_EQ(first.get(server->url("/cookie/check"), out), 0);
    EXPECT_EQ(out, "[session=abc]");

    http_client second;
    out.clear();
    ASSERT_EQ(second.get(server->url("/cookie/check"), out), 0);
    EXPECT_EQ(out, "[]");

    first.clear_cookies();
    out.clear();
    ASSERT_EQ(first.get(server->url("/cookie/check"), out), 0);
    EXPECT_EQ(out, "[]");
}

TEST_F(HttpClientTest, ProxyFromProxyJsonIsUsedOnlyWhenEnabled) {
    test_support::connect_proxy proxy;
    const std::string address = "127.0.0.1:" + std::to_string(proxy.port);
    const std::string tunnel = "CONNECT 127.0.0.1:" + std::to_string(server->port) + " HTTP/1.1";

    write_proxy_json(R"({"enable_proxy": false, "proxy": ")" + address + "\"}");
    {
        http_client client;
        std::string out;
        EXPECT_EQ(client.post(server->url("/ok"), "x=1", out), 0);
    }
    EXPECT_TRUE(proxy.requests().empty());

    write_proxy_json(R"({"enable_proxy": true, "proxy": ")" + address + "\"}");
    http_client client;
    std::string out;
    EXPECT_EQ(client.post(server->url("/ok"), "x=1", out), 0);
    out.clear();
    EXPECT_EQ(client.get(server->url("/ok"), out), 0);
    EXPECT_EQ(proxy.requests(), (std::vector<std::string>{tunnel, tunnel}));
    EXPECT_EQ(hits_of("/ok"), 3);
}

// The current folder is wherever the client was started: a proxy.json there
// is not the user's setting. A proxy's value may hold a password: a failure
// through it is told without the value.
TEST_F(HttpClientTest, ProxyJsonOfTheCurrentFolderIsIgnoredAndAProxyValueNeverShows) {
    test_support::connect_proxy proxy;
    std::ofstream(work / "proxy.json")
        << R"({"enable_proxy": true, "proxy": "127.0.0.1:)" << proxy.port << "\"}";
    {
        http_client client;
        std::string out;
        EXPECT_EQ(client.post(server->url("/ok"), "x=1", out), 0);
    }
    EXPECT_TRUE(proxy.requests().empty());

    const char* refused[] = {"http://agent:s3cret-pw@127.0.0.1:1",
                             "agent:s3cret-pw@no-such-proxy.invalid:3128",
                             "s3cret-pw://no-such-proxy.invalid"};
    for (const char* value : refused) {
        SCOPED_TRACE(value);
        write_proxy_json(std::string(R"({"enable_proxy": true, "proxy": ")") + value + "\"}");
        http_client client;
        std::string out;
        EXPECT_NE(client.post(server->url("/ok"), "x=1", out), 0);
        const std::string failure = client.failure();
        EXPECT_FALSE(failure.empty());
        EXPECT_EQ(failure.find("s3cret"), std::string::npos) << failure;
        EXPECT_EQ(failure.find("no-such-proxy"), std::string::npos) << failure;
        EXPECT_EQ(failure.find("agent"), std::string::npos) << failure;
    }
}

TEST(ProxyJson, MembersCountOnlyWithTheirType) {
    temp_folder work;
    struct {
        const char* text;  // null: no file
        bool enable;
        const char* proxy;
    } cases[] = {
        {nullptr, false, ""},
        {"{broken", false, ""},
        {R"({"enable_proxy": "true", "proxy": "h:1"})", false, "h:1"},
        {R"({"enable_proxy": true, "proxy": 8080})", true, ""},
        {R"({"enable_proxy": true, "proxy": "10.0.0.1:3128"})", true, "10.0.0.1:3128"},
        {"[true]", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(no file)");
        std::string path = work / "proxy.json";
        std::remove(path.c_str());
        if (c.text) std::ofstream(path) << c.text;
        proxy_settings s = read_proxy_json(path);
        EXPECT_EQ(s.enable_proxy, c.enable);
        EXPECT_EQ(s.proxy, c.proxy);
    }
}

TEST(HttpWriteToString, RejectsNullAndEmptyPieces) {
    std::string text;
    char data[] = "abcd";
    EXPECT_EQ(http_write_to_string(data, 2, 2, &text), 4u);
    EXPECT_EQ(text, "abcd");
    EXPECT_EQ(http_write_to_string(nullptr, 1, 1, &text), static_cast<size_t>(-1));
    EXPECT_EQ(http_write_to_string(data, 1, 1, nullptr), static_cast<size_t>(-1));
    EXPECT_EQ(http_write_to_string(data, 0, 4, &text), static_cast<size_t>(-1));
}

// ---- mini_file_downloader

namespace {

Json::Value download_request(const std::string& url, const std::string& path) {
    Json::Value message;
    message["msg"] = mini_file_downloader_msg::download_file;
    message["param"]["download_url"] = url;
    message["param"]["save_full_path"] = path;
    message["user_data"]["row"] = "r1";
    return message;
}

}  // namespace

TEST_F(HttpClientTest, DownloadFileWritesTheFileAndAnswers) {
    mini_file_downloader downloader;
    const std::string target = work / "picture.png";
    std::ofstream(target) << "an older, longer file that must be replaced entirely";

    struct {
        std::string url;
        const char* code;
        const char* text;
    } cases[] = {
        {server->url("/picture.png"), "10200", "success"},
        {server->url("/fail"), "60000", "文件下载失败"},
        // Addresses from the service are fetched over TLS only.
        {"http://127.0.0.1:" + std::to_string(server->port) + "/picture.png", "60000", "文件下载失败"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        Json::Value request = download_request(c.url, target);
        std::string reply_text;
        ASSERT_TRUE(send_and_wait(request, reply_text, mini_file_downloader_msg::routing_name));
        Json::Value reply = json_parse(reply_text);
        EXPECT_EQ(reply["msg"], mini_file_downloader_msg::download_file_response);
        EXPECT_EQ(reply["param"]["code"], c.code);
        EXPECT_EQ(reply["param"]["msg"], c.text);
        EXPECT_EQ(reply["param"]["data"]["download_url"], c.url);
        EXPECT_EQ(reply["param"]["data"]["save_full_path"], target);
        EXPECT_EQ(reply["user_data"]["row"], "r1");
        EXPECT_EQ(reply["sender"], mini_file_downloader_msg::routing_name);
        EXPECT_EQ(read_file(target), picture());  // written by the first case, kept by the failures
    }
}

namespace {

std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string download_code(const std::string& url, const std::string& path) {
    Json::Value request = download_request(url, path);
    std::string reply_text;
    if (!send_and_wait(request, reply_text, mini_file_downloader_msg::routing_name)) return "no reply";
    return json_get_string(json_get_object("param", json_parse(reply_text)), "code");
}

}  // namespace

// The file is written beside the target and renamed over it when complete: a
// reader of the old file keeps reading it whole, and a download that cannot
// be put in place leaves the target as it was and nothing beside it.
TEST_F(HttpClientTest, DownloadFileReplacesTheTargetWholeOrNotAtAll) {
    mini_file_downloader downloader;
    const std::string folder = work / "cache";
    std::filesystem::create_directories(folder);
    const std::string target = folder + "/picture.png";
    const std::string old_content = "the picture the list shows while the new one comes";
    std::ofstream(target) << old_content;

    std::ifstream reader(target, std::ios::binary);
    ASSERT_TRUE(reader);
    EXPECT_EQ(download_code(server->url("/picture.png"), target), "10200");
    EXPECT_EQ(read_file(target), picture());
    const std::string seen((std::istreambuf_iterator<char>(reader)), std::istreambuf_iterator<char>());
    EXPECT_EQ(seen, old_content) << "the old file was rewritten in place";
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"picture.png"});

    // A folder in the target's place cannot be replaced.
    std::filesystem::create_directories(folder + "/taken");
    EXPECT_EQ(download_code(server->url("/picture.png"), folder + "/taken"), "60000");
    EXPECT_TRUE(std::filesystem::is_directory(folder + "/taken"));
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{"picture.png", "taken"}));

    // A write that cannot complete (the file size limit stops it) is a
    // failure, and the target keeps its content.
    std::ofstream(target, std::ios::trunc) << old_content;
    struct rlimit before {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    struct rlimit small = before;
    small.rlim_cur = 1024;
    auto* old_handler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::string code = download_code(server->url("/picture.png"), target);
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_EQ(code, "60000");
    EXPECT_EQ(read_file(target), old_content);
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{"picture.png", "taken"}));
}

TEST_F(HttpClientTest, AnEmptyBodyIsASuccessWithNothingToWrite) {
    http_client client;
    std::string out = "stale";
    EXPECT_EQ(client.get(server->url("/empty"), out), 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(client.download(server->url("/empty"), http_write_to_string, &out), 0);
}

TEST_F(HttpClientTest, DownloadFileGivesNoReplyWithoutAPlaceToWrite) {
    mini_file_downloader downloader;
    Json::Value request = download_request(server->url("/picture.png"), work / "missing/folder/p.png");
    std::string reply;
    EXPECT_FALSE(send_and_wait(request, reply, mini_file_downloader_msg::routing_name));
    EXPECT_EQ(hits_of("/picture.png"), 1);
}

TEST_F(HttpClientTest, PlainHttpAndOversizedRepliesFailWithTheirCause) {
    const std::string plain = "http://127.0.0.1:" + std::to_string(server->port) + "/ok";
    http_client client;
    std::string out;
    for (const std::string& url :
         {plain, std::string("HTTP://127.0.0.1:1/ok"), std::string("ftp://127.0.0.1/ok")}) {
        SCOPED_TRACE(url);
        EXPECT_EQ(client.get(url, out), 22);
        EXPECT_EQ(client.post(url, "x=1", out), 22);
        EXPECT_EQ(client.download(url, http_write_to_string, &out), 22);
        EXPECT_EQ(client.failure(), "not an https address");
    }
    EXPECT_EQ(hits_of("/ok"), 0);

    EXPECT_EQ(client.get(server->url("/huge"), out), 22);
    EXPECT_EQ(client.failure(), "reply larger than 64 MiB");
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(hits_of("/huge"), 1) << "an oversized reply is not fetched again";
}
