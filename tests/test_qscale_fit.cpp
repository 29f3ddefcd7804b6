// The Q-scale jitter fit as a pure class: closed-form curves come back exactly, Poisson
// draws stay within their stated intervals, curves the dual-Dirac fit refuses are fitted,
// and input that is not a curve is refused with a reason.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "measure/bathtub_curve.h"
#include "measure/dual_dirac.h"
#include "measure/qscale_fit.h"

namespace {

using bertkit::Estimate;
using bertkit::GaussianTail;
using bertkit::QScaleFit;
using bertkit::QScaleOptions;

// A horizontal link as the fit sees it: 129 phase codes per unit interval, the crossings
// half a code outside codes 0 and 128, each tail rho Q((distance - DJ/2) / RJ).
struct Link {
  double rate, rj, dj, rho = 1.0;
  double rj_right = 0.0;  // 0: as rj
  double floor = 0.0;
  double ui() const { return 1000.0 / rate; }
  double step() const { return ui() / 129.0; }
  double ber(double x) const {
    const double sr = rj_right > 0.0 ? rj_right : rj;
    const double left = x + 0.5 * step(), right = 128.5 * step() - x;
    const double b = rho * GaussianTail((left - 0.5 * dj) / rj) +
                     rho * GaussianTail((right - 0.5 * dj) / sr) + floor;
    return std::min(1.0, b);
  }
  double tj(double b) const {
    const double sr = rj_right > 0.0 ? rj_right : rj;
    return dj + (rj + sr) * bertkit::GaussianTailInverse(b / rho);
  }
};

struct Curve {
  std::vector<double> x, ber, bits;
};

// The expected curve, every point measured with `bits` bits (no rounding).
Curve exact(const Link& l, double bits = 1e12, int points = 128) {
  Curve c;
  for (int i = 0; i < points; ++i) {
    c.x.push_back(i * l.step());
    const double b = l.ber(i * l.step());
    c.ber.push_back(b * bits < 0.5 ? 0.0 : b);  // below half an error: none counted
    c.bits.push_back(bits);
  }
  return c;
}

// Counts drawn from Poisson with a seed; BER = count / bits.
Curve drawn(const Link& l, double bits, uint64_t seed, int points = 129) {
  std::mt19937_64 rng(seed);
  Curve c;
  for (int i = 0; i < points; ++i) {
    const double x = i * l.step();
    const double mean = l.ber(x) * bits;
    const double k = static_cast<double>(std::poisson_distribution<long long>(mean)(rng));
    c.x.push_back(x);
    c.ber.push_back(std::min(1.0, k / bits));
    c.bits.push_back(bits);
  }
  return c;
}

QScaleFit fit(const Curve& c, const Link& l, double limit = 1e-4) {
  QScaleFit f;
  QScaleOptions o;
  o.period = l.ui();
  o.ber_limit = limit;
  f.Fit(c.x.data(), c.ber.data(), c.bits.data(), static_cast<int>(c.x.size()), o);
  return f;
}

TEST(QScaleFit, ClosedFormCurvesComeBackExactly) {
  const Link links[] = {
      {10.3125, 1.5, 4.0},         {25.78125, 0.5, 6.0},       {5.0, 3.0, 10.0},
      {10.3125, 1.5, 4.0, 0.5},    {10.3125, 1.5, 4.0, 0.25},  {28.0, 0.6, 0.0, 1.0},
      {5.0, 4.0, 20.0, 0.25},      {10.3125, 1.0, 8.0, 0.5, 2.0},  // unequal tails
      {10.3125, 1.5, 4.0, 0.5, 0.0, 1e-9},                          // an error floor
  };
  for (const Link& l : links) {
    SCOPED_TRACE(testing::Message() << l.rate << " Gb/s RJ " << l.rj << " DJ " << l.dj << " rho "
                                    << l.rho << " floor " << l.floor);
    const QScaleFit f = fit(exact(l), l);
    ASSERT_TRUE(f.ok()) << f.reason();
    const double sr = l.rj_right > 0.0 ? l.rj_right : l.rj;
    EXPECT_NEAR(f.RjLeft().value, l.rj, 1e-3 * l.rj);
    EXPECT_NEAR(f.RjRight().value, sr, 1e-3 * sr);
    EXPECT_NEAR(f.Dj().value, l.dj, 0.01);
    EXPECT_NEAR(f.Rho().value, l.rho, 1e-3 * l.rho);
    EXPECT_EQ(f.floor_fitted(), l.floor > 0.0);
    if (l.floor > 0.0) {
      EXPECT_NEAR(f.Floor().value, l.floor, 0.01 * l.floor);
    }
    bertkit::Estimate tj;
    ASSERT_TRUE(f.Tj(1e-12, &tj));
    EXPECT_NEAR(tj.value, l.tj(1e-12), 0.02);
    bertkit::Estimate open;
    ASSERT_TRUE(f.Opening(1e-12 + l.floor, &open));
    EXPECT_NEAR(open.value, l.ui() - l.tj(1e-12), 0.02);
    EXPECT_NEAR(f.BerAt(64 * l.step()), l.ber(64 * l.step()), 1e-3 * l.ber(64 * l.step()) + 1e-30);
  }
}

// Poisson counts at 1e6 bits per point (a sweep at gate 40) and rho 0.5: across seeds the
// DJ scatters by less than 0.35 ps, and the stated 95 % intervals hold the truth.
TEST(QScaleFit, PoissonDrawsStayWithinTheirIntervals) {
  const Link l{10.3125, 1.5, 4.0, 0.5};
  int covered = 0, fitted = 0;
  double sum = 0, sum2 = 0;
  for (uint64_t seed = 1; seed <= 40; ++seed) {
    const QScaleFit f = fit(drawn(l, 1e6, seed), l);
    ASSERT_TRUE(f.ok()) << "seed " << seed << ": " << f.reason();
    ++fitted;
    const auto dj = f.Dj();
    sum += dj.value;
    sum2 += dj.value * dj.value;
    covered += std::fabs(dj.value - l.dj) <= dj.ci95();
  }
  const double mean = sum / fitted, sd = std::sqrt(sum2 / fitted - mean * mean);
  EXPECT_NEAR(mean, l.dj, 0.15);
  EXPECT_LT(sd, 0.35);
  EXPECT_GE(covered, 34);  // 95 % of 40, less two for chance
}

// Curves the dual-Dirac fit (or the shape check in front of it) turns down.
TEST(QScaleFit, FitsCurvesTheDualDiracFitRefuses) {
  struct Case {
    const char* what;
    Link link;
    bool saturate;  // BER clamped at 0.5 over the crossings
  } cases[] = {
      {"no error-free point (a floor of 1e-9)", {10.3125, 1.5, 4.0, 1.0, 0.0, 1e-9}, false},
      {"a saturated plateau at each crossing", {10.3125, 1.5, 30.0, 1.0}, true},
      {"a saturated plateau and rho 0.5", {5.0, 2.0, 40.0, 0.5}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Curve curve = exact(c.link);
    if (c.saturate)
      for (double& b : curve.ber) b = std::min(b, 0.5 * c.link.rho);
    std::vector<double> x(1024, 0.0), b(1024, 0.0);
    std::copy(curve.x.begin(), curve.x.end(), x.begin());
    std::copy(curve.ber.begin(), curve.ber.end(), b.begin());
    bertkit::DualDirac dd;
    const bool contract = bertkit::bathtub::ShapeCheck(b.data(), x.data(), 128) &&
                          dd.Fit(false, c.link.rate, 129, x.data(), b.data());
    EXPECT_FALSE(contract);
    const QScaleFit f = fit(curve, c.link);
    ASSERT_TRUE(f.ok()) << f.reason();
    EXPECT_NEAR(f.Dj().value, c.link.dj, 0.05);
    EXPECT_NEAR(f.Rj().value, c.link.rj, 0.01 * c.link.rj);
  }
}

TEST(QScaleFit, RefusesWhatIsNotACurveAndSaysWhy) {
  const Link l{10.3125, 1.5, 4.0};
  struct Case {
    const char* what;
    void (*spoil)(Curve&);
    const char* reason;
  } cases[] = {
      {"NaN BER", [](Curve& c) { c.ber[20] = std::nan(""); }, "BER of point 20 is not a number"},
      {"negative BER", [](Curve& c) { c.ber[7] = -1e-6; }, "BER of point 7 is negative"},
      {"BER above 1", [](Curve& c) { c.ber[3] = 1.5; }, "BER of point 3 is above 1"},
      {"repeated abscissa", [](Curve& c) { c.x[11] = c.x[10]; }, "abscissa of point 11"},
      {"falling abscissa", [](Curve& c) { c.x[50] = 0.0; }, "does not increase"},
      {"infinite abscissa", [](Curve& c) { c.x[5] = INFINITY; }, "not a finite number"},
      {"zero bits", [](Curve& c) { c.bits[9] = 0.0; }, "bits of point 9"},
      {"too short", [](Curve& c) { c.x.resize(4); c.ber.resize(4); c.bits.resize(4); }, "at least 5"},
      {"closed eye", [](Curve& c) { for (double& b : c.ber) b = 0.3; }, "no point of the curve"},
      {"one tail only",
       [](Curve& c) { for (std::size_t i = 64; i < c.ber.size(); ++i) c.ber[i] = 0.0; },
       "right tail has 0 point(s)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Curve curve = exact(l);
    c.spoil(curve);
    const QScaleFit f = fit(curve, l);
    EXPECT_FALSE(f.ok());
    EXPECT_NE(f.reason().find(c.reason), std::string::npos) << f.reason();
    EXPECT_TRUE(std::isnan(f.Dj().value));
  }
}

// A curve whose last abscissa lies near a double's largest value: the fit either refuses
// it or gives finite numbers, and TJ and the opening give a finite number or none.
TEST(QScaleFit, AnAbscissaNearTheEndOfTheDoublesGivesNoInfiniteFigure) {
  const double x[] = {-0x1.405b27f4c18e6p+6, -0x1.3f24be57f18b3p+6, -0x1.3dee54b22034cp+6,
                      -0x1.3cb7eb1550319p+6, 0x1.b3b3b3b3b3b3ap+1023};
  const double ber[] = {0x1.ba607fae66c9ap-6, 0x1.ba5a87ce40397p-6, 0x1.e14c42b09959fp-46,
                        0x1.ba607fae66c9ap-6, 0x1.ba60811c76f65p-6};
  const double bits[] = {0x1.7948d7340c20ap+4, 0x1.7948d7340c20ap+4, 0x1.7d9f8a9e9a203p+39,
                         0x1.227f476b4a3ddp+0, 0x1.7948d7340c20ap+4};
  QScaleOptions o;
  o.period = 0x1.09a323236e6e7p+7;
  QScaleFit f;
  if (f.Fit(x, ber, bits, 5, o)) {
    EXPECT_TRUE(std::isfinite(f.Rj().value) && std::isfinite(f.Dj().value));
  } else {
    EXPECT_FALSE(f.reason().empty());
  }
  for (double b : {1e-3, 1e-12}) {
    Estimate e;
    if (f.Tj(b, &e)) {
      EXPECT_TRUE(std::isfinite(e.value)) << b;
    }
    if (f.Opening(b, &e)) {
      EXPECT_TRUE(std::isfinite(e.value)) << b;
    }
  }
}

TEST(QScaleFit, GaussianTailInverseIsTheInverse) {
  for (double p : {0.4, 1e-3, 1e-6, 1e-12, 1e-15, 1e-100}) {
    SCOPED_TRACE(p);
    EXPECT_NEAR(GaussianTail(bertkit::GaussianTailInverse(p)) / p, 1.0, 1e-12);
  }
  EXPECT_NEAR(2 * bertkit::GaussianTailInverse(1e-12), 14.069, 5e-4);
  EXPECT_TRUE(std::isnan(bertkit::GaussianTailInverse(0.0)));
  EXPECT_TRUE(std::isnan(bertkit::GaussianTailInverse(1.0)));
}

}  // namespace
