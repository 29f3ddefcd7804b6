// A device object of its own, outside the library's table, so a test can look at the
// state connect and the operations leave in it.
#pragma once

#include <map>
#include <memory>

#include "device/device.h"
#include "support/sim_fixture.h"

namespace bktest {

class DeviceTest : public SimTest {
 protected:
  // Connects `dev` to this test's simulator, then empties the frame log.
  void connect_device() {
    ASSERT_EQ(dev->Connect(address_), 1);
    clear_log();
  }
  // A fresh device object connected to a fresh simulated board of type `code`, with the
  // target-0 registers `regs` set over the board's profile.
  void connect_board(uint16_t code, const std::map<int, uint16_t>& regs = {}) {
    auto p = bertsim::profile_for(code);
    for (const auto& [address, value] : regs) p.board_registers[address] = value;
    use_profile(p);
    dev = std::make_unique<bertkit::DODodi_VAZ>();
    connect_device();
  }
  std::unique_ptr<bertkit::DODodi_VAZ> dev = std::make_unique<bertkit::DODodi_VAZ>();
};

}  // namespace bktest
