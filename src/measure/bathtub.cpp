// Bathtub scans and jitter: the single, parallel, full-sweep and vertical acquisitions,
// the dual-Dirac front ends, jitter and vertical closure at a BER, RJ/DJ read-out, and the
// deep eye width and height that rest on the stored curves and their models.
#include <algorithm>
#include <cmath>

#include "device/channel_rule.h"
#include "device/device.h"
#include "device/registers.h"
#include "measure/bathtub_curve.h"
#include "measure/result_files.h"

namespace bertkit {
namespace {

constexpr int kCurveEntries = DualDirac::kCurveCapacity;
constexpr double kModelBerLimit = 1e-4;  // jitter questions above this read the curve

// The standard family measures 128 phase points, the calibrated-step family 64.
struct HorizontalShape {
  int points;      // measured points
  int check;       // N of the shape check and clean-up
  int fit_points;  // n of the fit
};
HorizontalShape horizontal_shape(const DODodi_VAZ& d) {
  return d.board().calibrated_step ? HorizontalShape{64, 65, 64} : HorizontalShape{128, 128, 129};
}

// The acquisition's target: the channel map, then both channel rules; -1 outside 0..15.
int acquisition_target(const DODodi_VAZ& d, int channel) {
  const int t = pattern_target(d, channel, true, true);
  return t < 0 ? -1 : mirror_rule(d, t);
}

// The target whose state a measurement of `channel` uses: the mirror rule; -1 outside.
int state_target(const DODodi_VAZ& d, int channel) {
  return in_targets(channel) ? mirror_rule(d, channel) : -1;
}

std::size_t at(int i) { return static_cast<std::size_t>(i); }

// Records a lock read that answered "not locked" as the call's failure reason (a lock read
// that got no answer keeps the link's reason).
void note_unlocked(DODodi_VAZ& d, const ExchangeWatch& watch, int channel) {
  if (watch.all_ok()) d.Hw.set_error(ErrorCode::kNotLocked, "channel %d not locked to its pattern", channel);
}

double vertical_step(const DODodi_VAZ& d, int target) {
  if (!d.board().calibrated_step) return d.VerticalStepMv;
  double step = 0.0;
  return d.CalibratedVerticalStep(target, &step) ? step : 0.0;
}

bool write_bathtub_file(const DODodi_VAZ& d, const char* prefix, int target, const double* x,
                        const double* ber, int lines) {
  if (!d.SaveBathtubFiles) return true;
  const double* columns[2] = {x, ber};
  return results::write_result(d.BathtubDirectory, prefix, target, columns, 2,
                               static_cast<std::size_t>(lines));
}

// The fit front ends' answer when there is no model: the stored points with a BER.
void stored_points(const double* stored_ber, const double* stored_x, int count, double x[],
                   double ber[]) {
  std::fill(x, x + kCurveEntries, 0.0);
  std::fill(ber, ber + kCurveEntries, 0.0);
  for (int i = 0; i < count; ++i) {
    if (stored_ber[i] == 0.0) continue;
    ber[i] = stored_ber[i];
    x[i] = stored_x[i];
  }
}

// Keeps an acquisition as it came, before any clean-up.
void keep_raw(BathtubState& b, int target, const double* ber, const double* bits, double bits_each,
              int points, double step) {
  const std::size_t t = static_cast<std::size_t>(target);
  for (int i = 0; i < points; ++i) {
    b.RawBer[t][static_cast<std::size_t>(i)] = ber[i];
    b.RawBits[t][static_cast<std::size_t>(i)] = bits != nullptr ? bits[i] : bits_each;
  }
  b.RawStep[t] = step;
  b.RawPoints[t] = points;
}

// The shape check of a target's stored bathtub (entries 0..n-1).
bool shape_check(const DODodi_VAZ& d, bool vertical, int target, int n) {
  if (vertical)
    return bathtub::ShapeCheck(d.Bathtub.VerticalBer[at(target)].data(),
                               d.Bathtub.VerticalX[at(target)].data(), n);
  return bathtub::ShapeCheck(d.HorizontalBathtub[at(target)].data(),
                             d.Bathtub.HorizontalX[at(target)].data(), n);
}

// Clean-up of a target's stored horizontal bathtub (entries 0..n-1), when its shape
// passes the check.
void cleanup(DODodi_VAZ& d, int target, int n) {
  if (!shape_check(d, false, target, n)) return;
  bathtub::Cleanup(d.HorizontalBathtub[at(target)].data(), d.Bathtub.HorizontalX[at(target)].data(), n);
}

}  // namespace

int DODodi_VAZ::GetBathTub(int channel, double ps[], double ber[]) {
  const int t = acquisition_target(*this, channel);
  // The curve is kept in the channel's own slot, where the fit, the jitter and the deep
  // width look for it, also when the channel is served by another target (5793 channel 3).
  const int slot = state_target(*this, channel);
  if (t < 0 || slot < 0) return 0;
  // An unlocked pattern is a finished call without a scan; a lock read that got no answer
  // is a failure, not an unlocked pattern.
  const ExchangeWatch lock_watch(Hw);
  if (PRBSVerfication(channel) == 0) {
    note_unlocked(*this, lock_watch, channel);
    return lock_watch.all_ok() ? 1 : 0;
  }
  if (!BerGateSet) SetBERCounter(Ber.BerGateCount);
  if (!Hw.ReadScanBlock(static_cast<uint8_t>(t), Bathtub.Reply.data())) return 0;

  const HorizontalShape shape = horizontal_shape(*this);
  const double step = PhaseStepPs[at(channel)];
  auto& stored = HorizontalBathtub[at(slot)];
  auto& stored_x = Bathtub.HorizontalX[at(slot)];
  double bits[kHorizontalBathtubEntries];
  if (board().calibrated_step) {
    bathtub::DecodeCounts(Bathtub.Reply.data(), 4, shape.points,
                          bathtub::CalibratedScanDivisor(Ber.BerGateCount), ber);
    std::fill(bits, bits + shape.points, bathtub::GateBits(Ber.BerGateCount));
  } else {
    bathtub::DecodeStandardPairs(Bathtub.Reply.data(), shape.points, ber);
    bathtub::DecodeStandardPairBits(Bathtub.Reply.data(), shape.points, bits);
  }
  keep_raw(Bathtub, slot, ber, bits, 0.0, shape.points, step);
  for (int i = 0; i < shape.points; ++i) {
    ps[i] = i * step;
    stored[at(i)] = ber[i];
    stored_x[at(i)] = ps[i];
  }
  cleanup(*this, slot, shape.check);
  const int refill = board().calibrated_step ? shape.points : kHorizontalBathtubEntries;
  for (int i = 0; i < refill; ++i) {
    ber[i] = stored[at(i)];
    ps[i] = i * step;
    stored_x[at(i)] = ps[i];
  }
  if (!shape_check(*this, false, slot, shape.check)) return 1;
  Bathtub.HorizontalFitValid[at(slot)] = 0;
  return write_bathtub_file(*this, results::kBathtubPrefix, t, ps, ber, shape.points) ? 1 : 0;
}

int DODodi_VAZ::GetBathTubparallel(const int enable[4], double ps[], double ber[]) {
  SetBERCounter(Ber.BerGateCount);
  int enabled = 0, selector = 0;
  for (int j = 0; j < 4; ++j) {
    if (enable[j] != 1) continue;
    ++enabled;
    selector = j;
  }
  if (enabled > 1) selector = 4;
  if (selector == 1) selector = mirror_rule(*this, 1);
  if (!Hw.ReadScanBlock(static_cast<uint8_t>(selector), Bathtub.Reply.data())) return 0;

  bool any_locked = false;
  for (int d = 0; d < 4; ++d) any_locked |= PRBSVerfication(d) != 0;
  if (!any_locked) return 1;
  const double divisor = bathtub::CalibratedScanDivisor(Ber.BerGateCount);
  auto fill = [&](int channel, const uint8_t* counts, double* x_out, double* ber_out) {
    const double step = PhaseStepPs[at(channel)];
    bathtub::DecodeCounts(counts, 4, 64, divisor, ber_out);
    keep_raw(Bathtub, channel, ber_out, nullptr, bathtub::GateBits(Ber.BerGateCount), 64, step);
    for (int i = 0; i < 64; ++i) {
      x_out[i] = i * step;
      HorizontalBathtub[at(channel)][at(i)] = ber_out[i];
      Bathtub.HorizontalX[at(channel)][at(i)] = x_out[i];
    }
  };
  if (selector == 4) {
    for (int j = 0; j < 4; ++j)
      if (enable[j] == 1) fill(j, Bathtub.Reply.data() + 256 * j, ps + 64 * j, ber + 64 * j);
    for (int j = 0; j < 4; ++j) Bathtub.HorizontalFitValid[at(j)] = 0;
  } else {
    fill(selector, Bathtub.Reply.data(), ps, ber);
  }
  return 1;
}

int DODodi_VAZ::GetFullSweepBathTub(int channel, uint32_t gate, uint8_t b, uint8_t c, double ps[],
                                    double ber[]) {
  const int t = state_target(*this, channel);
  if (t < 0) return 0;
  SetBERCounter(gate);
  const ExchangeWatch lock_watch(Hw);
  if (PRBSVerfication(channel) == 0) {
    note_unlocked(*this, lock_watch, channel);
    return 0;
  }
  if (!Hw.ReadSweepBlock(static_cast<uint8_t>(t), b, c, Bathtub.Reply.data())) return 0;
  bathtub::DecodeCounts(Bathtub.Reply.data(), 4, kHorizontalBathtubEntries,
                        bathtub::SweepDivisor(gate), ber);
  const double step = PhaseStepPs[at(channel)];
  keep_raw(Bathtub, t, ber, nullptr, bathtub::GateBits(gate), kHorizontalBathtubEntries, step);
  // The abscissae are stored with the BERs: the shape check of the fit reads them, and
  // those of an earlier acquisition (or none) would make a good sweep fail it.
  for (int i = 0; i < kHorizontalBathtubEntries; ++i) {
    ps[i] = i * step;
    HorizontalBathtub[at(t)][at(i)] = ber[i];
    Bathtub.HorizontalX[at(t)][at(i)] = ps[i];
  }
  Bathtub.HorizontalFitValid[at(t)] = 0;
  return write_bathtub_file(*this, results::kBathtubPrefix, t, ps, ber, kHorizontalBathtubEntries)
             ? 1
             : 0;
}

int DODodi_VAZ::GetVBathTub(int channel, uint8_t column, double mv[], double ber[]) {
  const int t = state_target(*this, channel);
  if (t < 0) return 0;
  SetBERCounter(Ber.BerGateCount);
  const ExchangeWatch lock_watch(Hw);
  if (PRBSVerfication(channel) == 0) {
    note_unlocked(*this, lock_watch, channel);
    return 0;
  }
  // The eye scale of the channel from the rows of its last eye acquisition (every board).
  double amplitude = 0.0;
  Monitor(channel, kItemLevel, &amplitude);
  const scan::RowBounds rows = EyeRowsOf(t);
  SetEyeScale(t, scan::eye_scale(amplitude, AttenuatorFactorOf(t), rows, EyeScaleOf(t)));
  if (!Hw.ReadVerticalScanBlock(static_cast<uint8_t>(t), column, Bathtub.Reply.data())) return 0;
  constexpr int kPoints = 256;
  const bool calibrated = board().calibrated_step;
  if (calibrated) {
    SetBERCounter(1000);
    bathtub::DecodeCounts(Bathtub.Reply.data(), 4, kPoints, bathtub::kVerticalCalibratedDivisor,
                          ber);
  } else {
    bathtub::DecodeCounts(Bathtub.Reply.data(), 2, kPoints, bathtub::kVerticalStandardDivisor, ber);
  }
  const double step = vertical_step(*this, t);
  for (int i = 0; i < kPoints; ++i) {
    mv[i] = i * step;
    Bathtub.VerticalBer[at(t)][at(i)] = ber[i];
    Bathtub.VerticalX[at(t)][at(i)] = mv[i];
  }
  return write_bathtub_file(*this, results::kVerticalBathtubPrefix, t, mv, ber, kPoints) ? 1 : 0;
}

bool DODodi_VAZ::CalculateBathtubDualDirac(int channel, double x[], double ber[]) {
  const int t = state_target(*this, channel);
  if (t < 0) return false;
  const HorizontalShape shape = horizontal_shape(*this);
  if (shape_check(*this, false, t, shape.check)) {
    const bool ok =
        HorizontalModel[at(t)].Fit(false, ChannelLineRate[at(channel)], shape.fit_points, x, ber);
    if (ok) Bathtub.HorizontalFitValid[at(t)] = 1;
    return ok;
  }
  stored_points(HorizontalBathtub[at(t)].data(), Bathtub.HorizontalX[at(t)].data(), shape.check, x,
                ber);
  return false;
}

bool DODodi_VAZ::CalculateVerticalBathtubDualDirac(int channel, double x[], double ber[]) {
  const int t = state_target(*this, channel);
  if (t < 0) return false;
  constexpr int kFitPoints = 255;
  const bool ok = VerticalModel[at(t)].Fit(true, ChannelLineRate[at(channel)], kFitPoints, x, ber);
  if (shape_check(*this, true, t, kFitPoints)) {
    if (ok) Bathtub.VerticalFitValid[at(t)] = 1;
    return ok;
  }
  stored_points(Bathtub.VerticalBer[at(t)].data(), Bathtub.VerticalX[at(t)].data(), kFitPoints, x,
                ber);
  return false;
}

int DODodi_VAZ::CalculateJitter(int channel, double ber, double* jitter) {
  const int t = state_target(*this, channel);
  if (t < 0) return 0;
  if (ber <= kModelBerLimit && Bathtub.HorizontalFitValid[at(t)]) {
    *jitter = HorizontalModel[at(t)].TotalJitterAt(ber);
    return 1;
  }
  const int n = horizontal_shape(*this).points;
  const bathtub::Crossings c =
      bathtub::FindCrossings(HorizontalBathtub[at(t)].data(), ber, n - 2, n, n);
  const double rate = ChannelLineRate[at(channel)];
  if (!c.found() || !(rate > 0.0)) {
    *jitter = -1.0;
    return 0;
  }
  *jitter = (1000.0 / rate) * (n - (c.high - c.low)) / n;
  return 1;
}

int DODodi_VAZ::CalculateVerticalJitter(int channel, double ber, double* closure) {
  const int t = state_target(*this, channel);
  if (t < 0) return 0;
  if (ber <= kModelBerLimit && Bathtub.VerticalFitValid[at(t)]) {
    *closure = VerticalModel[at(t)].TotalJitterAt(ber);
    return 1;
  }
  const bathtub::Crossings c =
      bathtub::FindCrossings(Bathtub.VerticalBer[at(t)].data(), ber, 254, 255, 255);
  if (!c.found()) {
    *closure = -1.0;
    return 0;
  }
  *closure = VerticalModel[at(t)].Span() - vertical_step(*this, t) * (c.high - c.low);
  return 1;
}

int DODodi_VAZ::ReadRJDJ(int channel, double* dj, double* rj) {
  const int t = state_target(*this, channel);
  if (t < 0) return 0;
  *dj = HorizontalModel[at(t)].Dj();
  *rj = HorizontalModel[at(t)].Rj();
  return 1;
}

int DODodi_VAZ::ReadVerticalRJDJ(int channel, double* dj, double* rj) {
  const int t = state_target(*this, channel);
  if (t < 0) return 0;
  *dj = VerticalModel[at(t)].Dj();
  *rj = VerticalModel[at(t)].Rj();
  return 1;
}

int DODodi_VAZ::CalculateDeep_EyeWidth(int channel, double ber, double* width) {
  const int t = state_target(*this, channel);
  if (t < 0) return 0;
  const double rate = ChannelLineRate[at(channel)];
  if (Bathtub.HorizontalFitValid[at(t)]) {
    *width = 1000.0 / rate - HorizontalModel[at(t)].TotalJitterAt(ber);
    return 1;
  }
  const int n = horizontal_shape(*this).points;
  const bathtub::Crossings c =
      bathtub::FindCrossings(HorizontalBathtub[at(t)].data(), ber, n - 2, n, n);
  if (!c.found() || !(rate > 0.0)) {
    *width = -1.0;
    return 0;
  }
  *width = (1000.0 / rate) * (c.high - c.low) / n;
  return 1;
}

int DODodi_VAZ::CalculateDeep_eyeHeight(int channel, double ber, double* height) {
  const int t = state_target(*this, channel);
  if (t < 0) return 0;
  const DualDirac& model = VerticalModel[at(t)];
  if (Bathtub.VerticalFitValid[at(t)]) {
    *height = model.Span() - model.TotalJitterAt(ber);
    return 1;
  }
  const bathtub::Crossings c =
      bathtub::FindCrossings(Bathtub.VerticalBer[at(t)].data(), ber, 254, 255, 255);
  if (!c.found()) {
    *height = -1.0;
    return 0;
  }
  const double span = c.high - c.low;
  *height = board().calibrated_step ? model.Span() - vertical_step(*this, t) * span
                                    : VerticalStepMv * span;
  return 1;
}

}  // namespace bertkit
