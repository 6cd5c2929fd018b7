// The engine binding's JSON-RPC exchanges, against a recording stand-in of
// the engine's interface on a loopback port (no engine library is loaded).
#include "messages/aria2_controller.h"
#include "router_fakes.h"
#include "runtime/download_file_records.h"
#include "runtime/download_folder.h"
#include "temp_folder.h"
#include "test_io.h"
#include "transfer/aria2_controller.h"
#include "transfer/engine_files.h"
#include "transfer/error_box.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Answers each JSON-RPC request with what the test's function gives for it,
// each exchange on a thread of its own as the engine does, and keeps every
// request it saw.
class fake_rpc {
public:
    using answer_fn = std::function<Json::Value(const Json::Value& request)>;
    // The listening socket and its port exist before the accepting thread starts, so a controller
    // built right after this fake finds something to connect to.
    explicit fake_rpc(answer_fn answer) : answer_(std::move(answer)) {
        fd_ = test_support::listen_on_loopback(port_);
        thread_ = std::thread([this] { run(); });
    }
    // The accepting thread is joined first because it is the only one that adds to exchanges_.
    // Once it has stopped, that vector no longer changes and every exchange thread can be joined.
    // Each exchange thread must already have its answer, so a held addition has to be released
    // before this runs.
    ~fake_rpc() {
        stop_ = true;
        thread_.join();
        for (std::thread& exchange : exchanges_) exchange.join();
        close(fd_);
    }
    int port() const { return port_; }
    // This returns a copy taken under the lock, so a test can go through it while exchange threads
    // keep appending.
    std::vector<Json::Value> requests() {
        std::lock_guard guard(lock_);
        return requests_;
    }
    void clear() {
        std::lock_guard guard(lock_);
        requests_.clear();
    }
    // A batch (a JSON array) adds each of its calls' methods in order, and a single call adds one.
    // So a batch holding one addUri gives {"aria2.addUri"}, which lets tests compare call
    // sequences without caring how they were grouped.
    std::vector<std::string> methods() {
        std::vector<std::string> out;
        for (auto& r : requests()) {
            if (r.isArray())
                for (auto& e : r) out.push_back(e["method"].asString());
            else
                out.push_back(r["method"].asString());
        }
        return out;
    }

private:
    void run() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            // The 50 ms timeout makes the loop check stop_ at least that often. A blocking accept
            // would keep the destructor's join waiting for a connection that may never come.
            if (poll(&p, 1, 50) <= 0) continue;
            int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            // Every connection gets its own thread. An answer that blocks, as a held addUri does,
            // then stalls only its own exchange, and other requests are still answered.
            if (c >= 0) exchanges_.emplace_back([this, c] { serve(c); });
        }
    }
    // Reads until the headers plus Content-Length bytes of body have arrived, or until the peer
    // closes or fails. It parses the body, records it, answers it and closes the connection.
    void serve(int c) {
        std::string data;
        char buf[4096];
        size_t header_end = std::string::npos;
        size_t length = 0;
        for (;;) {
            ssize_t n = read(c, buf, sizeof buf);
            if (n <= 0) break;
            data.append(buf, static_cast<size_t>(n));
            if (header_end == std::string::npos &&
                (header_end = data.find("\r\n\r\n")) != std::string::npos) {
                auto pos = data.find("Content-Length:");
                // "Content-Length:" is 15 characters long, so pos + 15 is where the value starts,
                // and stoul skips the space and stops at the "\r". For example, "Content-Length:
                // 42\r\n" gives 42. If no such header is present, length stays 0 and reading stops
                // as soon as the headers end.
                if (pos != std::string::npos) length = std::stoul(data.substr(pos + 15));
            }
            // With the headers ending at offset 100 and a length of 42, reading stops once 100 + 4
            // + 42 = 146 bytes are in.
            if (header_end != std::string::npos && data.size() >= header_end + 4 + length) break;
        }
        // If the peer closed before any blank line arrived, everything read is parsed as the body.
        Json::Value request = json_parse(data.substr(header_end == std::string::npos ? 0 : header_end + 4));
        {
            std::lock_guard guard(lock_);
            // The request is recorded before it is answered. That is why a test can see an addUri
            // while its answer is still held back by hold_additions.
            requests_.push_back(request);
        }
        Json::Value answer;
        // A batch is answered with an array holding one answer per call, in the same order as the
        // calls.
        if (request.isArray()) {
            answer = Json::Value(Json::arrayValue);
            for (auto& r : request) answer.append(answer_(r));
        } else {
            answer = answer_(request);
        }
        std::string body = json_write_compact(answer);
        // Every connection carries exactly one exchange, because the reply says "Connection:
        // close" and the socket is closed right after it.
        std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        write(c, reply.data(), reply.size());
        close(c);
    }

    answer_fn answer_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::vector<std::thread> exchanges_;  // the accepting thread's
    std::mutex lock_;
    std::vector<Json::Value> requests_;
};

