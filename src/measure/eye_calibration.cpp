// The eye fields that belong with the calibration: the calibrated-step family's vertical
// scale and valid rows per target, the attenuator factor and the receiver connection.
#include "device/device.h"

namespace bertkit {

double DODodi_VAZ::EyeScaleOf(int target) const { return Eye.EyeScale[static_cast<std::size_t>(target)]; }

void DODodi_VAZ::SetEyeScale(int target, double scale) {
  Eye.EyeScale[static_cast<std::size_t>(target)] = scale;
}

void DODodi_VAZ::SetEyeRows(int target, scan::RowBounds rows) {
  Eye.EyeFirstRow[static_cast<std::size_t>(target)] = rows.first;
  Eye.EyeLastRow[static_cast<std::size_t>(target)] = rows.last;
}

// No attenuator is set until the transmitter settings keep one: factor 0, used as 1.
double DODodi_VAZ::AttenuatorFactorOf(int /*target*/) const { return 0.0; }

// Every receiver counts as connected until the calibration keeps the status.
int DODodi_VAZ::ReceiverConnection(int /*target*/) const { return 1; }

}  // namespace bertkit
