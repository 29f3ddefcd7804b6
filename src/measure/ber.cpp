// BER counting: the gate, free-running and gated counters, FEC groups, pattern lock, the
// detector's sampling point, and the fast-diamond eye probe that tells a signal is there.
#include <cmath>
#include <limits>

#include "device/channel_rule.h"
#include "device/codes_per_ui.h"
#include "device/conversions.h"
#include "device/registers.h"

namespace bertkit {
namespace {

using namespace reg::measure;



// Register 0x302 commands (in the target field).
constexpr uint16_t kEnable = 1, kDisable = 2, kClear = 3;
constexpr uint16_t kClearAllSelector = 20;

constexpr double kBitsPerGateUnit = 25000.0;


// Truncation to an unsigned 64-bit count: values at or above 2^63 lose 2^63 and get the
// top bit; a value that is not a number or does not fit gives 0x8000000000000000.
uint64_t trunc_u64(double x) {
  constexpr double k2p63 = 9223372036854775808.0;
  constexpr uint64_t kTop = uint64_t{1} << 63;
  auto to_i64 = [](double v) -> uint64_t {
    // The range test comes first because converting an out-of-range double to int64_t is
    // undefined. NaN fails the comparison and gives kTop, while a negative such as -1.5 becomes -1
    // and wraps to all ones.
    if (!(v > -9223372036854775809.0 && v < 9223372036854775808.0)) return kTop;
    return static_cast<uint64_t>(static_cast<int64_t>(v));
  };
  // 2^63 + 2048 leaves 2048, and kTop puts the 2^63 back. From 2^64 on the remainder is itself out
  // of range, so the result is kTop alone.
  if (x >= k2p63) return to_i64(x - k2p63) | kTop;
  return to_i64(x);
}

// A quotient reported as a BER: above 1 is 1; 0/0 stays not a number.
double clamp_ber(double q) { return q > 1.0 ? 1.0 : q; }

}  // namespace

// The calibrated step comes from the calibration record's per-channel steps or its eye
// polynomial of the line rate. This device holds no calibration record,
// so no calibrated step is known and the operations that need one report failure.
int DODodi_VAZ::SetBERCounter(uint32_t gate) {
  // Stored before the writes, so later BER divisors use this gate whatever the device answers;
  // BerGateSet lets GetBathTub skip sending it again.
  Ber.BerGateCount = gate;
  BerGateSet = true;
  // The gate travels as two 16-bit halves to targets 0 and 4: 100000 is 0x186A0, so high is 1 and
  // low is 34464. Only the last write sets the return value, so DoInstantBER wraps the call in an
  // ExchangeWatch.
  const auto high = static_cast<uint16_t>(gate >> 16);
  const auto low = static_cast<uint16_t>(gate & 0xFFFF);
  WriteReg(0, kGateHigh, high);
  WriteReg(0, kGateLow, low);
  WriteReg(4, kGateHigh, high);
  return WriteReg(4, kGateLow, low) ? 1 : 0;
}

int DODodi_VAZ::RealTimeBEREnable(int mode) {
  if (board().per_target_realtime) {
    bool ok = true;
    for (int t = 0; t < ChannelCount; ++t)
      ok &= WriteReg(static_cast<uint16_t>(t), kControl, static_cast<uint16_t>(mode));
    return ok ? 1 : 0;
  }
  bool ok = true;
  int command = mode;
  if (mode == 0) {
    command = kDisable;
  } else if (mode == 1) {
    // Clear goes out before enable, so that the run starts from cleared counters; no other mode
    // sends a clear.
    ok = WriteReg(kClear, kControl, kClearAllSelector);
    command = kEnable;
  }
  if (board().shared_line_rate) {
    ok &= WriteReg(static_cast<uint16_t>(command), kControl, kClearAllSelector);
  } else {
    // Here the command is the data instead of the target: one target in four is addressed, 0, 4, 8
    // and so on.
    for (int t = 0; t < ChannelCount; t += 4)
      ok &= WriteReg(static_cast<uint16_t>(t), kControl, static_cast<uint16_t>(command));
  }
  return ok ? 1 : 0;
}

namespace {
// Channels 0..16 map to selectors 4..20 and 17..20 stand for themselves: 3 gives 7, 18 stays 18. A
// channel of -1 wraps to 65535 and so ends at 20.
uint16_t channel_selector(int channel) {
  const auto c = static_cast<uint16_t>(channel);
  if (c <= 16) return static_cast<uint16_t>(c + 4);
  if (c <= 20) return c;
  return 20;
}
}  // namespace

namespace {
// One selector's free-running counters: mode 0 disables, 1 clears (target 3) and enables,
// any other mode is sent as the command.
int selector_command(DODodi_VAZ& d, uint16_t selector, int mode) {
  bool ok = true;
  int command = mode;
  if (mode == 0) {
    command = kDisable;
  } else if (mode == 1) {
    ok = d.WriteReg(kClear, kControl, selector);
    command = kEnable;
  }
  ok &= d.WriteReg(static_cast<uint16_t>(command), kControl, selector);
  return ok ? 1 : 0;
}
}  // namespace

int DODodi_VAZ::RealTimeBEREnableByChannel(int channel, int mode) {
  return selector_command(*this, channel_selector(channel), mode);
}

int DODodi_VAZ::RealTimeBEREnableByQSFP(int module, int mode) {
  if (board().qsfp_module2_as_1 && module == 2) module = 1;
  return selector_command(*this, static_cast<uint16_t>(module), mode);
}

int DODodi_VAZ::BERClearErrorCounters(int channel) {
  const int selector = channel <= 16 ? channel + 4 : (channel < 20 ? channel : 20);
  return WriteReg(kClear, kControl, static_cast<uint16_t>(selector)) ? 1 : 0;
}

int DODodi_VAZ::ReadRealTimeBER(uint64_t counts[], int times[]) {
  if (board().realtime_revision_query) {
    int revision = 0;
    Check61K_CleanJitRevision(&revision);
  }
  // Counts and times are data: 1 only when every counter read went through.
  ExchangeWatch watch(Hw);
  for (int i = 0; i < ChannelCount; ++i) {
    const auto t = static_cast<uint16_t>(i);
    uint16_t a0 = 0, a1 = 0, a2 = 0, a3 = 0, b0 = 0, b1 = 0;
    ReadReg(t, kCounterA0, &a0);
    ReadReg(t, kCounterA1, &a1);
    ReadReg(t, kCounterA2, &a2);
    // Without the wide counter a3 stays 0 and the count has 48 bits instead of 64.
    if (board().wide_error_counter) ReadReg(t, kCounterA3, &a3);
    Ber.LastRealTimeCount = (static_cast<uint64_t>(a3) << 48) | (static_cast<uint64_t>(a2) << 32) |
                        (static_cast<uint64_t>(a1) << 16) | a0;
    counts[i] = Ber.LastRealTimeCount;
    ReadReg(t, kCounterB0, &b0);
    ReadReg(t, kCounterB1, &b1);
    Ber.LastRealTimeMs = (static_cast<uint32_t>(b1) << 16) | b0;
    times[i] = static_cast<int>(Ber.LastRealTimeMs);
  }
  return watch.all_ok() ? 1 : 0;
}

int DODodi_VAZ::ReadRealTimeBERDetailed(uint64_t errors[], uint32_t seconds[], uint64_t bits[],
                                        uint64_t good_bits[], double ber[]) {
  bool ok = true;
  for (int i = 0; i < ChannelCount; ++i) {
    const auto t = static_cast<uint16_t>(i);
    uint16_t a0 = 0, a1 = 0, a2 = 0, b0 = 0, b1 = 0;
    ok &= ReadReg(t, kCounterA0, &a0);
    ok &= ReadReg(t, kCounterA1, &a1);
    ok &= ReadReg(t, kCounterA2, &a2);
    const uint64_t e = (static_cast<uint64_t>(a2) << 32) | (static_cast<uint64_t>(a1) << 16) | a0;
    errors[i] = e;
    Ber.LastRealTimeCount = e;
    ok &= ReadReg(t, kCounterB0, &b0);
    ok &= ReadReg(t, kCounterB1, &b1);
    Ber.LastRealTimeMs = (static_cast<uint32_t>(b1) << 16) | b0;
    // Whole seconds only: 1999 ms counts as 1. Below one second bits, good_bits and ber keep what
    // the caller put there, so they need a value before the call.
    seconds[i] = Ber.LastRealTimeMs / 1000;
    if (seconds[i] != 0) {
      const double rate = ChannelLineRate[static_cast<std::size_t>(i)];
      // The line rate is in Gb/s: 10 over 2 s gives 2e10 bits, and 20 errors then make a BER of
      // 1e-9.
      const uint64_t n = trunc_u64(rate * 1e9 * static_cast<double>(seconds[i]));
      bits[i] = n;
      good_bits[i] = n - e;
      ber[i] = static_cast<double>(e) / static_cast<double>(n);
    }
  }
  return ok ? 1 : 0;
}

int DODodi_VAZ::ReadRealTimeBER_FEC(uint64_t counts_a[], uint64_t counts_b[], int times[]) {
  bool ok = true;
  auto counter_a = [&](uint16_t t) {
    uint16_t w0 = 0, w1 = 0, w2 = 0;
    ok &= ReadReg(t, kCounterA0, &w0);
    ok &= ReadReg(t, kCounterA1, &w1);
    ok &= ReadReg(t, kCounterA2, &w2);
    Ber.LastRealTimeCount =
        (static_cast<uint64_t>(w2) << 32) | (static_cast<uint64_t>(w1) << 16) | w0;
    return Ber.LastRealTimeCount;
  };
  const int groups = board().fec_groups;
  // Group g takes its counts from targets 4g+2 and 4g+1 but its time from target g: group 1 reads
  // 6, 5 and 1. LastRealTimeCount is left holding the counts_b value of the last group.
  for (int g = 0; g < groups; ++g) {
    counts_a[g] = counter_a(static_cast<uint16_t>(4 * g + 2));
    counts_b[g] = counter_a(static_cast<uint16_t>(4 * g + 1));
    uint16_t b0 = 0, b1 = 0;
    ok &= ReadReg(static_cast<uint16_t>(g), kCounterB0, &b0);
    ok &= ReadReg(static_cast<uint16_t>(g), kCounterB1, &b1);
    Ber.LastRealTimeMs = (static_cast<uint32_t>(b1) << 16) | b0;
    times[g] = static_cast<int>(Ber.LastRealTimeMs);
  }
  return ok ? 1 : 0;
}

int DODodi_VAZ::DoInstantBER(double ber[], int counts[]) {
  // The BER rests on the gate and on every counter read, not on the last read alone.
  ExchangeWatch watch(Hw);
  SetBERCounter(Ber.BerGateCount);
  auto read = [this](uint16_t t, uint16_t address) {
    uint16_t v = 0;
    // Overwritten by each read, so it ends as the status of the last one; the watch check before
    // the return covers the earlier exchanges.
    LastStatus = ReadReg(t, address, &v) ? 1 : 0;
    return static_cast<uint32_t>(v);
  };
  if (board().per_channel_gate) {
    for (int i = 0; i < ChannelCount; ++i) {
      const auto t = static_cast<uint16_t>(i);
      WriteReg(t, kControl, 0);
      const uint32_t w0 = read(t, kCounterA0), w1 = read(t, kCounterA1);
      read(t, kCounterA2);
      const uint32_t e0 = read(t, kCounterB0), e1 = read(t, kCounterB1);
      const uint32_t words = (w1 << 16) | w0;
      const uint32_t errors = (e1 << 16) | e0;
      // Words are 64 bits each: 64 errors in 1000000 words give 1e-6. No words and no errors give
      // 0/0, which clamp_ber passes on as not a number.
      ber[i] = clamp_ber(static_cast<double>(errors) / (static_cast<double>(words) * 64.0));
      // On these boards counts receives the compared words, in the other branch the errors; it may
      // be null.
      if (counts != nullptr) counts[i] = static_cast<int>(words);
    }
  } else {
    // One control write to target 0 serves all channels, and the bits come from the gate: at 1000,
    // 25 errors give 1e-6.
    WriteReg(0, kControl, 0);
    const double gate_bits = static_cast<double>(Ber.BerGateCount) * kBitsPerGateUnit;
    for (int i = 0; i < ChannelCount; ++i) {
      const auto t = static_cast<uint16_t>(i);
      const uint32_t e0 = read(t, kCounterA0), e1 = read(t, kCounterA1);
      read(t, kCounterA2);
      const uint32_t errors = (e1 << 16) | e0;
      ber[i] = clamp_ber(static_cast<double>(errors) / gate_bits);
      if (counts != nullptr) counts[i] = static_cast<int>(errors);
    }
  }
  if (!watch.all_ok()) LastStatus = 0;
  return LastStatus;
}

int DODodi_VAZ::PRBSVerfication(int channel) {
  const int t = detector_target(*this, channel);
  if (t < 0) return 0;
  uint16_t discarded = 0, lock = 0;
  ReadReg(static_cast<uint16_t>(t), kLockStatus0, &discarded);
  LastStatus = ReadReg(static_cast<uint16_t>(t), kLockStatus1, &lock) ? 1 : 0;
  // Nonzero means locked. A read without an answer also gives 0, so the bathtub scans hold an
  // ExchangeWatch around this call to tell the two apart.
  return LastStatus == 1 ? lock : 0;
}

int DODodi_VAZ::FastDiamond(int channel, double* width, double* height) {
  const bool calibrated = board().calibrated_step;
  const int t = calibrated ? detector_target(*this, channel) : (in_targets(channel) ? channel : -1);
  if (t < 0) return 0;
  double step = VerticalStepMv;
  if (calibrated) {
    if (!CalibratedVerticalStep(t, &step)) return 0;
    if (board().halved_vertical_step) step *= 0.5;
  }
  const double codes_per_ui = calibrated ? kCalibratedStepCodesPerUi : kStandardCodesPerUi;
  const auto u = static_cast<uint16_t>(t);
  ExchangeWatch watch(Hw);
  WriteReg(u, kFastEye, 0);
  uint16_t v = 0;
  ReadReg(u, kFastEye, &v);
  // The high byte is the height in vertical steps, the low byte the width in phase codes: 0x2010
  // is 32 steps and 16 codes. One UI lasts 1000/rate ps, 100 ps at 10 Gb/s. Both outputs are
  // written even when an exchange failed.
  const double rate = ChannelLineRate[static_cast<std::size_t>(t)];
  *height = (v >> 8) * step;
  *width = (v & 0xFF) / codes_per_ui / (rate / 1000.0);
  return watch.all_ok() ? 1 : 0;  // an opening from a failed probe is not the channel's
}

int DODodi_VAZ::SignalPresent_noLOS(int channel) {
  double width = 0.0, height = 0.0;
  if (FastDiamond(channel, &width, &height) == 0) return 0;
  // The height in whole millivolts; a failed probe gives 0 as well, just like a closed eye.
  return TruncIndefinite(height);
}

int DODodi_VAZ::ChangeBERPhase(int channel, int phase, int offset) {
  const int t = detector_target(*this, channel);
  if (t < 0) return 0;
  // The status items take eight bits of the phase, the register seven: phase 130 with offset 5 is
  // recorded as 130 and written as 0x0502. An offset of -3 goes out as 0xFD. Only the register
  // write decides the return value.
  const auto p = static_cast<uint16_t>(phase & 0xFF);
  const auto o = static_cast<uint16_t>(offset & 0xFF);
  WriteStatusToEEProm(t, kItemPhase, p);
  WriteStatusToEEProm(t, kItemOffset, o);
  return WriteReg(static_cast<uint16_t>(t), kSamplingPoint,
                  static_cast<uint16_t>((o << 8) | (p & 0x7F)))
             ? 1
             : 0;
}

int DODodi_VAZ::ChangeBERPhaseAndOffset_pS_mV(int channel, double picoseconds, double millivolts) {
  int phase = 0, offset = 0;
  if (board().calibrated_step) {
    const int t = detector_target(*this, channel);
    double step = 0.0;
    if (t < 0 || !CalibratedVerticalStep(t, &step)) return 0;
    // Picoseconds times Gb/s over 1000 is the fraction of a UI: 50 ps at 10 Gb/s is 0.5, or code
    // 32 of 64.
    phase = TruncIndefinite(picoseconds * ChannelLineRate[static_cast<std::size_t>(t)] * 64.0 / 1000.0);
    offset = TruncIndefinite(millivolts / step);
  } else {
    if (channel < 0 || channel >= kTargets) return 0;
    phase = TruncIndefinite(picoseconds * ChannelLineRate[static_cast<std::size_t>(channel)] * kStandardCodesPerUi /
                       1000.0);
    offset = TruncIndefinite(millivolts / VerticalStepMv);
  }
  // Passes the original channel, because ChangeBERPhase applies detector_target itself and a
  // mapped target would be mapped twice.
  return ChangeBERPhase(channel, phase & 0xFF, offset & 0xFF);
}

double DODodi_VAZ::GetPhaseShiftValue(int channel) const {
  if (channel < 0 || channel >= kChannelSlots) return 0.0;
  return Ber.PhaseShiftValue[static_cast<std::size_t>(channel)];
}

}  // namespace bertkit
