// Transmitter output and emphasis: output level, the 527w high-voltage amplifier, main
// tap, emphasis, output driver, peaking and the attenuator factor.
#include <cmath>

#include "device/channel_rule.h"
#include "device/device.h"
#include "device/registers.h"
#include "signal/codes.h"

namespace bertkit {
namespace {

using namespace reg::transmitter;

// The mode flag the last option-taking line-rate operation left for a target (0 outside).
int ChannelModeFlagOf(const DODodi_VAZ& d, int target) {
  return in_targets(target) ? d.LineRate.ChannelModeFlag[static_cast<std::size_t>(target)] : 0;
}
using namespace reg::identity;

// The equaliser register that OutputLevel writes on its two 0..63 paths.
constexpr int kEqualiserLevel = 9;


// A negative result means there is no target. Callers must test for that before they use it as an
// array index or cast it to uint16_t.
int mapped(const DODodi_VAZ& d, int channel) { return pattern_target(d, channel, false, true); }

// The 61Mrv2 boards: which form its output entries take, by revision.
bool revision2_quadratic(int rev) { return rev == 0 || rev == 2 || rev == 3; }

// The level code of the output calibration (OutputLevelLow / OutputLevelHigh).
int32_t output_level_code(const DODodi_VAZ& d, int t, double x, bool high, uint16_t r) {
  // The forms are tried in a fixed order and the first match wins. The result is truncated but not
  // limited to a register's range, so callers clamp it.
  const BoardTypeRow& row = d.board();
  const auto i = static_cast<std::size_t>(t);
  if (row.output_driver) {
    const auto& poly = d.Calibration.DriverOutputPoly[i];
    const int setting = d.Transmitter.DriverSetting[i];
    const int step = setting == 100 ? 1 : setting == 150 ? 2 : setting == 200 ? 3 : 0;
    // m picks a row of coefficients. A setting of 150 has step 2, so it takes row 4 at a low rate
    // and row 5 at a high rate outside mode 1.
    int m = 2 * step;  // the low-rate rows, and the high-rate rows in mode 1
    // The high-rate rows of mode 0: 1, 3, 5, 7 for 50..200, and 0 for any other value.
    if (high && ChannelModeFlagOf(d, t) != 1) m = (setting == 50 || step != 0) ? 2 * step + 1 : 0;
    // The row's width sets the stride: row 5 starts at element 30 in the six-wide cubic layout and
    // at 25 in the five-wide one. The cubic needs r == 3, so a caller that passes 0 gets the
    // quadratic.
    const auto k = static_cast<std::size_t>(m);
    if (row.driver_cubic_layout && r == 3)
      return TruncSaturating(((poly[6 * k] * x + poly[6 * k + 1]) * x + poly[6 * k + 2]) * x +
                               poly[6 * k + 3]);
    return TruncSaturating((poly[5 * k] * x + poly[5 * k + 1]) * x + poly[5 * k + 2]);
  }
  const QuarticEntry& e = high ? d.Calibration.OutputPolyHigh[i] : d.Calibration.OutputPolyLow[i];
  const bool rev2_board = row.clean_jit_61m_rev2_family();
  // Here c4, c3 and c2 serve as the x squared, x and constant coefficients.
  if (row.quadratic_output || (rev2_board && revision2_quadratic(d.Revisions.CleanJit2Revision)))
    return TruncSaturating((e.c4 * x + e.c3) * x + e.c2);
  // Tested before the cubic and level-table forms, so the remaining revisions of this family reach
  // neither.
  if (rev2_board) return TruncSaturating(e(x));
  if (row.cubic_level) {
    const auto& rows = high ? d.Calibration.OutputCubic5519High[i] : d.Calibration.OutputCubic5519Low[i];
    // The high table holds two sets of coefficients, the one for mode 1 starting at element 6. The
    // low table is read from element 0 whatever the mode.
    const std::size_t s = high ? static_cast<std::size_t>(6 * (ChannelModeFlagOf(d, t) == 1 ? 1 : 0)) : 0;
    return TruncSaturating(((rows[s] * x + rows[s + 1]) * x + rows[s + 2]) * x + rows[s + 3]);
  }
  // A level table (c2 above 30) holds five levels; the 61K board with clean-jitter
  // revision 1 takes the same midpoints as every other board.
  if (cal::IsLevelTable(e)) return cal::LevelTableCode(e, x);
  return TruncSaturating(e(x));
}

}  // namespace


// The status item is stored under the channel as given, while the calibration row, rate and
// register follow the mapped target. It is stored before the register write, so it stays even if
// that write fails.
int DODodi_VAZ::OutputLevel(int channel, double level) {
  if (!std::isfinite(level) || !in_targets(channel)) return 0;
  const int t = mapped(*this, channel);
  if (t < 0) return 0;
  WriteStatusToEEProm(channel, kItemLevel, level);
  const BoardTypeRow& row = board();
  const double rate = ChannelLineRate[static_cast<std::size_t>(t)];
  const auto ut = static_cast<uint16_t>(t);
  const bool high = rate >= row.level_high_rate;
  int32_t code = 0;
  switch (row.level_code) {
    case LevelCode::kRaw526:
      return WriteReg(ut, kLevel, codes::unsigned16(level)) ? 1 : 0;
    case LevelCode::kTruncated:
      code = TruncSaturating(level);
      break;
    case LevelCode::kCalibrated: {
      const bool rev2_board = row.clean_jit_61m_rev2_family();
      const int rev2 = Revisions.CleanJit2Revision;
      // These two revisions finish here with a 0..63 step and never reach the modulator choice
      // below.
      if (rev2_board && (rev2 == 2 || rev2 == 3)) {
        const int32_t step = codes::limit(output_level_code(*this, t, level, high, 0), 0, 63);
        return WriteEqualizerRegister(t, kEqualiserLevel, step);
      }
      uint16_t r = 0;
      if (row.level_reads_revision) ReadReg(0, kRevisionRegister, &r);
      code = output_level_code(*this, t, level, high, r);
      break;
    }
  }
  // Clamping comes before the cast, so a code of -5 becomes 0 and does not wrap to 65531. The
  // modulator path narrows further: a code of 5000 is sent there as 4095.
  const auto v = static_cast<uint16_t>(codes::limit(code, 0, 65535));
  const auto w = static_cast<uint16_t>(codes::limit(v, 0, 4095));
  // The channel 3 test uses the caller's channel, not the mapped target.
  const bool modulator = row.level_to_modulator || (row.ch3_redirect && channel == 3) ||
                         (row.clean_jit_61m_rev2_family() &&
                          Revisions.CleanJit2Revision != 0);
  if (modulator) {
    AMEnable(t, 1);
    return WriteReg(static_cast<uint16_t>(redirect_rule(*this, t)), kModulatorLevel, w) ? 1 : 0;
  }
  // This path sends the level itself, held to 0..63, and not the code computed above.
  if (row.eql_hv_61m_family() && Revisions.EqlHvRevision != 2)
    return WriteEqualizerRegister(t, kEqualiserLevel, cal::TruncClamp(level, 0, 63));
  return WriteReg(ut, kLevel, v) ? 1 : 0;
}

// Target 0 receives the amplifier's registers, but the code comes from target 1's calibration and
// line rate. Target 1 itself is set to a fixed level of 50 first.
int DODodi_VAZ::QV527wHVAmpltiude(double level, double setting54, double setting55) {
  if (!std::isfinite(level) || !std::isfinite(setting54) || !std::isfinite(setting55)) return 0;
  WriteReg(1, kLevel, 50);
  WriteStatusToEEProm(1, kItemLevel, level);
  const bool high = ChannelLineRate[1] >= 18.6;
  const int32_t code = output_level_code(*this, 1, level, high, 0);
  const bool a = WriteReg(0, kHvLevel, static_cast<uint16_t>(codes::limit(code, 0, 65535)));
  const bool b = WriteReg(0, kHvSetting54, codes::unsigned16(setting54));
  const bool c = WriteReg(0, kHvSetting55, codes::unsigned16(setting55));
  WriteStatusToEEProm(0, kItemLevel, codes::unsigned16(level));
  return (a || b || c) ? 1 : 0;
}

int DODodi_VAZ::MainTap(int channel, int value) {
  const int t = mapped(*this, channel);
  if (t < 0) return 0;
  WriteStatusToEEProm(channel, kItemMainTap, value);
  const uint16_t reg = board().main_tap_554 ? kMainTap554 : kMainTap;
  // A negative value goes out in 16-bit two's complement: -5 is written as 65531, while the status
  // item receives -5.
  return WriteReg(static_cast<uint16_t>(t), reg, static_cast<uint16_t>(value)) ? 1 : 0;
}

namespace {
int emphasis(DODodi_VAZ& d, int channel, int value, int item, uint16_t reg) {
  const bool wide = d.board().wide_emphasis;
  const int lo = wide ? -1000 : 0, hi = wide ? 1000 : 100;
  // An out-of-range value is refused before the status item is stored, so a rejected call leaves
  // no trace.
  if (value < lo || value > hi) return 0;
  const int t = mapped(d, channel);
  if (t < 0) return 0;
  d.WriteStatusToEEProm(channel, static_cast<uint16_t>(item), value);
  const auto target = static_cast<uint16_t>(redirect_rule(d, t));
  return d.WriteReg(target, reg, static_cast<uint16_t>(value)) ? 1 : 0;
}
}  // namespace

int DODodi_VAZ::PreEmphasis(int channel, int value) {
  return emphasis(*this, channel, value, kItemPre, kPreEmphasis);
}

int DODodi_VAZ::PostEmphasis(int channel, int value) {
  return emphasis(*this, channel, value, kItemPost, kPostEmphasis);
}

int DODodi_VAZ::CML_OutputDriver(int channel, double setting) {
  if (!std::isfinite(setting)) return 0;
  const int t = mapped(*this, channel);
  if (t < 0) return 0;
  WriteStatusToEEProm(channel, kItemDriver, setting);
  // Boards without an output driver still get the status item stored, though the call returns 0.
  if (!board().output_driver) return 0;
  // Settings 0 to 3 give 50, 100, 150 and 200, the values output_level_code looks for; 2.7
  // truncates to 2 and gives 150. The 64-bit sum keeps the + 1 from overflowing on a saturated
  // setting.
  const int64_t driver = (static_cast<int64_t>(TruncSaturating(setting)) + 1) * 50;
  const auto value = static_cast<uint16_t>(driver < 0 ? 0 : (driver > 65535 ? 65535 : driver));
  // Later output_level_code calls choose their row from this. A level already written is not
  // recomputed, so set the driver before calling OutputLevel.
  Transmitter.DriverSetting[static_cast<std::size_t>(t)] = value;
  return WriteReg(static_cast<uint16_t>(t), kMainTap, value) ? 1 : 0;
}

// The contract's result is the value OR'ed with the write's result; a failed write
// returns 0 here instead of passing for success with a nonzero value.
int DODodi_VAZ::VPeakEnable(int target, int value) {
  if (!in_targets(target)) return 0;
  const auto v = static_cast<uint16_t>(value);
  const bool ok = WriteReg(static_cast<uint16_t>(target), kPeaking, v);
  WriteStatusToEEProm(target, kItemPeaking, v);
  // The OR keeps success nonzero when value is 0; a value of 4 returns 5.
  return ok ? (value | 1) : 0;
}

// Only the stored factor changes; no register is written here. 20 dB stores 10, 0 dB stores 1 and
// -20 dB stores 0.1.
double DODodi_VAZ::SetAttenuator(int channel, double db) {
  if (!std::isfinite(db) || !in_targets(channel)) return 0.0;
  const int c = mirror_rule(*this, channel);
  const double factor = std::pow(10.0, db / 20.0);
  Calibration.AttenuatorFactor[static_cast<std::size_t>(c)] = factor;
  return factor;
}

}  // namespace bertkit
