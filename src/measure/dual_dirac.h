// DualDirac: the dual-Dirac jitter model fitted to one measured bathtub.
//
// Total jitter at a BER is TJ(BER) = Dj + alpha(BER) * Rj, alpha being twice the Gaussian
// quantile of the BER. A fit estimates Rj and Dj from the measured tails, extrapolates both
// tails down to 1e-15, makes the extrapolated tails consistent with the model and returns
// the model's curve. The same class serves horizontal bathtubs (ps) and vertical ones (mV).
// Pure: no register, file or device field is touched.
#pragma once

#include <utility>
#include <vector>

namespace bertkit {

class DualDirac {
 public:
  // Entries of the caller's x and ber arrays; a model curve never writes past them.
  static constexpr int kCurveCapacity = 1024;

  struct Point {
    double x;  // abscissa, ps or mV
    double ber;
  };

  DualDirac() = default;
  virtual ~DualDirac() = default;

  // On entry x[0..n-1], ber[0..n-1] hold the measured curve in increasing abscissa order;
  // on success both arrays (kCurveCapacity entries) receive the model curve. On failure
  // the arrays are as they were. Fails on a curve that is not a bathtub (no open run, a
  // tie of open runs, fewer than two points in a tail, a tail that does not reach 1e-3),
  // on BERs that are negative or not finite, on abscissae that are not finite or (among the
  // points the fit keeps) do not increase, and on a
  // model curve longer than kCurveCapacity.
  bool Fit(bool vertical, double line_rate_gbps, int n, double x[], double ber[]);

  // Dj + alpha(ber) * Rj; 0 above 1e-3; Dj below the table (or before any fit).
  double TotalJitterAt(double ber) const;

  // alpha at a BER by linear interpolation in BER between the table's rows; false above
  // 1e-3, below 1e-15, or when the table is empty.
  bool Alpha(double ber, double* alpha) const;

  double Dj() const { return Dj_; }
  double Rj() const { return Rj_; }
  double Span() const { return Span_; }
  double Normaliser() const { return Normaliser_; }

  // The last estimation, for inspection: one entry per examined BER.
  const std::vector<std::pair<double, double>>& EstimationAlphas() const { return est_alpha_; }
  const std::vector<double>& EstimationTj() const { return est_tj_; }
  const std::vector<double>& EstimationSlopes() const { return est_slopes_; }
  int LeftMeasuredCount() const { return left_measured_; }
  int RightMeasuredCount() const { return right_measured_; }

  // The multiplier table every fit builds: (BER, alpha), BER descending from 1e-3 to 1e-15.
  static const std::vector<std::pair<double, double>>& StandardAlphaTable();

  double TailUpperBer = 0.03;  // a tail point has a BER below this ...
  double TailLowerBer = 1e-7;  // ... and at least this; smaller non-zero BERs are ignored

 private:
  bool FitSteps(bool vertical, double line_rate_gbps, int n, const double x[], const double ber[],
                std::vector<Point>* curve);
  bool SelectOpening(int n, const double x[], const double ber[]);
  bool SplitTails(bool vertical);
  bool Estimate();
  bool Extrapolate();
  void Merge();

  double Normaliser_ = 0.0;  // unit interval (horizontal) or Span (vertical)
  double Span_ = 0.0;        // largest right-tail abscissa of any fit; never reset
  double Dj_ = 0.0;
  double Rj_ = 0.0;

  std::vector<Point> left_high_, right_high_;  // at or above TailUpperBer
  std::vector<Point> left_out_, right_out_;    // the two output tails
  std::vector<Point> tail_points_;             // every tail point, input order
  std::vector<Point> left_tail_, right_tail_;  // measured tails, then extended
  std::vector<Point> input_;                   // the curve after eye-opening selection
  std::vector<std::pair<double, double>> alpha_table_;
  std::vector<double> est_tj_, est_slopes_, est_intercepts_;
  std::vector<std::pair<double, double>> est_alpha_;
  int left_measured_ = 0, right_measured_ = 0;
};

}  // namespace bertkit
