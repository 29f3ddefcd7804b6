// Exports: module supplies and the supply noise generator.
#include "api/device_table.h"

using namespace bertkit;

extern "C" {

// Returns bool, as most setters here do, so a caller learns the outcome but no error code. The
// reads return int and deliver their values through pointers.
BERTKIT_API bool apiPower_SetSource(unsigned char index, unsigned char source) {
  return forward<&DODodi_VAZ::Power_SetSource>(index, source);
}

BERTKIT_API bool apiPower_SetEnabled(unsigned char index, int supply, unsigned char enable) {
  return forward<&DODodi_VAZ::Power_SetEnabled>(index, supply, enable);
}

// The state is written through enabled, so an "off" result cannot be confused with the int the
// call returns.
BERTKIT_API int apiPower_GetEnabled(unsigned char index, int supply, unsigned char* enabled) {
  return forward<&DODodi_VAZ::Power_GetEnabled>(index, supply, need(enabled));
}

BERTKIT_API bool apiPower_SetVoltage(unsigned char index, int supply, double volts) {
  return forward<&DODodi_VAZ::Power_SetVoltage>(index, supply, volts);
}

BERTKIT_API int apiPower_ReadCurrent(unsigned char index, int supply, double* current) {
  return forward<&DODodi_VAZ::Power_ReadCurrent>(index, supply, need(current));
}

// One call fills three voltages, and each pointer goes through need(). A caller interested in
// volts alone still supplies vcc_tx and vcc_rx.
BERTKIT_API int apiPower_ReadVoltage(unsigned char index, int supply, double* volts,
                                     double* vcc_tx, double* vcc_rx) {
  return forward<&DODodi_VAZ::Power_ReadVoltage>(index, supply, need(volts), need(vcc_tx),
                                                 need(vcc_rx));
}

// Frequency and amplitude travel together, so changing one means passing the other again.
// amplitude is a single byte: 300 would arrive as 44.
BERTKIT_API int apiPower_SetNoiseFrequency_Amplitude(unsigned char index, double frequency,
                                                     unsigned char amplitude) {
  return forward<&DODodi_VAZ::Power_SetNoiseFrequency_Amplitude>(index, frequency, amplitude);
}

BERTKIT_API bool apiPower_EnableNoiseFilteringCapacitor(unsigned char index,
                                                        unsigned char enable) {
  return forward<&DODodi_VAZ::Power_EnableNoiseFilteringCapacitor>(index, enable);
}

}  // extern "C"
