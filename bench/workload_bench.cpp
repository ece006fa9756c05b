// A program's whole run on one photograph (bench/workload.h): a 6000 x 4000
// JPEG loaded, 100 pixels cropped off every side, reduced to 1500 x 1000
// with Lanczos3 and saved at quality 75. tools/workload_peers.sh times the
// same run against libvips in one process (tools/peers/workload_peer.cpp).
//
//   workload_bench --make-jpeg=FILE   writes the input: the benchmarks'
//                                     picture at quality 90
//   workload_bench --run IN OUT       runs the workload once
//   workload_bench [benchmark flags]  times it on a file of its own
#include <benchmark/benchmark.h>

#include <cstring>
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

int main(int argc, char** argv) {
  constexpr const char* kMakeFlag = "--make-jpeg=";
  if (argc == 2 && std::strncmp(argv[1], kMakeFlag, std::strlen(kMakeFlag)) == 0)
    return bench::MakeWorkloadJpeg(argv[1] + std::strlen(kMakeFlag), 6000, 4000) ? 0 : 1;
  if (argc == 4 && std::strcmp(argv[1], "--run") == 0) return bench::RunWorkload(argv[2], argv[3]) ? 0 : 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
