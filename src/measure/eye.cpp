// Eye scans and eye measurements: single-channel and parallel acquisitions in the four
// layouts, the eye-centre placement of the BER sampling point, the openings at a
// threshold, the PAM4 eye levels, the deep system loopback and the bathtub vertical offset.
#include <cmath>
#include <limits>

#include "device/channel_rule.h"
#include "device/device.h"
#include "device/conversions.h"
#include "device/registers.h"
#include "measure/eye_measure.h"
#include "measure/result_files.h"

namespace bertkit {
namespace {

using namespace reg::measure;

constexpr uint32_t kScanGate = 1000;
// Half the row length of each layout: 128 elements on the standard boards, 64 on the
// calibrated-step family.
constexpr int kStandardMiddlePhase = 64, kCalibratedMiddlePhase = 32;


std::size_t slot(int t) { return static_cast<std::size_t>(t); }

// Moves the BER sampling point to the vertical centre of the eye just acquired for
// `target` (arrays as the caller got them); returns that centre in offset codes.
double eye_centre_placement(DODodi_VAZ& d, int channel, int target, const double* x,
                            const double* y, const double* z) {
  const bool calibrated = d.board().calibrated_step;
  // The calibrated-step family hands on 256 x 63 = 16128 points, to match the column count less
  // one given to Analyse.
  const std::size_t n = calibrated ? scan::kRows * (scan::kCalibratedColumns - 1)
                                   : scan::kStandardPoints;
  // Z' keeps the valid points only.
  double* zv = d.Eye.ContourZ.data();
  // Works on a copy, so the caller's z keeps its invalid points; in the copy they read as 0.
  for (std::size_t i = 0; i < n; ++i) zv[i] = scan::valid_point(z[i]) ? z[i] : 0.0;
  double centre = 0.0;
  d.Contour.Analyse(d.board().contour_columns - 1, x, y, zv, n, &centre);

  double step = d.VerticalStepMv;
  // Without a usable step the centre has no code: the sampling point goes to offset 0.
  if (calibrated && !d.CalibratedVerticalStep(target, &step)) centre = 0.0, step = 1.0;
  const double codes = centre / step;
  // The hardware takes a whole code, while the caller gets the fraction too: a centre of 10 mV at
  // 4 mV per code is returned as 2.5. GetEye keeps that value in PhaseShiftValue.
  const int code = TruncIndefinite(codes);
  d.BathTubVerticalOffset(channel, code);
  d.ChangeBERPhase(channel, calibrated ? kCalibratedMiddlePhase : kStandardMiddlePhase, code);
  return codes;
}

}  // namespace

// Maps a caller's channel to the index used for the eye matrix, scale and validity arrays. The
// standard boards go through ChannelMap, whose entry is range-checked as well, so an unusable
// entry yields -1 and callers must test for a negative result before indexing.
int DODodi_VAZ::EyeTarget(int channel) const {
  if (!in_targets(channel)) return -1;
  if (board().calibrated_step) return mirror_rule(*this, channel);
  const int t = ChannelMap[slot(channel)];
  return in_targets(t) ? t : -1;
}

// Acquires one channel's whole eye into the caller's arrays and the stored matrix, then moves the
// BER sampling point. A result of 1 speaks for the acquisition; the file and the sampling-point
// writes that follow do not change it.
int DODodi_VAZ::GetEye(int channel, double* x, double* y, double* z) {
  const int t = EyeTarget(channel);
  if (t < 0) return 0;
  const auto u = static_cast<uint8_t>(t);
  double* matrix = Eye.EyeMatrix[slot(t)].data();
  const double phase_step = PhaseStepPs[slot(t)];

  if (!board().calibrated_step) {
    WriteReg(u, kFastEye, 0);
    uint16_t v = 0;
    if (!ReadReg(u, kFastEye, &v)) return 0;  // nothing was acquired
    // Zero here means there is no eye: the arrays get the no-eye pattern, and the call ends before
    // the file, the validity flag and the sampling point are touched.
    if (v == 0) {
      scan::fill_no_eye(phase_step, VerticalStepMv, x, y, z, matrix);
      return 0;
    }
    if (!Hw.ReadScanBlocks(u, scan::kRows, Eye.RawScanBuffer.data())) return 0;
    scan::fill_layout_a(Eye.RawScanBuffer.data(), phase_step, VerticalStepMv, x, y, z, matrix);
  } else {
    double step = 0.0;
    // Checked before the gate is set, so a target without a usable step fails with its stored
    // scale intact.
    if (!CalibratedVerticalStep(t, &step)) return 0;
    double amplitude = 0.0;
    Monitor(channel, kItemLevel, &amplitude);
    if (SetBERCounter(kScanGate) == 0) return 0;
    if (!Hw.ReadScanBlocks(u, scan::kCalibratedColumns, Eye.RawScanBuffer.data())) return 0;
    // Boards with a fixed eye scale take their vertical step from EyeScale, so the scale must be 1
    // before the step is read again. The rows are then laid out in units of one, and the scale
    // computed below is applied once by rescale_rows; with the old scale left in place it would be
    // counted twice.
    SetEyeScale(t, 1.0);
    CalibratedVerticalStep(t, &step);
    scan::fill_layout_b(Eye.RawScanBuffer.data(), phase_step, step, x, y, z, matrix);
    const scan::RowBounds rows = scan::valid_row_bounds(matrix);
    SetEyeRows(t, rows);
    // A receiver status of 0 doubles the monitored level, so 200 becomes 400. Targets beyond the
    // status record report 1 and keep the level as read.
    if (ReceiverConnection(t) == 0) amplitude *= 2.0;
    const double scale = scan::eye_scale(amplitude, AttenuatorFactorOf(t), rows, EyeScaleOf(t));
    SetEyeScale(t, scale);
    if (board().fixed_eye_scale) scan::rescale_rows(z, scale, y);
  }

  // Common end: the eye file, validity, and the sampling point moved to the eye's centre.
  if (SaveEyeFiles) {
    const double* columns[] = {z};
    const std::size_t lines = board().calibrated_step ? 0 : scan::kStandardPoints;
    results::write_result(EyeDirectory, results::kEyePrefix, t, columns, 1, lines);
  }
  // GetEyeMeasurements answers -1 for every edge until this flag is set.
  EyeValid[slot(t)] = 1;
  Ber.PhaseShiftValue[slot(t)] = eye_centre_placement(*this, channel, t, x, y, z);
  return 1;
}

// Reads one column of a parallel scan per call, so the caller steps through the columns itself:
// column 0 sets the gate and the last one triggers the vertical scaling. Each channel owns a fixed
// block of the arrays whether or not the others are enabled; with 64 columns, channel 2 starts at
// 2 x 256 x 64 = 32768.
int DODodi_VAZ::GetEyeparallel(const int* enable, int column, double* x, double* y, double* z) {
  const bool calibrated = board().calibrated_step;
  const int columns = calibrated ? scan::kCalibratedColumns : scan::kStandardColumns;
  if (column < 0 || column >= columns) return 0;
  const int block = scan::kRows * columns;
  // Every enabled channel's vertical step, before anything is sent: a channel without one
  // fails the call.
  double steps[kParallelChannels];
  for (int j = 0; j < kParallelChannels; ++j) {
    steps[j] = VerticalStepMv;
    if (enable[j] == 1 && calibrated && !CalibratedVerticalStep(j, &steps[j])) return 0;
  }
  // Failures are collected rather than returned at once, so one channel's failed read does not
  // stop the channels after it.
  int ok = 1;
  if (column == 0 && SetBERCounter(kScanGate) == 0) ok = 0;
  for (int j = 0; j < kParallelChannels; ++j) {
    if (enable[j] != 1) continue;
    uint8_t* counts = Eye.ParallelCounts[slot(j)].data();
    // The read is given the start of the channel's buffer, while decoding begins at the column's
    // own offset, byte 3072 for column 3. The reply must therefore land at that offset.
    if (!Hw.ReadScanBlockAt(static_cast<uint8_t>(j), static_cast<uint16_t>(column), counts)) ok = 0;
    const double step = steps[j];
    const std::size_t at = static_cast<std::size_t>(block) * slot(j);
    scan::fill_parallel_column(counts + scan::kBlockBytes * column, column, columns,
                               PhaseStepPs[slot(j)], step, x + at, y + at, z + at,
                               Eye.EyeMatrix[slot(j)].data());
    EyeValid[slot(j)] = 1;
  }
  // The valid rows are known only once the matrix is complete, so earlier columns return with y
  // not yet rescaled.
  if (!calibrated || column != columns - 1) return ok;
  // After the last column: each channel's vertical scale from its valid rows.
  for (int j = 0; j < kParallelChannels; ++j) {
    if (enable[j] != 1) continue;
    double amplitude = 0.0;
    Monitor(j, kItemLevel, &amplitude);
    const scan::RowBounds rows = scan::valid_row_bounds(Eye.EyeMatrix[slot(j)].data());
    SetEyeRows(j, rows);
    const double scale = scan::eye_scale(amplitude, AttenuatorFactorOf(j), rows, EyeScaleOf(j));
    SetEyeScale(j, scale);
    const std::size_t at = static_cast<std::size_t>(block) * slot(j);
    scan::rescale_rows(z + at, scale, y + at);
  }
  return ok;
}

int DODodi_VAZ::GetEyeScale(int channel, double* scale) {
  if (!board().calibrated_step) return 0;
  const int t = EyeTarget(channel);
  if (t < 0) return 0;
  *scale = EyeScaleOf(t);
  return 1;
}

// Works from the matrix of the last acquisition and starts no scan. A channel without a target
// leaves the outputs alone, whereas one without a valid eye sets all four to -1; both return 0.
int DODodi_VAZ::GetEyeMeasurements(int channel, double threshold, double* left, double* right,
                                   double* bottom, double* top) {
  const int t = EyeTarget(channel);
  if (t < 0) return 0;
  if (EyeValid[slot(t)] == 0) {
    *left = *right = *bottom = *top = -1.0;
    return 0;
  }
  const double* matrix = Eye.EyeMatrix[slot(t)].data();
  const double rate = ChannelLineRate[slot(t)];
  // Seeded with the caller's values, so an edge that the opening routine does not set goes back
  // unchanged.
  eye::Opening o{*left, *right, *bottom, *top};
  int result = 0;
  if (!board().calibrated_step) {
    result = eye::standard_opening(matrix, threshold, rate, VerticalStepMv, &o);
  } else {
    double step = 0.0;
    if (!CalibratedVerticalStep(t, &step)) return 0;
    if (board().halved_vertical_step) step *= 0.5;
    result = eye::calibrated_opening(matrix, threshold, rate, step, &o);
  }
  *left = o.left, *right = o.right, *bottom = o.bottom, *top = o.top;
  return result;
}

// The level is recorded before the register is written, so the record holds the new level even
// when the write fails and 0 is returned.
int DODodi_VAZ::InnerEyeLevel(int channel, int level) {
  if (!in_targets(channel)) return 0;
  WriteStatusToEEProm(channel, kItemInnerLevel, level);
  return WriteReg(static_cast<uint16_t>(channel), kInnerLevel, static_cast<uint16_t>(level)) ? 1 : 0;
}

// Works like InnerEyeLevel, except that the register number comes from the board description.
int DODodi_VAZ::OutterEyeLevel(int channel, int level) {
  if (!in_targets(channel)) return 0;
  WriteStatusToEEProm(channel, kItemOuterLevel, level);
  const auto reg = static_cast<uint16_t>(board().outer_eye_level_register);
  return WriteReg(static_cast<uint16_t>(channel), reg, static_cast<uint16_t>(level)) ? 1 : 0;
}

namespace {
// Clears the control register, then changes only bit 0 of the switch register, so its other bits
// survive: 6 becomes 7 when switched on. The result reflects the switch register's read and write
// alone.
int deep_loopback(DODodi_VAZ& d, bool on) {
  d.WriteReg(0, kLoopbackControl, 0);
  uint16_t v = 0;
  // A failed read would write a stale value back into the switch register.
  if (!d.ReadReg(1, kLoopbackSwitch, &v)) return 0;
  v = on ? static_cast<uint16_t>(v | 1u) : static_cast<uint16_t>(v & ~1u);
  return d.WriteReg(1, kLoopbackSwitch, v) ? 1 : 0;
}
}  // namespace

int DODodi_VAZ::EnableDeepSystemLoopbackGB2() { return deep_loopback(*this, true); }
int DODodi_VAZ::DisableDeepSystemLoopbackGB2() { return deep_loopback(*this, false); }

int DODodi_VAZ::BathTubVerticalOffset(int channel, int code) {
  const int t = detector_target(*this, channel);
  if (t < 0) return 0;
  // Only the low eight bits are sent, which puts negative codes in two's complement: -3 is written
  // as 253.
  return WriteReg(static_cast<uint16_t>(t), kBathtubOffset, static_cast<uint16_t>(code & 0xFF)) ? 1 : 0;
}

int DODodi_VAZ::BathTubVerticalOffset_mv(int channel, double millivolts) {
  const int t = detector_target(*this, channel);
  if (t < 0) return 0;
  double step = VerticalStepMv;
  if (board().calibrated_step && !CalibratedVerticalStep(t, &step)) return 0;
  // Passes the original channel, not t, because the callee applies detector_target itself. For
  // example, -12 mV at 4 mV per code becomes code -3.
  return BathTubVerticalOffset(channel, TruncIndefinite(millivolts / step));
}

}  // namespace bertkit
