// Receiver settings and skew: DFE, CDR loop bandwidth, the equaliser chip's registers,
// phase skew and the skew conversion.
#include <cmath>

#include "device/channel_rule.h"
#include "device/device.h"
#include "device/registers.h"
#include "signal/codes.h"

namespace bertkit {
namespace {

using namespace reg::receiver;


int mapped(const DODodi_VAZ& d, int channel) { return pattern_target(d, channel, false, true); }
bool valid_group(int g) { return g >= 0 && g < kTargets / 4; }

}  // namespace

int DODodi_VAZ::DFEEnable(int channel, int value) {
  const int t = mapped(*this, channel);
  if (t < 0) return 0;
  if (value == 0) WriteStatusToEEProm(t, kItemDfe, 15);  // the value a restore brings back
  const auto target = static_cast<uint16_t>(redirect_rule(*this, mirror_rule(*this, t)));
  WriteReg(target, kDfeEnable, 1);
  return WriteReg(target, kDfeEnable, static_cast<uint16_t>(value)) ? 1 : 0;
}

int DODodi_VAZ::DFESetValue(int channel, int value) {
  const int t = mapped(*this, channel);
  if (t < 0) return 0;
  WriteStatusToEEProm(t, kItemDfe, value);
  const auto target = static_cast<uint16_t>(mirror_rule(*this, t));
  return WriteReg(target, kDfeValue, static_cast<uint16_t>(value)) ? 1 : 0;
}

int DODodi_VAZ::CDR_SetLBW(int group, int bandwidth) {
  if (!valid_group(group)) return 0;
  const auto b = static_cast<uint16_t>(bandwidth);
  const uint16_t v = b > 31 ? 31 : b;
  bool ok = true;
  for (int k = 0; k < 4; ++k) ok &= WriteReg(static_cast<uint16_t>(4 * group + k), kCdrBandwidth, v);
  return ok ? 1 : 0;
}

// Reads the group's bandwidth back into *value (register 545 of its first target).
int DODodi_VAZ::CDR_GetLBW(int group, int* value) {
  if (!valid_group(group)) return 0;
  uint16_t w = 0;
  if (!ReadReg(static_cast<uint16_t>(4 * group), kCdrBandwidth, &w)) return 0;
  *value = w;
  return 1;
}

// 1 when both the address and the data write succeeded.
int DODodi_VAZ::WriteEqualizerRegister(int target, int reg, int value) {
  if (!in_targets(target)) return 0;
  const auto t = static_cast<uint16_t>(target);
  const bool a = WriteReg(t, kEqAddress, static_cast<uint16_t>(reg));
  const bool b = WriteReg(t, kEqData, static_cast<uint16_t>(value));
  return a && b ? 1 : 0;
}

// 1 when the address write and the data read succeeded; *value is then the register.
int DODodi_VAZ::ReadEqualizerRegister(int target, int reg, int* value) {
  if (!in_targets(target)) return 0;
  const auto t = static_cast<uint16_t>(target);
  uint16_t w = 0;
  const bool a = WriteReg(t, kEqAddress, static_cast<uint16_t>(reg));
  const bool b = ReadReg(t, kEqData, &w);
  if (!(a && b)) return 0;
  *value = w;
  return 1;
}

int DODodi_VAZ::PhaseSkew(int channel, double skew) {
  if (!std::isfinite(skew)) return 0;
  const int t = mapped(*this, channel);
  if (t < 0) return 0;
  WriteStatusToEEProm(t, kItemSkew, skew);
  const auto target = static_cast<uint16_t>(redirect_rule(*this, t));
  return WriteReg(target, kPhaseSkew, codes::signed16(skew)) ? 1 : 0;
}

// A channel with no line rate (or a value that is not a number) converts to 0 with no
// traffic: the unit interval would be infinite.
double DODodi_VAZ::SkewCalibration(int channel, int direction, double value) {
  if (!std::isfinite(value) || !in_targets(channel)) return 0.0;
  const int t = redirect_rule(*this, channel);
  const double rate = ChannelLineRate[static_cast<std::size_t>(t)];
  if (!(rate > 0.0) || !std::isfinite(rate)) return 0.0;
  const double ui = 1000.0 / rate;
  int revision = 0;
  Check61M_EQLHVRevision(&revision);
  const int group = !board().eql_hv_61m_family() ? 1 : (revision == 1 ? 3 : 2);
  const bool high = rate >= 18.0;
  if (direction != 0) return cal::SkewPolynomial(Calibration.SkewPoly, group, true, high, value * ui);
  return cal::SkewPolynomial(Calibration.SkewPoly, group, false, high, value) / ui;
}

double DODodi_VAZ::GetSkewOptimizedValue() {
  const bool jit12 = board().jitter_family() && Revisions.JitRevision == 12;
  return jit12 ? 0.22 : 0.65;
}

}  // namespace bertkit
