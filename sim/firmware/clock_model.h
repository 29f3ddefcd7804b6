// The simulated instrument's clocking: the clock chip behind each target, and the rate
// the firmware was told for each channel.
//
// Clock chip: register 262 of a target takes a chip register address, register 263 the
// value; each 263 write stores the pair in that target's chip image. Nothing checks
// what arrives (a profile board takes any image and records it).
//
// Si5346 (the planner boards 5413, 5546 and 5661): the image of target 0 is decoded as
// the chip would run it from its 156.25 MHz reference: per PLL the input divider P
// (chip registers 520-525 for A, 540-545 for B, 48 bits), the feedback ratio M_num / M_den
// (1045-1051 / 1052-1055 for A, 1301-1307 / 1308-1311 for B) and the output divider R
// (code R / 2 - 1 in 592-594 for A, 604-606 for B): F_out = 156.25 / P x M_num / M_den / R.
//
// Rate registers of a target: 517 the rate as the firmware needs it (a divider, 1, the
// rate in Mbit/s), 519 / 520 low and high byte of the integer rate in Gbit/s, 261 the
// rate band (bit 6: 20 Gbit/s or more on the planner boards).
//
// The rate a channel counts bits at is the latest the firmware was told:
//   - 517 of target t written with at least 1000: the rate in Mbit/s, for every channel
//     when t is 0, else for channels t..t+3;
//   - 517 of target 0 written on a planner board: the decoded Si5346 output F of PLL A
//     times the line-rate multiplier, for every channel. The host plans F = rate / 82.5
//     above 17.5 Gbit/s and rate / 33 up to 17.5, but sets bit 6 of register 261 of
//     target 0 only from 20 Gbit/s: bit 6 set means x 82.5; bit 6 clear means x 33,
//     except when F x 82.5 lies above 17.5 and below 20 Gbit/s, where x 82.5 fits too
//     (F of 212-242 MHz: 7-8 Gbit/s at x 33 or 17.5-20 Gbit/s at x 82.5). There the
//     channels count at x 82.5 until the stored line rate (status item 1 of channel 0,
//     written after 517) names one of the two; that one holds from then on;
//   - 517 of target 0 written with 1 (the firmware takes the rate from its clock) while
//     the image of target 0 carries one rate (see below): that rate, for every channel;
//   - 520 of target t (after 519): the integer rate of channel t.
// A rate is made exact from a rate an image carries (see below) where they agree (the
// same Mbit/s, or the same integer part). The result is handed to the channel model, so
// a BER count after a rate change counts at the new rate; until the first one the
// channels count at the board profile's rate.
//
// The profile images the simulator writes for its users (write_profiles) carry their
// rate(s) in kbit/s, 32 bits each, least significant byte first, in chip registers
// 0xFFF0-0xFFF3 (first rate) and 0xFFF4-0xFFF7 (second rate of a pair). These are
// simulator images, not clock-chip data.
//
// Hold the firmware's mutex while a server runs.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/firmware/firmware.h"

namespace bertsim {

struct PllOutput {
  bool valid = false;  // P, M_den and the R code decode to a running PLL
  uint64_t p = 0;
  uint64_t m_num = 0, m_den = 0;
  uint32_t r = 0;      // the output divider (even)
  long double mhz = 0;
};

struct Si5346Outputs {
  PllOutput a, b;
};

class ClockModel : public Peripheral {
 public:
  static constexpr double kReferenceMhz = 156.25;
  static constexpr uint16_t kRateHintAddress = 0xFFF0;

  // The chip image of a target as the pairs arrived (chip register address -> value).
  uint16_t chip(int target, uint16_t address) const;
  bool chip_written(int target, uint16_t address) const;
  // Pairs received on a target since start (or the last reset_counts()).
  int pairs_received(int target) const;
  void reset_counts();

  // The Si5346 decode of a target's image.
  Si5346Outputs si5346(int target = 0) const;
  // Rates (Gbit/s) the image of a target carries in the rate-hint registers.
  std::vector<double> image_rates(int target) const;
  // The rate channel `channel` was last told, in Gbit/s; 0 when none yet.
  double told_rate(int channel) const;

  // One line per run of channels whose rate changed ("clock: channels 0-11 count at
  // 25.78125 Gbit/s (Si5346 A 312.5 MHz, B 312.5 MHz)"), for `bertkit sim`.
  std::function<void(const std::string&)> on_event;

  void on_write(Firmware& fw, int target, int address, uint16_t value) override;

 private:
  // The rate of an image r with approx <= r < approx + below, else approx.
  double exact_rate(double approx, double below) const;
  // Hands the changed rates of `next` to the channels, with one event line per run.
  void tell(Firmware& fw, const std::array<double, kTargets>& next, const std::string& source);
  // A board-memory byte write on target 0: settles an undecided planner multiplier once
  // the stored line rate of channel 0 is complete.
  void on_stored_rate(Firmware& fw);

  std::array<uint16_t, kTargets> address_{};
  std::array<int, kTargets> pairs_{};
  std::array<std::vector<uint16_t>, kTargets> image_;     // 65536 values, made on first write
  std::array<std::vector<bool>, kTargets> written_;
  std::array<double, kTargets> told_{};
  // The two readings (x 33, x 82.5) of an undecided planner output; empty when decided.
  std::vector<double> undecided_;
  std::string undecided_source_;
};

// Writes the simulator's profile images for the usual rates into `directory` (created
// when missing): one file per rate, 381 entries (the first 45, 378 and 379 of them serve
// the shorter readers; the variable-length reader takes all), and one 378-entry file per
// ordered pair of rates. Returns the names written; *error says why when it fails.
std::vector<std::string> write_profiles(const std::string& directory, std::string* error = nullptr);

}  // namespace bertsim
