// Eye openings from an eye matrix at a threshold, both families.
#include <gtest/gtest.h>

#include <vector>

#include "measure/eye_measure.h"

using bertkit::eye::Opening;

namespace {

// A standard-family matrix of 1.0 with an open (zero) rectangle.
std::vector<double> standard_eye(int c0, int c1, int r0, int r1) {
  std::vector<double> m(256 * 128, 1.0);
  for (int r = r0; r <= r1; ++r)
    for (int c = c0; c <= c1; ++c) m[128 * r + c] = 0.0;
  return m;
}

}  // namespace

TEST(EyeMeasure, StandardFamilyOpening) {
  const double rate = 10.0, step = 1.5;
  struct Case {
    int c0, c1, r0, r1;
    int p, q, bottom_row, top_row;
  } cases[] = {
      {40, 90, 60, 200, 40, 90, 60, 200},
      {0, 127, 0, 255, 0, 127, 0, 256},     // open everywhere: no top edge
      {50, 78, 110, 140, 50, 78, 110, 140},
      {60, 70, 110, 140, 60, 70, 110, 128},  // rows 129.. close in columns 52..59
  };
  for (const auto& k : cases) {
    auto m = standard_eye(k.c0, k.c1, k.r0, k.r1);
    Opening o;
    ASSERT_EQ(bertkit::eye::standard_opening(m.data(), 1e-6, rate, step, &o), 1);
    EXPECT_DOUBLE_EQ(o.left, (128 - k.q) / 129.0 / (rate / 1000.0)) << k.c0;
    EXPECT_DOUBLE_EQ(o.right, (128 - k.p) / 129.0 / (rate / 1000.0)) << k.c0;
    EXPECT_DOUBLE_EQ(o.bottom, k.bottom_row * step) << k.c0;
    EXPECT_DOUBLE_EQ(o.top, k.top_row * step) << k.c0;
  }
}

TEST(EyeMeasure, StandardFamilyWithNothingBelowThreshold) {
  // p = q = 64, bottom row 0, top row 128.
  std::vector<double> m(256 * 128, 1.0);
  Opening o;
  ASSERT_EQ(bertkit::eye::standard_opening(m.data(), 1e-3, 10.0, 1.5, &o), 1);
  EXPECT_DOUBLE_EQ(o.left, 64.0 / 129.0 * 1000.0 / 10.0);
  EXPECT_DOUBLE_EQ(o.right, o.left);
  EXPECT_EQ(o.bottom, 0.0);
  EXPECT_DOUBLE_EQ(o.top, 128 * 1.5);
}

TEST(EyeMeasure, StandardFamilyDegenerateEyeReturnsRawValues) {
  // Only column 64 of row 128 is open: p = q = 64 and both rows 128.
  std::vector<double> m(256 * 128, 1.0);
  m[128 * 128 + 64] = 0.0;
  Opening o;
  EXPECT_EQ(bertkit::eye::standard_opening(m.data(), 1e-3, 10.0, 1.5, &o), 0);
  EXPECT_EQ(o.left, 64.0);
  EXPECT_EQ(o.right, 64.0);
  EXPECT_EQ(o.bottom, 128.0);
  EXPECT_EQ(o.top, 128.0);
}

TEST(EyeMeasure, CalibratedFamilyOpening) {
  // Zeros do not count as below the threshold here: the open area holds small ratios.
  std::vector<double> m(256 * 64, 0.0);
  for (int r = 30; r <= 220; ++r)
    for (int e = 1; e < 64; ++e) m[64 * r + e] = (e >= 20 && e <= 44 && r >= 100 && r <= 160) ? 1e-9 : 1.0;
  Opening o;
  ASSERT_EQ(bertkit::eye::calibrated_opening(m.data(), 1e-6, 25.0, 3.0, &o), 1);
  EXPECT_DOUBLE_EQ(o.right, (64 - 20) / 65.0 / 0.025);
  EXPECT_DOUBLE_EQ(o.left, (64 - 44) / 65.0 / 0.025);
  EXPECT_DOUBLE_EQ(o.bottom, 30 * 3.0);  // first row with a ratio of 1.0 or below 1e-5
  EXPECT_DOUBLE_EQ(o.top, 220 * 3.0);
}

TEST(EyeMeasure, CalibratedFamilyWithoutQualifyingPointKeepsRows) {
  std::vector<double> m(256 * 64, 0.0);
  Opening o{1, 2, 33.0, 44.0};
  ASSERT_EQ(bertkit::eye::calibrated_opening(m.data(), 1e-6, 25.0, 3.0, &o), 1);
  EXPECT_DOUBLE_EQ(o.left, 32 / 65.0 / 0.025);
  EXPECT_DOUBLE_EQ(o.right, 32 / 65.0 / 0.025);
  EXPECT_EQ(o.bottom, 33.0);
  EXPECT_EQ(o.top, 44.0);
}
