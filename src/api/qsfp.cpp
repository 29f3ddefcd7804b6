// Exports: QSFP and QSFP-DD modules.
#include "api/device_table.h"

using namespace bertkit;

extern "C" {

// The operation is a member function named as a template argument, so it is fixed at compile time.
// It needs an object to run on, and index is the one argument left to choose it; the arguments
// after index must keep the order of the operation's own parameters. The exports below follow the
// same pattern, and extern "C" keeps their names unmangled for callers that look them up by name.
BERTKIT_API int APIQSFP_SetRegister(unsigned char index, int port, uint16_t address,
                                    uint16_t value) {
  return forward<&DODodi_VAZ::QSFP_SetRegister>(index, port, address, value);
}

// The 16-bit register content travels through value, which leaves the int return free for the
// operation's own result.
BERTKIT_API int APIQSFP_GetRegister(unsigned char index, int port, uint16_t address,
                                    uint16_t* value) {
  return forward<&DODodi_VAZ::QSFP_GetRegister>(index, port, address, need(value));
}

// No port is taken here, unlike the register calls above. The count sits between param1 and
// param2, all three are unsigned char, and swapping them would still compile. One call covers at
// most 255 bytes, since count cannot hold more.
BERTKIT_API bool APIQSFP_Block_Read(unsigned char index, unsigned char param1,
                                    unsigned char count, unsigned char param2,
                                    unsigned char* data) {
  // The pointer is required only when there are bytes to move: a count of 0 gives need a false
  // condition, a count of 1 or more a true one. The count itself is forwarded either way.
  return forward<&DODodi_VAZ::QSFP_Block_Read>(index, param1, count, param2,
                                                need(data, count > 0));
}

// Argument order matches the block read, but data is const because the bytes flow from the caller
// to the module.
BERTKIT_API bool APIQSFP_Block_Write(unsigned char index, unsigned char param1,
                                     unsigned char count, unsigned char param2,
                                     const unsigned char* data) {
  // The same condition as in the read ties the pointer requirement to a count above 0.
  return forward<&DODodi_VAZ::QSFP_Block_Write>(index, param1, count, param2,
                                                 need(data, count > 0));
}

// The reading is a double and goes out through the pointer, so it cannot be confused with the int
// result. The supply and current readings that follow use the same split.
BERTKIT_API int APIQSFP_GetVCC(unsigned char index, int port, double* volts) {
  return forward<&DODodi_VAZ::QSFP_GetVCC>(index, port, need(volts));
}
BERTKIT_API int APIQSFP_Get_VCCTX(unsigned char index, int port, double* volts) {
  return forward<&DODodi_VAZ::QSFP_Get_VCCTX>(index, port, need(volts));
}
BERTKIT_API int APIQSFP_Get_VCCRX(unsigned char index, int port, double* volts) {
  return forward<&DODodi_VAZ::QSFP_Get_VCCRX>(index, port, need(volts));
}
BERTKIT_API int APIQSFP_Get_TX_Current(unsigned char index, int port, double* current) {
  return forward<&DODodi_VAZ::QSFP_Get_TX_Current>(index, port, need(current));
}
BERTKIT_API int APIQSFP_Get_RX_Current(unsigned char index, int port, double* current) {
  return forward<&DODodi_VAZ::QSFP_Get_RX_Current>(index, port, need(current));
}
BERTKIT_API int APIQSFP_P3V3_Current_Monitor(unsigned char index, int port, double* current) {
  return forward<&DODodi_VAZ::QSFP_P3V3_Current_Monitor>(index, port, need(current));
}
// No conversion happens at this level: whatever the operation stores in raw is what the caller
// gets.
BERTKIT_API int APIQSFP_Get_temperature(unsigned char index, int port, double* raw) {
  return forward<&DODodi_VAZ::QSFP_Get_temperature>(index, port, need(raw));
}

// The 16-bit value is passed on as it stands, with no range check here, and the outcome comes back
// as a bool rather than an int.
BERTKIT_API bool APIQSFP_SetPower(unsigned char index, int port, uint16_t value) {
  return forward<&DODodi_VAZ::QSFP_SetPower>(index, port, value);
}

// This body also serves APIQDD_MODPRS, so a change to its signature or behaviour reaches callers
// of both names.
BERTKIT_API int APIQSFP_MODPRS(unsigned char index, int port, unsigned char* present) {
  return forward<&DODodi_VAZ::QSFP_MODPRS>(index, port, need(present));
}
// The alias attribute needs its target defined in this same translation unit under exactly the
// quoted symbol name. Moving or renaming APIQSFP_MODPRS, or taking it out of extern "C", would
// break the build. The two parameter lists must also be kept equal by hand.
BERTKIT_API int APIQDD_MODPRS(unsigned char index, int port, unsigned char* present)
    __attribute__((alias("APIQSFP_MODPRS")));  // one entry point under both names
// The line state is written to an unsigned char through the pointer, apart from the int result.
// APIQDD_IntL shares this body.
BERTKIT_API int APIQSFP_IntL(unsigned char index, int port, unsigned char* asserted) {
  return forward<&DODodi_VAZ::QSFP_IntL>(index, port, need(asserted));
}
BERTKIT_API int APIQDD_IntL(unsigned char index, int port, unsigned char* asserted)
    __attribute__((alias("APIQSFP_IntL")));  // one entry point under both names
// The flag goes through unchanged, so its polarity is decided by the operation and not here.
// APIQDD_RESET shares this body.
BERTKIT_API bool APIQSFP_RESET(unsigned char index, int port, unsigned char flag) {
  return forward<&DODodi_VAZ::QSFP_RESET>(index, port, flag);
}
BERTKIT_API bool APIQDD_RESET(unsigned char index, int port, unsigned char flag)
    __attribute__((alias("APIQSFP_RESET")));  // one entry point under both names
// APIQDD_MODSEL resolves to this same code, so the flag has one meaning under both names.
BERTKIT_API bool APIQSFP_MODSEL(unsigned char index, int port, unsigned char flag) {
  return forward<&DODodi_VAZ::QSFP_MODSEL>(index, port, flag);
}
BERTKIT_API bool APIQDD_MODSEL(unsigned char index, int port, unsigned char flag)
    __attribute__((alias("APIQSFP_MODSEL")));  // one entry point under both names
// APIQDD_LPMODE resolves to this same code; a QSFP-DD special case added here would affect QSFP
// callers too.
BERTKIT_API bool APIQSFP_LPMODE(unsigned char index, int port, unsigned char flag) {
  return forward<&DODodi_VAZ::QSFP_LPMODE>(index, port, flag);
}
BERTKIT_API bool APIQDD_LPMODE(unsigned char index, int port, unsigned char flag)
    __attribute__((alias("APIQSFP_LPMODE")));  // one entry point under both names

// Unlike the control lines above, the QDD readings call operations of their own and are not
// aliases of the QSFP readings, so the two sets can differ.
BERTKIT_API int APIQDD_GetVCC(unsigned char index, int port, double* volts) {
  return forward<&DODodi_VAZ::QDD_GetVCC>(index, port, need(volts));
}
BERTKIT_API int APIQDD_GetVCCTX(unsigned char index, int port, double* volts) {
  return forward<&DODodi_VAZ::QDD_GetVCCTX>(index, port, need(volts));
}
BERTKIT_API int APIQDD_GetVCCRX(unsigned char index, int port, double* volts) {
  return forward<&DODodi_VAZ::QDD_GetVCCRX>(index, port, need(volts));
}
BERTKIT_API int APIQDD_GetCurrentVCC(unsigned char index, int port, double* current) {
  return forward<&DODodi_VAZ::QDD_GetCurrentVCC>(index, port, need(current));
}
BERTKIT_API int APIQDD_GetCurrentVCCTX(unsigned char index, int port, double* current) {
  return forward<&DODodi_VAZ::QDD_GetCurrentVCCTX>(index, port, need(current));
}
BERTKIT_API int APIQDD_GetCurrentVCCRX(unsigned char index, int port, double* current) {
  return forward<&DODodi_VAZ::QDD_GetCurrentVCCRX>(index, port, need(current));
}
BERTKIT_API int APIQDD_GetCurrent_sens(unsigned char index, int port, double* current) {
  return forward<&DODodi_VAZ::QDD_GetCurrent_sens>(index, port, need(current));
}
BERTKIT_API int APIQDD_GetVolt_sens(unsigned char index, int port, double* volts) {
  return forward<&DODodi_VAZ::QDD_GetVolt_sens>(index, port, need(volts));
}

// The page is an unsigned char, so a caller's 256 would arrive as 0.
BERTKIT_API bool APIQDD_PageSelect(unsigned char index, int port, unsigned char page) {
  return forward<&DODodi_VAZ::QDD_PageSelect>(index, port, page);
}

BERTKIT_API bool APIQDD_BankSelect(unsigned char index, int port, unsigned char bank) {
  return forward<&DODodi_VAZ::QDD_BankSelect>(index, port, bank);
}

// Page and bank travel with the address in the one call, in the order address, page, bank. Both
// are unsigned char, so exchanging them would compile without an error.
BERTKIT_API int APIQDD_ReadI2C(unsigned char index, int port, uint16_t address,
                               unsigned char page, unsigned char bank, unsigned char* value) {
  return forward<&DODodi_VAZ::QDD_ReadI2C>(index, port, address, page, bank, need(value));
}

BERTKIT_API bool APIQDD_WriteI2C(unsigned char index, int port, uint16_t address,
                                 unsigned char page, unsigned char bank, unsigned char value) {
  return forward<&DODodi_VAZ::QDD_WriteI2C>(index, port, address, page, bank, value);
}

// Here length is a signed int, unlike the unsigned char count of APIQSFP_Block_Read, so blocks
// longer than 255 bytes can be asked for.
BERTKIT_API int APIQDD_ReadI2CBlock(unsigned char index, int port, uint16_t start,
                                    unsigned char page, unsigned char bank, int length,
                                    unsigned char* data) {
  // A length of 0 or -1 makes the condition false and 1 makes it true. The length is still
  // forwarded as given, so a negative one reaches the operation.
  return forward<&DODodi_VAZ::QDD_ReadI2CBlock>(index, port, start, page, bank, length,
                                                 need(data, length > 0));
}

BERTKIT_API bool APIQDD_WriteI2CBlock(unsigned char index, int port, uint16_t start,
                                      unsigned char page, unsigned char bank, int length,
                                      const unsigned char* data) {
  // The pointer condition is the same as in the block read, so both directions treat a length of 0
  // or less alike.
  return forward<&DODodi_VAZ::QDD_WriteI2CBlock>(index, port, start, page, bank, length,
                                                  need(data, length > 0));
}

// There is no port argument, so the flag cannot be limited to one port from here.
BERTKIT_API bool apiSetQsfpI2cControlExternal(unsigned char index, unsigned char flag) {
  return forward<&DODodi_VAZ::SetQsfpI2cControlExternal>(index, flag);
}

}  // extern "C"
