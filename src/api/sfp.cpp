// Exports: SFP and XFP cages. Each SFP operation has an underscore form taking every
// argument and a short form for port 0 and two-wire device address 0xA2.
#include "api/device_table.h"

using namespace bertkit;

namespace {
constexpr int kShortPort = 0;
constexpr uint16_t kShortDevice = 0xA2;
}  // namespace

extern "C" {

BERTKIT_API int APISFP_Read_SlaveAddress(unsigned char index, int* address, int port) {
  if (address == nullptr) return 0;
  return dispatch(index, 0, [&](DODodi_VAZ& d) { return d.SFP_ReadSlaveAddress(address, port); });
}

BERTKIT_API int APISFP_ReadSlaveAddress(unsigned char index, int* address) {
  return APISFP_Read_SlaveAddress(index, address, kShortPort);
}

BERTKIT_API bool APISFP_Set_SlaveAddress(unsigned char index, uint16_t address, int port) {
  return dispatch(index, false, [&](DODodi_VAZ& d) { return d.SFP_SetSlaveAddress(address, port); });
}

BERTKIT_API bool APISFP_SetSlaveAddress(unsigned char index, uint16_t address) {
  return APISFP_Set_SlaveAddress(index, address, kShortPort);
}

BERTKIT_API int APISFP_Set_Register(unsigned char index, int port, uint16_t reg,
                                    uint16_t device, uint16_t value) {
  return dispatch(index, 0,
                  [&](DODodi_VAZ& d) { return d.SFP_SetRegister(port, reg, device, value); });
}

BERTKIT_API int APISFP_SetRegister(unsigned char index, uint16_t reg, uint16_t value) {
  return APISFP_Set_Register(index, kShortPort, reg, kShortDevice, value);
}

BERTKIT_API int APISFP_Get_Register(unsigned char index, int port, uint16_t reg,
                                    uint16_t device, uint16_t* value) {
  if (value == nullptr) return 0;
  return dispatch(index, 0,
                  [&](DODodi_VAZ& d) { return d.SFP_GetRegister(port, reg, device, value); });
}

BERTKIT_API int APISFP_GetRegister(unsigned char index, uint16_t reg, uint16_t* value) {
  return APISFP_Get_Register(index, kShortPort, reg, kShortDevice, value);
}

BERTKIT_API bool APISFP_TX_FaultStatus(unsigned char index, int port) {
  return dispatch(index, false, [&](DODodi_VAZ& d) { return d.SFP_TXFaultStatus(port); });
}

BERTKIT_API bool APISFP_TXFaultStatus(unsigned char index) {
  return APISFP_TX_FaultStatus(index, kShortPort);
}

BERTKIT_API bool APISFP_RX_LOSStatus(unsigned char index, int port) {
  return dispatch(index, false, [&](DODodi_VAZ& d) { return d.SFP_RXLOSStatus(port); });
}

BERTKIT_API bool APISFP_RXLOSStatus(unsigned char index) {
  return APISFP_RX_LOSStatus(index, kShortPort);
}

BERTKIT_API bool APISFP_TX_Disable(unsigned char index, uint16_t value, int port) {
  return dispatch(index, false, [&](DODodi_VAZ& d) { return d.SFP_TXDisable(value, port); });
}

BERTKIT_API bool APISFP_TXDisable(unsigned char index, uint16_t value) {
  return APISFP_TX_Disable(index, value, kShortPort);
}

BERTKIT_API bool APISFP_TX_DisableStatus(unsigned char index, int port) {
  return dispatch(index, false, [&](DODodi_VAZ& d) { return d.SFP_TXDisableStatus(port); });
}

BERTKIT_API bool APISFP_Module_Present(unsigned char index, int port) {
  return dispatch(index, false, [&](DODodi_VAZ& d) { return d.SFP_ModulePresent(port); });
}

BERTKIT_API bool APISFP_ModulePresent(unsigned char index) {
  return APISFP_Module_Present(index, kShortPort);
}

BERTKIT_API bool APISFP_RS0_RateSelect(unsigned char index, uint16_t value, int port) {
  return dispatch(index, false, [&](DODodi_VAZ& d) { return d.SFP_RS0RateSelect(value, port); });
}

BERTKIT_API bool APISFP_RS0RateSelect(unsigned char index, uint16_t value) {
  return APISFP_RS0_RateSelect(index, value, kShortPort);
}

BERTKIT_API bool APISFP_RS0_RateStatus(unsigned char index, int port) {
  return dispatch(index, false, [&](DODodi_VAZ& d) { return d.SFP_RS0RateStatus(port); });
}

BERTKIT_API bool APISFP_RS1_RateSelect(unsigned char index, uint16_t value, int port) {
  return dispatch(index, false, [&](DODodi_VAZ& d) { return d.SFP_RS1RateSelect(value, port); });
}

BERTKIT_API bool APISFP_RS1RateSelect(unsigned char index, uint16_t value) {
  return APISFP_RS1_RateSelect(index, value, kShortPort);
}

BERTKIT_API bool APISFP_RS1_RateStatus(unsigned char index, int port) {
  return dispatch(index, false, [&](DODodi_VAZ& d) { return d.SFP_RS1RateStatus(port); });
}

BERTKIT_API int APISFP_Get_Temperature(unsigned char index, int /*unused*/, double* value) {
  if (value == nullptr) return 0;
  return dispatch(index, 0, [&](DODodi_VAZ& d) { return d.SFP_GetTemperature(value); });
}

BERTKIT_API int APISFP_GetTemperature(unsigned char index, double* value) {
  return APISFP_Get_Temperature(index, 0, value);
}

BERTKIT_API bool APISFP_Get_Volt_sens(unsigned char index, double* value, int /*unused*/) {
  if (value == nullptr) return false;
  return dispatch(index, false, [&](DODodi_VAZ& d) { return d.SFP_GetVoltSens(value); });
}

BERTKIT_API bool APISFP_GetVolt_sens(unsigned char index, double* value) {
  return APISFP_Get_Volt_sens(index, value, 0);
}

BERTKIT_API int APISFP_Get_Current_sens(unsigned char index, double* value, int port) {
  if (value == nullptr) return 0;
  return dispatch(index, 0, [&](DODodi_VAZ& d) { return d.SFP_GetCurrentSens(value, port); });
}

BERTKIT_API int APISFP_GetCurrent_sens(unsigned char index, double* value) {
  return APISFP_Get_Current_sens(index, value, kShortPort);
}

BERTKIT_API int APIXFP_SetRegister(unsigned char index, uint16_t reg, uint16_t value) {
  return dispatch(index, 0, [&](DODodi_VAZ& d) { return d.XFP_SetRegister(reg, value); });
}

BERTKIT_API int APIXFP_GetRegister(unsigned char index, uint16_t reg, uint16_t* value) {
  if (value == nullptr) return 0;
  return dispatch(index, 0, [&](DODodi_VAZ& d) { return d.XFP_GetRegister(reg, value); });
}

BERTKIT_API int APIXFP_Interrupt(unsigned char index, uint16_t /*unused*/) {
  return dispatch(index, 0, [](DODodi_VAZ& d) { return d.XFP_Interrupt(); });
}

BERTKIT_API int APIXFP_RXLOSStatus(unsigned char index) {
  return dispatch(index, 0, [](DODodi_VAZ& d) { return d.XFP_RXLOSStatus(); });
}

BERTKIT_API int APIXFP_TXFaultStatus(unsigned char index) {
  return dispatch(index, 0, [](DODodi_VAZ& d) { return d.XFP_TXFaultStatus(); });
}

BERTKIT_API int APIXFP_ModulePresent(unsigned char index) {
  return dispatch(index, 0, [](DODodi_VAZ& d) { return d.XFP_ModulePresent(); });
}

BERTKIT_API bool APIXFP_TXDisable(unsigned char index, uint16_t value) {
  return dispatch(index, false, [&](DODodi_VAZ& d) { return d.XFP_TXDisable(value); });
}

BERTKIT_API int APIXFP_ModuleSelection(unsigned char index, uint16_t value) {
  return dispatch(index, 0, [&](DODodi_VAZ& d) { return d.XFP_ModuleSelection(value); });
}

BERTKIT_API int APIXFP_PowerDown(unsigned char index, uint16_t value) {
  return dispatch(index, 0, [&](DODodi_VAZ& d) { return d.XFP_PowerDown(value); });
}

BERTKIT_API bool APIXFP_GetVolt_sens(unsigned char index, uint16_t value, const double* rail) {
  if (rail == nullptr) return false;
  return dispatch(index, false, [&](DODodi_VAZ& d) { return d.XFP_GetVoltSens(value, *rail); });
}

}  // extern "C"
