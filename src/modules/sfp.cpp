// SFP and XFP cages: control lines, the module's two-wire memory and the cage monitors.
//
// Most boards have one SFP cage per port, the port being the register target. A board
// with a single SFP cage has it behind its own registers of target 0 (its rate-select
// status and current-sense registers are still read on the caller's port). The XFP cage is always
// behind registers 60-70 of target 0.
//
// ModuleStatus keeps the result of every operation whose result is a transaction status;
// the line reads that return a comparison leave it alone, except the three XFP line reads.
#include "device/device.h"
#include "device/registers.h"
#include "modules/sfp.h"

namespace bertkit {
namespace {

using namespace reg::sfp;
namespace xfp = reg::xfp;

const SfpRegisters& sfp_registers(const DODodi_VAZ& d) {
  return d.board().single_sfp_cage ? kSingleCage : kPortCage;
}

// The target of the cage registers: the port, or target 0 for a single cage.
uint16_t sfp_target(const DODodi_VAZ& d, int port) {
  return d.board().single_sfp_cage ? 0 : static_cast<uint16_t>(port);
}

bool status_write(DODodi_VAZ& d, uint16_t target, uint16_t address, uint16_t value) {
  const bool ok = d.WriteReg(target, address, value);
  d.ModuleStatus = ok ? 1 : 0;
  return ok;
}


// A line state read as "true when the word read satisfies `holds`": false when the read
// failed, since the word is then the previous reply's and says nothing about the line.
template <class Holds>
bool line_state(DODodi_VAZ& d, uint16_t target, uint16_t address, Holds holds) {
  uint16_t word = 0;
  return d.ReadReg(target, address, &word) && holds(word);
}
bool nonzero(uint16_t w) { return w != 0; }
bool not_one(uint16_t w) { return w != 1; }

// Selects module register `reg` of two-wire device `device`; ModuleStatus = both writes.
bool sfp_select(DODodi_VAZ& d, int port, uint16_t reg, uint16_t device) {
  const SfpRegisters& r = sfp_registers(d);
  const uint16_t t = sfp_target(d, port);
  bool ok = d.WriteReg(t, r.device_address, device);
  ok &= d.WriteReg(t, r.register_address, reg);
  d.ModuleStatus = ok ? 1 : 0;
  return ok;
}

// The word of an XFP line register, or kXfpLineFailed when the read failed: the word
// is then the previous reply's, and on these active-low lines 0 would read as "a module is
// present" or "no fault". kXfpLineFailed has every bit set, so a caller that tests a bit
// reads "absent", "loss of signal", "fault". `keep_status`: the read's success becomes
// ModuleStatus.
int xfp_line(DODodi_VAZ& d, uint16_t address, bool keep_status) {
  uint16_t word = 0;
  const bool ok = d.ReadReg(0, address, &word);
  if (keep_status) d.ModuleStatus = ok ? 1 : 0;
  return ok ? word : kXfpLineFailed;
}

}  // namespace

int DODodi_VAZ::SFP_ReadSlaveAddress(int* address, int port) {
  uint16_t word = 0;
  const bool ok = ReadReg(sfp_target(*this, port), sfp_registers(*this).device_address, &word);
  *address = word;
  ModuleStatus = ok ? 1 : 0;
  return ModuleStatus;
}

bool DODodi_VAZ::SFP_SetSlaveAddress(uint16_t address, int port) {
  return status_write(*this, sfp_target(*this, port), sfp_registers(*this).device_address,
                      address);
}

int DODodi_VAZ::SFP_SetRegister(int port, uint16_t reg, uint16_t device, uint16_t value) {
  bool ok = sfp_select(*this, port, reg, device);
  ok &= WriteReg(sfp_target(*this, port), sfp_registers(*this).data, value);
  ModuleStatus = ok ? 1 : 0;
  return ModuleStatus;
}

int DODodi_VAZ::SFP_GetRegister(int port, uint16_t reg, uint16_t device, uint16_t* value) {
  bool ok = sfp_select(*this, port, reg, device);
  ok &= ReadReg(sfp_target(*this, port), sfp_registers(*this).data, value);
  ModuleStatus = ok ? 1 : 0;
  return ModuleStatus;
}

bool DODodi_VAZ::SFP_TXFaultStatus(int port) {
  return line_state(*this, sfp_target(*this, port), sfp_registers(*this).tx_fault, nonzero);
}

bool DODodi_VAZ::SFP_RXLOSStatus(int port) {
  return line_state(*this, sfp_target(*this, port), sfp_registers(*this).rx_los, nonzero);
}

bool DODodi_VAZ::SFP_TXDisable(uint16_t value, int port) {
  return status_write(*this, sfp_target(*this, port), sfp_registers(*this).tx_disable, value);
}

bool DODodi_VAZ::SFP_TXDisableStatus(int port) {
  return line_state(*this, sfp_target(*this, port), sfp_registers(*this).tx_disable, not_one);
}

bool DODodi_VAZ::SFP_ModulePresent(int port) {
  return line_state(*this, sfp_target(*this, port), sfp_registers(*this).present, not_one);
}

bool DODodi_VAZ::SFP_RS0RateSelect(uint16_t value, int port) {
  return status_write(*this, sfp_target(*this, port), sfp_registers(*this).rs0, value);
}

bool DODodi_VAZ::SFP_RS0RateStatus(int port) {
  return line_state(*this, static_cast<uint16_t>(port), sfp_registers(*this).rs0, nonzero);
}

bool DODodi_VAZ::SFP_RS1RateSelect(uint16_t value, int port) {
  return status_write(*this, sfp_target(*this, port), sfp_registers(*this).rs1, value);
}

bool DODodi_VAZ::SFP_RS1RateStatus(int port) {
  return line_state(*this, static_cast<uint16_t>(port), sfp_registers(*this).rs1, nonzero);
}

int DODodi_VAZ::SFP_GetTemperature(double* out) {
  ModuleStatus = 0;
  if (!board().single_sfp_cage) return 0;
  uint16_t word = 0;
  const bool ok = ReadReg(0, kSingleCageTemperature, &word);
  *out = word / 256.0;
  ModuleStatus = ok ? 1 : 0;
  return ModuleStatus;
}

bool DODodi_VAZ::SFP_GetVoltSens(double* out) {
  ModuleStatus = 0;
  if (!board().single_sfp_cage) return false;
  uint16_t word = 0;
  const bool ok = ReadReg(0, kSingleCageVoltSense, &word);
  *out = static_cast<double>(word >> 8);
  ModuleStatus = ok ? 1 : 0;
  return ok;
}

int DODodi_VAZ::SFP_GetCurrentSens(double* out, int port) {
  uint16_t word = 0;
  const bool ok = ReadReg(static_cast<uint16_t>(port), sfp_registers(*this).current_sense, &word);
  *out = static_cast<double>(word >> 8);
  ModuleStatus = ok ? 1 : 0;
  return ModuleStatus;
}

int DODodi_VAZ::XFP_SetRegister(uint16_t reg, uint16_t value) {
  bool ok = WriteReg(0, xfp::kAddress, reg);
  ok &= WriteReg(0, xfp::kData, value);
  ModuleStatus = ok ? 1 : 0;
  return ModuleStatus;
}

int DODodi_VAZ::XFP_GetRegister(uint16_t reg, uint16_t* value) {
  bool ok = WriteReg(0, xfp::kAddress, reg);
  ok &= ReadReg(0, xfp::kData, value);
  ModuleStatus = ok ? 1 : 0;
  return ModuleStatus;
}

int DODodi_VAZ::XFP_Interrupt() { return xfp_line(*this, xfp::kInterrupt, false); }

int DODodi_VAZ::XFP_RXLOSStatus() { return xfp_line(*this, xfp::kRxLos, true); }

int DODodi_VAZ::XFP_TXFaultStatus() { return xfp_line(*this, xfp::kTxFault, true); }

int DODodi_VAZ::XFP_ModulePresent() { return xfp_line(*this, xfp::kPresent, true); }

bool DODodi_VAZ::XFP_TXDisable(uint16_t value) {
  return status_write(*this, 0, xfp::kTxDisable, value);
}

int DODodi_VAZ::XFP_ModuleSelection(uint16_t value) {
  return status_write(*this, 0, xfp::kSelect, value) ? 1 : 0;
}

int DODodi_VAZ::XFP_PowerDown(uint16_t value) {
  return status_write(*this, 0, xfp::kPowerDown, value) ? 1 : 0;
}

bool DODodi_VAZ::XFP_GetVoltSens(uint16_t value, double rail) {
  if (rail == 1.8) return status_write(*this, 0, xfp::kRail1V8, value);
  if (rail == 5.0) return status_write(*this, 0, xfp::kRail5V, value);
  return ModuleStatus != 0;
}

}  // namespace bertkit
