// CalibrationRecord: the coefficient tables that turn physical settings into register
// codes, and the pure conversions over them. No traffic, no device: the device object
// holds one record, fills its defaults at connect and loads the board's own tables over
// them from board memory (signal/calibration_store.cpp).
//
// Channels are board targets 0..15 (the amplitude tables hold channels 0..3). Every
// conversion here evaluates in double precision; turning the result into a register code
// goes through the saturating helpers below, so a value outside a register's range gives
// that range's end and never wraps.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>

#include "device/conversions.h"
namespace bertkit {

inline constexpr int kCalChannels = 16;
inline constexpr int kStressBands = 10;
inline constexpr int kBujBands = 5;
inline constexpr int kFmBands = 7;
inline constexpr int kEqlChannels = 4;
inline constexpr int kRateBands = 30;

// value(x) = c4 x^4 + c3 x^3 + c2 x^2 + c1 x + c0
struct QuarticEntry {
  double c4, c3, c2, c1, c0;
  double operator()(double x) const { return (((c4 * x + c3) * x + c2) * x + c1) * x + c0; }
  // Coefficient i in storage order: 0 = c4 .. 4 = c0.
  double at(int i) const { return const_cast<QuarticEntry*>(this)->at(i); }
  double& at(int i) {
    switch (i) {
      case 0: return c4;
      case 1: return c3;
      case 2: return c2;
      case 3: return c1;
      default: return c0;
    }
  }
};

// A quartic and the two optimisation values of the optimised stress modes.
struct StressEntry {
  QuarticEntry poly;
  double opt1, opt2;
  double at(int i) const { return i < 5 ? poly.at(i) : (i == 5 ? opt1 : opt2); }
  double& at(int i) { return i < 5 ? poly.at(i) : (i == 5 ? opt1 : opt2); }
};

// value(x) = k3 x^3 + k2 x^2 + k1 x + k0
struct CubicEntry {
  double k3, k2, k1, k0;
  double operator()(double x) const { return ((k3 * x + k2) * x + k1) * x + k0; }
};

using StressTable = std::array<StressEntry, kCalChannels * kStressBands>;  // channel*10+band
using EqlTable = std::array<std::array<CubicEntry, kRateBands>, kEqlChannels>;

// Plain data with no initialisers: a record in a static device object costs nothing
// until it is written.
struct CalibrationRecord {
  std::array<QuarticEntry, kCalChannels> AuxPolyA, AuxPolyB;
  std::array<QuarticEntry, kCalChannels> OutputPolyLow, OutputPolyHigh;
  std::array<std::array<double, 34>, kCalChannels> OutputCubic5519Low, OutputCubic5519High;
  StressTable SjPoly, PmrjPoly, BujPoly;
  std::array<double, kCalChannels> SjCalState, PmrjCalState, BujCalState;
  std::array<std::array<double, 48>, kCalChannels> DriverOutputPoly;
  std::array<double, 9> EyePoly;  // c0..c8, rising power
  std::array<double, 6> Reserved;
  // Twelve fifth-order polynomials (c5..c0): three groups of four, see SkewPolynomial.
  std::array<double, 72> SkewPoly;
  EqlTable EqlStepToMv, EqlMvToStep, EqlHvStepToMv, EqlHvMvToStep;
  std::array<double, kCalChannels> EyeScale, AttenuatorFactor;
  std::array<int32_t, kCalChannels> EyeFirstRow, EyeLastRow;
  std::array<StressEntry, kFmBands> FmPoly;
  double VerticalStepMv;
  std::array<uint8_t, 8> AvagoRxConnection;

  // The built-in defaults written at every connect; the other tables keep their values.
  void FillCalibrationDefaults();

  // mV per vertical offset code of a calibrated-step board's channel at a line rate:
  // boards with a fixed step per channel (`fixed_step`, the board row's
  // fixed_eye_scale) keep it in EyeScale (1.0 by default); the others evaluate the eye
  // polynomial at the rate. The eye operations' DODodi_VAZ::CalibratedVerticalStep takes
  // it for a channel at its ChannelLineRate.
  double CalibratedVerticalStep(bool fixed_step, int channel, double rate_gbps) const;
};

namespace cal {

// Truncation toward zero, then limited to lo..hi (NaN gives lo).
int32_t TruncClamp(double x, int32_t lo, int32_t hi);
// A finite double (not NaN, not infinite).
inline bool Finite(double x) { return std::isfinite(x); }

// Line-rate band 1..30 of the amplitude tables, 0 when the rate is in none.
int RateBand(double gbps);
// PM frequency band of the SJ and PMRJ tables (f in MHz); `wide_sj` selects the SJ bands
// of board type 5487 with JitRevision 12.
int PmFrequencyBand(double mhz, bool wide_sj = false);
// FM frequency band (f in MHz).
int FmFrequencyBand(double mhz);

// Quartic of entry channel*10+band at x, truncated toward zero (saturating).
int32_t StressCode(const StressTable& table, int channel, int band, double x);
int32_t FmCode(const std::array<StressEntry, kFmBands>& table, int band, double x);

// The four amplitude conversions: mV to a 6-bit step (clamped 0..63, not rounded) and a
// step to mV. A rate in no band gives 0.
double MvToStep(const EqlTable& table, int channel, double mv, double rate_gbps);
double StepToMv(const EqlTable& table, int channel, double step, double rate_gbps);

// The level-table form of an output entry (its c2 above 30): five levels p0..p4 held in
// c4..c0; x below the first midpoint gives 0, then 25, 50, 75, and 100 at the top.
bool IsLevelTable(const QuarticEntry& e);
int32_t LevelTableCode(const QuarticEntry& e, double x);

// Skew polynomials: group 1 (board types other than 5816), 2 (5816, equaliser revision
// other than 1), 3 (5816, equaliser revision 1); `to_code` selects ps->code, else
// code->ps; `high` the polynomial for 18 Gb/s and above.
double SkewPolynomial(const std::array<double, 72>& poly, int group, bool to_code, bool high,
                      double v);
// value of c0 + c1 R + ... + c8 R^8
double EyePolynomial(const std::array<double, 9>& c, double r);

}  // namespace cal
}  // namespace bertkit
