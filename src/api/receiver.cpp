// Exports: receiver settings and skew.
#include "api/device_table.h"

using namespace bertkit;

extern "C" {

// The value is an int and is not reduced to 0 or 1 before it reaches the operation.
BERTKIT_API int apiDFEEnable(unsigned char index, int channel, int value) {
  return forward<&DODodi_VAZ::DFEEnable>(index, channel, value);
}

BERTKIT_API int APIDFESetValue(unsigned char index, int channel, int value) {
  return forward<&DODodi_VAZ::DFESetValue>(index, channel, value);
}

// The register content comes back through an int pointer, while the return carries the operation's
// result.
BERTKIT_API int APIReadEqualizerRegister(unsigned char index, int target, int reg, int* value) {
  return forward<&DODodi_VAZ::ReadEqualizerRegister>(index, target, reg, need(value));
}

// Target and reg keep the order of the read, with the value passed directly instead of by pointer.
BERTKIT_API int APIWriteEqualizerRegister(unsigned char index, int target, int reg, int value) {
  return forward<&DODodi_VAZ::WriteEqualizerRegister>(index, target, reg, value);
}

// Loop bandwidth calls address a group, not a channel.
BERTKIT_API int apiCDR_GetLBW(unsigned char index, int group, int* value) {
  return forward<&DODodi_VAZ::CDR_GetLBW>(index, group, need(value));
}

BERTKIT_API int apiCDR_SetLBW(unsigned char index, int group, int bandwidth) {
  return forward<&DODodi_VAZ::CDR_SetLBW>(index, group, bandwidth);
}

BERTKIT_API int APIPhaseSkew(unsigned char index, int channel, double skew) {
  return forward<&DODodi_VAZ::PhaseSkew>(index, channel, skew);
}

// The return is a double, so callers must not declare it as an int status. The int direction comes
// before the double value.
BERTKIT_API double APISkewCalibration(unsigned char index, int channel, int direction,
                                      double value) {
  return forward<&DODodi_VAZ::SkewCalibration>(index, channel, direction, value);
}

// Only index is needed, and the double comes back as the return value with no output pointer.
BERTKIT_API double APIGetSkewOptimizedValue(unsigned char index) {
  return forward<&DODodi_VAZ::GetSkewOptimizedValue>(index);
}

}  // extern "C"
