// The simulated board's analogue characteristics and the factory calibration that
// describes them.
//
// Each characteristic says what physical quantity a register code produces on this board:
// the output swing of a level code, the jitter of a stress amplitude code, the bandwidth
// of a CDR code, the delay of a skew code. The factory calibration is the inverse of each
// characteristic written into board memory where the instrument keeps its calibration:
//   output levels   block of channel c at 768 + 1792 c (20480 + 1792 c on the boards
//                   whose level table lives higher), low-rate entry at +40, high-rate
//                   entry at +80 (five doubles each); board types 5519/5661: cubic rows
//                   at +48 and +96; output-driver boards (5126, 5208, 5342, 5925): eight
//                   rows of five doubles (six when register 14 reads 3) per channel at
//                   f + 1280 c, f = 4136 on 5126 and 20520 on the others
//   stress          SJ 0x4FCE / 0x5000, PMRJ 0x6FCE / 0x7000, BUJ 0x10FCE / 0x11000
//                   (state double per channel, then per band seven doubles 56 bytes apart,
//                   channels 768 bytes apart), FM 0x9000 / 0x9032 (board type 5487)
// so that a host that loads the calibration and converts with it lands on the intended
// physical value to within one code.
#pragma once

#include <cstdint>

#include "sim/board_profiles.h"
#include "sim/firmware/firmware.h"

namespace bertsim::physics {

inline constexpr int kStressBands = 10;
inline constexpr int kBujBands = 5;
inline constexpr int kFmBands = 7;

// Where a board's output level arrives and what it means (its row, sim/board_profiles.h).
using LevelForm = bertsim::LevelForm;
LevelForm level_form(int board_type);
// Line rate (Gb/s) from which the output stage runs in its high-rate regime.
double high_rate_threshold(int board_type);

// Output stage: code produced by a swing (c2 mV^2 + c1 mV + c0) and its inverse.
struct OutputCurve {
  double c2, c1, c0;
  double code(double mv) const { return (c2 * mv + c1) * mv + c0; }
  double millivolts(double code) const;  // 0 below the curve's foot
};
OutputCurve output_curve(int channel, bool high_rate);
// Output driver at driver setting 50, 100, 150 or 200 (index 0..3).
OutputCurve driver_curve(int channel, int setting_index);
// The equaliser amplifier of the 61M boards: swing of a 6-bit step.
double equaliser_amplifier_mv(int step);

// Stress characteristics: codes per physical unit of each stress, by channel and band.
double sj_codes_per_ps(int channel, int band);    // peak-to-peak
double pmrj_codes_per_ps(int channel, int band);  // rms
double buj_codes_per_ps(int channel, int band);   // peak-to-peak
double fm_codes_per_ppm(int band);
double am_mv_per_code();
double buj_band_hz(int band);
// The board's own frequency bands (f in MHz), as its calibration was taken.
int pm_band(double mhz, bool wide_sj);
int fm_band(double mhz);

double cdr_bandwidth_mhz(int code);
double ctle_db(int code);
double skew_ps(int code, double rate_gbps);
// Emphasis value to dB: percent on most boards, hundredths of a dB signed on 5519/5661.
double emphasis_db(int board_type, uint16_t value);

// Writes the factory calibration of the board `fw` simulates into its board memory.
void write_factory_calibration(Firmware& fw);

}  // namespace bertsim::physics
