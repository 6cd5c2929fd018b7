// The file list's re-sort of 10,000 loaded rows for each sort type, against
// copying the same records and sorting them by plain byte order of the name.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

#include "main/file_list_sort.h"

namespace {

// The 10,000 rows are built once, on the first call, and shared by every benchmark. A fixed seed
// of 19 gives every run the same rows. Every tenth row is a folder and has no ".jpg". Only rows 0
// to 2 have dir_type "1". Names come from six stems and a number below 5000, so equal names
// repeat. Sizes stay below 4,000,000,000. Times fall in years 2010 to 2024, with days limited to 1
// to 28.
const std::vector<resource_item>& rows() {
    static const std::vector<resource_item> all = [] {
        std::mt19937 gen(19);
        auto rng = [&gen] { return static_cast<unsigned>(gen()); };
        const char* stems[] = {"照片_", "Report ", "会议纪要", "IMG_", "backup-v", "文件夹"};
        std::vector<resource_item> out(10000);
        for (size_t i = 0; i < out.size(); ++i) {
            auto& r = out[i];
            r.res_id = std::to_string(i);
            bool folder = i % 10 == 0;
            r.res_type = folder ? "folder" : "file";
            r.dir_type = i < 3 ? "1" : "0";
            r.res_name =
                std::string(stems[rng() % 6]) + std::to_string(rng() % 5000) + (folder ? "" : ".jpg");
            r.res_size = static_cast<int64_t>(rng() % 4000000000u);
            char time[32];
            std::snprintf(time, sizeof time, "20%02u-%02u-%02u %02u:%02u:%02u", 10 + rng() % 15,
                          1 + rng() % 12, 1 + rng() % 28, rng() % 24, rng() % 60, rng() % 60);
            r.res_update_time = time;
        }
        return out;
    }();
    return all;
}

void BM_resort_10000_rows(benchmark::State& state) {
    // The argument comes from DenseRange(0, 5), so each sort type is timed in a run of its own.
    int sort_type = static_cast<int>(state.range(0));
    // The first timed iteration of the first run also pays for building rows().
    for (auto _ : state) benchmark::DoNotOptimize(resort_file_items(rows(), sort_type, 0));
}
BENCHMARK(BM_resort_10000_rows)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

void BM_reference_byte_order_sort(benchmark::State& state) {
    for (auto _ : state) {
        // The copy is timed along with the sort, so the reference includes duplicating all 10,000
        // records. stable_sort keeps rows with equal names in their generated order.
        auto copy = rows();
        std::stable_sort(copy.begin(), copy.end(), [](const resource_item& a, const resource_item& b) {
            return a.res_name < b.res_name;
        });
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_reference_byte_order_sort)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
