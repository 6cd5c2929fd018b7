// Starts the real engine library in this process, as the client does, and
// talks to it over JSON-RPC.
#include "test_https_server.h"

#include "runtime/json_helpers.h"

#include <curl/curl.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <tuple>
#include <vector>
#include "test_io.h"
#include "wait.h"

namespace fs = std::filesystem;

using test_support::read_file;

namespace {

using start_fn = int (*)(const char*);

// The curl write callback appends each chunk to the std::string given as write data. It returns
// the full byte count, since any other count makes curl abort the transfer.
size_t append(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// A plain http server that answers every request with the same body and
// counts the connections it accepted.
class plain_http_server {
public:
    plain_http_server() {
        // The helper sets port_ to the loopback port it bound, which url() then uses.
        fd_ = test_support::listen_on_loopback(port_);
        thread_ = std::thread([this] {
            // The 100 ms poll timeout lets the loop see stop_ soon after the destructor sets it,
            // instead of blocking in accept forever.
            while (!stop_) {
                pollfd p{fd_, POLLIN, 0};
                if (poll(&p, 1, 100) <= 0) continue;
                int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0) continue;
                // The connection is counted before anything is read, so even a connection that
                // never sends a request shows up in accepted().
                ++accepted_;
                char buffer[4096];
                (void)!read(c, buffer, sizeof buffer);
                const std::string reply =
                    "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nplain";
                (void)!write(c, reply.data(), reply.size());
                close(c);
            }
        });
    }
    ~plain_http_server() {
        // The thread is stopped and joined before the socket closes, so it never polls a closed
        // descriptor.
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    int accepted() const { return accepted_; }

private:
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    std::thread thread_;
};

// The loopback port the engine library holds for itself from the moment it is
// loaded: the one TCP socket of this process bound to 127.0.0.1 that does not
// listen. 0 when there is none.
int engine_own_port() {
    int found = 0;
    // Every descriptor of this process is examined. Socket descriptors read back through /proc as
    // "socket:[...]", and all others are skipped.
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (fs::read_symlink(entry.path(), ec).string().rfind("socket:", 0) != 0) continue;
        const int fd = std::stoi(entry.path().filename().string());
        sockaddr_in addr{};
        socklen_t len = sizeof addr;
        int type = 0, listening = 0;
        socklen_t size = sizeof type;
        // IPv4 loopback stream sockets are the only ones kept; an unbound or other-family socket
        // fails getsockname or the family test.
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || addr.sin_family != AF_INET ||
            addr.sin_addr.s_addr != htonl(INADDR_LOOPBACK) ||
            getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) != 0 || type != SOCK_STREAM)
            continue;
        size = sizeof listening;
        // Listening sockets belong to the test servers, so only a bound socket that does not
        // listen is taken. If there were several, the last one seen would win.
        if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 && !listening)
            found = ntohs(addr.sin_port);
    }
    return found;
}

