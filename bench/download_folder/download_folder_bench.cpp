// check_download_folder, as each file of a folder download calls it, on a
// download folder 20 levels deep whose folders are, as with a desktop's umask
// of 002, mostly writable for the user's own group: 15 of the 20.
#include "runtime/download_folder.h"

#include "temp_folder.h"

#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

void BM_check_download_folder(benchmark::State& state) {
    test_support::temp_folder t;
    if (t.path.empty()) {
        state.SkipWithError("no temporary folder");
        return;
    }
    std::string folder = t.path;
    for (int level = 0; level < 20; ++level) {
        folder += "/level" + std::to_string(level);
        if (::mkdir(folder.c_str(), 0700) != 0 ||
            ::chmod(folder.c_str(), level % 4 == 3 ? 0755 : 0775) != 0) {
            state.SkipWithError("the folders could not be made");
            return;
        }
    }
    if (check_download_folder(folder, folder) != download_folder_trust::trusted) {
        state.SkipWithError("the folder is not judged safe: the whole chain would not be judged");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(check_download_folder(folder, folder));
}
BENCHMARK(BM_check_download_folder)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
