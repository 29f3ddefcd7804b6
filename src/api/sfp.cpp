// Exports: SFP and XFP cages. Each SFP operation has an underscore form taking every
// argument and a short form for port 0 and two-wire device address 0xA2; both call the
// operation directly.
#include "api/device_table.h"
#include "modules/sfp.h"

using namespace bertkit;

namespace {
// The short forms pass this constant where the underscore forms pass the caller's port, so
// changing it redirects the short forms that take a port.
constexpr int kShortPort = 0;
// This is the eight-bit form of the address, with the read/write bit as its lowest bit; the
// seven-bit form is 0x51. Only the short register calls use it.
constexpr uint16_t kShortDevice = 0xA2;
}  // namespace

extern "C" {

// The pointer comes before the port here, the reverse of the register calls, because the order
// follows SFP_ReadSlaveAddress.
BERTKIT_API int APISFP_Read_SlaveAddress(unsigned char index, int* address, int port) {
  return forward<&DODodi_VAZ::SFP_ReadSlaveAddress>(index, need(address), port);
}

// Equivalent to the underscore form with port 0.
BERTKIT_API int APISFP_ReadSlaveAddress(unsigned char index, int* address) {
  return forward<&DODodi_VAZ::SFP_ReadSlaveAddress>(index, need(address), kShortPort);
}

BERTKIT_API bool APISFP_Set_SlaveAddress(unsigned char index, uint16_t address, int port) {
  return forward<&DODodi_VAZ::SFP_SetSlaveAddress>(index, address, port);
}

BERTKIT_API bool APISFP_SetSlaveAddress(unsigned char index, uint16_t address) {
  return forward<&DODodi_VAZ::SFP_SetSlaveAddress>(index, address, kShortPort);
}

// The register comes before the device address. Both are uint16_t, so the compiler would not catch
// them being swapped.
BERTKIT_API int APISFP_Set_Register(unsigned char index, int port, uint16_t reg,
                                    uint16_t device, uint16_t value) {
  return forward<&DODodi_VAZ::SFP_SetRegister>(index, port, reg, device, value);
}

// A call with reg 0x10 and value 5 becomes port 0, reg 0x10, device 0xA2, value 5. To reach
// another port or device address, the underscore form is needed.
BERTKIT_API int APISFP_SetRegister(unsigned char index, uint16_t reg, uint16_t value) {
  return forward<&DODodi_VAZ::SFP_SetRegister>(index, kShortPort, reg, kShortDevice, value);
}

BERTKIT_API int APISFP_Get_Register(unsigned char index, int port, uint16_t reg,
                                    uint16_t device, uint16_t* value) {
  return forward<&DODodi_VAZ::SFP_GetRegister>(index, port, reg, device, need(value));
}

// Uses the same port 0 and device 0xA2 as the short write, so a short write and a short read with
// one reg address the same place.
BERTKIT_API int APISFP_GetRegister(unsigned char index, uint16_t reg, uint16_t* value) {
  return forward<&DODodi_VAZ::SFP_GetRegister>(index, kShortPort, reg, kShortDevice,
                                                need(value));
}

// The state is the return value itself; there is no output pointer and no separate status.
BERTKIT_API bool APISFP_TX_FaultStatus(unsigned char index, int port) {
  return forward<&DODodi_VAZ::SFP_TXFaultStatus>(index, port);
}

BERTKIT_API bool APISFP_TXFaultStatus(unsigned char index) {
  return forward<&DODodi_VAZ::SFP_TXFaultStatus>(index, kShortPort);
}

BERTKIT_API bool APISFP_RX_LOSStatus(unsigned char index, int port) {
  return forward<&DODodi_VAZ::SFP_RXLOSStatus>(index, port);
}

BERTKIT_API bool APISFP_RXLOSStatus(unsigned char index) {
  return forward<&DODodi_VAZ::SFP_RXLOSStatus>(index, kShortPort);
}

// The value comes before the port, the opposite of the register calls, and is forwarded as a full
// 16-bit word without being reduced to 0 or 1.
BERTKIT_API bool APISFP_TX_Disable(unsigned char index, uint16_t value, int port) {
  return forward<&DODodi_VAZ::SFP_TXDisable>(index, value, port);
}

BERTKIT_API bool APISFP_TXDisable(unsigned char index, uint16_t value) {
  return forward<&DODodi_VAZ::SFP_TXDisable>(index, value, kShortPort);
}

// The state comes back as the bool result, and the port is the only argument after index.
BERTKIT_API bool APISFP_TX_DisableStatus(unsigned char index, int port) {
  return forward<&DODodi_VAZ::SFP_TXDisableStatus>(index, port);
}

BERTKIT_API bool APISFP_Module_Present(unsigned char index, int port) {
  return forward<&DODodi_VAZ::SFP_ModulePresent>(index, port);
}

BERTKIT_API bool APISFP_ModulePresent(unsigned char index) {
  return forward<&DODodi_VAZ::SFP_ModulePresent>(index, kShortPort);
}

// RS0 and RS1 are separate operations, so setting both rate select lines takes two calls.
BERTKIT_API bool APISFP_RS0_RateSelect(unsigned char index, uint16_t value, int port) {
  return forward<&DODodi_VAZ::SFP_RS0RateSelect>(index, value, port);
}

BERTKIT_API bool APISFP_RS0RateSelect(unsigned char index, uint16_t value) {
  return forward<&DODodi_VAZ::SFP_RS0RateSelect>(index, value, kShortPort);
}

BERTKIT_API bool APISFP_RS0_RateStatus(unsigned char index, int port) {
  return forward<&DODodi_VAZ::SFP_RS0RateStatus>(index, port);
}

// Argument order is the same as for RS0: value first, then port.
BERTKIT_API bool APISFP_RS1_RateSelect(unsigned char index, uint16_t value, int port) {
  return forward<&DODodi_VAZ::SFP_RS1RateSelect>(index, value, port);
}

BERTKIT_API bool APISFP_RS1RateSelect(unsigned char index, uint16_t value) {
  return forward<&DODodi_VAZ::SFP_RS1RateSelect>(index, value, kShortPort);
}

BERTKIT_API bool APISFP_RS1_RateStatus(unsigned char index, int port) {
  return forward<&DODodi_VAZ::SFP_RS1RateStatus>(index, port);
}

// The int is accepted but not forwarded, so a call with 0 and a call with 3 do the same thing. It
// has to stay in the parameter list, between index and value, because existing callers pass it by
// position.
BERTKIT_API int APISFP_Get_Temperature(unsigned char index, int /*unused*/, double* value) {
  return forward<&DODodi_VAZ::SFP_GetTemperature>(index, need(value));
}

BERTKIT_API int APISFP_GetTemperature(unsigned char index, double* value) {
  return forward<&DODodi_VAZ::SFP_GetTemperature>(index, need(value));
}

// The ignored int comes last here, not in the middle as in the temperature call. The result is the
// same as from APISFP_GetVolt_sens for the same index.
BERTKIT_API bool APISFP_Get_Volt_sens(unsigned char index, double* value, int /*unused*/) {
  return forward<&DODodi_VAZ::SFP_GetVoltSens>(index, need(value));
}

BERTKIT_API bool APISFP_GetVolt_sens(unsigned char index, double* value) {
  return forward<&DODodi_VAZ::SFP_GetVoltSens>(index, need(value));
}

// Unlike the temperature and voltage calls, this one does forward its port, so the argument
// matters.
BERTKIT_API int APISFP_Get_Current_sens(unsigned char index, double* value, int port) {
  return forward<&DODodi_VAZ::SFP_GetCurrentSens>(index, need(value), port);
}

BERTKIT_API int APISFP_GetCurrent_sens(unsigned char index, double* value) {
  return forward<&DODodi_VAZ::SFP_GetCurrentSens>(index, need(value), kShortPort);
}

// The XFP calls take neither a port nor a device address, only the register and its value.
BERTKIT_API int APIXFP_SetRegister(unsigned char index, uint16_t reg, uint16_t value) {
  return forward<&DODodi_VAZ::XFP_SetRegister>(index, reg, value);
}

BERTKIT_API int APIXFP_GetRegister(unsigned char index, uint16_t reg, uint16_t* value) {
  return forward<&DODodi_VAZ::XFP_GetRegister>(index, reg, need(value));
}

// The four XFP line reads go through forward_or with kXfpLineFailed placed before index, where the
// other calls use plain forward. They return int rather than bool, so a result is not limited to
// two values. The unnamed uint16_t is dropped and has no effect on the call.
BERTKIT_API int APIXFP_Interrupt(unsigned char index, uint16_t /*unused*/) {
  return forward_or<&DODodi_VAZ::XFP_Interrupt>(kXfpLineFailed, index);
}

// Returns int, unlike the bool of APISFP_RXLOSStatus, so callers cannot treat the two results as
// interchangeable.
BERTKIT_API int APIXFP_RXLOSStatus(unsigned char index) {
  return forward_or<&DODodi_VAZ::XFP_RXLOSStatus>(kXfpLineFailed, index);
}

BERTKIT_API int APIXFP_TXFaultStatus(unsigned char index) {
  return forward_or<&DODodi_VAZ::XFP_TXFaultStatus>(kXfpLineFailed, index);
}

BERTKIT_API int APIXFP_ModulePresent(unsigned char index) {
  return forward_or<&DODodi_VAZ::XFP_ModulePresent>(kXfpLineFailed, index);
}

// This one returns bool, while module selection and power down return int; the types follow the
// exported signatures and callers depend on them.
BERTKIT_API bool APIXFP_TXDisable(unsigned char index, uint16_t value) {
  return forward<&DODodi_VAZ::XFP_TXDisable>(index, value);
}

BERTKIT_API int APIXFP_ModuleSelection(unsigned char index, uint16_t value) {
  return forward<&DODodi_VAZ::XFP_ModuleSelection>(index, value);
}

BERTKIT_API int APIXFP_PowerDown(unsigned char index, uint16_t value) {
  return forward<&DODodi_VAZ::XFP_PowerDown>(index, value);
}

// The rail is an input: the pointer is const and value_at turns it into an argument before the
// operation runs. Nothing is written back through it, so the bool is all that the caller receives.
BERTKIT_API bool APIXFP_GetVolt_sens(unsigned char index, uint16_t value, const double* rail) {
  return forward<&DODodi_VAZ::XFP_GetVoltSens>(index, value, value_at(rail));
}

}  // extern "C"