// The fixture holds the engine library and the HTTPS server for the whole suite. Every test after
// the first relies on port_ and secret_, which the first test sets when it starts the engine.
class FetchEngine : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The folder name carries the process id, so parallel runs of the suite do not share a
        // folder.
        folder_ = new fs::path(fs::temp_directory_path() / ("fetch_engine_test_" + std::to_string(getpid())));
        fs::create_directories(*folder_);
        const char* bin = getenv("VELTRA_BIN_DIR");
        std::string lib = std::string(bin ? bin : ".") + "/libfetch_engine.so";
        // RTLD_NOW resolves every symbol at load time, so a library with a missing dependency
        // fails here and not in mid-test.
        handle_ = dlopen(lib.c_str(), RTLD_NOW);
        ASSERT_NE(handle_, nullptr) << dlerror();
        start_ = reinterpret_cast<start_fn>(dlsym(handle_, "start"));
        ASSERT_NE(start_, nullptr);
        // The server writes its CA certificate to ca.pem, the file the engine is later given
        // through --ca-certificate.
        server_ = new test_https_server((*folder_ / "ca.pem").string());
        ASSERT_TRUE(server_->ok());
    }
    static void TearDownTestSuite() {
        delete server_;
        std::error_code ec;
        fs::remove_all(*folder_, ec);
        delete folder_;
        // The library stays loaded: the engine ends with the process.
    }

    static std::string rpc(const Json::Value& request) {
        std::string answer;
        CURL* curl = curl_easy_init();
        // The JSON body is posted to /jsonrpc on the engine's port. An empty CURLOPT_PROXY keeps
        // any proxy set in the environment out of the way, and the answer stays empty if the
        // request fails.
        std::string url = "http://127.0.0.1:" + std::to_string(port_) + "/jsonrpc";
        std::string body = json_write_compact(request);
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(curl, CURLOPT_PROXY, "");
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 10000L);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
        curl_easy_perform(curl);
        curl_easy_cleanup(curl);
        return answer;
    }

    static Json::Value call(const std::string& method, Json::Value params, bool with_secret = true) {
        Json::Value request;
        request["jsonrpc"] = "2.0";
        request["id"] = "t";
        request["method"] = method;
        Json::Value all(Json::arrayValue);
        // The secret goes first as "token:<secret>", the form aria2 RPC expects when rpc-secret is
        // set. with_secret=false lets a test show that calls without it are refused.
        if (with_secret) all.append("token:" + secret_);
        for (const auto& p : params) all.append(p);
        request["params"] = all;
        return json_parse(rpc(request));
    }

    // Adds a download of url into the test folder and waits until it ends.
    static Json::Value download(const std::string& url, const std::string& out) {
        Json::Value params(Json::arrayValue);
        Json::Value uris(Json::arrayValue);
        uris.append(url);
        params.append(uris);
        Json::Value options;
        options["dir"] = folder_->string();
        options["out"] = out;
        // With one try, a failing fetch ends in "error" at once instead of being retried until the
        // wait runs out.
        options["max-tries"] = "1";
        params.append(options);
        std::string gid = json_get_string(call("aria2.addUri", params), "result");
        // An empty gid means addUri refused the request, and a null value is returned.
        if (gid.empty()) return Json::Value();
        Json::Value tell;
        test_support::eventually([&] {
            Json::Value p(Json::arrayValue);
            p.append(gid);
            tell = call("aria2.tellStatus", p);
            const std::string status = json_get_string(tell["result"], "status");
            return status == "complete" || status == "error";
        });
        // If the wait timed out, this is the last status seen, which may still be active.
        return tell["result"];
    }

    static fs::path* folder_;
    static void* handle_;
    static start_fn start_;
    static test_https_server* server_;
    static int port_;
    static std::string secret_;
};

fs::path* FetchEngine::folder_;
void* FetchEngine::handle_;
start_fn FetchEngine::start_;
test_https_server* FetchEngine::server_;
int FetchEngine::port_;
std::string FetchEngine::secret_;