// Builds a JSON-RPC 2.0 success reply whose id echoes the request's, so the caller can pair the
// answer with its call.
Json::Value result(const Json::Value& request, Json::Value value) {
    Json::Value a;
    a["id"] = request["id"];
    a["jsonrpc"] = "2.0";
    a["result"] = value;
    return a;
}

// A stopped download record with the engine's gid.
Json::Value download(const std::string& gid) {
    Json::Value d;
    d["gid"] = gid;
    d["status"] = "complete";
    return d;
}

// Every test gets a fresh fake engine and a controller whose port chooser returns the fake's port.
// All of the controller's RPC calls therefore land in answer() below and in engine's record of
// requests.
class Rpc : public ::testing::Test {
protected:
    void SetUp() override {
        // Errors reported through the box are thrown away during the test. TearDown clears the box
        // again.
        set_transfer_error_box([](const std::string&, const std::string&) {});
        aria2_controller::setup s;
        s.library_path = "/nonexistent/libfetch_engine.so";
        s.proxy_json_path = "/nonexistent/proxy.json";
        int port = engine.port();
        s.choose_port = [port] { return port; };
        controller = std::make_unique<aria2_controller>(s);
    }
    // Additions are released first. An exchange thread blocked in answer() would otherwise keep
    // both the controller, which is waiting for addUri's reply, and the fake's destructor from
    // finishing.
    void TearDown() override {
        hold_additions(false);
        controller.reset();
        set_transfer_error_box(nullptr);
    }

