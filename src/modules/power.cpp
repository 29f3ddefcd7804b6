// Module supplies: switching, voltage setting and readings per supply, and the noise tone
// and filtering capacitor of the board.
//
// Each supply is one register target; the noise generator and the capacitor are registers
// of target 0. Every operation leaves its result in ModuleStatus.
#include "device/device.h"
#include "device/registers.h"

namespace bertkit {
namespace {

using namespace reg::power;


constexpr double kLowestVolts = 3.1;
constexpr double kHighestVolts = 3.6;
constexpr int kChannelsPerSupply = 4;

uint16_t target_of(int supply) { return static_cast<uint16_t>(supply); }

}  // namespace

bool DODodi_VAZ::Power_SetEnabled(int supply, uint8_t enable) {
  ModuleStatus = WriteReg(target_of(supply), kOutputDisable, enable == 0 ? 1 : 0) ? 1 : 0;
  return ModuleStatus != 0;
}

int DODodi_VAZ::Power_GetEnabled(int supply, uint8_t* out) {
  uint16_t word = 0;
  ModuleStatus = ReadReg(target_of(supply), kDisabledState, &word) ? 1 : 0;
  *out = word == 0 ? 1 : 0;
  return ModuleStatus;
}

bool DODodi_VAZ::Power_SetSource(uint8_t source) {
  bool all = true;
  const int supplies = ChannelCount / kChannelsPerSupply;
  for (int i = 0; i < supplies; ++i) all &= Power_SetEnabled(i, source == 0 ? 1 : 0);
  // The module status is this operation's result, not that of the last supply switched.
  ModuleStatus = all ? 1 : 0;
  return all;
}

bool DODodi_VAZ::Power_SetVoltage(int supply, double volts) {
  ModuleStatus = 0;
  // Written so that NaN is refused as well: it is neither inside nor outside the range.
  if (!(volts >= kLowestVolts && volts <= kHighestVolts)) return false;
  const auto code = static_cast<uint16_t>(static_cast<int>(volts * 100.0));
  ModuleStatus = WriteReg(target_of(supply), kVoltageSetting, code) ? 1 : 0;
  return ModuleStatus != 0;
}

int DODodi_VAZ::Power_ReadCurrent(int supply, double* out) {
  uint16_t word = 0;
  ModuleStatus = ReadReg(target_of(supply), kCurrentReading, &word) ? 1 : 0;
  *out = word / 256.0;
  return ModuleStatus;
}

int DODodi_VAZ::Power_ReadVoltage(int supply, double* out, double* out_tx, double* out_rx) {
  uint16_t word = 0;
  const bool v = ReadReg(target_of(supply), kVoltageReading, &word);
  *out = word / 256.0;
  const bool tx = QSFP_Get_VCCTX(supply, out_tx) != 0;
  const bool rx = QSFP_Get_VCCRX(supply, out_rx) != 0;
  ModuleStatus = v && tx && rx ? 1 : 0;
  return ModuleStatus;
}

int DODodi_VAZ::Power_SetNoiseFrequency_Amplitude(double frequency, uint8_t amplitude) {
  // A frequency with no 64-bit integer value (NaN, infinite, beyond +-2^63) has no
  // register code: refused without traffic.
  constexpr double kInt64Bound = 9223372036854775808.0;  // 2^63
  if (!(frequency >= -kInt64Bound && frequency < kInt64Bound)) {
    ModuleStatus = 0;
    return 0;
  }
  const auto f = static_cast<uint64_t>(static_cast<int64_t>(frequency));
  const bool high = WriteReg(0, kNoiseFrequencyHigh, static_cast<uint16_t>((f >> 16) & 0xFFFF));
  const bool low = WriteReg(0, kNoiseFrequencyLow, static_cast<uint16_t>(f & 0xFFFF));
  const bool amp = WriteReg(0, kNoiseAmplitude, amplitude);
  ModuleStatus = high && low && amp ? 1 : 0;
  return ModuleStatus;
}

bool DODodi_VAZ::Power_EnableNoiseFilteringCapacitor(uint8_t enable) {
  ModuleStatus = WriteReg(0, kCapacitorDisable, enable == 1 ? 0 : 1) ? 1 : 0;
  return ModuleStatus != 0;
}

}  // namespace bertkit
