// Bathtub curves as data: the count scalings of every response format, the shape check's
// slope counts, the clean-up's removals and placement, and the BER crossings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "measure/bathtub_curve.h"

namespace bt = bertkit::bathtub;

namespace {

// A standard-family stored bathtub of n entries at 1 ps per entry: log10 BER falls by one
// per entry from -1 over the left half's first `tail` entries, the centre is open, and the
// right half mirrors the left.
struct Stored {
  std::vector<double> ber, x;
};
Stored bathtub(int n, int tail = 6) {
  Stored s{std::vector<double>(static_cast<std::size_t>(n), 0.0),
           std::vector<double>(static_cast<std::size_t>(n), 0.0)};
  for (int i = 0; i < n; ++i) s.x[static_cast<std::size_t>(i)] = i;
  for (int k = 0; k < tail; ++k) {
    const double b = std::pow(10.0, -1.0 - k);
    s.ber[static_cast<std::size_t>(k)] = b;
    s.ber[static_cast<std::size_t>(n - 1 - k)] = b;
  }
  return s;
}

// log10 BERs along a half, outermost first, from the slopes between consecutive entries.
void set_left_slopes(Stored& s, const std::vector<double>& slopes) {
  double lg = -1.0;
  s.ber[0] = std::pow(10.0, lg);
  for (std::size_t k = 0; k < slopes.size(); ++k) {
    lg += slopes[k];
    s.ber[k + 1] = std::pow(10.0, lg);
  }
}

TEST(BathtubDecode, EveryFormatScalesItsCounts) {
  struct Case {
    uint16_t count, multiplier;
    double ber;
  };
  const Case pairs[] = {{250, 1, 0.01},
                        {5, 0, 2e-4},
                        {5, 100, 5.0 / 1000 / 25000},
                        {0, 7, 0.0},
                        {65535, 65535, 65535.0 / 655350 / 25000}};
  std::vector<uint8_t> block(1024, 0);
  for (std::size_t i = 0; i < std::size(pairs); ++i) {
    block[4 * i] = pairs[i].count & 0xFF;
    block[4 * i + 1] = pairs[i].count >> 8;
    block[4 * i + 2] = pairs[i].multiplier & 0xFF;
    block[4 * i + 3] = pairs[i].multiplier >> 8;
  }
  double ber[128];
  bt::DecodeStandardPairs(block.data(), 128, ber);
  for (std::size_t i = 0; i < std::size(pairs); ++i) EXPECT_DOUBLE_EQ(ber[i], pairs[i].ber) << i;

  // 32-bit and 16-bit counts, little-endian, over the divisors of each format.
  const uint8_t words[8] = {0x10, 0x27, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00};
  double out[4];
  bt::DecodeCounts(words, 4, 2, bt::CalibratedScanDivisor(1000), out);
  EXPECT_DOUBLE_EQ(out[0], 10000.0 / 10000);
  EXPECT_DOUBLE_EQ(out[1], 65537.0 / 10000);
  bt::DecodeCounts(words, 2, 4, bt::kVerticalStandardDivisor, out);
  EXPECT_DOUBLE_EQ(out[0], 10000.0 / 25000);
  EXPECT_DOUBLE_EQ(out[3], 1.0 / 25000);
  bt::DecodeCounts(words, 4, 1, bt::SweepDivisor(4), out);
  EXPECT_DOUBLE_EQ(out[0], 10000.0 / 100000);
  bt::DecodeCounts(words, 4, 1, bt::SweepDivisor(0), out);  // a gate of 0 counts as 1
  EXPECT_DOUBLE_EQ(out[0], 10000.0);
}

TEST(BathtubShape, CountsRisingStepsPerHalf) {
  struct Case {
    const char* what;
    int rising_left, falling_right;
    bool passes;
  };
  const Case cases[] = {{"clean", 0, 0, true},
                        {"three rising on the left", 3, 0, true},
                        {"four rising on the left", 4, 0, false},
                        {"three falling on the right", 0, 3, true},
                        {"four falling on the right", 0, 4, false}};
  for (const Case& c : cases) {
    Stored s = bathtub(128, 12);
    // A flat step is "rising" on the left (slope >= 0) and "falling" on the right.
    for (int k = 0; k < c.rising_left; ++k)
      s.ber[static_cast<std::size_t>(2 * k + 2)] = s.ber[static_cast<std::size_t>(2 * k + 1)];
    for (int k = 0; k < c.falling_right; ++k)
      s.ber[static_cast<std::size_t>(125 - 2 * k)] = s.ber[static_cast<std::size_t>(126 - 2 * k)];
    EXPECT_EQ(bt::ShapeCheck(s.ber.data(), s.x.data(), 128), c.passes) << c.what;
  }
}

TEST(BathtubShape, CountsSlopeDropsOfFortyPercent) {
  // Slopes -1, -0.5, -1, -0.5, ...: every -1 -> -0.5 is a 50 % drop.
  for (auto [drops, passes] : {std::pair{6, true}, std::pair{7, false}}) {
    Stored s = bathtub(128, 0);
    std::vector<double> slopes;
    for (int k = 0; k < drops; ++k) {
      slopes.push_back(-1.0);
      slopes.push_back(-0.5);
    }
    set_left_slopes(s, slopes);
    s.ber[127] = 1e-3;
    s.ber[126] = 1e-4;
    EXPECT_EQ(bt::ShapeCheck(s.ber.data(), s.x.data(), 128), passes) << drops;
  }
  // A drop under 40 % does not count.
  Stored s = bathtub(128, 0);
  std::vector<double> slopes;
  for (int k = 0; k < 10; ++k) {
    slopes.push_back(-1.0);
    slopes.push_back(-0.7);
  }
  set_left_slopes(s, slopes);
  EXPECT_TRUE(bt::ShapeCheck(s.ber.data(), s.x.data(), 128));
}

TEST(BathtubShape, CalibratedStepBathtubReadsEntries0To31And64To33) {
  Stored s = bathtub(129, 6);  // right tail at entries 128..123
  // Move the right tail into 64..59 for N = 65; garbage at the centre entry 32 and beyond
  // entry 64 is not looked at.
  for (int k = 0; k < 6; ++k) {
    s.ber[static_cast<std::size_t>(64 - k)] = s.ber[static_cast<std::size_t>(128 - k)];
    s.ber[static_cast<std::size_t>(128 - k)] = 0.0;
  }
  const double rising[] = {1e-9, 1e-8, 1e-7, 1e-6, 1e-5};
  for (int k = 0; k < 5; ++k) s.ber[static_cast<std::size_t>(65 + k)] = rising[k];
  s.ber[32] = 0.4;
  EXPECT_TRUE(bt::ShapeCheck(s.ber.data(), s.x.data(), 65));
  // Four rising steps inside 33..64 do fail it.
  for (int k = 0; k < 5; ++k) s.ber[static_cast<std::size_t>(40 + k)] = rising[4 - k];
  EXPECT_FALSE(bt::ShapeCheck(s.ber.data(), s.x.data(), 65));
}

TEST(BathtubCleanup, DropsPointsThatRiseTowardsTheCentre) {
  struct Case {
    const char* what;
    std::vector<int> bad;  // entries raised above their outer neighbour
    std::vector<int> removed;
  };
  const Case cases[] = {{"nothing to remove", {}, {}},
                        {"left half rises twice in a row", {3, 4}, {3, 4}},
                        {"one rise on each half", {2, 124}, {2, 124}}};
  for (const Case& c : cases) {
    Stored s = bathtub(128, 8);
    // Each bad entry gets twice the BER of its outer neighbour as that stands now.
    for (int i : c.bad) {
      const auto at = static_cast<std::size_t>(i);
      s.ber[at] = 2.0 * s.ber[i < 64 ? at - 1 : at + 1];
    }
    const Stored before = s;
    bt::Cleanup(s.ber.data(), s.x.data(), 128);

    // What is left, in order, is the original curve without the removed points.
    auto is_removed = [&](int i) {
      for (int r : c.removed)
        if (r == i) return true;
      return false;
    };
    std::vector<double> left_expected, right_expected;
    for (int i = 1; i < 64; ++i)
      if (!is_removed(i)) left_expected.push_back(before.ber[static_cast<std::size_t>(i)]);
    for (int i = 65; i < 128; ++i)
      if (!is_removed(i)) right_expected.push_back(before.ber[static_cast<std::size_t>(i)]);
    const int l = 64 - static_cast<int>(std::count_if(c.removed.begin(), c.removed.end(),
                                                      [](int i) { return i < 64; }));
    EXPECT_EQ(s.ber[0], 0.0) << c.what;
    for (std::size_t k = 0; k < left_expected.size(); ++k)
      EXPECT_EQ(s.ber[k + 1], left_expected[k]) << c.what << " left " << k;
    EXPECT_EQ(s.ber[static_cast<std::size_t>(l)], 0.0) << c.what << " centre";
    for (std::size_t k = 0; k < right_expected.size(); ++k)
      EXPECT_EQ(s.ber[static_cast<std::size_t>(l + 1) + k], right_expected[k])
          << c.what << " right " << k;
    for (std::size_t i = static_cast<std::size_t>(l) + 1 + right_expected.size(); i < 128; ++i)
      EXPECT_EQ(s.ber[i], 0.0) << c.what << " after " << i;
    if (c.removed.empty()) {
      // Nothing removed: every point keeps its own entry and abscissa.
      for (int i = 1; i < 128; ++i) {
        if (i == 64) continue;
        EXPECT_EQ(s.ber[static_cast<std::size_t>(i)], before.ber[static_cast<std::size_t>(i)]) << i;
        EXPECT_EQ(s.x[static_cast<std::size_t>(i)], before.x[static_cast<std::size_t>(i)]) << i;
      }
    }
  }
}

TEST(BathtubCrossings, InterpolateInEntryUnits) {
  // Entries 1..: 1e-1 .. 1e-6 on the left, open, mirrored on the right (b[k] = entry k+1).
  Stored s = bathtub(129, 0);
  for (int k = 0; k < 6; ++k) {
    s.ber[static_cast<std::size_t>(1 + k)] = std::pow(10.0, -1.0 - k);
    s.ber[static_cast<std::size_t>(128 - k)] = std::pow(10.0, -1.0 - k);
  }
  struct Case {
    double ber;
    bool found;
    double low, high;
  };
  const Case cases[] = {
      {1e-3, true, 3.0, 126.0},    // b[2] = 1e-3: exactly at i = 3 / i = 126
      {5.5e-2, true, 1.5, 127.5},  // halfway between 1e-1 and 1e-2 (linear in BER)
      {1e-9, false, 0.0, 128.0},   // below the tails: no crossing either side
  };
  for (const Case& c : cases) {
    const bt::Crossings x = bt::FindCrossings(s.ber.data(), c.ber, 126, 128, 128);
    EXPECT_EQ(x.found(), c.found) << c.ber;
    EXPECT_NEAR(x.low, c.low, 1e-9) << c.ber;
    EXPECT_NEAR(x.high, c.high, 1e-9) << c.ber;
  }
  EXPECT_EQ(bt::CrossingInterpolation(2.0, 1e-3, 3.0, 1e-3, 1e-3), 2.0);  // flat: no NaN
  EXPECT_DOUBLE_EQ(bt::CrossingInterpolation(1.0, 1.0, 3.0, 5.0, 4.0), 2.5);
}

}  // namespace