    // Starts a controller on the stand-in engine library, which tells the
    // controller when the engine lets go of a download (fake_engine_let_go).
    using let_go_fn = void (*)(const char* engine_gid);
    // Looks for the fake engine library next to the test executable, found through /proc/self/exe.
    // It then replaces the controller with one loaded on that library and returns the library's
    // let-go hook. On any failure it returns nullptr, which tests check with ASSERT_NE.
    let_go_fn start_on_fake_engine(std::chrono::milliseconds let_go_limit) {
        char self[4096];
        // readlink does not add a terminating zero, so the string is built from the n bytes it
        // reports.
        const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        if (n <= 0) return nullptr;
        const std::string library =
            std::filesystem::path(std::string(self, static_cast<size_t>(n))).parent_path() /
            "libtransfer_fake_engine.so";
        // This handle is never closed, so the returned hook stays callable even after the
        // controller that loaded the same library is destroyed.
        void* fake = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!fake) return nullptr;
        // The earlier controller is destroyed before the new one is built, so only one controller
        // at a time talks to the fake.
        controller.reset();
        aria2_controller::setup s;
        s.library_path = library;
        s.proxy_json_path = "/nonexistent/proxy.json";
        const int port = engine.port();
        s.choose_port = [port] { return port; };
        // This is how long a removal waits for the engine to let go before it is answered anyway.
        // The tests use one hour (in effect, only the hook answers), 300 ms, and 0 ms (the answer
        // comes at once).
        s.let_go_limit = let_go_limit;
        controller = std::make_unique<aria2_controller>(s);
        if (!controller->engine_started()) return nullptr;
        return reinterpret_cast<let_go_fn>(dlsym(fake, "fake_engine_let_go"));
    }

    // While held, the engine answers no addUri: the addition stays under way.
    void hold_additions(bool hold) {
        {
            // The flag changes under the lock that the waiting answer() holds. A waiter therefore
            // cannot check the old value and then miss the notify that follows.
            std::lock_guard guard(active_lock);
            additions_held = hold;
        }
        additions_cv.notify_all();
    }

    // Plays the engine. It derives each addUri's gid from the "out" option, so "a.bin" becomes
    // "engine-a.bin" and tests can predict the gid the controller must map each task id to.
    Json::Value answer(const Json::Value& r) {
        std::string method = r["method"].asString();
        if (method == "aria2.addUri") {
            const std::string gid = "engine-" + r["params"][2]["out"].asString();
            std::unique_lock guard(active_lock);
            // Only this exchange thread blocks while additions are held. The request has already
            // been recorded.
            additions_cv.wait(guard, [this] { return !additions_held; });
            // A gid joins added, and so appears in tellStopped, only once its addition is actually
            // answered.
            added.push_back(gid);
            return result(r, gid);
        }
        // Every gid gets the same status. Tests set download_status to "paused" or "removed" to
        // say the engine no longer runs a download.
        if (method == "aria2.tellStatus") {
            Json::Value status;
            std::lock_guard guard(active_lock);
            status["status"] = download_status;
            return result(r, status);
        }
        if (method == "aria2.getGlobalStat") {
            Json::Value stat;
            {
                std::lock_guard guard(active_lock);
                // num_active is sent exactly as the test set it, as a number or as text. The first
                // test checks how each kind changes which lists the controller fetches.
                stat["numActive"] = num_active;
            }
            // These are text, as the engine sends its counts.
            stat["numStoppedTotal"] = "2";
            stat["numWaiting"] = "0";
            return result(r, stat);
        }
        if (method == "aria2.tellStopped") {
            Json::Value list(Json::arrayValue);
            std::lock_guard guard(active_lock);
            for (const std::string& gid : added) list.append(download(gid));
            // "orphan" is a gid the controller never mapped, so tests can see unknown engine gids
            // passed through unchanged.
            list.append(download("orphan"));
            return result(r, list);
        }
        if (method == "aria2.tellActive") return result(r, Json::Value(Json::arrayValue));
        // Every other method, such as forcePause, forceRemove, removeDownloadResult or
        // changeGlobalOption, simply succeeds.
        return result(r, "OK");
    }

    // Sends a message to the controller's route, waits for its reply and parses it. The "param"
    // member is left out when no param is given.
    static Json::Value ask(const std::string& msg, const Json::Value& param = Json::Value()) {
        Json::Value m;
        m["msg"] = msg;
        if (!param.isNull()) m["param"] = param;
        std::string reply;
        send_and_wait(m, reply, aria2_controller_msg::routing_name);
        return json_parse(reply);
    }
    // Pushes a message with sender "test" without waiting, for messages such as new_task that get
    // no reply or whose reply the test does not read.
    static void post(const std::string& msg, const Json::Value& param) {
        Json::Value m;
        m["msg"] = msg;
        m["sender"] = "test";
        m["param"] = param;
        msg_routine_server::instance()->push_message(aria2_controller_msg::routing_name,
                                                     json_write_styled(m));
    }
    // "new_task" has no reply, and the controller stores the engine's gid only
    // when addUri's answer arrives, after the fake has seen the request; a
    // second message may meanwhile run on the other worker. Waits until a list
    // answer comes back with the task id, which shows the entry is stored.
    bool wait_mapped(const std::string& task_id) {
        // Keeps asking for the download list until a stopped entry carries the task id. That
        // happens only after the controller has turned the engine's gid back into the task id,
        // which shows the mapping is stored.
        return test_support::eventually([&] {
            Json::Value reply = ask(aria2_controller_msg::query_download);
            for (const auto& d : reply["param"]["stopped"]["result"])
                if (d["gid"].asString() == task_id) return true;
            return false;
        });
    }
    // Waits until the fake saw n requests.
    std::vector<Json::Value> wait_requests(size_t n) {
        // This returns whatever has arrived by then, which may be fewer than n if the wait ran
        // out. Callers check the size themselves.
        test_support::eventually([&] { return engine.requests().size() >= n; });
        return engine.requests();
    }

    // The value is set under the lock because exchange threads read it in answer().
    void set_num_active(const Json::Value& v) {
        std::lock_guard guard(active_lock);
        num_active = v;
    }

    // Guards num_active, added, download_status and additions_held, all of which are read by
    // exchange threads.
    std::mutex active_lock;
    Json::Value num_active = "0";
    std::vector<std::string> added;
    std::string download_status = "active";
    bool additions_held = false;
    std::condition_variable additions_cv;
    // engine is declared after every field its answer uses. Those fields are therefore built
    // before its threads can call answer() and destroyed after those threads are joined.
    // controller is declared last and so is destroyed first.
    fake_rpc engine{[this](const Json::Value& r) { return answer(r); }};
    std::unique_ptr<aria2_controller> controller;
};

