// The simulator's signal physics (pure math) and the instrument's scan answers built on it.
#include <gtest/gtest.h>

#include <cmath>

#include "sim/physics/signal_model.h"

namespace {

using bertsim::gaussian_tail;
using bertsim::gaussian_tail_inverse;
using bertsim::ReceivedSignal;
using bertsim::SignalModel;

ReceivedSignal signal_of(double rate, double rj, double dj, double amplitude, double noise) {
  ReceivedSignal s;
  s.line_rate_gbps = rate;
  s.rj_ps = rj;
  s.dj_ps = dj;
  s.amplitude_mv = amplitude;
  s.noise_mv = noise;
  return s;
}

// The dual-Dirac multiplier 2 Q^-1(b) of the public tables, to their three decimals.
TEST(SignalModel, GaussianTailMatchesTheDualDiracMultipliers) {
  const struct {
    double ber, alpha;
  } rows[] = {{1e-3, 6.180},   {1e-6, 9.507},   {1e-9, 11.996},  {1e-12, 14.069},
              {1e-14, 15.301}, {1e-15, 15.883}, {1e-16, 16.444}};
  for (const auto& r : rows) {
    EXPECT_NEAR(2.0 * gaussian_tail_inverse(r.ber), r.alpha, 1.5e-3) << r.ber;
    EXPECT_NEAR(gaussian_tail(gaussian_tail_inverse(r.ber)) / r.ber, 1.0, 1e-9) << r.ber;
  }
  EXPECT_DOUBLE_EQ(gaussian_tail(0.0), 0.5);
  EXPECT_NEAR(gaussian_tail_inverse(0.5), 0.0, 1e-12);
  EXPECT_NEAR(gaussian_tail_inverse(1.0 - 1e-3), -gaussian_tail_inverse(1e-3), 1e-9);
  for (double bad : {0.0, 1.0, -1.0, std::nan("")}) EXPECT_TRUE(std::isnan(gaussian_tail_inverse(bad)));
}

// A crossing errs at rho Q((x - DJ/2) / RJ) at the distance x inside it; a rail at Q(y / sigma).
TEST(SignalModel, CrossingsAndRailsInTheDualDiracTerms) {
  for (double rho : {1.0, 0.5}) {
    ReceivedSignal s = signal_of(10.0, 1.5, 4.0, 200.0, 3.0);
    s.transition_density = rho;
    const SignalModel m(s);
    for (double k : {-1.0, 0.0, 2.0, 5.0, 7.0}) {
      EXPECT_NEAR(m.crossing_ratio(2.0 + k * 1.5) / (rho * gaussian_tail(k)), 1.0, 1e-12) << k;
      EXPECT_NEAR(m.rail_ratio(k * 3.0) / gaussian_tail(k), 1.0, 1e-12) << k;
    }
    // The timing part counts both crossings of the unit interval (100 ps) ...
    const double t = 30.0;
    EXPECT_NEAR(m.timing_ratio(t), m.crossing_ratio(50.0 + t) + m.crossing_ratio(50.0 - t), 1e-15);
    // ... the level part both rails, and a point errs when either errs.
    const double h = m.timing_ratio(45.0), w = m.level_ratio(90.0);
    EXPECT_NEAR(m.error_ratio(45.0, 90.0), 1.0 - (1.0 - h) * (1.0 - w), 1e-15);
  }
}

TEST(SignalModel, WidthAndHeightAtAThresholdAreTheClosedForms) {
  const struct {
    double rate, rj, dj, amplitude, noise;
  } cases[] = {{10.3125, 0.5, 4.0, 200.0, 4.0},
               {25.78125, 1.5, 4.0, 300.0, 2.0},
               {28.125, 0.8, 10.0, 120.0, 6.0},
               {5.0, 3.0, 20.0, 60.0, 1.0}};
  for (const auto& c : cases) {
    const SignalModel m(signal_of(c.rate, c.rj, c.dj, c.amplitude, c.noise));
    for (double ber : {1e-3, 1e-6, 1e-12}) {
      SCOPED_TRACE(testing::Message() << c.rate << " Gb/s, RJ " << c.rj << ", BER " << ber);
      EXPECT_NEAR(m.total_jitter_at(ber), c.dj + 2.0 * gaussian_tail_inverse(ber) * c.rj, 1e-12);
      // The far crossing and the rails add a hair at the eye's centre lines.
      EXPECT_NEAR(m.eye_width_at(ber), m.unit_interval_ps() - m.total_jitter_at(ber), 1e-3 * c.rj);
      EXPECT_NEAR(m.eye_height_at(ber), c.amplitude - m.vertical_closure_at(ber), 1e-3 * c.noise);
    }
  }
}

TEST(SignalModel, TransitionDensityScalesTheTimingTailsOnly) {
  ReceivedSignal s = signal_of(10.0, 1.0, 4.0, 200.0, 4.0);
  const SignalModel full(s);
  s.transition_density = 0.5;
  const SignalModel half(s);
  for (double t : {20.0, 40.0, 48.0}) EXPECT_NEAR(half.timing_ratio(t), 0.5 * full.timing_ratio(t), 1e-15);
  EXPECT_EQ(half.level_ratio(95.0), full.level_ratio(95.0));
  // Where the tail is scaled, the total jitter reads at b / rho.
  EXPECT_NEAR(half.total_jitter_at(1e-12), full.total_jitter_at(2e-12), 1e-12);
  EXPECT_EQ(half.total_jitter_at(0.6), 0.0);  // a crossing never errs more than rho
}

TEST(SignalModel, BoundedJitterAndModulationCloseTheEyeByAtMostTheirSpan) {
  const ReceivedSignal base = signal_of(10.0, 1.0, 4.0, 200.0, 4.0);
  const SignalModel clean(base);
  double previous = clean.eye_width_at(1e-12);
  for (double sj : {5.0, 10.0, 20.0}) {
    ReceivedSignal s = base;
    s.sj_pp_ps = sj;
    const double w = SignalModel(s).eye_width_at(1e-12);
    EXPECT_LT(w, previous) << sj;
    EXPECT_GT(w, clean.eye_width_at(1e-12) - sj) << sj;
    // Deep in the tail the sinusoid's turning points dominate: nearly its whole span.
    EXPECT_LT(w, clean.eye_width_at(1e-12) - 0.8 * sj) << sj;
    previous = w;
  }
  ReceivedSignal s = base;
  s.buj_pp_ps = 10.0;
  const double w = SignalModel(s).eye_width_at(1e-12);
  EXPECT_LT(w, clean.eye_width_at(1e-12));
  EXPECT_GT(w, clean.eye_width_at(1e-12) - 10.0);
  s = base;
  s.am_pp_mv = 40.0;  // each rail moves 10 mV either way
  const double h = SignalModel(s).eye_height_at(1e-12);
  EXPECT_LT(h, clean.eye_height_at(1e-12) - 15.0);
  EXPECT_GT(h, clean.eye_height_at(1e-12) - 20.0);
}

TEST(SignalModel, EdgeCasesOfTheSignal) {
  // No random jitter: the crossings are steps at DJ/2.
  SignalModel sharp(signal_of(10.0, 0.0, 4.0, 200.0, 4.0));
  EXPECT_EQ(sharp.crossing_ratio(2.5), 0.0);
  EXPECT_EQ(sharp.crossing_ratio(1.5), 1.0);
  EXPECT_NEAR(sharp.eye_width_at(1e-12), 96.0, 1e-9);
  // Far outside the eye every bit errs; an unlocked checker errs on half of them.
  EXPECT_EQ(sharp.error_ratio(0.0, 500.0), 1.0);
  ReceivedSignal s = signal_of(10.0, 1.0, 4.0, 200.0, 4.0);
  s.locked = false;
  EXPECT_EQ(SignalModel(s).error_ratio(0.0, 0.0), 0.5);
  // A closed eye has no opening; nonsense inputs are taken as no impairment or no signal.
  SignalModel closed(signal_of(10.0, 20.0, 90.0, 10.0, 30.0));
  EXPECT_EQ(closed.eye_width_at(1e-6), 0.0);
  EXPECT_EQ(closed.eye_height_at(1e-6), 0.0);
  ReceivedSignal junk = signal_of(std::nan(""), -1.0, std::nan(""), -5.0, INFINITY);
  SignalModel j(junk);
  EXPECT_EQ(j.unit_interval_ps(), 0.0);
  EXPECT_EQ(j.signal().rj_ps, 0.0);
  EXPECT_EQ(j.signal().amplitude_mv, 0.0);
  EXPECT_TRUE(std::isfinite(j.error_ratio(0.0, 0.0)));
}

}  // namespace
