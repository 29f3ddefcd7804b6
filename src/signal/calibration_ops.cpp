// Calibration tables and conversions: the four amplitude conversions, the receiver
// connection status, and the calibrated vertical step of the eye measurements.
#include "device/channel_rule.h"
#include "device/device.h"

namespace bertkit {

// Each amplitude conversion passes its arguments to a cal helper with the matching table of this
// device's Calibration record, so rate band, channel check and limits are decided there. The
// connection setter changes that same record, and nothing in this code touches a register or board
// memory.
double DODodi_VAZ::QV5306BEQLAmplitudeCalibration_MV_T0_Step(int channel, int value, double rate) {
  return cal::MvToStep(Calibration.EqlMvToStep, channel, value, rate);
}

double DODodi_VAZ::QV5306BEQLAmplitudeCalibration_Step_T0_MV(int channel, int value, double rate) {
  return cal::StepToMv(Calibration.EqlStepToMv, channel, value, rate);
}

double DODodi_VAZ::QV5306BEQLAmplitudeHVCalibration_MV_T0_Step(int channel, int value,
                                                              double rate) {
  return cal::MvToStep(Calibration.EqlHvMvToStep, channel, value, rate);
}

double DODodi_VAZ::QV5306BEQLAmplitudeHVCalibration_Step_T0_MV(int channel, int value,
                                                              double rate) {
  return cal::StepToMv(Calibration.EqlHvStepToMv, channel, value, rate);
}

// The range check guards the eight-entry array before the index. Only the low byte of value is
// kept, so 256 is stored as 0.
int DODodi_VAZ::SetAvagoRxConnectionStatus(int channel, int value) {
  if (channel < 0 || channel >= 8) return 0;
  Calibration.AvagoRxConnection[static_cast<std::size_t>(channel)] = static_cast<uint8_t>(value);
  return channel;
}

}  // namespace bertkit
