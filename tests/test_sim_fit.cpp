// The simulator's bathtubs read by the library's dual-Dirac fit: what the simulator was
// told is what the fit returns, and what a transition density below 1 does to it.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "measure/dual_dirac.h"
#include "sim/channel_model.h"
#include "sim/instrument.h"
#include "sim/link_state.h"

namespace {

struct Fitted {
  double rj, dj, tj12;
  bool ok;
};

// A standard-family single bathtub of channel 0, decoded (count / m / 25000) and fitted
// as the horizontal front end hands it over: 129 points, i x phase step.
Fitted fit_bathtub(double rate, double rj, double dj, double rho) {
  auto fw = bertsim::make_instrument(bertsim::profile_for(5163));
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

}  // namespace
