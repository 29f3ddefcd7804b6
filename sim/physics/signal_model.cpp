/*
 * Turns a description of a received signal into error ratios at a sampling point, and searches
 * those ratios for the eye's opening. The constructor cleans the inputs and precomputes the jitter
 * and amplitude shifts; the later calls only read them. Timing and level ratios are averages of
 * Gaussian tails over these shifts, and combine() joins them. The edge searches bisect that same
 * combined ratio, while the two closed forms use the inverse tail instead.
 */
#include "sim/physics/signal_model.h"

#include <algorithm>
#include <cmath>

namespace bertsim {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kSinusoidSamples = 32;  // phases of a sinusoid, evenly spread
constexpr int kUniformSamples = 8;    // points of a uniform distribution
constexpr double kUnlockedRatio = 0.5;

// Q((x - centre) / sigma) with sigma = 0 as the step it tends to.
double tail(double x, double centre, double sigma) {
  if (sigma > 0.0) return gaussian_tail((x - centre) / sigma);
  if (x > centre) return 0.0;
  return x < centre ? 1.0 : 0.5;
}

double finite_or(double v, double fallback) { return std::isfinite(v) ? v : fallback; }

// Samples of a sinusoid of peak-to-peak `pp` convolved with a uniform spread of `upp`.
std::vector<double> bounded_samples(double pp, double upp) {
  // Each list starts with a single zero, so an absent spread adds one neutral shift and the result
  // is never empty, which mean_tail's division relies on. With both spreads present there are 32 x
  // 8 = 256 shifts.
  std::vector<double> sine{0.0}, uniform{0.0};
  if (pp > 0.0) {
    sine.clear();
    for (int k = 0; k < kSinusoidSamples; ++k)
      sine.push_back(0.5 * pp * std::sin(2.0 * kPi * (k + 0.5) / kSinusoidSamples));
  }
  if (upp > 0.0) {
    uniform.clear();
    // Midpoints of eight equal slices keep the mean at zero: a spread of 8 gives -3.5, -2.5, up to
    // 3.5.
    for (int k = 0; k < kUniformSamples; ++k)
      uniform.push_back(upp * ((k + 0.5) / kUniformSamples - 0.5));
  }
  std::vector<double> out;
  for (double a : sine)
    for (double b : uniform) out.push_back(a + b);
  return out;
}

double mean_tail(const std::vector<double>& shifts, double x, double centre, double sigma) {
  double sum = 0.0;
  for (double s : shifts) sum += tail(x, centre + s, sigma);
  return sum / static_cast<double>(shifts.size());
}

// The least d in [0, limit] with f(d) >= threshold for a rising f; limit if none.
template <class F>
double rising_edge(F f, double threshold, double limit) {
  if (f(0.0) >= threshold) return 0.0;
  if (f(limit) < threshold) return limit;
  // From here f(lo) is below the threshold and f(hi) is at or above it; each halving keeps that,
  // so f must not fall between 0 and limit.
  double lo = 0.0, hi = limit;
  for (int i = 0; i < 100; ++i) {
    const double mid = 0.5 * (lo + hi);
    (f(mid) >= threshold ? hi : lo) = mid;
  }
  return 0.5 * (lo + hi);
}

}  // namespace

double gaussian_tail(double z) { return 0.5 * std::erfc(z / std::sqrt(2.0)); }

double gaussian_tail_inverse(double p) {
  // The negated comparisons also catch NaN, which would pass a plain p <= 0 test.
  if (!(p > 0.0) || !(p < 1.0)) return std::nan("");
  double lo = -40.0, hi = 40.0;  // Q falls from 1 to below the smallest double
  // From magnitude 8 up, neighbouring doubles lie more than 1e-15 apart, so the width test can't
  // succeed there and the iteration cap ends the loop.
  for (int i = 0; i < 200 && hi - lo > 1e-15; ++i) {
    const double mid = 0.5 * (lo + hi);
    (gaussian_tail(mid) > p ? lo : hi) = mid;
  }
  return 0.5 * (lo + hi);
}

