// DualDirac: the multiplier table against the Gaussian quantile, the estimation points, a
// bathtub built from a known model recovered exactly, the extrapolation and merge of the
// model curve, TotalJitterAt, and every way a fit fails (arrays left as they were).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "measure/dual_dirac.h"

using bertkit::DualDirac;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// 2 * Q^-1(ber) by bisection on the Gaussian upper tail.
double dual_dirac_multiplier(double ber) {
  double lo = 0.0, hi = 40.0;
  for (int i = 0; i < 200; ++i) {
    const double mid = 0.5 * (lo + hi);
    (0.5 * std::erfc(mid / std::sqrt(2.0)) > ber ? lo : hi) = mid;
  }
  return lo + hi;
}

// A bathtub the estimator reads exactly: one tail point at every BER it examines (d x 10^e
// from the innermost BER up to 9e-4), placed where the model Dj + alpha * Rj puts it, plus
// an outer tail point at 1e-2, one high point per side and an open eye of `open` points.
struct Curve {
  std::vector<double> x, ber;
  int n() const { return static_cast<int>(x.size()); }
};

Curve model_bathtub(double ui, double dj, double rj, double inner_left, double inner_right,
                    int open = 10) {
  auto alpha = [](double b) {
    const auto& t = DualDirac::StandardAlphaTable();
    for (std::size_t i = 1; i < t.size(); ++i)
      if (t[i].first <= b * (1 + 1e-12))
        return t[i].second +
               (t[i - 1].second - t[i].second) * (b - t[i].first) / (t[i - 1].first - t[i].first);
    return t.back().second;
  };
  auto grid = [](double from) {
    std::vector<double> out;
    int e = static_cast<int>(std::floor(std::log10(from) + 1e-9));
    double d = std::round(from / std::pow(10.0, e));
    for (; e < -3; ++e, d = 1)
      for (; d <= 9.0; ++d) out.push_back(d * std::pow(10.0, e));
    return out;
  };
  Curve c;
  c.x.push_back(0.0);
  c.ber.push_back(0.5);
  c.x.push_back(0.5);
  c.ber.push_back(1e-2);
  std::vector<double> left = grid(inner_left);
  for (auto it = left.rbegin(); it != left.rend(); ++it) {
    c.x.push_back((dj + alpha(*it) * rj) / 2.0);
    c.ber.push_back(*it);
  }
  const double gap_start = c.x.back(), gap_end = ui - (dj + alpha(inner_right) * rj) / 2.0;
  for (int i = 1; i <= open; ++i) {
    c.x.push_back(gap_start + (gap_end - gap_start) * i / (open + 1));
    c.ber.push_back(0.0);
  }
  for (double b : grid(inner_right)) {
    c.x.push_back(ui - (dj + alpha(b) * rj) / 2.0);
    c.ber.push_back(b);
  }
  c.x.push_back(ui - 0.5);
  c.ber.push_back(1e-2);
  c.x.push_back(ui);
  c.ber.push_back(0.5);
  return c;
}

// Runs a fit on a copy of the curve in 1024-entry arrays.
struct FitRun {
  bool ok;
  std::vector<double> x, ber;
};
FitRun run_fit(DualDirac& d, const Curve& c, bool vertical = false, double rate = 25.0) {
  FitRun r{false, c.x, c.ber};
  r.x.resize(DualDirac::kCurveCapacity, -7.0);
  r.ber.resize(DualDirac::kCurveCapacity, -7.0);
  r.ok = d.Fit(vertical, rate, c.n(), r.x.data(), r.ber.data());
  return r;
}

TEST(DualDiracTable, EveryRowIsTwiceTheGaussianQuantile) {
  const auto& t = DualDirac::StandardAlphaTable();
  ASSERT_EQ(t.size(), 13u);
  for (std::size_t i = 0; i < t.size(); ++i) {
    EXPECT_DOUBLE_EQ(t[i].first, std::pow(10.0, -3.0 - static_cast<double>(i)));
    EXPECT_NEAR(t[i].second, dual_dirac_multiplier(t[i].first), 0.0015) << t[i].first;
  }
  EXPECT_DOUBLE_EQ(t.back().second, 15.883);
}

