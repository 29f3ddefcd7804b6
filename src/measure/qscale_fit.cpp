// The Q-scale jitter fit: opening and tail selection under a BER limit, a start from
// straight lines in Q-scale at a few amplitudes, then Fisher scoring of the Poisson
// likelihood of every selected point with Levenberg-Marquardt damping.
#include "measure/qscale_fit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

namespace bertkit {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInvSqrt2Pi = 0.3989422804014327;
constexpr double kTiny = 1e-300;
constexpr double kLeastLnRho = -6.907755278982137;  // rho >= 1e-3
constexpr int kP = QScaleFit::kParameters;
enum { kMuL = 0, kSL = 1, kMuR = 2, kSR = 3, kRho = 4, kFloor = 5 };

double density(double z) { return z > 40.0 ? 0.0 : kInvSqrt2Pi * std::exp(-0.5 * z * z); }

// Q(z), with the far side of a tail (below 1e-22, less than any count could show) as 0.
double tail_of(double z) { return z > 9.7 ? 0.0 : GaussianTail(z); }

// The standard normal quantile by Acklam's rational approximation, refined by one Halley
// step on erfc (relative error near 1e-15 over the whole range).
double normal_quantile(double p) {
  static const double a[] = {-3.969683028665376e+01, 2.209460984245205e+02, -2.759285104469687e+02,
                             1.383577518672690e+02,  -3.066479806614716e+01, 2.506628277459239e+00};
  static const double b[] = {-5.447609879822406e+01, 1.615858368580409e+02, -1.556989798598866e+02,
                             6.680131188771972e+01,  -1.328068155288572e+01};
  static const double c[] = {-7.784894002430293e-03, -3.223964580411365e-01, -2.400758277161838e+00,
                             -2.549732539343734e+00, 4.374664141464968e+00,  2.938163982698783e+00};
  static const double d[] = {7.784695709041462e-03, 3.224671290700398e-01, 2.445134137142996e+00,
                             3.754408661907416e+00};
  constexpr double low = 0.02425, high = 1.0 - low;
  double x;
  if (p < low) {
    const double q = std::sqrt(-2.0 * std::log(p));
    x = (((((c[0] * q + c[1]) * q + c[2]) * q + c[3]) * q + c[4]) * q + c[5]) /
        ((((d[0] * q + d[1]) * q + d[2]) * q + d[3]) * q + 1.0);
  } else if (p <= high) {
    const double q = p - 0.5, r = q * q;
    x = (((((a[0] * r + a[1]) * r + a[2]) * r + a[3]) * r + a[4]) * r + a[5]) * q /
        (((((b[0] * r + b[1]) * r + b[2]) * r + b[3]) * r + b[4]) * r + 1.0);
  } else {
    const double q = std::sqrt(-2.0 * std::log(1.0 - p));
    x = -(((((c[0] * q + c[1]) * q + c[2]) * q + c[3]) * q + c[4]) * q + c[5]) /
        ((((d[0] * q + d[1]) * q + d[2]) * q + d[3]) * q + 1.0);
  }
  // Halley step: Phi(x) = Q(-x).
  const double e = (p < 0.5 ? GaussianTail(-x) - p : (1.0 - p) - GaussianTail(x));
  const double u = e * std::sqrt(2.0 * M_PI) * std::exp(0.5 * x * x);
  return x - u / (1.0 + 0.5 * x * u);
}

// Solves (A) s = g for a symmetric positive definite A of size m by Cholesky; false when A
// is not positive definite.
bool solve(std::array<double, kP * kP> A, std::array<double, kP> g, int m,
           std::array<double, kP>* s) {
  for (int j = 0; j < m; ++j) {
    double diag = A[j * kP + j];
    for (int k = 0; k < j; ++k) diag -= A[j * kP + k] * A[j * kP + k];
    if (!(diag > 0.0)) return false;
    const double l = std::sqrt(diag);
    A[j * kP + j] = l;
    for (int i = j + 1; i < m; ++i) {
      double v = A[i * kP + j];
      for (int k = 0; k < j; ++k) v -= A[i * kP + k] * A[j * kP + k];
      A[i * kP + j] = v / l;
    }
  }
  for (int i = 0; i < m; ++i) {
    double v = g[i];
    for (int k = 0; k < i; ++k) v -= A[i * kP + k] * g[k];
    g[i] = v / A[i * kP + i];
  }
  for (int i = m - 1; i >= 0; --i) {
    double v = g[i];
    for (int k = i + 1; k < m; ++k) v -= A[k * kP + i] * g[k];
    g[i] = v / A[i * kP + i];
  }
  *s = g;
  return true;
}

struct Point {
  double x, k, n;  // abscissa, errors, bits
};

struct Params {
  std::array<double, kP> t{};  // mu_l, ln s_l, mu_r, ln s_r, ln rho, floor
};

// Negative log-likelihood (up to a constant) of the points under the parameters.
double nll(const std::vector<Point>& pts, const Params& p) {
  const double sl = std::exp(p.t[kSL]), sr = std::exp(p.t[kSR]), rho = std::exp(p.t[kRho]);
  double sum = 0.0;
  for (const Point& q : pts) {
    const double ber =
        rho * (tail_of((q.x - p.t[kMuL]) / sl) + tail_of((p.t[kMuR] - q.x) / sr)) +
        p.t[kFloor];
    const double lambda = std::max(kTiny, q.n * ber);
    sum += lambda - (q.k > 0.0 ? q.k * std::log(lambda) : 0.0);
  }
  return sum;
}

// Gradient and Fisher information of the negative log-likelihood over the first m params.
void score(const std::vector<Point>& pts, const Params& p, int m, std::array<double, kP>* g,
           std::array<double, kP * kP>* F) {
  g->fill(0.0);
  F->fill(0.0);
  const double sl = std::exp(p.t[kSL]), sr = std::exp(p.t[kSR]), rho = std::exp(p.t[kRho]);
  for (const Point& q : pts) {
    const double zl = (q.x - p.t[kMuL]) / sl, zr = (p.t[kMuR] - q.x) / sr;
    const double Ql = tail_of(zl), Qr = tail_of(zr);
    const double fl = density(zl), fr = density(zr);
    const double lambda = std::max(kTiny, q.n * (rho * (Ql + Qr) + p.t[kFloor]));
    std::array<double, kP> d{};
    d[kMuL] = q.n * rho * fl / sl;
    d[kSL] = q.n * rho * fl * zl;
    d[kMuR] = -q.n * rho * fr / sr;
    d[kSR] = q.n * rho * fr * zr;
    d[kRho] = q.n * rho * (Ql + Qr);
    d[kFloor] = q.n;
    const double r = 1.0 - q.k / lambda;
    for (int i = 0; i < m; ++i) {
      (*g)[i] += r * d[i];
      for (int j = 0; j <= i; ++j) (*F)[i * kP + j] += d[i] * d[j] / lambda;
    }
  }
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < i; ++j) (*F)[j * kP + i] = (*F)[i * kP + j];
}

