// The eye-contour analysis: grid, regions, merge rule, weights and row centres.
#include <gtest/gtest.h>

#include <vector>

#include "measure/contour.h"

using bertkit::ContourGrid;

namespace {

// Points laid out one per grid cell: the box spans X 0..C and Y 0..25, so cell (r, c) holds
// the point (X = c, Y = r).
struct Points {
  explicit Points(int columns = 75) : columns(columns) {}
  void add(int r, int c, double z) {
    x.push_back(c), y.push_back(r), this->z.push_back(z);
  }
  void band(int r0, int r1, double z, int c0 = 0, int c1 = -1) {
    if (c1 < 0) c1 = columns;
    for (int r = r0; r <= r1; ++r)
      for (int c = c0; c <= c1; ++c) add(r, c, z);
  }
  int analyse(ContourGrid& g, double* centre) const {
    return g.Analyse(columns, x.data(), y.data(), z.data(), x.size(), centre);
  }
  int columns;
  std::vector<double> x, y, z;
};

}  // namespace

TEST(Contour, Weights) {
  struct Case {
    double z;
    int d;
  } cases[] = {{1.0, 0}, {0.5, 1}, {0.05, 2}, {0.001, 3}, {0.0999, 2}, {2.0, 0}, {-0.5, 400}};  // a ratio that never reaches 1 ends the count
  for (const auto& c : cases) EXPECT_EQ(ContourGrid::Weight(c.z), c.d) << c.z;
}

TEST(Contour, CentreOfTheSelectedAndMergedRegions) {
  struct Case {
    const char* what;
    Points points;
    double centre;
  };
  std::vector<Case> cases;
  {
    Points p;  // two rails, the lower merged into the larger upper one
    p.band(0, 2, 0.001), p.band(22, 25, 0.01);
    cases.push_back({"two rails", p, (0 + 1 + 2 + 22 + 23 + 24 + 25) / 7.0});
  }
  {
    Points p;  // a blob of 60 cells is a fifth of the 304-cell rail: merged
    p.band(0, 0, 0.01, 0, 59), p.band(22, 25, 0.01);
    cases.push_back({"a fifth merges", p, (0 + 22 + 23 + 24 + 25) / 5.0});
  }
  {
    Points p;  // 59 cells: left out
    p.band(0, 0, 0.01, 0, 58), p.band(22, 25, 0.01), p.add(0, 75, 0.01);
    cases.push_back({"below a fifth stays out", p, (22 + 23 + 24 + 25) / 4.0});
  }
  {
    Points p;  // the top row is all Z' = 1: it has no weight and is left out
    p.band(0, 2, 0.001), p.band(22, 24, 0.01), p.band(25, 25, 1.0);
    cases.push_back({"a row without weight", p, (0 + 1 + 2 + 22 + 23 + 24) / 6.0});
  }
  {
    Points p;  // 4-connectivity: diagonal cells are regions of their own; all merge (S/5 = 0)
    p.add(0, 0, 0.01), p.add(1, 1, 0.01), p.add(25, 75, 0.01);
    cases.push_back({"single cells", p, (0 + 1 + 25) / 3.0});
  }
  {
    Points p;  // weights differ within row 0, whose points all have Y = 0: its centre is 0
    p.band(0, 0, 0.1, 0, 37), p.band(0, 0, 0.001, 38, 75), p.band(25, 25, 0.01);
    cases.push_back({"weighted rows", p, (0 + 25) / 2.0});
  }
  for (const auto& c : cases) {
    ContourGrid g;
    double centre = -1;
    ASSERT_NE(c.points.analyse(g, &centre), ContourGrid::kFailed) << c.what;
    EXPECT_DOUBLE_EQ(centre, c.centre) << c.what;
  }
}

TEST(Contour, WeightedMeanWithinAGridRow) {
  // Two points in one grid row at Y 0.2 (d = 3) and 0.8 (d = 1); the box is kept at 0..25.
  const std::vector<double> x{0, 75, 0}, y{0.2, 0.8, 25}, z{0.001, 0.5, 1.0};
  ContourGrid g;
  double centre = 0;
  ASSERT_NE(g.Analyse(75, x.data(), y.data(), z.data(), x.size(), &centre), ContourGrid::kFailed);
  // The Z' = 1 point at the top is a row without weight.
  EXPECT_DOUBLE_EQ(centre, (3 * 0.2 + 1 * 0.8) / 4);
}

TEST(Contour, TieGoesToTheFirstRegion) {
  Points p;
  p.band(0, 1, 0.01), p.band(24, 25, 0.01);
  ContourGrid g;
  double centre = 0;
  ASSERT_NE(p.analyse(g, &centre), ContourGrid::kFailed);
  EXPECT_EQ(g.Selected(), 0u);
  ASSERT_EQ(g.Groups().size(), 3u);  // lower rail, the empty middle, upper rail
  EXPECT_EQ(g.Groups()[0].size(), 152u);
  EXPECT_EQ(g.Contour().size(), 304u);
}

TEST(Contour, GridSize) {
  for (int columns : {35, 75}) {
    Points p(columns);
    p.band(0, 0, 0.01), p.add(25, columns, 0.01);
    ContourGrid g;
    double centre = 0;
    ASSERT_NE(p.analyse(g, &centre), ContourGrid::kFailed);
    ASSERT_EQ(g.Grid().size(), 26u);
    EXPECT_EQ(g.Grid()[0].size(), static_cast<std::size_t>(columns) + 1);
  }
}

TEST(Contour, FailuresLeaveTheCentreUntouched) {
  struct Case {
    const char* what;
    std::vector<double> x, y, z;
  } cases[] = {
      {"no valid point", {0, 1, 2}, {0, 1, 2}, {0, 0, 0}},
      {"nothing at all", {}, {}, {}},
      {"box too wide", {0, 1e15}, {0, 10}, {0.01, 0.01}},
      {"box too high", {0, 10}, {0, 1e15}, {0.01, 0.01}},
      {"only rows without weight", {0, 75}, {0, 25}, {1.0, 1.0}},
  };
  for (const auto& c : cases) {
    ContourGrid g;
    double centre = 42;
    EXPECT_EQ(g.Analyse(75, c.x.data(), c.y.data(), c.z.data(), c.x.size(), &centre),
              ContourGrid::kFailed)
        << c.what;
    EXPECT_EQ(centre, 42) << c.what;
  }
}

TEST(Contour, ZeroWidthOrHeightBoxClampsToTheGrid) {
  struct Case {
    const char* what;
    std::vector<double> x, y;
    double centre;
  } cases[] = {
      {"one X", {5, 5, 5}, {0, 10, 25}, (0 + 10 + 25) / 3.0},
      {"one Y", {0, 30, 75}, {7, 7, 7}, 7},
      {"one point", {3}, {4}, 4},
  };
  for (const auto& c : cases) {
    ContourGrid g;
    std::vector<double> z(c.x.size(), 0.01);
    double centre = 0;
    ASSERT_NE(g.Analyse(75, c.x.data(), c.y.data(), z.data(), z.size(), &centre),
              ContourGrid::kFailed)
        << c.what;
    EXPECT_DOUBLE_EQ(centre, c.centre) << c.what;
  }
}