TEST(DualDiracFit, RecoversTheModelABathtubWasBuiltFrom) {
  struct Case {
    double rate, dj, rj, inner_left, inner_right;
  };
  const Case cases[] = {
      {25.0, 5.0, 1.0, 1e-6, 1e-6}, {10.3125, 4.0, 1.5, 2e-7, 5e-6}, {28.0, 12.0, 0.3, 3e-5, 1e-7}};
  for (const Case& k : cases) {
    DualDirac d;
    const Curve c = model_bathtub(1000.0 / k.rate, k.dj, k.rj, k.inner_left, k.inner_right);
    ASSERT_TRUE(run_fit(d, c, false, k.rate).ok) << k.rate;
    EXPECT_NEAR(d.Rj(), k.rj, 1e-9);
    EXPECT_NEAR(d.Dj(), k.dj, 1e-9);
    EXPECT_DOUBLE_EQ(d.Normaliser(), 1000.0 / k.rate);
  }
}

TEST(DualDiracFit, TotalJitterAtReadsTheTable) {
  DualDirac d;
  EXPECT_EQ(d.TotalJitterAt(1e-12), 0.0);  // before any fit: Dj, which is 0
  ASSERT_TRUE(run_fit(d, model_bathtub(40.0, 5.0, 1.0, 1e-6, 1e-6)).ok);
  EXPECT_NEAR(d.TotalJitterAt(1e-12), 5.0 + 14.069, 1e-9);
  EXPECT_EQ(d.TotalJitterAt(1e-2), 0.0);
  EXPECT_NEAR(d.TotalJitterAt(1e-16), 5.0, 1e-9);
  EXPECT_NEAR(d.TotalJitterAt(5e-13), 5.0 + 14.069 + (14.698 - 14.069) * (1e-12 - 5e-13) / 9e-13,
              1e-9);
  // 1e-15 lies between 1e-14 and the multiplier of 1e-16, on the Gaussian quantile.
  const double tj15 = d.TotalJitterAt(1e-15);
  EXPECT_GT(tj15, d.TotalJitterAt(1e-14));
  EXPECT_LT(tj15, 5.0 + 16.444);
  EXPECT_NEAR(tj15, 5.0 + dual_dirac_multiplier(1e-15), 1e-3);
}

TEST(DualDiracFit, ExaminesEveryBerFromTheLargerInnermostUpTo1e3) {
  DualDirac d;
  ASSERT_TRUE(run_fit(d, model_bathtub(40.0, 5.0, 1.0, 1e-6, 3e-6)).ok);
  const auto& a = d.EstimationAlphas();
  ASSERT_EQ(a.size(), 25u);
  EXPECT_EQ(d.EstimationSlopes().size(), 300u);
  const double expected[] = {3e-6, 4e-6, 9e-6, 1e-5, 2e-5, 9e-4};
  const std::size_t at[] = {0, 1, 6, 7, 8, 24};
  for (std::size_t i = 0; i < 6; ++i) EXPECT_NEAR(a[at[i]].first, expected[i], expected[i] * 1e-9);
}

TEST(DualDiracFit, EqualClosuresGiveNoRandomJitter) {
  // Near-vertical tails: the closed part of the opening is the same at every BER.
  Curve c;
  auto add = [&](double x, double b) {
    c.x.push_back(x);
    c.ber.push_back(b);
  };
  add(0.0, 0.5);
  add(4.0, 1e-2);
  add(4.0 + 1e-9, 1e-7);
  for (int i = 1; i <= 10; ++i) add(4.0 + i, 0.0);
  add(30.0, 1e-7);
  add(30.0 + 1e-9, 1e-2);
  add(40.0, 0.5);
  DualDirac d;
  ASSERT_TRUE(run_fit(d, c, false, 25.0).ok);
  EXPECT_DOUBLE_EQ(d.Normaliser(), 40.0);
  EXPECT_NEAR(d.Rj(), 0.0, 1e-6);
  EXPECT_NEAR(d.Dj(), (1.0 - 26.0 / 40.0) * 40.0, 1e-6);
}