SignalModel::SignalModel(const ReceivedSignal& s) : s_(s) {
  s_.line_rate_gbps = finite_or(s_.line_rate_gbps, 0.0);
  s_.amplitude_mv = std::max(0.0, finite_or(s_.amplitude_mv, 0.0));
  s_.rj_ps = std::max(0.0, finite_or(s_.rj_ps, 0.0));
  s_.dj_ps = std::max(0.0, finite_or(s_.dj_ps, 0.0));
  s_.sj_pp_ps = std::max(0.0, finite_or(s_.sj_pp_ps, 0.0));
  s_.buj_pp_ps = std::max(0.0, finite_or(s_.buj_pp_ps, 0.0));
  s_.noise_mv = std::max(0.0, finite_or(s_.noise_mv, 0.0));
  s_.am_pp_mv = std::max(0.0, finite_or(s_.am_pp_mv, 0.0));
  s_.transition_density = std::clamp(finite_or(s_.transition_density, 1.0), 0.0, 1.0);
  s_.skew_ps = finite_or(s_.skew_ps, 0.0);
  // Must follow the cleaning above, since the shifts are built once from the stored values and not
  // refreshed.
  crossing_shift_ = bounded_samples(s_.sj_pp_ps, s_.buj_pp_ps);
  // A swing modulated by am_pp moves each rail by half of that, peak to peak.
  rail_shift_ = bounded_samples(0.5 * s_.am_pp_mv, 0.0);
}

double SignalModel::unit_interval_ps() const {
  return s_.line_rate_gbps > 0.0 ? 1000.0 / s_.line_rate_gbps : 0.0;
}

double SignalModel::crossing_ratio(double x_ps) const {
  return s_.transition_density * mean_tail(crossing_shift_, x_ps, 0.5 * s_.dj_ps, s_.rj_ps);
}

double SignalModel::rail_ratio(double y_mv) const {
  return mean_tail(rail_shift_, y_mv, 0.0, s_.noise_mv);
}

// At 10 Gbit/s half a UI is 50 ps; with skew 5 and t_ps 15, t is 10 and the crossings are 60 and
// 40 ps away. Past a crossing its distance turns negative and its ratio climbs towards rho, so the
// sum can pass 1 and is capped.
double SignalModel::timing_ratio(double t_ps) const {
  const double half = 0.5 * unit_interval_ps();
  const double t = t_ps - s_.skew_ps;
  return std::min(1.0, crossing_ratio(half + t) + crossing_ratio(half - t));
}

double SignalModel::level_ratio(double v_mv) const {
  const double half = 0.5 * s_.amplitude_mv;
  return std::min(1.0, rail_ratio(half - v_mv) + rail_ratio(half + v_mv));
}

// The lock test comes first, so an unlocked receiver gives the same ratio at every point.
// Otherwise 0.1 and 0.2 combine to 1 - 0.9 x 0.8 = 0.28.
double SignalModel::combine(double timing, double level) const {
  if (!s_.locked) return kUnlockedRatio;
  const double h = std::clamp(timing, 0.0, 1.0), w = std::clamp(level, 0.0, 1.0);
  return 1.0 - (1.0 - h) * (1.0 - w);
}

double SignalModel::error_ratio(double t_ps, double v_mv) const {
  return combine(timing_ratio(t_ps), level_ratio(v_mv));
}

double SignalModel::total_jitter_at(double ber) const {
  const double rho = s_.transition_density;
  // Also keeps ber / rho inside the inverse's domain and avoids dividing by a zero rho.
  if (!(ber > 0.0) || ber >= rho) return 0.0;
  return std::max(0.0, s_.dj_ps + 2.0 * gaussian_tail_inverse(ber / rho) * s_.rj_ps);
}

double SignalModel::vertical_closure_at(double ber) const {
  if (!(ber > 0.0) || !(ber < 1.0)) return 0.0;
  return std::max(0.0, 2.0 * gaussian_tail_inverse(ber) * s_.noise_mv);
}

double SignalModel::width_edge_at(double threshold) const {
  const double half = 0.5 * unit_interval_ps();
  const double centre = s_.skew_ps;
  // The level part is constant along this cut, so it is computed once outside the search.
  const double level = level_ratio(0.0);
  // The eye is symmetric about its centre: measure towards the later crossing.
  return rising_edge([&](double d) { return combine(timing_ratio(centre + d), level); },
                     threshold, half);
}

double SignalModel::height_edge_at(double threshold) const {
  const double timing = timing_ratio(s_.skew_ps);
  // Starts the search well beyond the rail, its modulation and 40 sigma of noise, where the level
  // ratio is practically 1. Amplitude 200 and noise 4 give 100 + 160 + 1 = 261 mV; the final 1
  // keeps the range non-empty when all three are zero.
  const double limit = 0.5 * s_.amplitude_mv + 0.5 * s_.am_pp_mv + 40.0 * s_.noise_mv + 1.0;
  return rising_edge([&](double d) { return combine(timing, level_ratio(d)); }, threshold, limit);
}

double SignalModel::eye_width_at(double threshold) const { return 2.0 * width_edge_at(threshold); }

double SignalModel::eye_height_at(double threshold) const {
  return 2.0 * height_edge_at(threshold);
}

}  // namespace bertsim
