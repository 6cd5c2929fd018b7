// The download scenarios against an HTTPS file server, and a client process
// killed mid-download that continues its file at the next start.
#include "download_flow.h"
#include "runtime/settings.h"
#include "test_https_server.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include "messages/orlo_core.h"
#include "test_io.h"

// Declared for posix_spawn below, which passes this environment on, so each spawned host sees the
// test's variables, VELTRA_BIN_DIR among them.
extern char** environ;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test_support::free_port;
using test_support::read_file;

namespace {

// Returns size bytes that depend only on each byte's index and the seed, so a call always yields
// the same content and a downloaded file can be compared byte for byte with what the server was
// given; another seed shifts every value.
std::string pattern(size_t size, unsigned seed) {
    std::string s(size, '\0');
    // The index is a size_t, so the product is taken at that width; after the shift only the low
    // byte survives the narrowing to char.
    for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 2654435761u + seed * 977u) >> 5);
    return s;
}

// Falls back to the working directory when VELTRA_BIN_DIR is unset; the restart test loads the
// engine library from this folder.
std::string bin_dir() {
    const char* bin = getenv("VELTRA_BIN_DIR");
    return bin ? bin : ".";
}

// A scripted "orlo_core" over an HTTPS file server: it lists the remote tree
// and hands out the server's addresses.
class https_peer : public download_peer {
public:
    // The same CA path goes to the server and to the client settings; if the server fails to
    // start, ASSERT_TRUE returns from this void function before any file is registered.
    void prepare(const fs::path& folder) override {
        ca_file_ = (folder / "ca.pem").string();
        server_ = std::make_unique<test_https_server>(ca_file_);
        ASSERT_TRUE(server_->ok());
        client_settings s;
        s.ca_file = ca_file_;
        set_settings(s);
        // Each file is served at "/files/<id>" and its bytes kept for stored(); the tree mixes
        // plain files, a backslash inside a name, a "../" name, over-long names from
        // flow_long_names() and a folder chain deeper than the scenarios walk.
        file("one", "one.bin", "root", pattern(2500000, 1));
        file("slow", "slow.bin", "root", pattern(8000000, 2));
        file("expired", "expired.bin", "root", pattern(1000, 3));
        folder_item("tree", "Tree", "root");
        file("x", "x.txt", "tree", "hello from the tree");
        folder_item("sub", "Sub", "tree");
        file("y", "y.bin", "sub", pattern(70000, 4));
        file("slash", "a\\b.bin", "tree", "a back slash is a byte of the name");
        folder_item("hostile", "Hostile", "root");
        file("ok", "ok.txt", "hostile", "fine alone");
        file("evil", "../escape.bin", "hostile", "must stay out");
        file("long", flow_long_names()[0], "root", "too long a name");
        folder_item("long-folder", "Long", "root");
        folder_item("made", "Made", "long-folder");
        folder_item("inner", "Inner", "made");
        file("in", "in.txt", "inner", "inside");
        file("long-inside", flow_long_names()[1], "long-folder", "too long a name");
        folder_item("deep", "Deep", "root");
        // Links flow_deep_levels folders below "deep", each named flow_deep_name(); with 3 levels
        // the chain is deep, deep0, deep1, deep2, and "bottom" lands in deep2.
        std::string parent = "deep";
        for (int level = 0; level < flow_deep_levels; ++level) {
            folder_item("deep" + std::to_string(level), flow_deep_name(), parent);
            parent = "deep" + std::to_string(level);
        }
        file("bottom", "bottom.txt", parent, "never reached");
    }