TEST_F(FetchEngine, StartsOnceServesRpcWithSecretAndDownloadsOverVerifiedTls) {
    // A null line and an unparsable line are refused before any engine starts.
    EXPECT_EQ(start_(nullptr), -1);
    EXPECT_EQ(start_("not an option"), -1);

    // A caller that takes a port of the system's range it found free a moment
    // ago may name the one the engine took for itself as the library was
    // loaded: the engine starts there all the same.
    port_ = engine_own_port();
    ASSERT_NE(port_, 0);
    std::mt19937_64 random(std::random_device{}());
    // Two random 64-bit numbers written in decimal make a secret that differs on every run.
    secret_ = std::to_string(random()) + std::to_string(random());
    fs::path session = *folder_ / "orlo.session";
    // The line keeps the engine on loopback with a secret, verifies TLS against the test CA, and
    // saves and reloads its session in the test folder. -D comes last, as the parser expects.
    std::string cmdline = "--input-file=\"" + session.string() + "\" --save-session=\"" + session.string() +
                          "\" --rpc-listen-port=" + std::to_string(port_) +
                          " --enable-rpc=true --rpc-secret=" + secret_ +
                          " --check-certificate=true --ca-certificate=\"" + (*folder_ / "ca.pem").string() +
                          "\" --continue=true --quiet=true --no-conf=true --disable-ipv6=true -D";
    // Options that would run programs, open the interface wider or let plain
    // http in are refused before anything starts, whatever else the line holds.
    for (const char* hostile :
         {" --on-download-complete=/bin/true", " --rpc-listen-all=true", " --rpc-allow-origin-all=true",
          " --check-certificate=false", " --http-proxy=http://127.0.0.1:1"})
        EXPECT_EQ(start_((cmdline + hostile).c_str()), -1) << hostile;
    // A session that cannot be made says why and leaves the engine ready for
    // another try (the client tries other ports): options libaria2 refuses,
    // and a port another program holds.
    testing::internal::CaptureStderr();
    // An unparsable number is refused by libaria2 itself, which the captured stderr must report.
    EXPECT_EQ(start_((cmdline + " --max-tries=\"not a number\"").c_str()), -1);
    int held = 0;
    // held is set to a port that this process keeps listening on, so the engine's bind there
    // fails.
    const int holder = test_support::listen_on_loopback(held);
    ASSERT_GE(holder, 0);
    std::string on_held = cmdline;
    const std::string asked = "--rpc-listen-port=" + std::to_string(port_);
    // Only the port word is swapped, so this start differs from the good line just by the busy
    // port.
    on_held.replace(on_held.find(asked), asked.size(), "--rpc-listen-port=" + std::to_string(held));
    EXPECT_EQ(start_(on_held.c_str()), -1);
    close(holder);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("fetch_engine: the engine did not start on port " + std::to_string(port_) +
                        ": libaria2 refused the options\n"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("fetch_engine: the engine did not start on port " + std::to_string(held) +
                        ": IPv4 RPC: failed to bind TCP port " + std::to_string(held) +
                        " (Failed to bind a socket, cause: Address already in use)"),
              std::string::npos)
        << said;
    // A download left in the session by an earlier run is not taken over: the
    // client re-adds what it still knows.
    std::ofstream(session) << server_->url("/files/orphan") << "\n dir=" << folder_->string()
                           << "\n out=orphan.bin\n";
    server_->put_file("/files/orphan", "orphan");
    // A return of 0 means the engine started. The session file must already exist by then.
    ASSERT_EQ(start_(cmdline.c_str()), 0);
    EXPECT_TRUE(fs::exists(session));
    EXPECT_EQ(start_(cmdline.c_str()), -1) << "a second engine in one process";

    Json::Value version = call("aria2.getVersion", Json::Value(Json::arrayValue));
    EXPECT_FALSE(json_get_string(version["result"], "version").empty()) << json_write_compact(version);

    Json::Value stat = call("aria2.getGlobalStat", Json::Value(Json::arrayValue));
    EXPECT_EQ(json_get_string(stat["result"], "numWaiting"), "0") << json_write_compact(stat);
    EXPECT_EQ(json_get_string(stat["result"], "numActive"), "0");
    EXPECT_EQ(json_get_string(stat["result"], "numStoppedTotal"), "0");

    // Without the token the engine answers with an error object and no result.
    Json::Value refused = call("aria2.getVersion", Json::Value(Json::arrayValue), false);
    EXPECT_TRUE(refused["result"].isNull());
    EXPECT_TRUE(refused["error"].isObject()) << json_write_compact(refused);

    std::string content(3 * 1024 * 1024 + 17, '\0');
    // The bytes follow a pattern rather than one repeated value, so a misplaced or repeated block
    // shows in the comparison. The extra 17 bytes keep the size off a whole number of MiB.
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 7919) >> 3);
    server_->put_file("/files/a.bin", content);

    Json::Value params(Json::arrayValue);
    Json::Value uris(Json::arrayValue);
    uris.append(server_->url("/files/a.bin"));
    params.append(uris);
    Json::Value options;
    options["dir"] = folder_->string();
    options["out"] = "a.bin";
    params.append(options);
    Json::Value added = call("aria2.addUri", params);
    std::string gid = json_get_string(added, "result");
    ASSERT_FALSE(gid.empty()) << json_write_compact(added);

    std::string status;
    Json::Value tell;
    test_support::eventually([&] {
        Json::Value p(Json::arrayValue);
        p.append(gid);
        tell = call("aria2.tellStatus", p);
        status = json_get_string(tell["result"], "status");
        return status == "complete" || status == "error";
    });
    ASSERT_EQ(status, "complete") << json_write_compact(tell);
    EXPECT_EQ(json_get_string(tell["result"], "totalLength"), std::to_string(content.size()));
    EXPECT_TRUE(read_file(*folder_ / "a.bin") == content);
    // No .aria2 control file may remain once the download completes.
    EXPECT_FALSE(fs::exists(*folder_ / "a.bin.aria2"));
}

