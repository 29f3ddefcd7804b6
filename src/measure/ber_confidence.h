// What a count of errors over bits proves about the bit-error ratio: one-sided Poisson
// confidence bounds (the chi-square form), the bits a claim needs, and the verdict of a
// claim "BER below LIMIT with confidence CL". Pure arithmetic, no device, no I/O; the
// command line and the Python package use these through bertkit_ber_* of bertkit_ext.h.
//
// The rule, in full:
//   upper(k, n, CL) = chi2_quantile(CL; 2(k+1)) / (2n)      (the BER is below it with CL)
//   lower(k, n, CL) = chi2_quantile(1-CL; 2k) / (2n), 0 at k = 0   (the BER is above it)
//   pass      when upper(k, n, CL) <= LIMIT
//   fail      when lower(k, n, CL) >  LIMIT
//   undecided otherwise (more bits are needed)
//   bits needed with no (further) error: chi2_quantile(CL; 2(k+1)) / (2 LIMIT)
// At k = 0 the upper bound is -ln(1-CL)/n: 2.996/n at 95 %, so a claim of 1e-12 at 95 %
// needs 3.0e12 error-free bits.
#pragma once

namespace bertkit::confidence {

enum class Verdict { Undecided = 0, Pass = 1, Fail = 2 };

// The Poisson mean m with P(X <= k; m) = 1 - CL: the upper bound of the expected count.
// k >= 0, 0 < CL < 1; not a number otherwise.
double upper_count(double k, double confidence);
// The Poisson mean m with P(X >= k; m) = 1 - CL (0 for k = 0): the lower bound.
double lower_count(double k, double confidence);

// The bounds of the BER from `errors` over `bits` (bits > 0); not a number for bad input.
double upper_ber(double errors, double bits, double confidence);
double lower_ber(double errors, double bits, double confidence);
// Bits needed for upper_ber(errors, bits) to reach `limit` (limit > 0).
double bits_needed(double limit, double confidence, double errors = 0.0);
Verdict verdict(double errors, double bits, double limit, double confidence);
const char* verdict_name(Verdict v);  // "pass", "fail", "undecided"

}  // namespace bertkit::confidence
