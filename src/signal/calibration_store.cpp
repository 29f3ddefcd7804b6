// Calibration persistence: the output and stress calibrations in board memory, their load
// at connect, the saves, the read back and the identity defaults.
//
// A block read that fails leaves the tables it would have filled as they were, and a save
// reports success only when every double it wrote went through.
#include <algorithm>
#include <cstring>

#include "device/channel_rule.h"
#include "device/device.h"
#include "device/registers.h"

namespace bertkit {
namespace {

using namespace reg::identity;

// Board memory holds one calibration block per channel, at a base plus a stride times the channel,
// and the board row decides which layout it has: driver polynomials, cubic output tables or two
// quartics. Loading copies blocks into the Calibration record, while saving writes board memory
// only, so a saved table reaches the record at the next load. Load and save must agree on base,
// stride and table offsets, which is why they share the helpers below. The stress and FM saves use
// fixed areas of their own, and the identity defaults change only the record.
constexpr uint32_t kLowBase = 768, kHighBase = 20480, kBlockStride = 1792;
constexpr uint32_t kDriverStride = 1280;

// Channels the per-channel tables hold (board type 5661 reports 24).
int table_channels(const DODodi_VAZ& d) { return std::min(d.ChannelCount, kCalChannels); }

// The row flag is not enough on its own: the revision word must also be 3. Each call costs a
// register read, so callers fetch the answer once before their loops.
bool cubic_driver_layout(DODodi_VAZ& d) {
  uint16_t r = 0;
  d.ReadReg(0, kRevisionRegister, &r);
  return d.board().driver_cubic_layout && r == 3;
}

// First channel of the load and read back: the 61K board with clean-jitter revision 1
// keeps its calibration in the blocks of channels 4 to 7.
int first_channel(const DODodi_VAZ& d) {
  return d.board().clean_jit_61k_family() && d.Revisions.CleanJitRevision == 1
             ? 4
             : 0;
}

// A row either uses the high base throughout or switches at channel 4. For the switch, a row whose
// eight_channels is not kNever must also have ChannelCount at 8.
bool high_base_at(const DODodi_VAZ& d, int channel) {
  const BoardTypeRow& row = d.board();
  if (row.high_calibration_base) return true;
  return row.high_calibration_base_from_ch4 && channel >= 4 &&
         (row.eight_channels == EightChannels::kNever || d.ChannelCount == 8);
}

// Low channel 1 starts at 768 + 1792 = 2560, high channel 2 at 20480 + 3584 = 24064.
uint32_t block_start(bool high, int channel) {
  return (high ? kHighBase : kLowBase) + kBlockStride * static_cast<uint32_t>(channel);
}

// Copies `count` doubles of the block at `address` to `out`; false (and nothing copied)
// when the read failed.
bool copy_block(DODodi_VAZ& d, uint32_t address, double* out, int count) {
  // The buffer holds 16 doubles, so count must not exceed 16; the callers ask for at most 15.
  // Reading into it first is what keeps `out` untouched when the read fails.
  uint8_t block[128];
  if (!d.Hw.ReadMemoryBlock(0, address, block)) return false;
  std::memcpy(out, block, 8u * static_cast<std::size_t>(count));
  return true;
}

// A failed write doesn't stop the loop: the remaining doubles are still written, and the result
// tells only whether all of them succeeded.
bool write_doubles(DODodi_VAZ& d, uint32_t address, const double* values, int count) {
  bool ok = true;
  for (int k = 0; k < count; ++k)
    ok &= d.WriteEEPROMAddress(address + 8u * static_cast<uint32_t>(k), values[k]) == 1;
  return ok;
}

// v runs from c4 to c0, the order in which board memory stores a quartic.
void to_entry(const double* v, QuarticEntry& e) {
  for (int k = 0; k < 5; ++k) e.at(k) = v[k];
}

}  // namespace

// Returns 1 even when block reads fail; the affected tables then keep their earlier values.
int DODodi_VAZ::LoadCalibrationValue() {
  const BoardTypeRow& row = board();
  if (row.output_driver) {
    const bool cubic = cubic_driver_layout(*this);
    const auto f = static_cast<uint32_t>(row.driver_calibration_base);
    for (int c = 0; c < table_channels(*this); ++c) {
      double* p = Calibration.DriverOutputPoly[static_cast<std::size_t>(c)].data();
      const uint32_t s = f + kDriverStride * static_cast<uint32_t>(c);
      // One block read can't cover a channel, so it is split into pieces of 15 doubles, 120 bytes
      // each. The cubic layout has 8 tables of 6, read as 15 + 15 + 15 + 3 = 48 doubles, the other
      // 8 tables of 5, read as 15 + 15 + 10 = 40.
      copy_block(*this, s, p, 15);
      copy_block(*this, s + 120, p + 15, 15);
      copy_block(*this, s + 240, p + 30, cubic ? 15 : 10);
      if (cubic) copy_block(*this, s + 360, p + 45, 3);
    }
    return 1;
  }
  const int first = first_channel(*this);
  bool high = false;
  // Bounded by kCalChannels as well, since ChannelCount can exceed the tables and first may be 4.
  for (int c = first; c < first + ChannelCount && c < kCalChannels; ++c) {
    high = high || high_base_at(*this, c);  // once switched, the base stays high
    const uint32_t block = block_start(high, c);
    const auto i = static_cast<std::size_t>(c);
    if (row.cubic_output) {
      // Three tables of six doubles lie back to back: one low at +48, then two high from +96.
      // SaveCalibrationValues addresses them as tables 0, 1 and 2.
      copy_block(*this, block + 48, Calibration.OutputCubic5519Low[i].data(), 6);
      copy_block(*this, block + 96, Calibration.OutputCubic5519High[i].data(), 12);
      continue;
    }
    double v[10];
    // Both quartics come from a single read, so they change together or not at all. The second
    // starts 5 doubles on, at byte 80.
    if (copy_block(*this, block + 40, v, 10)) {
      to_entry(v, Calibration.OutputPolyLow[i]);
      to_entry(v + 5, Calibration.OutputPolyHigh[i]);
    }
  }
  return 1;
}

// The valid table numbers depend on the layout: 0..7 for a driver board, 0..2 for cubic output,
// and 1 (low) or 2 (high) for quartics. values must hold six doubles for the cubic layouts and
// five otherwise.
bool DODodi_VAZ::SaveCalibrationValues(int channel, int table, const double* values) {
  const int t = pattern_target(*this, channel, false, true);
  if (t < 0) return false;
  const BoardTypeRow& row = board();
  const auto c = static_cast<uint32_t>(t);
  if (row.output_driver) {
    const bool cubic = cubic_driver_layout(*this);
    if (table < 0 || table > 7) return false;
    // The table stride is the table's size in bytes, 6 or 5 doubles, so cubic table 3 starts 144
    // bytes into the channel. This has to match the contiguous order in which the load fills
    // DriverOutputPoly.
    const uint32_t at = static_cast<uint32_t>(row.driver_calibration_base) + kDriverStride * c +
                        (cubic ? 48u : 40u) * static_cast<uint32_t>(table);
    return write_doubles(*this, at, values, cubic ? 6 : 5);
  }
  bool high = false;
  // Walks up from channel 0 to repeat the load's switch, which stays high once set, so that a save
  // lands in the block the load will read.
  for (int k = 0; k <= t; ++k) high = high || high_base_at(*this, k);
  const uint32_t block = block_start(high, t);
  if (row.cubic_output) {
    if (table < 0 || table > 2) return false;
    return write_doubles(*this, block + 48 + 48u * static_cast<uint32_t>(table), values, 6);
  }
  if (table != 1 && table != 2) return false;
  return write_doubles(*this, block + (table == 1 ? 40u : 80u), values, 5);
}

// values is filled without gaps and must have room for every channel copied: 48 or 40 doubles each
// on a driver board, 18 with cubic output, 10 with quartics. A driver board gets the record as it
// stands.
int DODodi_VAZ::ReadCalibrationValues(double* values) {
  const BoardTypeRow& row = board();
  if (row.output_driver) {
    const int n = cubic_driver_layout(*this) ? 48 : 40;
    for (int c = 0; c < table_channels(*this); ++c, values += n)
      std::copy_n(Calibration.DriverOutputPoly[static_cast<std::size_t>(c)].data(), n, values);
    return 1;
  }
  // Refreshes the record first so that the copy reflects board memory; a block that fails to read
  // yields the values already held.
  LoadCalibrationValue();
  const int first = first_channel(*this);
  for (int c = first; c < first + ChannelCount && c < kCalChannels; ++c) {
    const auto i = static_cast<std::size_t>(c);
    if (row.cubic_output) {
      values = std::copy_n(Calibration.OutputCubic5519Low[i].data(), 6, values);
      values = std::copy_n(Calibration.OutputCubic5519High[i].data(), 12, values);
      continue;
    }
    for (const QuarticEntry* e : {&Calibration.OutputPolyLow[i], &Calibration.OutputPolyHigh[i]})
      for (int k = 0; k < 5; ++k) *values++ = e->at(k);
  }
  return 1;
}

// Identity conversions in the device (board memory is not written). On the 61Mrv2 board
// the output tables get the linear term of the form its revision evaluates: c3 of the
// quadratic form (revisions 0, 2, 3), else c1 of the quartic.
int DODodi_VAZ::LoadDefaultCalibration() {
  const BoardTypeRow& row = board();
  if (row.keeps_calibration_on_defaults) return 1;
  auto identity = [&](std::size_t c, bool quadratic_output) {
    Calibration.AuxPolyA[c] = {0, 0, 0, 1, 0};
    Calibration.AuxPolyB[c] = {0, 0, 0, 1, 0};
    const QuarticEntry linear = quadratic_output ? QuarticEntry{0, 1, 0, 0, 0} : QuarticEntry{0, 0, 0, 1, 0};
    Calibration.OutputPolyLow[c] = linear;
    Calibration.OutputPolyHigh[c] = linear;
  };
  if (row.clean_jit_61m_rev2_family()) {
    const int rev = Revisions.CleanJit2Revision;
    // This family always resets eight channels, whatever ChannelCount says; the quadratic-output
    // boards below reset four.
    for (std::size_t c = 0; c < 8; ++c) identity(c, rev == 0 || rev == 2 || rev == 3);
    return 1;
  }
  if (row.quadratic_output) {
    for (std::size_t c = 0; c < 4; ++c) identity(c, true);
    return 1;
  }
  const bool driver = row.output_driver;
  const bool cubic = driver && cubic_driver_layout(*this);
  for (int ch = 0; ch < table_channels(*this); ++ch) {
    const auto c = static_cast<std::size_t>(ch);
    identity(c, false);
    std::fill_n(Calibration.OutputCubic5519Low[c].begin(), 5, 0.0);
    std::fill_n(Calibration.OutputCubic5519High[c].begin(), 5, 0.0);
    if (!driver) continue;
    auto& poly = Calibration.DriverOutputPoly[c];
    std::fill_n(poly.begin(), cubic ? 48 : 40, 0.0);
    // Puts the 1.0 in the linear place of each of the 8 tables: index 2 of six in the cubic
    // layout, index 1 of five otherwise. Cubic table 2 gets it at 6 * 2 + 2 = 14.
    for (std::size_t m = 0; m < 8; ++m) poly[cubic ? 6 * m + 2 : 5 * m + 1] = 1.0;
  }
  return 1;
}

namespace {
// The state and the entries lie in separate areas, with 8 and 768 bytes per channel. For SJ
// channel 2 the state goes to 0x4FCE + 16 = 0x4FDE and the entries to 0x5000 + 0x600 = 0x5600. The
// entries are written even if the state write failed, and success needs both.
bool save_stress(DODodi_VAZ& d, int channel, double state, const double* values,
                 uint32_t header, uint32_t entries, int count) {
  if (!in_targets(channel)) return false;
  const auto c = static_cast<uint32_t>(channel);
  const bool a = d.WriteEEPROMAddress(header + 8u * c, state) == 1;
  const bool b = write_doubles(d, entries + 768u * c, values, count);
  return a && b;
}
}  // namespace

// The 70 doubles match ten bands of seven values, five coefficients and two optimisation values.
bool DODodi_VAZ::SaveSJCalibrationValues(int channel, double state, const double* values) {
  return save_stress(*this, channel, state, values, 0x4FCE, 0x5000, 70);
}

bool DODodi_VAZ::SavePMRJCalibrationValues(int channel, double state, const double* values) {
  return save_stress(*this, channel, state, values, 0x6FCE, 0x7000, 70);
}

// Half the size of the SJ and PMRJ saves: five bands of seven values, 35 doubles.
int DODodi_VAZ::SaveBUJCalibrationValues(int channel, double state, const double* values) {
  return save_stress(*this, channel, state, values, 0x10FCE, 0x11000, 35) ? 1 : 0;
}

// One table serves the whole board, so there is no channel offset: mode goes first, then 7 bands
// of 7 values, 49 doubles. Both parts are attempted and both must succeed.
int DODodi_VAZ::SaveFMCalibrationValues(double mode, const double* values) {
  const bool a = WriteEEPROMAddress(0x9000, mode) == 1;
  const bool b = write_doubles(*this, 0x9032, values, 49);
  return a && b ? 1 : 0;
}

}  // namespace bertkit
