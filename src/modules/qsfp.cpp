// QSFP and QSFP-DD cages: module memory through the cage bridge, cage monitors, control
// lines, CMIS page and bank selection, and the module-bus block frames.
//
// Each cage is one register target (the port). The bridge takes a module byte address in
// register 34 and moves the data byte through register 35; monitors are fixed-point words
// with 8 fraction bits.
#include "device/device.h"
#include "device/registers.h"

namespace bertkit {
namespace {

using namespace reg::qsfp;


constexpr uint16_t kBankSelectByte = 126;
constexpr uint16_t kPageSelectByte = 127;
constexpr uint16_t kUpperMemory = 128;  // module bytes from here on show the selected page

// CMIS banks apply to pages 0x10..0x1F only.
bool banked_page(uint8_t page) { return page >= 0x10 && page <= 0x1F; }

uint16_t target_of(int port) { return static_cast<uint16_t>(port); }

// A cage monitor: word / 256; ModuleStatus = the read's result.
int cage_monitor(DODodi_VAZ& d, int port, uint16_t reg, double* out) {
  uint16_t word = 0;
  const bool ok = d.ReadReg(target_of(port), reg, &word);
  *out = word / 256.0;  // stored also after a failed read: the stale reply's word
  d.ModuleStatus = ok ? 1 : 0;
  return d.ModuleStatus;
}

// A cage line: 1 when its word is nonzero.
int cage_line(DODodi_VAZ& d, int port, uint16_t reg, uint8_t* out) {
  uint16_t word = 0;
  const bool ok = d.ReadReg(target_of(port), reg, &word);
  *out = word != 0 ? 1 : 0;
  return ok ? 1 : 0;
}

// Sets a cage line: 1 only when flag is 1.
bool cage_line_set(DODodi_VAZ& d, int port, uint16_t reg, uint8_t flag) {
  return d.WriteReg(target_of(port), reg, flag == 1 ? 1 : 0);
}

// Reads of the lower memory leave the module's page and bank as they are.
void select_for_read(DODodi_VAZ& d, int port, uint16_t address, uint8_t page, uint8_t bank) {
  if (address < kUpperMemory) return;
  d.QDD_PageSelect(port, page);
  if (banked_page(page)) d.QDD_BankSelect(port, bank);
}

// Writes of the lower memory first bring the module back to page 0, bank 0.
void select_for_write(DODodi_VAZ& d, int port, uint16_t address, uint8_t page, uint8_t bank) {
  if (address < kUpperMemory) {
    d.QDD_PageSelect(port, 0);
    d.QDD_BankSelect(port, 0);
    return;
  }
  d.QDD_PageSelect(port, page);
  if (banked_page(page)) d.QDD_BankSelect(port, bank);
}

}  // namespace

int DODodi_VAZ::QSFP_SetRegister(int port, uint16_t address, uint16_t value) {
  const bool a = WriteReg(target_of(port), kModuleAddress, address);
  const bool d = WriteReg(target_of(port), kModuleData, value);
  return a && d ? 1 : 0;
}

int DODodi_VAZ::QSFP_GetRegister(int port, uint16_t address, uint16_t* value) {
  const bool a = WriteReg(target_of(port), kModuleAddress, address);
  const bool d = ReadReg(target_of(port), kModuleData, value);
  return a && d ? 1 : 0;
}

bool DODodi_VAZ::QSFP_Block_Read(uint8_t p1, uint8_t count, uint8_t p2, uint8_t* data) {
  return Hw.ModuleBlockRead(p1, count, p2, data);
}

bool DODodi_VAZ::QSFP_Block_Write(uint8_t p1, uint8_t count, uint8_t p2, const uint8_t* data) {
  return Hw.ModuleBlockWrite(p1, count, p2, data);
}


int DODodi_VAZ::QSFP_GetVCC(int port, double* out) { return cage_monitor(*this, port, kVoltageVcc, out); }
int DODodi_VAZ::QSFP_Get_VCCTX(int port, double* out) { return cage_monitor(*this, port, kVoltageTx, out); }
int DODodi_VAZ::QSFP_Get_VCCRX(int port, double* out) { return cage_monitor(*this, port, kVoltageRx, out); }
int DODodi_VAZ::QSFP_Get_TX_Current(int port, double* out) {
  return cage_monitor(*this, port, kCurrentTx, out);
}
int DODodi_VAZ::QSFP_Get_RX_Current(int port, double* out) {
  return cage_monitor(*this, port, kCurrentRx, out);
}
int DODodi_VAZ::QSFP_P3V3_Current_Monitor(int port, double* out) {
  return cage_monitor(*this, port, kCurrentVcc, out);
}
int DODodi_VAZ::QDD_GetVCC(int port, double* out) { return cage_monitor(*this, port, kVoltageVcc, out); }
int DODodi_VAZ::QDD_GetVCCTX(int port, double* out) { return cage_monitor(*this, port, kVoltageTx, out); }
int DODodi_VAZ::QDD_GetVCCRX(int port, double* out) { return cage_monitor(*this, port, kVoltageRx, out); }
int DODodi_VAZ::QDD_GetCurrentVCC(int port, double* out) {
  return cage_monitor(*this, port, kCurrentVcc, out);
}
int DODodi_VAZ::QDD_GetCurrentVCCTX(int port, double* out) {
  return cage_monitor(*this, port, kCurrentTx, out);
}
int DODodi_VAZ::QDD_GetCurrentVCCRX(int port, double* out) {
  return cage_monitor(*this, port, kCurrentRx, out);
}
int DODodi_VAZ::QDD_GetCurrent_sens(int port, double* out) {
  return cage_monitor(*this, port, kCurrentSense, out);
}
int DODodi_VAZ::QDD_GetVolt_sens(int port, double* out) {
  return cage_monitor(*this, port, kVoltageSense, out);
}

int DODodi_VAZ::QSFP_Get_temperature(int port, double* out) {
  ModuleStatus = 0;
  uint16_t high = 0, low = 0;
  QSFP_GetRegister(port, 22, &high);
  ModuleStatus = QSFP_GetRegister(port, 23, &low) != 0 ? 1 : 0;
  // The two module bytes as one unsigned, unscaled number.
  *out = 256.0 * (high & 0xFF) + (low & 0xFF);
  return ModuleStatus;
}

bool DODodi_VAZ::QSFP_SetPower(int port, uint16_t value) {
  return WriteReg(target_of(port), kPowerClass, value);
}



int DODodi_VAZ::QSFP_MODPRS(int port, uint8_t* out) { return cage_line(*this, port, kPresentLine, out); }
int DODodi_VAZ::QSFP_IntL(int port, uint8_t* out) { return cage_line(*this, port, kInterruptLine, out); }
bool DODodi_VAZ::QSFP_RESET(int port, uint8_t flag) { return cage_line_set(*this, port, kResetLine, flag); }
bool DODodi_VAZ::QSFP_LPMODE(int port, uint8_t flag) {
  return cage_line_set(*this, port, kLowPowerLine, flag);
}
bool DODodi_VAZ::QSFP_MODSEL(int port, uint8_t flag) {
  ModuleStatus = 0;
  return cage_line_set(*this, port, kSelectLine, flag);
}

bool DODodi_VAZ::QDD_PageSelect(int port, uint8_t page) {
  WriteReg(target_of(port), kModuleAddress, kPageSelectByte);
  ModuleStatus = WriteReg(target_of(port), kModuleData, page) ? 1 : 0;
  return ModuleStatus != 0;
}

bool DODodi_VAZ::QDD_BankSelect(int port, uint8_t bank) {
  WriteReg(target_of(port), kModuleAddress, kBankSelectByte);
  ModuleStatus = WriteReg(target_of(port), kModuleData, bank) ? 1 : 0;
  return ModuleStatus != 0;
}

int DODodi_VAZ::QDD_ReadI2C(int port, uint16_t address, uint8_t page, uint8_t bank,
                            uint8_t* out) {
  select_for_read(*this, port, address, page, bank);
  WriteReg(target_of(port), kModuleAddress, address);
  uint16_t word = 0;
  ModuleStatus = ReadReg(target_of(port), kModuleData, &word) ? 1 : 0;
  *out = static_cast<uint8_t>(word & 0xFF);
  return ModuleStatus;
}

bool DODodi_VAZ::QDD_WriteI2C(int port, uint16_t address, uint8_t page, uint8_t bank,
                              uint8_t value) {
  select_for_write(*this, port, address, page, bank);
  WriteReg(target_of(port), kModuleAddress, address);
  ModuleStatus = WriteReg(target_of(port), kModuleData, value) ? 1 : 0;
  return ModuleStatus != 0;
}

int DODodi_VAZ::QDD_ReadI2CBlock(int port, uint16_t start, uint8_t page, uint8_t bank,
                                 int length, uint8_t* data) {
  select_for_read(*this, port, start, page, bank);
  for (int i = 0; i < length; ++i) {
    WriteReg(target_of(port), kModuleAddress, static_cast<uint16_t>(start + i));
    uint16_t word = 0;
    ModuleStatus = ReadReg(target_of(port), kModuleData, &word) ? 1 : 0;
    data[i] = static_cast<uint8_t>(word & 0xFF);
  }
  return ModuleStatus;
}

bool DODodi_VAZ::QDD_WriteI2CBlock(int port, uint16_t start, uint8_t page, uint8_t bank,
                                   int length, const uint8_t* data) {
  select_for_write(*this, port, start, page, bank);
  for (int i = 0; i < length; ++i) {
    WriteReg(target_of(port), kModuleAddress, static_cast<uint16_t>(start + i));
    ModuleStatus = WriteReg(target_of(port), kModuleData, data[i]) ? 1 : 0;
  }
  return ModuleStatus != 0;
}

bool DODodi_VAZ::SetQsfpI2cControlExternal(uint8_t flag) {
  return WriteReg(0, kBusControl, flag != 0 ? 1 : 0);
}

}  // namespace bertkit
