// The eye's fields in the calibration record: the calibrated vertical step, the
// calibrated-step family's vertical scale and valid rows per target, the attenuator factor
// and the receiver connection status.
#include <cmath>

#include "device/channel_rule.h"
#include "device/device.h"

namespace bertkit {
namespace {
std::size_t at(int target) { return static_cast<std::size_t>(target); }
}  // namespace

// The channel's fixed step (EyeScale) on the boards that keep one, else the eye polynomial
// of its line rate. A record that gives no usable step (zero before the first connect, or
// a scale that is not a positive number) gives none.
bool DODodi_VAZ::CalibratedVerticalStep(int channel, double* mv) const {
  if (!in_targets(channel)) return false;
  const double step = Calibration.CalibratedVerticalStep(board().fixed_eye_scale, channel,
                                                         ChannelLineRate[at(channel)]);
  if (!(step > 0) || !std::isfinite(step)) return false;
  *mv = step;
  return true;
}

double DODodi_VAZ::EyeScaleOf(int target) const { return Calibration.EyeScale[at(target)]; }

void DODodi_VAZ::SetEyeScale(int target, double scale) { Calibration.EyeScale[at(target)] = scale; }

void DODodi_VAZ::SetEyeRows(int target, scan::RowBounds rows) {
  Calibration.EyeFirstRow[at(target)] = rows.first;
  Calibration.EyeLastRow[at(target)] = rows.last;
}

scan::RowBounds DODodi_VAZ::EyeRowsOf(int target) const {
  return {Calibration.EyeFirstRow[at(target)], Calibration.EyeLastRow[at(target)]};
}

double DODodi_VAZ::AttenuatorFactorOf(int target) const {
  return Calibration.AttenuatorFactor[at(target)];
}

// The record keeps the status of eight receivers; the others count as connected.
int DODodi_VAZ::ReceiverConnection(int target) const {
  const std::size_t t = at(target);
  return t < Calibration.AvagoRxConnection.size() ? Calibration.AvagoRxConnection[t] : 1;
}

}  // namespace bertkit