double deviance_of(const std::vector<Point>& pts, const Params& p) {
  const double sl = std::exp(p.t[kSL]), sr = std::exp(p.t[kSR]), rho = std::exp(p.t[kRho]);
  double dev = 0.0;
  for (const Point& q : pts) {
    const double ber =
        rho * (tail_of((q.x - p.t[kMuL]) / sl) + tail_of((p.t[kMuR] - q.x) / sr)) +
        p.t[kFloor];
    const double lambda = std::max(kTiny, q.n * ber);
    dev += 2.0 * ((q.k > 0.0 ? q.k * std::log(q.k / lambda) : 0.0) - (q.k - lambda));
  }
  return dev;
}

// Weighted straight line x = a + b q through a tail's points in Q-scale at amplitude rho;
// false when fewer than two points are usable or the line does not slope as a tail does.
bool q_line(const std::vector<Point>& tail, double rho, double floor, bool left, double* mu,
            double* sigma) {
  double sw = 0, sq = 0, sx = 0, sqq = 0, sqx = 0;
  int used = 0;
  for (const Point& p : tail) {
    const double ber = p.k / p.n - floor;
    if (!(ber > 9.0 * floor) || !(ber < rho)) continue;  // the floor's points bend the line
    const double q = GaussianTailInverse(ber / rho);
    const double w = std::min(p.k, 1e6);
    sw += w;
    sq += w * q;
    sx += w * p.x;
    sqq += w * q * q;
    sqx += w * q * p.x;
    ++used;
  }
  if (used < 2) return false;
  const double den = sw * sqq - sq * sq;
  if (!(den > 0.0)) return false;
  const double slope = (sw * sqx - sq * sx) / den;
  const double icpt = (sx - slope * sq) / sw;
  if (left ? !(slope > 0.0) : !(slope < 0.0)) return false;
  *mu = icpt;
  *sigma = std::fabs(slope);
  return true;
}

