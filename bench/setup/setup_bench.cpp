// The installer's two heavy steps on the real product: packing the product
// folder into the payload archive, and extracting the payload (verified) into
// an install folder. VELTRA_PACKAGE_DIR names the folder package.sh made.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "setup/file_helpers.h"
#include "setup/payload.h"
#include "setup/zip_utils.h"

namespace {

std::string package_dir() {
    const char* dir = std::getenv("VELTRA_PACKAGE_DIR");
    return dir ? dir : "build/default/package";
}

std::string temp_folder() {
    char pattern[] = "/tmp/veltra_setup_bench_XXXXXX";
    return ::mkdtemp(pattern) ? std::string(pattern) : std::string();
}

void BM_compress_product(benchmark::State& state) {
    const std::string out = temp_folder();
    for (auto _ : state) {
        if (ZipUtils::CompressDirToZip(package_dir() + "/product/", "File.zip", out) != 0)
            state.SkipWithError("packing failed");
    }
    ForceDeleteDirectory(out);
}
BENCHMARK(BM_compress_product)->Unit(benchmark::kMillisecond);

void BM_verify_and_extract_payload(benchmark::State& state) {
    auto package = setup::program_payload::open(package_dir() + "/Veltra_Cloudsetup");
    if (!package) {
        state.SkipWithError("no package; run scripts/package.sh");
        return;
    }
    const std::string root = temp_folder();
    for (auto _ : state) {
        auto archive = package->resource("ZIPRES", 104);  // the checksum is part of every install
        if (!archive || ExtractMemZipToDir(archive->data(), archive->size(), root + "/Veltra_Cloud/") != 0)
            state.SkipWithError("extraction failed");
        state.PauseTiming();
        ForceDeleteDirectory(root + "/Veltra_Cloud");
        state.ResumeTiming();
    }
    ForceDeleteDirectory(root);
}
BENCHMARK(BM_verify_and_extract_payload)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