TEST_F(Rpc, AddsDownloadsUnderTaskIdsAndTranslatesBothWays) {
    Json::Value start;
    start["user_id"] = 42;
    // user_id 42 becomes the JSON-RPC id "aria2_proc_42" that is checked below.
    ask(aria2_controller_msg::start, start);

    Json::Value task;
    task["download_url"] = "https://files/a";
    task["out_file_name"] = "a.bin";
    task["gid"] = "task-a";
    task["max_connection"] = "2";
    task["pause"] = "false";
    task["save_folder"] = "/downloads";
    // The text "fast" is no number, so it comes out as a limit of "0" (unlimited).
    task["max_download_speed"] = "fast";
    post(aria2_controller_msg::new_task, task);
    auto requests = wait_requests(1);
    ASSERT_EQ(requests.size(), 1u);
    ASSERT_TRUE(requests[0].isArray()) << "addUri goes as a batch";
    const Json::Value& add = requests[0][0];
    EXPECT_EQ(add["id"].asString(), "aria2_proc_42");
    EXPECT_EQ(add["jsonrpc"].asString(), "2.0");
    ASSERT_EQ(add["params"].size(), 3u);
    // rfind(..., 0) == 0 means the first parameter starts with "token:".
    EXPECT_EQ(add["params"][0].asString().rfind("token:", 0), 0u) << "the secret goes first";
    EXPECT_EQ(add["params"][1][0].asString(), "https://files/a");
    const Json::Value& o = add["params"][2];
    EXPECT_EQ(o["dir"].asString(), "/downloads");
    EXPECT_EQ(o["out"].asString(), "a.bin");
    EXPECT_EQ(o["pause"].asString(), "false");
    EXPECT_EQ(o["max-connection-per-server"].asString(), "2");
    EXPECT_EQ(o["max-download-limit"].asString(), "0") << "a speed that is no number";
    EXPECT_EQ(o["header"].asString(), "");
    EXPECT_EQ(o["max-tries"].asString(), "10");
    EXPECT_EQ(o["retry-wait"].asString(), "5");

    // Pause and remove use the engine's gid; an unknown task id goes as it is.
    ASSERT_TRUE(wait_mapped("task-a"));
    // Cleared once the mapping is stored, so the counts below start at zero.
    engine.clear();
    Json::Value gid;
    gid["gid"] = "task-a";
    post(aria2_controller_msg::pause_task, gid);
    wait_requests(1);
    gid["res_status"] = "pause";
    // A removal makes two calls, removeDownloadResult and forceRemove, so after the pause three
    // requests are awaited.
    post(aria2_controller_msg::remove_task, gid);
    wait_requests(3);
    Json::Value unknown;
    unknown["gid"] = "never-added";
    post(aria2_controller_msg::pause_task, unknown);
    requests = wait_requests(4);
    EXPECT_EQ(engine.methods(), (std::vector<std::string>{"aria2.forcePause", "aria2.removeDownloadResult",
                                                          "aria2.forceRemove", "aria2.forcePause"}));
    EXPECT_EQ(requests[0]["params"][1].asString(), "engine-a.bin");
    EXPECT_EQ(requests[1]["params"][1].asString(), "engine-a.bin");
    EXPECT_EQ(requests[2]["params"][1].asString(), "engine-a.bin");
    // "never-added" has no mapping and is sent to the engine as it is.
    EXPECT_EQ(requests[3]["params"][1].asString(), "never-added");

    // Lists come back with task ids; an unknown engine gid stays.
    engine.clear();
    set_num_active(3);  // a number, not the engine's text: not fetched
    Json::Value reply = ask(aria2_controller_msg::query_download);
    EXPECT_EQ(reply["msg"].asString(), aria2_controller_msg::query_download_response);
    // With a number in numActive, neither tellActive nor tellWaiting is called, and the reply
    // below has no active or waiting list.
    EXPECT_EQ(engine.methods(), (std::vector<std::string>{"aria2.getGlobalStat", "aria2.tellStopped"}));
    const Json::Value& stopped = reply["param"]["stopped"]["result"];
    ASSERT_EQ(stopped.size(), 2u);
    // The tellStopped entry "engine-a.bin" comes back translated to "task-a", while "orphan" keeps
    // its engine gid.
    EXPECT_EQ(stopped[0]["gid"].asString(), "task-a");
    EXPECT_EQ(stopped[1]["gid"].asString(), "orphan");
    EXPECT_TRUE(reply["param"]["active"].isNull());
    EXPECT_TRUE(reply["param"]["waiting"].isNull());
    auto list_request = engine.requests()[1];
    // tellStopped is asked for up to 1000 entries, starting at offset 0.
    EXPECT_EQ(list_request["params"][1].asInt(), 0);
    EXPECT_EQ(list_request["params"][2].asInt(), 1000);

    engine.clear();
    set_num_active("");  // an empty text does fetch the list
    ask(aria2_controller_msg::query_download);
    EXPECT_EQ(engine.methods(),
              (std::vector<std::string>{"aria2.getGlobalStat", "aria2.tellActive", "aria2.tellStopped"}));
}

