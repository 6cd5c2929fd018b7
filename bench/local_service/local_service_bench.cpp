// Requests per second of a folder listing against the in-process service, the
// way the client sends it (a fresh TLS connection per request) and over one
// kept-alive connection; and the time to start and stop the service.
#include "local_service/local_service.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <json/json.h>
#include <openssl/evp.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// The spawned curl is given this environment, so it sees the same PATH and settings as the
// benchmark.
extern char** environ;

namespace {

// Returns the digest as lowercase hex: two characters per byte, which b holds with its terminating
// null.
std::string md5(const std::string& text) {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(text.data(), text.size(), d, &n, EVP_md5(), nullptr);
    std::string out;
    char b[3];
    for (unsigned int i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x", d[i]);
        out += b;
    }
    return out;
}

// A libcurl write callback. Returning exactly size * count tells curl that every byte was taken;
// any other count makes curl abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

struct curl_handle {
    CURL* h = curl_easy_init();
    ~curl_handle() { curl_easy_cleanup(h); }
};

// Returns an empty string on any transfer failure, so an empty reply and a failure look the same.
// With fresh, the connection is closed after the request, so the next call makes a new TLS
// handshake. NOSIGNAL is set because the listing runs on four threads. body must outlive the
// perform, because POSTFIELDS keeps its pointer.
std::string post(CURL* h, const std::string& url, const std::string& body, const std::string& ca,
                 bool fresh) {
    std::string answer;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(h, CURLOPT_CAINFO, ca.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer);
    curl_easy_setopt(h, CURLOPT_FORBID_REUSE, fresh ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    if (curl_easy_perform(h) != CURLE_OK) return {};
    return answer;
}

struct fixture {
    local_service::service svc;
    std::string listing_url, listing_body;

    fixture() {
        local_service::service_options options;
        options.seed_file = VELTRA_DEFAULT_SEED;
        std::string error;
        // If the start fails, listing_url stays empty, every listing post fails, and the listing
        // benchmarks skip.
        if (!svc.start(options, &error)) {
            std::fprintf(stderr, "cannot start the service: %s\n", error.c_str());
            return;
        }
        // The timestamp is in milliseconds since the epoch.
        std::string ts = std::to_string(std::time(nullptr) * 1000LL);
        std::string text = "app_id=" + svc.app_id() +
                           "&org_channel=pc&passport=demo&password=" + md5("demo1234") +
                           "&platform=bench&timestamp=" + ts;
        // The request is signed with the MD5 of the query text followed by the service's app key.
        // The password itself is sent as its MD5.
        std::string body = text + "&sign=" + md5(text + svc.app_key());
        curl_handle c;
        Json::Value login =
            parse(post(c.h, svc.base_url() + "/loginServer/login", body, svc.ca_file(), true));
        const Json::Value& d = login["data"];
        std::string auth = "app_id=" + svc.app_id() +
                           "&org_channel=pc&platform=bench&access_token=" + d["token"].asString() +
                           "&open_id=" + d["open_id"].asString() +
                           "&user_id=" + std::to_string(d["user_id"].asInt64());
        Json::Value user = parse(post(c.h, svc.base_url() + "/user/get", auth, svc.ca_file(), true));
        listing_url = svc.base_url() + "/fs/dir/resources";
        // Asks for the first page of 50 items in the user's root folder, newest update first.
        listing_body = auth + "&parent_id=" + user["data"]["rootDirId"].asString() +
                       "&page=1&limit=50&order=updateTime&desc=1&model=1";
    }

    // Parse errors are ignored: on a failed parse the result is whatever v holds, and lookups on
    // it give empty values.
    static Json::Value parse(const std::string& text) {
        Json::Value v;
        Json::CharReaderBuilder b;
        std::istringstream in(text);
        std::string e;
        Json::parseFromStream(b, in, &v, &e);
        return v;
    }
};

// Built on the first call, so the service starts once and is shared by all threads and benchmarks.
fixture& shared() {
    static fixture f;
    return f;
}

void listing(benchmark::State& state, bool fresh) {
    fixture& f = shared();
    // Each thread has its own handle, because a curl easy handle is not used from two threads at
    // once.
    curl_handle c;
    for (auto _ : state) {
        std::string answer = post(c.h, f.listing_url, f.listing_body, f.svc.ca_file(), fresh);
        if (answer.find("\"code\":\"10200\"") == std::string::npos) {
            state.SkipWithError("listing failed");
            break;
        }
    }
    // Items are requests, so the report is in requests per second.
    state.SetItemsProcessed(state.iterations());
}

void BM_listing_new_connection(benchmark::State& state) {
    listing(state, true);
}
void BM_listing_keep_alive(benchmark::State& state) {
    listing(state, false);
}

// The reference: the curl tool sending the same listing requests, one process
// for a batch, as fast as it can.
void BM_curl_tool_listing(benchmark::State& state) {
    fixture& f = shared();
    // Each spawn sends 200 requests, so the process start is spread over the batch. The items
    // processed count every request.
    constexpr int batch = 200;
    // The process id keeps concurrent runs from writing the same config file.
    std::string config = "/tmp/veltra_bench_curl_" + std::to_string(::getpid()) + ".txt";
    {
        std::ofstream out(config);
        for (int i = 0; i < batch; ++i) {
            // In a curl config file, "next" starts the options of a new request.
            if (i) out << "next\n";
            out << "url = \"" << f.listing_url << "\"\n"
                << "data = \"" << f.listing_body << "\"\n"
                << "cacert = \"" << f.svc.ca_file() << "\"\n"
                << "output = \"/dev/null\"\n"
                << "silent\n";
        }
    }
    std::vector<std::string> args{"curl", "-K", config};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto _ : state) {
        pid_t pid = 0;
        if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) {
            state.SkipWithError("curl cannot be started");
            break;
        }
        int status = 0;
        waitpid(pid, &status, 0);
        // Exiting through a signal counts as a failure, as does a non-zero exit status.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("curl failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * batch);
    std::remove(config.c_str());
}

void BM_start_and_stop(benchmark::State& state) {
    for (auto _ : state) {
        // The timed work includes constructing and destroying the service, as well as start and
        // stop.
        local_service::service svc;
        local_service::service_options options;
        options.seed_file = VELTRA_DEFAULT_SEED;
        if (!svc.start(options)) {
            state.SkipWithError("start failed");
            break;
        }
        svc.stop();
    }
}

}  // namespace

// Each benchmark is registered with one thread and with four threads. Real time is measured,
// because CPU time misses the time spent waiting on the network.
BENCHMARK(BM_listing_new_connection)->Threads(1)->Threads(4)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_listing_keep_alive)->Threads(1)->Threads(4)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_curl_tool_listing)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_start_and_stop)->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char** argv) {
    // curl_global_init runs before any thread uses curl, and the cleanup runs after all benchmarks
    // have finished.
    curl_global_init(CURL_GLOBAL_ALL);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    curl_global_cleanup();
    return 0;
}