std::string number(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.6g", v);
  return buf;
}

}  // namespace

double GaussianTail(double z) { return 0.5 * std::erfc(z * 0.7071067811865476); }

double GaussianTailInverse(double p) {
  if (!(p > 0.0) || !(p < 1.0)) return kNaN;
  return -normal_quantile(p);
}

QScaleFit QScaleFit::Restore(double mu_left, double sigma_left, double mu_right,
                             double sigma_right, double rho, double floor, bool floor_fitted,
                             double period, const double covariance[kParameters * kParameters]) {
  QScaleFit f;
  f.mu_l_ = mu_left;
  f.s_l_ = sigma_left;
  f.mu_r_ = mu_right;
  f.s_r_ = sigma_right;
  f.rho_ = rho;
  f.floor_ = floor;
  f.floor_fitted_ = floor_fitted;
  f.period_ = period;
  std::copy(covariance, covariance + kParameters * kParameters, f.cov_.begin());
  f.ok_ = std::isfinite(mu_left) && std::isfinite(mu_right) && sigma_left > 0.0 &&
          sigma_right > 0.0 && rho > 0.0 && rho <= 1.0 && floor >= 0.0 && period >= 0.0;
  if (!f.ok_) f.reason_ = "not the parameters of a fit";
  return f;
}

bool QScaleFit::Refuse(std::string why) {
  *this = QScaleFit{};
  reason_ = std::move(why);
  return false;
}

