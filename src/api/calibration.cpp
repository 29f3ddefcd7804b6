// Exports: calibration tables and conversions, and calibration persistence.
#include "api/device_table.h"

using namespace bertkit;

extern "C" {

// Converts between amplitudes and steps, and saves, reads and loads calibration values, by
// forwarding each C call to the device object at the given index. Conversions return their answer
// as a double, so a refused call looks like a result of 0.0 and the last-error text has to be
// consulted. The save calls take a caller's array without a length, which must hold as many values
// as the operation reads.
BERTKIT_API double APIQV5306BEQLAmplitudeCalibration_MV_T0_Step(unsigned char index,
                                                                int channel, int mv,
                                                                double rate) {
  return forward<&DODodi_VAZ::QV5306BEQLAmplitudeCalibration_MV_T0_Step>(index, channel, mv,
                                                                          rate);
}

BERTKIT_API double APIQV5306BEQLAmplitudeCalibration_Step_T0_MV(unsigned char index,
                                                                int channel, int step,
                                                                double rate) {
  // This is the opposite direction to the export above. An integer step goes in and a double comes
  // out, so a step obtained there has to be made an integer before it can be passed back here.
  return forward<&DODodi_VAZ::QV5306BEQLAmplitudeCalibration_Step_T0_MV>(index, channel, step,
                                                                          rate);
}

BERTKIT_API double APIQV5306BEQLAmplitudeHVCalibration_MV_T0_Step(unsigned char index,
                                                                  int channel, int mv,
                                                                  double rate) {
  // The HV pair has operations of its own with the same argument types as the plain pair, so
  // calling the wrong pair compiles without complaint.
  return forward<&DODodi_VAZ::QV5306BEQLAmplitudeHVCalibration_MV_T0_Step>(index, channel, mv,
                                                                            rate);
}

BERTKIT_API double APIQV5306BEQLAmplitudeHVCalibration_Step_T0_MV(unsigned char index,
                                                                  int channel, int step,
                                                                  double rate) {
  return forward<&DODodi_VAZ::QV5306BEQLAmplitudeHVCalibration_Step_T0_MV>(index, channel,
                                                                            step, rate);
}

BERTKIT_API int APISetAvagoRxConnectionStatus(unsigned char index, int channel, int value) {
  return forward<&DODodi_VAZ::SetAvagoRxConnectionStatus>(index, channel, value);
}

BERTKIT_API bool APISaveCalibrationValues(unsigned char index, int channel, int table,
                                          const double* values) {
  return forward<&DODodi_VAZ::SaveCalibrationValues>(index, channel, table, need(values));
}

BERTKIT_API bool APISavePMRJCalibrationValues(unsigned char index, int channel, double state,
                                              const double* values) {
  return forward<&DODodi_VAZ::SavePMRJCalibrationValues>(index, channel, state, need(values));
}

BERTKIT_API bool APISaveSJCalibrationValues(unsigned char index, int channel, double state,
                                            const double* values) {
  return forward<&DODodi_VAZ::SaveSJCalibrationValues>(index, channel, state, need(values));
}

BERTKIT_API int APISaveBUJCalibrationValues(unsigned char index, int channel, double state,
                                            const double* values) {
  // The export returns int where the PMRJ and SJ ones return bool. Callers are built against that
  // C signature, so keep the type when editing.
  return forward<&DODodi_VAZ::SaveBUJCalibrationValues>(index, channel, state, need(values));
}

BERTKIT_API int APISaveFMCalibrationValues(unsigned char index, double mode,
                                           const double* values) {
  // No channel is taken here; the mode, a double, follows the index directly.
  return forward<&DODodi_VAZ::SaveFMCalibrationValues>(index, mode, need(values));
}

BERTKIT_API int APIReadCalibrationValues(unsigned char index, double* values, void* /*reserved1*/,
                                         void* /*reserved2*/) {
  // The two reserved pointers are ignored and may be NULL. They stay in the signature because
  // existing callers pass four arguments.
  return forward<&DODodi_VAZ::ReadCalibrationValues>(index, need(values));
}

BERTKIT_API int APILoadCalibrationValue(unsigned char index) {
  return forward<&DODodi_VAZ::LoadCalibrationValue>(index);
}

BERTKIT_API int APILoadDefaultCalibration(unsigned char index) {
  return forward<&DODodi_VAZ::LoadDefaultCalibration>(index);
}

}  // extern "C"
