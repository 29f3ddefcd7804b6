// The dual-Dirac fit and the bathtub checks on arbitrary curves: the fit never writes past
// the caller's 1024 entries, leaves the arrays as they were when it fails, and gives finite
// numbers when it succeeds; the shape check, clean-up and crossings stay inside their
// entries.
#include <cmath>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "measure/bathtub_curve.h"
#include "measure/dual_dirac.h"

namespace {

using bertfuzz::ber_from;

constexpr int kCapacity = bertkit::DualDirac::kCurveCapacity;
constexpr double kGuard = -12345.0;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const bool vertical = in.ConsumeBool();
  const double rate = in.ConsumeFloatingPointInRange<double>(-1.0, 60.0);
  const int n = in.ConsumeIntegralInRange<int>(0, kCapacity + 2);
  // One extra entry on each side: the fit must not touch them.
  std::vector<double> x(kCapacity + 2, kGuard), ber(kCapacity + 2, kGuard);
  double pos = in.ConsumeFloatingPointInRange<double>(-100.0, 100.0);
  for (int i = 1; i <= n && i <= kCapacity; ++i) {
    pos += in.ConsumeBool() ? in.ConsumeFloatingPointInRange<double>(-1.0, 5.0)
                            : in.ConsumeFloatingPoint<double>();
    x[static_cast<std::size_t>(i)] = pos;
    ber[static_cast<std::size_t>(i)] = ber_from(in);
  }
  const std::vector<double> x0 = x, ber0 = ber;
  bertkit::DualDirac d;
  const bool ok = d.Fit(vertical, rate, n, x.data() + 1, ber.data() + 1);
  if (x.front() != kGuard || x.back() != kGuard || ber.front() != kGuard || ber.back() != kGuard)
    std::abort();
  if (!ok && (std::memcmp(x.data(), x0.data(), x.size() * sizeof(double)) != 0 ||
              std::memcmp(ber.data(), ber0.data(), ber.size() * sizeof(double)) != 0))
    std::abort();
  if (ok) {
    if (!std::isfinite(d.Rj()) || !std::isfinite(d.Dj())) std::abort();
    for (int i = 1; i <= kCapacity; ++i)
      if (std::isnan(x[static_cast<std::size_t>(i)]) || std::isnan(ber[static_cast<std::size_t>(i)]))
        std::abort();
    d.TotalJitterAt(ber_from(in));
  }

  // The stored-curve checks over the same values, inside a bathtub's 258 entries.
  std::vector<double> sx(258, 0.0), sb(258, 0.0);
  for (std::size_t i = 0; i < 258; ++i) {
    sx[i] = x0[i + 1];
    sb[i] = ber0[i + 1];
  }
  const int m = in.ConsumeIntegralInRange<int>(1, 255);
  bertkit::bathtub::ShapeCheck(sb.data(), sx.data(), m);
  bertkit::bathtub::Cleanup(sb.data(), sx.data(), m);
  bertkit::bathtub::FindCrossings(sb.data(), ber_from(in), m - 1, m, m);
  return 0;
}
