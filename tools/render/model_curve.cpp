/*
 * Samples bit error rate curves for a logarithmic plot and fits the position of a dual-Dirac model
 * to measured points. Both samplers halve an interval recursively until its ends are close in x
 * and in log10 BER. The tails and the centre fit share one formula for half the eye opening, built
 * on q_of_ber. Where there is no answer, the scalar functions return NaN and the samplers return
 * empty results.
 */
#include "render/model_curve.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace bkcli::model_curve {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kSpanParts = 250;  // the x step is at most the span over this
constexpr double kMaxDecade = 0.08; // the BER step at most this many decades
// Bounds the halving at a jump, where the BER step never becomes small.
constexpr int kMaxDepth = 16;

// One-sided Gaussian tail, 0.5 erfc(q / sqrt 2), as a natural logarithm (finite far out).
double log_tail(double q) {
  // Near q = 40, the upper end of the bisection in q_of_ber, erfc underflows to 0, whose logarithm
  // would be minus infinity.
  const double t = 0.5 * std::erfc(q / std::sqrt(2.0));
  if (t > 0) return std::log(t);
  // Beyond double range: the asymptotic form phi(q) / q.
  return -0.5 * q * q - std::log(q * std::sqrt(2.0 * std::numbers::pi));
}

// Zero, negative, NaN and infinite values, and those far below the floor, all land one decade
// below it: with a floor of 1e-15, both 0 and 1e-20 give -16.
double clamped_log(double ber, double log_floor) {
  if (!(ber > 0) || !std::isfinite(ber)) return log_floor - 1;
  return std::max(std::log10(ber), log_floor - 1);
}

}  // namespace

double q_of_ber(double ber) {
  if (!(ber > 0 && ber < 1)) return kNaN;
  // The tail falls monotonically in q: bisection to double precision.
  const double target = std::log(ber);
  double lo = -40, hi = 40;
  // The bracket of 80 falls below 1e-13 after 50 halvings; the limit of 200 is only a backstop.
  for (int i = 0; i < 200 && hi - lo > 1e-13; ++i) {
    const double mid = 0.5 * (lo + hi);
    (log_tail(mid) > target ? lo : hi) = mid;
  }
  return 0.5 * (lo + hi);
}

std::vector<std::vector<svg::Point>> sample_ber_curve(const std::function<double(double)>& f,
                                                      double x0, double x1, double ber_floor) {
  std::vector<std::vector<svg::Point>> runs;
  if (!(x1 > x0) || !(ber_floor > 0)) return runs;
  const double log_floor = std::log10(ber_floor), max_dx = (x1 - x0) / kSpanParts;
  std::vector<svg::Point> samples;
  // Appends the samples after (xa, ya) up to and including (xb, yb).
  auto refine = [&](auto&& self, double xa, double ya, double xb, double yb, int depth) -> void {
    const double la = clamped_log(ya, log_floor), lb = clamped_log(yb, log_floor);
    // An interval with both ends below the floor is not split, which saves samples where nothing
    // is drawn.
    const bool below = la < log_floor && lb < log_floor;
    if (!below && depth < kMaxDepth &&
        (xb - xa > max_dx || std::abs(lb - la) > kMaxDecade)) {
      const double xm = 0.5 * (xa + xb), ym = f(xm);
      self(self, xa, ya, xm, ym, depth + 1);
      self(self, xm, ym, xb, yb, depth + 1);
      return;
    }
    // Only the right end is stored, and left halves go first, so samples stay in x order without
    // duplicates. The very first point must therefore be pushed before the loop.
    samples.push_back({xb, yb});
  };
  // Since an interval with both ends below the floor is not searched, a stretch above it is found
  // only if one of these starting points falls inside it.
  constexpr int kStart = 64;
  double xa = x0, ya = f(x0);
  samples.push_back({xa, ya});
  for (int i = 1; i <= kStart; ++i) {
    const double xb = x0 + (x1 - x0) * i / kStart, yb = f(xb);
    refine(refine, xa, ya, xb, yb, 0);
    xa = xb, ya = yb;
  }
  // Runs above the floor, each with its neighbours below it (drawn off the plot's edge).
  auto above = [&](std::size_t i) { return std::isfinite(samples[i].second) && samples[i].second >= ber_floor; };
  auto edge = [&](std::size_t i) {
    // The clamped value is positive and finite even for a BER of 0, so it can be placed on a log
    // axis.
    svg::Point p = samples[i];
    p.second = std::pow(10.0, clamped_log(p.second, log_floor));
    return p;
  };
  for (std::size_t i = 0; i < samples.size();) {
    if (!above(i)) {
      ++i;
      continue;
    }
    std::vector<svg::Point> run;
    if (i > 0) run.push_back(edge(i - 1));
    while (i < samples.size() && above(i)) run.push_back(samples[i++]);
    // A single sample below the floor between two stretches ends one run and also begins the next.
    if (i < samples.size()) run.push_back(edge(i));
    runs.push_back(std::move(run));
  }
  return runs;
}

