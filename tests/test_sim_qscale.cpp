// The simulator's bathtubs read by the Q-scale fit: over a grid of links the fit returns
// the DJ, RJ and rho the simulator was told, under Poisson counts its scatter is what its
// intervals say, and under bounded stress its TJ(1e-12) is the model's. Each case prints
// one line; together they are the accuracy table of docs/measurements.md.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "measure/bathtub_curve.h"
#include "measure/dual_dirac.h"
#include "measure/qscale_fit.h"
#include "sim/firmware/channel_model.h"
#include "sim/firmware/instrument.h"
#include "sim/physics/link_state.h"
#include "sim/physics/scan_model.h"
#include "sim/physics/signal_model.h"

namespace {

struct Link {
  double rate, rj, dj, rho = 1.0;
  double sj = 0.0, buj = 0.0;  // stress, ps peak to peak (SJ above the CDR's bandwidth)
  bool physical = false;       // the physical model (ISI of a lossy channel), else the ideal
  double loss_db = 0.0;        // physical: the channel's loss at Nyquist
};

struct Curve {
  std::vector<double> x, ber, bits;
  double ui = 0.0, step = 0.0;
  double truth_tj12 = 0.0;
};

std::shared_ptr<bertsim::Firmware> instrument(const Link& l) {
  auto fw = bertsim::make_instrument(bertsim::profile_for(5163));
  fw->find<bertsim::ScanModel>()->set_ideal(true);  // the ideal model's closed forms
  fw->find<bertsim::ChannelModel>()->set_line_rate(0, l.rate);
  auto& link = fw->find<bertsim::LinkStateModel>()->at(0);
  link.intrinsic.rj_ps = l.rj;
  link.intrinsic.dj_ps = l.dj;
  link.intrinsic.transition_density = l.rho;
  if (l.sj > 0.0) {
    link.stress.sj_on = true;
    link.stress.sj_pp_ps = l.sj;
    link.stress.sj_hz = 1e9;  // far above the CDR's bandwidth: all of it is seen
  }
  if (l.buj > 0.0) {
    link.stress.buj_on = true;
    link.stress.buj_pp_ps = l.buj;
  }
  fw->write_register(0, 538, 1);
  fw->write_register(0, 539, 1);
  return fw;
}

void truth(const bertsim::Firmware& fw, Curve* c) {
  const bertsim::SignalModel m(bertsim::received_signal(fw, 0));
  c->ui = m.unit_interval_ps();
  c->step = c->ui / 129.0;
  // Numerically, so that bounded stress is included: TJ = UI - the opening at 1e-12; the
  // physical model's own prediction of its opening when it answers.
  c->truth_tj12 = c->ui - m.eye_width_at(1e-12);
  const auto* scans = fw.find<bertsim::ScanModel>();
  if (!scans->ideal())
    if (const auto p = scans->prediction(fw, 0)) c->truth_tj12 = c->ui - p->width_ps[2];
}

// The standard family's single bathtub: 128 points, counts with dwell multipliers.
Curve single_bathtub(const Link& l) {
  auto fw = instrument(l);
  uint8_t frame[bertsim::kRequestSize] = {0xF1, 0x02, 0, 0x7F, 0x7F};
  const auto b = fw->extended(bertsim::Request::decode(frame));
  Curve c;
  truth(*fw, &c);
  c.ber.resize(128);
  c.bits.resize(128);
  bertkit::bathtub::DecodeStandardPairs(b.data(), 128, c.ber.data());
  bertkit::bathtub::DecodeStandardPairBits(b.data(), 128, c.bits.data());
  for (int i = 0; i < 128; ++i) c.x.push_back(i * c.step);
  return c;
}

// A full sweep at a gate (units of 25000 bits), Poisson-drawn with a seed.
Curve sweep(const Link& l, uint16_t gate, uint64_t seed) {
  auto fw = instrument(l);
  fw->find<bertsim::ScanModel>()->set_poisson(seed);
  fw->write_register(0, 0x301, 0);
  fw->write_register(0, 0x300, gate);
  uint8_t frame[bertsim::kRequestSize] = {0xF1, 0x03, 0, 0, 0};
  const auto b = fw->extended(bertsim::Request::decode(frame));
  Curve c;
  truth(*fw, &c);
  c.ber.resize(129);
  bertkit::bathtub::DecodeCounts(b.data(), 4, 129, bertkit::bathtub::SweepDivisor(gate), c.ber.data());
  c.bits.assign(129, bertkit::bathtub::GateBits(gate));
  for (int i = 0; i < 129; ++i) c.x.push_back(i * c.step);
  return c;
}

bertkit::QScaleFit qscale(const Curve& c) {
  bertkit::QScaleFit f;
  bertkit::QScaleOptions o;
  o.period = c.ui;
  f.Fit(c.x.data(), c.ber.data(), c.bits.data(), static_cast<int>(c.x.size()), o);
  return f;
}

// The contract's front end: shape check and dual-Dirac fit of the same points.
bool dual_dirac(const Curve& c, double rate, double* dj) {
  std::vector<double> x(1024, 0.0), b(1024, 0.0);
  std::copy(c.x.begin(), c.x.end(), x.begin());
  std::copy(c.ber.begin(), c.ber.end(), b.begin());
  x[128] = 128 * c.step;
  if (!bertkit::bathtub::ShapeCheck(b.data(), x.data(), 128)) return false;
  bertkit::DualDirac dd;
  if (!dd.Fit(false, rate, 129, x.data(), b.data())) return false;
  *dj = dd.Dj();
  return true;
}

// The grid: DJ rms error below 0.2 ps over every link whose RJ is at least 1.3 phase
// steps; each such curve is fitted, whether the dual-Dirac fit takes it or not.
TEST(SimQScale, TheGridOfLinksIsReadWithinTwoTenthsOfAPicosecond) {
  const double rates[] = {5.0, 10.3125, 14.0625, 20.625, 25.78125, 28.0};
  const double rjs[] = {0.5, 1.0, 2.0, 3.0, 4.0};
  const double djs[] = {0.0, 5.0, 10.0, 15.0, 20.0};
  const double rhos[] = {1.0, 0.5, 0.25};
  for (double rho : rhos) {
    double sq = 0, sq_dd = 0, worst = 0;
    int n = 0, n_dd = 0, refused_dd = 0, skipped = 0;
    for (double rate : rates)
      for (double rj : rjs)
        for (double dj : djs) {
          const Link l{rate, rj, dj, rho};
          const Curve c = single_bathtub(l);
          // Resolvable tails, and an eye open at 1e-4 (else there is no deep tail to fit).
          if (rj < 1.3 * c.step || *std::min_element(c.ber.begin(), c.ber.end()) > 1e-4) {
            ++skipped;
            continue;
          }
          SCOPED_TRACE(testing::Message() << rate << " Gb/s RJ " << rj << " DJ " << dj << " rho " << rho);
          const bertkit::QScaleFit f = qscale(c);
          ASSERT_TRUE(f.ok()) << f.reason();
          const double e = f.Dj().value - dj;
          sq += e * e;
          worst = std::max(worst, std::fabs(e));
          ++n;
          double d = 0;
          if (dual_dirac(c, rate, &d)) {
            sq_dd += (d - dj) * (d - dj);
            ++n_dd;
          } else {
            ++refused_dd;
          }
        }
    const double rms = std::sqrt(sq / n);
    std::printf("rho %.2f: %d links, Q-scale DJ rms error %.3f ps (worst %.3f); dual-Dirac %d fitted, "
                "rms %.3f ps, %d refused; %d outside (RJ < 1.3 steps or eye closed at 1e-4)\n",
                rho, n, rms, worst, n_dd, n_dd ? std::sqrt(sq_dd / n_dd) : 0.0, refused_dd, skipped);
    EXPECT_LT(rms, 0.2) << "rho " << rho;
  }
}

// Poisson counts of a sweep at gate 40 (1e6 bits a point), rho 0.5: DJ within 0.35 ps (1
// sigma) over seeds, and the dual-Dirac fit of the same curves beside it.
TEST(SimQScale, PoissonSweepsAtGateFortyScatterLessThanAThirdOfAPicosecond) {
  const Link l{10.3125, 1.5, 4.0, 0.5};
  double sum = 0, sum2 = 0, dd_sum = 0, dd_sum2 = 0;
  int n = 0, n_dd = 0;
  for (uint64_t seed = 1; seed <= 30; ++seed) {
    const Curve c = sweep(l, 40, seed);
    const bertkit::QScaleFit f = qscale(c);
    ASSERT_TRUE(f.ok()) << "seed " << seed << ": " << f.reason();
    sum += f.Dj().value;
    sum2 += f.Dj().value * f.Dj().value;
    ++n;
    double d = 0;
    if (dual_dirac(c, l.rate, &d)) {
      dd_sum += d;
      dd_sum2 += d * d;
      ++n_dd;
    }
  }
  const double mean = sum / n, sd = std::sqrt(std::max(0.0, sum2 / n - mean * mean));
  const double dd_mean = n_dd ? dd_sum / n_dd : 0.0;
  const double dd_sd = n_dd ? std::sqrt(std::max(0.0, dd_sum2 / n_dd - dd_mean * dd_mean)) : 0.0;
  std::printf("gate 40, rho 0.5, RJ 1.5, DJ 4: Q-scale DJ %.3f +- %.3f ps (%d seeds); dual-Dirac "
              "%.3f +- %.3f ps (%d fitted)\n", mean, sd, n, dd_mean, dd_sd, n_dd);
  EXPECT_NEAR(mean, l.dj, 0.35);
  EXPECT_LT(sd, 0.35);
}

// Sinusoidal and bounded uncorrelated jitter: TJ(1e-12) within 0.2 ps of the model's.
TEST(SimQScale, BoundedStressKeepsTheTotalJitterAtOneInATrillion) {
  const Link links[] = {
      {10.3125, 1.5, 4.0, 1.0, 10.0, 0.0}, {10.3125, 1.5, 4.0, 1.0, 0.0, 8.0},
      {25.78125, 0.8, 2.0, 1.0, 6.0, 0.0}, {25.78125, 0.8, 2.0, 0.5, 0.0, 4.0},
      {5.0, 2.0, 6.0, 1.0, 20.0, 10.0},
  };
  for (const Link& l : links) {
    SCOPED_TRACE(testing::Message() << l.rate << " Gb/s RJ " << l.rj << " DJ " << l.dj << " SJ "
                                    << l.sj << " BUJ " << l.buj);
    const Curve c = single_bathtub(l);
    const bertkit::QScaleFit f = qscale(c);
    ASSERT_TRUE(f.ok()) << f.reason();
    bertkit::Estimate tj;
    ASSERT_TRUE(f.Tj(1e-12, &tj));
    std::printf("%.4g Gb/s RJ %.2g DJ %.3g SJ %.3g BUJ %.3g rho %.2g: TJ(1e-12) %.3f (truth %.3f), "
                "rho read %.3f%s\n", l.rate, l.rj, l.dj, l.sj, l.buj, l.rho, tj.value, c.truth_tj12,
                f.Rho().value, f.not_dual_dirac() ? " (not dual-Dirac)" : "");
    EXPECT_NEAR(tj.value, c.truth_tj12, 0.2);
  }
}

}  // namespace
