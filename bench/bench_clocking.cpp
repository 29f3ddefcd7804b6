// Clocking: one full Si5346 plan of a line-rate change (mode 1, 25.78125 Gbit/s), one
// Decimal division, and for scale the register traffic such a change costs on loopback:
// one register exchange with the simulator, and the 756 exchanges that write a planned
// image of 378 entries through the chip address / data registers 262 and 263.
//
// ProfileLoad and PlannerLineRate: the library beside the bare exchanges the operation
// needs, on one loopback connection, alternated in one run. ProfileLoad reads, checks and
// applies a 378-entry profile file (756 exchanges); PlannerLineRate is the whole
// APILineRateConfiguration_5413 at 25.78125 Gbit/s (plan, 756 chip exchanges, the rate
// registers and two status items: 790 exchanges). The bare side replays the very frames
// the operation sent (one send of the 128-byte frame, receives until the 8-byte reply is
// in). Pauses are off (BERTKIT_NO_PAUSE): the 20 ms settle after a profile and the 10 ms
// per status-item byte the instrument needs are not in either figure. `ratio` = library
// time / bare time; `vs_link_ratio` = library time / the same frames sent as register
// transactions of the library's link layer (what the clocking code adds on top of it).
#include <benchmark/benchmark.h>

#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/support.h"
#include "clocking/clock_profile.h"
#include "device/device.h"

#include "clocking/si5346.h"
#include "link/hw_layer.h"
#include "sim/firmware/instrument.h"
#include "sim/wire/server.h"

namespace {

using bertkit::Decimal;
using bertkit::SI5346_API;
using bertkit::PlannerOptionsOf;
using bertkit::board_type_row;

// The output frequency of a direct line-rate change: rate / 82.5 above 17.5 Gbit/s.
double output_mhz(double rate) { return std::round(rate / 82.5 * 1e9) / 1e6; }

void BM_PlanLineRate(benchmark::State& state) {
  SI5346_API planner;
  const double f = output_mhz(25.78125);
  for (auto _ : state) {
    double a_in = 156.25, f_a = f, b_in = 156.25, f_b = f;
    auto result = planner.PlanFrequencies(&a_in, &f_a, &b_in, &f_b, SI5346_API::kModeDirect, PlannerOptionsOf(board_type_row(5413)));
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
    const std::string address = bench::serve_on_loopback(*server, "127.66.53.", "127.0.0.1");
    ready = !address.empty() && hw.OpenSession(address.c_str(), bertsim::kDefaultPort);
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
  if (!planner.PlanFrequencies(&a_in, &f_a, &b_in, &f_b, SI5346_API::kModeDirect, PlannerOptionsOf(board_type_row(5413)))) {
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


using Clock = std::chrono::steady_clock;
using Frames = std::vector<std::array<uint8_t, 128>>;

// A simulated board on a loopback address and a device object connected to it.
struct Rig {
  std::unique_ptr<bertsim::Server> server;
  bertkit::DODodi_VAZ* dev = nullptr;
  bool ready = false;
  explicit Rig(uint16_t board) {
    setenv("BERTKIT_NO_PAUSE", "1", 1);
    static bertkit::DODodi_VAZ device;  // like an entry of the device table
    dev = &device;
    server = std::make_unique<bertsim::Server>(bertsim::make_instrument(bertsim::profile_for(board)));
    bertsim::Dialect eight;  // the bare client below takes 8-byte register replies
    bertsim::Dialect::parse("register=8", &eight, nullptr);
    server->set_dialect(eight);
    const std::string address = bench::serve_on_loopback(*server, "127.66.57.");
    ready = !address.empty() && dev->Connect(address) == 1;
  }
  ~Rig() {
    if (ready) dev->Disconnect();
    server->stop();
  }
  // The frames `op` sends.
  template <class F>
  Frames capture(F&& op) {
    server->keep_log(true);
    server->clear_log();
    op();
    Frames out;
    for (const auto& r : server->log()) out.push_back(r.request.bytes);
    server->clear_log();
    server->keep_log(false);
    return out;
  }
};

bool bare_exchanges(int fd, const Frames& frames) {
  uint8_t reply[8];
  for (const auto& f : frames)
    if (!bench::bare_exchange(fd, f.data(), reply, sizeof reply)) return false;
  return true;
}

// The same frames as register transactions of the library's link layer.
bool link_exchanges(bertkit::HwLayer& hw, const Frames& frames) {
  for (const auto& f : frames) {
    const uint16_t word = static_cast<uint16_t>(f[4] | (f[5] << 8));
    uint16_t value = static_cast<uint16_t>(f[6] | (f[7] << 8));
    if (!hw.RegisterTransaction(word >> 15, (word >> 11) & 0xF, word & 0x7FF, &value)) return false;
  }
  return true;
}

template <class F>
void side_by_side(benchmark::State& state, Rig& rig, F&& op) {
  const Frames frames = rig.capture(op);
  Clock::duration bare{}, library{}, link{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    if (!bare_exchanges(rig.dev->Hw.descriptor(), frames)) state.SkipWithError("bare exchange failed");
    auto t1 = Clock::now();
    rig.dev->Hw.begin_call();
    if (op() != 1) state.SkipWithError("the operation failed");
    auto t2 = Clock::now();
    rig.dev->Hw.begin_call();
    if (!link_exchanges(rig.dev->Hw, frames)) state.SkipWithError("link exchange failed");
    auto t3 = Clock::now();
    bare += t1 - t0;
    library += t2 - t1;
    link += t3 - t2;
  }
  state.counters["vs_link_ratio"] =
      std::chrono::duration<double>(library).count() / std::chrono::duration<double>(link).count();
  const double n = static_cast<double>(state.iterations());
  state.counters["exchanges"] = static_cast<double>(frames.size());
  state.counters["bare_ms"] = std::chrono::duration<double, std::milli>(bare).count() / n;
  state.counters["library_ms"] = std::chrono::duration<double, std::milli>(library).count() / n;
  state.counters["ratio"] = std::chrono::duration<double>(library).count() / std::chrono::duration<double>(bare).count();
}

void BM_ProfileLoad(benchmark::State& state) {
  Rig rig(5163);
  if (!rig.ready) return state.SkipWithError("no loopback address to serve on");
  const auto dir = std::filesystem::temp_directory_path() / "bertkit_bench_clk";
  std::filesystem::create_directories(dir);
  SI5346_API planner;
  double a_in = 156.25, f_a = 312.5, b_in = 156.25, f_b = 312.5;
  if (!planner.PlanFrequencies(&a_in, &f_a, &b_in, &f_b, SI5346_API::kModeDirect, PlannerOptionsOf(board_type_row(5413))))
    return state.SkipWithError("plan failed");
  std::ofstream(dir / "25.78125.clk") << bertkit::FormatProfile(planner.RegisterAddresses, planner.RegisterValues);
  rig.dev->ClockDirectory = dir.string() + "/";
  side_by_side(state, rig, [&] { return rig.dev->LoadFullProfile(25.78125); });
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ProfileLoad)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_PlannerLineRate(benchmark::State& state) {
  Rig rig(5413);
  if (!rig.ready) return state.SkipWithError("no loopback address to serve on");
  side_by_side(state, rig, [&] { return rig.dev->LineRateConfiguration_5413(25.78125); });
}
BENCHMARK(BM_PlannerLineRate)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