Tails dual_dirac_tails(double rj, double dj, double period, double centre, double ber_top,
                       double ber_floor) {
  Tails t;
  if (!std::isfinite(rj) || !std::isfinite(dj) || !std::isfinite(period) || !std::isfinite(centre) ||
      rj < 0 || !(period > 0) || !(ber_top > ber_floor) || !(ber_floor > 0))
    return t;
  // Half the opening at 10^e.
  auto half = [&](double e) { return 0.5 * (period - dj - 2 * q_of_ber(std::pow(10.0, e)) * rj); };
  const double max_dx = period / kSpanParts;
  std::vector<std::pair<double, double>> samples;  // (log10 BER, half opening), falling BER
  auto refine = [&](auto&& self, double ea, double ha, double eb, double hb, int depth) -> void {
    if (depth < kMaxDepth && (std::abs(hb - ha) > max_dx || std::abs(eb - ea) > kMaxDecade)) {
      const double em = 0.5 * (ea + eb), hm = half(em);
      self(self, ea, ha, em, hm, depth + 1);
      self(self, em, hm, eb, hb, depth + 1);
      return;
    }
    samples.push_back({eb, hb});
  };
  const double top = std::log10(ber_top), bottom = std::log10(ber_floor);
  samples.push_back({top, half(top)});
  refine(refine, top, half(top), bottom, half(bottom), 0);
  // The half opening shrinks as BER falls, so x does not decrease along the left tail; the right
  // tail is walked backwards to keep the same x order.
  for (const auto& [e, h] : samples) t.left.push_back({centre - h, std::pow(10.0, e)});
  for (auto it = samples.rbegin(); it != samples.rend(); ++it)
    t.right.push_back({centre + it->second, std::pow(10.0, it->first)});
  return t;
}

double dual_dirac_centre(const std::vector<svg::Point>& measured, double rj, double dj,
                         double period) {
  if (measured.empty()) return kNaN;
  // The opening: the longest run of error-free points, else the least BER.
  std::size_t best_start = 0, best_len = 0;
  for (std::size_t i = 0; i < measured.size();) {
    if (measured[i].second != 0.0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < measured.size() && measured[j].second == 0.0) ++j;
    // The strict comparison keeps the first of several equally long runs.
    if (j - i > best_len) best_start = i, best_len = j - i;
    i = j;
  }
  if (best_len == 0) {
    best_start = static_cast<std::size_t>(
        std::min_element(measured.begin(), measured.end(),
                         [](const svg::Point& a, const svg::Point& b) { return a.second < b.second; }) -
        measured.begin());
    best_len = 1;
  }
  double sum = 0;
  int n = 0;
  for (std::size_t i = 0; i < measured.size(); ++i) {
    const auto [x, ber] = measured[i];
    if (!(ber >= 1e-7 && ber <= 1e-3)) continue;
    const double half = 0.5 * (period - dj - 2 * q_of_ber(ber) * rj);
    // A left point at x = 20 with a half opening of 30 puts the centre at 50, as does a right
    // point at 80. Points inside the opening have no say.
    if (i < best_start) sum += x + half, ++n;
    else if (i >= best_start + best_len) sum += x - half, ++n;
  }
  return n > 0 ? sum / n : kNaN;
}

// Returns the first crossing along the tail. Between (10, 1e-6) and (12, 1e-8), a BER of 1e-7 lies
// halfway in log10, so the result is 11.
double crossing(const std::vector<svg::Point>& tail, double ber) {
  if (!(ber > 0)) return kNaN;
  const double target = std::log10(ber);
  for (std::size_t i = 0; i + 1 < tail.size(); ++i) {
    const auto [xa, ba] = tail[i];
    const auto [xb, bb] = tail[i + 1];
    if (!(ba > 0) || !(bb > 0)) continue;
    const double la = std::log10(ba), lb = std::log10(bb);
    // A positive product means both ends lie on the same side; zero means an end is exactly on the
    // target, which counts as reached.
    if ((la - target) * (lb - target) > 0) continue;
    // A flat segment on the target would otherwise divide by zero.
    if (la == lb) return xa;
    return xa + (xb - xa) * (target - la) / (lb - la);
  }
  return kNaN;
}

}  // namespace bkcli::model_curve
