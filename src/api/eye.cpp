// Exports: eye scan and eye measurements, eye mask, PAM4.
#include "api/device_table.h"

using namespace bertkit;

extern "C" {

// The member is a template argument, so each export is tied to one DODodi_VAZ method at compile
// time, and only the index and the arguments vary at run time. Output pointers pass through need()
// first. X, Y and Z come without a length, so the caller must size the buffers for everything the
// scan writes.
BERTKIT_API int APIGetEye(unsigned char index, int channel, double* X, double* Y, double* Z) {
  return forward<&DODodi_VAZ::GetEye>(index, channel, need(X), need(Y), need(Z));
}

// enable is an input even though the signature has a plain int*. The cast adds const before need()
// sees the pointer, so it travels on as read-only data while the exported signature stays
// unchanged.
BERTKIT_API int APIGetEyeparallel(unsigned char index, int* enable, int column, double* X,
                                  double* Y, double* Z) {
  return forward<&DODodi_VAZ::GetEyeparallel>(index, need(static_cast<const int*>(enable)),
                                              column, need(X), need(Y), need(Z));
}

BERTKIT_API int APIGetEyeScale(unsigned char index, int channel, double* scale) {
  return forward<&DODodi_VAZ::GetEyeScale>(index, channel, need(scale));
}

BERTKIT_API int APIGetEyeMeasurements(unsigned char index, int channel, double threshold,
                                      double* left, double* right, double* bottom, double* top) {
  return forward<&DODodi_VAZ::GetEyeMeasurements>(index, channel, threshold, need(left),
                                                  need(right), need(bottom), need(top));
}

BERTKIT_API int APIInnerEyeLevel(unsigned char index, int channel, int level) {
  return forward<&DODodi_VAZ::InnerEyeLevel>(index, channel, level);
}

BERTKIT_API int APIOutterEyeLevel(unsigned char index, int channel, int level) {
  return forward<&DODodi_VAZ::OutterEyeLevel>(index, channel, level);
}

// Takes no channel, so a caller cannot limit the loopback to one lane here. Switching it off is a
// separate export, not a flag.
BERTKIT_API int APIEnable_Deep_System_Loopback_GB2(unsigned char index) {
  return forward<&DODodi_VAZ::EnableDeepSystemLoopbackGB2>(index);
}

BERTKIT_API int APIDisable_Deep_System_Loopback_GB2(unsigned char index) {
  return forward<&DODodi_VAZ::DisableDeepSystemLoopbackGB2>(index);
}

// C linkage rules out overloads, so the two units need two names. This one takes an integer code:
// a C caller passing 2.5 has it converted to 2, while the _mv export keeps the fraction.
BERTKIT_API int APIBathTubVerticalOffset(unsigned char index, int channel, int code) {
  return forward<&DODodi_VAZ::BathTubVerticalOffset>(index, channel, code);
}

BERTKIT_API int APIBathTubVerticalOffset_mv(unsigned char index, int channel, double millivolts) {
  return forward<&DODodi_VAZ::BathTubVerticalOffset_mv>(index, channel, millivolts);
}

// Returns int64_t, unlike the int exports around it, so a caller that declares it as int can lose
// the upper half. The thirteen values are packed by position, P1 first and P13 last. They share
// one type, so a swapped pair still compiles.
BERTKIT_API int64_t APICalculateMaskMeasurements(unsigned char index, int channel, double P1,
                                                 double P2, double P3, double P4, double P5,
                                                 double P6, double P7, double P8, double P9,
                                                 double P10, double P11, double P12,
                                                 double P13) {
  const MaskParameters mask{{P1, P2, P3, P4, P5, P6, P7, P8, P9, P10, P11, P12, P13}};
  return forward<&DODodi_VAZ::CalculateMaskMeasurements>(index, channel, mask);
}

BERTKIT_API int APIGetPam4Histogram(unsigned char index, int channel, double* levels,
                                    double* counts) {
  return forward<&DODodi_VAZ::GetPam4Histogram>(index, channel, need(levels), need(counts));
}

BERTKIT_API int APIGetPam4SignalToNoiseRatio(unsigned char index, int channel, double* snr) {
  return forward<&DODodi_VAZ::GetPam4SignalToNoiseRatio>(index, channel, need(snr));
}

}  // extern "C"