TEST_F(FetchEngine, SavedSessionStaysOwnerOnly) {
    ASSERT_NE(port_, 0) << "needs the engine of the first test";
    ::umask(022);
    fs::path session = *folder_ / "orlo.session";
    server_->put_file("/files/kept", std::string(10, 'k'));
    Json::Value params(Json::arrayValue);
    Json::Value uris(Json::arrayValue);
    uris.append(server_->url("/files/kept"));
    params.append(uris);
    Json::Value options;
    options["dir"] = folder_->string();
    options["out"] = "kept.bin";
    // Paused, so the download stays queued and the saved session must list it.
    options["pause"] = "true";
    params.append(options);
    ASSERT_FALSE(json_get_string(call("aria2.addUri", params), "result").empty());
    // The first save creates the file and the second rewrites an existing one; both must leave
    // mode 0600.
    for (int round = 0; round < 2; ++round) {
        Json::Value saved = call("aria2.saveSession", Json::Value(Json::arrayValue));
        ASSERT_EQ(json_get_string(saved, "result"), "OK") << json_write_compact(saved);
        EXPECT_NE(read_file(session).find("/files/kept"), std::string::npos);
        EXPECT_EQ(fs::status(session).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write)
            << "after save " << round;
    }
}

TEST_F(FetchEngine, NeverFetchesARedirectToPlainHttp) {
    ASSERT_NE(port_, 0) << "needs the engine of the first test";
    plain_http_server plain;
    server_->put_file("/files/target", "secure");
    server_->set_redirect("/to-https", server_->url("/files/target"));
    // One redirect stays on HTTPS and the other leads to plain http.
    server_->set_redirect("/to-http", plain.url("/files/target"));

    Json::Value followed = download(server_->url("/to-https"), "followed.bin");
    EXPECT_EQ(json_get_string(followed, "status"), "complete") << json_write_compact(followed);
    EXPECT_EQ(read_file(*folder_ / "followed.bin"), "secure");

    Json::Value refused = download(server_->url("/to-http"), "refused.bin");
    EXPECT_EQ(json_get_string(refused, "status"), "error") << json_write_compact(refused);
    // The plain server must never even be contacted when the redirect is refused.
    EXPECT_EQ(plain.accepted(), 0);
    EXPECT_NE(read_file(*folder_ / "refused.bin"), "plain");

    // Even a plain-http URL given directly ends in an error without any connection being made.
    Json::Value direct = download(plain.url("/files/target"), "direct.bin");
    EXPECT_EQ(json_get_string(direct, "status"), "error");
    EXPECT_EQ(plain.accepted(), 0);
}

