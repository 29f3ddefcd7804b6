// Exports: transmitter output and emphasis.
#include "api/device_table.h"

using namespace bertkit;

extern "C" {

// The level is forwarded as a double without rounding or a range check here.
BERTKIT_API int APIOutputLevel(unsigned char index, int channel, double level) {
  return forward<&DODodi_VAZ::OutputLevel>(index, channel, level);
}

BERTKIT_API int APICML_OutputDriver(unsigned char index, int channel, double setting) {
  return forward<&DODodi_VAZ::CML_OutputDriver>(index, channel, setting);
}

// There is no channel argument, and the three doubles rely on their order alone: level, setting54,
// then setting55.
BERTKIT_API int APIQV527wHVAmpltiude(unsigned char index, double level, double setting54,
                                     double setting55) {
  return forward<&DODodi_VAZ::QV527wHVAmpltiude>(index, level, setting54, setting55);
}

// The main tap and the two emphasis settings are separate operations with int values, so changing
// all three takes three calls.
BERTKIT_API int APIMainTap(unsigned char index, int channel, int value) {
  return forward<&DODodi_VAZ::MainTap>(index, channel, value);
}

BERTKIT_API int APIPreEmphasis(unsigned char index, int channel, int value) {
  return forward<&DODodi_VAZ::PreEmphasis>(index, channel, value);
}

BERTKIT_API int APIPostEmphasis(unsigned char index, int channel, int value) {
  return forward<&DODodi_VAZ::PostEmphasis>(index, channel, value);
}

// The second argument is a target, not a channel as in the calls above.
BERTKIT_API int APIVPeakEnable(unsigned char index, int target, int value) {
  return forward<&DODodi_VAZ::VPeakEnable>(index, target, value);
}

// Returns the operation's double, unlike the int results of the other transmitter calls, so a
// caller must declare the return type accordingly.
BERTKIT_API double APISetAttenuator(unsigned char index, int channel, double db) {
  return forward<&DODodi_VAZ::SetAttenuator>(index, channel, db);
}

}  // extern "C"
