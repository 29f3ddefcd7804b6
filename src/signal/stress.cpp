// Jitter and noise stress injection: switches, frequencies, raw and calibrated amplitudes,
// the stress calibrations loaded from board memory, and the dynamic stressers.
#include <array>
#include <cmath>
#include <cstring>

#include "device/channel_rule.h"
#include "device/device.h"
#include "device/registers.h"
#include "signal/codes.h"

namespace bertkit {
namespace {

using namespace reg::stress;

constexpr uint16_t kFixedSjTable = 0xFACE;


// Each header block starts with one 8-byte state per channel. Entries take 768 bytes per channel
// and 56 per band, so channel 2, band 3 of the SJ table is at 0x5000 + 1536 + 168 = 0x56A8.
constexpr uint32_t kSjHeader = 0x4FCE, kSjEntries = 0x5000;
constexpr uint32_t kPmrjHeader = 0x6FCE, kPmrjEntries = 0x7000;
constexpr uint32_t kBujHeader = 0x10FCE, kBujEntries = 0x11000;
constexpr uint32_t kFmHeader = 0x9000, kFmEntries = 0x9032;

int mapped(const DODodi_VAZ& d, int channel) { return pattern_target(d, channel, false, true); }
uint16_t u16(int t) { return static_cast<uint16_t>(t); }

// Board type 5487: JitRevision 12 widens the PM range and changes the SJ bands; with
// JitRevisionMinor 1 as well the board carries the FM stresser.
bool jit12(const DODodi_VAZ& d) {
  return d.board().jitter_family() && d.Revisions.JitRevision == 12;
}
bool fm_board(const DODodi_VAZ& d) { return jit12(d) && d.Revisions.JitRevisionMinor == 1; }

// Copied with memcpy because the byte buffer need not be aligned for a double. The offset must
// leave eight bytes in the 128-byte block, which gives room for 16 states.
double block_double(const uint8_t* block, std::size_t offset) {
  double v;
  std::memcpy(&v, block + offset, 8);
  return v;
}

// A calibration state as the board stores it; NaN becomes -1 (the raw conversion stays).
double state_of(double v) { return std::isnan(v) ? -1.0 : v; }

// NaN fails both comparisons and is refused with the values out of range.
bool raw_amplitude(double x) { return x >= 0.0 && x <= 4095.0; }

int32_t fixed_sj_code(double x) {
  // These amplitudes have codes of their own that lie off the straight line below: 2000 gives
  // 1121, where the line would give 1084. The match is exact, so 2001 already uses the line.
  const struct { double x; int32_t code; } table[] = {
      {3000, 1955}, {2800, 1704}, {2600, 1633}, {2400, 1376}, {2200, 1228}, {2000, 1121}};
  for (const auto& e : table)
    if (x == e.x) return e.code;
  // Negative below about 703, so the caller has to limit the code before writing it.
  return TruncSaturating(x * 0.836428571428555 - 588.238095238055);
}

}  // namespace

// ---- switches ----

int DODodi_VAZ::EnableSJRJBUJ(int channel, int on) {
  const int t = mapped(*this, channel);
  if (t < 0) return 0;
  // Only 1 enables; any other value writes 0. The switch is not recorded as a status item.
  return WriteReg(u16(t), kStressEnable, on == 1 ? 1 : 0) ? 1 : 0;
}

// Works through the amplitude register rather than a switch. Off writes 0 and leaves the SJ status
// item alone, so that on can fetch the recorded amplitude and write it again.
int DODodi_VAZ::PMEnable(int channel, int on) {
  const int t = mapped(*this, channel);
  if (t < 0) return 0;
  const int target = redirect_rule(*this, t);
  uint16_t code = 0;
  if (on == 1) {
    double amplitude = 0.0;
    Monitor(target, kItemSj, &amplitude);
    code = static_cast<uint16_t>(cal::TruncClamp(amplitude, 0, 65535));
  }
  return WriteReg(u16(target), kSjAmplitude, code) ? 1 : 0;
}

int DODodi_VAZ::PMRJEnable(int channel, int on) {
  const int t = mapped(*this, channel);
  if (t < 0) return 0;
  // Cleared when switching on as well as off, so an amplitude that is to stay on record must be
  // set after this call.
  WriteStatusToEEProm(t, kItemPmrj, 0.0);
  return WriteReg(u16(redirect_rule(*this, t)), kPmrjEnable, on == 1 ? 1 : 0) ? 1 : 0;
}

int DODodi_VAZ::AMEnable(int channel, int on) {
  const int t = mapped(*this, channel);
  if (t < 0) return 0;
  return WriteReg(u16(redirect_rule(*this, t)), kAmEnable, on == 1 ? 1 : 0) ? 1 : 0;
}

int DODodi_VAZ::EnableBUJ(int channel, int on) {
  const int t = mapped(*this, channel);
  if (t < 0) return 0;
  uint16_t v = on == 1 ? 1 : 0;
  // Goes through the board-register access and passes its result on unchanged, unlike the switches
  // above, which reduce theirs to 1 or 0.
  return AccessBoardRegister(1, u16(redirect_rule(*this, t)), kBujEnable, &v);
}

int DODodi_VAZ::Enable_DisableFM(int value) {
  // The FM board has its enable in a different register. The value is written as given, not
  // reduced to 0 or 1.
  return WriteReg(0, fm_board(*this) ? kFmEnableFmBoard : kFmEnable, static_cast<uint16_t>(value))
             ? 1
             : 0;
}

// ---- frequencies ----

int DODodi_VAZ::SetPMFrequency(int channel, double mhz) {
  const double top = jit12(*this) ? 500.0 : 100.0;
  if (!(mhz >= 0.0 && mhz <= top)) return 0;  // NaN too
  const int t = mapped(*this, channel);
  if (t < 0) return 0;
  // Recorded in MHz, the unit in which the SJ and PMRJ amplitude methods read it back to choose a
  // calibration band.
  WriteStatusToEEProm(t, kItemPmFreq, mhz);
  const auto target = u16(redirect_rule(*this, t));
  // Whole hertz, split over two registers: 100 MHz is 0x05F5E100, written as 0x05F5 and 0xE100.
  // The range check above keeps the product well within 32 bits.
  const auto n = static_cast<uint32_t>(mhz * 1e6);
  WriteReg(target, kPmFreqHigh, static_cast<uint16_t>(n >> 16));
  return WriteReg(target, kPmFreqLow, static_cast<uint16_t>(n & 0xFFFF)) ? 1 : 0;
}

int DODodi_VAZ::SetFMFrequency(double mhz) {
  if (!std::isfinite(mhz)) return 0;
  const double hz = mhz * 1e6;
  // Limited before the cast, because converting a double outside the range of uint32_t is
  // undefined behaviour.
  const auto n = static_cast<uint32_t>(hz <= 0.0 ? 0.0 : (hz >= 4294967295.0 ? 4294967295.0 : hz));
  uint16_t high = static_cast<uint16_t>(n >> 16), low = static_cast<uint16_t>(n & 0xFFFF);
  const int a = AccessBoardRegister(1, 0, kFmFreqHigh, &high);
  const int b = AccessBoardRegister(1, 0, kFmFreqLow, &low);
  // This item is in hertz, unlike the PM frequency item, and SetFMAmplitude divides it by 1e6 when
  // it reads it back.
  WriteStatusToEEProm(0, kItemFmFreq, hz);
  // One successful half is enough for a result of 1.
  return (a | b) != 0 ? 1 : 0;
}

// The frequency is recorded on channel 0, where the status items keep the BUJ frequency.
int DODodi_VAZ::SetBUJfreq(int channel, int value) {
  const int t = mapped(*this, channel);
  if (t < 0) return 0;
  uint16_t v = static_cast<uint16_t>(value);
  AccessBoardRegister(1, u16(t), kBujFreq, &v);
  return WriteStatusToEEProm(0, kItemBujFreq, value);
}

// ---- amplitudes ----

int DODodi_VAZ::PMSJAmplitude(int channel, double x) {
  if (!std::isfinite(x)) return 0;
  const int t = mapped(*this, channel);
  if (t < 0) return 0;
  const auto i = static_cast<std::size_t>(t);
  // The calibrated path needs both the flag set by OptimizedSJ and a stored state of exactly 2.
  // There x is not held to 0..4095, since it is converted by the band's polynomial and the code is
  // limited afterwards.
  if (Stress.SjOptimised[i] == 1 && Calibration.SjCalState[i] == 2.0) {
    double mhz = 0.0;
    // The band comes from the recorded PM frequency, so the frequency must be set before the
    // amplitude. A later frequency change does not recompute the code.
    Monitor(t, kItemPmFreq, &mhz);
    const int band = cal::PmFrequencyBand(mhz, jit12(*this));
    const int32_t code = cal::StressCode(Calibration.SjPoly, t, band, x);
    // The item keeps the code as computed, while the register gets the limited one: 5000 is
    // recorded as 5000 and written as 4095.
    WriteStatusToEEProm(t, kItemSj, code);
    return WriteReg(u16(redirect_rule(*this, t)), kSjAmplitude,
                    static_cast<uint16_t>(codes::limit(code, 0, 4095)))
               ? 1
               : 0;
  }
  if (!raw_amplitude(x)) return 0;
  WriteStatusToEEProm(t, kItemSj, x);
  if (Stress.SjOptimised[i] == 1) {
    WriteReg(u16(t), kStressEnable, x == 0.0 ? 1 : 0);
    return WriteReg(u16(t), kSjAmplitude, codes::unsigned16(x)) ? 1 : 0;
  }
  uint16_t variant = 0;
  ReadReg(u16(t), kVariantWord, &variant);
  // The fixed conversion needs both a JitRevision 12 board and the matching variant word;
  // otherwise x is simply truncated. An x of 500 would convert to -170, which the limit below
  // turns into 0.
  const int32_t code = jit12(*this) && variant == kFixedSjTable ? fixed_sj_code(x) : TruncSaturating(x);
  return WriteReg(u16(t), kSjAmplitude, static_cast<uint16_t>(codes::limit(code, 0, 4095))) ? 1 : 0;
}

// Follows PMSJAmplitude with the PMRJ flag, state and table: calibrated when the flag is set and
// the state is 2, otherwise raw within 0..4095.
int DODodi_VAZ::PMRJAmplitude(int channel, double x) {
  if (!std::isfinite(x)) return 0;
  const int t = mapped(*this, channel);
  if (t < 0) return 0;
  const auto i = static_cast<std::size_t>(t);
  if (Stress.PmrjOptimised[i] == 1 && Calibration.PmrjCalState[i] == 2.0) {
    double mhz = 0.0;
    Monitor(t, kItemPmFreq, &mhz);
    // Boards with JitRevision 12 use band 0 at every frequency; the others choose the band from
    // the recorded PM frequency.
    const int band = jit12(*this) ? 0 : cal::PmFrequencyBand(mhz);
    const int32_t code = cal::StressCode(Calibration.PmrjPoly, t, band, x);
    WriteStatusToEEProm(t, kItemPmrj, code);
    return WriteReg(u16(redirect_rule(*this, t)), kPmrjAmplitude,
                    static_cast<uint16_t>(codes::limit(code, 0, 4095)))
               ? 1
               : 0;
  }
  if (!raw_amplitude(x)) return 0;
  WriteStatusToEEProm(t, kItemPmrj, x);
  return WriteReg(u16(t), kPmrjAmplitude, codes::unsigned16(x)) ? 1 : 0;
}

int DODodi_VAZ::AMRJAmplitude(int channel, double x) {
  if (!std::isfinite(x) || !raw_amplitude(x)) return 0;
  const int t = mapped(*this, channel);
  if (t < 0) return 0;
  WriteStatusToEEProm(t, kItemAmrj, x);
  const uint16_t code = codes::unsigned16(x);
  // A code of 0 is written as 1, so an x of 0 or 0.4 still writes 1, while the status item keeps x
  // itself.
  return WriteReg(u16(redirect_rule(*this, t)), kAmrjAmplitude, code == 0 ? 1 : code) ? 1 : 0;
}

// The raw amplitude is recorded on the channel's own target, as the calibrated one is
// (recording every channel's raw amplitude on channel 0 would overwrite channel 0's).
int DODodi_VAZ::SetBUJamplitude(int channel, int amplitude, int band) {
  const int t = mapped(*this, channel);
  if (t < 0) return 0;
  const auto i = static_cast<std::size_t>(t);
  uint16_t v;
  // The state is truncated and cut to 16 bits before the test, so 2.9 counts as 2 here, whereas
  // the SJ and PMRJ paths want exactly 2. The band comes from the caller and not from a recorded
  // frequency.
  if (Stress.BujOptimised[i] == 1 && (TruncSaturating(Calibration.BujCalState[i]) & 0xFFFF) == 2) {
    const int32_t code = cal::StressCode(Calibration.BujPoly, t, band, amplitude);
    WriteStatusToEEProm(t, kItemBuj, code);
    v = static_cast<uint16_t>(code <= 0 ? 0 : (code > 4095 ? 4095 : code));
  } else {
    WriteStatusToEEProm(t, kItemBuj, amplitude);
    // The raw amplitude is not limited, only cut to its low 16 bits.
    v = static_cast<uint16_t>(amplitude);
  }
  return AccessBoardRegister(1, u16(t), kBujAmplitude, &v);
}

int DODodi_VAZ::SetFMAmplitude(double amplitude) {
  if (!std::isfinite(amplitude) || !fm_board(*this)) return 0;
  // Enabling the calibration is not enough: the mode loaded from board memory must also be 1, or
  // the amplitude is taken as a raw code.
  if (Stress.FmCalibrationEnabled == 1 && Stress.FmCalibrationMode == 1) {
    WriteStatusToEEProm(0, kItemFmAmplitude, amplitude);
    double hz = 0.0;
    Monitor(0, kItemFmFreq, &hz);
    // The item holds hertz and the band lookup takes MHz.
    const int32_t code = cal::FmCode(Calibration.FmPoly, cal::FmFrequencyBand(hz / 1e6), amplitude);
    return WriteReg(0, kFmAmplitude, static_cast<uint16_t>(codes::limit(code, 0, 4095))) ? 1 : 0;
  }
  const auto code = static_cast<uint16_t>(cal::TruncClamp(amplitude, 0, 4095));
  // The raw path writes the register twice, and the second write replaces a code of 0 by 1. For
  // amplitude 0 the register gets 0 and then 1; for 7 it gets 7 both times.
  WriteReg(0, kFmAmplitude, code);
  WriteStatusToEEProm(0, kItemFmAmplitude, amplitude);
  return WriteReg(0, kFmAmplitude, code == 0 ? 1 : code) ? 1 : 0;
}

// ---- stress calibrations from board memory ----

namespace {

// Reads a 128-byte block; false when the exchange failed.
bool read_block(DODodi_VAZ& d, uint32_t address, uint8_t* block) {
  return d.Hw.ReadMemoryBlock(0, address, block);
}

// One table's state and bands, loaded only when every block was read: a failed read
// leaves the state, the optimised flag, the table and the caller's pairs as they were and
// returns 0, since a block a failed read leaves behind is the previous reply's bytes.
int load_stress(DODodi_VAZ& d, int channel, double* pairs, uint32_t header, uint32_t entries,
                StressTable& table, double& state, uint8_t& optimised) {
  // state and optimised refer to the channel's own slots in the device object, so everything is
  // read into locals first and assigned only at the end. pairs must have room for two doubles per
  // band.
  if (!in_targets(channel)) return 0;
  uint8_t block[128];
  const auto c = static_cast<uint32_t>(channel);
  if (!read_block(d, header, block)) return 0;
  const double read_state = state_of(block_double(block, 8u * c));
  std::array<StressEntry, kStressBands> read_entries;
  for (int band = 0; band < kStressBands; ++band) {
    // Each band is read as a full block, but only its first 56 bytes, seven doubles, belong to it.
    if (!read_block(d, entries + 768u * c + 56u * static_cast<uint32_t>(band), block)) return 0;
    for (int k = 0; k < 7; ++k)
      read_entries[static_cast<std::size_t>(band)].at(k) = block_double(block, 8u * static_cast<uint32_t>(k));
  }
  state = read_state;
  // Set whatever the state is. The amplitude methods test the state as well, so a table whose
  // state is not 2 is loaded but not used for conversion.
  optimised = 1;
  for (int band = 0; band < kStressBands; ++band) {
    const StressEntry& e = read_entries[static_cast<std::size_t>(band)];
    table[static_cast<std::size_t>(channel * kStressBands + band)] = e;
    pairs[2 * band] = e.opt1;
    pairs[2 * band + 1] = e.opt2;
  }
  // A stored state of 0 gives the same result as a failed read, and a NaN state gives -1.
  return TruncSaturating(state);
}

// A double read byte by byte through the board-memory window of target 1.
bool read_upper_double(DODodi_VAZ& d, uint32_t address, double* out) {
  uint8_t bytes[8];
  bool ok = true;
  for (uint32_t k = 0; k < 8; ++k) {
    uint16_t w = 0;
    // The window takes 16 address bits, so 0x11000 is sent as 0x1000. Each byte needs its address
    // written before the data is read, which makes 16 exchanges per double.
    ok &= d.WriteReg(1, reg::window::kWindowAddress, static_cast<uint16_t>((address + k) & 0xFFFF));
    ok &= d.ReadReg(1, reg::window::kWindowData, &w);
    bytes[k] = static_cast<uint8_t>(w & 0xFF);
  }
  // After a failure *out keeps its old value, though the remaining bytes are still requested.
  if (ok) std::memcpy(out, bytes, 8);
  return ok;
}

}  // namespace

int DODodi_VAZ::OptimizedSJ(int channel, double* pairs) {
  const auto i = static_cast<std::size_t>(channel);
  // Checked here although load_stress checks too: the call below binds references to the channel's
  // array elements before load_stress runs, so a bad index must be stopped first.
  if (!in_targets(channel)) return 0;
  return load_stress(*this, channel, pairs, kSjHeader, kSjEntries, Calibration.SjPoly,
                     Calibration.SjCalState[i], Stress.SjOptimised[i]);
}

int DODodi_VAZ::OptimizedPMRJ(int channel, double* pairs) {
  const auto i = static_cast<std::size_t>(channel);
  if (!in_targets(channel)) return 0;
  return load_stress(*this, channel, pairs, kPmrjHeader, kPmrjEntries, Calibration.PmrjPoly,
                     Calibration.PmrjCalState[i], Stress.PmrjOptimised[i]);
}

int DODodi_VAZ::OptimizedBUJ(int channel, double* pairs) {
  if (!in_targets(channel)) return 0;
  const auto i = static_cast<std::size_t>(channel);
  const auto c = static_cast<uint32_t>(channel);
  uint8_t block[128];
  // As load_stress: nothing changes unless every read succeeded.
  if (!read_block(*this, kBujHeader + 8u * c, block)) return 0;
  // The header address already includes the channel's offset, so its state is at the start of the
  // block.
  const double state = state_of(block_double(block, 0));
  std::array<StressEntry, kBujBands> read_entries;
  for (int band = 0; band < kBujBands; ++band) {
    const uint32_t at = kBujEntries + 768u * c + 56u * static_cast<uint32_t>(band);
    for (int k = 0; k < 7; ++k)
      if (!read_upper_double(*this, at + 8u * static_cast<uint32_t>(k),
                             &read_entries[static_cast<std::size_t>(band)].at(k)))
        return 0;
  }
  Calibration.BujCalState[i] = state;
  Stress.BujOptimised[i] = 1;
  for (int band = 0; band < kBujBands; ++band) {
    const StressEntry& e = read_entries[static_cast<std::size_t>(band)];
    // Rows are spaced by kStressBands, not kBujBands, to match the table layout that the SJ and
    // PMRJ loads use.
    Calibration.BujPoly[i * kStressBands + static_cast<std::size_t>(band)] = e;
    pairs[2 * band] = e.opt1;
    pairs[2 * band + 1] = e.opt2;
  }
  return TruncSaturating(state);
}

// Clears only the flag, so the next PMSJAmplitude takes the raw path. The table, the state and the
// amplitude already in the register stay as they are.
int DODodi_VAZ::UnOptimizedSJ(int channel) {
  if (!in_targets(channel)) return 0;
  Stress.SjOptimised[static_cast<std::size_t>(channel)] = 0;
  return 1;
}

int DODodi_VAZ::UnOptimizedPMRJ(int channel) {
  if (!in_targets(channel)) return 0;
  Stress.PmrjOptimised[static_cast<std::size_t>(channel)] = 0;
  return 1;
}

// Works as UnOptimizedSJ does, for SetBUJamplitude.
int DODodi_VAZ::UnOptimizedBUJ(int channel) {
  if (!in_targets(channel)) return 0;
  Stress.BujOptimised[static_cast<std::size_t>(channel)] = 0;
  return 1;
}

// Loads the one FM table, which is not kept per channel, and switches the calibration on. pairs
// needs room for 2 * kFmBands doubles. The mode returned also decides whether SetFMAmplitude
// converts: it does so for mode 1 only.
int DODodi_VAZ::EnableFMFrequencyCalibration(double* pairs) {
  uint8_t block[128];
  // As load_stress: nothing changes unless every read succeeded.
  if (!read_block(*this, kFmHeader, block)) return 0;
  const double mode = state_of(block_double(block, 0));
  std::array<StressEntry, kFmBands> read_entries;
  for (int band = 0; band < kFmBands; ++band) {
    if (!read_block(*this, kFmEntries + 56u * static_cast<uint32_t>(band), block)) return 0;
    for (int k = 0; k < 7; ++k)
      read_entries[static_cast<std::size_t>(band)].at(k) = block_double(block, 8u * static_cast<uint32_t>(k));
  }
  Stress.FmCalibrationMode = TruncSaturating(mode);
  Stress.FmCalibrationEnabled = 1;
  for (int band = 0; band < kFmBands; ++band) {
    const StressEntry& e = read_entries[static_cast<std::size_t>(band)];
    Calibration.FmPoly[static_cast<std::size_t>(band)] = e;
    pairs[2 * band] = e.opt1;
    pairs[2 * band + 1] = e.opt2;
  }
  return Stress.FmCalibrationMode;
}

int DODodi_VAZ::DisableFMFrequencyCalibration() {
  // The mode and the polynomials remain loaded, but SetFMAmplitude goes back to raw codes.
  Stress.FmCalibrationEnabled = 0;
  return 1;
}

// ---- dynamic stressers ----

// The contract's result is the mode OR'ed with the mode write's result; a failed write
// returns 0 here instead of passing for success.
uint8_t DODodi_VAZ::EnableDynamicStressers(int p1, int p2, int p3, int mode) {
  WriteReg(0, kDynamicParam1, static_cast<uint16_t>(p1));
  WriteReg(0, kDynamicParam2, static_cast<uint16_t>(p2));
  WriteReg(0, kDynamicParam3, static_cast<uint16_t>(p3));
  // Any other mode updates just the three parameters and returns its own low byte, without
  // touching the mode register.
  if (mode != 0 && mode != 1) return static_cast<uint8_t>(mode);
  // Mode 1 is written as 3 and mode 0 as 2. Success returns 1 in both cases, so the result does
  // not tell the two modes apart.
  const bool ok = WriteReg(0, kDynamicMode, mode == 1 ? 3 : 2);
  return ok ? static_cast<uint8_t>(mode | 1) : 0;
}

// Expects 36 values, 12 for each of targets 0 to 2 in turn: entry 3 of target 1 is values[15]. The
// result is 1 whatever the writes return.
int DODodi_VAZ::LoadDynamicStressers(const int* values) {
  for (int t = 0; t < 3; ++t)
    for (int i = 0; i < 12; ++i) {
      // The index must be written before each value, because it selects the entry that the value
      // goes to.
      WriteReg(u16(t), kDynamicIndex, u16(i));
      WriteReg(u16(t), kDynamicValue, static_cast<uint16_t>(values[12 * t + i]));
    }
  return 1;
}

}  // namespace bertkit
