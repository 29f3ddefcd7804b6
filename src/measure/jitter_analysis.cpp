// The jitter analysis beside the bathtub acquisitions: each channel's last horizontal
// bathtub as it came from the instrument, and the Q-scale fit of the stored curves with
// the bits every point was measured with.
#include <algorithm>
#include <cmath>
#include <string>

#include "device/channel_rule.h"
#include "device/device.h"
#include "device/registers.h"
#include "measure/bathtub_curve.h"
#include "measure/scan_decode.h"

namespace bertkit {
namespace {

std::size_t at(int i) { return static_cast<std::size_t>(i); }

int state_target(const DODodi_VAZ& d, int channel) {
  return in_targets(channel) ? mirror_rule(d, channel) : -1;
}

}  // namespace

// Copies at most `capacity` points but returns the stored number, so a caller can detect a short
// buffer: 128 stored points and a capacity of 100 fill 100 entries and return 128. Null arrays are
// skipped; -1 means a bad channel or no stored curve.
int DODodi_VAZ::RawBathtub(int channel, int codes[], double x[], double ber[], double bits[],
                           int capacity) const {
  const int t = state_target(*this, channel);
  if (t < 0 || channel >= ChannelCount) return -1;
  const int points = Bathtub.RawPoints[at(t)];
  if (points <= 0) return -1;
  const int n = std::min(points, std::max(0, capacity));
  for (int i = 0; i < n; ++i) {
    if (codes != nullptr) codes[i] = i;
    if (x != nullptr) x[i] = i * Bathtub.RawStep[at(t)];
    if (ber != nullptr) ber[i] = Bathtub.RawBer[at(t)][at(i)];
    if (bits != nullptr) bits[i] = Bathtub.RawBits[at(t)][at(i)];
  }
  return points;
}

// Fits what the Bathtub member already holds and measures nothing. The caller's period is replaced
// in both directions, and a refusal leaves its reason in `fit`.
bool DODodi_VAZ::FitStoredBathtub(int channel, bool vertical, const QScaleOptions& options,
                                  QScaleFit* fit) const {
  QScaleOptions o = options;
  const int t = state_target(*this, channel);
  if (t < 0 || channel >= ChannelCount)
    return fit->Refuse("channel " + std::to_string(channel) + " is not a channel of the board");
  if (vertical) {
    constexpr int kPoints = 256;
    double bits[kPoints];
    // Standard family: 16-bit counts in 25000 bits; calibrated step: as at a gate of 1000.
    std::fill(bits, bits + kPoints, board().calibrated_step ? bathtub::GateBits(1000)
                                                            : bathtub::kBitsPerGateUnit);
    // An offset axis has no bit period; with 0 the fit reports a DJ of zero.
    o.period = 0.0;
    // The second abscissa serves as the sign of a stored curve: the negated test also turns away a
    // NaN.
    if (!(Bathtub.VerticalX[at(t)][1] > 0.0))
      return fit->Refuse("no vertical bathtub of channel " + std::to_string(channel) +
                         " has been acquired");
    return fit->Fit(Bathtub.VerticalX[at(t)].data(), Bathtub.VerticalBer[at(t)].data(), bits,
                    kPoints, o);
  }
  double x[kHorizontalBathtubEntries], ber[kHorizontalBathtubEntries],
      bits[kHorizontalBathtubEntries];
  const int n = RawBathtub(channel, nullptr, x, ber, bits, kHorizontalBathtubEntries);
  const double rate = ChannelLineRate[at(channel)];
  // One unit interval in ps: a rate of 10 gives 100. Without a rate it is 0, and the fit then
  // leaves DJ out.
  o.period = rate > 0.0 ? 1000.0 / rate : 0.0;
  if (n <= 0)
    return fit->Refuse("no horizontal bathtub of channel " + std::to_string(channel) +
                       " has been acquired");
  return fit->Fit(x, ber, bits, n, o);
}

namespace {

constexpr int kMaxCuts = 16, kDefaultCuts = 7;

// The open part of the last eye scan (error ratio below 1e-3, error-free included) as
// code ranges: rows by the middle columns, columns along the middle row. False when the
// channel has no eye scan or no open point.
struct Opening {
  int row_lo = 0, row_hi = 0, col_lo = 0, col_hi = 0;
};
// Takes the first and last open rows in the middle column, then widens from that column along the
// row halfway between them until a closed element stops it. Closed rows inside the row range are
// not noticed. On false `*o` is left untouched, so the caller's starting ranges survive.
bool eye_opening(const double* m, int columns, bool calibrated, int middle_col, Opening* o) {
  auto open = [&](int r, int c) {
    // Element of (row r, phase code c): row format r x columns + c on the standard family,
    // 64 r + (63 - c) on the calibrated-step family (element 0 never written).
    const int e = calibrated ? 64 * r + (63 - c) : columns * r + c;
    if (calibrated && (63 - c) <= 0) return false;
    const double z = m[e];
    return z < 1e-3 && z >= 0.0;
  };
  int lo = -1, hi = -1;
  for (int r = 0; r < scan::kRows; ++r)
    if (open(r, middle_col)) {
      if (lo < 0) lo = r;
      hi = r;
    }
  // At least five rows must be spanned, counting both ends: rows 100 to 103 are refused, 100 to
  // 104 accepted.
  if (lo < 0 || hi - lo < 4) return false;
  const int mid = (lo + hi) / 2;
  int cl = middle_col, ch = middle_col;
  while (cl > 0 && open(mid, cl - 1)) --cl;
  while (ch < columns - 1 && open(mid, ch + 1)) ++ch;
  *o = {lo, hi, cl, ch};
  return true;
}

// Places `count` codes evenly over centre - half to centre + half; `count` must be at least 2
// because the step divides by count - 1. Centre 128, half 19 and count 7 give 109, 115, 122, 128,
// 134, 141, 147.
std::vector<int> spread(int centre, int half, int count, int lo, int hi) {
  std::vector<int> v;
  for (int k = 0; k < count; ++k) {
    const int c = centre + static_cast<int>(std::lround(half * (2.0 * k / (count - 1) - 1.0)));
    const int clamped = std::clamp(c, lo, hi);
    // With a non-negative half the codes never decrease, so comparing with the last one is enough
    // to drop repeats caused by rounding or clamping.
    if (v.empty() || v.back() != clamped) v.push_back(clamped);
  }
  return v;
}

}  // namespace

// One register packs both codes, the offset in the high byte and the phase in the low seven bits:
// 0x8040 is offset 128, phase 64. The outputs are written only after both reads succeed.
bool DODodi_VAZ::ReadSamplingPoint(int channel, int* phase, int* offset, int* bathtub_offset) {
  const int t = detector_target(*this, channel);
  if (t < 0) return false;
  uint16_t point = 0, b = 0;
  if (!ReadReg(static_cast<uint16_t>(t), reg::measure::kSamplingPoint, &point) ||
      !ReadReg(static_cast<uint16_t>(t), reg::measure::kBathtubOffset, &b))
    return false;
  *phase = point & 0x7F;
  *offset = point >> 8;
  *bathtub_offset = b & 0xFF;
  return true;
}

// Out-of-range codes are refused before any write, since a larger phase would spill into the
// offset's bits. The bathtub offset goes first, and if that write fails the sampling point is not
// written.
bool DODodi_VAZ::WriteSamplingPoint(int channel, int phase, int offset, int bathtub_offset) {
  const int t = detector_target(*this, channel);
  if (t < 0 || phase < 0 || phase > 0x7F || offset < 0 || offset > 0xFF || bathtub_offset < 0 ||
      bathtub_offset > 0xFF)
    return false;
  return WriteReg(static_cast<uint16_t>(t), reg::measure::kBathtubOffset,
                  static_cast<uint16_t>(bathtub_offset)) &&
         WriteReg(static_cast<uint16_t>(t), reg::measure::kSamplingPoint,
                  static_cast<uint16_t>((offset << 8) | phase));
}

// Fits a horizontal bathtub at each offset and a vertical one at each phase, then lets
// FindEyeCentre combine the cuts at `ber`. Arguments and cut codes are checked before the sampling
// point is read and the first cut is taken. On failure `out->reason` says why, and the cuts
// gathered so far stay in `out`.
bool DODodi_VAZ::AnalyseEyeCentre(int channel, const int* offsets, int n_offsets,
                                  const int* phases, int n_phases, double ber, bool place,
                                  EyeAnalysis* out) {
  *out = EyeAnalysis{};
  auto fail = [&](std::string why) {
    out->reason = std::move(why);
    return false;
  };
  const int t = state_target(*this, channel);
  if (t < 0 || channel >= ChannelCount)
    return fail("channel " + std::to_string(channel) + " is not a channel of the board");
  if (!(ber > 0.0 && ber < 1e-2)) return fail("the BER must lie between 0 and 1e-2");
  if (n_offsets < 0 || n_offsets > kMaxCuts || n_phases < 0 || n_phases > kMaxCuts)
    return fail("at most 16 offsets and 16 phases");
  const bool calibrated = board().calibrated_step;
  const int columns = calibrated ? 64 : 128, middle_col = calibrated ? 32 : 64;
  out->phase_step = PhaseStepPs[at(channel)];
  out->offset_step = VerticalStepMv;
  if (calibrated && !CalibratedVerticalStep(t, &out->offset_step))
    return fail("the board holds no vertical step for channel " + std::to_string(channel));
  if (!(out->phase_step > 0.0) || !(out->offset_step > 0.0))
    return fail("channel " + std::to_string(channel) + " has no line rate");
  if (PRBSVerfication(channel) == 0)
    return fail("channel " + std::to_string(channel) + " is not locked to its pattern");

  // The cuts: given, or spread over the middle 60 % of the last eye scan's opening.
  Opening o{96, 160, middle_col - 30 * columns / 128, middle_col + 30 * columns / 128};
  // The ranges set above remain in force when there is no valid scan or eye_opening finds too
  // little.
  const int et = EyeTarget(channel);
  if (et >= 0 && EyeValid[at(et)])
    eye_opening(Eye.EyeMatrix[at(et)].data(), columns, calibrated, middle_col, &o);
  // A null array counts as empty whatever its length says, which selects the default cuts below.
  std::vector<int> rows(offsets, offsets + (offsets ? n_offsets : 0));
  std::vector<int> cols(phases, phases + (phases ? n_phases : 0));
  // Three tenths of the range to each side makes the 60 %: rows 96 to 160 give centre 128 and half
  // 64 * 3 / 10 = 19.
  if (rows.empty())
    rows = spread((o.row_lo + o.row_hi) / 2, (o.row_hi - o.row_lo) * 3 / 10, kDefaultCuts, 0, 255);
  if (cols.empty())
    cols = spread((o.col_lo + o.col_hi) / 2, (o.col_hi - o.col_lo) * 3 / 10, kDefaultCuts, 0,
                  columns - 1);
  for (int r : rows)
    if (r < 0 || r > 255) return fail("offset code " + std::to_string(r) + " is outside 0..255");
  for (int c : cols)
    if (c < 0 || c >= columns)
      return fail("phase code " + std::to_string(c) + " is outside 0.." + std::to_string(columns - 1));

  // Read ahead of the cuts, so that the original point can be written back after them.
  int old_phase = 0, old_offset = 0, old_bathtub = 0;
  if (!ReadSamplingPoint(channel, &old_phase, &old_offset, &old_bathtub))
    return fail("the sampling point of channel " + std::to_string(channel) + " could not be read");
  double ps[kHorizontalBathtubEntries], b[kHorizontalBathtubEntries];
  for (int r : rows) {
    // The offset has to be set before the acquisition it applies to.
    if (BathTubVerticalOffset(channel, r) != 1 || GetBathTub(channel, ps, b) != 1)
      return fail("the horizontal bathtub at offset " + std::to_string(r) + " could not be measured");
    EyeCut cut;
    cut.at = r * out->offset_step;
    // The fit reads the stored curve, not `ps` and `b`, so it must run before the next cut is
    // acquired. A refused fit is still appended, with its reason.
    FitStoredBathtub(channel, false, QScaleOptions{}, &cut.fit);
    out->cuts.push_back(cut);
  }
  double mv[256], vb[256];
  for (int c : cols) {
    if (GetVBathTub(channel, static_cast<uint8_t>(c), mv, vb) != 1)
      return fail("the vertical bathtub at phase " + std::to_string(c) + " could not be measured");
    EyeCut cut;
    cut.vertical = true;
    cut.at = c * out->phase_step;
    FitStoredBathtub(channel, true, QScaleOptions{}, &cut.fit);
    out->cuts.push_back(cut);
  }
  out->centre = FindEyeCentre(out->cuts, ber);
  if (!out->centre.ok) {
    WriteSamplingPoint(channel, old_phase, old_offset, old_bathtub);
    return fail(out->centre.reason);
  }
  // Converts the centre back to the nearest code: x = 31.4 with a step of 0.5 is 62.8, so code 63.
  // Clamping keeps a centre beyond the scanned range on a valid code.
  out->phase_code = std::clamp(static_cast<int>(std::lround(out->centre.x / out->phase_step)), 0,
                               columns - 1);
  out->offset_code =
      std::clamp(static_cast<int>(std::lround(out->centre.y / out->offset_step)), 0, 255);
  if (place) {
    // The phase is changed only once the offset has been accepted.
    out->placed = BathTubVerticalOffset(channel, out->offset_code) == 1 &&
                  ChangeBERPhase(channel, out->phase_code, out->offset_code) == 1;
    if (!out->placed) return fail("the sampling point could not be placed");
  } else if (!WriteSamplingPoint(channel, old_phase, old_offset, old_bathtub)) {
    return fail("the bathtub offset could not be put back");
  }
  return true;
}

}  // namespace bertkit