bool QScaleFit::Fit(const double x[], const double ber[], const double bits[], int n,
                    const QScaleOptions& options) {
  *this = QScaleFit{};
  if (x == nullptr || ber == nullptr) return Refuse("no curve (a null array)");
  if (n < 5) return Refuse("a curve needs at least 5 points, not " + std::to_string(n));
  if (!std::isfinite(options.period) || options.period < 0.0)
    return Refuse("the period must be 0 or a positive number of abscissa units");
  if (!(options.ber_limit > 0.0 && options.ber_limit < 1.0))
    return Refuse("the BER limit must lie between 0 and 1");
  for (int i = 0; i < n; ++i) {
    const std::string at = "point " + std::to_string(i);
    if (!std::isfinite(x[i])) return Refuse("the abscissa of " + at + " is not a finite number");
    if (i > 0 && !(x[i] > x[i - 1]))
      return Refuse("the abscissa of " + at + " (" + number(x[i]) +
                    ") does not increase on the point before (" + number(x[i - 1]) + ")");
    if (std::isnan(ber[i])) return Refuse("the BER of " + at + " is not a number");
    if (ber[i] < 0.0) return Refuse("the BER of " + at + " is negative (" + number(ber[i]) + ")");
    if (ber[i] > 1.0) return Refuse("the BER of " + at + " is above 1 (" + number(ber[i]) + ")");
    if (bits != nullptr && !(std::isfinite(bits[i]) && bits[i] > 0.0))
      return Refuse("the bits of " + at + " are not a positive number");
  }
  period_ = options.period;

  // The opening: the middle of the longest error-free run, else the least BER.
  int split = 0, best_run = 0;
  for (int i = 0; i < n;) {
    if (ber[i] != 0.0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < n && ber[j] == 0.0) ++j;
    if (j - i > best_run) {
      best_run = j - i;
      split = (i + j - 1) / 2;
    }
    i = j;
  }
  if (best_run == 0) split = static_cast<int>(std::min_element(ber, ber + n) - ber);
  floor_fitted_ = best_run == 0;

  double min_positive = 1.0;
  for (int i = 0; i < n; ++i)
    if (ber[i] > 0.0) min_positive = std::min(min_positive, ber[i]);

  // The limit rises by decades while a tail is thin or rho is not determined to 10 %;
  // of the fits tried the one with the least uncertain DJ (RJ without a period) is kept.
  const double top = std::max(options.ber_limit, std::min(options.max_limit, 0.5));
  QScaleFit best;
  bool have = false;
  std::string last_reason;
  for (double limit = options.ber_limit; limit <= top * (1.0 + 1e-9); limit *= 10.0) {
    // A fit under a higher limit starts where the last one ended (and from its own lines).
    QScaleFit trial = have ? best : *this;
    trial.ok_ = have;
    if (!trial.FitUnder(x, ber, bits, n, split, min_positive, limit)) {
      last_reason = trial.reason_;
      continue;
    }
    auto spread_of = [](const QScaleFit& f) {
      const double s = f.period_ > 0.0 ? f.Dj().sigma : f.Rj().sigma;
      return std::isnan(s) ? std::numeric_limits<double>::infinity() : s;
    };
    if (!have || spread_of(trial) <= spread_of(best)) best = trial;
    have = true;
    const Estimate r = trial.Rho();
    if (trial.left_points_ >= 3 && trial.right_points_ >= 3 && r.sigma <= 0.1 * r.value) {
      best = trial;
      break;
    }
  }
  if (!have) return Refuse(last_reason);
  *this = best;
  return true;
}

