// A folder of 5,000 files queued by the task manager into lists that hold
// 10,000 paused downloads (the manager's held tasks and the main window's rows
// of them), against the same folder queued into empty lists. Queueing a
// folder should cost the same however many tasks the lists hold.
//
// The real manager runs on the router; "orlo_core" is a stand-in that answers
// the folder's listing pages (50 files each) from memory, "main_window" a
// queue that nobody reads, and no task runs (the scheduler does not run). The
// figure is the process's CPU time from the insert request to its reply: the
// manager waits for each listing page by polling, so its wall time is mostly
// sleep. The rounds alternate the two cases, each on a new manager, so that a
// load that changes during the run weighs on both alike. Prints the medians as
// "name value" lines: empty_cpu_ms, listed_cpu_ms (and the wall times).
#include "../../tests/client/transfer/router_fakes.h"
#include "../support/measure.h"
#include "messages/main_window.h"
#include "messages/orlo_core.h"
#include "messages/transmission_tasks_manager.h"
#include "runtime/held_files.h"
#include "runtime/json_helpers.h"
#include "transfer/transmission_tasks_manager.h"

#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int folder_files = 5000;
constexpr int listed_tasks = 10000;
constexpr int page_size = 50;

double cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

std::string file_name(int i) {
    return "file " + std::to_string(i) + ".bin";
}

// A page of the remote folder "new": files n0 ... n4999.
std::optional<Json::Value> listing(const Json::Value& m) {
    if (json_get_string(m, "msg") != orlo_core_msg::enum_remote_files) return std::nullopt;
    const int page = static_cast<int>(m["param"]["page"].asUInt());
    Json::Value items(Json::arrayValue);
    for (int i = (page - 1) * page_size; i < page * page_size && i < folder_files; ++i) {
        Json::Value item;
        item["resourceType"] = 2;
        item["resourceId"] = "n" + std::to_string(i);
        item["name"] = file_name(i);
        item["size"] = 100000000;
        item["extName"] = "bin";
        item["parentId"] = "new";
        items.append(item);
    }
    Json::Value data;
    data["totalPageCount"] = (folder_files + page_size - 1) / page_size;
    data["totalCount"] = folder_files;
    data["data"] = items;
    Json::Value reply;
    reply["msg"] = orlo_core_msg::enum_remote_files_response;
    reply["param"] = ok(data);
    return reply;
}

bool control(const std::string& word, const Json::Value& downloads) {
    Json::Value request;
    request["msg"] = transmission_tasks_manager_msg::control_transmission_tasks;
    request["param"]["control"] = word;
    request["param"]["downloads"] = downloads;
    std::string reply;
    return send_and_wait(request, reply, transmission_tasks_manager_msg::routing_name) &&
           json_get_string(json_parse(reply), "msg") ==
               transmission_tasks_manager_msg::control_transmission_tasks_response;
}

struct figure {
    double cpu_ms = -1;
    double wall_ms = -1;
};

// One round: a new manager, with listed_tasks paused downloads and their rows
// when `listed`, then the folder queued and timed.
figure round_of(bool listed, const std::string& root, routed_queue& window) {
    transmission_tasks_manager::options o;
    o.run_scheduler = false;
    transmission_tasks_manager manager(o);
    Json::Value option;
    option["msg"] = transmission_tasks_manager_msg::set_option;
    option["param"]["max_download_task_count"] = folder_files + listed_tasks;
    std::string reply;
    if (!send_and_wait(option, reply, transmission_tasks_manager_msg::routing_name)) return {};

    held_files& rows = download_row_files();
    const int owner = 0;
    std::shared_ptr<void> release_rows(nullptr, [&](void*) { rows.release_all(&owner); });
    if (listed) {
        Json::Value old(Json::arrayValue);
        for (int i = 0; i < listed_tasks; ++i) {
            Json::Value e;
            e["res_id"] = "o" + std::to_string(i);
            e["res_name"] = file_name(i);
            e["res_type"] = "file";
            e["res_size"] = 100000000;
            e["res_local_path"] = root + "/old";
            old.append(e);
            rows.hold(&owner, e["res_id"].asString(), root + "/old/" + file_name(i));
        }
        if (!control("insert", old) || !control("pause_all", old)) return {};
        if (manager.held_ids("download").size() != static_cast<std::size_t>(listed_tasks)) return {};
    }
    window.drain();

    Json::Value folder(Json::arrayValue);
    Json::Value e;
    e["res_id"] = "new";
    e["res_name"] = "new";
    e["res_type"] = "folder";
    e["res_local_path"] = root;
    folder.append(e);
    const auto wall_start = std::chrono::steady_clock::now();
    const double cpu_start = cpu_ms();
    if (!control("insert", folder)) return {};
    figure f;
    f.cpu_ms = cpu_ms() - cpu_start;
    f.wall_ms = ms_since(wall_start);
    const std::size_t queued = manager.waiting_ids("download").size();
    window.drain();
    if (queued != static_cast<std::size_t>(folder_files)) return {};
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = std::max(1, std::atoi(argc > 1 ? argv[1] : "5"));
    char pattern[] = "/tmp/veltra_folder_queue_bench_XXXXXX";
    const char* made = mkdtemp(pattern);
    if (!made) return 1;
    const std::string root = made;
    // The insert waits for 100 listing pages, polled every 50 ms.
    set_sync_wait_limit(std::chrono::minutes(5));
    scripted_component core(orlo_core_msg::routing_name, listing);
    routed_queue window(main_window_msg::routing_name);

    std::vector<double> empty_cpu, listed_cpu, empty_wall, listed_wall;
    for (int r = 0; r < rounds; ++r) {
        for (bool listed : {false, true}) {
            const figure f = round_of(listed, root, window);
            if (f.cpu_ms < 0) {
                std::fprintf(stderr, "folder_queue_bench: the folder was not queued whole (%s lists)\n",
                             listed ? "full" : "empty");
                std::filesystem::remove_all(root);
                return 1;
            }
            (listed ? listed_cpu : empty_cpu).push_back(f.cpu_ms);
            (listed ? listed_wall : empty_wall).push_back(f.wall_ms);
        }
    }
    std::printf("empty_cpu_ms %.3f\n", median(empty_cpu));
    std::printf("listed_cpu_ms %.3f\n", median(listed_cpu));
    std::printf("empty_wall_ms %.3f\n", median(empty_wall));
    std::printf("listed_wall_ms %.3f\n", median(listed_wall));
    std::filesystem::remove_all(root);
    return 0;
}