TEST(DualDiracFit, ModelCurveRunsFromTheHighPointsThroughBothTailsTo1e15) {
  DualDirac d;
  const Curve c = model_bathtub(40.0, 5.0, 1.0, 1e-6, 1e-6);
  const FitRun r = run_fit(d, c);
  ASSERT_TRUE(r.ok);
  // Left high point, the left tail falling to 1e-15, one (0, 0), the right tail rising.
  EXPECT_EQ(r.ber[0], 0.5);
  int centre = -1;
  for (int i = 1; i < DualDirac::kCurveCapacity && centre < 0; ++i)
    if (r.ber[i] == 0.0) centre = i;
  ASSERT_GT(centre, 0);
  EXPECT_EQ(r.x[centre], 0.0);
  EXPECT_NEAR(r.ber[centre - 1], 1e-15, 1e-24);
  EXPECT_NEAR(r.ber[centre + 1], 1e-15, 1e-24);
  for (int i = 2; i < centre; ++i) EXPECT_LT(r.ber[i], r.ber[i - 1]) << i;
  const int tail = d.RightMeasuredCount() + 18;  // 18 extension points below 1e-6
  for (int i = centre + 2; i <= centre + tail; ++i) EXPECT_GT(r.ber[i], r.ber[i - 1]) << i;
  EXPECT_EQ(r.ber[centre + tail + 1], 0.5);
  EXPECT_EQ(r.ber[centre + tail + 2], -7.0);  // nothing written after the curve
  // The extrapolated opening at 1e-15 is the model's.
  EXPECT_NEAR(r.x[centre + 1] - r.x[centre - 1], 40.0 - d.TotalJitterAt(1e-15), 1e-9);
  EXPECT_EQ(d.LeftMeasuredCount(), 28);  // 1e-2 and 27 examined BERs
}

TEST(DualDiracFit, UnequalInnermostTailsMergeTheLongerSideIntoTheModel) {
  for (auto [l, r] : {std::pair{1e-7, 1e-5}, std::pair{1e-5, 1e-7}}) {
    DualDirac d;
    const FitRun run = run_fit(d, model_bathtub(40.0, 6.0, 0.8, l, r));
    ASSERT_TRUE(run.ok);
    int centre = 1;
    while (run.ber[centre] != 0.0) ++centre;
    // Down to 1e-15 on both sides, and the opening there is the model's.
    EXPECT_NEAR(run.ber[centre - 1], 1e-15, 1e-24);
    EXPECT_NEAR(run.ber[centre + 1], 1e-15, 1e-24);
    EXPECT_NEAR(run.x[centre + 1] - run.x[centre - 1], 40.0 - d.TotalJitterAt(1e-15), 1e-6);
  }
}

TEST(DualDiracFit, VerticalFitNormalisesByTheSpanWhichOnlyGrows) {
  DualDirac d;
  ASSERT_TRUE(run_fit(d, model_bathtub(300.0, 20.0, 5.0, 1e-6, 1e-6), true).ok);
  EXPECT_DOUBLE_EQ(d.Span(), 299.5);  // the outer right tail point
  EXPECT_DOUBLE_EQ(d.Normaliser(), 299.5);
  ASSERT_TRUE(run_fit(d, model_bathtub(200.0, 20.0, 5.0, 1e-6, 1e-6), true).ok);
  EXPECT_DOUBLE_EQ(d.Span(), 299.5);
}

