// The eye mask: boundary tables, the mask test's rules, and the points it is given.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "measure/eye_mask.h"

using bertkit::EyeMask;
using bertkit::MaskParameters;

namespace {

// x: left vertex 100, breaks 300 / 900, inner 500 / 700, right vertex 1100 (ps);
// y: middle 100, bottom 0, top 200, breaks 50 / 150, limits -1000 / 1000 (mV). Every slanted
// segment spans 200 ps, so the tables step by 1 ps.
MaskParameters hexagon(double lower_limit = -1000, double upper_limit = 1000) {
  return {{100, 500, 700, 1100, 300, 900, 100, 0, 200, lower_limit, upper_limit, 50, 150}};
}

}  // namespace

TEST(EyeMask, BoundaryTablesFollowTheOutline) {
  EyeMask mask;
  mask.Build(hexagon());
  struct Case {
    bool upper;
    int pair;
    double start, end;  // y at entries 0 and 200
  } cases[] = {{true, 1, 100, 150}, {true, 2, 150, 200},  {true, 3, 200, 150},
               {true, 4, 150, 100}, {false, 1, 100, 50},  {false, 2, 50, 0},
               {false, 3, 0, 50},   {false, 4, 50, 100}};
  for (const auto& c : cases) {
    const auto& t = c.upper ? mask.upper(c.pair) : mask.lower(c.pair);
    EXPECT_DOUBLE_EQ(t.step, 1.0);
    EXPECT_DOUBLE_EQ(t.y[0], c.start) << c.upper << c.pair;
    EXPECT_DOUBLE_EQ(t.y[200], c.end) << c.upper << c.pair;
    EXPECT_DOUBLE_EQ(t.y[100], (c.start + c.end) / 2) << c.upper << c.pair;
  }
}

TEST(EyeMask, PointRules) {
  struct Case {
    double x, y;
    int records;
    const char* why;
  } cases[] = {
      {600, 100, 1, "inside the flat part"},
      {700, 100, 0, "exactly at the inner right x"},
      {500.001, 100, 1, "just right of the inner left x"},
      {200, 125, 0, "on the upper left slope"},
      {200, 124.9, 1, "just inside the upper left slope"},
      {200.5, 125, 0, "same table entry as x = 200"},
      {200, 75, 0, "on the lower left slope"},
      {200, 76, 1, "just inside the lower left slope"},
      {1000, 80, 1, "inside the lower right part"},
      {1000, 140, 0, "above the upper right slope"},
      {800, 160, 1, "inside the upper right slope"},
      {50, 100, 0, "left of the mask"},
      {1200, 100, 0, "right of the mask"},
      {600, 250, 0, "above the top"},
      {600, 1500, 1, "above the upper limit"},
      {600, -1500, 1, "below the lower limit"},
  };
  EyeMask mask;
  const auto m = hexagon();
  for (const auto& c : cases) {
    const double x = c.x, y = c.y;
    EXPECT_EQ(mask.Test(m, &x, &y, 1, 2000.0), c.records) << c.why;
  }
}

TEST(EyeMask, LimitAndPolygonBothRecord) {
  // With the upper limit at 110 mV, a point at 120 mV in the flat part violates twice.
  EyeMask mask;
  const std::vector<double> x{600, 600, 50}, y{120, 105, 120};
  EXPECT_EQ(mask.Test(hexagon(-1000, 110), x.data(), y.data(), x.size(), 2000.0), 4);
  EXPECT_EQ(mask.HitX, (std::vector<double>{600, 600, 600, 50}));
  EXPECT_EQ(mask.HitY, (std::vector<double>{120, 120, 105, 120}));
}

TEST(EyeMask, PointsOutsideTheUnitIntervalAreIgnored) {
  EyeMask mask;
  const std::vector<double> x{-1, 2000.5, 2000}, y{5000, 5000, 5000};
  EXPECT_EQ(mask.Test(hexagon(), x.data(), y.data(), x.size(), 2000.0), 1);
  // The hit list is emptied by every test.
  EXPECT_EQ(mask.Test(hexagon(), x.data(), y.data(), 0, 2000.0), 0);
  EXPECT_TRUE(mask.HitX.empty());
}

TEST(EyeMask, ParametersThatAreNotNumbersReadNoMemoryOutsideTheTables) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  MaskParameters m = hexagon();
  m.p[4] = nan;  // left break x
  EyeMask mask;
  const std::vector<double> x{150, 400, 600}, y{110, 90, 100};
  EXPECT_GE(mask.Test(m, x.data(), y.data(), x.size(), 2000.0), 1);
}

TEST(EyeMask, CollectsValidPointsRowByRow) {
  struct Case {
    int columns;
    int row, element;
  } cases[] = {{128, 0, 0}, {128, 200, 127}, {64, 3, 1}, {64, 255, 63}};
  for (const auto& c : cases) {
    std::vector<double> m(256u * c.columns, 0.5);  // 0.5 is not a valid point
    m[c.columns * c.row + c.element] = 1e-4;
    std::vector<double> xs(256u * c.columns), ys(256u * c.columns);
    ASSERT_EQ(bertkit::collect_mask_points(m.data(), c.columns, 0.5, 2.0, xs.data(), ys.data()), 1u);
    EXPECT_DOUBLE_EQ(xs[0], (c.columns - c.element) * 0.5);
    EXPECT_DOUBLE_EQ(ys[0], c.row * 2.0);
  }
  // Row by row, then in element order.
  std::vector<double> m(256 * 128, 0.0), xs(256 * 128), ys(256 * 128);
  m[128 * 5 + 10] = 1.0, m[128 * 4 + 100] = 1e-3, m[128 * 4 + 20] = 1e-3;
  ASSERT_EQ(bertkit::collect_mask_points(m.data(), 128, 1.0, 1.0, xs.data(), ys.data()), 3u);
  EXPECT_EQ(std::vector<double>(xs.begin(), xs.begin() + 3), (std::vector<double>{108, 28, 118}));
  EXPECT_EQ(std::vector<double>(ys.begin(), ys.begin() + 3), (std::vector<double>{4, 4, 5}));
}
