// QScaleFit: a jitter fit of one bathtub curve in Q-scale.
//
// Each tail of the curve is a straight line in Q-scale, Q = sqrt(2) erfc^-1(2 BER / rho):
//   left tail   BER(x) = rho Q((x - mu_left) / sigma_left)
//   right tail  BER(x) = rho Q((mu_right - x) / sigma_right)
// with one amplitude rho shared by both tails (the transition density of a dual-Dirac
// link; well below 0.5 when the deterministic jitter is not two Diracs: ISI, SJ) and, when
// the curve has no error-free point, an error floor f added to both. The whole curve
// below a BER limit (1e-4 by default: the deep tails, where the Gaussian part rules) is
// fitted at once by Poisson likelihood on the counts the bits per point imply, so every
// point weighs what it was measured with, error-free points included.
//
// Results: sigma_left and sigma_right (RJ of each tail), DJ = period - (mu_right - mu_left)
// (the dual-Dirac separation; period = the unit interval of a horizontal curve), rho, and
// at any BER b
//   TJ(b) = DJ + (sigma_left + sigma_right) Q^-1(b / rho)
//   opening(b) = mu_right - mu_left - (sigma_left + sigma_right) Q^-1((b - f) / rho)
// each with a standard error from the inverse Fisher information (scaled up by the
// deviance per degree of freedom when the curve is further from the model than its counts
// allow). Horizontal curves are in ps, vertical ones in mV (no period: DJ is 0 and TJ is
// the random closure only).
//
// Pure: no device, register or file. Nothing is kept between fits.
#pragma once

#include <array>
#include <string>

namespace bertkit {

// The standard Gaussian upper tail Q(z) and its inverse (NaN outside 0 < p < 1).
double GaussianTail(double z);
double GaussianTailInverse(double p);

struct QScaleOptions {
  double period = 0.0;      // unit interval of a horizontal curve (ps); 0 for none
  double ber_limit = 1e-4;  // only points at or below this BER are fitted ...
  double max_limit = 1e-1;  // ... raised by decades up to this while a tail has fewer than
                            // 3 points with errors or rho's standard error exceeds 10 %
};

// A value with its standard error (NaN when it has none).
struct Estimate {
  double value = 0.0;
  double sigma = 0.0;
  // Half-width of the 95 % interval.
  double ci95() const { return 1.959963984540054 * sigma; }
};

class QScaleFit {
 public:
  // Parameter order of the covariance: mu_left, ln sigma_left, mu_right, ln sigma_right,
  // ln rho, floor.
  static constexpr int kParameters = 6;

  // Fits x[0..n-1] (increasing), ber[0..n-1] (0..1), bits[0..n-1] (the bits compared at
  // each point; nullptr: every point taken as measured to 10 % (100 errors), an error-free
  // point as the least BER's). False with reason() on a refusal: fewer than 5 points, an
  // abscissa that is not finite or does not increase, a BER that is negative, above 1 or
  // not a number, bits that are not positive, no opening below the limit, a tail with
  // fewer than two points with errors under the limit, or a fit that does not converge.
  bool Fit(const double x[], const double ber[], const double bits[], int n,
           const QScaleOptions& options = {});

  // Ends the fit as a refusal for the reason given (for callers that refuse a curve before
  // fitting it); always false.
  bool Refuse(std::string why);

  // A fit rebuilt from its parameters and covariance (a result kept elsewhere carries
  // them), so that its TJ, opening and model can be asked again.
  static QScaleFit Restore(double mu_left, double sigma_left, double mu_right, double sigma_right,
                           double rho, double floor, bool floor_fitted, double period,
                           const double covariance[kParameters * kParameters]);

  bool ok() const { return ok_; }
  const std::string& reason() const { return reason_; }

  Estimate RjLeft() const;
  Estimate RjRight() const;
  Estimate Rj() const;  // mean of the two tails
  Estimate Dj() const;
  Estimate Rho() const;
  Estimate Floor() const;
  Estimate MuLeft() const;
  Estimate MuRight() const;
  // TJ and opening at a BER; false (value NaN) when the BER is not in (0, rho) (and, for the
  // opening, above the floor).
  bool Tj(double ber, Estimate* out) const;
  bool Opening(double ber, Estimate* out) const;
  // The model's BER at abscissa x (both tails and the floor, capped at 1).
  double BerAt(double x) const;

  double period() const { return period_; }
  double limit_used() const { return limit_; }
  bool floor_fitted() const { return floor_fitted_; }
  int left_points() const { return left_points_; }   // points with errors in each tail
  int right_points() const { return right_points_; }
  int fitted_points() const { return fitted_points_; }  // every point the likelihood saw
  double deviance() const { return deviance_; }
  int degrees_of_freedom() const { return dof_; }
  // The deepest measured (non-zero) BER of each tail: below it a result is extrapolated.
  double deepest_left() const { return deepest_left_; }
  double deepest_right() const { return deepest_right_; }
  // rho below kNotDualDiracRho: the tails are not those of two Diracs (ISI, SJ).
  static constexpr double kNotDualDiracRho = 0.15;
  bool not_dual_dirac() const { return ok_ && rho_ < kNotDualDiracRho; }
  const std::array<double, kParameters * kParameters>& covariance() const { return cov_; }

 private:
  bool FitUnder(const double x[], const double ber[], const double bits[], int n, int split,
                double min_positive, double limit);

  bool ok_ = false;
  std::string reason_;
  double period_ = 0.0, limit_ = 0.0;
  double mu_l_ = 0.0, mu_r_ = 0.0, s_l_ = 0.0, s_r_ = 0.0, rho_ = 0.0, floor_ = 0.0;
  bool floor_fitted_ = false;
  int left_points_ = 0, right_points_ = 0, fitted_points_ = 0, dof_ = 0;
  double deviance_ = 0.0, deepest_left_ = 0.0, deepest_right_ = 0.0;
  std::array<double, kParameters * kParameters> cov_{};
};

}  // namespace bertkit
