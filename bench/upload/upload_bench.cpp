// Uploading one file to tools/local_service through single_upload_task, with
// its hashes given beforehand and the highest limit, so that every block has
// the capped size, against curl posting the same bytes as one block to the
// same endpoint with the same headers; and the task's hashing of a large file
// (paced whole-file digest plus the sampled one).
//
//   upload_bench <file> <md5 of the file> [runs]
//
// Prints "block_cap <bytes>", "upload_ms <median>", "curl_ms <median>" and
// "hash_ms <time>".
#include "../support/measure.h"
#include "messages/orlo_core.h"
#include "transfer/single_upload_task.h"

#include "local_service_session.h"

#include "runtime/json_helpers.h"
#include "runtime/md5.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

// posix_spawnp below receives this environment, so curl runs with the same variables as the bench.
extern char** environ;

namespace {

using clock_type = std::chrono::steady_clock;

class bench_owner : public upload_task_owner {
public:
    explicit bench_owner(local_service_session& s) : session(s) {}
    uint32_t per_task_speed_limit() const override { return 0; }
    // Only messages addressed to orlo_core reach the local session; any other target gets an empty
    // object. The session's answer is wrapped as the reply's "param", the shape the task reads
    // from a routed reply.
    std::string send_and_wait(const Json::Value& message, const std::string& target) override {
        if (target != orlo_core_msg::routing_name) return "{}";
        Json::Value reply;
        reply["param"] = session.forward(message["msg"].asString(), message["param"]);
        return json_write_compact(reply);
    }

private:
    local_service_session& session;
};

// Spawns argv[0], found through PATH, and waits for it to finish. Returns its exit status, or -1
// if the spawn failed or the child did not exit normally, for example when a signal killed it.
int run(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    // posix_spawnp takes non-const pointers. The strings stay alive because argv is borrowed for
    // the whole call.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: upload_bench <file> <md5> [runs]\n");
        return 2;
    }
    const std::string path = argv[1];
    const std::string digest = argv[2];
    // Runs default to 3. A non-numeric or negative count reads as at most 0 and is raised to 1.
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    const auto size = static_cast<int64_t>(std::filesystem::file_size(path));
    const std::string work = std::filesystem::path(path).parent_path().string();
    local_service_session session(work);
    bench_owner owner(session);
    // The sampled digest is computed once, before any timing, and both the task and the curl path
    // reuse it.
    const std::string sampled = md5_file_path_sampled(path);
    std::string root;
    // The root is the item with an empty parentId. If several match, the last one wins; if none
    // does, root stays empty.
    for (const auto& it : session.tree_items()) {
        if (it["parentId"].asString().empty()) root = it["resourceId"].asString();
    }

    std::vector<double> ours, theirs;
    for (int i = 0; i < runs; ++i) {
        {
            // The inner scope destroys the task before the curl side starts, so its threads do not
            // overlap the curl timing.
            single_upload_task task(owner);
            task.set_res_id("bench" + std::to_string(i));
            task.set_local_path(path);
            task.set_parent_id(root);
            task.set_name("ours_" + std::to_string(i) + ".bin");
            task.set_size(size);
            task.set_hash(digest);
            task.set_sample_hash(sampled);
            // 0xFFFFFFFF is the highest value the setter takes, and the header above relies on it
            // to give every block the capped size.
            task.set_max_upload_speed(0xFFFFFFFFu);
            const auto start = clock_type::now();
            task.start();
            // The task is polled every 2 ms, so each measured time may be up to about 2 ms late.
            while (task.status() != "finish" && task.status() != "error") {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            ours.push_back(ms_since(start));
            if (task.status() != "finish") {
                std::fprintf(stderr, "upload failed: %s\n", task.error_message().c_str());
                return 1;
            }
        }
        {
            // The same pre-upload, then curl posts the file as one block with
            // the task's header lines: what the task sent before blocks were capped.
            const auto start = clock_type::now();
            // The pre-upload call falls inside the timed span, so curl pays for the same service
            // round trips as the task.
            Json::Value param;
            param["res_remote_path"] = root;
            param["res_name"] = "curl_" + std::to_string(i) + ".bin";
            param["res_size"] = static_cast<double>(size);
            const Json::Value ticket = session.forward(orlo_core_msg::pre_upload_large_file, param)["data"];
            const std::string reply_file = work + "/curl_reply.json";
            // -T sends the file as the request body. The empty "Expect:" header stops curl from
            // waiting for a 100-continue answer, and -sS hides progress while still reporting
            // errors.
            const std::vector<std::string> curl{"curl",
                                                "-sS",
                                                "-o",
                                                reply_file,
                                                "--cacert",
                                                settings().ca_file,
                                                "-X",
                                                "POST",
                                                "-T",
                                                path,
                                                "-H",
                                                "appId:" + ticket["appId"].asString(),
                                                "-H",
                                                "userId:" + std::to_string(ticket["userId"].asInt64()),
                                                "-H",
                                                "offset:0",
                                                "-H",
                                                "len:" + std::to_string(size),
                                                "-H",
                                                "token:" + ticket["token"].asString(),
                                                "-H",
                                                "serialNumber:" + ticket["serialNumber"].asString(),
                                                "-H",
                                                "hash:" + digest,
                                                "-H",
                                                "Content-Type:application/octet-stream",
                                                "-H",
                                                "Expect:",
                                                ticket["uploadUrl"].asString()};
            // rc is checked only after upload_complete, so a failed post still reaches the service
            // before the run aborts.
            const int rc = run(curl);
            std::ifstream in(reply_file);
            std::stringstream text;
            text << in.rdbuf();
            const Json::Value answer = json_parse(text.str());
            Json::Value done;
            done["parent_id"] = root;
            done["file_name"] = param["res_name"];
            done["file_uid"] = ticket["fileUid"];
            done["file_sid"] = ticket["fileSid"];
            done["file_size"] = static_cast<double>(size);
            // finishedFlag from curl's reply becomes the server code. It is null when the reply
            // file is missing or cannot be read.
            done["server_code"] = answer["finishedFlag"];
            done["res_hash"] = digest;
            done["res_sample_hash"] = sampled;
            const std::string code = session.forward(orlo_core_msg::upload_complete, done)["code"].asString();
            theirs.push_back(ms_since(start));
            // "10200" is the service's success code, the same value as k_code_success.
            if (rc != 0 || code != "10200") {
                std::fprintf(stderr, "curl upload failed: %d %s\n", rc, code.c_str());
                return 1;
            }
        }
    }
    std::printf("block_cap %llu\n", static_cast<unsigned long long>(single_upload_task::block_cap));
    // Each figure is the median over all runs; a failed run returns before anything is printed.
    std::printf("upload_ms %.1f\ncurl_ms %.1f\n", median(ours), median(theirs));

    // The hashing an upload task does for a file above 10 MiB, before its instant upload.
    const auto start = clock_type::now();
    // The whole-file digest is checked against the md5 given on the command line. The sampled
    // digest is only checked to be non-empty.
    const std::string whole = md5_file_path(path);
    const std::string sample = md5_file_path_sampled(path);
    const double hash_ms = ms_since(start);
    if (whole != digest || sample.empty()) {
        std::fprintf(stderr, "the task's digest differs from md5sum\n");
        return 1;
    }
    std::printf("hash_ms %.1f\n", hash_ms);
    return 0;
}