    // Answers only address queries and listings, naming the reply "<msg>_response" and echoing
    // user_data; any other message yields nullopt. lock_ is held for the whole reply.
    std::optional<Json::Value> answer(const Json::Value& m) override {
        std::string msg = m["msg"].asString();
        Json::Value reply;
        reply["msg"] = msg + "_response";
        reply["user_data"] = m["user_data"];
        std::unique_lock guard(lock_);
        if (msg == orlo_core_msg::query_download_url) {
            std::string id = m["param"]["res_id"].asString();
            const bool known = content_.count(id) != 0;
            // A known id gets "10200" and an unknown one "30603", the code the manager tests treat
            // as a missing remote file; the address is filled in either way.
            reply["param"]["code"] = known ? "10200" : "30603";
            reply["param"]["msg"] = "";
            reply["param"]["data"]["url"] = server_->url("/files/" + id);
            return reply;
        }
        if (msg == orlo_core_msg::enum_remote_files) {
            ++listings_;
            std::string parent = m["param"]["parent_id"].asString();
            // The local service's listing faults, as far as the scenarios use them.
            if (!faults_.empty()) {
                // The front fault serves one request and is dropped, unless its "times" is -1,
                // which keeps it for every later request. With [{hold}, {data}] the first request
                // is held, the second gets the data, the third the real tree.
                const Json::Value fault = faults_.front();
                if (fault.get("times", 1).asInt() != -1) faults_.erase(faults_.begin());
                // The wait ends on any bump of releases_ after this snapshot; wait releases lock_
                // meanwhile, so release_listings, listing_faults and held_listings can run.
                if (fault["hold"].asBool()) {
                    const uint64_t release = releases_;
                    ++held_;
                    released_.wait(guard, [&] { return releases_ != release; });
                    --held_;
                }
                // A fault holding neither "data" nor "listing", such as a hold alone, falls
                // through to the real tree.
                if (fault.isMember("data") || fault.isMember("listing")) {
                    reply["param"]["code"] = "10200";
                    reply["param"]["data"] =
                        fault.isMember("data")
                            ? fault["data"]
                            : made_up_page(parent, m["param"]["page"].asUInt(), fault["listing"]);
                    return reply;
                }
            }
            // The real listing is always one page of every child of the parent in registration
            // order, each reporting size 10 whatever its bytes.
            Json::Value items(Json::arrayValue);
            for (const auto& e : entries_) {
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

    std::string id_of(const std::string& name) override {
        std::lock_guard guard(lock_);
        for (const auto& e : entries_)
            if (e.name == name) return e.id;
        return {};
    }
    std::string stored(const std::string& id) override {
        std::lock_guard guard(lock_);
        // operator[] inserts an empty entry for an unknown id, so later address queries count that
        // id as known.
        return content_[id];
    }
    std::string missing_id() override { return "gone"; }
    void expire(const std::string& id) override { server_->set_status("/files/" + id, 403); }
    int engine_port() override { return free_port(); }
    // A request already held goes on with the fault it took; the new list applies from the next
    // request.
    void listing_faults(const std::vector<Json::Value>& faults) override {
        std::lock_guard guard(lock_);
        faults_ = faults;
        ++releases_;
        released_.notify_all();
    }
    size_t listing_requests() override {
        std::lock_guard guard(lock_);
        return listings_;
    }
    int held_listings() override {
        std::lock_guard guard(lock_);
        return held_;
    }
    void release_listings() override {
        std::lock_guard guard(lock_);
        ++releases_;
        released_.notify_all();
    }

private:
    // A page of a folder without end, made up as the local service does.
    static Json::Value made_up_page(const std::string& parent, unsigned page, const Json::Value& shape) {
        const int files = shape.get("files", 0).asInt(), levels = shape.get("levels", 0).asInt();
        int level = 0;
        // Each made-up folder id extends its parent's with ".<page>.d<i>", so counting ".d" gives
        // the depth; at "levels" folders stop. For parent "root", page 1, 2 files and 1 folder,
        // the ids are root.1.f0, root.1.f1 and root.1.d2, the last at level 1.
        for (auto at = parent.find(".d"); at != std::string::npos; at = parent.find(".d", at + 2)) ++level;
        const int folders = levels > 0 && level >= levels ? 0 : shape.get("folders", 0).asInt();
        const std::string stem = parent + "." + std::to_string(page) + ".";
        Json::Value data;
        // totalPageCount is 0 for an empty shape, else "pages" (default 1); totalCount is pages
        // times one page's items, so 3 pages of 2 files and 1 folder give 9.
        data["totalPageCount"] = files + folders ? shape.get("pages", 1).asInt64() : 0;
        data["totalCount"] = shape.get("pages", 1).asInt64() * (files + folders);
        data["data"] = Json::Value(Json::arrayValue);
        for (int i = 0; i < files + folders; ++i) {
            const bool folder = i >= files;
            Json::Value item;
            item["resourceType"] = folder ? 1 : 2;
            item["resourceId"] = stem + (folder ? "d" : "f") + std::to_string(i);
            item["name"] = (folder ? "d" : "f") + std::to_string(page) + "-" + std::to_string(i) +
                           (folder ? "" : ".bin");
            item["parentId"] = parent;
            item["size"] = folder ? 0 : 3;
            data["data"].append(item);
        }
        return data;
    }

    struct entry {
        std::string id, name, parent;
        bool folder = false;
    };
    void file(const std::string& id, const std::string& name, const std::string& parent, std::string bytes) {
        std::lock_guard guard(lock_);
        entries_.push_back({id, name, parent, false});
        server_->put_file("/files/" + id, bytes);
        content_[id] = std::move(bytes);
    }
    void folder_item(const std::string& id, const std::string& name, const std::string& parent) {
        std::lock_guard guard(lock_);
        entries_.push_back({id, name, parent, true});
    }

    std::string ca_file_;
    std::unique_ptr<test_https_server> server_;
    std::mutex lock_;
    std::vector<entry> entries_;
    std::map<std::string, std::string> content_;
    std::vector<Json::Value> faults_;
    std::condition_variable released_;
    uint64_t releases_ = 0;
    int held_ = 0;
    size_t listings_ = 0;
};

INSTANTIATE_TYPED_TEST_SUITE_P(HttpsServer, DownloadFlow, https_peer);

// The restart needs no engine in this process: each client is a process of its own.
class Flow : public ::testing::Test {
protected:
    // One folder and one server serve every test of the suite; the pid in the name keeps
    // concurrent test processes apart.
    static void SetUpTestSuite() {
        folder_ =
            new fs::path(fs::temp_directory_path() / ("transfer_flow_test_" + std::to_string(getpid())));
        fs::create_directories(*folder_);
        server_ = new test_https_server((*folder_ / "ca.pem").string());
    }
    static void TearDownTestSuite() {
        delete server_;
        std::error_code ec;
        fs::remove_all(*folder_, ec);
        delete folder_;
    }

    static inline fs::path* folder_;
    static inline test_https_server* server_;
};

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
    // readlink writes no terminating NUL, so n bounds the path; the host binary is looked for
    // beside this test binary.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    std::string host =
        fs::path(std::string(self, static_cast<size_t>(n))).parent_path() / "transfer_engine_host";
    // The host's positional arguments: its path, the engine library, a session file, a port slot
    // filled at each spawn, the work folder, the file name, the address and the server's CA path.
    std::vector<std::string> args = {
        host,          bin_dir() + "/libfetch_engine.so", (work / "orlo.session").string(), "", work.string(),
        "restart.bin", server_->url("/files/restart"),    (*folder_ / "ca.pem").string()};
    // Each spawn takes a fresh free port, so the second host does not need the one the killed host
    // may still hold.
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
    // seen starts at the default time, so the first sight of "restart.bin.aria2" counts as one
    // change and a later write time as the second.
    int changes = 0;
    test_support::eventually([&] {
        std::error_code ec;
        auto t = fs::last_write_time(file.string() + ".aria2", ec);
        if (!ec && t != seen) {
            seen = t;
            ++changes;
        }
        return changes >= 2;
    });
    // SIGKILL leaves the partial file and its control data as a crash would; waitpid reaps the
    // host before the second start.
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
    // Some range request starting past byte 0 shows the second host continued the partial file
    // rather than starting over.
    auto starts = server_->range_starts("/files/restart");
    EXPECT_TRUE(std::any_of(starts.begin(), starts.end(), [](uint64_t s) { return s > 0; }));
}

}  // namespace
