// transfer_bench serve FILE CA_OUT
//     serves FILE at https://127.0.0.1:PORT/big.bin, prints the URL on its
//     first line and runs until its standard input closes.
// transfer_bench serve-service BYTES CA_OUT
//     starts the local stand-in of the service with one file of BYTES bytes,
//     signs in, prints the download address the service hands out and runs
//     until its standard input closes.
// transfer_bench [benchmark flags]
//     downloads VELTRA_TRANSFER_URL (certificate VELTRA_TRANSFER_CA) into
//     VELTRA_TRANSFER_DIR through the engine library and the client's engine
//     binding, as the client does, and times each download to its end.
#include "local_service/local_service.h"
#include "runtime/json_helpers.h"
#include "runtime/msg_routine.h"
#include "runtime/settings.h"
#include "service_client.h"
#include "test_https_server.h"
#include "transfer/aria2_controller.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Declared ahead so that engine_download can check the downloaded bytes against
// VELTRA_TRANSFER_MD5 before the hashing code below is defined.
std::string file_md5(const std::string& path);

// An unset variable gives "", so the paths built from it lose their folder: with VELTRA_BIN_DIR
// unset the library path is just "/libfetch_engine.so".
std::string env(const char* name) {
    const char* v = getenv(name);
    return v ? v : "";
}

aria2_controller& controller() {
    // Built once, on the first call, and reused by every repetition; the settings carrying the
    // certificate are set before the controller is made.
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
    // Asks the controller for its downloads and waits for the reply, then looks for the task's gid
    // among the stopped ones; a task still running has no entry there, so the result stays "".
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
        // The process id and the run counter make the gid and file name, e.g. the third download
        // of process 4242 is "bench-4242-3" saved as "bench-4242-3.bin".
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
        // The clock starts before the task is queued, so handing it to the controller counts in
        // the time.
        auto start = std::chrono::steady_clock::now();
        msg_routine_server::instance()->push_message("aria2_controller", json_write_styled(task));
        std::string status;
        // Polls every 20 ms, so a download's time can come out up to about 20 ms plus one query
        // longer than the download itself; the loop ends only once the task is stopped.
        while (status.empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            status = stopped_status(id);
        }
        auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // With manual time only this span is reported; the hash check and file removal below are
        // left out.
        state.SetIterationTime(seconds);
        fs::path file = fs::path(env("VELTRA_TRANSFER_DIR")) / name;
        // Only a complete download is hashed; a failed one, or a run with no expected digest,
        // passes this check so the failure is reported below instead.
        bool same = status != "complete" || env("VELTRA_TRANSFER_MD5").empty() ||
                    file_md5(file.string()) == env("VELTRA_TRANSFER_MD5");
        std::error_code ec;
        // The error_code form keeps a missing file from throwing.
        fs::remove(file, ec);
        if (!same) {
            state.SkipWithError("the engine downloaded wrong bytes");
            return;
        }
        if (status != "complete") {
            state.SkipWithError("the download failed");
            return;
        }
    }
}
// One download per run; UseManualTime makes SetIterationTime's seconds the figure.
BENCHMARK(engine_download)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

std::string file_md5(const std::string& path) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr);
    std::ifstream in(path, std::ios::binary);
    std::vector<char> chunk(1 << 20);
    // The last read falls short and fails, but gcount still holds its bytes, so the tail is
    // hashed: a 2.5 MiB file is hashed as 1, 1 and 0.5 MiB.
    while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0)
        EVP_DigestUpdate(ctx.get(), chunk.data(), static_cast<size_t>(in.gcount()));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &length);
    static const char hex[] = "0123456789abcdef";
    std::string out;
    // Each byte becomes two lowercase hex digits, high half first: 0xA7 gives "a7", so an MD5
    // gives 32 characters.
    for (unsigned int i = 0; i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

int serve(const std::string& file, const std::string& ca_out) {
    test_https_server server(ca_out);
    if (!server.ok()) return 1;
    server.put_disk_file("/big.bin", file);
    // The first line is the URL, the second the file's MD5, for the parent process to read.
    std::cout << server.url("/big.bin") << "\n" << file_md5(file) << std::endl;
    char c;
    // Reading until end of input keeps the server alive exactly as long as the parent holds the
    // pipe open.
    while (std::cin.get(c)) {
    }
    return 0;
}

// Seeds one user holding a single file of `bytes` bytes, signs in as that user and asks the
// service for that file's download address.
int serve_service(long long bytes, const std::string& ca_out) {
    local_service::service service;
    local_service::service_options o;
    o.files_on_disk = true;
    o.test_control = true;  // the tree view finds the file's id
    o.seed_json =
        R"({"users":[{"user_id":801,"passport":"bench","password":"bench-pass","quota":4398046511104,"tree":[)"
        R"({"name":"big.bin","bytes":)" +
        std::to_string(bytes) + "}]}]}";
    std::string error;
    if (!service.start(o, &error)) {
        std::cerr << error << std::endl;
        return 1;
    }
    service_test::client client(service);
    service_test::session session = client.login("bench", "bench-pass");
    Json::Value found = client.find("bench", "big.bin");
    Json::Value r = client.call(session, "/fs/download/file/url",
                                {{"file_ids", found["resourceId"].asString()}, {"dir_ids", ""}});
    std::string url = r["data"]["url"].asString();
    if (url.empty()) {
        std::cerr << "no download address: " << json_write_compact(r) << std::endl;
        return 1;
    }
    std::error_code ec;
    // The certificate is copied so the downloading process can trust the service; a failed copy is
    // not reported.
    fs::copy_file(service.ca_file(), ca_out, fs::copy_options::overwrite_existing, ec);
    // The same two lines as serve: address, then the MD5 the service gives.
    std::cout << url << "\n" << r["data"]["md5"].asString() << std::endl;
    char c;
    while (std::cin.get(c)) {
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "serve") return serve(argv[2], argv[3]);
    if (argc == 4 && std::string(argv[1]) == "serve-service")
        return serve_service(std::stoll(argv[2]), argv[3]);
    // Any other argument starting with "serve", such as "serve" with too few arguments, exits with
    // 2 instead of being taken as benchmark flags.
    if (argc >= 2 && std::string(argv[1]).rfind("serve", 0) == 0) return 2;  // no such server
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
