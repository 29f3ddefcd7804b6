// A whole pattern-and-BER test the way a host program runs it: the host side below is
// plain C over the public header only; the fixture around it provides the simulated
// instrument with a known error ratio per channel and steps its clock.
#include <cmath>

#include "bertkit/bertkit.h"
#include "support/channel_fixture.h"

extern "C" {

struct HostResult {
  int connected;
  int board_type;
  int locked[4];
  double instant_ber[4];
  int instant_errors[4];
  uint64_t realtime_errors[4];
  uint64_t realtime_bits[4];
  double realtime_ber[4];
};

/* The host program: PRBS on every channel, both ends on, gate, lock, instant BER, then a
   real-time run of `seconds` (wait_seconds lets that much instrument time pass). */
static int host_program(const char* host, uint32_t gate, double seconds,
                        void (*wait_seconds)(void*, double), void* wait_context,
                        struct HostResult* r) {
  int ch;
  uint32_t elapsed[4];
  uint64_t good[4];
  r->connected = APIConnect(0, host);
  if (r->connected != 1) return 0;
  r->board_type = APIReadBoardID(0);
  for (ch = 0; ch < 4; ++ch) {
    if (APISetPRBSPattern(0, ch, 3, 0, 0, 0) != 1) return 0;
    if (APITXEnable(0, ch, 1) != 1 || APIRXEnable(0, ch, 1) != 1) return 0;
  }
  if (APISetBERCounter(0, gate) != 1) return 0;
  for (ch = 0; ch < 4; ++ch) r->locked[ch] = APIPRBSVerfication(0, ch);
  if (apiDoInstantBERDetailed(0, r->instant_ber, r->instant_errors) != 1) return 0;

  if (APIRealTimeBEREnable(0, 1) != 1) return 0;
  wait_seconds(wait_context, seconds);
  if (apiReadRealTimeBERDetailed(0, r->realtime_errors, elapsed, r->realtime_bits, good,
                                 r->realtime_ber) != 1)
    return 0;
  if (APIRealTimeBEREnable(0, 0) != 1) return 0;
  return APIDisconnect(0);
}

}  // extern "C"

namespace {

using bktest::ChannelTest;

void advance_simulator(void* server, double seconds) {
  static_cast<bertsim::Server*>(server)->advance(seconds);
}

// Counting error of a BER measured over `bits` at `ratio`: the Poisson spread of the
// error count, and at least one error.
double counting_error(double ratio, double bits) {
  return std::max(std::sqrt(ratio * bits), 1.0) / bits;
}

TEST_F(ChannelTest, HostRunsAWholePatternAndBerTest) {
  const double ratios[4] = {1e-6, 3.3e-5, 0.0, 2e-4};
  use_board(5163);  // the host program connects on its own
  sim([&](auto& m) {
    for (int ch = 0; ch < 4; ++ch) m.set_error_ratio(ch, ratios[ch]);
  });

  HostResult r{};
  const uint32_t gate = 4000;  // 4000 x 25000 bits = 1e8 bits
  ASSERT_EQ(host_program(address_.c_str(), gate, 3.0, advance_simulator, &server(), &r), 1);
  EXPECT_EQ(r.board_type, 5163);
  const double gated_bits = gate * 25000.0;
  const double realtime_bits = 10.3125e9 * 3;
  for (int ch = 0; ch < 4; ++ch) {
    SCOPED_TRACE(ch);
    EXPECT_NE(r.locked[ch], 0);
    EXPECT_NEAR(r.instant_ber[ch], ratios[ch], 4 * counting_error(ratios[ch], gated_bits));
    EXPECT_EQ(r.realtime_bits[ch], static_cast<uint64_t>(realtime_bits));
    EXPECT_NEAR(r.realtime_ber[ch], ratios[ch], 4 * counting_error(ratios[ch], realtime_bits));
  }
}

}  // namespace
