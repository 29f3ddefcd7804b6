// Patterns of the generators, user patterns, the FPGA pattern memory, error insertion,
// transmitter and receiver switches, the internal loopback and quick settings.
//
// Every setting is recorded as a status item of the channel whose target it programs, so
// that a later restore finds it where APIMonitor looks for that channel.
#include <algorithm>
#include <initializer_list>

#include "device/channel_rule.h"
#include "device/registers.h"
#include "link/timing.h"
#include "signal/pam4_text.h"

namespace bertkit {
namespace {

using namespace reg::pattern;


// PAM4 pattern registers of the chip: row by column (even channel, odd channel).
constexpr uint16_t kPam4Rows[9][2] = {
    {17829, 17835},  // pattern control, bit 0 enables the pattern
    {17841, 17853},  // block index
    {17842, 17854},  // block words 0..4
    {17843, 17855}, {17844, 17856}, {17845, 17857},
    {17846, 17858}, {17852, 17864},  // block load strobe
    {17834, 17840},                  // pattern length in symbols
};
// Row numbers into kPam4Rows. The five word rows must stay consecutive, because the load addresses
// them as kRowWord0 + j for j from 0 to 4.
constexpr int kRowControl = 0, kRowIndex = 1, kRowWord0 = 2, kRowStrobe = 7, kRowLength = 8;
constexpr uint16_t kUnitPlain = 0, kUnitSecondChip = 8, kUnitPattern = 30;

// Status items are doubles, so the value is recorded as the 16 bits that a register takes: -1 is
// kept as 65535.
double low16(int v) { return static_cast<double>(static_cast<uint16_t>(v)); }
// Looks at the low byte alone, and 1 is the single value that means on: 257 switches on, 2
// switches off.
uint16_t on_value(int on) { return (on & 0xFF) == 1 ? 1 : 0; }

// Whether a user pattern is sent inverted, by the target's stored polarity flag.
bool inverts_user_pattern(UserPatternInvert rule, int flag, int target) {
  switch (rule) {
    case UserPatternInvert::kWhenClear: return flag == 0;
    case UserPatternInvert::kWhenClearLowTargets: return flag == 0 && target <= 1;
    // Leaves the switch for the shared test below. A stored flag that is neither 0 nor 1 therefore
    // inverts under none of the rules.
    case UserPatternInvert::kWhenSet: break;
  }
  return flag == 1;
}

}  // namespace

bool user_pattern_inverted(const DODodi_VAZ& d, int channel) {
  // The mapping arguments are those of SetPRBSPattern and SetTxUserPattern, so the flag consulted
  // belongs to the target that will be programmed. Until SetPRBSPattern has stored a polarity the
  // flag is 0, which counts as clear.
  const int t = pattern_target(d, channel, true, true);
  if (t < 0) return false;
  const int flag = d.PatternSettings.Polarity[static_cast<std::size_t>(t)];
  return inverts_user_pattern(d.board().user_pattern_invert, flag, t);
}

// Stores the settings in PatternSettings, then in the status items, then in the target's
// registers. The table keeps the polarity as the caller gave it, since user_pattern_inverted tests
// that value and not the register bit derived below. The result reflects the last register write,
// that of option 2.
int DODodi_VAZ::SetPRBSPattern(int channel, int pattern, int option1, int polarity, int option2) {
  if (board().pattern6_as_7 && pattern == 6) pattern = 7;
  const int t = pattern_target(*this, channel, true, true);
  if (t < 0) return 0;
  const auto i = static_cast<std::size_t>(t);
  PatternSettings.Code[i] = pattern;
  PatternSettings.Option1[i] = option1;
  PatternSettings.CodeCopy[i] = pattern;
  PatternSettings.Polarity[i] = polarity;
  PatternSettings.Option2[i] = option2;

  WriteStatusToEEProm(t, kItemPattern, low16(pattern));
  WriteStatusToEEProm(t, kItemOption1, low16(option1));
  WriteStatusToEEProm(t, kItemPolarity, low16(polarity));
  WriteStatusToEEProm(t, kItemOption2, low16(option2));

  // Unless the board takes the polarity as given, the register holds its negation: polarity 0
  // writes 1, and any other value writes 0.
  uint16_t bit = board().polarity_as_given ? static_cast<uint16_t>(polarity)
                                              : static_cast<uint16_t>(polarity == 0);
  // With this rate option the odd targets get the opposite bit, so polarity 0 on target 1 ends up
  // as 0 on a board that negates.
  if (board().polarity_by_rate_option && RateOption04D == 1 && (t & 1) == 1) bit = bit == 0;

  const auto u = static_cast<uint16_t>(t);
  WriteReg(u, kPatternCode, static_cast<uint16_t>(pattern));
  WriteReg(u, kOption1, static_cast<uint16_t>(option1));
  WriteReg(u, kPolarity, bit);
  int result = WriteReg(u, kOption2, static_cast<uint16_t>(option2)) ? 1 : 0;

  // Repeats the settings stored for target 1 on target 0 through a full call, so that target 0's
  // table entry, status items and registers follow too. The result is then the one for target 0.
  if (mirrors_to_target0(*this, t))
    result = SetPRBSPattern(0, PatternSettings.Code[1], PatternSettings.Option1[1],
                            PatternSettings.Polarity[1], PatternSettings.Option2[1]);
  return result;
}

int DODodi_VAZ::SetTxUserPattern(int channel, uint64_t pattern) {
  const int t = pattern_target(*this, channel, true, true);
  if (t < 0) return 0;
  // Complemented before it is recorded, so the status item and the registers hold the same form of
  // the word.
  if (user_pattern_inverted(*this, channel)) pattern = ~pattern;
  // The word as the board keeps it: its 40 bits, which a double holds exactly (the
  // complement's upper bits would not survive the double).
  WriteStatusToEEProm(t, kItemUserWord, static_cast<double>(pattern & kUserPatternBits));

  const bool wide = board().wide_user_pattern ||
                    ChannelLineRate[static_cast<std::size_t>(channel)] >= 20.0;
  const auto u = static_cast<uint16_t>(t);
  const auto low = static_cast<uint16_t>(pattern & 0xFFFF);
  int result;
  // A wide pattern spreads 40 bits over three registers: 0x123456789A gives 0x789A, 0x3456 and
  // 0x12. Otherwise the low 16 bits are repeated in all three, here 0x789A each time, and the
  // upper bits are not sent.
  if (wide) {
    WriteReg(u, kUserWord0, low);
    WriteReg(u, kUserWord1, static_cast<uint16_t>((pattern >> 16) & 0xFFFF));
    result = WriteReg(u, kUserWord2, static_cast<uint16_t>((pattern >> 32) & 0xFF)) ? 1 : 0;
  } else {
    WriteReg(u, kUserWord0, low);
    WriteReg(u, kUserWord1, low);
    result = WriteReg(u, kUserWord2, low) ? 1 : 0;
  }
  if (mirrors_to_target0(*this, t))
    result = SetTxUserPattern(0, pattern);
  return result;
}

// Returns the word as the registers hold it: a complement applied by SetTxUserPattern is not
// undone. *pattern is assigned even when a read fails, so the caller must check the result before
// using it.
int DODodi_VAZ::GetTxUserPattern(int channel, uint64_t* pattern) {
  const int t = pattern_target(*this, channel, true, true);
  if (t < 0) return 0;
  const auto u = static_cast<uint16_t>(t);
  ExchangeWatch watch(Hw);
  uint16_t w2 = 0, w1 = 0, w0 = 0;
  ReadReg(u, kUserWord2, &w2);
  ReadReg(u, kUserWord1, &w1);
  ReadReg(u, kUserWord0, &w0);
  *pattern = (static_cast<uint64_t>(w2) << 32) | (static_cast<uint64_t>(w1) << 16) | w0;
  return watch.all_ok() ? 1 : 0;  // a word from a failed read is not the channel's
}

namespace {
// The four 16-bit groups of a word, most significant first.
std::array<uint16_t, 4> groups16(uint64_t w) {
  return {static_cast<uint16_t>(w >> 48), static_cast<uint16_t>(w >> 32),
          static_cast<uint16_t>(w >> 16), static_cast<uint16_t>(w)};
}
// The four 10-bit groups of the low 40 bits of a word, most significant first.
std::array<uint16_t, 4> groups10(uint64_t w) {
  // Bits 40 and up are dropped: 0xFFC0000001 gives 0x3FF, 0, 0, 1.
  return {static_cast<uint16_t>((w >> 30) & 0x3FF), static_cast<uint16_t>((w >> 20) & 0x3FF),
          static_cast<uint16_t>((w >> 10) & 0x3FF), static_cast<uint16_t>(w & 0x3FF)};
}
}  // namespace

// Sends two 40-bit words, each as four successive 10-bit writes to one register, so the order of
// the groups carries their position. The words are recorded in full, and a double holds them
// exactly up to 2^53, which covers the 40 bits sent. The result is that of the closing zero write.
int DODodi_VAZ::SetTxUserPattern61M(int channel, uint64_t word1, uint64_t word2) {
  const int t = pattern_target(*this, channel, false, true);
  if (t < 0) return 0;
  WriteStatusToEEProm(t, kItemUserWord, static_cast<double>(word2));
  WriteStatusToEEProm(t, kItemUserWord61M, static_cast<double>(word1));
  const auto u = static_cast<uint16_t>(t);
  for (uint16_t g : groups10(word1)) WriteReg(u, kUserWord0, g);
  for (uint16_t g : groups10(word2)) WriteReg(u, kUserWord1, g);
  return WriteReg(u, kUserWord2, 0) ? 1 : 0;
}

// Sends 160 bits from the top down: word3 as two halves, then word2 and word1 as four groups each,
// with one register per word. Successive writes to a register carry successive groups, so they
// must not be reordered or merged. The result is that of the last group of word1.
int DODodi_VAZ::SetTxUserPatternPAM(int channel, uint64_t word1, uint64_t word2, uint32_t word3) {
  const int t = pattern_target(*this, channel, false, true);
  if (t < 0) return 0;
  const auto u = static_cast<uint16_t>(t);
  WriteReg(u, kUserWord2, static_cast<uint16_t>(word3 >> 16));
  WriteReg(u, kUserWord2, static_cast<uint16_t>(word3));
  for (uint16_t g : groups16(word2)) WriteReg(u, kUserWord1, g);
  bool ok = false;
  for (uint16_t g : groups16(word1)) ok = WriteReg(u, kUserWord0, g);
  return ok ? 1 : 0;
}

// Here word1 goes first and the tail last, the reverse of SetTxUserPatternPAM. The tail register
// takes two writes, zero for the upper half and then the low 16 bits of the tail.
int DODodi_VAZ::SetTxUserPatternSundra(int channel, uint64_t word1, uint64_t word2, int tail) {
  const int t = pattern_target(*this, channel, false, true);
  if (t < 0) return 0;
  const auto u = static_cast<uint16_t>(t);
  for (uint16_t g : groups16(word1)) WriteReg(u, kUserWord0, g);
  for (uint16_t g : groups16(word2)) WriteReg(u, kUserWord1, g);
  WriteReg(u, kUserWord2, 0);
  return WriteReg(u, kUserWord2, static_cast<uint16_t>(tail)) ? 1 : 0;
}

bool DODodi_VAZ::SetPAM4UserDefinedPattern(int channel, const std::string& text, int form) {
  if (!in_targets(channel)) return false;
  // Two channels share a chip, and the remainder picks the register column: channel 5 is the odd
  // channel of chip 2 and its control register is 17835.
  const auto chip = static_cast<uint16_t>(channel / 2);
  const int col = channel % 2;
  auto row = [col](int r) { return kPam4Rows[r][col]; };
  // Loaded means every exchange of the load went through.
  ExchangeWatch watch(Hw);

  const uint16_t mode = IndirectRegisterRead(chip, kUnitSecondChip, bertkit::chip::kPam4Mode);
  IndirectRegisterWrite(chip, kUnitSecondChip, bertkit::chip::kPam4Mode, mode & ~uint16_t{0x8});
  // The pattern is switched off before any block changes and is switched on again only after the
  // blocks and the length are in place. Masking the value just read keeps the other control bits.
  const uint16_t control = IndirectRegisterRead(chip, kUnitPattern, row(kRowControl));
  IndirectRegisterWrite(chip, kUnitPattern, row(kRowControl), control & ~uint16_t{0x1});

  // Planned after the switch-off, so a refused text also leaves the pattern disabled.
  const pam4::PatternPlan plan = pam4::plan_pattern(text, form);
  for (const auto& [k, words] : plan.blocks) {
    IndirectRegisterWrite(chip, kUnitPlain, row(kRowIndex), static_cast<uint16_t>(k));
    for (std::size_t j = 0; j < words.size(); ++j)
      IndirectRegisterWrite(chip, kUnitPlain, row(kRowWord0 + static_cast<int>(j)), words[j]);
    // The strobe follows the index and all five words, since it loads whatever those registers
    // hold at that moment. It is left at 3, so the 0 in the middle is what gives the next block a
    // fresh change.
    for (uint16_t strobe : {3, 0, 3})
      IndirectRegisterWrite(chip, kUnitPlain, row(kRowStrobe), strobe);
  }
  // A bad character ends here with the earlier blocks already loaded, but with neither the length
  // written nor the pattern enabled.
  if (!plan.complete) return false;

  // Two bits make a symbol, so 160 bits are written as 80. The block limit allows at most 414
  // blocks, or 33120 bits, and the resulting 16560 fits the 16-bit register.
  IndirectRegisterWrite(chip, kUnitPattern, row(kRowLength), static_cast<uint16_t>(plan.bits / 2));
  const uint16_t enable = IndirectRegisterRead(chip, kUnitPattern, row(kRowControl));
  IndirectRegisterWrite(chip, kUnitPattern, row(kRowControl), enable | 0x1);
  return watch.all_ok();
}

// Moves a 64-bit word through four consecutive registers, lowest 16 bits first. *data is read at
// the start and overwritten at the end in both directions, so it must be initialised even for a
// read.
int DODodi_VAZ::FPGA_Pattern_Data(int target, int write, uint64_t* data) {
  if (!in_targets(target)) return 0;
  uint16_t words[4];
  for (int i = 0; i < 4; ++i) words[i] = static_cast<uint16_t>(*data >> (16 * i));
  bool any = false, all = true;
  for (int i = 0; i < 4; ++i) {
    const bool ok = AccessBoardRegister(write != 0 ? 1 : 0, static_cast<uint16_t>(target),
                                        static_cast<uint16_t>(kFpgaData0 + i), &words[i]) != 0;
    any |= ok;
    all &= ok;
  }
  uint64_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint64_t>(words[i]) << (16 * i);
  *data = v;
  // A write reports any access that went through; a read only a word read whole.
  return (write != 0 ? any : all) ? 1 : 0;
}

int DODodi_VAZ::FPGA_Read_PatternLength(int target, uint16_t* length) {
  if (!in_targets(target)) return 0;
  *length = 0;
  return AccessBoardRegister(0, static_cast<uint16_t>(target), kFpgaLength, length);
}

// The length is cut to 16 bits, so 65536 would be written as 0.
int DODodi_VAZ::FPGA_Write_PatternLength(int target, int length) {
  if (!in_targets(target)) return 0;
  uint16_t v = static_cast<uint16_t>(length);
  return AccessBoardRegister(1, static_cast<uint16_t>(target), kFpgaLength, &v);
}

int DODodi_VAZ::ErrorInsertion(int channel, int value) {
  const int t = pattern_target(*this, channel, true, false);
  if (t < 0) return 0;
  WriteStatusToEEProm(t, kItemErrorInsertion, low16(value));
  return WriteReg(static_cast<uint16_t>(t), kErrorInsertion, static_cast<uint16_t>(value)) ? 1 : 0;
}

int DODodi_VAZ::ErrorInsertionSundrae(int target, int low_bit, int mid_field, int high_field,
                                      int preset) {
  if (!in_targets(target)) return 0;
  const auto u = static_cast<uint16_t>(target);
  // The preset goes to the same register ahead of the packed value, which replaces it.
  WriteReg(u, kErrorInsertion, static_cast<uint16_t>(preset));
  WriteStatusToEEProm(target, kItemErrorInsertion, static_cast<double>(high_field));
  // Bit 0 is low_bit, bits 1 to 7 the middle field and bits 8 to 10 the high field: 1, 5 and 2
  // give 1 + 10 + 512 = 523. low_bit is not masked and must be 0 or 1, or it would spill into the
  // middle field.
  const int value = low_bit | ((mid_field & 127) << 1) | ((high_field & 7) << 8);
  return WriteReg(u, kErrorInsertion, static_cast<uint16_t>(value)) ? 1 : 0;
}

int DODodi_VAZ::TXEnable(int channel, int on) {
  const int t = pattern_target(*this, channel, true, false);
  if (t < 0) return 0;
  const uint16_t v = on_value(on);
  WriteStatusToEEProm(t, kItemTxEnable, v);
  return WriteReg(static_cast<uint16_t>(t), kTxEnable, v) ? 1 : 0;
}

int DODodi_VAZ::RXEnable(int channel, int on) {
  int t = pattern_target(*this, channel, false, false);
  if (t < 0) return 0;
  // Applied before the status write, so the item lands on the target that is actually programmed.
  t = mirror_rule(*this, t);
  const uint16_t v = on_value(on);
  WriteStatusToEEProm(t, kItemRxEnable, v);
  return WriteReg(static_cast<uint16_t>(t), kRxEnable, v) ? 1 : 0;
}

// Pulses the reset of the group's four targets together: all go to 1, one pause of 100 ms serves
// them all, then all return to 0. Group 2 covers targets 8 to 11.
int DODodi_VAZ::TXReset(int group) {
  if (group < 0 || group > 3) return 0;
  const int first = 4 * group;
  for (int t = first; t < first + 4; ++t) WriteReg(static_cast<uint16_t>(t), kTxReset, 1);
  pause_ms(100);
  for (int t = first; t < first + 4; ++t) WriteReg(static_cast<uint16_t>(t), kTxReset, 0);
  return 1;
}

int DODodi_VAZ::EnableInternalLoopbcak(int on) {
  const bool enable = on == 1;
  bool any = false;
  auto modify = [&](uint16_t target, uint16_t reg, uint16_t bit, bool set) {
    any |= ModifyChipRegister(target, reg, bit, set);
  };
  modify(1, 0, 0x2, enable);
  switch (board().loopback_chip) {
    case LoopbackChip::kNone: break;
    // This bit works the other way round from the one on target 1: it is cleared to enable the
    // loopback and set to disable it.
    case LoopbackChip::kRegister18: modify(0, 18, 0x10, !enable); break;
    case LoopbackChip::kRegisters16To19:
      for (uint16_t reg : {16, 17, 18, 19}) modify(0, reg, 0x10, !enable);
      break;
  }
  for (int ch = 0; ch < 4; ++ch) WriteStatusToEEProm(ch, kItemLoopback, static_cast<double>(on));
  return any ? 1 : 0;
}

// Splits the 15 values by position: 0 to 9 and 11 to 14 become bytes, while 10 stays a 16-bit
// value. Larger numbers lose their upper bits, so 256 in a byte position is sent as 0. The array
// size in the signature is not enforced, and the caller must supply all 15.
bool DODodi_VAZ::QuickSettings(const int values[15]) {
  uint8_t first[10];
  uint8_t last[4];
  for (int i = 0; i < 10; ++i) first[i] = static_cast<uint8_t>(values[i]);
  for (int i = 0; i < 4; ++i) last[i] = static_cast<uint8_t>(values[11 + i]);
  return Hw.SendQuickSettings(first, static_cast<uint16_t>(values[10]), last);
}

}  // namespace bertkit