// Each way a download stops running (paused, removed, failed, finished) is
// told through the released hook once the engine has closed its file: no
// descriptor of the process names the file when the hook runs.
TEST_F(FetchEngine, TellsOfEachStoppedDownloadOnceItsFileIsClosed) {
    ASSERT_NE(port_, 0) << "needs the engine of the first test";
    using hook_fn = void (*)(const char*, void*);
    const auto set_hook =
        reinterpret_cast<void (*)(hook_fn, void*)>(dlsym(handle_, "set_download_released_hook"));
    ASSERT_NE(set_hook, nullptr);
    struct told {
        std::mutex lock;
        std::string watched;                         // the file of the case under way
        std::map<std::string, bool> open_when_told;  // by gid
    } seen;
    // The hook receives the gid and the context pointer. It records whether the watched file was
    // still open in this process at the moment it was told.
    set_hook(
        [](const char* gid, void* context) {
            auto* t = static_cast<told*>(context);
            std::lock_guard guard(t->lock);
            t->open_when_told[gid] = test_support::has_open(0, t->watched);
        },
        &seen);
    const auto add = [&](const std::string& path, const std::string& out) {
        {
            std::lock_guard guard(seen.lock);
            // The watched file is set before the download is added, so the hook checks the right
            // file even if it fires at once.
            seen.watched = (*folder_ / out).string();
        }
        Json::Value params(Json::arrayValue);
        params.append(Json::Value(Json::arrayValue));
        params[0].append(server_->url(path));
        Json::Value options;
        options["dir"] = folder_->string();
        options["out"] = out;
        options["max-tries"] = "1";
        params.append(options);
        return json_get_string(call("aria2.addUri", params), "result");
    };
    const auto gid_call = [&](const std::string& method, const std::string& gid) {
        Json::Value p(Json::arrayValue);
        p.append(gid);
        return call(method, p);
    };
    // Waits until the hook has reported the gid. It succeeds only if the file was closed by then;
    // a timeout or a still-open file both give false.
    const auto told_of = [&](const std::string& gid) {
        bool open = true;
        const bool found = test_support::eventually([&] {
            std::lock_guard guard(seen.lock);
            const auto it = seen.open_when_told.find(gid);
            if (it == seen.open_when_told.end()) return false;
            open = it->second;
            return true;
        });
        return found && !open;
    };

    server_->put_file("/files/done", "done");
    const std::string done = add("/files/done", "released_done.bin");
    EXPECT_TRUE(told_of(done)) << "finished";

    // A 404 answer makes the download fail instead of finishing.
    server_->set_status("/files/missing", 404);
    const std::string failed = add("/files/missing", "released_missing.bin");
    EXPECT_TRUE(told_of(failed)) << "failed";

    server_->put_file("/files/long", std::string(8 * 1024 * 1024, 'l'));
    // The server is slowed so that the 8 MiB download is still running when it is paused or
    // removed.
    server_->set_pace(256 * 1024);
    for (const char* method : {"aria2.forceRemove", "aria2.forcePause"}) {
        // Skipping 11 characters drops "aria2.force", giving released_Remove.bin and
        // released_Pause.bin.
        const std::string out = std::string("released_") + (method + 11) + ".bin";
        const std::string gid = add("/files/long", out);
        // Waits until the engine has the file open and has written to it, so the stop hits a
        // download that is really running.
        ASSERT_TRUE(test_support::eventually([&] {
            return test_support::has_open(0, (*folder_ / out).string()) && fs::file_size(*folder_ / out) > 0;
        })) << method;
        EXPECT_FALSE(json_get_string(gid_call(method, gid), "result").empty()) << method;
        EXPECT_TRUE(told_of(gid)) << method;
        // The paused download is removed as well, so it does not linger into later tests.
        gid_call("aria2.forceRemove", gid);
    }
    server_->set_pace(0);
    // The hook is cleared before `seen`, a local, goes out of scope.
    set_hook(nullptr, nullptr);
}

