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

// PAM4 closed forms: the sampled levels are sums of Gaussians of equal weight (w each) at
// known means; the slicer of eye k errs for symbols up to k above the threshold and for
// the others below it.
struct Pam4Forms {
  std::vector<double> mean;  // mV
  std::vector<int> symbol;   // the symbol each mean belongs to
  double w = 0.25, sigma = 1;
  double slicer_error(int eye, double v) const {
    double e = 0;
    for (std::size_t i = 0; i < mean.size(); ++i)
      e += w * (symbol[i] <= eye ? gaussian_tail((v - mean[i]) / sigma) : gaussian_tail((mean[i] - v) / sigma));
    return e;
  }
  // The opening of eye k at `ber` around `centre` (mV).
  double height(int eye, double ber, double centre) const {
    const double up = solve([&](double d) { return slicer_error(eye, centre + d); }, ber, 0, 200);
    const double down = solve([&](double d) { return slicer_error(eye, centre - d); }, ber, 0, 200);
    return up + down;
  }
  // Expected samples (of 2^20) in a histogram bin of 1/16 unit centred on u.
  double bin_count(double u, double unit) const {
    double p = 0;
    for (double m : mean)
      p += w * (gaussian_tail(((u - 1.0 / 32) * unit - m) / sigma) - gaussian_tail(((u + 1.0 / 32) * unit - m) / sigma));
    return 1048576.0 * p;
  }
};

LinkInputs sharp_pam4(std::array<double, 4> levels) {
  LinkInputs in;
  in.pam4 = true;
  in.pam4_levels = levels;
  in.tx_rise_ui = 0.05;  // a flat top: the jitter does not move the levels at the centre
  in.swing_mv = 300;     // main cursor 150 mV, one histogram unit 50 mV
  in.rj_ps = 0.5, in.dj_ps = 2.0, in.noise_mv = 4.0;
  return in;
}

TEST(StatEye, Pam4OnAZeroDbChannelIsFourGaussianLevels) {
  const struct {
    std::array<double, 4> given;  // as --pam4-levels takes them (any scale)
    std::array<double, 4> unit;   // mapped to -1 .. +1
    double rlm;
  } cases[] = {
      {{-3, -1, 1, 3}, {-1, -1.0 / 3, 1.0 / 3, 1}, 1.0},
      {{0, 0.8, 1.4, 2}, {-1, -0.2, 0.4, 1}, 0.6},  // inner levels raised unevenly
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.given[1] << ", " << c.given[2]);
    const StatEye eye(sharp_pam4(c.given));
    const Pam4Summary& p = eye.pam4();
    Pam4Forms f;
    f.sigma = 4.0;
    for (int s = 0; s < 4; ++s) f.mean.push_back(150 * c.unit[s]), f.symbol.push_back(s);
    EXPECT_NEAR(p.unit_mv, 50.0, 1e-6);
    for (int s = 0; s < 4; ++s) {
      EXPECT_NEAR(p.mean_mv[s], f.mean[s], 1e-6) << s;
      EXPECT_NEAR(p.rms_mv[s], 4.0, 0.02) << s;  // the bin grid adds under 0.1 mV^2
    }
    EXPECT_NEAR(p.snr_db, 20 * std::log10(50.0 / 4.0), 0.03);
    EXPECT_NEAR(p.rlm, c.rlm, 1e-9);
    for (int e = 0; e < 3; ++e) {
      SCOPED_TRACE(e);
      const double centre = 0.5 * (f.mean[e] + f.mean[e + 1]);
      EXPECT_NEAR(p.centre_mv[e], centre, 0.75);  // half an offset code
      for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(p.height_mv[e][k], f.height(e, kPredictionBers[k], centre), 1.5) << kPredictionBers[k];
      // The histogram's eye: where a bin's expected count falls below one sample.
      const double mid = centre / 50, reach = (f.mean[e + 1] - f.mean[e]) / 100;  // to a level
      const double up = solve([&](double d) { return f.bin_count(mid + d, 50); }, 1.0, 0, reach);
      const double down = solve([&](double d) { return f.bin_count(mid - d, 50); }, 1.0, 0, reach);
      EXPECT_NEAR(p.gap_units[e], up + down, 1.0 / 64);
      EXPECT_NEAR(p.gap_centre_units[e], mid + 0.5 * (up - down), 1.0 / 64);
    }
    // The histogram itself, bin by bin.
    const auto& h = eye.pam4_histogram();
    ASSERT_EQ(h.size(), 160u);
    for (int k = 0; k < 160; ++k) EXPECT_NEAR(h[k], f.bin_count(k / 16.0 - 5, 50), 300.0) << k;
  }
}

TEST(StatEye, Pam4TwoTapPulseSpreadsEachLevelIntoFour) {
  // Post-emphasis 6 dB: symbol s after symbol p samples 100 (c0 L_s + c1 L_p).
  LinkInputs in = sharp_pam4({-1, -1.0 / 3, 1.0 / 3, 1});
  in.swing_mv = 200;
  in.post_db = 6.0;
  in.noise_mv = 3.0;
  const double g = std::pow(10.0, -6.0 / 20), c0 = 1 - (1 - g) / 2, c1 = -(1 - g) / 2;
  const double L[4] = {-1, -1.0 / 3, 1.0 / 3, 1};
  Pam4Forms f;
  f.w = 1.0 / 16, f.sigma = 3.0;
  for (int s = 0; s < 4; ++s)
    for (int q = 0; q < 4; ++q) f.mean.push_back(100 * (c0 * L[s] + c1 * L[q])), f.symbol.push_back(s);
  const StatEye eye(in);
  const Pam4Summary& p = eye.pam4();
  // Each level's spread is the post-cursor over the four levels (variance 5/9) and the noise.
  const double rms = std::sqrt(9.0 + 100 * c1 * 100 * c1 * 5.0 / 9);
  for (int s = 0; s < 4; ++s) EXPECT_NEAR(p.rms_mv[s], rms, 0.02) << s;
  EXPECT_NEAR(p.snr_db, 20 * std::log10(100 * c0 / 3 / rms), 0.02);
  for (int e = 0; e < 3; ++e)
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(p.height_mv[e][k], f.height(e, kPredictionBers[k], 100 * c0 * (L[e] + L[e + 1]) / 2), 1.5)
          << e << " at " << kPredictionBers[k];
  // A one-tap DFE cancels the post-cursor: four clean levels at 100 c0 L_s.
  in.dfe_taps = 1;
  const StatEye dfe(in);
  EXPECT_NEAR(dfe.pam4().snr_db, 20 * std::log10(100 * c0 / 3 / 3.0), 0.03);
  EXPECT_GT(dfe.pam4().height_mv[1][1], p.height_mv[1][1] + 20);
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
