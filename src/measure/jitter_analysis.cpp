// The jitter analysis beside the bathtub acquisitions: each channel's last horizontal
// bathtub as it came from the instrument, and the Q-scale fit of the stored curves with
// the bits every point was measured with.
#include <algorithm>
#include <cmath>
#include <string>

#include "device/channel_rule.h"
#include "device/device.h"
#include "measure/bathtub_curve.h"

namespace bertkit {
namespace {

std::size_t at(int i) { return static_cast<std::size_t>(i); }

int state_target(const DODodi_VAZ& d, int channel) {
  return in_targets(channel) ? mirror_rule(d, channel) : -1;
}

}  // namespace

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
    o.period = 0.0;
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
  o.period = rate > 0.0 ? 1000.0 / rate : 0.0;
  if (n <= 0)
    return fit->Refuse("no horizontal bathtub of channel " + std::to_string(channel) +
                       " has been acquired");
  return fit->Fit(x, ber, bits, n, o);
}

}  // namespace bertkit