// The client makes a download's file before the engine opens it by its name,
// which happens only once the server answers: every open of that file is the
// client's to admit, on the descriptor the engine got and before the engine
// wrote through it.
TEST_F(FetchEngine, EachOpenOfAFileHandedOverIsTheHooksToRefuse) {
    ASSERT_NE(port_, 0) << "needs the engine of the first test";
    using open_hook_fn = int (*)(const char*, int, void*);
    const auto set_hook =
        reinterpret_cast<int (*)(open_hook_fn, void*)>(dlsym(handle_, "set_file_open_hook"));
    ASSERT_NE(set_hook, nullptr);
    struct watch {
        std::mutex lock;
        std::string path;
        int answer = 0;
        // What each open of the watched file found: inode and size.
        std::vector<std::pair<ino_t, off_t>> opens;
    } w;
    ASSERT_EQ(set_hook(
                  [](const char* path, int fd, void* context) {
                      auto* w = static_cast<watch*>(context);
                      std::lock_guard guard(w->lock);
                      // Only the watched path is recorded; any other open is admitted with 0.
                      if (path != w->path) return 0;
                      if (fd < 0) return 1;
                      struct stat st {};
                      // The inode and size seen through the descriptor show which file was opened
                      // and whether it had already been truncated.
                      fstat(fd, &st);
                      w->opens.emplace_back(st.st_ino, st.st_size);
                      // 0 admits the open, while a nonzero answer such as EEXIST refuses it.
                      return w->answer;
                  },
                  &w),
              0);
    std::string content(512 * 1024 + 3, '\0');
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 131);
    server_->put_file("/files/guarded", content);
    const auto run = [&](const std::string& out, int answer) {
        {
            std::lock_guard guard(w.lock);
            w.path = (*folder_ / out).string();
            w.answer = answer;
            w.opens.clear();
        }
        Json::Value params(Json::arrayValue);
        params.append(Json::Value(Json::arrayValue));
        params[0].append(server_->url("/files/guarded"));
        Json::Value options;
        options["dir"] = folder_->string();
        options["out"] = out;
        options["max-tries"] = "1";
        // Renaming is off, so the engine must use the given name rather than write a renamed copy
        // beside an existing file.
        options["auto-file-renaming"] = "false";
        params.append(options);
        const std::string gid = json_get_string(call("aria2.addUri", params), "result");
        std::string status;
        test_support::eventually([&] {
            Json::Value p(Json::arrayValue);
            p.append(gid);
            status = json_get_string(call("aria2.tellStatus", p)["result"], "status");
            return status == "complete" || status == "error";
        });
        return status;
    };
    const auto inode = [](const fs::path& path) {
        struct stat st {};
        return stat(path.c_str(), &st) == 0 ? st.st_ino : ino_t{0};
    };

    // Admitted: the engine writes the very file that stood there, from its first byte.
    std::ofstream(*folder_ / "guarded_made.bin").close();
    // The first admitted open must see this same inode with size 0, which proves the engine wrote
    // the pre-made file and did not replace it.
    const ino_t made = inode(*folder_ / "guarded_made.bin");
    EXPECT_EQ(run("guarded_made.bin", 0), "complete");
    EXPECT_TRUE(read_file(*folder_ / "guarded_made.bin") == content);
    {
        std::lock_guard guard(w.lock);
        ASSERT_FALSE(w.opens.empty());
        EXPECT_EQ(w.opens.front(), std::make_pair(made, off_t{0}));
    }

    // Refused: not a byte of the file that stands there changes, none is
    // truncated away, and the download ends failed.
    std::ofstream(*folder_ / "guarded_users.bin") << "the user's own bytes";
    // Refusing with EEXIST must end the download in error after exactly one open, leaving the
    // file's bytes untouched.
    EXPECT_EQ(run("guarded_users.bin", EEXIST), "error");
    EXPECT_TRUE(read_file(*folder_ / "guarded_users.bin") == "the user's own bytes")
        << "the user's file was written";
    {
        std::lock_guard guard(w.lock);
        EXPECT_EQ(w.opens.size(), 1u);
    }

    // A file handed over that is gone meanwhile is not made anew by the engine.
    EXPECT_EQ(run("guarded_gone.bin", 0), "error");
    EXPECT_FALSE(fs::exists(*folder_ / "guarded_gone.bin"));

    // The hook is cleared before the local watch goes out of scope; 0 means the setter accepted
    // the change.
    EXPECT_EQ(set_hook(nullptr, nullptr), 0);
}