// A removal is answered once the engine has let go of the file of a download
// it runs, as the engine's hook tells; at once for a download it does not
// run; and, where the engine is late to tell, after the binding's limit. Until
// the engine tells, the file is among those the delayed deletion leaves alone.
TEST_F(Rpc, ARemovalIsAnsweredOnceTheEngineLetGoOfTheFile) {
    // Collects the messages the controller addresses to "removal_sender", so each removal's answer
    // can be waited for or checked to be absent.
    routed_queue sender("removal_sender");
    const auto add = [&](const std::string& name) {
        Json::Value task;
        task["download_url"] = "https://files/" + name;
        task["out_file_name"] = name;
        task["gid"] = "task-" + name;
        task["save_folder"] = "/downloads";
        post(aria2_controller_msg::new_task, task);
        return wait_mapped("task-" + name);
    };
    const auto remove = [&](const std::string& name) {
        Json::Value m;
        m["msg"] = aria2_controller_msg::remove_task;
        m["sender"] = "removal_sender";
        m["param"]["gid"] = "task-" + name;
        msg_routine_server::instance()->push_message(aria2_controller_msg::routing_name,
                                                     json_write_styled(m));
    };
    // Waits until the controller has asked tellStatus for that gid, which is where it learns
    // whether the engine runs the download. Only after that does finding no answer mean the
    // removal is really waiting.
    const auto told_status = [&](const std::string& gid) {
        return test_support::eventually([&] {
            for (const Json::Value& r : engine.requests())
                if (r.isObject() && r["method"].asString() == "aria2.tellStatus" && r["params"][1] == gid)
                    return true;
            return false;
        });
    };

    // The one-hour limit means only the hook can bring the first removal's answer.
    const let_go_fn let_go = start_on_fake_engine(std::chrono::hours(1));
    ASSERT_NE(let_go, nullptr);
    ASSERT_TRUE(add("a.bin"));
    EXPECT_TRUE(engine_files().held("/downloads/a.bin"));
    remove("a.bin");
    ASSERT_TRUE(told_status("engine-a.bin"));
    EXPECT_TRUE(sender.pop().isNull()) << "answered while the engine runs the download";
    EXPECT_TRUE(engine_files().held("/downloads/a.bin"));
    let_go("engine-a.bin");
    Json::Value answer = sender.wait_for(aria2_controller_msg::remove_task_response);
    EXPECT_EQ(answer["param"]["gid"].asString(), "task-a.bin");
    EXPECT_FALSE(engine_files().held("/downloads/a.bin"));

    {
        std::lock_guard guard(active_lock);
        // Once the engine reports the download as paused, the next removal needs no let-go and is
        // answered at once.
        download_status = "paused";
    }
    ASSERT_TRUE(add("b.bin"));
    remove("b.bin");
    answer = sender.wait_for(aria2_controller_msg::remove_task_response);
    EXPECT_EQ(answer["param"]["gid"].asString(), "task-b.bin") << "a download the engine does not run";
    EXPECT_FALSE(engine_files().held("/downloads/b.bin"));

    {
        std::lock_guard guard(active_lock);
        download_status = "active";
    }
    // A second controller with a 0 ms limit replaces the first. The status is back to "active", so
    // the engine is taken to run c.bin.
    const let_go_fn late = start_on_fake_engine(0ms);
    ASSERT_NE(late, nullptr);
    ASSERT_TRUE(add("c.bin"));
    remove("c.bin");
    answer = sender.wait_for(aria2_controller_msg::remove_task_response);
    EXPECT_EQ(answer["param"]["gid"].asString(), "task-c.bin") << "the engine is late to let go of it";
    EXPECT_TRUE(engine_files().held("/downloads/c.bin")) << "taken from the engine before it let go";
    // The file stays held until the hook fires, even though the removal was already answered.
    late("engine-c.bin");
    EXPECT_FALSE(engine_files().held("/downloads/c.bin"));
    controller.reset();
}

