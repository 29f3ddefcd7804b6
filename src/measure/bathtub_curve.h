// Bathtub curves as data: the instrument's response formats and count scalings, the shape
// check that tells a bathtub from noise, the clean-up of non-monotonic tail points, and
// the BER crossings of a stored curve. Pure functions: no device, no socket.
#pragma once

#include <cstdint>

namespace bertkit::bathtub {

inline constexpr double kBitsPerGateUnit = 25000.0;

// A single-channel standard-family response: 128 pairs (count u16, multiplier u16),
// little-endian. The instrument scales a low BER's count by multiplier x 10; a multiplier
// of 1 (or 0, which scales nothing) means the count is plain.
double StandardPairBer(uint16_t count, uint16_t multiplier);
void DecodeStandardPairs(const uint8_t* block, int points, double ber[]);
// The bits compared at each point of such a response: m x 25000.
void DecodeStandardPairBits(const uint8_t* block, int points, double bits[]);

// `points` little-endian counts of 2 or 4 bytes, each divided by `divisor`. A divisor of
// 0 (a gate of 0) is taken as 1, so no count becomes infinite or not a number.
void DecodeCounts(const uint8_t* bytes, int width, int points, double divisor, double ber[]);

// Divisors of the count formats.
inline double CalibratedScanDivisor(uint32_t gate) { return static_cast<double>(gate) * 10.0; }
inline double SweepDivisor(uint32_t gate) { return static_cast<double>(gate) * kBitsPerGateUnit; }
// Bits compared per point at a gate (a gate of 0 counts as 1, as in the divisors).
inline double GateBits(uint32_t gate) { return (gate == 0 ? 1.0 : static_cast<double>(gate)) * kBitsPerGateUnit; }
inline constexpr double kVerticalStandardDivisor = 25000.0;
inline constexpr double kVerticalCalibratedDivisor = 10000.0;

// The shape check over entries 0..n-1 of a stored bathtub: at most three rising steps on
// the left half, at most three falling on the right half (entry n/2 in neither), and fewer
// than seven slope drops of 40 % or more. True = a bathtub.
bool ShapeCheck(const double ber[], const double x[], int n);

// The clean-up over entries 0..n-1: drops every tail point that rises towards the centre,
// then stores the left half's points 1.. from entry 1 and, after the centre entry, the
// right half's, innermost first. Entries 0..n-1 are rewritten (0 where nothing is left).
void Cleanup(double ber[], double x[], int n);

// The abscissa where the line through (x1, y1), (x2, y2) reaches y; x1 when the line is
// flat (it reaches y there or nowhere).
double CrossingInterpolation(double x1, double y1, double x2, double y2, double y);

// The BER crossings of a stored curve read from entry 1 on (b[k] is entry k + 1), in
// entry units: the left one searched over i = 1..left_last, the right one from i =
// right_first down to 2. `low` is 0 and `high` is right_fail when no crossing is found;
// a crossing that lands exactly there counts as missing too.
struct Crossings {
  double low = 0.0;
  double high = 0.0;
  double fail = 0.0;
  bool found() const { return low != 0.0 && high != fail; }
};
Crossings FindCrossings(const double entries[], double ber, int left_last, int right_first,
                        int right_fail);

}  // namespace bertkit::bathtub
