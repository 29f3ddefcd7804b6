/*
 * Gives each test a running simulator and reads its traffic back. The board and profile setters
 * all end in use_firmware(), which stops the old server and starts a new one on a new address, so
 * they belong before connect(). connect() records each index for TearDown(), and writes_to()
 * filters writes(), which filters the accesses of the server's log.
 */
#include "support/sim_fixture.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <random>

#include "sim/physics/scan_model.h"

namespace bktest {
namespace {

// Before anything reaches the library: no pauses, one-second socket time-outs.
struct TestEnvironment {
  // The constructor of a namespace-scope object, so the variables are in place before main() runs
  // a test.
  TestEnvironment() {
    ::setenv("BERTKIT_NO_PAUSE", "1", 1);
    ::setenv("BERTKIT_IO_TIMEOUT_MS", "1000", 1);
  }
} const g_environment;

std::atomic<unsigned> g_counter{0};

}  // namespace

std::string fresh_loopback_address() {
  const unsigned pid = static_cast<unsigned>(::getpid());
  const unsigned n = g_counter++;
  const unsigned a = 1 + pid % 250;
  const unsigned b = 1 + (pid / 250) % 250;
  const unsigned c = 1 + (n + (pid / 62500) * 7) % 250;
  return "127." + std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c);
}

void SimTest::SetUp() { use_profile(bertsim::BoardProfile{}); }

void SimTest::TearDown() {
  // Disconnects while the server still runs, so the library is not left talking to a closed
  // socket.
  for (unsigned char i : connected_) APIDisconnect(i);
  if (server_) server_->stop();
}

void SimTest::use_ideal_model() {
  with_model<bertsim::ScanModel>([](bertsim::ScanModel& m) { m.set_ideal(true); });
}

void SimTest::use_board(uint16_t board_type) { use_profile(bertsim::profile_for(board_type)); }

void SimTest::use_profile(const bertsim::BoardProfile& profile) {
  use_firmware(bertsim::make_instrument(profile));
}

void SimTest::use_firmware(std::shared_ptr<bertsim::Firmware> firmware) {
  if (server_) server_->stop();
  server_ = std::make_unique<bertsim::Server>(std::move(firmware));
  std::string error;
  // The counter in the seed gives successive servers of one process different fallback addresses.
  std::mt19937 rng(static_cast<unsigned>(::getpid()) * 7919u + g_counter);
  // The first try takes the computed address; if it cannot be bound, up to 49 random ones follow.
  for (int attempt = 0; attempt < 50; ++attempt) {
    address_ = attempt == 0 ? fresh_loopback_address()
                            : "127." + std::to_string(1 + rng() % 250) + "." +
                                  std::to_string(1 + rng() % 250) + "." + std::to_string(1 + rng() % 250);
    if (server_->start(address_, bertsim::kDefaultPort, &error)) return;
  }
  FAIL() << "cannot start the simulator: " << error;
}

void SimTest::connect(unsigned char index) {
  ASSERT_EQ(APIConnect(index, address_.c_str()), 1) << "connect to " << address_;
  // Reached only after a successful connect, since the assertion returns first.
  connected_.push_back(index);
}

std::vector<std::string> SimTest::texts() const {
  std::vector<std::string> out;
  for (const auto& r : server_->log()) out.push_back(r.text);
  return out;
}

std::vector<Write> SimTest::writes(std::initializer_list<int> addresses) const {
  std::vector<Write> out;
  for (const Access& a : accesses()) {
    if (a.kind != 'w') continue;
    // An empty list means no filter, so every write is wanted.
    bool wanted = addresses.size() == 0;
    for (int address : addresses) wanted |= a.address == address;
    if (wanted) out.push_back({a.target, a.address, a.value});
  }
  return out;
}

std::vector<uint16_t> SimTest::writes_to(int target, int address) const {
  std::vector<uint16_t> out;
  for (const Write& w : writes({address}))
    if (w.target == target) out.push_back(w.value);
  return out;
}

}  // namespace bktest
