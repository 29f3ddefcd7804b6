#include "measure/ber_confidence.h"

#include <math.h>  // lgamma_r

#include <cmath>
#include <limits>

namespace bertkit::confidence {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Above this count the Wilson-Hilferty form of the chi-square quantile is used: its
// relative error there is far below 1e-6, and the exact sums would take long.
constexpr double kExactUpTo = 1e7;

// The regularised lower incomplete gamma function P(a, x), a > 0, x >= 0.
double gamma_p(double a, double x) {
  if (x <= 0) return 0.0;
  // lgamma_r: lgamma writes the process-wide signgam, a race between two threads.
  int sign = 0;
  const double front = std::exp(-x + a * std::log(x) - ::lgamma_r(a, &sign));
  if (x < a + 1) {  // the series
    double term = 1.0 / a, sum = term;
    for (double n = 1; n < 1e9; ++n) {
      term *= x / (a + n);
      sum += term;
      if (term < sum * 1e-16) break;
    }
    return std::fmin(1.0, sum * front);
  }
  // The continued fraction of Q(a, x) (modified Lentz).
  const double tiny = 1e-300;
  double b = x + 1 - a, c = 1 / tiny, d = 1 / b, h = d;
  for (int i = 1; i < 100000; ++i) {
    const double an = -i * (i - a);
    b += 2;
    d = an * d + b;
    if (std::fabs(d) < tiny) d = tiny;
    c = b + an / c;
    if (std::fabs(c) < tiny) c = tiny;
    d = 1 / d;
    const double delta = d * c;
    h *= delta;
    if (std::fabs(delta - 1) < 1e-16) break;
  }
  return std::fmax(0.0, 1.0 - front * h);
}

// The standard normal quantile z with P(Z <= z) = p, by bisection on erfc.
double normal_quantile(double p) {
  double lo = -40, hi = 40;
  for (int i = 0; i < 200; ++i) {
    const double mid = (lo + hi) / 2;
    (0.5 * std::erfc(-mid / std::sqrt(2.0)) < p ? lo : hi) = mid;
  }
  return (lo + hi) / 2;
}

// Half the chi-square quantile of probability p with 2a degrees of freedom: the m with
// P(a, m) = p (the Poisson mean whose count of >= a has probability p).
double half_chi2(double a, double p) {
  if (a > kExactUpTo) {
    const double nu = 2 * a, z = normal_quantile(p), t = 2 / (9 * nu);
    return nu * std::pow(1 - t + z * std::sqrt(t), 3) / 2;
  }
  double lo = 0, hi = a + 10 + 20 * std::sqrt(a) - std::log1p(-p);
  while (gamma_p(a, hi) < p) hi *= 2;
  for (int i = 0; i < 200 && hi - lo > 1e-15 * hi; ++i) {
    const double mid = (lo + hi) / 2;
    (gamma_p(a, mid) < p ? lo : hi) = mid;
  }
  return (lo + hi) / 2;
}

bool good_confidence(double cl) { return cl > 0 && cl < 1; }
bool good_count(double k) { return std::isfinite(k) && k >= 0; }

}  // namespace

double upper_count(double k, double confidence) {
  if (!good_count(k) || !good_confidence(confidence)) return kNaN;
  if (k == 0) return -std::log1p(-confidence);
  // P(X <= k; m) = Q(k + 1, m) = 1 - CL, so P(k + 1, m) = CL.
  return half_chi2(std::floor(k) + 1, confidence);
}

double lower_count(double k, double confidence) {
  if (!good_count(k) || !good_confidence(confidence)) return kNaN;
  if (k == 0) return 0.0;
  // P(X >= k; m) = P(k, m) = 1 - CL.
  return half_chi2(std::floor(k), 1 - confidence);
}

double upper_ber(double errors, double bits, double confidence) {
  if (!(bits > 0) || !std::isfinite(bits) || errors > bits) return kNaN;
  return upper_count(errors, confidence) / bits;
}

double lower_ber(double errors, double bits, double confidence) {
  if (!(bits > 0) || !std::isfinite(bits) || errors > bits) return kNaN;
  return lower_count(errors, confidence) / bits;
}

double bits_needed(double limit, double confidence, double errors) {
  if (!(limit > 0) || !std::isfinite(limit)) return kNaN;
  return upper_count(errors, confidence) / limit;
}

Verdict verdict(double errors, double bits, double limit, double confidence) {
  const double up = upper_ber(errors, bits, confidence);
  const double low = lower_ber(errors, bits, confidence);
  if (!(limit > 0) || std::isnan(up) || std::isnan(low)) return Verdict::Undecided;
  if (up <= limit) return Verdict::Pass;
  if (low > limit) return Verdict::Fail;
  return Verdict::Undecided;
}

const char* verdict_name(Verdict v) {
  switch (v) {
    case Verdict::Pass: return "pass";
    case Verdict::Fail: return "fail";
    default: return "undecided";
  }
}

}  // namespace bertkit::confidence
