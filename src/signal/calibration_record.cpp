// The calibration record's defaults and its pure conversions.
#include "signal/calibration_record.h"

#include <limits>

namespace bertkit {
namespace cal {

// The default tables (signal/calibration_defaults.cpp).
extern const std::array<QuarticEntry, 4> kOutputPolyLow, kOutputPolyHigh;
extern const std::array<double, 72> kSkewPoly;
extern const EqlTable kEqlMvToStep, kEqlStepToMv, kEqlHvMvToStep, kEqlHvStepToMv;

// NaN is caught before the integer conversion, since afterwards no comparison could recognise it.
// The limits apply to the truncated number: with 0..63, 63.9 gives 63 and -0.5 gives 0.
int32_t TruncClamp(double x, int32_t lo, int32_t hi) {
  if (std::isnan(x)) return lo;
  const int32_t v = TruncSaturating(x);
  return v < lo ? lo : (v > hi ? hi : v);
}

// The negated range test also rejects NaN. From 1.5 up the rate rounds to the nearest whole
// number, halves upward: 25.78 gives band 26, while 1.0 to just under 1.5 is band 1.
int RateBand(double r) {
  if (!(r >= 1.0 && r < 30.5)) return 0;
  if (r < 1.5) return 1;
  const int k = static_cast<int>(std::floor(r + 0.5));  // k - 0.5 <= r < k + 0.5
  return k < 2 ? 2 : (k > kRateBands ? kRateBands : k);
}

// Upper bounds are inclusive. With wide_sj the bands count from 1, so 10 MHz gives 6 and 0 means
// outside the table. Otherwise they count from 0, so 12 MHz gives 2, and 0 is both the first band
// and the answer for negative, NaN or above 100.
int PmFrequencyBand(double f, bool wide_sj) {
  if (wide_sj) {
    static constexpr double kUpper[] = {0.3, 0.7, 1.3, 2.7, 7.3, 12.7, 27.3, 92.7, 107.3};
    if (!(f > 0.1)) return 0;
    for (int i = 0; i < 9; ++i)
      if (f <= kUpper[i]) return i + 1;
    return 0;
  }
  static constexpr double kUpper[] = {5, 10, 15, 20, 25, 30, 35, 40, 60, 100};
  if (!(f >= 0)) return 0;
  for (int i = 0; i < 10; ++i)
    if (f <= kUpper[i]) return i;
  return 0;
}

int FmFrequencyBand(double f) {
  static constexpr double kUpper[] = {0.1, 0.2, 0.4, 0.5, 1, 5, 100};
  if (!(f >= 0)) return 0;
  for (int i = 0; i < kFmBands; ++i)
    if (f <= kUpper[i]) return i;
  return 0;
}

// Channel and band are checked separately because the flat index alone can't tell them apart:
// channel 0 with band 12 would land on channel 1, band 2.
int32_t StressCode(const StressTable& table, int channel, int band, double x) {
  const int i = channel * kStressBands + band;
  if (channel < 0 || channel >= kCalChannels || band < 0 || band >= kStressBands) return 0;
  return TruncSaturating(table[static_cast<std::size_t>(i)].poly(x));
}

int32_t FmCode(const std::array<StressEntry, kFmBands>& table, int band, double x) {
  if (band < 0 || band >= kFmBands) return 0;
  return TruncSaturating(table[static_cast<std::size_t>(band)].poly(x));
}

namespace {
// Shared lookup of both conversions. Bands 1..30 map to indexes 0..29, and nullptr stands for no
// band or no such channel, which the callers turn into 0.
const CubicEntry* band_entry(const EqlTable& table, int channel, double rate) {
  const int k = RateBand(rate);
  if (k == 0 || channel < 0 || channel >= kEqlChannels) return nullptr;
  return &table[static_cast<std::size_t>(channel)][static_cast<std::size_t>(k - 1)];
}
}  // namespace

// The cubic takes half the millivolts, and StepToMv doubles its result to match. NaN needs its own
// test because it would pass through both limit comparisons unchanged.
double MvToStep(const EqlTable& table, int channel, double mv, double rate) {
  const CubicEntry* e = band_entry(table, channel, rate);
  if (e == nullptr) return 0.0;
  const double s = (*e)(mv / 2.0);
  if (std::isnan(s)) return 0.0;
  return s > 63.0 ? 63.0 : (s < 0.0 ? 0.0 : s);
}

double StepToMv(const EqlTable& table, int channel, double step, double rate) {
  const CubicEntry* e = band_entry(table, channel, rate);
  if (e == nullptr) return 0.0;
  return 2.0 * (*e)(step);
}

bool IsLevelTable(const QuarticEntry& e) { return e.c2 > 30.0; }

// The levels must rise from c4 to c0, as the first midpoint above x ends the search. With levels
// 100, 200, 300, 400, 500, x = 260 is below the midpoint 350 and gives 50.
int32_t LevelTableCode(const QuarticEntry& e, double x) {
  const double p[5] = {e.c4, e.c3, e.c2, e.c1, e.c0};
  for (int i = 0; i < 4; ++i)
    if (x < (p[i] + p[i + 1]) / 2.0) return 25 * i;
  return 100;
}

// An unknown group falls back to 1. Group 2, to_code, low rate starts at 24 + 12 = 36 and uses
// coefficients 36..41, highest power first.
double SkewPolynomial(const std::array<double, 72>& poly, int group, bool to_code, bool high,
                      double v) {
  if (group < 1 || group > 3) group = 1;
  const std::size_t start =
      static_cast<std::size_t>(24 * (group - 1) + 6 * ((to_code ? 2 : 0) + (high ? 1 : 0)));
  double sum = 0.0;
  for (std::size_t i = 0; i < 6; ++i) sum = sum * v + poly[start + i];
  return sum;
}

// The loop runs downward because c is stored in rising power, the reverse of the skew tables.
double EyePolynomial(const std::array<double, 9>& c, double r) {
  double sum = 0.0;
  for (int i = 8; i >= 0; --i) sum = sum * r + c[static_cast<std::size_t>(i)];
  return sum;
}

}  // namespace cal

void CalibrationRecord::FillCalibrationDefaults() {
  for (std::size_t c = 0; c < 4; ++c) {
    AuxPolyA[c] = {0, 0, 0, 1, 0};
    AuxPolyB[c] = {1.88531952e-13, -1.61204759e-09, 4.81802654e-06, -0.00584734214, 2.51217269};
    OutputPolyLow[c] = cal::kOutputPolyLow[c];
    OutputPolyHigh[c] = cal::kOutputPolyHigh[c];
  }
  EyePoly = {6.4958869,    4.60994705,   -3.1301138, 0.777132962, -0.095490271,
             0.006382248, -0.000235087, 4.47347e-06, -3.42852e-08};
  SkewPoly = cal::kSkewPoly;
  EqlMvToStep = cal::kEqlMvToStep;
  EqlStepToMv = cal::kEqlStepToMv;
  EqlHvMvToStep = cal::kEqlHvMvToStep;
  EqlHvStepToMv = cal::kEqlHvStepToMv;
  for (std::size_t c = 0; c < 8; ++c) {
    EyeScale[c] = 1.0;
    AttenuatorFactor[c] = 0.0;
    AvagoRxConnection[c] = 1;
    // Only bands 0..4 of the ten are zeroed; bands 5..9 keep what they held.
    for (std::size_t band = 0; band < 5; ++band) SjPoly[c * kStressBands + band].poly = {};
  }
  VerticalStepMv = 1.5;
}

double CalibrationRecord::CalibratedVerticalStep(bool fixed_step, int channel,
                                                 double rate_gbps) const {
  // A fixed step depends on the channel alone and the polynomial on the rate alone, so the channel
  // is checked only here.
  if (fixed_step) {
    if (channel < 0 || channel >= kCalChannels) return 0.0;
    return EyeScale[static_cast<std::size_t>(channel)];
  }
  return cal::EyePolynomial(EyePoly, rate_gbps);
}

}  // namespace bertkit
