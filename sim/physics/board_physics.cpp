#include "sim/physics/board_physics.h"

#include <algorithm>
#include <cmath>

namespace bertsim::physics {
namespace {

bool is_driver_board(int b) { return board_row(b).level == LevelForm::Driver; }
bool has_stress(int b) { return board_row(b).stress; }
bool quadratic_form(int b, int clean_jit2) {
  const BoardRow& r = board_row(b);
  return r.quadratic_output ||
         (r.revision_quadratic_output && (clean_jit2 == 0 || clean_jit2 == 2 || clean_jit2 == 3));
}

// The 61Mrv2 revision the board's registers 30-32 announce.
int clean_jit2_revision(const Firmware& fw) {
  if (fw.reg(0, 30) == 0) return fw.reg(0, 31) == 0x00AA ? 3 : 2;
  return fw.reg(0, 32) == 0x00AA ? 1 : 0;
}

int channels_of(const Firmware& fw) {
  const BoardRow& r = board_row(fw.profile().board_type);
  if (r.eight_channels_by_register34) return fw.reg(0, 34) == 1 ? 8 : 4;
  return r.calibration_channels;
}

uint32_t output_block(int board, int channel) {
  const BoardRow& r = board_row(board);
  const bool high_base = r.level_table_high || (channel >= 4 && r.level_table_high_from_ch4);
  return static_cast<uint32_t>((high_base ? 20480 : 768) + 1792 * channel);
}

void put(Firmware& fw, uint32_t address, std::initializer_list<double> values) {
  for (double v : values) {
    fw.set_memory_double(address, v);
    address += 8;
  }
}

void write_output_calibration(Firmware& fw) {
  const int board = fw.profile().board_type;
  const int channels = channels_of(fw);
  if (is_driver_board(board)) {
    const bool cubic = board_row(board).driver_cubic && fw.reg(0, 14) == 3;
    const uint32_t f = board_row(board).driver_table;
    for (int c = 0; c < channels; ++c)
      for (int row = 0; row < 8; ++row) {
        // Rows 2j and 2j+1 both describe driver setting 50 (j + 1).
        const OutputCurve k = driver_curve(c, row / 2);
        const uint32_t at = f + 1280u * static_cast<uint32_t>(c);
        if (cubic)
          put(fw, at + 48u * static_cast<uint32_t>(row), {0.0, k.c2, k.c1, k.c0, 0.0, 0.0});
        else
          put(fw, at + 40u * static_cast<uint32_t>(row), {k.c2, k.c1, k.c0, 0.0, 0.0});
      }
    return;
  }
  const int rev = clean_jit2_revision(fw);
  for (int c = 0; c < channels; ++c) {
    const uint32_t block = output_block(board, c);
    if (board_row(board).identity_cubic_levels) {
      // The level is sent in mV: identity cubics (k3 k2 k1 k0 and two spare doubles).
      put(fw, block + 48, {0, 0, 1, 0, 0, 0});
      put(fw, block + 96, {0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0});
      continue;
    }
    for (int high = 0; high < 2; ++high) {
      const uint32_t at = block + (high ? 80 : 40);
      if (board_row(board).revision_quadratic_output && (rev == 2 || rev == 3)) {
        // mV to a step of the equaliser amplifier, as c4 x^2 + c3 x + c2.
        put(fw, at, {0.0, 1.0 / 14.0, -0.5, 0.0, 0.0});
        continue;
      }
      const OutputCurve k = output_curve(c, high != 0);
      if (quadratic_form(board, rev))
        put(fw, at, {k.c2, k.c1, k.c0, 0.0, 0.0});
      else
        put(fw, at, {0.0, 0.0, k.c2, k.c1, k.c0});
    }
  }
}

// One stress table: the state double of each channel, then per band the linear
// conversion (c1 = codes per unit) and two optimisation values: the largest amplitude the
// band reaches and the band's upper frequency in MHz.
template <class Gain>
void write_stress(Firmware& fw, uint32_t header, uint32_t entries, int bands, bool buj,
                  Gain gain) {
  static constexpr double kTop[] = {5, 10, 15, 20, 25, 30, 35, 40, 60, 100};
  // The stress boards have four channels; the headers of further channels would lie in
  // the entries of channel 0.
  for (int c = 0; c < 4; ++c) {
    fw.set_memory_double(header + 8u * static_cast<uint32_t>(c), 2.0);
    for (int b = 0; b < bands; ++b) {
      const double k = gain(c, b);
      const uint32_t at = entries + 768u * static_cast<uint32_t>(c) + 56u * static_cast<uint32_t>(b);
      put(fw, at, {0, 0, 0, k, 0, 4095.0 / k, buj ? buj_band_hz(b) / 1e6 : kTop[b]});
    }
  }
}

}  // namespace

LevelForm level_form(int b) { return board_row(b).level; }

double high_rate_threshold(int b) { return board_row(b).high_rate_gbps; }

double OutputCurve::millivolts(double code) const {
  if (code <= this->code(0.0)) return 0.0;
  double lo = 0.0, hi = 4000.0;  // the curve rises over the whole output range
  if (code >= this->code(hi)) return hi;
  for (int i = 0; i < 60; ++i) {
    const double mid = 0.5 * (lo + hi);
    (this->code(mid) < code ? lo : hi) = mid;
  }
  return 0.5 * (lo + hi);
}

OutputCurve output_curve(int channel, bool high_rate) {
  const double spread = 1.0 + 0.02 * channel;
  if (high_rate) return {-4.0e-4, 3.6 * spread, 60.0};
  return {-3.0e-4, 3.2 * spread, 40.0};
}

OutputCurve driver_curve(int channel, int setting_index) {
  const int j = std::clamp(setting_index, 0, 3);
  return {-2.0e-4, 3.0 * (1.0 + 0.02 * channel) / (1.0 + 0.25 * j), 30.0};
}

double equaliser_amplifier_mv(int step) { return 7.0 + 14.0 * (step & 0x3F); }

double sj_codes_per_ps(int c, int band) { return 40.0 * (1.0 - 0.02 * band) * (1.0 + 0.01 * c); }
double pmrj_codes_per_ps(int c, int band) { return 400.0 * (1.0 - 0.01 * band) * (1.0 + 0.01 * c); }
double buj_codes_per_ps(int c, int band) { return 60.0 * (1.0 - 0.03 * band) * (1.0 + 0.01 * c); }
double fm_codes_per_ppm(int band) { return 800.0 * (1.0 - 0.02 * band); }
double am_mv_per_code() { return 0.02; }

double buj_band_hz(int band) {
  static constexpr double kHz[kBujBands] = {0.5e6, 2.5e6, 10e6, 50e6, 200e6};
  return kHz[std::clamp(band, 0, kBujBands - 1)];
}

int pm_band(double f, bool wide_sj) {
  if (wide_sj) {
    static constexpr double kTop[] = {0.3, 0.7, 1.3, 2.7, 7.3, 12.7, 27.3, 92.7, 107.3};
    if (!(f > 0.1)) return 0;
    for (int i = 0; i < 9; ++i)
      if (f <= kTop[i]) return i + 1;
    return 0;
  }
  static constexpr double kTop[] = {5, 10, 15, 20, 25, 30, 35, 40, 60, 100};
  if (!(f >= 0.0)) return 0;
  for (int i = 0; i < kStressBands; ++i)
    if (f <= kTop[i]) return i;
  return 0;
}

int fm_band(double f) {
  static constexpr double kTop[] = {0.1, 0.2, 0.4, 0.5, 1, 5, 100};
  if (!(f >= 0.0)) return 0;
  for (int i = 0; i < kFmBands; ++i)
    if (f <= kTop[i]) return i;
  return 0;
}

double cdr_bandwidth_mhz(int code) { return 0.5 + 0.25 * std::clamp(code, 0, 31); }
double ctle_db(int code) { return 0.5 * (code & 0xFF); }

double skew_ps(int code, double rate) {
  // The delay line: a fifth-order characteristic per rate regime (Horner form).
  static constexpr double kLow[6] = {6.85047677e-16, -7.43336261e-12, 2.35712283e-08,
                                     -1.28286771e-05, 0.0115214249, -1.0433875};
  const double scale = rate >= 18.0 ? 0.98 : 1.0;
  const double v = static_cast<int16_t>(code);
  double ps = 0.0;
  for (double k : kLow) ps = ps * v + k;
  return ps * scale;
}

double emphasis_db(int b, uint16_t value) {
  if (board_row(b).emphasis_centi_db) return static_cast<int16_t>(value) / 100.0;
  const double p = std::min<double>(value, 100.0);
  return -20.0 * std::log10(1.0 - p / 200.0);
}

void write_factory_calibration(Firmware& fw) {
  write_output_calibration(fw);
  const int board = fw.profile().board_type;
  if (!has_stress(board)) return;  // other boards keep other data in those areas
  write_stress(fw, 0x4FCE, 0x5000, kStressBands, false, sj_codes_per_ps);
  write_stress(fw, 0x6FCE, 0x7000, kStressBands, false, pmrj_codes_per_ps);
  // The BUJ state lies at its own header address per channel; its first double is read.
  write_stress(fw, 0x10FCE, 0x11000, kBujBands, true, buj_codes_per_ps);
  if (board_row(board).fm) {
    fw.set_memory_double(0x9000, 1.0);
    for (int b = 0; b < kFmBands; ++b) {
      const double k = fm_codes_per_ppm(b);
      put(fw, 0x9032u + 56u * static_cast<uint32_t>(b), {0, 0, 0, k, 0, 4095.0 / k, 0});
    }
  }
}

}  // namespace bertsim::physics
