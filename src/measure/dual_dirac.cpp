// The dual-Dirac fit: eye-opening selection, tail split, RJ/DJ estimation over every pair
// of examined BERs, extrapolation of both tails to 1e-15, the merge that makes the
// extrapolated tails agree with the model, and the model curve.
#include "measure/dual_dirac.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <new>

namespace bertkit {
namespace {

constexpr double kTopBer = 1e-3;  // alpha is defined from here down to 1e-15
constexpr double kSameBer = 1e-9;     // relative tolerance for "the same BER"

bool same_ber(double a, double b) { return std::fabs(a - b) <= kSameBer * std::fabs(b); }

// Abscissa at BER b on a tail, interpolated linearly in BER between the first two
// consecutive points that bracket b; the nearer end's abscissa when none does.
double abscissa_at(const std::vector<DualDirac::Point>& tail, double b) {
  if (tail.empty()) return 0.0;
  for (std::size_t k = 1; k < tail.size(); ++k) {
    const auto& p = tail[k - 1];
    const auto& q = tail[k];
    const bool bracket = (p.ber <= b && b <= q.ber) || (q.ber <= b && b <= p.ber);
    if (!bracket) continue;
    if (q.ber == p.ber) return p.x;
    return p.x + (q.x - p.x) * (b - p.ber) / (q.ber - p.ber);
  }
  const double d_front = std::fabs(tail.front().ber - b);
  const double d_back = std::fabs(tail.back().ber - b);
  return d_front <= d_back ? tail.front().x : tail.back().x;
}

// The extrapolation's BERs: 10^(-15 + m/2), m = 0, 1, ..., 24 (up to 1e-3), rising.
constexpr int kExtensionSteps = 25;
const std::array<double, kExtensionSteps>& extension_grid() {
  static const std::array<double, kExtensionSteps> grid = [] {
    std::array<double, kExtensionSteps> g{};
    for (int m = 0; m < kExtensionSteps; ++m)
      g[static_cast<std::size_t>(m)] = std::pow(10.0, -15.0 + 0.5 * m);
    return g;
  }();
  return grid;
}

// How many of the extrapolation's BERs lie below `below`.
int extension_count(double below) {
  int n = 0;
  for (double h : extension_grid()) {
    if (!(h < below) || same_ber(h, below)) break;
    ++n;
  }
  return n;
}

}  // namespace

const std::vector<std::pair<double, double>>& DualDirac::StandardAlphaTable() {
  // 2 * Q^-1(BER), Q the standard normal upper tail.
  static const std::vector<std::pair<double, double>> table = {
      {1e-3, 6.18},    {1e-4, 7.438},   {1e-5, 8.53},    {1e-6, 9.507},   {1e-7, 10.399},
      {1e-8, 11.224},  {1e-9, 11.996},  {1e-10, 12.723}, {1e-11, 13.412}, {1e-12, 14.069},
      {1e-13, 14.698}, {1e-14, 15.301}, {1e-15, 15.883}};
  return table;
}

bool DualDirac::Alpha(double b, double* alpha) const {
  if (alpha_table_.empty()) return false;
  if (!(b <= alpha_table_.front().first || same_ber(b, alpha_table_.front().first))) return false;
  for (std::size_t i = 0; i < alpha_table_.size(); ++i) {
    const auto& row = alpha_table_[i];
    if (same_ber(b, row.first)) {
      *alpha = row.second;
      return true;
    }
    if (row.first < b) {
      const auto& above = alpha_table_[i - 1];  // i > 0: b is not above the top row
      *alpha =
          row.second + (above.second - row.second) * (b - row.first) / (above.first - row.first);
      return true;
    }
  }
  return false;
}

double DualDirac::TotalJitterAt(double b) const {
  if (alpha_table_.empty()) return Dj_;
  if (!(b <= kTopBer) && !same_ber(b, kTopBer)) return 0.0;
  double a = 0.0;
  if (!Alpha(b, &a)) return Dj_;
  return Dj_ + a * Rj_;
}

bool DualDirac::Fit(bool vertical, double line_rate_gbps, int n, double x[], double ber[]) {
  if (x == nullptr || ber == nullptr || n < 1 || n > kCurveCapacity) return false;
  for (int i = 0; i < n; ++i) {
    if (!std::isfinite(x[i]) || !std::isfinite(ber[i]) || ber[i] < 0.0) return false;
  }
  std::vector<Point> curve;
  try {
    if (!FitSteps(vertical, line_rate_gbps, n, x, ber, &curve)) return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (curve.size() > static_cast<std::size_t>(kCurveCapacity)) return false;
  std::fill(x, x + n, 0.0);
  std::fill(ber, ber + n, 0.0);
  for (std::size_t i = 0; i < curve.size(); ++i) {
    x[i] = curve[i].x;
    ber[i] = curve[i].ber;
  }
  return true;
}

bool DualDirac::FitSteps(bool vertical, double line_rate_gbps, int n, const double x[],
                         const double ber[], std::vector<Point>* curve) {
  left_high_.clear();
  right_high_.clear();
  left_out_.clear();
  right_out_.clear();
  tail_points_.clear();
  left_tail_.clear();
  right_tail_.clear();
  input_.clear();
  est_tj_.clear();
  est_slopes_.clear();
  est_intercepts_.clear();
  est_alpha_.clear();
  left_measured_ = right_measured_ = 0;

  if (!vertical) Normaliser_ = 1000.0 / line_rate_gbps;
  if (!SelectOpening(n, x, ber)) return false;
  // The points the fit uses must increase in abscissa; the open points it drops may not
  // (a caller's unused entries are often zero).
  for (std::size_t k = 1; k < input_.size(); ++k)
    if (!(input_[k].x > input_[k - 1].x)) return false;
  if (!SplitTails(vertical)) return false;
  if (!(Normaliser_ > 0.0) || !std::isfinite(Normaliser_)) return false;
  alpha_table_ = StandardAlphaTable();
  if (!Estimate()) return false;
  if (!Extrapolate()) return false;
  Merge();

  curve->clear();
  curve->reserve(left_high_.size() + left_out_.size() + right_out_.size() + right_high_.size() + 1);
  curve->insert(curve->end(), left_high_.begin(), left_high_.end());
  curve->insert(curve->end(), left_out_.begin(), left_out_.end());
  curve->push_back({0.0, 0.0});
  curve->insert(curve->end(), right_out_.begin(), right_out_.end());
  curve->insert(curve->end(), right_high_.begin(), right_high_.end());
  return true;
}

// Keeps every point with a BER, and the zero-BER points of the longest run of them (the
// eye opening); a tie between two longest runs has no opening to choose.
bool DualDirac::SelectOpening(int n, const double x[], const double ber[]) {
  int best_start = -1, best_len = 0;
  bool tie = false;
  for (int i = 0; i < n;) {
    if (ber[i] > 0.0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < n && !(ber[j] > 0.0)) ++j;
    const int len = j - i;
    if (len > best_len) {
      best_len = len;
      best_start = i;
      tie = false;
    } else if (len == best_len) {
      tie = true;
    }
    i = j;
  }
  if (best_len == 0 || tie) return false;
  input_.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    if (ber[i] > 0.0)
      input_.push_back({x[i], ber[i]});
    else if (i >= best_start && i < best_start + best_len)
      input_.push_back({x[i], 0.0});
  }
  return true;
}

bool DualDirac::SplitTails(bool vertical) {
  int split = -1;
  for (const Point& p : input_) {
    if (p.ber >= TailUpperBer) {
      (tail_points_.empty() ? left_high_ : right_high_).push_back(p);
    } else if (p.ber >= TailLowerBer) {
      tail_points_.push_back(p);
    } else if (p.ber == 0.0) {
      if (split < 0 && !tail_points_.empty()) split = static_cast<int>(tail_points_.size());
    }
  }
  if (split < 0) split = 0;
  const int right_count = static_cast<int>(tail_points_.size()) - split;
  if (!(split > 1 && right_count > 1)) return false;
  left_tail_.assign(tail_points_.begin(), tail_points_.begin() + split);
  right_tail_.assign(tail_points_.begin() + split, tail_points_.end());
  for (const Point& p : right_tail_) Span_ = std::max(Span_, p.x);
  if (vertical) Normaliser_ = Span_;
  return true;
}

bool DualDirac::Estimate() {
  double a = std::max(left_tail_.back().ber, right_tail_.front().ber);
  double xl = 0.0, xr = 0.0;
  // a steps by its decade: 1e-7, 2e-7, ..., 9e-7, 1e-6, 2e-6, ...
  double decade = std::pow(10.0, std::floor(std::log10(a) + kSameBer));
  est_alpha_.reserve(40);
  est_tj_.reserve(40);
  while (a < kTopBer * (1.0 - kSameBer)) {
    for (std::size_t k = 0; k < left_tail_.size(); ++k) {
      if (!(left_tail_[k].ber <= a)) continue;
      if (k == 0) return false;  // the outermost point is already at or below a
      const Point& p = left_tail_[k - 1];
      const Point& q = left_tail_[k];
      xl = q.x + (p.x - q.x) * (a - q.ber) / (p.ber - q.ber);
      break;
    }
    for (std::size_t k = 0; k + 1 < right_tail_.size(); ++k) {
      const Point& p = right_tail_[k];
      const Point& q = right_tail_[k + 1];
      if (!(q.ber >= a)) continue;
      xr = q.ber == p.ber ? p.x : p.x + (q.x - p.x) * (a - p.ber) / (q.ber - p.ber);
      break;
    }
    double alpha = 0.0;
    if (!Alpha(a, &alpha)) return false;
    est_alpha_.push_back({a, alpha});
    est_tj_.push_back(1.0 - xr / Normaliser_ + xl / Normaliser_);
    a += decade;
    if (a >= 10.0 * decade * (1.0 - kSameBer)) decade *= 10.0;
  }
  const std::size_t pairs = est_tj_.size() * (est_tj_.size() - (est_tj_.empty() ? 0 : 1)) / 2;
  est_slopes_.reserve(pairs);
  est_intercepts_.reserve(pairs);
  for (std::size_t j = 0; j < est_tj_.size(); ++j) {
    for (std::size_t k = j + 1; k < est_tj_.size(); ++k) {
      const double d_alpha = est_alpha_[k].second - est_alpha_[j].second;
      if (d_alpha == 0.0) continue;
      const double slope = (est_tj_[k] - est_tj_[j]) / d_alpha;
      est_slopes_.push_back(slope);
      est_intercepts_.push_back(est_tj_[j] - est_alpha_[j].second * slope);
    }
  }
  if (est_slopes_.empty()) return false;
  double sum_s = 0.0, sum_i = 0.0;
  for (std::size_t i = 0; i < est_slopes_.size(); ++i) {
    sum_s += est_slopes_[i];
    sum_i += est_intercepts_[i];
  }
  const double count = static_cast<double>(est_slopes_.size());
  Rj_ = sum_s / count * Normaliser_;
  Dj_ = sum_i / count * Normaliser_;
  return std::isfinite(Rj_) && std::isfinite(Dj_);
}

bool DualDirac::Extrapolate() {
  // Left tail: from its innermost point inwards, BER falling to 1e-15.
  const Point inner_l = left_tail_.back();
  double g = 0.0;
  if (!Alpha(inner_l.ber, &g)) return false;
  left_measured_ = static_cast<int>(left_tail_.size());
  const auto& grid = extension_grid();
  double prev_alpha = g, prev_x = inner_l.x;
  for (int m = extension_count(inner_l.ber) - 1; m >= 0; --m) {
    const double h = grid[static_cast<std::size_t>(m)];
    double a = 0.0;
    if (!Alpha(h, &a)) return false;
    prev_x += (a - prev_alpha) * Rj_;
    prev_alpha = a;
    left_tail_.push_back({prev_x, h});
  }

  // Right tail: likewise, put in front so that it runs from 1e-15 upwards.
  const Point inner_r = right_tail_.front();
  double b = 0.0;
  if (!Alpha(inner_r.ber, &b)) return false;
  right_measured_ = static_cast<int>(right_tail_.size());
  std::vector<Point> ext;
  prev_alpha = b;
  prev_x = inner_r.x;
  for (int m = extension_count(inner_r.ber) - 1; m >= 0; --m) {
    const double h = grid[static_cast<std::size_t>(m)];
    double a = 0.0;
    if (!Alpha(h, &a)) return false;
    prev_x -= (a - prev_alpha) * Rj_;
    prev_alpha = a;
    ext.push_back({prev_x, h});
  }
  right_tail_.insert(right_tail_.begin(), ext.rbegin(), ext.rend());
  return true;
}

void DualDirac::Merge() {
  const auto lm = static_cast<std::size_t>(left_measured_);
  const std::size_t right_ext = right_tail_.size() - static_cast<std::size_t>(right_measured_);
  const std::size_t left_ext = left_tail_.size() - lm;
  left_out_.assign(left_tail_.begin(), left_tail_.begin() + static_cast<std::ptrdiff_t>(lm));
  right_out_.assign(right_tail_.begin() + static_cast<std::ptrdiff_t>(right_ext),
                    right_tail_.end());
  const double inner_l = left_out_.back().ber;
  const double inner_r = right_out_.front().ber;
  auto correction = [this](double xl, double xr, double b) {
    return std::max(0.0, (xl + Normaliser_ - xr - TotalJitterAt(b)) / 2.0);
  };

  if (inner_l > inner_r) {
    // The left tail's extension covers BERs the right tail measured.
    for (std::size_t i = lm; i < left_tail_.size() && left_tail_[i].ber > inner_r; ++i) {
      const Point& p = left_tail_[i];
      const double xr = abscissa_at(right_out_, p.ber);
      left_out_.push_back({p.x - correction(p.x, xr, p.ber), p.ber});
    }
  } else {
    // The right tail's extension covers BERs the left tail measured.
    for (std::size_t i = right_ext; i-- > 0 && right_tail_[i].ber > inner_l;) {
      const Point& p = right_tail_[i];
      const double xl = abscissa_at(left_out_, p.ber);
      right_out_.insert(right_out_.begin(), {p.x + correction(xl, p.x, p.ber), p.ber});
    }
  }

  // Below both measured tails: both extensions, pulled to the model together.
  const double d = right_out_.front().ber;
  std::vector<Point> left_add, right_add;
  for (std::size_t i = 0; i < right_ext && i < left_ext && right_tail_[i].ber < d; ++i) {
    const Point& r = right_tail_[i];
    const Point& l = left_tail_[left_tail_.size() - 1 - i];
    if (!same_ber(l.ber, r.ber)) continue;
    const double c = correction(l.x, r.x, r.ber);
    left_add.push_back({l.x - c, r.ber});
    right_add.push_back({r.x + c, r.ber});
  }
  left_out_.insert(left_out_.end(), left_add.rbegin(), left_add.rend());
  right_out_.insert(right_out_.begin(), right_add.begin(), right_add.end());
}

}  // namespace bertkit
