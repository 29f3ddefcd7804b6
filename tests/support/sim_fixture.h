// Test fixture: a simulated instrument on a loopback address of its own, port 6653.
//
// Each fixture instance takes a fresh 127.x.y.z address, so tests of one process and
// test processes run in parallel by ctest never meet. Pauses are switched off and the
// socket time-outs shortened for the whole test process (see link/timing.h).
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bertkit/bertkit.h"
#include "sim/firmware/firmware.h"
#include "sim/firmware/instrument.h"
#include "sim/wire/server.h"
#include "support/frame_log.h"

namespace bktest {

// A loopback address nobody in this process has used yet (nothing listens on it).
std::string fresh_loopback_address();

class SimTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Restarts the simulator with a board of `board_type` (before connecting).
  void use_board(uint16_t board_type);
  void use_profile(const bertsim::BoardProfile& profile);
  // Restarts the simulator with a firmware of the test's own making.
  void use_firmware(std::shared_ptr<bertsim::Firmware> firmware);
  // The simulator answers with its ideal model (closed forms of RJ, DJ, noise and
  // amplitude), as `bertsim --ideal`, for tests that compare against those forms.
  void use_ideal_model();
  // Connects device `index` to this test's simulator; asserts that it worked.
  void connect(unsigned char index = 0);

  bertsim::Firmware& fw() { return server_->firmware(); }
  // Runs f(model) on the simulator's peripheral model M with the firmware locked, as the
  // server may be serving at the same time.
  template <class M, class F>
  auto with_model(F&& f) {
    std::lock_guard<std::mutex> lock(fw().mutex());
    return f(*fw().find<M>());
  }
  bertsim::Server& server() { return *server_; }

  std::vector<bertsim::FrameRecord> frames() const { return server_->log(); }
  std::vector<std::string> texts() const;  // each frame's decoded meaning
  void clear_log() { server_->clear_log(); }
  // The register reads and writes of the log, in order.
  std::vector<Access> accesses() const { return register_accesses(frames()); }
  // Register writes of the log in order, optionally only those to the given addresses.
  std::vector<Write> writes(std::initializer_list<int> addresses = {}) const;
  // The register writes (value) to `address` of `target` in the log, in order.
  std::vector<uint16_t> writes_to(int target, int address) const;

  std::string address_;
  std::unique_ptr<bertsim::Server> server_;
  std::vector<unsigned char> connected_;
};

}  // namespace bktest
