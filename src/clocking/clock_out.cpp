// Clock outputs of every board family, the VCO and its tuning, the equaliser's CTLE
// words, and the per-rate divider calibration kept in board memory.
//
// Status item 2 of channel 0 holds the clock-output selection so that the restore can
// re-apply it. Target arguments outside the 16 targets fail with no traffic.
#include <cmath>
#include <cstring>

#include "clocking/line_rate.h"
#include "device/channel_rule.h"
#include "device/codes_per_ui.h"
#include "device/device.h"
#include "device/registers.h"
#include "link/timing.h"

namespace bertkit {
namespace {

using namespace reg::clocking;
using namespace reg::window;

// Status item 2 of channel 0: the clock-output selection the restore applies again.
int ClockOutItem(DODodi_VAZ& d, int value) { return d.LineRateItem(0, kItemClockOut, value); }

// The clock-output status word (high × 32 + (mid × 4 mod 32) + (low mod 4)) mod 256, in
// 64-bit arithmetic: any int the caller passes gives the same word as the instrument's
// 32-bit sum where that does not overflow, and no overflow where it would.
int clock_out_word(int64_t high, int64_t mid, int64_t low) {
  return static_cast<int>((high * 32 + (mid * 4 % 32) + (low % 4)) % 256);
}

uint16_t high16(int32_t w) { return static_cast<uint16_t>(static_cast<uint32_t>(w) >> 16); }
uint16_t low16(int32_t w) { return static_cast<uint16_t>(static_cast<uint32_t>(w) & 0xFFFF); }

// Board-memory address of the divider calibration record of a channel (or type) and rate;
// only 10.3125 and 25.78125 Gbit/s have records.
uint32_t calibration_address(int channel, double rate, int serial_format) {
  uint32_t base = 272;
  switch (channel) {
    case 0: base = serial_format == 1 ? 272 : 256; break;
    case 1: base = 336; break;
    case 2: base = 512; break;
    case 3: base = 592; break;
    default: break;
  }
  return rate == 25.78125 ? base + 8 : base;
}

bool calibrated_rate(double r) { return r == 10.3125 || r == 25.78125; }

int default_divider_5853(double r) {
  if (r <= 3) return 16;
  if (r <= 5) return 32;
  if (r <= 15) return 66;
  return 100;  // the rule's last band also above 32 Gbit/s
}

}  // namespace

int DODodi_VAZ::ClockOut(int a, int b) {
  const bool eight_evb = board().eight_channels == EightChannels::kEvbRevision2 && Revisions.EvbRevision == 2 &&
                         ChannelCount == 8;
  // a comes from the caller or from a stored item (restore): beyond 15 it is no target
  // either way, and a x 4 + b is worked out as the double it is stored as, never
  // overflowing an int.
  const int target = eight_evb && a <= 15 ? a + 4 : a;
  if (b >= 1 && !in_targets(target)) return 0;
  for (int k = 0; k < 4; ++k) LineRateItem(k, kItemClockOut, 4.0 * a + b);
  if (b < 1)
    LineRateWrite(board().clock_out_on_target0 ? 0 : 1, kClockInput, 0);
  else
    LineRateWrite(static_cast<uint16_t>(target), kClockOutDivider, b == 1 ? 8 : 16);
  return 1;
}

int DODodi_VAZ::ClockOut8w(int a, int s) {
  ClockOutItem(*this, a);
  // The result says whether the clock input was selected (not what an earlier call left).
  LineRateWrite(0, kClockInput, s == 0 ? 1 : 2);
  struct Words {
    uint64_t first, second;
  };
  static constexpr Words kPeriods[] = {{0xAAAAAAAAAAull, 0xAAAAAAAAAAull},
                                       {0xCCCCCCCCCCull, 0xCCCCCCCCCCull},
                                       {0xF0F0F0F0F0ull, 0xF0F0F0F0F0ull},
                                       {0x00FF00FF00ull, 0xFF00FF00FFull}};
  if (s >= 1 && s <= 4) {
    const Words& w = kPeriods[s - 1];
    LastStatus = SetTxUserPattern61M(2, w.first, w.second);
  }
  return LastStatus;
}

int DODodi_VAZ::ClockOut61M(int t) {
  if (t < 0 || t > 3) return 0;  // no output of that number: nothing is written
  const bool ok = LineRateWrite(0, kClockInput, static_cast<uint16_t>(2 * t + 1));
  ClockOutItem(*this, t);
  return ok ? 1 : 0;
}

int DODodi_VAZ::ClockOut5853(int t, int s) {
  if (t < 0 || t > 3) return 0;  // no output of that number: nothing is written
  if (s == 0) {
    const bool ok = LineRateWrite(0, kClockInput, static_cast<uint16_t>(2 * t + 1));
    ClockOutItem(*this, t);
    return ok ? 1 : 0;
  }
  LineRateWrite(0, kClockInput, static_cast<uint16_t>(2 * t));
  ClockOutItem(*this, t);
  const auto target = static_cast<uint16_t>(5 + t);
  const int d = ReadAvogoDividerCalibration(t, ChannelLineRate[static_cast<std::size_t>(t)]);
  // Both paths repeat an unanswered divider write at most twice.
  DividerWriteWithRetry(target, d >= 1 && d <= 165 ? d : default_divider_5853(ChannelLineRate[static_cast<std::size_t>(t)]));
  struct Words {
    uint64_t first, second;
  };
  static constexpr Words kPeriods[] = {{0xFFFFFFFFFFull, 0},
                                       {0xFFFFF00000ull, 0xFFFFF00000ull},
                                       {0xFFC00FFC00ull, 0xFFC00FFC00ull},
                                       {0xF83E0F83E0ull, 0xF83E0F83E0ull}};
  const Words w = s >= 1 && s <= 4 ? kPeriods[s - 1] : Words{0, 0};
  SetTxUserPattern61M(5 + t, w.first, w.second);
  return 1;
}

int DODodi_VAZ::ClockOut61K(int t, int a, int b) {
  ClockOutItem(*this, clock_out_word(b, a, t));
  LineRateWrite(0, kClockInput, static_cast<uint16_t>(t));
  if (t == 2) {
    LineRateWrite(0, kClockWord0, static_cast<uint16_t>(a));
    LineRateWrite(2, kClockWord1, static_cast<uint16_t>(b));
  } else if (t == 3) {
    const uint16_t target = Revisions.CleanJitRevision == 1 ? 4 : 0;
    LineRateWrite(target, kClockInput, 2);
    LineRateWrite(target, kChipAddress, 45);
    uint16_t unused = 0;
    LastStatus = ReadReg(target, kChipData, &unused) ? 1 : 0;
    LineRateWrite(target, kChipData, 0x8000);
  }
  return 1;
}

int DODodi_VAZ::ClockOut5388(int a, int b, int c, int d) {
  if (!in_targets(b) || !in_targets(c)) return 0;
  ClockOutItem(*this, clock_out_word(d, c, a));
  LineRateWrite(static_cast<uint16_t>(c), kClockWord0, 0);
  bool last = LineRateWrite(static_cast<uint16_t>(b), kClockWord1, static_cast<uint16_t>(d));
  if (a == 0)
    last = LineRateWrite(0, kClockInput, 2);
  else if (a == 1)
    last = LineRateWrite(4, kClockInput, 2);
  else
    return 1;
  return last ? 1 : 0;
}

int DODodi_VAZ::ClockOut5413(int t, int a, int b) {
  if (!in_targets(a)) return 0;
  ClockOutItem(*this, clock_out_word(b, a, t));
  if (board().clock_mode_to_target0) LineRateWrite(0, kClockInput, static_cast<uint16_t>(t));
  LineRateWrite(static_cast<uint16_t>(a), kSecondaryClock, static_cast<uint16_t>(b));
  if (!board().clock_mode_inputs) return 1;
  static constexpr uint16_t kInput[] = {4, 7, 0, 2};
  if (t < 0 || t > 3) return 1;
  return LineRateWrite(static_cast<uint16_t>(t), kClockInput, kInput[t]) ? 1 : 0;
}

int DODodi_VAZ::ClockOut5891(int a) { return LineRateWrite(0, kClockInput, static_cast<uint16_t>(static_cast<unsigned>(a) + 4u)) ? 1 : 0; }

int DODodi_VAZ::ClockOutRHXrevB(int a, int b, int c) {
  if (!in_targets(a) || !in_targets(b)) return 0;
  ClockOutItem(*this, (a % 2) * 32 + (b % 4) * 8 + (c % 8));
  LineRateWrite(static_cast<uint16_t>(a), kClockControl, 0);
  return LineRateWrite(static_cast<uint16_t>(b), kClockInput, static_cast<uint16_t>(c)) ? 1 : 0;
}

int DODodi_VAZ::RateClock(int a) { return LineRateWrite(0, kClockInput, static_cast<uint16_t>(a)) ? 1 : 0; }

int DODodi_VAZ::TXClockOut_RateOverEight() {
  if (board().rate_over_eight_chip) {
    LineRateWrite(0, kChipAddress, 45);
    LineRateWrite(0, kChipData, 32769);
  } else {
    LineRateWrite(0, kClockInput, 1);
    LineRateWrite(0, kChipAddress, 60);
    LineRateWrite(0, kChipData, 18);
  }
  return 1;
}

int DODodi_VAZ::FPGA_Clk_Output_Divider(int target, int write, uint16_t* value) {
  if (!in_targets(target)) return 0;
  LastStatus = AccessBoardRegister(write != 0 ? 1 : 0, static_cast<uint16_t>(target), kFpgaClockDivider, value);
  return LastStatus;
}

int DODodi_VAZ::Tuning(int target, uint16_t mode) {
  if (!in_targets(target)) return 0;
  const auto t = static_cast<uint16_t>(target);
  LineRateWrite(t, kChipAddress, chip::kTuning);
  return LineRateWrite(t, kChipData, mode) ? 1 : 0;
}

int DODodi_VAZ::SetVCOFrequency(double f) {
  Enable_DisableFM(1);  // FM on before the VCO is set
  const int32_t w = TruncSaturating(f * 100000);
  if (board().jit_clock && Revisions.JitRevision == 12 && Revisions.JitRevisionMinor == 1) {
    bool any = LineRateWrite(0, kSecondaryClock, 1);
    any |= LineRateWrite(0, kVcoHigh, high16(w));
    any |= LineRateWrite(0, kVcoLow, low16(w));
    ClockOutputs.RegisterScratch = low16(w);
    pause_ms(100);
    any |= LineRateWrite(0, kVcoLock, low16(w));
    LineRate.HighRateFlag = ChannelLineRate[0] >= 20 ? 1 : 0;
    LineRateWrite(0, kRateBand, static_cast<uint16_t>(LineRate.HighRateFlag * 64));
    LineRateWrite(0, kDivider, 1);
    for (int k = 0; k < 8; ++k) {
      LineRateItem(k, kItemRate, ChannelLineRate[static_cast<std::size_t>(k)]);
      LineRateItem(k, kItemSource, 2);
    }
    SetPhaseSteps(0, 7, 0, kStandardCodesPerUi);
    SetClockSources(0, 7, 2);
    return any ? 1 : 0;
  }
  const double r = ChannelLineRate[0];
  const double c = r > 17.5 ? r / 80 : r > 9.3 ? r / 40 : r > 5.5 ? r / 26.666666666666668 : r / 13.333333333333334;
  const int32_t q = TruncSaturating(c * 1e9 * 0.5);
  bool any = LineRateWrite(0, kClockWord1, high16(q));
  any |= LineRateWrite(0, kClockWord0, low16(q));
  any |= LineRateWrite(0, kClockControl, 0);
  any |= LineRateWrite(0, kVcoHigh, high16(w));
  any |= LineRateWrite(0, kVcoLow, low16(w));
  ClockOutputs.RegisterScratch = low16(w);
  any |= LineRateWrite(0, kVcoControl, 8);
  any |= LineRateWrite(0, kDivider, 1);
  return any ? 1 : 0;
}

bool DODodi_VAZ::SetVCOFrequencyIn(double f) {
  const int32_t w = TruncSaturating(f);
  LineRateWrite(0, kVcoInHigh, high16(w));
  LineRateWrite(0, kVcoInLow, low16(w));
  return true;
}

int DODodi_VAZ::ReadVCOLock() { return LineRateWrite(0, kVcoLock, ClockOutputs.RegisterScratch) ? 1 : 0; }

int DODodi_VAZ::ReadAvogoDividerCalibration(int channel, double rate) {
  if (channel < 0) return 0;
  if (board().divider_calibration_in_memory && calibrated_rate(rate)) {
    uint32_t address = calibration_address(channel, rate, LineRate.SerialFormatFlag);
    uint8_t bytes[8] = {};
    bool ok = true;
    for (int i = 0; i < 8; ++i, ++address) {
      ok &= WriteReg(0, kWindowAddress, static_cast<uint16_t>(address));
      uint16_t w = 0;
      ok &= ReadReg(0, kWindowData, &w);
      bytes[i] = static_cast<uint8_t>(w & 0xFF);
      pause_ms(10);
    }
    LineRate.DividerCalibrationOk = ok ? 1 : 0;
    if (!ok) return 0;  // no record read: no divider (the callers then take the default)
    double v = 0;
    std::memcpy(&v, bytes, 8);
    return TruncSaturating(v);
  }
  if (!in_targets(channel)) return 0;
  const auto t = static_cast<uint16_t>(channel);
  LineRateWrite(t, kRateQuery, MbpsWord(rate));
  uint16_t divider = 0;
  LastStatus = ReadReg(t, kDividerAnswer, &divider) ? 1 : 0;
  return LastStatus != 0 ? divider : 0;
}

int DODodi_VAZ::SaveAvagoCalibrationSpecificRates(int type, double rate, double value) {
  if (!calibrated_rate(rate) || type < 0) return 0;
  if (type == 0 && LineRate.SerialFormatFlag != 1) WriteEEPROMAddress(rate == 25.78125 ? 264 : 256, value);
  LastStatus = WriteEEPROMAddress(calibration_address(type, rate, LineRate.SerialFormatFlag), value);
  return LastStatus;
}

int DODodi_VAZ::SetAvagoCTLEvalue(int target, double r) {
  if (!in_targets(target)) return 0;
  const auto t = static_cast<uint16_t>(target);
  bool last = false;
  auto word = [&](uint16_t w) {
    LineRateWrite(t, kChipAddress, chip::kCtle);
    last = LineRateWrite(t, kChipData, w);
  };
  for (uint16_t w : {0x2060, 0x218A, 0x2440}) word(w);
  if (r >= 1 && r <= 15) {
    word(0x220D);
    word(0x2310);
  } else if (r >= 16 && r <= 26) {
    word(0x2212);
    word(0x2310);
  } else if (r >= 27 && r <= 29) {
    word(0x2223);
    word(0x233B);
  } else if (r == 30) {
    word(0x221F);
    word(0x233C);
  }
  return last ? 1 : 0;
}

}  // namespace bertkit

namespace bertkit {

// Every FM calibration entry becomes the identity clamped to 12 bits (c1 = 1, limits 0 and
// 4095).
int DODodi_VAZ::ClockSource_LoadDefaultCalibration() {
  for (auto& e : Calibration.FmPoly) {
    e.poly = QuarticEntry{0, 0, 0, 1, 0};
    e.opt1 = 0;
    e.opt2 = 4095;
  }
  return 1;
}

// APIEnable_DisableFM (1) of the stress operations: the VCO is set with FM on.
}  // namespace bertkit