// A start of a task whose earlier download the engine has not let go of
// within the limit is neither dropped without a word nor given a second
// engine task: it is refused, saying so, and the file stays the earlier
// download's (among the engine's files, not recorded at rest) until the
// engine lets go of it. A start after that is added.
TEST_F(Rpc, AStartWhileTheEngineHoldsTheEarlierDownloadIsRefusedUntilItLetsGo) {
    // With a 300 ms limit, a start that finds the earlier download still run by the engine is
    // refused soon rather than after a long wait.
    const let_go_fn let_go = start_on_fake_engine(300ms);
    ASSERT_NE(let_go, nullptr);
    routed_queue sender("start_sender");
    test_support::temp_folder saved;
    const download_folder folder(saved.path, saved.path);
    const std::string file = saved.path + "/a.bin";
    file_state made;
    // Records task-a's file as created in the temporary folder, so the test can watch its held
    // flag in the download records.
    download_records().keep("task-a", folder.create("a.bin", &made), made);
    const auto start = [&] {
        download_records().hand_over("task-a", saved.path, saved.path, "a.bin", -1);
        Json::Value m;
        m["msg"] = aria2_controller_msg::new_task;
        m["sender"] = "start_sender";
        m["param"]["download_url"] = "https://files/a.bin";
        m["param"]["out_file_name"] = "a.bin";
        m["param"]["gid"] = "task-a";
        m["param"]["save_folder"] = saved.path;
        msg_routine_server::instance()->push_message(aria2_controller_msg::routing_name,
                                                     json_write_styled(m));
    };
    // Counts addUri calls across every batch seen so far.
    const auto additions = [&] {
        const std::vector<std::string> methods = engine.methods();
        return std::count(methods.begin(), methods.end(), "aria2.addUri");
    };
    start();
    ASSERT_TRUE(wait_mapped("task-a"));
    // The first addition is still "active" and nobody calls let_go, so this start runs into the
    // 300 ms limit.
    start();
    const Json::Value refused = sender.wait_for(aria2_controller_msg::new_task_response);
    EXPECT_EQ(refused["param"]["gid"].asString(), "task-a");
    EXPECT_EQ(refused["param"]["started"], Json::Value(false));
    EXPECT_EQ(refused["param"]["reason"].asString(), aria2_controller_msg::refused_engine_busy);
    EXPECT_EQ(additions(), 1) << "a second engine task for the file the engine holds";
    EXPECT_TRUE(engine_files().held(file));
    ASSERT_TRUE(download_records().find("task-a"));
    EXPECT_TRUE(download_records().find("task-a")->held) << "recorded at rest while the engine holds it";
    EXPECT_TRUE(fs::exists(file));

    {
        std::lock_guard guard(active_lock);
        // The engine now reports the download as removed, so when the hook fires nothing is still
        // running it.
        download_status = "removed";
    }
    let_go("engine-a.bin");
    EXPECT_FALSE(engine_files().held(file));
    EXPECT_FALSE(download_records().find("task-a")->held) << "not recorded as the engine left it";
    start();
    // A start after the let-go gives the second addUri.
    EXPECT_TRUE(test_support::eventually([&] { return additions() == 2; })) << "the start after it";
    download_records().forget("task-a");
}

