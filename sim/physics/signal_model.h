// The simulated link's signal physics: the expected error ratio of a receiver at any
// sampling point, from the physical state of the signal it sees. Pure math: no firmware,
// no registers, no wire format (sim/scan_model turns it into the instrument's answers).
//
// Coordinates: t is the sampling phase in ps from the eye's centre (positive = later),
// v the sampling threshold in mV from the eye's vertical centre (positive = upwards).
// The two crossings of the unit interval UI = 1000 / rate ps lie at t = -UI/2 and +UI/2,
// shifted by the receiver's skew; the two rails at v = -A/2 and +A/2 (A = amplitude).
//
// The jitter and noise are defined in the dual-Dirac model's own terms, so that what the
// simulator is told is what a correct fit returns:
//   - one crossing's error ratio at the distance x (ps) inside it is
//       rho * Q((x - DJ/2) / RJ)
//     with Q the Gaussian tail, RJ the random jitter (rms), DJ the dual-Dirac separation
//     and rho the transition density (1 by default: the convention in which the total
//     jitter at a BER b is DJ + 2 Q^-1(b) RJ, so that TJ(1e-12) = DJ + 14.069 RJ);
//   - one rail's error ratio at the distance y (mV) inside it is Q(y / sigma), sigma the
//     vertical noise (rms): the eye height at b is A - 2 Q^-1(b) sigma;
//   - bounded jitter (sinusoidal SJ and bounded uncorrelated BUJ, peak-to-peak) moves the
//     crossings; it is convolved in numerically (SJ as a sinusoid sampled evenly over its
//     phase, BUJ uniform over its range). Amplitude modulation moves the rails the same way.
// A sampling point errs when either its timing or its level errs (the two are treated as
// independent): ratio = 1 - (1 - h(t)) (1 - w(v)), h the sum of the two crossings' ratios
// and w the sum of the two rails' ratios, each capped at 1. Far outside the eye the ratio
// is 1; a receiver that is not locked to its pattern compares unrelated data: 0.5.
#pragma once

#include <vector>

namespace bertsim {

// The standard Gaussian upper tail Q(z) = P(N(0,1) > z), and its inverse for 0 < p < 1.
double gaussian_tail(double z);
double gaussian_tail_inverse(double p);

// The signal at one receiver, in physical units.
struct ReceivedSignal {
  double line_rate_gbps = 10.3125;
  double amplitude_mv = 200.0;       // rail-to-rail eye amplitude at the sampler
  double rj_ps = 0.5;                // random jitter, rms (Gaussian sigma)
  double dj_ps = 4.0;                // deterministic jitter, dual-Dirac separation
  double sj_pp_ps = 0.0;             // sinusoidal jitter the receiver does not track
  double buj_pp_ps = 0.0;            // bounded uncorrelated jitter
  double noise_mv = 4.0;             // vertical noise, rms
  double am_pp_mv = 0.0;             // amplitude modulation of the swing, peak-to-peak
  double transition_density = 1.0;   // rho, 0..1
  double skew_ps = 0.0;              // moves the eye's centre to t = skew
  bool locked = true;                // the receiver's checker is locked to the pattern
};

class SignalModel {
 public:
  explicit SignalModel(const ReceivedSignal& s);

  const ReceivedSignal& signal() const { return s_; }
  double unit_interval_ps() const;

  // One crossing's error ratio at the distance x (ps) inside it (bounded jitter included).
  double crossing_ratio(double x_ps) const;
  // One rail's error ratio at the distance y (mV) inside it (amplitude modulation included).
  double rail_ratio(double y_mv) const;
  // Timing part h(t) and level part w(v) of the error ratio.
  double timing_ratio(double t_ps) const;
  double level_ratio(double v_mv) const;
  // Error ratio at a sampling point; combine() is the same from the two parts.
  double error_ratio(double t_ps, double v_mv) const;
  double combine(double timing, double level) const;

  // Closed-form expectations for measurements of this signal (SJ, BUJ and AM left out:
  // with them, use the numerical forms below).
  // Total jitter at a BER b: DJ + 2 Q^-1(b / rho) RJ (never below 0); 0 when b >= rho,
  // as a crossing's error ratio never reaches rho.
  double total_jitter_at(double ber) const;
  // Vertical closure at a BER: 2 Q^-1(b) sigma, so that the eye height is A minus it.
  double vertical_closure_at(double ber) const;

  // Numerical forms (every impairment included). The horizontal opening at the eye's
  // vertical centre where the error ratio is below `threshold`, in ps; the vertical one at
  // the eye's horizontal centre, in mV. 0 when the eye is closed at that threshold.
  double eye_width_at(double threshold) const;
  double eye_height_at(double threshold) const;
  // The phase (ps from the centre, t >= 0) and level (mV, v >= 0) where the error ratio
  // along the centre line reaches `threshold`: half the width and height above.
  double width_edge_at(double threshold) const;
  double height_edge_at(double threshold) const;

 private:
  ReceivedSignal s_;
  std::vector<double> crossing_shift_;  // bounded-jitter samples, ps (>0: into the eye)
  std::vector<double> rail_shift_;      // amplitude-modulation samples, mV (>0: into the eye)
};

}  // namespace bertsim
