// The bathtub picture's model curves and digits: the dual-Dirac tails are the model's exact
// Gaussian tails, dense enough that no joint shows on the plot; a sampled curve splits
// where it leaves the plot; the model's centre comes back from points drawn from it; and a
// figure is printed to the digits its interval (or the measurement's step) supports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "render/model_curve.h"
#include "render/output.h"

namespace mc = bkcli::model_curve;
using bkcli::svg::Point;

namespace {

// The bathtub plot's geometry: 530 px across the x span, 420 px over 16 decades.
constexpr double kPlotW = 530, kPlotH = 420, kDecades = 16;

// How far, in px, a curve drawn as straight segments strays from the model between its
// samples: at the middle of each segment's BER span (a tail, x of BER) or of its x span (a
// curve, BER of x), the model's point against the segment's. Segments below the plot's
// floor (drawn off its edge) are left out.
template <class XOfBer>
double tail_deviation_px(const std::vector<Point>& tail, XOfBer x_of_ber, double span) {
  double worst = 0;
  for (std::size_t i = 1; i < tail.size(); ++i) {
    const auto [xa, ba] = tail[i - 1];
    const auto [xb, bb] = tail[i];
    const double mid = std::sqrt(ba * bb);  // the middle in log BER
    worst = std::max(worst, std::fabs(x_of_ber(mid) - 0.5 * (xa + xb)) / span * kPlotW);
  }
  return worst;
}
template <class BerOfX>
double curve_deviation_px(const std::vector<Point>& curve, BerOfX f, double floor) {
  double worst = 0;
  for (std::size_t i = 1; i < curve.size(); ++i) {
    const auto [xa, ba] = curve[i - 1];
    const auto [xb, bb] = curve[i];
    if (ba < floor || bb < floor) continue;
    const double drawn = 0.5 * (std::log10(ba) + std::log10(bb));
    worst = std::max(worst, std::fabs(std::log10(f(0.5 * (xa + xb))) - drawn) / kDecades * kPlotH);
  }
  return worst;
}

TEST(BathtubPicture, QOfBerIsTheGaussianTail) {
  // 2 Q(BER) at the decades the dual-Dirac fit tabulates.
  const std::pair<double, double> rows[] = {{1e-3, 6.18},   {1e-6, 9.507},   {1e-9, 11.996},
                                            {1e-12, 14.069}, {1e-15, 15.883}};
  for (const auto& [ber, alpha] : rows) EXPECT_NEAR(2 * mc::q_of_ber(ber), alpha, 2e-3) << ber;
  for (double ber : {0.3, 1e-5, 3e-11, 1e-200})
    EXPECT_NEAR(0.5 * std::erfc(mc::q_of_ber(ber) / std::sqrt(2.0)) / ber, 1.0, 1e-9) << ber;
  EXPECT_TRUE(std::isnan(mc::q_of_ber(0.0)));
  EXPECT_TRUE(std::isnan(mc::q_of_ber(1.0)));
}

// The tails are the model at every BER they pass, reach the plot's floor, and drawn as
// segments stay within a quarter pixel of it.
TEST(BathtubPicture, DualDiracTailsAreTheModelAndSmooth) {
  const double rj = 2.4, dj = 4.0, period = 96.97, centre = 48.0;
  const mc::Tails t = mc::dual_dirac_tails(rj, dj, period, centre, 1e-3, 1e-16);
  ASSERT_GT(t.left.size(), 100u);
  ASSERT_EQ(t.left.size(), t.right.size());
  EXPECT_DOUBLE_EQ(t.left.front().second, 1e-3);
  EXPECT_NEAR(std::log10(t.left.back().second), -16, 1e-12);
  for (const auto& [x, ber] : t.left) {
    const double half = 0.5 * (period - dj - 2 * mc::q_of_ber(ber) * rj);
    EXPECT_NEAR(x, centre - half, 1e-9);
  }
  for (double ber : {1e-12, 3e-11, 1e-9, 1e-5}) {
    const double opening = period - dj - 2 * mc::q_of_ber(ber) * rj;
    EXPECT_NEAR(mc::crossing(t.right, ber) - mc::crossing(t.left, ber), opening, 1e-3 * rj) << ber;
  }
  auto left_x = [&](double ber) { return centre - 0.5 * (period - dj - 2 * mc::q_of_ber(ber) * rj); };
  auto right_x = [&](double ber) { return 2 * centre - left_x(ber); };
  EXPECT_LT(tail_deviation_px(t.left, left_x, period), 0.25);
  EXPECT_LT(tail_deviation_px(t.right, right_x, period), 0.25);
  // No curve from figures that are not numbers.
  EXPECT_TRUE(mc::dual_dirac_tails(std::nan(""), dj, period, centre, 1e-3, 1e-16).left.empty());
  EXPECT_TRUE(mc::dual_dirac_tails(rj, dj, std::nan(""), centre, 1e-3, 1e-16).left.empty());
  EXPECT_TRUE(mc::dual_dirac_tails(-1, dj, period, centre, 1e-3, 1e-16).left.empty());
}

// A sampled model (a bathtub of two Gaussian tails) splits into one run per stretch above
// the floor, each running off the plot's bottom edge, and stays smooth.
TEST(BathtubPicture, SampledCurveSplitsAtTheFloor) {
  auto f = [](double x) {
    return 0.5 * std::erfc((x - 10) / 1.5 / std::sqrt(2.0)) + 0.5 * std::erfc((86 - x) / 1.5 / std::sqrt(2.0));
  };
  const auto runs = mc::sample_ber_curve(f, 0, 96, 1e-16);
  ASSERT_EQ(runs.size(), 2u);
  for (const auto& run : runs) {
    EXPECT_GT(run.size(), 50u);
    EXPECT_LT(curve_deviation_px(run, f, 1e-16), 0.25);
    for (const auto& [x, ber] : run) EXPECT_NEAR(std::log10(ber), std::log10(std::max(f(x), 1e-17)), 1e-9) << x;
  }
  EXPECT_LT(runs[0].back().second, 1e-16);  // the left tail's last sample is below the plot
  EXPECT_LT(runs[1].front().second, 1e-16);
  // A curve that never leaves the plot is one run; an empty span none.
  EXPECT_EQ(mc::sample_ber_curve([](double) { return 1e-3; }, 0, 1, 1e-16).size(), 1u);
  EXPECT_TRUE(mc::sample_ber_curve(f, 5, 5, 1e-16).empty());
}

// Points measured off a model at a known centre (BER 0 in the open eye) give that centre
// back; with no point in the fitted range there is none.
TEST(BathtubPicture, CentreFromTheMeasuredTails) {
  const double rj = 1.5, dj = 4.0, period = 96.97, centre = 50.3;
  const mc::Tails t = mc::dual_dirac_tails(rj, dj, period, centre, 1e-3, 1e-16);
  std::vector<Point> measured;
  for (double x = 0.0; x < period; x += period / 128) {
    const double l = (x - (centre - 0.5 * (period - dj))) / rj, r = ((centre + 0.5 * (period - dj)) - x) / rj;
    double ber = 0.5 * std::erfc(l / std::sqrt(2.0)) + 0.5 * std::erfc(r / std::sqrt(2.0));
    if (ber < 1e-9) ber = 0;  // the scan counts nothing there
    measured.push_back({x, ber});
  }
  EXPECT_NEAR(mc::dual_dirac_centre(measured, rj, dj, period), centre, 0.01);
  EXPECT_TRUE(std::isnan(mc::dual_dirac_centre({{0, 0.4}, {1, 0}, {2, 0.4}}, rj, dj, period)));
  EXPECT_TRUE(std::isnan(mc::crossing(t.left, 1e-20)));
}

TEST(BathtubPicture, DigitsAsMeasured) {
  struct Case {
    double value, uncertainty;
    const char* text;
  };
  const Case cases[] = {
      {1.99812, 0.01504, "1.998 \u00b1 0.015"},  // leading 1: two significant digits
      {10.4731, 0.2031, "10.47 \u00b1 0.20"},    // leading 2: two
      {36.9712, 0.0512, "36.97 \u00b1 0.05"},    // leading 5: one
      {0.0612, 0.0096, "0.061 \u00b1 0.010"},    // rounds up to a leading 1
      {305.6, 3.376, "306 \u00b1 3"},
      {56.35, 8.086, "56 \u00b1 8"},
      {1234.6, 23.4, "1235 \u00b1 23"},          // never below 0 decimals
      {4.0251, 0.0, "4.0"},                      // no interval: the fallback's 1 decimal
      {4.0251, std::nan(""), "4.0"},
  };
  for (const Case& c : cases) EXPECT_EQ(bkcli::format_with_uncertainty(c.value, c.uncertainty, 1), c.text);
  EXPECT_EQ(bkcli::format_with_uncertainty(std::nan(""), 0.1, 1), "\u2014");
  // The step between measured points: a tenth of it is the finest last digit.
  const std::pair<double, int> steps[] = {{1000 / 10.3125 / 128, 1}, {1.5, 0}, {1.0, 1}, {0.1, 2}, {25, 0}};
  for (const auto& [step, decimals] : steps) EXPECT_EQ(bkcli::decimals_for_step(step), decimals) << step;
  EXPECT_EQ(bkcli::decimals_for_step(0), -1);
  EXPECT_EQ(bkcli::decimals_for_uncertainty(-1), -1);
}

}  // namespace