// A download's messages reach the engine in the order they were sent,
// although the two router threads take messages at once: a pause and a
// removal that come while the download's addition is under way wait for it,
// then stop the download it made, and the removal is answered once the
// engine has let go of that one. Other messages go on meanwhile.
TEST_F(Rpc, APauseAndARemovalDuringTheAdditionStopTheDownloadItMakes) {
    const let_go_fn let_go = start_on_fake_engine(std::chrono::hours(1));
    ASSERT_NE(let_go, nullptr);
    routed_queue sender("order_sender");
    const auto send = [](const std::string& msg, const Json::Value& param) {
        Json::Value m;
        m["msg"] = msg;
        m["sender"] = "order_sender";
        m["param"] = param;
        msg_routine_server::instance()->push_message(aria2_controller_msg::routing_name,
                                                     json_write_styled(m));
    };
    // addUri is held, so the addition stays under way while the pause and the removal arrive.
    hold_additions(true);
    Json::Value task;
    task["download_url"] = "https://files/a.bin";
    task["out_file_name"] = "a.bin";
    task["gid"] = "task-a";
    task["save_folder"] = "/downloads";
    send(aria2_controller_msg::new_task, task);
    // The fake records a request before answering it, so this sees the held addUri.
    ASSERT_TRUE(test_support::eventually([&] { return !engine.methods().empty(); }));
    Json::Value gid;
    gid["gid"] = "task-a";
    send(aria2_controller_msg::pause_task, gid);
    gid["res_status"] = "pause";
    send(aria2_controller_msg::remove_task, gid);
    // Taken behind them, by the thread that no addition holds: where they
    // would have reached the engine had they not waited.
    EXPECT_EQ(ask(aria2_controller_msg::set_global_option, Json::Value(Json::objectValue))["msg"].asString(),
              aria2_controller_msg::set_global_option_response);
    EXPECT_EQ(engine.methods(), std::vector<std::string>{"aria2.addUri"})
        << "stopped before the download they stop was made";
    EXPECT_TRUE(sender.pop().isNull()) << "the removal was answered before the download was made";

    // Releasing the addition lets the queued pause and removal go ahead against the gid it
    // returns.
    hold_additions(false);
    const auto told_status = [&] {
        for (const Json::Value& r : engine.requests())
            if (r.isObject() && r["method"].asString() == "aria2.tellStatus") return true;
        return false;
    };
    // tellStatus comes last: it is the removal asking whether the engine still runs the download.
    ASSERT_TRUE(test_support::eventually(told_status));
    const std::vector<Json::Value> requests = engine.requests();
    EXPECT_EQ(engine.methods(),
              (std::vector<std::string>{"aria2.addUri", "aria2.forcePause", "aria2.removeDownloadResult",
                                        "aria2.forceRemove", "aria2.tellStatus"}));
    // Index 0 is the addUri batch. Every call after it must target the engine's gid rather than
    // the task id.
    for (size_t i = 1; i < requests.size(); ++i)
        EXPECT_EQ(requests[i]["params"][1].asString(), "engine-a.bin") << requests[i]["method"];
    EXPECT_TRUE(sender.pop().isNull()) << "answered while the engine runs the download";
    let_go("engine-a.bin");
    const Json::Value answer = sender.wait_for(aria2_controller_msg::remove_task_response);
    EXPECT_EQ(answer["param"]["gid"].asString(), "task-a");
}

