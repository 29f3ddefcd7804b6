/*
 * Works out the line rate of each channel from what a host writes, and makes the error counters
 * run at it. Address and data writes fill a per-target copy of the clock chip's registers; a later
 * write to a rate register, 517 or 520, triggers the decision, using the chip contents, rate hints
 * in the image or the number written. The outcome goes through tell, which updates the remembered
 * rates, hands them to ChannelModel and reports changes. When the chip settings fit two rates, a
 * provisional one is used until the host stores its line rate in board memory. Apart from this,
 * write_profiles creates clock image files carrying the same hints.
 */
#include "sim/firmware/clock_model.h"

#include "sim/board_profiles.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <locale>
#include <sstream>

#include "sim/firmware/channel_model.h"

namespace bertsim {
namespace {

constexpr int kChipAddressRegister = 262;
constexpr int kChipDataRegister = 263;
constexpr int kRateBandRegister = 261;
constexpr int kFirmwareRateRegister = 517;
constexpr int kRateLowByteRegister = 519;
constexpr int kRateHighByteRegister = 520;
constexpr uint16_t kHighRateBit = 0x40;
constexpr uint16_t kMbpsFloor = 1000;  // 517 values from here on are a rate in Mbit/s
constexpr int kMemoryWindowAddress = 10;
constexpr int kMemoryWindowData = 11;
// Status item 1 (the stored line rate) of channel 0, in either status bank; the host
// writes its eight bytes in ascending order.
constexpr uint32_t kStoredRateAddresses[] = {0x2000 + 8, 0x4000 + 8};
constexpr double kLowMultiplier = 33.0, kHighMultiplier = 82.5;
constexpr double kHighBandFloor = 17.5, kHighRateFloor = 20.0;  // Gbit/s

bool planner_board(uint16_t type) { return board_row(type).planner; }

bool valid_target(int t) { return t >= 0 && t < kTargets; }

std::string rate_text(double rate) {
  std::ostringstream out;
  // The classic locale keeps the decimal point a point whatever the global locale; the text also
  // becomes file names. Ten digits hold rates such as 12.16512 in full.
  out.imbue(std::locale::classic());
  out.precision(10);
  out << rate;
  return out.str();
}

// The simulator's rates for write_profiles: the usual line rates of the product.
constexpr double kUsualRates[] = {8.5, 10.3125, 12.16512, 14.025, 25.78125, 28.05};
constexpr int kSingleRateEntries = 381;  // serves the 45, 378, 379 and 381 readers and the variable one
constexpr int kPairEntries = 378;

// Our own image content: the rate hints, then filler pairs that differ per rate.
std::string image_text(const std::vector<double>& rates, int entries) {
  std::string out = "BertOnly\n";
  int written = 0;
  auto add = [&](unsigned address, unsigned value) {
    out += std::to_string(address) + "," + std::to_string(value) + "\n";
    ++written;
  };
  uint32_t seed = 0;
  for (std::size_t k = 0; k < rates.size(); ++k) {
    // Rounded rather than cut, since the product may fall just below the whole number. 10.3125
    // becomes 10312500, or 0x9D5B34, stored low byte first as 0x34, 0x5B, 0x9D, 0x00.
    const auto kbps = static_cast<uint32_t>(std::llround(rates[k] * 1e6));
    seed = seed * 31u + kbps;
    for (unsigned byte = 0; byte < 4; ++byte)
      add(ClockModel::kRateHintAddress + 4 * k + byte, (kbps >> (8 * byte)) & 0xFF);
  }
  // The hint pairs count towards the total: one rate leaves 377 filler pairs of 381, and two rates
  // leave 370 of 378. The heading line is not counted.
  for (unsigned i = 0; written < entries; ++i) add(0x0100 + i, (seed + i * 37u) & 0xFF);
  return out;
}

uint64_t field(const ClockModel& m, int target, uint16_t first, int bytes) {
  uint64_t v = 0;
  // The lowest address holds the least significant byte, so the loop starts from the highest one.
  // Only the low 8 bits of each register are used.
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | (m.chip(target, static_cast<uint16_t>(first + i)) & 0xFF);
  return v;
}

PllOutput decode_pll(const ClockModel& m, int target, uint16_t p_at, uint16_t r_at, uint16_t mnum_at,
                     uint16_t mden_at) {
  PllOutput o;
  o.p = field(m, target, p_at, 6);
  // The stored divider is half the real one less one, so a field of 0 means 2 and r can never be
  // zero in the division below.
  o.r = 2 * (static_cast<uint32_t>(field(m, target, r_at, 3)) + 1);
  o.m_num = field(m, target, mnum_at, 7);
  o.m_den = field(m, target, mden_at, 4);
  // Unwritten registers read as 0, so the zero tests also stop a division by zero. The output is
  // computed only when every part is present.
  o.valid = o.p != 0 && o.m_den != 0 && o.m_num != 0 && m.chip_written(target, p_at) &&
            m.chip_written(target, mden_at);
  if (o.valid)
    o.mhz = static_cast<long double>(ClockModel::kReferenceMhz) / static_cast<long double>(o.p) *
            static_cast<long double>(o.m_num) / static_cast<long double>(o.m_den) / static_cast<long double>(o.r);
  return o;
}

}  // namespace

uint16_t ClockModel::chip(int target, uint16_t address) const {
  // A target's image stays empty until its first data write, so an untouched chip reads 0. Use
  // chip_written to tell that from a register set to 0.
  if (!valid_target(target) || image_[static_cast<std::size_t>(target)].empty()) return 0;
  return image_[static_cast<std::size_t>(target)][address];
}

bool ClockModel::chip_written(int target, uint16_t address) const {
  if (!valid_target(target) || written_[static_cast<std::size_t>(target)].empty()) return false;
  return written_[static_cast<std::size_t>(target)][address];
}

int ClockModel::pairs_received(int target) const {
  return valid_target(target) ? pairs_[static_cast<std::size_t>(target)] : 0;
}

// Resets only the tally of data writes; the chip contents and the rates derived from them stay.
void ClockModel::reset_counts() { pairs_.fill(0); }

Si5346Outputs ClockModel::si5346(int target) const {
  return {decode_pll(*this, target, 520, 592, 1045, 1052), decode_pll(*this, target, 540, 604, 1301, 1308)};
}

std::vector<double> ClockModel::image_rates(int target) const {
  std::vector<double> out;
  for (uint16_t k = 0; k < 2; ++k) {
    const auto first = static_cast<uint16_t>(kRateHintAddress + 4 * k);
    // A hint counts as present when its lowest byte was written, so an image with one rate gives
    // one entry and one without hints gives none.
    if (!chip_written(target, first)) continue;
    out.push_back(static_cast<double>(field(*this, target, first, 4)) / 1e6);
  }
  return out;
}

// Recovers digits that a rounded-down rate has lost, by looking for an image rate from approx up
// to but not including approx + below. 10.312 with 0.001 finds 10.3125, and 25 with 1.0 finds
// 25.78125. Targets are searched from 0 and the first match wins; without one, approx is returned.
double ClockModel::exact_rate(double approx, double below) const {
  for (int s = 0; s < kTargets; ++s)
    for (double r : image_rates(s))
      if (r >= approx && r < approx + below) return r;
  return approx;
}

double ClockModel::told_rate(int channel) const {
  return valid_target(channel) ? told_[static_cast<std::size_t>(channel)] : 0.0;
}

void ClockModel::on_write(Firmware& fw, int target, int address, uint16_t value) {
  if (!valid_target(target)) return;
  const auto t = static_cast<std::size_t>(target);
  if (address == kChipAddressRegister) {
    address_[t] = value;
    return;
  }
  if (address == kChipDataRegister) {
    // Memory is taken on the first write only. With 65536 entries, every 16-bit address is a valid
    // index.
    if (image_[t].empty()) {
      image_[t].assign(65536, 0);
      written_[t].assign(65536, false);
    }
    image_[t][address_[t]] = value;
    written_[t][address_[t]] = true;
    ++pairs_[t];
    return;
  }
  if (address == kMemoryWindowData && target == 0) {
    on_stored_rate(fw);
    return;
  }
  if (address != kFirmwareRateRegister && address != kRateHighByteRegister) return;

  undecided_.clear();  // a rate told anew replaces any undecided one
  // Starting from the current rates keeps channels that this write does not concern unchanged, and
  // tell then sees no change for them.
  std::array<double, kTargets> next = told_;
  std::string source;
  if (address == kFirmwareRateRegister && value >= kMbpsFloor) {
    // A rate in Mbit/s: target 0 speaks for every channel, another target for its four.
    const int last = target == 0 ? kTargets - 1 : std::min(kTargets - 1, target + 3);
    const double rate = exact_rate(value / 1000.0, 0.001);
    for (int c = target; c <= last; ++c) next[static_cast<std::size_t>(c)] = rate;
    source = "register 517 of target " + std::to_string(target);
  } else if (address == kFirmwareRateRegister && target == 0 && planner_board(fw.profile().board_type)) {
    const Si5346Outputs out = si5346(0);
    // Without a usable output A nothing is told and the channels keep their rates.
    if (!out.a.valid) return;
    const double low = static_cast<double>(out.a.mhz * kLowMultiplier / 1000.0L);
    const double high = static_cast<double>(out.a.mhz * kHighMultiplier / 1000.0L);
    double rate = low;
    // The high-rate bit settles the choice. Without it, a high reading between 17.5 and 20 is
    // taken provisionally: 215 MHz gives 7.095 or 17.7375, so 17.7375 is used and both are kept
    // for on_stored_rate. At 312.5 MHz the high reading lies above 20, so the low one stands.
    if (fw.reg(0, kRateBandRegister) & kHighRateBit) {
      rate = high;
    } else if (high > kHighBandFloor && high < kHighRateFloor) {
      rate = high;
      undecided_ = {low, high};
    }
    next.fill(rate);
    std::ostringstream s;
    s.precision(10);
    s << "Si5346 A " << static_cast<double>(out.a.mhz) << " MHz";
    if (out.b.valid) s << ", B " << static_cast<double>(out.b.mhz) << " MHz";
    source = s.str();
    // Kept because the final choice may come in a later write, when this description is no longer
    // at hand.
    undecided_source_ = source + ", stored line rate";
  } else if (address == kFirmwareRateRegister && target == 0 && value == 1 && image_rates(0).size() == 1) {
    // The firmware runs at the rate of the profile in the clock chip.
    next.fill(image_rates(0).front());
    source = "the profile image of target 0";
  } else if (address == kRateHighByteRegister) {
    // Writing the high byte is the trigger and the low byte is read back from its register, so 519
    // must be written before 520.
    const int n = (fw.reg(target, kRateLowByteRegister) & 0xFF) + 256 * (value & 0xFF);
    // The integer rate, or the exact rate the firmware already knew with that integer
    // part, or an image's rate with it.
    double rate = n;
    // The registers carry whole Gbit/s only. A channel already at 25.78125 that is told 25 keeps
    // its exact rate instead of dropping to 25.
    if (std::floor(told_[t]) == n)
      rate = told_[t];
    else
      rate = exact_rate(n, 1.0);
    next[t] = rate;
    source = "registers 519/520 of target " + std::to_string(target);
  } else {
    return;
  }
  tell(fw, next, source);
}

void ClockModel::on_stored_rate(Firmware& fw) {
  // Memory writes matter only while two readings are open; otherwise the stored rate is ignored.
  if (undecided_.empty()) return;
  const uint32_t at = fw.reg(0, kMemoryWindowAddress);
  for (uint32_t first : kStoredRateAddresses) {
    // The eight bytes arrive in ascending order, so the value is complete only at offset 7,
    // address 0x200F or 0x400F. Reading it earlier would mix old and new bytes.
    if (at != first + 7) continue;  // the last byte of the item completes it
    const double stored = fw.memory_double(first);
    for (double reading : undecided_) {
      // A stored 7.1 is within 1 % of 7.095 and far from 17.7375, so it picks the low reading. The
      // negated test also skips a NaN. If neither reading fits, both stay open for a later store.
      if (!(std::fabs(stored / reading - 1.0) < 0.01)) continue;  // the readings differ x 2.5
      // Emptying the list inside its own loop depends on `reading` being a copy and on the return
      // below.
      undecided_.clear();
      std::array<double, kTargets> next{};
      next.fill(reading);
      tell(fw, next, undecided_source_);
      return;
    }
  }
}

void ClockModel::tell(Firmware& fw, const std::array<double, kTargets>& next, const std::string& source) {
  // The channel model may be absent; rates are then still remembered and reported.
  auto* channels = fw.find<ChannelModel>();
  // One event line per run of neighbouring channels that changed to the same rate.
  int first = -1;
  auto report = [&](int last) {
    if (first < 0 || !on_event) return;
    const std::string which = first == last ? "channel " + std::to_string(first) + " counts"
                                            : "channels " + std::to_string(first) + "-" + std::to_string(last) + " count";
    on_event("clock: " + which + " at " + rate_text(told_[static_cast<std::size_t>(first)]) + " Gbit/s (" + source + ")");
  };
  for (int c = 0; c < kTargets; ++c) {
    const auto i = static_cast<std::size_t>(c);
    // A rate of 0 means unknown and never replaces a known one.
    const bool changed = next[i] != told_[i] && next[i] > 0.0;
    if (changed) {
      told_[i] = next[i];
      if (channels) channels->set_line_rate(c, told_[i]);
    }
    // A run ends at an unchanged channel or at a different rate. If 0-3 change to 10.3125 and 4-7
    // to 25.78125, channel 4 closes the first run and then opens its own.
    if (first >= 0 && (!changed || told_[i] != told_[static_cast<std::size_t>(first)])) {
      report(c - 1);
      first = -1;
    }
    if (changed && first < 0) first = c;
  }
  // Closes a run that reaches the last channel, which the loop has no later channel to end.
  report(kTargets - 1);
}

std::vector<std::string> write_profiles(const std::string& directory, std::string* error) {
  namespace fs = std::filesystem;
  std::vector<std::string> names;
  std::error_code ec;
  fs::create_directories(directory, ec);
  // The directory itself is checked rather than the result of creating it, so one that already
  // exists is accepted.
  if (!fs::is_directory(directory, ec)) {
    if (error) *error = "cannot create the directory " + directory;
    return {};
  }
  auto write = [&](const std::string& name, const std::string& text) {
    const fs::path path = fs::path(directory) / name;
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
    if (!f) {
      if (error) *error = "cannot write " + path.string();
      return false;
    }
    names.push_back(path.string());
    return true;
  };
  for (double r : kUsualRates)
    if (!write(rate_text(r) + ".clk", image_text({r}, kSingleRateEntries))) return {};
  for (double r1 : kUsualRates)
    for (double r2 : kUsualRates)
      if (!write(rate_text(r1) + "_" + rate_text(r2) + ".clk", image_text({r1, r2}, kPairEntries))) return {};
  return names;
}

}  // namespace bertsim
