// The eye-mask test on a channel's eye matrix.
#include "device/channel_rule.h"
#include "device/device.h"

namespace bertkit {

int64_t DODodi_VAZ::CalculateMaskMeasurements(int channel, const MaskParameters& mask) {
  // The matrix the channel's scans fill (see EyeTarget).
  const int target = EyeTarget(channel);
  if (target < 0) return 0;
  const auto t = static_cast<std::size_t>(target);
  double step = VerticalStepMv;
  int columns = scan::kStandardColumns;
  if (board().calibrated_step) {
    if (!CalibratedVerticalStep(target, &step)) return 0;
    columns = scan::kCalibratedColumns;
  }
  const std::size_t n = collect_mask_points(Eye.EyeMatrix[t].data(), columns, PhaseStepPs[t],
                                            step, Eye.MaskX.data(), Eye.MaskY.data());
  return Mask.Test(mask, Eye.MaskX.data(), Eye.MaskY.data(), n, 1000.0 / ChannelLineRate[t]);
}

}  // namespace bertkit
