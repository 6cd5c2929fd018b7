// check_download_folder, as each file of a folder download calls it, on a
// download folder 20 levels deep whose folders are, as with a desktop's umask
// of 002, mostly writable for the user's own group: 15 of the 20. Checked
// over and over, once after the window was idle for 4 s, as a download
// started a while after the last one checks it, and once as the members of
// the groups a directory service keeps have lived their time.
#include "runtime/download_folder.h"

#include "temp_folder.h"
#include "wait.h"

#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

namespace {

// The chain of folders in t, checked once; empty (the benchmark skipped) when
// it cannot be made or is not judged safe.
std::string judged_chain(benchmark::State& state, const test_support::temp_folder& t) {
    if (t.path.empty()) {
        state.SkipWithError("no temporary folder");
        return {};
    }
    std::string folder = t.path;
    for (int level = 0; level < 20; ++level) {
        folder += "/level" + std::to_string(level);
        if (::mkdir(folder.c_str(), 0700) != 0 ||
            ::chmod(folder.c_str(), level % 4 == 3 ? 0755 : 0775) != 0) {
            state.SkipWithError("the folders could not be made");
            return {};
        }
    }
    if (check_download_folder(folder, folder) != download_folder_trust::trusted) {
        state.SkipWithError("the folder is not judged safe: the whole chain would not be judged");
        return {};
    }
    return folder;
}

void BM_check_download_folder(benchmark::State& state) {
    test_support::temp_folder t;
    const std::string folder = judged_chain(state, t);
    if (folder.empty()) return;
    for (auto _ : state) benchmark::DoNotOptimize(check_download_folder(folder, folder));
}
BENCHMARK(BM_check_download_folder)->Unit(benchmark::kMicrosecond);

void BM_check_after_idle(benchmark::State& state) {
    // One chain for every repetition: a download folder is there long before
    // the check.
    static const test_support::temp_folder t;
    static const std::string folder = judged_chain(state, t);
    if (folder.empty()) {
        state.SkipWithError("no chain of folders to check");
        return;
    }
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::seconds(4));
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(check_download_folder(folder, folder));
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}
// One check a repetition; the median of five, as a check the machine's other
// work happens to meet weighs on a mean of so few.
BENCHMARK(BM_check_after_idle)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);

// The check made as the members the memo judged by have lived their time,
// on a machine whose users and groups a directory service supplies too (the
// system's files, said to be so): the memo and the members' cache are the
// system's kinds, with a clock the benchmark moves on by their lifetime
// before each check, and whose re-read of the members ends before the next.
void BM_check_at_directory_lifetime_end(benchmark::State& state) {
    static const test_support::temp_folder t;
    static const std::string folder = judged_chain(state, t);
    if (folder.empty()) {
        state.SkipWithError("no chain of folders to check");
        return;
    }
    auto now = std::chrono::steady_clock::now();
    platform::group_members_cache groups(
        platform::read_group_members,
        [] {
            platform::database_state s =
                platform::read_database_state({"/etc/passwd", "/etc/group"}, "/etc/nsswitch.conf");
            s.directory = true;
            return s;
        },
        [&] { return now; });
    user_facts users = system_user_facts();
    users.group_members = [&](gid_t gid) { return groups.members(gid); };
    download_folder_memo memo(users, [&] { return groups.state(); });
    if (memo.check(folder, folder) != download_folder_trust::trusted) {
        state.SkipWithError("the folder is not judged safe");
        return;
    }
    for (auto _ : state) {
        now += platform::directory_lifetime;
        const std::uint64_t refreshed = groups.refreshes();
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(memo.check(folder, folder));
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (!test_support::eventually([&] { return groups.refreshes() > refreshed; })) {
            state.SkipWithError("the members were not read again");
            return;
        }
    }
}
// As the check after idle: one a repetition, the median of five.
BENCHMARK(BM_check_at_directory_lifetime_end)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
