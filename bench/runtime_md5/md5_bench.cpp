// MD5 digests of the file named by VELTRA_MD5_FILE: whole file in memory,
// whole file in 4 MiB pieces without the pacing, and the sampled digest.
#include "runtime/md5.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

namespace {

// An unset variable yields an empty path. That path is handed to the digest unchanged, so run only
// sees the problem through the returned text.
std::string bench_file() {
    const char* path = std::getenv("VELTRA_MD5_FILE");
    return path ? path : "";
}

// Each iteration digests the whole file again. The first result that is not 32 characters ends the
// benchmark with an error, so failed reads are never timed as if they were digests. DoNotOptimize
// keeps the unused result from being dropped.
template <typename Digest>
void run(benchmark::State& state, Digest digest) {
    const std::string path = bench_file();
    for (auto _ : state) {
        const std::string hex = digest(path);
        if (hex.size() != 32) {
            state.SkipWithError("no digest: set VELTRA_MD5_FILE to a readable file");
            break;
        }
        benchmark::DoNotOptimize(hex);
    }
}

void md5_file_path_in_memory_bench(benchmark::State& state) {
    run(state, [](const std::string& p) { return md5_file_path_in_memory(p); });
}
void md5_file_path_unpaced_bench(benchmark::State& state) {
    // The false argument is the only difference from a normal md5_file_path call.
    run(state, [](const std::string& p) { return md5_file_path(p, false); });
}
void md5_file_path_sampled_bench(benchmark::State& state) {
    run(state, [](const std::string& p) { return md5_file_path_sampled(p); });
}

}  // namespace

// Real time is reported, so waits for the file's reads count, not just processor time.
BENCHMARK(md5_file_path_in_memory_bench)
    ->Name("md5_file_path_in_memory")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(md5_file_path_unpaced_bench)
    ->Name("md5_file_path_unpaced")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(md5_file_path_sampled_bench)
    ->Name("md5_file_path_sampled")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
