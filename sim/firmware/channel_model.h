// The generator and the error detector of every channel of the simulated instrument.
//
// Each board target n (0..15) carries one channel: a pattern generator and an error
// detector. Both read their settings from the target's registers:
//   523 error insertion   527 pattern code   528 option word 1   529-531 user pattern
//   536 polarity   537 option word 2   538 transmitter on (1)   539 receiver on (1)
// so the checker of a channel expects the pattern its own generator is set to send.
//
// Cabling: the receiver of channel n sees the generator of channel n unless a test cables
// it elsewhere (or to nothing). The internal loopback (bit 1 of chip register 0 of
// target 1) makes every receiver see its own generator whatever the cabling.
//
// Lock (register 0x21C reads 1, else 0): the receiver is on, the generator it sees is on,
// and that generator's pattern code, options, polarity (and user pattern words when the
// code is 5) equal the receiver's. Register 0x21B reads 1 while a signal is present.
//
// Errors: a locked receiver counts errors at the error ratio given for its channel
// (set_error_ratio, --error-ratio), else at the signal model's ratio at its sampling point
// (register 0x30A; sim/physics/scan_model.h), an unlocked one at 0.5 (it compares unrelated data). Errors accumulate
// deterministically: a fractional carry makes every count the exact product of bits and
// ratio, rounded down, so a measured BER equals the configured ratio to one error.
// A write of register 523 with bit 0 set inserts 1 + (bits 1-7) errors into the stream
// of that generator; each receiver it feeds counts them in its next count. A receiver
// that is off compares nothing.
//
// Counting, register 0x302 of a target t with value v:
//   v = 0            latch a gated count: of target t on the per-channel boards (5126,
//                    5208, 5342, 5925, 5519), of every channel on the others.
//   t = 1, 2, 3 and v >= 4: command t (1 start, 2 stop, 3 clear) for selector v:
//                    v = 4 + n is channel n, 20 and above every channel.
//   t = 1, 2, 3 and v = 0..3: command t for the four channels of cage v.
//   v = 1, 2, 3 on any other target: command v for targets t..t+3.
//   Board type 5519, v = 0..3 on any target t: 1 clears and starts t, 2 stops it, 3
//   clears it, and 0 stops it while it counts, else latches a gated count of it.
// A gated count covers gate x 25000 bits, the gate being registers 0x301:0x300 of target
// 0 (channels 0-3) or target 4 (the others); the instrument answers as if the gate had
// elapsed. After a gated count the counter registers show its result: per-channel boards
// 0x303-0x305 = 64-bit words compared, 0x306-0x307 = errors; the others 0x303-0x305 =
// errors. After start or clear they show the free-running counters: 0x303-0x305 and
// 0x30F = errors (64 bits), 0x306-0x307 = elapsed milliseconds. Free-running counters
// move on with simulated time (advance).
//
// Fast eye (register 0x30C): reads (height << 8) | width of the eye opening in offset and
// phase codes while the receiver is on and sees a generator that is on, else 0: the
// opening given with set_eye_opening, else the signal model's (sim/physics/scan_model.h).
//
// PAM4 pattern memory: a write of 3 to a block load strobe register (chip register 17852
// or 17864) stores the block words (17842-17846 or 17854-17858) under the block index
// (17841 or 17853) of that chip target and column.
//
// The setters are for tests and the runner; hold the firmware's mutex while a server runs.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <tuple>

#include "sim/firmware/firmware.h"

namespace bertsim {

class ChannelModel : public Peripheral {
 public:
  static constexpr int kChannels = kTargets;
  static constexpr int kNoGenerator = -1;
  using Pam4Block = std::array<uint16_t, 5>;

  // Errors per bit a locked receiver counts, instead of the signal model's; clamped to 0..1.
  void set_error_ratio(int channel, double ratio);
  void set_error_ratio_all(double ratio);
  double error_ratio(int channel) const;
  // Line rate the counters run at, in Gbit/s; 0 (the default) uses the board profile's.
  void set_line_rate(int channel, double gbps);
  double line_rate(const Firmware& fw, int channel) const;
  // Feeds `receiver` from `generator` (kNoGenerator: nothing plugged).
  void cable(int receiver, int generator);
  // The channel as a board leaves it that restored stored settings at power-up: generator
  // and receiver on, both set to `pattern` (options and polarity 0), so it locks.
  void power_up(Firmware& fw, int channel, uint16_t pattern) const;
  void set_eye_opening(int channel, uint8_t width_codes, uint8_t height_codes);
  // Sets the free-running counters of a channel as if it had counted that far.
  void set_free_running(int channel, uint64_t errors, uint32_t elapsed_ms);
  // The next gated count of a channel reports these words and errors instead of counting.
  void force_next_gated(int channel, uint64_t words, uint64_t errors);

  int generator_seen_by(const Firmware& fw, int receiver) const;
  bool locked(const Firmware& fw, int receiver) const;
  // The last block stored by the PAM4 pattern memory, or nullptr.
  const Pam4Block* pam4_block(int chip_target, int column, int block) const;
  int pam4_blocks_stored(int chip_target, int column) const;

  void on_write(Firmware& fw, int target, int address, uint16_t value) override;
  std::optional<uint16_t> on_read(Firmware& fw, int target, int address) override;
  void advance(Firmware& fw, double seconds) override;

 private:
  struct Channel {
    double ratio = 0.0;
    double line_rate = 0.0;
    int generator = 0;
    bool ratio_given = false;  // the ratio above, not the signal model's
    uint8_t eye_width = 0x40, eye_height = 0x50;
    bool eye_given = false;    // the opening above, not the signal model's
    double carry = 0.0;    // fraction of an error not yet counted
    uint64_t pending = 0;  // inserted errors not yet counted
    bool running = false;
    uint64_t errors = 0;      // free-running error count
    double elapsed_ms = 0.0;  // free-running time
    // Reading the lowest word of counter A latches both free-running counters until the
    // last word of counter B is read, so one read sees errors and time of one moment
    // while the clock runs on.
    bool latched = false;
    uint64_t latched_errors = 0, latched_ms = 0;
    bool gated_view = false;  // the counter registers show the last gated count
    uint64_t gated_words = 0, gated_errors = 0;
    bool forced = false;  // the next gated count is given
    uint64_t forced_words = 0, forced_errors = 0;
  };

  static bool valid(int channel) { return channel >= 0 && channel < kChannels; }
  bool receiver_on(const Firmware& fw, int ch) const;
  bool signal_present(const Firmware& fw, int receiver) const;
  double locked_ratio(const Firmware& fw, int receiver) const;
  uint64_t count_errors(const Firmware& fw, int receiver, double bits);
  void latch_gated(Firmware& fw, int channel);
  void command(int channel, int cmd);
  void control_write(Firmware& fw, int target, uint16_t value);
  void chip_write(Firmware& fw, int target, uint16_t chip_reg, uint16_t value);
  uint16_t counter_word(const Firmware& fw, int channel, int address);

  std::array<Channel, kChannels> ch_ = make_channels();
  std::map<std::tuple<int, int, int>, Pam4Block> pam4_;

  static std::array<Channel, kChannels> make_channels();
};

}  // namespace bertsim
