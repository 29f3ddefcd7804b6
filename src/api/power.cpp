// Exports: module supplies and the supply noise generator.
#include "api/device_table.h"

using namespace bertkit;

extern "C" {

BERTKIT_API bool apiPower_SetSource(unsigned char index, unsigned char source) {
  return dispatch(index, false, [&](DODodi_VAZ& d) { return d.Power_SetSource(source); });
}

BERTKIT_API bool apiPower_SetEnabled(unsigned char index, int supply, unsigned char enable) {
  return dispatch(index, false, [&](DODodi_VAZ& d) { return d.Power_SetEnabled(supply, enable); });
}

BERTKIT_API int apiPower_GetEnabled(unsigned char index, int supply, unsigned char* enabled) {
  if (enabled == nullptr) return 0;
  return dispatch(index, 0, [&](DODodi_VAZ& d) { return d.Power_GetEnabled(supply, enabled); });
}

BERTKIT_API bool apiPower_SetVoltage(unsigned char index, int supply, double volts) {
  return dispatch(index, false, [&](DODodi_VAZ& d) { return d.Power_SetVoltage(supply, volts); });
}

BERTKIT_API int apiPower_ReadCurrent(unsigned char index, int supply, double* current) {
  if (current == nullptr) return 0;
  return dispatch(index, 0, [&](DODodi_VAZ& d) { return d.Power_ReadCurrent(supply, current); });
}

BERTKIT_API int apiPower_ReadVoltage(unsigned char index, int supply, double* volts,
                                     double* vcc_tx, double* vcc_rx) {
  if (!all_set({volts, vcc_tx, vcc_rx})) return 0;
  return dispatch(index, 0, [&](DODodi_VAZ& d) {
    return d.Power_ReadVoltage(supply, volts, vcc_tx, vcc_rx);
  });
}

BERTKIT_API int apiPower_SetNoiseFrequency_Amplitude(unsigned char index, double frequency,
                                                     unsigned char amplitude) {
  return dispatch(index, 0, [&](DODodi_VAZ& d) {
    return d.Power_SetNoiseFrequency_Amplitude(frequency, amplitude);
  });
}

BERTKIT_API bool apiPower_EnableNoiseFilteringCapacitor(unsigned char index,
                                                        unsigned char enable) {
  return dispatch(index, false, [&](DODodi_VAZ& d) {
    return d.Power_EnableNoiseFilteringCapacitor(enable);
  });
}

}  // extern "C"