bool QScaleFit::FitUnder(const double x[], const double ber[], const double bits[], int n,
                         int split, double min_positive, double limit) {
  int lo = split, hi = split, nl = 0, nr = 0;
  if (ber[split] <= limit) {
    while (lo > 0 && ber[lo - 1] <= limit) --lo;
    while (hi < n - 1 && ber[hi + 1] <= limit) ++hi;
    for (int i = lo; i < split; ++i) nl += ber[i] > 0.0;
    for (int i = split + 1; i <= hi; ++i) nr += ber[i] > 0.0;
  }
  limit_ = limit;
  left_points_ = nl;
  right_points_ = nr;
  if (ber[split] > limit)
    return Refuse("no point of the curve lies at or below a BER of " + number(limit));
  if (nl < 2 || nr < 2)
    return Refuse(std::string(nl < 2 ? "the left" : "the right") + " tail has " +
                  std::to_string(nl < 2 ? nl : nr) + " point(s) with errors at or below " +
                  number(limit) + "; the fit needs two");

  // Counts. Without bits, a point with errors weighs as 100 errors and an error-free one as
  // many bits as the least BER's point.
  std::vector<Point> pts, left, right;
  pts.reserve(static_cast<std::size_t>(hi - lo + 1));
  for (int i = lo; i <= hi; ++i) {
    const double nb = bits != nullptr ? bits[i] : (ber[i] > 0.0 ? 100.0 / ber[i] : 100.0 / min_positive);
    const Point p{x[i], ber[i] * nb, nb};
    pts.push_back(p);
    if (ber[i] > 0.0 && i < split) left.push_back(p);
    if (ber[i] > 0.0 && i > split) right.push_back(p);
  }
  deepest_left_ = 1.0;
  deepest_right_ = 1.0;
  for (const Point& p : left) deepest_left_ = std::min(deepest_left_, p.k / p.n);
  for (const Point& p : right) deepest_right_ = std::min(deepest_right_, p.k / p.n);

  // Start: straight Q-scale lines at a few amplitudes; the likeliest wins.
  const int m = floor_fitted_ ? kP : kP - 1;
  const double floor0 = floor_fitted_ ? 0.5 * ber[split] : 0.0;
  double max_ber = 0.0;
  for (const Point& p : pts) max_ber = std::max(max_ber, p.k / p.n);
  // The starts are compared on the points with errors only (the error-free ones are many
  // and nearly alike for every start).
  std::vector<Point> counted = left;
  counted.insert(counted.end(), right.begin(), right.end());
  Params best;
  double best_nll = std::numeric_limits<double>::infinity();
  for (double rho : {1.0, 0.5, 0.25, 0.125, 0.0625}) {
    if (!(rho > 2.0 * max_ber)) continue;
    Params p;
    double mul, sl, mur, sr;
    if (!q_line(left, rho, floor0, true, &mul, &sl) || !q_line(right, rho, floor0, false, &mur, &sr))
      continue;
    p.t = {mul, std::log(sl), mur, std::log(sr), std::log(rho), floor0};
    const double v = nll(counted, p);
    if (v < best_nll) {
      best_nll = v;
      best = p;
    }
  }
  if (ok_) {  // the last fit's parameters, when there was one
    Params p;
    p.t = {mu_l_, std::log(s_l_), mu_r_, std::log(s_r_), std::log(rho_), floor_};
    const double v = nll(counted, p);
    if (v < best_nll) {
      best_nll = v;
      best = p;
    }
  }
  ok_ = false;
  if (!std::isfinite(best_nll))
    return Refuse("the tails are not straight lines in Q-scale at any amplitude (no tail falls "
                  "towards the opening)");

  // Error-free points where the start expects no error (1e-6) say nothing a likelihood
  // could use: the fit leaves them out (a fitted floor keeps every point).
  if (!floor_fitted_) {
    const double sl = std::exp(best.t[kSL]), sr = std::exp(best.t[kSR]), rho = std::exp(best.t[kRho]);
    std::erase_if(pts, [&](const Point& q) {
      if (q.k > 0.0) return false;
      const double b = rho * (tail_of((q.x - best.t[kMuL]) / sl) +
                              tail_of((best.t[kMuR] - q.x) / sr));
      return q.n * b < 1e-6;
    });
  }
  best_nll = nll(pts, best);

  // Fisher scoring, damped.
  Params p = best;
  double cur = best_nll, nu = 1e-3;
  bool converged = false;
  for (int iter = 0; iter < 200 && !converged; ++iter) {
    std::array<double, kP> g{};
    std::array<double, kP * kP> F{};
    score(pts, p, m, &g, &F);
    // A parameter held at its bound (rho at 1, the floor at 0) while the likelihood pulls it
    // beyond stays there for this step: the others move without it.
    std::array<bool, kP> held{};
    held[kRho] = (p.t[kRho] >= 0.0 && g[kRho] < 0.0) || (p.t[kRho] <= kLeastLnRho && g[kRho] > 0.0);
    held[kFloor] = floor_fitted_ && p.t[kFloor] <= 0.0 && g[kFloor] > 0.0;
    for (int i = 0; i < m; ++i) {
      if (!held[i]) continue;
      g[i] = 0.0;
      for (int j = 0; j < m; ++j) F[i * kP + j] = F[j * kP + i] = 0.0;
      F[i * kP + i] = 1.0;
    }
    bool stepped = false;
    for (int tries = 0; tries < 30; ++tries) {
      std::array<double, kP * kP> A = F;
      for (int i = 0; i < m; ++i) A[i * kP + i] *= 1.0 + nu;
      std::array<double, kP> neg{}, s{};
      for (int i = 0; i < m; ++i) neg[i] = -g[i];
      if (!solve(A, neg, m, &s)) {
        nu *= 10.0;
        continue;
      }
      Params t = p;
      for (int i = 0; i < m; ++i) t.t[i] += s[i];
      t.t[kRho] = std::clamp(t.t[kRho], kLeastLnRho, 0.0);
      t.t[kSL] = std::clamp(t.t[kSL], -40.0, 40.0);
      t.t[kSR] = std::clamp(t.t[kSR], -40.0, 40.0);
      if (floor_fitted_) t.t[kFloor] = std::max(t.t[kFloor], 0.0);
      const double v = nll(pts, t);
      if (std::isfinite(v) && v <= cur) {
        const double gain = cur - v;
        p = t;
        cur = v;
        nu = std::max(nu / 10.0, 1e-12);
        stepped = true;
        // A likelihood gain of 1e-7 moves no estimate by a thousandth of its error.
        if (gain <= 1e-7) converged = true;
        break;
      }
      nu *= 10.0;
    }
    if (!stepped) converged = true;  // no descent left: a minimum to working precision
  }
  if (!converged) return Refuse("the fit did not converge in 200 steps");

  mu_l_ = p.t[kMuL];
  s_l_ = std::exp(p.t[kSL]);
  mu_r_ = p.t[kMuR];
  s_r_ = std::exp(p.t[kSR]);
  rho_ = std::exp(p.t[kRho]);
  floor_ = p.t[kFloor];
  // An abscissa spanning most of a double's range can drive a parameter past it: such a
  // fit has no numbers to report.
  if (!std::isfinite(mu_l_) || !std::isfinite(mu_r_) || !std::isfinite(s_l_ + s_r_) ||
      !std::isfinite(mu_r_ - mu_l_) || !std::isfinite(rho_) || !std::isfinite(floor_))
    return Refuse("the fit has no finite solution (the abscissa spans too far)");
  if (!(mu_r_ > mu_l_)) return Refuse("the two tails cross: the eye is closed");

  // Covariance from the Fisher information, scaled by the deviance per degree of freedom.
  fitted_points_ = static_cast<int>(pts.size());
  dof_ = fitted_points_ - m;
  deviance_ = deviance_of(pts, p);
  const double scale = dof_ > 0 ? std::max(1.0, deviance_ / dof_) : 1.0;
  std::array<double, kP> g{};
  std::array<double, kP * kP> F{};
  score(pts, p, m, &g, &F);
  cov_.fill(0.0);
  for (int c = 0; c < m; ++c) {
    std::array<double, kP> e{}, col{};
    e[c] = 1.0;
    if (!solve(F, e, m, &col)) {
      for (int i = 0; i < m; ++i) col[i] = i == c ? kNaN : 0.0;
    }
    for (int r = 0; r < m; ++r) cov_[r * kP + c] = col[r] * scale;
  }
  ok_ = true;
  reason_.clear();
  return true;
}