TEST(DualDiracFit, FailuresLeaveTheArraysAsTheyWere) {
  const Curve good = model_bathtub(40.0, 5.0, 1.0, 1e-6, 1e-6);
  struct Case {
    const char* what;
    Curve curve;
  };
  std::vector<Case> cases;
  auto with = [&](const char* what, auto change) {
    Curve c = good;
    change(c);
    cases.push_back({what, c});
  };
  auto zeros_at = [](Curve& c, int from, int count) {
    for (int i = from; i < from + count; ++i) c.ber[static_cast<std::size_t>(i)] = 0.0;
  };
  int open_at = 0;
  while (good.ber[static_cast<std::size_t>(open_at)] != 0.0) ++open_at;
  with("no open point", [&](Curve& c) {
    for (auto& b : c.ber)
      if (b == 0.0) b = 1e-3;
  });
  with("two open runs of ten", [&](Curve& c) { zeros_at(c, 2, 10); });
  with("one left tail point", [&](Curve& c) {
    c = Curve{{0, 1, 2, 3, 4, 5, 6, 7}, {0.5, 1e-4, 0, 0, 0, 1e-5, 1e-4, 0.5}};
  });
  with("one right tail point", [&](Curve& c) {
    c = Curve{{0, 1, 2, 3, 4, 5, 6, 7}, {0.5, 1e-4, 1e-5, 0, 0, 0, 1e-4, 0.5}};
  });
  with("outer left point below the first BER examined", [&](Curve& c) {
    c = Curve{{0, 1, 2, 3, 4, 5, 6, 7, 8}, {0.5, 2e-6, 1e-6, 0, 0, 0, 3e-6, 1e-4, 0.5}};
  });
  with("innermost BERs above 1e-3", [&](Curve& c) {
    c = Curve{{0, 1, 2, 3, 4, 5, 6, 7, 8}, {0.5, 1e-2, 5e-3, 0, 0, 0, 5e-3, 1e-2, 0.5}};
  });
  with("a BER not a number", [&](Curve& c) { c.ber[3] = kNaN; });
  with("an infinite BER", [&](Curve& c) { c.ber[3] = kInf; });
  with("a negative BER", [&](Curve& c) { c.ber[static_cast<std::size_t>(open_at)] = -1e-9; });
  with("an abscissa not a number", [&](Curve& c) { c.x[5] = kNaN; });
  with("an abscissa that repeats", [&](Curve& c) { c.x[5] = c.x[4]; });
  with("abscissae that fall", [&](Curve& c) { std::swap(c.x[5], c.x[6]); });
  with("a model curve longer than 1024 entries", [&](Curve& c) {
    Curve big;
    for (int i = 0; i < 950; ++i) {
      big.x.push_back(i - 950.0);
      big.ber.push_back(0.5);
    }
    big.x.insert(big.x.end(), c.x.begin(), c.x.end());
    big.ber.insert(big.ber.end(), c.ber.begin(), c.ber.end());
    c = big;
  });
  for (const Case& k : cases) {
    DualDirac d;
    const FitRun r = run_fit(d, k.curve);
    EXPECT_FALSE(r.ok) << k.what;
    std::vector<double> x = k.curve.x, ber = k.curve.ber;
    x.resize(DualDirac::kCurveCapacity, -7.0);
    ber.resize(DualDirac::kCurveCapacity, -7.0);
    // Bitwise: a NaN the caller put in compares unequal to itself.
    EXPECT_EQ(std::memcmp(r.x.data(), x.data(), x.size() * sizeof(double)), 0) << k.what;
    EXPECT_EQ(std::memcmp(r.ber.data(), ber.data(), ber.size() * sizeof(double)), 0) << k.what;
  }
}

TEST(DualDiracFit, UnusedZeroEntriesAfterTheCurveAreDropped) {
  // A host that keeps 128 measured points hands the fit zeroed entries after them.
  Curve c = model_bathtub(40.0, 5.0, 1.0, 1e-6, 1e-6);
  c.x.push_back(0.0);
  c.ber.push_back(0.0);
  DualDirac d;
  ASSERT_TRUE(run_fit(d, c).ok);
  EXPECT_NEAR(d.Rj(), 1.0, 1e-9);
  EXPECT_NEAR(d.Dj(), 5.0, 1e-9);
}

TEST(DualDiracFit, CountsOutsideTheArraysAreRejected) {
  DualDirac d;
  double x[4] = {0, 1, 2, 3}, ber[4] = {0.5, 0, 0, 0.5};
  EXPECT_FALSE(d.Fit(false, 25.0, 0, x, ber));
  EXPECT_FALSE(d.Fit(false, 25.0, -5, x, ber));
  EXPECT_FALSE(d.Fit(false, 25.0, DualDirac::kCurveCapacity + 1, x, ber));
  EXPECT_FALSE(d.Fit(false, 25.0, 4, nullptr, ber));
  const Curve c = model_bathtub(40.0, 5.0, 1.0, 1e-6, 1e-6);
  EXPECT_FALSE(run_fit(d, c, false, 0.0).ok);  // no line rate: no unit interval
}

}  // namespace
