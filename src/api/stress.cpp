// Exports: jitter and noise stress.
#include "api/device_table.h"

using namespace bertkit;

extern "C" {

// The on argument is forwarded as the int it is, with no mapping to 0 or 1 at this level. The
// other enables below do the same.
BERTKIT_API int APIEnableSJRJBUJ(unsigned char index, int channel, int on) {
  return forward<&DODodi_VAZ::EnableSJRJBUJ>(index, channel, on);
}

BERTKIT_API int APIPMEnable(unsigned char index, int channel, int on) {
  return forward<&DODodi_VAZ::PMEnable>(index, channel, on);
}

BERTKIT_API int APIPMRJEnable(unsigned char index, int channel, int on) {
  return forward<&DODodi_VAZ::PMRJEnable>(index, channel, on);
}

BERTKIT_API int APIAMEnable(unsigned char index, int channel, int on) {
  return forward<&DODodi_VAZ::AMEnable>(index, channel, on);
}

BERTKIT_API int APIEnableBUJ(unsigned char index, int channel, int on) {
  return forward<&DODodi_VAZ::EnableBUJ>(index, channel, on);
}

// FM has no channel argument. SetVCOFrequency calls this same operation with 1 before it writes
// the VCO words, so setting the VCO frequency overrides an earlier choice made here.
BERTKIT_API int APIEnable_DisableFM(unsigned char index, int value) {
  return forward<&DODodi_VAZ::Enable_DisableFM>(index, value);
}

// The frequency is a double, so fractions of a megahertz pass through intact.
BERTKIT_API int APISetPMFrequency(unsigned char index, int channel, double mhz) {
  return forward<&DODodi_VAZ::SetPMFrequency>(index, channel, mhz);
}

// Takes no channel, like the FM enable, so the setting cannot be limited to one channel.
BERTKIT_API int APISetFMFrequency(unsigned char index, double mhz) {
  return forward<&DODodi_VAZ::SetFMFrequency>(index, mhz);
}

// The value is an int, unlike the double frequencies above; a caller's 2.7 would be converted to 2
// before the call.
BERTKIT_API int APISetBUJfreq(unsigned char index, int channel, int value) {
  return forward<&DODodi_VAZ::SetBUJfreq>(index, channel, value);
}

BERTKIT_API int APIPMSJAmplitude(unsigned char index, int channel, double amplitude) {
  return forward<&DODodi_VAZ::PMSJAmplitude>(index, channel, amplitude);
}

BERTKIT_API int APIPMRJAmplitude(unsigned char index, int channel, double amplitude) {
  return forward<&DODodi_VAZ::PMRJAmplitude>(index, channel, amplitude);
}

BERTKIT_API int APIAMRJAmplitude(unsigned char index, int channel, double amplitude) {
  return forward<&DODodi_VAZ::AMRJAmplitude>(index, channel, amplitude);
}

// Amplitude and band are both int, so the compiler would not notice them being swapped. The
// sinusoidal and random amplitudes above are doubles without a band.
BERTKIT_API int APISetBUJamplitude(unsigned char index, int channel, int amplitude, int band) {
  return forward<&DODodi_VAZ::SetBUJamplitude>(index, channel, amplitude, band);
}

// The function has no result; the operation's is dropped.
BERTKIT_API void APISetFMAmplitude(unsigned char index, double amplitude) {
  forward<&DODodi_VAZ::SetFMAmplitude>(index, amplitude);
}

// Only the pointer is passed, with no length, so the caller's array must be as long as the
// operation expects. The same holds for the two optimised calls that follow.
BERTKIT_API int APIOptimizedSJ(unsigned char index, int channel, double* pairs) {
  return forward<&DODodi_VAZ::OptimizedSJ>(index, channel, need(pairs));
}

BERTKIT_API int APIOptimizedPMRJ(unsigned char index, int channel, double* pairs) {
  return forward<&DODodi_VAZ::OptimizedPMRJ>(index, channel, need(pairs));
}

BERTKIT_API int APIOptimizedBUJ(unsigned char index, int channel, double* pairs) {
  return forward<&DODodi_VAZ::OptimizedBUJ>(index, channel, need(pairs));
}

// The counterparts that undo an optimisation take no array, just the channel.
BERTKIT_API int APIUnOptimizedSJ(unsigned char index, int channel) {
  return forward<&DODodi_VAZ::UnOptimizedSJ>(index, channel);
}

BERTKIT_API int APIUnOptimizedPMRJ(unsigned char index, int channel) {
  return forward<&DODodi_VAZ::UnOptimizedPMRJ>(index, channel);
}

BERTKIT_API int APIUnOptimizedBUJ(unsigned char index, int channel) {
  return forward<&DODodi_VAZ::UnOptimizedBUJ>(index, channel);
}

// Works per device and not per channel; the array again carries no length.
BERTKIT_API int APIEnableFMFrequencyCalibration(unsigned char index, double* pairs) {
  return forward<&DODodi_VAZ::EnableFMFrequencyCalibration>(index, need(pairs));
}

BERTKIT_API int APIDisableFMFrequencyCalibration(unsigned char index) {
  return forward<&DODodi_VAZ::DisableFMFrequencyCalibration>(index);
}

// The result is an unsigned char, so it lies between 0 and 255. The three p values and the mode
// are all int and rely on their order alone.
BERTKIT_API unsigned char APIEnableDynamicStressers(unsigned char index, int p1, int p2,
                                                    int p3, int mode) {
  return forward<&DODodi_VAZ::EnableDynamicStressers>(index, p1, p2, p3, mode);
}

// The array is const and read only, and its length is not passed, so caller and operation must
// agree on it.
BERTKIT_API int APILoadDynamicStressers(unsigned char index, const int* values) {
  return forward<&DODodi_VAZ::LoadDynamicStressers>(index, need(values));
}

}  // extern "C"