namespace {
// sqrt(g' C g) for a gradient over the parameters.
double spread(const std::array<double, kP * kP>& C, const std::array<double, kP>& g) {
  double v = 0.0;
  for (int i = 0; i < kP; ++i)
    for (int j = 0; j < kP; ++j) v += g[i] * C[i * kP + j] * g[j];
  return v >= 0.0 ? std::sqrt(v) : kNaN;
}
}  // namespace

Estimate QScaleFit::RjLeft() const {
  if (!ok_) return {kNaN, kNaN};
  std::array<double, kP> g{};
  g[kSL] = s_l_;
  return {s_l_, spread(cov_, g)};
}
Estimate QScaleFit::RjRight() const {
  if (!ok_) return {kNaN, kNaN};
  std::array<double, kP> g{};
  g[kSR] = s_r_;
  return {s_r_, spread(cov_, g)};
}
Estimate QScaleFit::Rj() const {
  if (!ok_) return {kNaN, kNaN};
  std::array<double, kP> g{};
  g[kSL] = 0.5 * s_l_;
  g[kSR] = 0.5 * s_r_;
  return {0.5 * (s_l_ + s_r_), spread(cov_, g)};
}
Estimate QScaleFit::Dj() const {
  if (!ok_) return {kNaN, kNaN};
  if (!(period_ > 0.0)) return {0.0, 0.0};
  std::array<double, kP> g{};
  g[kMuL] = 1.0;
  g[kMuR] = -1.0;
  return {period_ - (mu_r_ - mu_l_), spread(cov_, g)};
}
Estimate QScaleFit::Rho() const {
  if (!ok_) return {kNaN, kNaN};
  std::array<double, kP> g{};
  g[kRho] = rho_;
  return {rho_, spread(cov_, g)};
}
Estimate QScaleFit::Floor() const {
  if (!ok_) return {kNaN, kNaN};
  std::array<double, kP> g{};
  g[kFloor] = 1.0;
  return {floor_, floor_fitted_ ? spread(cov_, g) : 0.0};
}
Estimate QScaleFit::MuLeft() const {
  if (!ok_) return {kNaN, kNaN};
  std::array<double, kP> g{};
  g[kMuL] = 1.0;
  return {mu_l_, spread(cov_, g)};
}
Estimate QScaleFit::MuRight() const {
  if (!ok_) return {kNaN, kNaN};
  std::array<double, kP> g{};
  g[kMuR] = 1.0;
  return {mu_r_, spread(cov_, g)};
}

