// Exports: QSFP and QSFP-DD modules.
#include "api/device_table.h"

using namespace bertkit;

namespace {

// A monitor export: one cage register read into a double.
using Monitor = int (DODodi_VAZ::*)(int, double*);
int monitor(unsigned char index, int port, double* out, Monitor op) {
  if (out == nullptr) return 0;
  return dispatch(index, 0, [&](DODodi_VAZ& d) { return (d.*op)(port, out); });
}

int line_read(unsigned char index, int port, unsigned char* out,
              int (DODodi_VAZ::*op)(int, uint8_t*)) {
  if (out == nullptr) return 0;
  return dispatch(index, 0, [&](DODodi_VAZ& d) { return (d.*op)(port, out); });
}

bool line_set(unsigned char index, int port, unsigned char flag,
              bool (DODodi_VAZ::*op)(int, uint8_t)) {
  return dispatch(index, false, [&](DODodi_VAZ& d) { return (d.*op)(port, flag); });
}

}  // namespace

extern "C" {

BERTKIT_API int APIQSFP_SetRegister(unsigned char index, int port, uint16_t address,
                                    uint16_t value) {
  return dispatch(index, 0, [&](DODodi_VAZ& d) { return d.QSFP_SetRegister(port, address, value); });
}

BERTKIT_API int APIQSFP_GetRegister(unsigned char index, int port, uint16_t address,
                                    uint16_t* value) {
  if (value == nullptr) return 0;
  return dispatch(index, 0, [&](DODodi_VAZ& d) { return d.QSFP_GetRegister(port, address, value); });
}

BERTKIT_API bool APIQSFP_Block_Read(unsigned char index, unsigned char param1,
                                    unsigned char count, unsigned char param2,
                                    unsigned char* data) {
  if (data == nullptr && count > 0) return false;
  return dispatch(index, false, [&](DODodi_VAZ& d) {
    return d.QSFP_Block_Read(param1, count, param2, data);
  });
}

BERTKIT_API bool APIQSFP_Block_Write(unsigned char index, unsigned char param1,
                                     unsigned char count, unsigned char param2,
                                     const unsigned char* data) {
  if (data == nullptr && count > 0) return false;
  return dispatch(index, false, [&](DODodi_VAZ& d) {
    return d.QSFP_Block_Write(param1, count, param2, data);
  });
}

BERTKIT_API int APIQSFP_GetVCC(unsigned char index, int port, double* volts) {
  return monitor(index, port, volts, &DODodi_VAZ::QSFP_GetVCC);
}
BERTKIT_API int APIQSFP_Get_VCCTX(unsigned char index, int port, double* volts) {
  return monitor(index, port, volts, &DODodi_VAZ::QSFP_Get_VCCTX);
}
BERTKIT_API int APIQSFP_Get_VCCRX(unsigned char index, int port, double* volts) {
  return monitor(index, port, volts, &DODodi_VAZ::QSFP_Get_VCCRX);
}
BERTKIT_API int APIQSFP_Get_TX_Current(unsigned char index, int port, double* current) {
  return monitor(index, port, current, &DODodi_VAZ::QSFP_Get_TX_Current);
}
BERTKIT_API int APIQSFP_Get_RX_Current(unsigned char index, int port, double* current) {
  return monitor(index, port, current, &DODodi_VAZ::QSFP_Get_RX_Current);
}
BERTKIT_API int APIQSFP_P3V3_Current_Monitor(unsigned char index, int port, double* current) {
  return monitor(index, port, current, &DODodi_VAZ::QSFP_P3V3_Current_Monitor);
}
BERTKIT_API int APIQSFP_Get_temperature(unsigned char index, int port, double* raw) {
  return monitor(index, port, raw, &DODodi_VAZ::QSFP_Get_temperature);
}

BERTKIT_API bool APIQSFP_SetPower(unsigned char index, int port, uint16_t value) {
  return dispatch(index, false, [&](DODodi_VAZ& d) { return d.QSFP_SetPower(port, value); });
}

BERTKIT_API int APIQSFP_MODPRS(unsigned char index, int port, unsigned char* present) {
  return line_read(index, port, present, &DODodi_VAZ::QSFP_MODPRS);
}
BERTKIT_API int APIQDD_MODPRS(unsigned char index, int port, unsigned char* present)
    __attribute__((alias("APIQSFP_MODPRS")));  // one entry point under both names
BERTKIT_API int APIQSFP_IntL(unsigned char index, int port, unsigned char* asserted) {
  return line_read(index, port, asserted, &DODodi_VAZ::QSFP_IntL);
}
BERTKIT_API int APIQDD_IntL(unsigned char index, int port, unsigned char* asserted)
    __attribute__((alias("APIQSFP_IntL")));  // one entry point under both names
BERTKIT_API bool APIQSFP_RESET(unsigned char index, int port, unsigned char flag) {
  return line_set(index, port, flag, &DODodi_VAZ::QSFP_RESET);
}
BERTKIT_API bool APIQDD_RESET(unsigned char index, int port, unsigned char flag)
    __attribute__((alias("APIQSFP_RESET")));  // one entry point under both names
BERTKIT_API bool APIQSFP_MODSEL(unsigned char index, int port, unsigned char flag) {
  return line_set(index, port, flag, &DODodi_VAZ::QSFP_MODSEL);
}
BERTKIT_API bool APIQDD_MODSEL(unsigned char index, int port, unsigned char flag)
    __attribute__((alias("APIQSFP_MODSEL")));  // one entry point under both names
BERTKIT_API bool APIQSFP_LPMODE(unsigned char index, int port, unsigned char flag) {
  return line_set(index, port, flag, &DODodi_VAZ::QSFP_LPMODE);
}
BERTKIT_API bool APIQDD_LPMODE(unsigned char index, int port, unsigned char flag)
    __attribute__((alias("APIQSFP_LPMODE")));  // one entry point under both names

BERTKIT_API int APIQDD_GetVCC(unsigned char index, int port, double* volts) {
  return monitor(index, port, volts, &DODodi_VAZ::QDD_GetVCC);
}
BERTKIT_API int APIQDD_GetVCCTX(unsigned char index, int port, double* volts) {
  return monitor(index, port, volts, &DODodi_VAZ::QDD_GetVCCTX);
}
BERTKIT_API int APIQDD_GetVCCRX(unsigned char index, int port, double* volts) {
  return monitor(index, port, volts, &DODodi_VAZ::QDD_GetVCCRX);
}
BERTKIT_API int APIQDD_GetCurrentVCC(unsigned char index, int port, double* current) {
  return monitor(index, port, current, &DODodi_VAZ::QDD_GetCurrentVCC);
}
BERTKIT_API int APIQDD_GetCurrentVCCTX(unsigned char index, int port, double* current) {
  return monitor(index, port, current, &DODodi_VAZ::QDD_GetCurrentVCCTX);
}
BERTKIT_API int APIQDD_GetCurrentVCCRX(unsigned char index, int port, double* current) {
  return monitor(index, port, current, &DODodi_VAZ::QDD_GetCurrentVCCRX);
}
BERTKIT_API int APIQDD_GetCurrent_sens(unsigned char index, int port, double* current) {
  return monitor(index, port, current, &DODodi_VAZ::QDD_GetCurrent_sens);
}
BERTKIT_API int APIQDD_GetVolt_sens(unsigned char index, int port, double* volts) {
  return monitor(index, port, volts, &DODodi_VAZ::QDD_GetVolt_sens);
}

BERTKIT_API bool APIQDD_PageSelect(unsigned char index, int port, unsigned char page) {
  return dispatch(index, false, [&](DODodi_VAZ& d) { return d.QDD_PageSelect(port, page); });
}

BERTKIT_API bool APIQDD_BankSelect(unsigned char index, int port, unsigned char bank) {
  return dispatch(index, false, [&](DODodi_VAZ& d) { return d.QDD_BankSelect(port, bank); });
}

BERTKIT_API int APIQDD_ReadI2C(unsigned char index, int port, uint16_t address,
                               unsigned char page, unsigned char bank, unsigned char* value) {
  if (value == nullptr) return 0;
  return dispatch(index, 0, [&](DODodi_VAZ& d) {
    return d.QDD_ReadI2C(port, address, page, bank, value);
  });
}

BERTKIT_API bool APIQDD_WriteI2C(unsigned char index, int port, uint16_t address,
                                 unsigned char page, unsigned char bank, unsigned char value) {
  return dispatch(index, false, [&](DODodi_VAZ& d) {
    return d.QDD_WriteI2C(port, address, page, bank, value);
  });
}

BERTKIT_API int APIQDD_ReadI2CBlock(unsigned char index, int port, uint16_t start,
                                    unsigned char page, unsigned char bank, int length,
                                    unsigned char* data) {
  if (data == nullptr && length > 0) return 0;
  return dispatch(index, 0, [&](DODodi_VAZ& d) {
    return d.QDD_ReadI2CBlock(port, start, page, bank, length, data);
  });
}

BERTKIT_API bool APIQDD_WriteI2CBlock(unsigned char index, int port, uint16_t start,
                                      unsigned char page, unsigned char bank, int length,
                                      const unsigned char* data) {
  if (data == nullptr && length > 0) return false;
  return dispatch(index, false, [&](DODodi_VAZ& d) {
    return d.QDD_WriteI2CBlock(port, start, page, bank, length, data);
  });
}

BERTKIT_API bool apiSetQsfpI2cControlExternal(unsigned char index, unsigned char flag) {
  return dispatch(index, false, [&](DODodi_VAZ& d) { return d.SetQsfpI2cControlExternal(flag); });
}

}  // extern "C"
