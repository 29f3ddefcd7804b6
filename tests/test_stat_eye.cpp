// The physical link's statistical eye against closed forms: a 0 dB channel with a sharp
// transmitter is the dual-Dirac link (widths and heights within one code); a two-tap
// pulse gives its ISI levels exactly; the CDR's transfer functions have their slopes.
#include <gtest/gtest.h>

#include <cmath>

#include "sim/physics/signal_model.h"
#include "sim/physics/stat_eye.h"

namespace {

using bertsim::gaussian_tail;
using bertsim::gaussian_tail_inverse;
using namespace bertsim::physics;

// The least d in [lo, hi] where a rising f reaches `target`.
template <class F>
double solve(F f, double target, double lo, double hi) {
  for (int i = 0; i < 200; ++i) {
    const double mid = 0.5 * (lo + hi);
    (f(mid) >= target ? hi : lo) = mid;
  }
  return 0.5 * (lo + hi);
}

TEST(StatEye, ZeroDbChannelIsTheDualDiracLinkWithinOneCode) {
  const struct {
    double rate, rj, dj, noise, rho;
  } cases[] = {
      {10.3125, 0.5, 4.0, 4.0, 0.5},
      {25.78125, 1.5, 10.0, 8.0, 0.5},
      {10.3125, 2.0, 0.0, 2.0, 0.5},
      {10.3125, 1.0, 6.0, 3.0, 1.0},  // a clock pattern: every bit a transition
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Gb/s, RJ " << c.rj << ", DJ " << c.dj);
    LinkInputs in;
    in.rate_gbps = c.rate;
    in.tx_rise_ui = 0.05;  // edges so steep that the noise does not move the crossings
    in.swing_mv = 200;
    in.rj_ps = c.rj, in.dj_ps = c.dj, in.noise_mv = c.noise;
    in.pattern.transition_density = c.rho;
    in.step_mv = c.rate > 15 ? 1.73 : 1.5;
    const StatEye eye(in);
    const double ui = 1000 / c.rate, code_ps = ui / 129;
    for (double ber : {1e-3, 1e-6, 1e-12}) {
      SCOPED_TRACE(ber);
      // Width: a crossing errs when the next bit differs (rho) and the jitter (two Diracs
      // of half weight each at +-DJ/2, Gaussian RJ) carries the sample past it.
      auto crossing = [&](double inside) {
        return c.rho * 0.5 * (gaussian_tail((inside - c.dj / 2) / c.rj) + gaussian_tail((inside + c.dj / 2) / c.rj));
      };
      const double edge = solve([&](double x) { return crossing(ui / 2 - x); }, ber, 0, ui / 2);
      EXPECT_NEAR(eye.width_ps_at(ber), 2 * edge, code_ps);
      // Height: half the bits are ones (mark density 0.5), each erring below the upper rail.
      EXPECT_NEAR(eye.height_mv_at(ber), 200 - 2 * c.noise * gaussian_tail_inverse(2 * ber), in.step_mv);
    }
  }
}

TEST(StatEye, TwoTapPulseGivesItsIsiLevelsExactly) {
  // Post-emphasis 6 dB: taps c0 = 1 - (1 - g) / 2 and c1 = -(1 - g) / 2, g = 10^(-6/20).
  LinkInputs in;
  in.tx_rise_ui = 0.02;
  in.swing_mv = 200;
  in.post_db = 6.0;
  in.rj_ps = 0.5, in.dj_ps = 0, in.noise_mv = 3.0;
  const StatEye eye(in);
  const double g = std::pow(10.0, -6.0 / 20), c0 = 1 - (1 - g) / 2, c1 = -(1 - g) / 2;
  const auto& p = eye.pulse();
  EXPECT_NEAR(p.main_mv, 100 * c0, 1e-6);
  EXPECT_NEAR(p.post_mv[0], 100 * c1, 1e-6);
  EXPECT_NEAR(p.post_mv[1], 0.0, 1e-6);
  EXPECT_NEAR(p.pre_mv[0], 0.0, 1e-6);
  EXPECT_NEAR(p.isi_mv, 100 * (1 - g) / 2, 1e-6);
  // A one after a one sits at 100 (c0 + c1), after a zero at 100 (c0 - c1): the inner
  // level closes the eye, each quarter of the bits erring below it.
  for (double ber : {1e-3, 1e-6, 1e-9}) {
    const double inner = 100 * (c0 + c1);
    EXPECT_NEAR(eye.height_mv_at(ber), 2 * (inner - 3.0 * gaussian_tail_inverse(4 * ber)), 0.5 * in.step_mv) << ber;
  }
  // A DFE of one tap cancels the post-cursor: both levels merge at 100 c0.
  in.dfe_taps = 1;
  const StatEye dfe(in);
  EXPECT_NEAR(dfe.pulse().isi_mv, 0.0, 1e-6);
  EXPECT_NEAR(dfe.height_mv_at(1e-6), 2 * (100 * c0 - 3.0 * gaussian_tail_inverse(2e-6)), 0.5 * in.step_mv);
}

TEST(StatEye, EnumeratedPrbsSevenIsItsOwnPattern) {
  const auto bits = prbs_bits(7);
  ASSERT_EQ(bits.size(), 127u);
  int ones = 0, run = 0, longest = 0, transitions = 0;
  for (std::size_t i = 0; i < bits.size(); ++i) {
    ones += bits[i];
    run = i > 0 && bits[i] == bits[i - 1] ? run + 1 : 1;
    longest = std::max(longest, run);
    transitions += bits[i] != bits[(i + 1) % bits.size()];
  }
  EXPECT_EQ(ones, 64);
  EXPECT_EQ(longest, 7);
  EXPECT_EQ(transitions, 64);
  EXPECT_EQ(prbs_bits(9).size(), 511u);
}

TEST(StatEye, SecondOrderCdrTracksSlowJitterAndPassesFastJitter) {
  const double bw = 4e6;
  EXPECT_NEAR(cdr_jitter_transfer(bw, bw), 1 / std::sqrt(2.0), 1e-9);  // -3 dB at the bandwidth
  // Tracked jitter falls at 40 dB per decade below the bandwidth.
  EXPECT_NEAR(cdr_error_transfer(bw / 100, bw) / cdr_error_transfer(bw / 1000, bw), 100.0, 1.0);
  EXPECT_NEAR(cdr_error_transfer(bw * 1000, bw), 1.0, 1e-3);
  // Peaking near the corner (damping 0.5): the error transfer rises above 1.
  double peak = 0;
  for (double f = bw / 10; f < bw * 10; f *= 1.01) peak = std::max(peak, cdr_error_transfer(f, bw));
  EXPECT_GT(peak, 1.05);
  EXPECT_LT(peak, 1.3);
  // Tolerance: the margin over the error transfer, +40 dB/dec below the bandwidth.
  EXPECT_NEAR(cdr_jitter_tolerance_pp_ps(bw / 100, bw, 10.0) / cdr_jitter_tolerance_pp_ps(bw / 10, bw, 10.0), 100.0, 2.0);
  EXPECT_NEAR(cdr_jitter_tolerance_pp_ps(bw * 1000, bw, 10.0), 10.0, 0.01);
}

}  // namespace
