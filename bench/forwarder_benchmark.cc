// Copyright 2026 The ORVELT Authors.
//
// Wall-clock time of the real orvelt.so forwarding one 250-reading accelerometer event (three
// batches) through the trivial runtime. Instruction counts, which do not vary from run to run,
// come from count_instructions.sh; this is the secondary, timed view.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_nanoapp.h"
#include "trivial_chre.h"
#include "workload.h"

namespace {

const chreNslNanoappInfo *nanoapp() {
  static const chreNslNanoappInfo *const app = [] {
    std::string error;
    return orvelt::bench::loadNanoapp(orvelt::bench::nanoappPath(), &error);
  }();
  return app;
}

void BM_Forward250Readings(benchmark::State &state) {
  const chreNslNanoappInfo *app = nanoapp();
  if (app == nullptr) {
    state.SkipWithError("cannot load the nanoapp");
    return;
  }
  const workload_event event = workload_sensor_event(WORKLOAD_THREE_AXIS, 250);
  const uint32_t sendsBefore = trivialChreSends();
  for (auto _ : state) {
    app->entryPoints.handleEvent(0, event.type, event.data);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 250);
  // Batches per event: 3 (100, 100 and 50).
  state.counters["batches"] = benchmark::Counter(
      static_cast<double>(trivialChreSends() - sendsBefore), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_Forward250Readings);

}  // namespace

BENCHMARK_MAIN();
