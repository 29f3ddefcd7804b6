// Fixture for the pattern and BER tests: the simulator fixture plus access to the
// simulated channels and the status items.
#pragma once

#include <mutex>
#include <tuple>
#include <vector>

#include "sim/firmware/channel_model.h"
#include "support/sim_fixture.h"

namespace bktest {

class ChannelTest : public SimTest {
 protected:
  // Runs f(model) with the firmware locked, as the server may be serving.
  template <class F>
  auto sim(F&& f) {
    return with_model<bertsim::ChannelModel>(std::forward<F>(f));
  }

  // Register writes other than the board-memory window (registers 10 and 11 of targets
  // 0 and 1), i.e. what an operation programs besides the status items it records.
  std::vector<Write> setting_writes() const {
    std::vector<Write> out;
    for (const Write& w : writes())
      if (!((w.address == 10 || w.address == 11) && w.target <= 1)) out.push_back(w);
    return out;
  }

  // Status item of a channel (0..3) as the board memory holds it.
  double item(int channel, int n) {
    std::lock_guard<std::mutex> lock(fw().mutex());
    const uint16_t board = fw().profile().board_type;
    const uint32_t base = board == 5796 || board == 5388 ? 0x4000 : 0x2000;
    return fw().memory_double(static_cast<uint32_t>(base + 768 * channel + 8 * n));
  }

  uint16_t reg(int target, int address) {
    std::lock_guard<std::mutex> lock(fw().mutex());
    return fw().reg(target, address);
  }
  uint16_t chip(int target, uint16_t address) {
    std::lock_guard<std::mutex> lock(fw().mutex());
    return fw().chip_register(target, address);
  }

  // A board of `type` with the given target-0 registers set before connecting.
  void connect_board(uint16_t type, std::initializer_list<std::pair<int, uint16_t>> regs = {},
                     double line_rate = 10.3125) {
    bertsim::BoardProfile p;
    p.board_type = type;
    p.line_rate = line_rate;
    use_profile(p);
    for (auto [address, value] : regs) fw().set_reg(0, address, value);
    connect();
    clear_log();
  }

  // Sets pattern, TX and RX on a channel the usual way.
  static void bring_up(int channel, int pattern = 3) {
    APISetPRBSPattern(0, channel, pattern, 0, 0, 0);
    APITXEnable(0, channel, 1);
    APIRXEnable(0, channel, 1);
  }
};

}  // namespace bktest
