// The Q-scale fit on arbitrary curves: it refuses or fits, never crashes, and a fit it
// accepts gives finite numbers; its TJ, opening and model curve stay finite or say no.
#include <cmath>
#include <cstdlib>
#include <vector>

#include "fuzz_support.h"
#include "measure/qscale_fit.h"

using bertfuzz::ber_from;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const int n = in.ConsumeIntegralInRange<int>(0, 300);
  const bool with_bits = in.ConsumeBool();
  bertkit::QScaleOptions o;
  // One branch keeps the period between 0 and 400, zero included; the other takes any double, so
  // negative and huge periods reach the fit too.
  o.period = in.ConsumeBool() ? in.ConsumeFloatingPointInRange<double>(0.0, 400.0)
                              : in.ConsumeFloatingPoint<double>();
  o.ber_limit = in.ConsumeBool() ? 1e-4 : in.ConsumeFloatingPoint<double>();
  std::vector<double> x, ber, bits;
  double pos = in.ConsumeFloatingPointInRange<double>(-100.0, 100.0);
  for (int i = 0; i < n; ++i) {
    // Steps of 0.01 to 3.0 keep x rising; a step of any double may go backwards or push the
    // running sum past the finite range.
    pos += in.ConsumeBool() ? in.ConsumeFloatingPointInRange<double>(0.01, 3.0)
                            : in.ConsumeFloatingPoint<double>();
    x.push_back(pos);
    ber.push_back(ber_from(in));
    bits.push_back(in.ConsumeBool() ? std::pow(10.0, in.ConsumeFloatingPointInRange<double>(0.0, 14.0))
                                    : in.ConsumeFloatingPoint<double>());
  }
  bertkit::QScaleFit f;
  const bool ok = f.Fit(x.data(), ber.data(), with_bits ? bits.data() : nullptr, n, o);
  // The return value and ok() must agree, and a refusal must give its reason.
  if (ok != f.ok() || (!ok && f.reason().empty())) std::abort();
  if (!ok) return 0;
  // The Rho tests are negated comparisons so that not-a-number fails them as well: every ordered
  // comparison with it is false.
  if (!std::isfinite(f.Rj().value) || !std::isfinite(f.Dj().value) || !(f.Rho().value > 0.0) ||
      !(f.Rho().value <= 1.0))
    std::abort();
  for (double b : {1e-3, 1e-6, 1e-12, 1e-15}) {
    bertkit::Estimate e;
    // Tj and Opening may decline by returning false; e is judged only after true.
    if (f.Tj(b, &e) && !std::isfinite(e.value)) std::abort();
    if (f.Opening(b, &e) && !(e.value >= 0.0)) std::abort();
  }
  const double m = f.BerAt(0.5 * (f.MuLeft().value + f.MuRight().value));
  if (!(m >= 0.0 && m <= 1.0)) std::abort();
  return 0;
}
