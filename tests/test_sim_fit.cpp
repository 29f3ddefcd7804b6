// The simulator's bathtubs read by the library's dual-Dirac fit: what the simulator was
// told is what the fit returns, and what a transition density below 1 does to it.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "measure/bathtub_curve.h"
#include "measure/dual_dirac.h"
#include "sim/firmware/channel_model.h"
#include "sim/firmware/instrument.h"
#include "sim/physics/link_state.h"
#include "sim/physics/scan_model.h"
#include "sim/physics/signal_model.h"

namespace {

struct Fitted {
  double rj, dj, tj12;
  bool ok;
};

// A standard-family single bathtub of channel 0, decoded (count / m / 25000) and fitted
// as the horizontal front end hands it over: 129 points, i x phase step.
Fitted fit_bathtub(double rate, double rj, double dj, double rho) {
  auto fw = bertsim::make_instrument(bertsim::profile_for(5163));
  fw->find<bertsim::ScanModel>()->set_ideal(true);  // the fit against the closed forms
  fw->find<bertsim::ChannelModel>()->set_line_rate(0, rate);
  auto& in = fw->find<bertsim::LinkStateModel>()->at(0).intrinsic;
  in.rj_ps = rj;
  in.dj_ps = dj;
  in.transition_density = rho;
  fw->write_register(0, 538, 1);
  fw->write_register(0, 539, 1);
  uint8_t frame[bertsim::kRequestSize] = {0xF1, 0x02, 0, 0x7F, 0x7F};
  const auto b = fw->extended(bertsim::Request::decode(frame));
  std::vector<double> x(1024, 0.0), ber(1024, 0.0);
  const double step = 1000.0 / (rate * 129);
  for (int i = 0; i < 129; ++i) {
    x[i] = i * step;
    if (i == 128) continue;
    const unsigned count = b[4 * i] | (b[4 * i + 1] << 8), field = b[4 * i + 2] | (b[4 * i + 3] << 8);
    ber[i] = count / (field == 1 ? 1.0 : 10.0 * field) / 25000.0;
  }
  bertkit::DualDirac dd;
  Fitted f{};
  f.ok = dd.Fit(false, rate, 129, x.data(), ber.data());
  f.rj = dd.Rj();
  f.dj = dd.Dj();
  f.tj12 = dd.TotalJitterAt(1e-12);
  return f;
}

// Transition density 1: the fit returns the jitter the simulator was given.
TEST(SimFit, TheFitReturnsTheJitterTheSimulatorWasGiven) {
  const struct {
    double rate, rj, dj;
  } cases[] = {{10.3125, 1.5, 4.0}, {10.3125, 1.0, 10.0}, {25.78125, 0.8, 6.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Gb/s, RJ " << c.rj << ", DJ " << c.dj);
    const Fitted f = fit_bathtub(c.rate, c.rj, c.dj, 1.0);
    ASSERT_TRUE(f.ok);
    EXPECT_NEAR(f.rj, c.rj, 0.1 * c.rj);
    EXPECT_NEAR(f.dj, c.dj, 0.1 * c.dj);
    EXPECT_NEAR(f.tj12, c.dj + 14.069 * c.rj, 0.05 * (c.dj + 14.069 * c.rj));
  }
}

// With half the bits carrying a transition the tails are halved: the estimator, which
// reads them as if every bit did, under-reads DJ by about 0.7 RJ, while its total jitter
// at 1e-12 stays that of the link.
TEST(SimFit, HalfTheTransitionsUnderReadTheDeterministicJitter) {
  const struct {
    double rate, rj, dj;
  } cases[] = {{10.3125, 1.5, 4.0}, {5.0, 2.0, 8.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Gb/s, RJ " << c.rj << ", DJ " << c.dj);
    const Fitted f = fit_bathtub(c.rate, c.rj, c.dj, 0.5);
    ASSERT_TRUE(f.ok);
    EXPECT_LT(f.dj, 0.8 * c.dj);
    EXPECT_GT(f.dj, 0.6 * c.dj);
    EXPECT_NEAR(f.rj, c.rj, 0.1 * c.rj);
    EXPECT_NEAR(f.tj12, c.dj + 14.069 * c.rj, 0.05 * (c.dj + 14.069 * c.rj));
  }
}

// By default the eye fills the offset range, so the vertical bathtub at the eye's centre
// column is a bathtub to the contract's shape check on every family, and its fit reads
// the eye height the model has at 1e-12.
TEST(SimFit, TheDefaultEyeGivesAVerticalBathtubThatFits) {
  const struct {
    uint16_t board;
    double rate, noise;
  } cases[] = {{5163, 10.3125, 4.0}, {5163, 25.78125, 3.0}, {5968, 10.3125, 2.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.board << " at " << c.rate << " Gb/s");
    auto fw = bertsim::make_instrument(bertsim::profile_for(c.board));
    fw->find<bertsim::ScanModel>()->set_ideal(true);
    fw->find<bertsim::ChannelModel>()->set_line_rate(0, c.rate);
    fw->find<bertsim::LinkStateModel>()->at(0).intrinsic.noise_mv = c.noise;
    fw->write_register(0, 538, 1);
    fw->write_register(0, 539, 1);
    const bertsim::ScanGrid g = bertsim::ScanGrid::of(c.board, c.rate);
    uint8_t frame[bertsim::kRequestSize] = {0xF1, 0x04, 0, static_cast<uint8_t>(g.centre_phase), 0x7F};
    const auto b = fw->extended(bertsim::Request::decode(frame));
    std::vector<double> mv(1024, 0.0), ber(1024, 0.0);
    for (int i = 0; i < 256; ++i) {
      mv[i] = i * g.step_mv;
      uint32_t count = b[2 * i] | (b[2 * i + 1] << 8);
      if (g.calibrated_step) std::memcpy(&count, b.data() + 4 * i, 4);
      ber[i] = count / (g.calibrated_step ? 10000.0 : 25000.0);
    }
    EXPECT_TRUE(bertkit::bathtub::ShapeCheck(ber.data(), mv.data(), 255));
    const bertsim::SignalModel m(bertsim::received_signal(*fw, 0));
    bertkit::DualDirac dd;
    ASSERT_TRUE(dd.Fit(true, c.rate, 255, mv.data(), ber.data()));
    EXPECT_NEAR(dd.Span() - dd.TotalJitterAt(1e-12), m.eye_height_at(1e-12), 0.03 * m.eye_height_at(1e-12));
    EXPECT_NEAR(m.signal().amplitude_mv, 0.95 * 254 * g.step_mv, 1e-9);
  }
}

}  // namespace