bool QScaleFit::Tj(double ber, Estimate* out) const {
  *out = {kNaN, kNaN};
  if (!ok_ || !(ber > 0.0) || !(ber < rho_)) return false;
  const double q = GaussianTailInverse(ber / rho_);
  if (!std::isfinite(q)) return false;
  const bool dj = period_ > 0.0;
  std::array<double, kP> g{};
  g[kMuL] = dj ? 1.0 : 0.0;
  g[kMuR] = dj ? -1.0 : 0.0;
  g[kSL] = s_l_ * q;
  g[kSR] = s_r_ * q;
  g[kRho] = (s_l_ + s_r_) * (ber / rho_) / density(q);
  const double tj = (dj ? period_ - (mu_r_ - mu_l_) : 0.0) + (s_l_ + s_r_) * q;
  if (!std::isfinite(tj)) return false;  // beyond a double's range: no number to give
  *out = {tj, spread(cov_, g)};
  return true;
}

bool QScaleFit::Opening(double ber, Estimate* out) const {
  *out = {kNaN, kNaN};
  const double above = ber - floor_;
  if (!ok_ || !(above > 0.0) || !(above < rho_)) return false;
  const double q = GaussianTailInverse(above / rho_);
  if (!std::isfinite(q)) return false;
  std::array<double, kP> g{};
  g[kMuL] = -1.0;
  g[kMuR] = 1.0;
  g[kSL] = -s_l_ * q;
  g[kSR] = -s_r_ * q;
  g[kRho] = -(s_l_ + s_r_) * (above / rho_) / density(q);
  g[kFloor] = floor_fitted_ ? -(s_l_ + s_r_) / (rho_ * density(q)) : 0.0;
  const double opening = mu_r_ - mu_l_ - (s_l_ + s_r_) * q;
  if (!std::isfinite(opening)) return false;
  *out = {std::max(0.0, opening), spread(cov_, g)};
  return true;
}

double QScaleFit::BerAt(double x) const {
  if (!ok_ || !std::isfinite(x)) return kNaN;
  const double b =
      rho_ * (GaussianTail((x - mu_l_) / s_l_) + GaussianTail((mu_r_ - x) / s_r_)) + floor_;
  return std::min(1.0, b);
}

}  // namespace bertkit