// A finished download's control data goes once its file is whole and closed:
// the hook hears of it while the control data still stands, before the engine
// reports the finish.
TEST_F(FetchEngine, TheDeletionOfAFinishedDownloadsControlDataIsToldBeforeItHappens) {
    ASSERT_NE(port_, 0) << "needs the engine of the first test";
    using unlink_hook_fn = int (*)(const char*, void*);
    const auto set_hook =
        reinterpret_cast<int (*)(unlink_hook_fn, void*)>(dlsym(handle_, "set_file_unlink_hook"));
    ASSERT_NE(set_hook, nullptr);
    struct watch {
        std::mutex lock;
        // Each path told, with the size of the download's file, whether the
        // path still stood then, and whether the engine still had the file open.
        std::vector<std::tuple<std::string, std::intmax_t, bool, bool>> told;
    } w;
    ASSERT_EQ(set_hook(
                  [](const char* path, void* context) {
                      auto* w = static_cast<watch*>(context);
                      const std::string told = path;
                      // The download's file is the told path without ".aria2". A path without that
                      // suffix gives npos, and substr keeps the whole path.
                      const std::string file = told.substr(0, told.rfind(".aria2"));
                      std::error_code ignored;
                      std::lock_guard guard(w->lock);
                      // The error_code form of file_size returns the maximum unsigned value on
                      // failure, which reads as -1 here.
                      w->told.emplace_back(told, static_cast<std::intmax_t>(fs::file_size(file, ignored)),
                                           fs::exists(told), test_support::has_open(0, file));
                      return 0;
                  },
                  &w),
              0);
    const std::string content(3 * 1024 * 1024 + 5, 'u');
    server_->put_file("/files/unlinked", content);
    Json::Value params(Json::arrayValue);
    params.append(Json::Value(Json::arrayValue));
    params[0].append(server_->url("/files/unlinked"));
    Json::Value options;
    options["dir"] = folder_->string();
    options["out"] = "unlinked.bin";
    options["max-tries"] = "1";
    params.append(options);
    const std::string gid = json_get_string(call("aria2.addUri", params), "result");
    std::string status;
    test_support::eventually([&] {
        Json::Value p(Json::arrayValue);
        p.append(gid);
        status = json_get_string(call("aria2.tellStatus", p)["result"], "status");
        return status == "complete" || status == "error";
    });
    EXPECT_EQ(status, "complete");
    EXPECT_EQ(set_hook(nullptr, nullptr), 0);
    std::lock_guard guard(w.lock);
    const auto control = std::find_if(w.told.begin(), w.told.end(), [&](const auto& t) {
        // lexically_normal lets a told path with redundant parts still match the expected control
        // file.
        return fs::path(std::get<0>(t)).lexically_normal() == (*folder_ / "unlinked.bin.aria2");
    });
    ASSERT_NE(control, w.told.end()) << "the control data's deletion was not told";
    // At notice time the file already held every byte, the control file still existed, and the
    // engine no longer had the file open.
    EXPECT_EQ(std::get<1>(*control), static_cast<std::intmax_t>(content.size()));
    EXPECT_TRUE(std::get<2>(*control)) << "told after it went";
    EXPECT_FALSE(std::get<3>(*control)) << "told before the file was closed";
}

TEST_F(FetchEngine, RefusesAServerWhoseCertificateIsNotTrusted) {
    ASSERT_NE(port_, 0) << "needs the engine of the first test";
    // A second server with its own certificate that the engine was not told about.
    test_https_server stranger((*folder_ / "other-ca.pem").string());
    ASSERT_TRUE(stranger.ok());
    stranger.put_file("/x", "hello");
    Json::Value params(Json::arrayValue);
    Json::Value uris(Json::arrayValue);
    uris.append(stranger.url("/x"));
    params.append(uris);
    Json::Value options;
    options["dir"] = folder_->string();
    options["out"] = "x";
    options["max-tries"] = "1";
    params.append(options);
    std::string gid = json_get_string(call("aria2.addUri", params), "result");
    ASSERT_FALSE(gid.empty());
    std::string status;
    test_support::eventually([&] {
        Json::Value p(Json::arrayValue);
        p.append(gid);
        status = json_get_string(call("aria2.tellStatus", p)["result"], "status");
        return status == "complete" || status == "error";
    });
    // max-tries 1 means the certificate failure ends the download in error at once.
    EXPECT_EQ(status, "error");
    // The file may exist, but it must not hold the body served over the untrusted connection.
    EXPECT_FALSE(fs::exists(*folder_ / "x") && read_file(*folder_ / "x") == "hello");
}

}  // namespace
