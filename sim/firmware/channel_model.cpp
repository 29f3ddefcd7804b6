/*
 * Plays the pattern generator and error detector behind each target's registers. Register writes
 * reach on_write, which queues inserted errors, stores PAM4 blocks or passes counter commands to
 * control_write, while on_read answers status, eye and counter registers from the same per-channel
 * state. Simulated time arrives through advance, which moves the running counters. Gated and
 * free-running counts both go through count_errors, so they share one fractional carry and one
 * pool of inserted errors, and whichever count comes first takes them. Lock is not stored: it is
 * worked out from the current registers and cabling whenever it is needed.
 */
#include "sim/firmware/channel_model.h"

#include "sim/board_profiles.h"

#include <algorithm>
#include <cmath>

#include "sim/physics/scan_model.h"

namespace bertsim {
namespace {

// Generator and detector registers of a target.
constexpr int kErrorInsertion = 523;
constexpr int kPatternCode = 527;
constexpr int kOption1 = 528;
constexpr int kUserWord0 = 529;
constexpr int kUserWord2 = 531;
constexpr int kPolarity = 536;
constexpr int kOption2 = 537;
constexpr int kTxEnable = 538;
constexpr int kRxEnable = 539;
constexpr int kChipAddress = 512;
constexpr int kChipData = 513;
constexpr int kSignalStatus = 0x21B;
constexpr int kLockStatus = 0x21C;
constexpr int kGateLow = 0x300;
constexpr int kGateHigh = 0x301;
constexpr int kControl = 0x302;
constexpr int kCounterA0 = 0x303;  // 0x303-0x305, then 0x30F
constexpr int kCounterA2 = 0x305;
constexpr int kCounterB0 = 0x306;  // 0x306-0x307
constexpr int kCounterB1 = 0x307;
constexpr int kCounterA3 = 0x30F;
constexpr int kFastEye = 0x30C;

constexpr uint16_t kUserPatternCode = 5;
constexpr double kUnlockedRatio = 0.5;
constexpr double kBitsPerGateUnit = 25000.0;
// Selector n + 4 names channel n, so 4 to 19 cover channels 0 to 15 and 20 is the first value past
// them.
constexpr int kAllChannelsSelector = 20;
constexpr int kFirstChannelSelector = 4;

// PAM4 pattern memory: block index, five block words, load strobe; even and odd column.
constexpr uint16_t kPam4BlockIndex[2] = {17841, 17853};
constexpr uint16_t kPam4BlockWord0[2] = {17842, 17854};
constexpr uint16_t kPam4Strobe[2] = {17852, 17864};

// These values serve twice in control_write: as the value written to the control register, and as
// the target number that carries a command when the value is a selector. Renumbering them changes
// both forms.
enum Command { kStart = 1, kStop = 2, kClear = 3 };

bool per_channel_gate(uint16_t board_type) { return board_row(board_type).per_channel_gate; }

// Word 0 is the least significant: word 1 of 0x12345678 is 0x1234.
uint16_t word_of(uint64_t v, int index) { return static_cast<uint16_t>(v >> (16 * index)); }

}  // namespace

// Plugs each receiver into its own generator. The struct's default of 0 would otherwise feed every
// receiver from channel 0.
std::array<ChannelModel::Channel, ChannelModel::kChannels> ChannelModel::make_channels() {
  std::array<Channel, kChannels> out{};
  for (int i = 0; i < kChannels; ++i) out[static_cast<std::size_t>(i)].generator = i;
  return out;
}

void ChannelModel::set_error_ratio(int channel, double ratio) {
  if (!valid(channel)) return;
  Channel& c = ch_[static_cast<std::size_t>(channel)];
  // A ratio that is not finite becomes 0, because std::clamp would let a NaN through into the
  // carry and spoil later counts.
  c.ratio = std::isfinite(ratio) ? std::clamp(ratio, 0.0, 1.0) : 0.0;
  c.ratio_given = true;
}

void ChannelModel::set_error_ratio_all(double ratio) {
  for (int i = 0; i < kChannels; ++i) set_error_ratio(i, ratio);
}

double ChannelModel::error_ratio(int channel) const {
  return valid(channel) ? ch_[static_cast<std::size_t>(channel)].ratio : 0.0;
}

void ChannelModel::set_line_rate(int channel, double gbps) {
  // Zero, negative and NaN rates are all stored as 0, which line_rate takes as "use the board
  // profile's rate".
  if (valid(channel)) ch_[static_cast<std::size_t>(channel)].line_rate = gbps > 0.0 ? gbps : 0.0;
}

double ChannelModel::line_rate(const Firmware& fw, int channel) const {
  if (!valid(channel)) return 0.0;
  const double own = ch_[static_cast<std::size_t>(channel)].line_rate;
  return own > 0.0 ? own : fw.profile().line_rate;
}

void ChannelModel::cable(int receiver, int generator) {
  if (!valid(receiver)) return;
  ch_[static_cast<std::size_t>(receiver)].generator = valid(generator) ? generator : kNoGenerator;
}

void ChannelModel::set_eye_opening(int channel, uint8_t width_codes, uint8_t height_codes) {
  if (!valid(channel)) return;
  Channel& c = ch_[static_cast<std::size_t>(channel)];
  c.eye_width = width_codes;
  c.eye_height = height_codes;
  c.eye_given = true;
}

void ChannelModel::set_free_running(int channel, uint64_t errors, uint32_t elapsed_ms) {
  if (!valid(channel)) return;
  Channel& c = ch_[static_cast<std::size_t>(channel)];
  c.errors = errors;
  c.elapsed_ms = elapsed_ms;
  // Leaving the gated view and dropping the latch makes the next counter read show these values
  // and not an older result.
  c.gated_view = false;
  c.latched = false;
}

void ChannelModel::force_next_gated(int channel, uint64_t words, uint64_t errors) {
  if (!valid(channel)) return;
  Channel& c = ch_[static_cast<std::size_t>(channel)];
  c.forced = true;
  c.forced_words = words;
  c.forced_errors = errors;
}

// Writes one target's registers only. With the default cabling generator and receiver read the
// same registers, so they agree by construction; a channel cabled elsewhere locks only if the
// other target's settings match too.
void ChannelModel::power_up(Firmware& fw, int channel, uint16_t pattern) const {
  if (!valid(channel)) return;
  fw.set_reg(channel, kPatternCode, pattern);
  for (int address : {kOption1, kPolarity, kOption2}) fw.set_reg(channel, address, 0);
  fw.set_reg(channel, kTxEnable, 1);
  fw.set_reg(channel, kRxEnable, 1);
}

int ChannelModel::generator_seen_by(const Firmware& fw, int receiver) const {
  if (!valid(receiver)) return kNoGenerator;
  // The loopback is tested before the cabling, so it also gives a signal to a receiver cabled to
  // nothing.
  if (fw.chip_register(1, 0) & 0x2) return receiver;  // internal loopback
  return ch_[static_cast<std::size_t>(receiver)].generator;
}

bool ChannelModel::receiver_on(const Firmware& fw, int ch) const {
  return fw.reg(ch, kRxEnable) == 1;
}

bool ChannelModel::signal_present(const Firmware& fw, int receiver) const {
  const int g = generator_seen_by(fw, receiver);
  return g != kNoGenerator && fw.reg(g, kTxEnable) == 1;
}

// The signal check comes first because it rules out kNoGenerator, which must not be used as a
// target number in the comparisons below.
bool ChannelModel::locked(const Firmware& fw, int receiver) const {
  if (!receiver_on(fw, receiver) || !signal_present(fw, receiver)) return false;
  const int g = generator_seen_by(fw, receiver);
  for (int address : {kPatternCode, kOption1, kPolarity, kOption2})
    if (fw.reg(g, address) != fw.reg(receiver, address)) return false;
  // Looking at the receiver's code is enough, as the loop above has already found both codes
  // equal. For other codes, differing user words do not prevent lock.
  if (fw.reg(receiver, kPatternCode) == kUserPatternCode)
    for (int address = kUserWord0; address <= kUserWord2; ++address)
      if (fw.reg(g, address) != fw.reg(receiver, address)) return false;
  return true;
}

const ChannelModel::Pam4Block* ChannelModel::pam4_block(int chip_target, int column,
                                                        int block) const {
  // The pointer refers into the map. Storing further blocks leaves it valid, but a new strobe for
  // the same target, column and index changes the words it points to.
  auto it = pam4_.find({chip_target, column, block});
  return it == pam4_.end() ? nullptr : &it->second;
}

int ChannelModel::pam4_blocks_stored(int chip_target, int column) const {
  int n = 0;
  for (const auto& [key, words] : pam4_)
    if (std::get<0>(key) == chip_target && std::get<1>(key) == column) ++n;
  return n;
}

double ChannelModel::locked_ratio(const Firmware& fw, int receiver) const {
  const Channel& c = ch_[static_cast<std::size_t>(receiver)];
  const auto* scans = fw.find<ScanModel>();
  // A ratio given by a test wins even when it is 0, which is why a flag is kept rather than
  // testing the value.
  if (c.ratio_given || scans == nullptr) return c.ratio;
  return std::clamp(scans->sampling_point_ratio(fw, receiver), 0.0, 1.0);
}

// Errors among `bits` compared bits of a receiver: the ratio's share, carried exactly
// from count to count, plus the inserted errors waiting for it.
uint64_t ChannelModel::count_errors(const Firmware& fw, int receiver, double bits) {
  Channel& c = ch_[static_cast<std::size_t>(receiver)];
  // Returning here leaves carry and pending untouched, so errors inserted while the receiver is
  // off wait for its next real count.
  if (!receiver_on(fw, receiver) || bits <= 0.0) return 0;
  const double ratio = locked(fw, receiver) ? locked_ratio(fw, receiver) : kUnlockedRatio;
  const double expected = c.carry + bits * ratio;
  // A product meant to be whole (2.5e7 bits at 1e-5) may come out a hair below it.
  const double whole = std::floor(expected + 1e-6);
  // For example, 25000 bits at 1e-5 expect 0.25 errors: three counts return 0 and the fourth
  // returns 1. The clamp is for the tolerance above: 249.9999999 counts as 250, and the small
  // negative remainder must not be carried on.
  c.carry = std::max(0.0, expected - whole);
  const uint64_t errors = static_cast<uint64_t>(whole) + c.pending;
  c.pending = 0;
  return errors;
}

void ChannelModel::latch_gated(Firmware& fw, int channel) {
  Channel& c = ch_[static_cast<std::size_t>(channel)];
  c.gated_view = true;
  // A forced result is used once and bypasses count_errors, so the carry and the pending errors
  // stay for the next real count.
  if (c.forced) {
    c.forced = false;
    c.gated_words = c.forced_words;
    c.gated_errors = c.forced_errors;
    return;
  }
  const int gate_target = channel < 4 ? 0 : 4;
  const uint32_t gate =
      (static_cast<uint32_t>(fw.reg(gate_target, kGateHigh)) << 16) | fw.reg(gate_target, kGateLow);
  // The product is formed in double, since a 32-bit gate times 25000 would overflow 32-bit
  // arithmetic. A gate of 1000 gives 25,000,000 bits, or 390625 words.
  double bits = gate * kBitsPerGateUnit;
  if (!receiver_on(fw, channel)) bits = 0.0;
  c.gated_words = static_cast<uint64_t>(bits / 64.0);
  // Boards that report words compared must have errors that fit those words, so the part word is
  // dropped: a gate of 1 is 25000 bits, which gives 390 words and 24960 bits.
  if (per_channel_gate(fw.profile().board_type)) bits = static_cast<double>(c.gated_words) * 64.0;
  c.gated_errors = count_errors(fw, channel, bits);
}

void ChannelModel::command(int channel, int cmd) {
  if (!valid(channel)) return;
  Channel& c = ch_[static_cast<std::size_t>(channel)];
  // Every command drops the latch, so a read sequence left half done cannot show counts from
  // before the command.
  c.latched = false;
  switch (cmd) {
    // Starting keeps the errors and time already there, so counting resumes after a stop. A fresh
    // count needs a clear first.
    case kStart:
      c.running = true;
      c.gated_view = false;
      break;
    case kStop:
      c.running = false;
      break;
    // Clearing leaves running alone, so a counter that runs goes on from zero. The fractional
    // carry and pending inserted errors also survive.
    case kClear:
      c.errors = 0;
      c.elapsed_ms = 0.0;
      c.gated_view = false;
      break;
    default:
      break;
  }
}

void ChannelModel::control_write(Firmware& fw, int target, uint16_t value) {
  const uint16_t board = fw.profile().board_type;
  if (board_row(board).per_target_commands && value <= kClear) {  // per-target commands
    Channel& c = ch_[static_cast<std::size_t>(target)];
    // Zero has two meanings here, chosen by the running flag: the first 0 after a start stops the
    // counter, and a second one latches a gated count.
    if (value == 0 && c.running) {
      command(target, kStop);
    } else if (value == 0) {
      latch_gated(fw, target);
    } else {
      if (value == kStart) command(target, kClear);
      command(target, value);
    }
    return;
  }
  if (value == 0) {
    if (per_channel_gate(board)) {
      latch_gated(fw, target);
    } else {
      for (int i = 0; i < kChannels; ++i) latch_gated(fw, i);
    }
    return;
  }
  // The target number is the command and the value picks channels. Value 6 on target 1 starts
  // channel 2; value 1 on target 2 stops channels 4 to 7. This test must precede the plain form
  // below, or small values on targets 1 to 3 would be taken as commands.
  if (target >= kStart && target <= kClear) {
    if (value >= kAllChannelsSelector) {
      for (int i = 0; i < kChannels; ++i) command(i, target);
    } else if (value >= kFirstChannelSelector) {
      command(value - kFirstChannelSelector, target);
    } else {
      for (int i = 4 * value; i < 4 * value + 4; ++i) command(i, target);
    }
    return;
  }
  // Larger values on the remaining targets do nothing. Channels past the last one are dropped by
  // command.
  if (value <= kClear)
    for (int i = target; i < target + 4; ++i) command(i, value);
}

void ChannelModel::chip_write(Firmware& fw, int target, uint16_t chip_reg, uint16_t value) {
  for (int col = 0; col < 2; ++col) {
    // The strobe copies whatever the index and word registers hold at that moment, so they must be
    // written before it. Storing the same index again replaces the earlier block.
    if (chip_reg != kPam4Strobe[col] || value != 3) continue;
    Pam4Block words{};
    for (int j = 0; j < 5; ++j)
      words[static_cast<std::size_t>(j)] =
          fw.chip_register(target, static_cast<uint16_t>(kPam4BlockWord0[col] + j));
    pam4_[{target, col, fw.chip_register(target, kPam4BlockIndex[col])}] = words;
  }
}

void ChannelModel::on_write(Firmware& fw, int target, int address, uint16_t value) {
  switch (address) {
    case kControl:
      control_write(fw, target, value);
      break;
    case kErrorInsertion:
      if (value & 1) {
        // Value 7 has bit 0 set and 3 in bits 1-7, so it inserts 4 errors. Each receiver fed by
        // this generator gets its own full burst.
        const uint64_t burst = 1 + ((value >> 1) & 0x7F);
        for (int r = 0; r < kChannels; ++r)
          if (generator_seen_by(fw, r) == target) ch_[static_cast<std::size_t>(r)].pending += burst;
      }
      break;
    case kChipData:
      // The data write carries no chip address; it is taken from the address register, which must
      // have been written before.
      chip_write(fw, target, fw.reg(target, kChipAddress), value);
      break;
    default:
      break;
  }
}

uint16_t ChannelModel::counter_word(const Firmware& fw, int channel, int address) {
  Channel& c = ch_[static_cast<std::size_t>(channel)];
  // Reading 0x303 takes the snapshot and reading 0x307 releases it, so a host must read in that
  // order to get errors and time of one moment. The time is cut to 32 bits because only two
  // registers carry it.
  if (address == kCounterA0 && !c.gated_view) {
    c.latched = true;
    c.latched_errors = c.errors;
    c.latched_ms = static_cast<uint64_t>(c.elapsed_ms) & 0xFFFFFFFFu;
  }
  uint64_t a = c.latched ? c.latched_errors : c.errors;
  uint64_t b = c.latched ? c.latched_ms : static_cast<uint64_t>(c.elapsed_ms) & 0xFFFFFFFFu;
  // The flag is cleared after a and b were chosen, so this last word still comes from the
  // snapshot.
  if (address == kCounterB1) c.latched = false;
  if (c.gated_view) {
    const bool per_channel = per_channel_gate(fw.profile().board_type);
    a = per_channel ? c.gated_words : c.gated_errors;
    b = per_channel ? c.gated_errors : 0;
  }
  // The fourth word has its own address outside the run 0x303-0x305, so it cannot be found by
  // subtraction.
  if (address == kCounterA3) return word_of(a, 3);
  if (address >= kCounterA0 && address <= kCounterA2) return word_of(a, address - kCounterA0);
  return word_of(b, address - kCounterB0);
}

std::optional<uint16_t> ChannelModel::on_read(Firmware& fw, int target, int address) {
  switch (address) {
    case kSignalStatus:
      return static_cast<uint16_t>(signal_present(fw, target) ? 1 : 0);
    case kLockStatus:
      return static_cast<uint16_t>(locked(fw, target) ? 1 : 0);
    case kFastEye: {
      if (!receiver_on(fw, target) || !signal_present(fw, target)) return static_cast<uint16_t>(0);
      const Channel& c = ch_[static_cast<std::size_t>(target)];
      const auto* scans = fw.find<ScanModel>();
      if (!c.eye_given && scans != nullptr) return scans->fast_diamond(fw, target);
      // The default opening, height 0x50 and width 0x40, reads 0x5040.
      return static_cast<uint16_t>((c.eye_height << 8) | c.eye_width);
    }
    default:
      break;
  }
  if ((address >= kCounterA0 && address <= kCounterB1) || address == kCounterA3)
    return counter_word(fw, target, address);
  // An empty result means this model has no answer of its own for the register.
  return std::nullopt;
}

void ChannelModel::advance(Firmware& fw, double seconds) {
  // Written as a negated comparison so that NaN is turned away along with zero and negative steps.
  if (!(seconds > 0.0)) return;
  for (int i = 0; i < kChannels; ++i) {
    Channel& c = ch_[static_cast<std::size_t>(i)];
    if (!c.running) continue;
    c.elapsed_ms += seconds * 1000.0;
    // One millisecond at 10.3125 Gbit/s is 10,312,500 bits; at a ratio of 1e-6 that adds 10 errors
    // and carries 0.3125. With the receiver off, time still passes but no errors are added.
    c.errors += count_errors(fw, i, line_rate(fw, i) * 1e9 * seconds);
  }
}

}  // namespace bertsim
