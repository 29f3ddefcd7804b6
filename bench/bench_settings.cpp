// The settings operations beside the bare exchanges they need, on one loopback connection
// to the simulator, measured side by side in one run (pauses switched off, as the
// instrument's settling waits are not the library's cost).
//
// Each benchmark alternates batches of the operation and of the same number of plain
// register exchanges (HwLayer::RegisterTransaction, or 128-byte memory-block reads for
// the calibration load); the counter `ratio` is operation time / exchange time.
//   OutputLevel: 16 status-item writes + the revision read + the level write = 18
//   PMSJAmplitude (calibrated): 16 + 16 status-item exchanges + the code write = 33
//   LoadCalibrationValue (4 channels): 4 memory-block reads
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "bench/support.h"
#include "device/device.h"
#include "sim/firmware/instrument.h"
#include "sim/wire/server.h"

namespace {

using Clock = std::chrono::steady_clock;

const bool kNoPause = [] { return ::setenv("BERTKIT_NO_PAUSE", "1", 1) == 0; }();

struct Bench {
  std::unique_ptr<bertsim::Server> server;
  bertkit::DODodi_VAZ device;
  bool ready = false;
  explicit Bench(uint16_t board) {
    server = std::make_unique<bertsim::Server>(bertsim::make_instrument(bertsim::profile_for(board)));
    server->keep_log(false);
    const std::string address = bench::serve_on_loopback(*server, "127.66.55.");
    ready = !address.empty() && device.Connect(address) == 1;
  }
  ~Bench() {
    device.Disconnect();
    server->stop();
  }
};

void side_by_side(benchmark::State& state, Bench& b, int exchanges, bool blocks,
                  const std::function<void()>& operation) {
  if (!kNoPause || !b.ready) {
    state.SkipWithError("no loopback address to serve on");
    return;
  }
  Clock::duration bare{}, op{};
  uint8_t area[128];
  for (auto _ : state) {
    auto t0 = Clock::now();
    for (int i = 0; i < exchanges; ++i) {
      b.device.Hw.begin_call();
      uint16_t v = 0;
      const bool ok = blocks ? b.device.Hw.ReadMemoryBlock(0, 768, area)
                             : b.device.Hw.RegisterTransaction(0, 0, 20, &v);
      if (!ok) state.SkipWithError("exchange failed");
    }
    auto t1 = Clock::now();
    b.device.Hw.begin_call();
    operation();
    auto t2 = Clock::now();
    bare += t1 - t0;
    op += t2 - t1;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["exchanges"] = exchanges;
  state.counters["bare_us"] = std::chrono::duration<double, std::micro>(bare).count() / n;
  state.counters["operation_us"] = std::chrono::duration<double, std::micro>(op).count() / n;
  state.counters["ratio"] = std::chrono::duration<double>(op).count() / std::chrono::duration<double>(bare).count();
}

void BM_OutputLevel(benchmark::State& state) {
  Bench b(5163);
  side_by_side(state, b, 18, false, [&] { b.device.OutputLevel(1, 480); });
}
BENCHMARK(BM_OutputLevel)->Unit(benchmark::kMicrosecond);

void BM_CalibratedSjAmplitude(benchmark::State& state) {
  Bench b(5452);
  double pairs[20];
  b.device.Hw.begin_call();
  if (b.ready && b.device.OptimizedSJ(1, pairs) != 2) state.SkipWithError("no SJ calibration");
  side_by_side(state, b, 33, false, [&] { b.device.PMSJAmplitude(1, 12.5); });
}
BENCHMARK(BM_CalibratedSjAmplitude)->Unit(benchmark::kMicrosecond);

void BM_LoadCalibration(benchmark::State& state) {
  Bench b(5163);
  side_by_side(state, b, 4, true, [&] { b.device.LoadCalibrationValue(); });
}
BENCHMARK(BM_LoadCalibration)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
