// Simulator time of one eye scan (256 scan blocks answered by the firmware, no network):
// the ideal model, the physical link without stress, with every stress on, and a PAM4
// receiver (three eyes) with every stress on. "cold":
// the link state changes before each scan, so the statistical eye is built again inside
// it; "warm": the eye of the unchanged link comes from the cache.
#include <benchmark/benchmark.h>

#include <memory>

#include "sim/firmware/instrument.h"
#include "sim/physics/link_state.h"
#include "sim/physics/scan_model.h"

namespace {

enum Mode { kIdeal, kPhysical, kStressed, kPam4Stressed };

std::shared_ptr<bertsim::Firmware> rig(Mode mode) {
  auto fw = bertsim::make_instrument(bertsim::profile_for(5163));
  fw->find<bertsim::ScanModel>()->set_ideal(mode == kIdeal);
  auto& link = fw->find<bertsim::LinkStateModel>()->at(0);
  if (mode == kStressed || mode == kPam4Stressed) {
    link.intrinsic.channel_loss_db = 12;
    link.intrinsic.dcd_ps = 2;
    link.intrinsic.pj_pp_ps = 5, link.intrinsic.pj_hz = 50e6;
    link.rx.ctle_db = 6, link.rx.dfe_on = true, link.rx.dfe_value = 15;
    auto& s = link.stress;
    s.sj_on = true, s.sj_pp_ps = 10, s.sj_hz = 100e6;
    s.rj_on = true, s.rj_rms_ps = 1.0;
    s.buj_on = true, s.buj_pp_ps = 8, s.buj_hz = 10e6;
    s.am_on = true, s.am_mv = 10;
  }
  fw->write_register(0, 538, 1);
  fw->write_register(0, 539, 1);
  if (mode == kPam4Stressed) fw->write_register(0, 0x202, 100);  // the PAM4 inner eye level
  return fw;
}

void scan(bertsim::Firmware& fw) {
  uint8_t frame[bertsim::kRequestSize] = {0xF1, 0x02, 0, 0, 0};
  for (int k = 0; k < 256; ++k) {
    frame[3] = static_cast<uint8_t>(k);
    benchmark::DoNotOptimize(fw.extended(bertsim::Request::decode(frame)));
  }
}

void BM_EyeScan(benchmark::State& state) {
  const auto mode = static_cast<Mode>(state.range(0));
  const bool cold = state.range(1) != 0;
  auto fw = rig(mode);
  auto& link = fw->find<bertsim::LinkStateModel>()->at(0);
  int flip = 0;
  for (auto _ : state) {
    if (cold) link.intrinsic.noise_mv = (++flip & 1) ? 4.0 : 4.01;  // a new link state
    scan(*fw);
  }
  static constexpr const char* kLabels[] = {"ideal", "physical", "physical, every stress", "PAM4, every stress"};
  state.SetLabel(std::string(kLabels[mode]) +
                 (cold ? ", cold" : ", warm"));
}
BENCHMARK(BM_EyeScan)
    ->Args({kIdeal, 0})
    ->Args({kPhysical, 0})
    ->Args({kPhysical, 1})
    ->Args({kStressed, 0})
    ->Args({kStressed, 1})
    ->Args({kPam4Stressed, 0})
    ->Args({kPam4Stressed, 1})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