TEST_F(Rpc, StartStopAndGlobalOptions) {
    // Before any start the id is an empty text; a start with 0 keeps it.
    Json::Value zero;
    // The JSON-RPC ids checked below stay empty text when the user id is 0.
    zero["user_id"] = 0;
    EXPECT_EQ(ask(aria2_controller_msg::start, zero)["msg"].asString(),
              aria2_controller_msg::start_download_service_response);
    Json::Value options;
    options["max-overall-download-limit"] = "200K";
    options["max-concurrent-downloads"] = "3";
    EXPECT_EQ(ask(aria2_controller_msg::set_global_option, options)["msg"].asString(),
              aria2_controller_msg::set_global_option_response);
    auto requests = engine.requests();
    // One changeGlobalOption call per option, taken in member-name order.
    // "max-concurrent-downloads" sorts before "max-overall-download-limit" because "c" comes
    // before "o".
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(requests[0]["id"].isString());
    EXPECT_EQ(requests[0]["id"].asString(), "");
    EXPECT_EQ(requests[0]["method"].asString(), "aria2.changeGlobalOption");
    EXPECT_EQ(requests[0]["params"][1]["max-concurrent-downloads"].asString(), "3") << "in member-name order";
    EXPECT_EQ(requests[1]["params"][1]["max-overall-download-limit"].asString(), "200K");

    engine.clear();
    EXPECT_EQ(ask(aria2_controller_msg::set_global_option, Json::Value(Json::objectValue))["msg"].asString(),
              aria2_controller_msg::set_global_option_response);
    // An empty option set sends nothing to the engine but is still answered.
    EXPECT_TRUE(engine.requests().empty());
    EXPECT_EQ(ask(aria2_controller_msg::stop)["msg"].asString(),
              aria2_controller_msg::stop_download_service_response);
    EXPECT_TRUE(ask(aria2_controller_msg::set_global_option,
                    [] {
                        Json::Value bad;
                        // The value is the number 3 rather than text, so the request gets no
                        // answer and ask returns a null value.
                        bad["max-concurrent-downloads"] = 3;
                        return bad;
                    }())
                    .isNull())
        << "a value that is no text ends the request unanswered";
}

}  // namespace
