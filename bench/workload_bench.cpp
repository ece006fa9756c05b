// A program's whole run on one photograph (bench/workload.h): a 6000 x 4000
// JPEG loaded, 100 pixels cropped off every side, reduced to 1500 x 1000
// with Lanczos3 and saved at quality 75. tools/workload_peers.sh times the
// same run against libvips in one process (tools/peers/workload_peer.cpp).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "bench/bench_support.h"
#include "bench/workload.h"

namespace {

using namespace pixoran;

void BM_LoadCropReduceSave(benchmark::State& state) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path();
  const std::string in = dir / "pxworkload_in.jpg", out = dir / "pxworkload_out.jpg";
  if (!bench::MakeWorkloadJpeg(in, 6000, 4000)) {
    state.SkipWithError("cannot write the input");
    return;
  }
  for (auto _ : state)
    if (!bench::RunWorkload(in, out)) {
      state.SkipWithError("the workload failed");
      break;
    }
  std::filesystem::remove(in);
  std::filesystem::remove(out);
}
BENCHMARK(BM_LoadCropReduceSave)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
