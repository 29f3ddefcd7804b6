// The confidence of a BER count: bounds against published chi-square values, the bits a
// claim needs, and the verdict at the edges.
#include <gtest/gtest.h>

#include <cmath>

#include "bertkit/bertkit_ext.h"

namespace {

TEST(BerConfidence, BoundsAgreeWithTheChiSquareTables) {
  // Poisson means for one-sided bounds (tables of chi2/2): upper at k errors, lower at k.
  struct Case {
    double k, cl, upper, lower;
  } cases[] = {
      {0, 0.95, 2.995732, 0.0},        {1, 0.95, 4.743865, 0.051293},
      {2, 0.95, 6.295794, 0.355362},   {10, 0.95, 16.962, 5.425},
      {0, 0.99, 4.605170, 0.0},        {3, 0.90, 6.680783, 1.102065},
      {1000, 0.95, 1052.96, 947.04},
  };
  for (const auto& c : cases) {
    const double tol = c.k >= 10 ? 2e-3 * c.upper : 1e-5;
    EXPECT_NEAR(bertkit_ber_upper_bound(c.k, 1.0e6, c.cl) * 1e6, c.upper, tol) << c.k;
    EXPECT_NEAR(bertkit_ber_lower_bound(c.k, 1.0e6, c.cl) * 1e6, c.lower, tol) << c.k;
  }
  // The large-count form joins the exact one smoothly.
  const double exact = bertkit_ber_upper_bound(9.9e6, 1e12, 0.95);
  const double approx = bertkit_ber_upper_bound(1.01e7, 1e12, 0.95);
  EXPECT_NEAR((approx - exact) / 2e-7, 1.0, 0.01);
}

TEST(BerConfidence, BitsNeededAndVerdicts) {
  EXPECT_NEAR(bertkit_ber_bits_needed(1e-12, 0.95, 0) / 1e12, 2.995732, 1e-5);
  struct Case {
    double errors, bits, limit;
    int verdict;
  } cases[] = {
      {0, 3.0e12, 1e-12, 1},  // proven: 3.0e12 error-free bits
      {0, 2.9e12, 1e-12, 0},  // not yet
      {1, 4.8e12, 1e-12, 1},  // one error needs 4.74e12
      {30, 1e12, 1e-12, 2},   // broken: lower bound 2.1e-11 above the limit
      {3, 1e12, 1e-12, 0},    // lower bound 0.82e-12: not broken, not proven
  };
  for (const auto& c : cases)
    EXPECT_EQ(bertkit_ber_verdict(c.errors, c.bits, c.limit, 0.95), c.verdict) << c.errors << " " << c.bits;
  // Bad input: no bound, no verdict.
  for (double cl : {0.0, 1.0, std::nan("")}) EXPECT_TRUE(std::isnan(bertkit_ber_upper_bound(0, 1e9, cl)));
  EXPECT_TRUE(std::isnan(bertkit_ber_upper_bound(5, 0, 0.95)));
  EXPECT_TRUE(std::isnan(bertkit_ber_upper_bound(5, 4, 0.95)));
  EXPECT_TRUE(std::isnan(bertkit_ber_bits_needed(0, 0.95, 0)));
  EXPECT_EQ(bertkit_ber_verdict(0, 1e15, NAN, 0.95), 0);
}

}  // namespace
