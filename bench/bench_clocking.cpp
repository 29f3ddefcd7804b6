// Clocking: one full Si5346 plan of a line-rate change (mode 1, 25.78125 Gbit/s), one
// Decimal division, and for scale the register traffic such a change costs on loopback:
// one register exchange with the simulator, and the 756 exchanges that write a planned
// image of 378 entries through the chip address / data registers 262 and 263.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "clocking/si5346.h"
#include "link/hw_layer.h"
#include "sim/instrument.h"
#include "sim/server.h"

namespace {

using bertkit::Decimal;
using bertkit::SI5346_API;

// The output frequency of a direct line-rate change: rate / 82.5 above 17.5 Gbit/s.
double output_mhz(double rate) { return std::round(rate / 82.5 * 1e9) / 1e6; }

void BM_PlanLineRate(benchmark::State& state) {
  SI5346_API planner;
  const double f = output_mhz(25.78125);
  for (auto _ : state) {
    double a_in = 156.25, f_a = f, b_in = 156.25, f_b = f;
    auto result = planner.PlanFrequencies(&a_in, &f_a, &b_in, &f_b, SI5346_API::kModeDirect, 5413);
    benchmark::DoNotOptimize(result);
    benchmark::DoNotOptimize(planner.RegisterValues.data());
  }
}
BENCHMARK(BM_PlanLineRate);

void BM_DecimalDivision(benchmark::State& state) {
  Decimal v(1250), pfd = Decimal(156.25) / Decimal(79);
  for (auto _ : state) {
    benchmark::DoNotOptimize(v);
    benchmark::DoNotOptimize(pfd);
    Decimal x = v / pfd;
    benchmark::DoNotOptimize(x);
  }
}
BENCHMARK(BM_DecimalDivision);

// A simulated instrument on a loopback address, and one session to it.
struct Loopback {
  std::unique_ptr<bertsim::Server> server;
  bertkit::HwLayer hw;
  bool ready = false;

  Loopback() {
    server = std::make_unique<bertsim::Server>(bertsim::make_instrument());
    for (int last = 1; last < 60 && !ready; ++last) {
      const std::string address = last == 1 ? "127.0.0.1" : "127.66.53." + std::to_string(last);
      if (server->start(address, bertsim::kDefaultPort)) ready = hw.OpenSession(address.c_str(), bertsim::kDefaultPort);
    }
  }
  ~Loopback() {
    hw.CloseSession();
    server->stop();
  }
};

void BM_LoopbackRegisterExchange(benchmark::State& state) {
  Loopback link;
  if (!link.ready) {
    state.SkipWithError("no loopback address to serve on");
    return;
  }
  uint16_t value = 0;
  int n = 0;
  for (auto _ : state) {
    if (!link.hw.RegisterTransaction(0, 0, 20, &value)) state.SkipWithError("exchange failed");
    benchmark::DoNotOptimize(value);
    if (++n % 4096 == 0) link.server->clear_log();  // the frame log would grow without end
  }
}
BENCHMARK(BM_LoopbackRegisterExchange);

void BM_LoopbackImageWrite(benchmark::State& state) {
  Loopback link;
  if (!link.ready) {
    state.SkipWithError("no loopback address to serve on");
    return;
  }
  SI5346_API planner;
  double a_in = 156.25, f_a = 312.5, b_in = 156.25, f_b = 312.5;
  if (!planner.PlanFrequencies(&a_in, &f_a, &b_in, &f_b, SI5346_API::kModeDirect, 5413)) {
    state.SkipWithError("plan failed");
    return;
  }
  for (auto _ : state) {
    for (std::size_t i = 0; i < planner.RegisterAddresses.size(); ++i) {
      uint16_t address = planner.RegisterAddresses[i], value = planner.RegisterValues[i];
      link.hw.RegisterTransaction(1, 0, 262, &address);
      link.hw.RegisterTransaction(1, 0, 263, &value);
    }
    link.server->clear_log();
  }
}
BENCHMARK(BM_LoopbackImageWrite)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
