// The calibration record as a pure class: defaults, bands, polynomial conversions and the
// saturating code conversion.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "signal/calibration_record.h"

using namespace bertkit;

namespace {

// Each call refills the same static record and hands back a copy, so a test that changes its
// record leaves the others alone. Tables the fill skips stay zero.
CalibrationRecord defaults() {
  static CalibrationRecord r;  // zero, as in a device object
  r.FillCalibrationDefaults();
  return r;
}

TEST(CalibrationBands, RateBandEdges) {
  // Rates round to the nearest whole band with halves going up: 2.5 gives 3, where rounding to
  // even would give 2. The bottom is cut at 1.0 rather than 0.5, so 0.99 has no band. Band 0
  // stands for no band, NaN and infinity included.
  const struct { double rate; int band; } cases[] = {
      {0.99, 0}, {1.0, 1}, {1.49, 1}, {1.5, 2}, {2.5, 3}, {29.5, 30}, {30.49, 30},
      {30.5, 0}, {-1.0, 0}, {std::nan(""), 0}, {INFINITY, 0}};
  for (const auto& c : cases) EXPECT_EQ(cal::RateBand(c.rate), c.band) << c.rate;
}

TEST(CalibrationBands, PmAndFmFrequencyBands) {
  // An upper edge belongs to its band: 5 is still PM band 0 and 5.0001 is band 1. Here 0 is both
  // the lowest band and the answer for an input out of range, as 150 shows, so the result alone
  // cannot tell the two apart.
  const struct { double mhz; int pm, pm_wide, fm; } cases[] = {
      {0, 0, 0, 0},        {0.1, 0, 0, 0},     {0.15, 0, 1, 1},   {0.45, 0, 2, 3},
      {5, 0, 5, 5},        {5.0001, 1, 5, 6},  {25, 4, 7, 6},     {40.5, 8, 8, 6},
      {100, 9, 9, 6},      {107.3, 0, 9, 0},   {150, 0, 0, 0},    {-1, 0, 0, 0},
      {std::nan(""), 0, 0, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(cal::PmFrequencyBand(c.mhz), c.pm) << c.mhz;
    EXPECT_EQ(cal::PmFrequencyBand(c.mhz, true), c.pm_wide) << c.mhz;
    EXPECT_EQ(cal::FmFrequencyBand(c.mhz), c.fm) << c.mhz;
  }
}

TEST(CalibrationConversions, AmplitudeStepsWithDefaults) {
  const CalibrationRecord r = defaults();
  // At input 0 only the constant term of the band's polynomial is left, so these lines pin that
  // coefficient. Step-to-mV results are twice the polynomial's value.
  EXPECT_DOUBLE_EQ(cal::MvToStep(r.EqlMvToStep, 0, 0, 1.25), 0.0445022255);
  EXPECT_DOUBLE_EQ(cal::StepToMv(r.EqlStepToMv, 0, 0, 1.25), 2 * 0.634667196);
  EXPECT_DOUBLE_EQ(cal::StepToMv(r.EqlHvStepToMv, 0, 0, 1.0), 2 * 2.01190851);
  EXPECT_DOUBLE_EQ(cal::MvToStep(r.EqlHvMvToStep, 0, 0, 1.0), 0.0);  // negative -> 0
  EXPECT_DOUBLE_EQ(cal::MvToStep(r.EqlMvToStep, 0, 0, 30.0), 0.0336395794);
  // A rate without a band gives 0 instead of borrowing the nearest band's curve.
  EXPECT_EQ(cal::MvToStep(r.EqlMvToStep, 0, 300, 0.99), 0.0);
  EXPECT_EQ(cal::MvToStep(r.EqlMvToStep, 0, 300, 30.5), 0.0);
  EXPECT_EQ(cal::StepToMv(r.EqlStepToMv, 0, 10, 31.0), 0.0);
  EXPECT_EQ(cal::MvToStep(r.EqlMvToStep, 0, 800, 1.25), 63.0);  // saturates at the top
  EXPECT_EQ(cal::MvToStep(r.EqlMvToStep, 0, std::nan(""), 10.0), 0.0);
}

// Every default amplitude curve rises over the range it serves and the step-to-mV curve
// undoes the mV-to-step curve to within one and a half steps, in every band and channel.
TEST(CalibrationConversions, DefaultAmplitudeTablesAreMonotonicAndAgree) {
  const CalibrationRecord r = defaults();
  for (int c = 0; c < kEqlChannels; ++c)
    for (int k = 1; k <= kRateBands; ++k) {
      // The whole number k lies inside band k, which runs from k - 0.5 to just below k + 0.5; 1.2
      // is inside band 1, which starts at 1.0.
      const double rate = k == 1 ? 1.2 : k;
      double last_mv = -1e9, last_hv = -1e9;
      for (int step = 0; step <= 63; ++step) {
        const double mv = cal::StepToMv(r.EqlStepToMv, c, step, rate);
        const double hv = cal::StepToMv(r.EqlHvStepToMv, c, step, rate);
        ASSERT_GT(mv, last_mv) << c << " " << k << " " << step;
        ASSERT_GT(hv, last_hv) << c << " " << k << " " << step;
        last_mv = mv;
        last_hv = hv;
        // The rise is required over all steps from 0 to 63, the round trip only from 4 to 56.
        // MvToStep returns a fraction, so the tolerance is in steps.
        if (step >= 4 && step <= 56) {
          EXPECT_NEAR(cal::MvToStep(r.EqlMvToStep, c, mv, rate), step, 1.5) << c << " " << k;
          EXPECT_NEAR(cal::MvToStep(r.EqlHvMvToStep, c, hv, rate), step, 1.5) << c << " " << k;
        }
      }
    }
}

// Marker values set before the fill show what it overwrites. In SjPoly entry 2 the polynomial is
// cleared while opt1 survives, so filling a record already in use does not reset it completely.
TEST(CalibrationDefaults, FillWritesTheTellingRowsAndKeepsTheRest) {
  CalibrationRecord r{};
  r.PmrjPoly[3].poly.c1 = 7;          // a table the defaults leave alone
  r.SjPoly[2].opt1 = 5;               // optimisation values stay
  r.SjPoly[5].poly.c1 = 9;            // band 5 stays
  r.SjPoly[2].poly.c1 = 9;            // band 2 is cleared
  r.OutputPolyLow[4].c1 = 3;          // channels 4.. stay
  r.FillCalibrationDefaults();
  EXPECT_EQ(r.PmrjPoly[3].poly.c1, 7);
  EXPECT_EQ(r.SjPoly[2].opt1, 5);
  EXPECT_EQ(r.SjPoly[5].poly.c1, 9);
  EXPECT_EQ(r.SjPoly[2].poly.c1, 0);
  EXPECT_EQ(r.OutputPolyLow[4].c1, 3);
  EXPECT_EQ(r.OutputPolyLow[0].c0, 799.176446);
  EXPECT_EQ(r.OutputPolyHigh[0].c1, 2.61313646);
  EXPECT_EQ(r.AuxPolyA[3].c1, 1);
  EXPECT_EQ(r.AuxPolyB[2].c0, 2.51217269);
  // The second index is the band less one: entry 29 serves band 30, the rates from 29.5 to just
  // below 30.5.
  EXPECT_EQ(r.EqlMvToStep[0][29].k1, 0.167155539);
  EXPECT_EQ(r.EqlHvMvToStep[0][0].k3, -2.73029045e-09);
  EXPECT_EQ(r.EyeScale[7], 1.0);
  EXPECT_EQ(r.EyeScale[8], 0.0);
  EXPECT_EQ(r.AttenuatorFactor[0], 0.0);
  EXPECT_EQ(r.VerticalStepMv, 1.5);
  EXPECT_EQ(r.AvagoRxConnection[7], 1);
}

TEST(CalibrationConversions, StressAndFmCodes) {
  CalibrationRecord r{};
  // Stress tables are indexed by channel * 10 + band, and coefficients run from the fourth power
  // down to the constant. At 4.9 the sum is 12.005 + 49 + 3 = 64.005, which becomes code 64.
  r.SjPoly[1 * 10 + 3].poly = {0, 0, 0.5, 10, 3};  // 0.5 x^2 + 10 x + 3
  r.FmPoly[6].poly = {0, 0, 0, -2, 1};
  EXPECT_EQ(cal::StressCode(r.SjPoly, 1, 3, 4.9), static_cast<int32_t>(0.5 * 4.9 * 4.9 + 49 + 3));
  EXPECT_EQ(cal::StressCode(r.PmrjPoly, 1, 3, 123.0), 0);  // an all-zero entry
  EXPECT_EQ(cal::FmCode(r.FmPoly, 6, 2.0), -3);
  EXPECT_EQ(cal::FmCode(r.FmPoly, 6, 2.2), -3);  // toward zero
  // The product is 1e15 in size, far beyond int32_t, so the code must stop at the limit of the
  // matching sign.
  r.SjPoly[0].poly = {0, 0, 0, 1e6, 0};
  EXPECT_EQ(cal::StressCode(r.SjPoly, 0, 0, 1e9), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(cal::StressCode(r.SjPoly, 0, 0, -1e9), std::numeric_limits<int32_t>::min());
}

TEST(CalibrationConversions, SaturatingTruncation) {
  // Converting 1e300 or NaN straight to an integer is undefined in C++, so the limits have to act
  // before the conversion. Truncation goes toward zero on both sides: -12.9 gives -12.
  const struct { double x; int32_t lo, hi, want; } cases[] = {
      {70000, 0, 4095, 4095}, {70000, 0, 65535, 65535}, {-3.7, 0, 4095, 0},
      {12.9, 0, 63, 12},      {-12.9, -100, 100, -12}, {1e300, 0, 63, 63},
      {std::nan(""), 0, 4095, 0}};
  for (const auto& c : cases) EXPECT_EQ(cal::TruncClamp(c.x, c.lo, c.hi), c.want) << c.x;
  EXPECT_EQ(TruncSaturating(-2.9), -2);
}

TEST(CalibrationConversions, LevelTableMidpoints) {
  // The five levels stand for codes 0, 25, 50, 75 and 100, and the switch points are the midpoints
  // 15, 25.5, 35.5 and 45. An input exactly on a midpoint takes the upper code; one above the last
  // level stays at 100.
  const QuarticEntry e{10, 20, 31, 40, 50};
  ASSERT_TRUE(cal::IsLevelTable(e));
  const struct { double x; int32_t code; } cases[] = {
      {14.9, 0}, {15, 25}, {25.4, 25}, {30, 50}, {35.5, 75}, {44.9, 75}, {45, 100}, {1e9, 100}};
  for (const auto& c : cases) EXPECT_EQ(cal::LevelTableCode(e, c.x), c.code) << c.x;
  // The same five fields can also hold polynomial coefficients; these do not rise from first to
  // last and are not taken for levels.
  EXPECT_FALSE(cal::IsLevelTable(QuarticEntry{0, 0, 30, 1, 0}));
}

TEST(CalibrationConversions, SkewAndEyePolynomials) {
  const CalibrationRecord r = defaults();
  const double v = 700;
  const double want = 6.85047677e-16 * std::pow(v, 5) - 7.43336261e-12 * std::pow(v, 4) +
                      2.35712283e-08 * std::pow(v, 3) - 1.28286771e-05 * v * v +
                      0.0115214249 * v - 1.0433875;
  EXPECT_NEAR(cal::SkewPolynomial(r.SkewPoly, 1, false, false, v), want, 1e-9);
  EXPECT_DOUBLE_EQ(cal::SkewPolynomial(r.SkewPoly, 1, true, false, 0), 168.69007);
  // The higher groups and rates are scaled partners: the two directions still agree.
  for (int group = 1; group <= 3; ++group)
    for (bool high : {false, true}) {
      const double p0 = cal::SkewPolynomial(r.SkewPoly, group, false, high, 1000);
      const double p1 = cal::SkewPolynomial(r.SkewPoly, 1, false, false, 1000);
      const double back0 = cal::SkewPolynomial(r.SkewPoly, group, true, high, p0);
      const double back1 = cal::SkewPolynomial(r.SkewPoly, 1, true, false, p1);
      // The round trip is compared with that of group 1 at the low rate, not with 1000, so this
      // checks the scaling between groups and not how exactly the two polynomials invert each
      // other.
      EXPECT_NEAR(back0, back1, 1e-6 * std::abs(back1)) << group << high;
    }
  EXPECT_DOUBLE_EQ(cal::EyePolynomial(r.EyePoly, 0), 6.4958869);
  // With the flag false the step equals the eye polynomial at 0. With it true the results match
  // the EyeScale defaults, 1.0 up to entry 7 and 0 from entry 8.
  EXPECT_DOUBLE_EQ(r.CalibratedVerticalStep(false, 0, 0), 6.4958869);
  EXPECT_DOUBLE_EQ(r.CalibratedVerticalStep(true, 2, 25), 1.0);
  EXPECT_DOUBLE_EQ(r.CalibratedVerticalStep(true, 9, 25), 0.0);
}

}  // namespace
