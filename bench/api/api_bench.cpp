// A page of 50 items answered by orlo_core, from its cache and from the local
// service: through the router as the main window sends it (two router hops,
// each polled every 50 ms by design) and by the handler alone; next to the
// curl tool asking the service for the same page, and to one parse and one
// write of the reply, the least any hop costs.
#include "api/api_defaults.h"
#include "api/orlo_core.h"
#include "local_service/local_service.h"
#include "messages/orlo_core.h"
#include "runtime/json_helpers.h"
#include "runtime/md5.h"
#include "runtime/msg_routine.h"
#include "runtime/settings.h"
#include "runtime/text.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Declared for posix_spawnp, so that each curl process gets this process's environment.
extern char** environ;

namespace {

using namespace std::chrono_literals;

// Builds the service's seed: one user with one folder "Big" holding 60 text files, so a request
// for page 1 with limit 50 gets a full page of 50 and leaves 10 for later pages. For example, i =
// 3 adds {"name": "file3.txt", "text": "content 3"}.
std::string seed_with_a_big_folder() {
    std::string files;
    for (int i = 1; i <= 60; ++i) {
        // A comma goes before each entry but the first, which keeps the array valid JSON.
        if (i > 1) files += ",";
        files += R"({"name": "file)" + std::to_string(i) + R"(.txt", "text": "content )" + std::to_string(i) +
                 "\"}";
    }
    return R"({"users": [{"user_id": 7001, "passport": "bench", "password": "bench-pw",
               "tree": [{"name": "Big", "children": [)" +
           files + "]}]}]}";
}

// The requester: a router client like the main window, which parses each reply.
class bench_window final : public msg_routine_client {
public:
    bench_window() : msg_routine_client("bench_window") { start(); }
    ~bench_window() override { stop(); }

    // Waits until count replies came since the last reset; false on a wrong reply or time-out.
    bool wait(int count) {
        // The mutex is held from the predicate check through the reset, so on_message cannot count
        // a reply in between.
        std::unique_lock<std::mutex> guard(mutex);
        // This returns false only if fewer than count replies came within 30 seconds.
        const bool came = cv.wait_for(guard, 30s, [&] { return received >= count; });
        const bool good = came && bad == 0;
        // Both counters are cleared whatever the outcome, so a reply that arrives after a time-out
        // counts toward the next wait.
        received = 0;
        bad = 0;
        return good;
    }

protected:
    void on_message(const std::string& text) override {
        const Json::Value reply = json_parse(text);
        // A reply is good only with code "10200" and exactly 50 entries, which is a full page of
        // the 60 seeded files.
        const bool good = reply["param"]["code"] == "10200" && reply["param"]["data"]["data"].size() == 50;
        std::lock_guard<std::mutex> guard(mutex);
        ++received;
        if (!good) ++bad;
        // Every reply wakes the waiter, which checks the count again.
        cv.notify_all();
    }

private:
    std::mutex mutex;
    std::condition_variable cv;
    int received = 0;
    int bad = 0;
};

// One service, one orlo_core and one window are shared by every benchmark. ready stays false when
// any setup step fails, and each benchmark then skips.
struct fixture {
    std::filesystem::path folder;
    local_service::service svc;
    std::unique_ptr<orlo_core> core;
    std::unique_ptr<bench_window> window;
    std::string big_id;
    std::string auth;
    bool ready = false;

    fixture() {
        // The process id in the folder name keeps runs started at the same time apart.
        folder = std::filesystem::temp_directory_path() / ("veltra_api_bench_" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        local_service::service_options options;
        options.data_dir = (folder / "service").string();
        options.seed_json = seed_with_a_big_folder();
        options.settings_out = (folder / "settings.json").string();
        std::string error;
        // On failure the constructor returns with ready still false. The destructor still stops
        // the service and removes the folder.
        if (!svc.start(options, &error)) {
            std::fprintf(stderr, "cannot start the service: %s\n", error.c_str());
            return;
        }
        client_settings loaded;
        if (!load_client_settings(options.settings_out, loaded)) return;
        // The settings the service wrote are made the global settings before orlo_core is created.
        set_settings(loaded);
        core = std::make_unique<orlo_core>();
        // The inbox is registered so that every handle() call can pop its reply from it.
        msg_routine_server::instance()->register_client("bench_inbox");

        Json::Value login;
        login["username"] = "bench";
        login["password"] = md5_string(utf8_to_ansi("bench-pw"));
        const Json::Value answer = handle(orlo_core_msg::account_login, login, Json::Value());
        core->on_message(message(orlo_core_msg::set_auth, answer["param"]["data"], Json::Value()));
        const Json::Value user = handle(orlo_core_msg::get_user_info, Json::Value(), Json::Value());
        Json::Value root_param;
        root_param["parent_id"] = user["param"]["data"]["rootDirId"];
        root_param["page"] = 1;
        root_param["limit"] = 50;
        Json::Value all;
        all["type"] = "all";
        // use_cache false makes the root listing come from the service.
        all["use_cache"] = false;
        const Json::Value root = handle(orlo_core_msg::enum_remote_files, root_param, all);
        // Big's id is found by name. If Big is missing, big_id stays empty and ready is false.
        for (const auto& item : root["param"]["data"]["data"])
            if (item["name"] == "Big") big_id = item["resourceId"].asString();
        // The auth text is kept for the form body that BM_curl_tool_page writes into curl's
        // config.
        auth = core->requests().auth_text(core->credentials());
        window = std::make_unique<bench_window>();
        ready = !big_id.empty();
        if (!ready) std::fprintf(stderr, "the seeded folder is missing\n");
    }
    // The window and orlo_core end before their inbox is unregistered and the service stops.
    ~fixture() {
        window.reset();
        core.reset();
        msg_routine_server::instance()->unregister_client("bench_inbox");
        svc.stop();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    // Builds the envelope the router carries. sender defaults to bench_inbox, so replies land
    // where handle() and the benchmarks pop them.
    static std::string message(const std::string& msg, const Json::Value& param, const Json::Value& user_data,
                               const std::string& sender = "bench_inbox") {
        Json::Value m(Json::objectValue);
        m["msg"] = msg;
        m["param"] = param;
        m["sender"] = sender;
        m["user_data"] = user_data;
        return json_write_styled(m);
    }

    // The handler alone: its reply is queued when on_message returns.
    Json::Value handle(const std::string& msg, const Json::Value& param, const Json::Value& user_data) {
        core->on_message(message(msg, param, user_data));
        std::string text;
        // Popping right after on_message depends on the reply already being queued, as the comment
        // above says.
        msg_routine_server::instance()->pop_message("bench_inbox", text);
        return json_parse(text);
    }

    // Asks for page 1 of Big, 50 items, sorted by name. The use_cache key is written only to turn
    // the cache off, so the cached request leaves it out.
    Json::Value page_request(bool use_cache) const {
        Json::Value m(Json::objectValue);
        m["msg"] = orlo_core_msg::enum_remote_files;
        m["param"]["parent_id"] = big_id;
        m["param"]["page"] = 1;
        m["param"]["limit"] = 50;
        m["param"]["order"] = "name";
        m["param"]["desc"] = 0;
        m["param"]["model"] = 1;
        m["user_data"]["type"] = "all";
        m["user_data"]["parent_id"] = big_id;
        if (!use_cache) m["user_data"]["use_cache"] = false;
        return m;
    }
};

std::unique_ptr<fixture> the_fixture;

// The fixture is built by the first benchmark that runs. main resets it before libcurl's cleanup.
fixture& shared() {
    if (!the_fixture) the_fixture = std::make_unique<fixture>();
    return *the_fixture;
}

void handler_only(benchmark::State& state, bool use_cache) {
    fixture& f = shared();
    if (!f.ready) return state.SkipWithError("no service");
    Json::Value request = f.page_request(use_cache);
    request["sender"] = "bench_inbox";
    const std::string text = json_write_styled(request);
    f.core->on_message(text);  // fills the cache for the cached case
    std::string reply;
    // The warm-up reply is popped so that each loop pass pops only the reply to its own request.
    msg_routine_server::instance()->pop_message("bench_inbox", reply);
    for (auto _ : state) {
        f.core->on_message(text);
        reply.clear();
        msg_routine_server::instance()->pop_message("bench_inbox", reply);
        const Json::Value parsed = json_parse(reply);
        if (parsed["param"]["data"]["data"].size() != 50) return state.SkipWithError("wrong reply");
    }
    // Each iteration counts as one page.
    state.SetItemsProcessed(state.iterations());
}

void BM_handler_from_cache(benchmark::State& state) {
    handler_only(state, true);
}
void BM_handler_from_service(benchmark::State& state) {
    handler_only(state, false);
}

// One request at a time through the router: the requester posts, orlo_core's
// worker takes it, replies, and the requester's worker takes the reply.
void routed(benchmark::State& state, bool use_cache, int batch) {
    fixture& f = shared();
    if (!f.ready) return state.SkipWithError("no service");
    // A handler call with the cached request fills the cache before any routed request. Its reply
    // is popped inside handle().
    f.handle(orlo_core_msg::enum_remote_files, f.page_request(true)["param"],
             f.page_request(true)["user_data"]);
    for (auto _ : state) {
        for (int i = 0; i < batch; ++i)
            f.window->post_message(orlo_core_msg::routing_name, f.page_request(use_cache));
        if (!f.window->wait(batch)) return state.SkipWithError("no or wrong reply");
    }
    // For example, batch 40 over 10 iterations counts 400 pages.
    state.SetItemsProcessed(state.iterations() * batch);
}

void BM_routed_from_cache(benchmark::State& state) {
    routed(state, true, 1);
}
void BM_routed_from_service(benchmark::State& state) {
    routed(state, false, 1);
}
void BM_routed_from_cache_batch(benchmark::State& state) {
    routed(state, true, 40);
}

// The reference for a page from the service: the curl tool posting the same
// body, one process for a batch, a new connection for each request.
void BM_curl_tool_page(benchmark::State& state) {
    fixture& f = shared();
    if (!f.ready) return state.SkipWithError("no service");
    // 100 requests per curl process spread the cost of one spawn across the batch.
    constexpr int batch = 100;
    const std::string config = (f.folder / "curl.txt").string();
    {
        std::ofstream out(config);
        for (int i = 0; i < batch; ++i) {
            // "next" starts a new set of options in curl's config, one set per request.
            if (i) out << "next\n";
            // The body repeats page_request's parameters as form fields after the auth text.
            // Connection: close forces a new connection for each request. fail makes an HTTP error
            // give a non-zero exit.
            out << "url = \"" << f.svc.base_url() << "/fs/dir/resources\"\n"
                << "data = \"" << f.auth << "&parent_id=" << f.big_id
                << "&page=1&limit=50&order=name&desc=0&model=1\"\n"
                << "cacert = \"" << f.svc.ca_file() << "\"\n"
                << "header = \"Connection: close\"\n"
                << "output = \"/dev/null\"\nsilent\nfail\n";
        }
    }
    std::vector<std::string> args{"curl", "-K", config};
    std::vector<char*> argv;
    // argv points into the strings in args, so args must outlive the loop.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto _ : state) {
        pid_t pid = 0;
        // posix_spawnp looks curl up on PATH.
        if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0)
            return state.SkipWithError("curl cannot be started");
        int status = 0;
        waitpid(pid, &status, 0);
        // A curl that exits non-zero or is killed by a signal ends the benchmark.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return state.SkipWithError("curl failed");
    }
    state.SetItemsProcessed(state.iterations() * batch);
}

// The reference for a cached page: one parse and one styled write of the reply,
// what any router hop of it costs at least.
void BM_json_parse_and_write_page(benchmark::State& state) {
    fixture& f = shared();
    if (!f.ready) return state.SkipWithError("no service");
    Json::Value request = f.page_request(true);
    request["sender"] = "bench_inbox";
    // The cached reply is fetched once, so the loop times only one parse and one styled write.
    f.core->on_message(json_write_styled(request));
    std::string reply;
    msg_routine_server::instance()->pop_message("bench_inbox", reply);
    for (auto _ : state) {
        const Json::Value parsed = json_parse(reply);
        // DoNotOptimize keeps the written string from being optimized away.
        benchmark::DoNotOptimize(json_write_styled(parsed));
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

// Real time is measured because the routed and curl cases wait on other threads and processes.
// Cases that reach the service run for at least 2 seconds.
BENCHMARK(BM_handler_from_cache)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_json_parse_and_write_page)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_handler_from_service)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_curl_tool_page)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_routed_from_cache)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_routed_from_service)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_routed_from_cache_batch)->UseRealTime()->MinTime(2.0);

int main(int argc, char** argv) {
    // libcurl is set up once before any benchmark starts the service or orlo_core.
    curl_global_init(CURL_GLOBAL_ALL);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The service and orlo_core end before libcurl is cleaned up.
    the_fixture.reset();
    curl_global_cleanup();
    return 0;
}
