// zarvo_benchmarks: Google Benchmark's usual flags, plus --large, which adds the 1 GiB
// data store cases (they need about 3 GiB free in TMPDIR and take a while).
#include <benchmark/benchmark.h>

#include <cstring>

#include "bench/data_store_bench.h"

int main(int argc, char** argv) {
  bool large = false;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--large") == 0) {
      large = true;
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  argv[argc] = nullptr;
  zarvo::bench::registerDataStoreBenchmarks(large);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
