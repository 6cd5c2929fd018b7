// transfer_bench serve FILE CA_OUT
//     serves FILE at https://127.0.0.1:PORT/big.bin, prints the URL on its
//     first line and runs until its standard input closes.
// transfer_bench [benchmark flags]
//     downloads VELTRA_TRANSFER_URL (certificate VELTRA_TRANSFER_CA) into
//     VELTRA_TRANSFER_DIR through the engine library and the client's engine
//     binding, as the client does, and times each download to its end.
#include "runtime/json_helpers.h"
#include "runtime/msg_routine.h"
#include "runtime/settings.h"
#include "test_https_server.h"
#include "transfer/aria2_controller.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <thread>

namespace fs = std::filesystem;

namespace {

std::string env(const char* name) {
    const char* v = getenv(name);
    return v ? v : "";
}

aria2_controller& controller() {
    static std::unique_ptr<aria2_controller> instance = [] {
        client_settings s;
        s.ca_file = env("VELTRA_TRANSFER_CA");
        set_settings(s);
        aria2_controller::setup setup;
        setup.library_path = env("VELTRA_BIN_DIR") + "/libfetch_engine.so";
        setup.session_path = env("VELTRA_TRANSFER_DIR") + "/orlo.session";
        setup.conf_path = env("VELTRA_TRANSFER_DIR") + "/orlo.conf";
        setup.proxy_json_path = env("VELTRA_TRANSFER_DIR") + "/proxy.json";
        return std::make_unique<aria2_controller>(setup);
    }();
    return *instance;
}

// The engine's final status of the task: "complete", "error" or "" (not yet).
std::string stopped_status(const std::string& id) {
    Json::Value query;
    query["msg"] = "query_download";
    std::string reply;
    send_and_wait(query, reply, "aria2_controller");
    Json::Value answer = json_parse(reply);
    for (const auto& d : answer["param"]["stopped"]["result"])
        if (d["gid"].asString() == id) return d["status"].asString();
    return "";
}

void engine_download(benchmark::State& state) {
    if (!controller().engine_started()) {
        state.SkipWithError("the engine did not start");
        return;
    }
    static int run = 0;  // ids stay unique across repetitions
    for (auto _ : state) {
        std::string id = "bench-" + std::to_string(getpid()) + "-" + std::to_string(++run);
        std::string name = id + ".bin";
        Json::Value task;
        task["msg"] = "new_task";
        task["sender"] = "transfer_bench";
        task["param"]["gid"] = id;
        task["param"]["download_url"] = env("VELTRA_TRANSFER_URL");
        task["param"]["out_file_name"] = name;
        task["param"]["save_folder"] = env("VELTRA_TRANSFER_DIR");
        task["param"]["max_connection"] = "2";
        task["param"]["pause"] = "false";
        task["param"]["max_download_speed"] = 0;
        auto start = std::chrono::steady_clock::now();
        msg_routine_server::instance()->push_message("aria2_controller", json_write_styled(task));
        std::string status;
        while (status.empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            status = stopped_status(id);
        }
        auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        std::error_code ec;
        fs::remove(fs::path(env("VELTRA_TRANSFER_DIR")) / name, ec);
        if (status != "complete") {
            state.SkipWithError("the download failed");
            return;
        }
    }
}
BENCHMARK(engine_download)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

int serve(const std::string& file, const std::string& ca_out) {
    test_https_server server(ca_out);
    if (!server.ok()) return 1;
    server.put_disk_file("/big.bin", file);
    std::cout << server.url("/big.bin") << std::endl;
    char c;
    while (std::cin.get(c)) {
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "serve") return serve(argv[2], argv[3]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
