// Bathtub models as curves to draw: sampled densely enough on a log-BER plot that no joint
// between two samples shows as a kink (at most about 1/250 of the x span and 0.08 of a
// decade between neighbouring samples, finer where the curve bends).
#pragma once

#include <functional>
#include <vector>

#include "render/svg.h"

namespace bkcli::model_curve {

// The Gaussian Q of a one-sided tail: 0.5 erfc(q / sqrt 2) = ber, for 0 < ber < 1
// (NaN outside). Q(1e-12) = 7.034.
double q_of_ber(double ber);

// Samples ber = f(x) over x0..x1 for a log-BER plot whose floor is `ber_floor`: the x step
// is halved wherever neighbouring samples lie more than x_span / 250 apart in x or more
// than 0.08 decade apart in BER. Stretches below the floor keep only the samples next to
// the curve above it, so that the curve runs off the plot's bottom edge, and split the
// curve there: the result is one run of points per stretch above the floor.
std::vector<std::vector<svg::Point>> sample_ber_curve(const std::function<double(double)>& f,
                                                      double x0, double x1, double ber_floor);

// The dual-Dirac model's two tails: at each BER b the eye is open over
// period - DJ - 2 Q(b) RJ, around `centre`; each tail is a Gaussian of rms RJ from its
// Dirac. Drawn from ber_top down to ber_floor; empty when RJ, DJ or the period is not a
// finite number or RJ is negative.
struct Tails {
  std::vector<svg::Point> left, right;  // (x, BER); the left falls in BER, the right rises
};
Tails dual_dirac_tails(double rj, double dj, double period, double centre, double ber_top,
                       double ber_floor);

// The position of a dual-Dirac model (its centre) that fits the measured points best: the
// mean of what each tail point between 1e-7 and 1e-3 says about it (least squares in x).
// The tails are split at the longest run of error-free points, else at the least BER.
// NaN when no point qualifies.
double dual_dirac_centre(const std::vector<svg::Point>& measured, double rj, double dj,
                         double period);

// Where a tail (x, BER points, BER monotonic along it) reaches `ber`, interpolating
// log10 BER linearly between samples; NaN when it never does.
double crossing(const std::vector<svg::Point>& tail, double ber);

}  // namespace bkcli::model_curve
