// The dual-Dirac fit beside the acquisition it follows, on one loopback connection to the
// simulator: a 129-point horizontal bathtub and a 255-point vertical one. In one run the
// acquisition (one request, one 1024-byte reply, decoding, shape check, clean-up) and the
// fit front end (shape check, fit, model curve; no traffic) alternate; the counter `ratio`
// is fit time / acquisition time. The Q-scale fit of the same curves is measured alike.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bench/support.h"
#include "device/device.h"
#include "sim/firmware/instrument.h"
#include "sim/physics/link_state.h"
#include "sim/wire/server.h"

namespace {

using Clock = std::chrono::steady_clock;

struct JitteryLink {
  std::unique_ptr<bertsim::Server> server;
  std::string address;
  bool ready = false;
  JitteryLink() {
    auto fw = bertsim::make_instrument();
    {
      std::lock_guard<std::mutex> lock(fw->mutex());
      auto& i = fw->find<bertsim::LinkStateModel>()->at(0).intrinsic;
      i.rj_ps = 1.5;
      i.dj_ps = 4.0;
      i.amplitude_mv = 340.0;  // rails near the ends of the vertical scan: a bathtub
      i.noise_mv = 8.0;
    }
    server = std::make_unique<bertsim::Server>(fw);
    server->keep_log(false);
    address = bench::serve_on_loopback(*server, "127.66.55.");
    ready = !address.empty();
  }
  ~JitteryLink() { server->stop(); }
};

bertkit::DODodi_VAZ& connected_device(const JitteryLink& link) {
  static bertkit::DODodi_VAZ device;  // like an entry of the device table
  if (device.Connect(link.address) == 1) {
    device.SetPRBSPattern(0, 3, 0, 0, 0);
    device.TXEnable(0, 1);
    device.RXEnable(0, 1);
  }
  return device;
}

template <class Acquire, class Fit>
void alternate(benchmark::State& state, Acquire acquire, Fit fit) {
  Clock::duration acquisition{}, fitting{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    if (!acquire()) state.SkipWithError("the acquisition failed");
    auto t1 = Clock::now();
    if (!fit()) state.SkipWithError("the fit failed");
    auto t2 = Clock::now();
    acquisition += t1 - t0;
    fitting += t2 - t1;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["acquisition_us"] =
      std::chrono::duration<double, std::micro>(acquisition).count() / n;
  state.counters["fit_us"] = std::chrono::duration<double, std::micro>(fitting).count() / n;
  state.counters["ratio"] = std::chrono::duration<double>(fitting).count() /
                            std::chrono::duration<double>(acquisition).count();
}

void BM_HorizontalFit(benchmark::State& state) {
  JitteryLink link;
  if (!link.ready) return state.SkipWithError("no loopback address to serve on");
  auto& d = connected_device(link);
  std::vector<double> ps(129), ber(129), x(1024), b(1024);
  alternate(
      state,
      [&] {
        d.Hw.begin_call();
        return d.GetBathTub(0, ps.data(), ber.data()) == 1;
      },
      [&] {
        std::fill(x.begin(), x.end(), 0.0);
        std::fill(b.begin(), b.end(), 0.0);
        std::copy(ps.begin(), ps.end(), x.begin());
        std::copy(ber.begin(), ber.end(), b.begin());
        return d.CalculateBathtubDualDirac(0, x.data(), b.data());
      });
  d.Disconnect();
}
BENCHMARK(BM_HorizontalFit)->Unit(benchmark::kMicrosecond);

// The Q-scale fit of the raw bathtub (every point with its bits) beside the same acquisition.
void BM_HorizontalQScaleFit(benchmark::State& state) {
  JitteryLink link;
  if (!link.ready) return state.SkipWithError("no loopback address to serve on");
  auto& d = connected_device(link);
  std::vector<double> ps(129), ber(129);
  bertkit::QScaleFit fit;
  alternate(
      state,
      [&] {
        d.Hw.begin_call();
        return d.GetBathTub(0, ps.data(), ber.data()) == 1;
      },
      [&] { return d.FitStoredBathtub(0, false, bertkit::QScaleOptions{}, &fit); });
  // An instrument compares the bits of every point at the line rate: the simulator answers
  // at once, a board takes this long (`dwell_s`); `ratio_to_dwell` is the fit against it.
  std::vector<double> bits(129);
  const int n = d.RawBathtub(0, nullptr, nullptr, nullptr, bits.data(), 129);
  double total = 0.0;
  for (int i = 0; i < n; ++i) total += bits[static_cast<std::size_t>(i)];
  const double dwell_s = total / (d.ChannelLineRate[0] * 1e9);
  state.counters["dwell_s"] = dwell_s;
  state.counters["ratio_to_dwell"] = state.counters["fit_us"] * 1e-6 / dwell_s;
  d.Disconnect();
}
BENCHMARK(BM_HorizontalQScaleFit)->Unit(benchmark::kMicrosecond);

void BM_VerticalQScaleFit(benchmark::State& state) {
  JitteryLink link;
  if (!link.ready) return state.SkipWithError("no loopback address to serve on");
  auto& d = connected_device(link);
  std::vector<double> mv(1024), ber(1024);
  bertkit::QScaleFit fit;
  alternate(
      state,
      [&] {
        d.Hw.begin_call();
        return d.GetVBathTub(0, 64, mv.data(), ber.data()) == 1;
      },
      [&] { return d.FitStoredBathtub(0, true, bertkit::QScaleOptions{}, &fit); });
  d.Disconnect();
}
BENCHMARK(BM_VerticalQScaleFit)->Unit(benchmark::kMicrosecond);

void BM_VerticalFit(benchmark::State& state) {
  JitteryLink link;
  if (!link.ready) return state.SkipWithError("no loopback address to serve on");
  auto& d = connected_device(link);
  std::vector<double> mv(1024), ber(1024), x(1024), b(1024);
  alternate(
      state,
      [&] {
        d.Hw.begin_call();
        return d.GetVBathTub(0, 64, mv.data(), ber.data()) == 1;
      },
      [&] {
        std::fill(x.begin(), x.end(), 0.0);
        std::fill(b.begin(), b.end(), 0.0);
        std::copy(mv.begin(), mv.begin() + 255, x.begin());
        std::copy(ber.begin(), ber.begin() + 255, b.begin());
        return d.CalculateVerticalBathtubDualDirac(0, x.data(), b.data());
      });
  d.Disconnect();
}
BENCHMARK(BM_VerticalFit)->Unit(benchmark::kMicrosecond);

}  // namespace
BENCHMARK_MAIN();
