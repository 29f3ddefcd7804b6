// BER counting: gate, real-time enables and selectors, real-time reads, FEC groups,
// instant BER in both modes, lock, signal present, sampling point; and the simulator's
// error-ratio option.
#include <cmath>
#include <functional>
#include <limits>

#include "support/channel_fixture.h"
#include "sim/runner.h"

using bktest::ChannelTest;
using bktest::Write;

namespace {

// Every list built by control() is addressed here, and the instant BER test filters the write log
// by this address to tell the latch writes from the gate writes that precede them.
constexpr int kControl = 0x302;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Keeps the pairs in the order given. Vector equality compares element by element, so a comparison
// with writes() also fixes the sequence and the number of control writes, not just their values.
std::vector<Write> control(std::initializer_list<std::pair<int, uint16_t>> tv) {
  std::vector<Write> out;
  for (auto [t, v] : tv) out.push_back({t, kControl, v});
  return out;
}

// Same value, with not-a-number equal to itself.
bool same(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

}  // namespace

// ---- gate and counter control ----

TEST_F(ChannelTest, GateIsWrittenHighThenLowOnTargets0And4) {
  // One connection serves all three gates; clearing the log in each round leaves just the writes
  // of that round's call to compare.
  connect_board(5163);
  for (uint32_t gate : {0u, 1000u, 0x12345678u}) {
    clear_log();
    ASSERT_EQ(APISetBERCounter(0, gate), 1);
    // The gate is 32 bits wide and the registers 16, so it is split: 0x12345678 goes out as 0x1234
    // to 0x301, then 0x5678 to 0x300. The pair is repeated on target 4, and a gate of 0 is still
    // written in full.
    const auto hi = static_cast<uint16_t>(gate >> 16), lo = static_cast<uint16_t>(gate);
    EXPECT_EQ(writes(),
              (std::vector<Write>{{0, 0x301, hi}, {0, 0x300, lo}, {4, 0x301, hi}, {4, 0x300, lo}}))
        << gate;
  }
}

// The target number selects the operation on some boards and the channel on others. 5163 uses
// target 0 with the mode as value (disable is sent as 2), 5891 and 5413 use targets 1 and 2 with a
// group selector of 20, and 5519 writes the mode to each of targets 0 to 3.
TEST_F(ChannelTest, RealTimeEnableWritesByBoardType) {
  struct Case {
    uint16_t board;
    int mode;
    std::vector<Write> expected;
  } cases[] = {
      {5163, 1, control({{3, 20}, {0, 1}})},  // clear first, then enable
      {5163, 0, control({{0, 2}})},           // disable never clears
      {5163, 3, control({{0, 3}})},
      {5342, 1, control({{3, 20}, {0, 1}, {4, 1}})},
      {5891, 1, control({{3, 20}, {1, 20}})},
      {5413, 0, control({{2, 20}})},
      {5519, 1, control({{0, 1}, {1, 1}, {2, 1}, {3, 1}})},
      {5519, 0, control({{0, 0}, {1, 0}, {2, 0}, {3, 0}})},
  };
  // There is no clear_log here: the comparison relies on connect_board leaving no earlier writes
  // in the log.
  for (const auto& c : cases) {
    connect_board(c.board);
    EXPECT_EQ(APIRealTimeBEREnable(0, c.mode), 1);
    EXPECT_EQ(writes(), c.expected) << c.board << " mode " << c.mode;
  }
}

// The target carries the operation (1 enable, 2 disable, 3 clear, and mode 7 goes to target 7) and
// the value carries the channel. Channels 0 and 5 are sent as 4 and 9, that is plus 4; 16 becomes
// 20; 17, 18 and 20 pass unchanged; 21 and 25 fall back to 20. Negative channels differ by call:
// disable sends 20 for -1, while clear adds 4 to -10 and sends -6 as 0xFFFA.
TEST_F(ChannelTest, ChannelSelectorsOfEnableByChannelAndClear) {
  connect_board(5163);
  struct Case {
    std::function<int()> call;
    std::vector<Write> expected;
  } cases[] = {
      {[] { return apiRealTimeBEREnableByChannel(0, 0, 1); }, control({{3, 4}, {1, 4}})},
      {[] { return apiRealTimeBEREnableByChannel(0, 16, 1); }, control({{3, 20}, {1, 20}})},
      {[] { return apiRealTimeBEREnableByChannel(0, 17, 0); }, control({{2, 17}})},
      {[] { return apiRealTimeBEREnableByChannel(0, 20, 0); }, control({{2, 20}})},
      {[] { return apiRealTimeBEREnableByChannel(0, 21, 0); }, control({{2, 20}})},
      {[] { return apiRealTimeBEREnableByChannel(0, -1, 0); }, control({{2, 20}})},  // 0xFFFF
      {[] { return apiRealTimeBEREnableByChannel(0, 5, 7); }, control({{7, 9}})},
      {[] { return apiRealTimeBEREnableByQSFP(0, 2, 1); }, control({{3, 2}, {1, 2}})},
      {[] { return apiBERClearErrorCounters(0, 0); }, control({{3, 4}})},
      {[] { return apiBERClearErrorCounters(0, 16); }, control({{3, 20}})},
      {[] { return apiBERClearErrorCounters(0, 18); }, control({{3, 18}})},
      {[] { return apiBERClearErrorCounters(0, 25); }, control({{3, 20}})},
      {[] { return apiBERClearErrorCounters(0, -10); }, control({{3, 0xFFFA}})},
  };
  // The index is the failure message, since the calls are lambdas and have no name to print.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    clear_log();
    EXPECT_EQ(cases[i].call(), 1) << i;
    EXPECT_EQ(writes(), cases[i].expected) << i;
  }
  // The QSFP selector on this board is one lower than on 5163: port 2 is sent as 1 here, where
  // 5163 sends 2.
  connect_board(5661);
  apiRealTimeBEREnableByQSFP(0, 2, 0);
  EXPECT_EQ(writes(), control({{2, 1}}));
}

// ---- real-time reads ----

TEST_F(ChannelTest, RealTimeCountsFollowTheSimulatedClock) {
  // The two boards cover both control schemes: 5163 enables its channels with one write to target
  // 0, 5519 with a write to each channel's target. The counts must come out the same.
  for (uint16_t board : {5163, 5519}) {
    SCOPED_TRACE(board);
    connect_board(board);
    for (int ch = 0; ch < 4; ++ch) bring_up(ch);
    // Channels 1 and 3 are given no ratio, so channel 1 can serve as the error-free reference
    // below.
    sim([](auto& m) {
      m.set_error_ratio(0, 1e-6);
      m.set_error_ratio(2, 1e-9);
    });
    ASSERT_EQ(APIRealTimeBEREnable(0, 1), 1);
    // Simulated time moves by exactly this step, which is why the counts below can be compared
    // exactly instead of within a tolerance.
    server().advance(2.0);

    uint64_t errors[4], bits[4], good[4];
    uint32_t seconds[4];
    double ber[4];
    ASSERT_EQ(apiReadRealTimeBERDetailed(0, errors, seconds, bits, good, ber), 1);
    const uint64_t n = 20625000000ull;  // 10.3125 Gb/s for 2 s
    EXPECT_EQ(seconds[0], 2u);
    EXPECT_EQ(bits[0], n);
    EXPECT_EQ(errors[0], 20625u);
    // Good bits are the remainder, bits minus errors, so the three arrays must agree with one
    // another for a channel.
    EXPECT_EQ(good[0], n - 20625u);
    EXPECT_DOUBLE_EQ(ber[0], 1e-6);
    EXPECT_EQ(errors[1], 0u);
    EXPECT_EQ(ber[1], 0.0);
    EXPECT_EQ(errors[2], 20u);  // 20.625 counted so far

    uint64_t counts[4];
    int times[4];
    // The plain read reports time in milliseconds where the detailed one reports whole seconds:
    // the same 2 s run reads as 2000 here and as 2 above.
    ASSERT_EQ(APIReadRealTimeBER(0, counts, times), 1);
    EXPECT_EQ(counts[0], 20625u);
    EXPECT_EQ(times[0], 2000);

    // Clearing one channel leaves the others counting; stopping freezes all.
    apiBERClearErrorCounters(0, 0);
    // The clock has not moved since the clear, so channel 0 must read exactly zero errors and zero
    // time.
    APIReadRealTimeBER(0, counts, times);
    EXPECT_EQ(counts[0], 0u);
    EXPECT_EQ(times[0], 0);
    EXPECT_EQ(times[2], 2000);
    APIRealTimeBEREnable(0, 0);
    // Five more seconds after the stop must add nothing: channel 2 keeps 2000 ms and its 20
    // errors.
    server().advance(5.0);
    APIReadRealTimeBER(0, counts, times);
    EXPECT_EQ(times[2], 2000);
    EXPECT_EQ(counts[2], 20u);
  }
}

TEST_F(ChannelTest, OneRealTimeReadSeesErrorsAndTimeOfOneMoment) {
  // The clock may run on between the register reads of one real-time read.
  connect_board(5163);
  // The test reads the model's registers itself, because a library call gives no chance to move
  // the clock between two of its register reads.
  bring_up(0);
  sim([](auto& m) { m.set_error_ratio(0, 1e-6); });
  ASSERT_EQ(APIRealTimeBEREnable(0, 1), 1);
  auto& f = fw();
  // The model is used directly through the firmware object here, so its mutex is held for the rest
  // of the test.
  std::lock_guard<std::mutex> lock(f.mutex());
  auto* m = f.find<bertsim::ChannelModel>();
  // An address the model does not answer becomes 0xFFFF, which would spoil the expected sums in
  // both rounds instead of passing as zero.
  const auto word = [&](int address) { return m->on_read(f, 0, address).value_or(0xFFFF); };
  for (int round = 0; round < 2; ++round) {  // a finished read releases the latch
    SCOPED_TRACE(round);
    // Reading 0x303 takes the snapshot, so it stands in its own statement ahead of the other
    // words. Inside the expression below C++ leaves the order of the reads of 0x305 and 0x304
    // open, which does no harm once the snapshot exists.
    const uint16_t low = word(0x303);
    m->advance(f, 1.0);
    // The words are widened before shifting; a 16-bit value would be promoted to int, and shifting
    // that by 32 is undefined.
    const uint64_t errors = (uint64_t{word(0x305)} << 32) | (uint64_t{word(0x304)} << 16) | low;
    const uint16_t ms_low = word(0x306);
    m->advance(f, 1.0);
    const uint32_t ms = (uint32_t{word(0x307)} << 16) | ms_low;
    // Round 0 latches at time zero, so it must report 0 ms although the clock moves 1 s before
    // 0x306 is read; without the latch that word would be 1000. Round 1 sees the 2 s that passed
    // during round 0, and not the time added during its own reads.
    EXPECT_EQ(ms, 2000u * round);
    EXPECT_EQ(errors, 20625u * round);  // 10.3125 Gb/s for 2 s at 1e-6
  }
}

TEST_F(ChannelTest, DetailedRealTimeBelowOneSecondLeavesOutputsUntouched) {
  connect_board(5163);
  bring_up(0);
  sim([](auto& m) { m.set_error_ratio(0, 1e-6); });
  APIRealTimeBEREnable(0, 1);
  // 0.999 s truncates to 0 whole seconds, while about 10302 errors have already been counted. The
  // time and the errors are still reported, but no bits or ratio are derived from a zero duration.
  server().advance(0.999);
  uint64_t errors[4] = {}, bits[4], good[4];
  // The starting values tell written outputs from untouched ones: seconds must change from 9 to 0,
  // whereas bits, good and ber must keep 77, 77 and -1.
  uint32_t seconds[4] = {9, 9, 9, 9};
  double ber[4];
  for (int i = 0; i < 4; ++i) {
    bits[i] = good[i] = 77;
    ber[i] = -1.0;
  }
  ASSERT_EQ(apiReadRealTimeBERDetailed(0, errors, seconds, bits, good, ber), 1);
  EXPECT_EQ(seconds[0], 0u);
  EXPECT_GT(errors[0], 0u);
  EXPECT_EQ(bits[0], 77u);
  EXPECT_EQ(good[0], 77u);
  EXPECT_EQ(ber[0], -1.0);
}

TEST_F(ChannelTest, CounterAIs64BitsOnBoard5519Only) {
  // Each 16-bit word of the preset is different, so a lost or swapped word shows in the result. On
  // 5163 the top word 0x0001 is dropped and 0x000200030004 remains.
  const uint64_t preset = 0x0001000200030004ull;
  for (auto [board, expected] :
       {std::pair<uint16_t, uint64_t>{5519, preset}, {5163, 0x000200030004ull}}) {
    connect_board(board);
    sim([&](auto& m) { m.set_free_running(1, preset, 1234); });
    uint64_t counts[4];
    int times[4];
    ASSERT_EQ(APIReadRealTimeBER(0, counts, times), 1);
    EXPECT_EQ(counts[1], expected) << board;
    EXPECT_EQ(times[1], 1234);
    // The top word costs one read of 0x30F per channel on 5519, four in all; 5163 must not ask for
    // that register.
    int reads_30f = 0;
    for (const auto& f : frames()) reads_30f += f.request.address == 0x30F;
    EXPECT_EQ(reads_30f, board == 5519 ? 4 : 0);
  }
}

// Every target holds its own count, so each value shows where it was read. Group g takes a from
// target 4g + 2 and b from 4g + 1, but its time from target g: group 1 gives 106, 105 and 1001.
TEST_F(ChannelTest, FecGroupsReadTheirTargets) {
  struct Case {
    uint16_t board;
    int groups;
  } cases[] = {{5126, 1}, {5208, 2}, {5925, 2}, {5163, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.board);
    connect_board(c.board);
    sim([](auto& m) {
      for (int t = 0; t < 16; ++t) m.set_free_running(t, 100u + t, 1000u + t);
    });
    uint64_t a[4] = {}, b[4] = {};
    int times[4] = {};
    ASSERT_EQ(APIReadRealTimeBER_FEC(0, a, b, times), 1);
    for (int g = 0; g < c.groups; ++g) {
      EXPECT_EQ(a[g], 100u + 4 * g + 2);
      EXPECT_EQ(b[g], 100u + 4 * g + 1);
      EXPECT_EQ(times[g], 1000 + g);
    }
    // Groups the board does not have keep the zero their array started with, and the frame count
    // below confirms that no requests were spent on them.
    for (int g = c.groups; g < 4; ++g) EXPECT_EQ(a[g], 0u);
    EXPECT_EQ(frames().size(), static_cast<std::size_t>(8 * c.groups));
  }
}

// ---- instant BER ----

TEST_F(ChannelTest, InstantBerInBothModes) {
  // One gate unit is 25000 bits, so gate 1000 compares 25e6 bits, or 390625 words of 64. At 1e-5
  // that is 250 errors, the count in shared-gate mode. Gate 1 gives 390 whole words; with ratio
  // 1.0 and one inserted error it gives 25001 errors over 25000 bits, which is held at a ratio of
  // 1.0.
  struct Case {
    uint16_t board;
    uint32_t gate;
    double ratio;
    int inserted;
    double ber;
    int count;
  } cases[] = {
      // per-channel mode: counts are the 64-bit words compared
      {5208, 1000, 1e-5, 0, 1e-5, 390625},
      {5208, 1000, 0.0, 3, 3 / 25e6, 390625},
      {5208, 0, 1e-5, 0, kNaN, 0},  // 0 / 0
      {5208, 1, 1.0, 1, 1.0, 390},  // more errors than bits: clamped
      // shared-gate mode: counts are the errors
      {5163, 1000, 1e-5, 0, 1e-5, 250},
      {5163, 0, 1e-5, 0, kNaN, 0},
      {5163, 1, 1.0, 1, 1.0, 25001},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.board << " gate " << c.gate << " ratio " << c.ratio);
    connect_board(c.board);
    bring_up(1);
    sim([&](auto& m) { m.set_error_ratio(1, c.ratio); });
    // The errors are inserted before the measurement starts; they wait in the simulator and are
    // counted by the next gated read.
    for (int i = 0; i < c.inserted; ++i) APIErrorInsertion(0, 1, 1);
    APISetBERCounter(0, c.gate);
    // Dropping the setup writes makes the first logged write the gate that the read itself
    // programs, not the one from APISetBERCounter.
    clear_log();
    double ber[4];
    int counts[4];
    ASSERT_EQ(apiDoInstantBERDetailed(0, ber, counts), 1);
    EXPECT_TRUE(same(ber[1], c.ber)) << ber[1];
    EXPECT_EQ(counts[1], c.count);
    // The gate is programmed again, then the count is latched once or per channel.
    const auto ws = writes();
    // Four gate writes and at least one latch are expected; the assertion also keeps ws[0] from
    // being read out of an empty list.
    ASSERT_GE(ws.size(), 5u);
    EXPECT_EQ(ws[0], (Write{0, 0x301, static_cast<uint16_t>(c.gate >> 16)}));
    if (c.board == 5208) {
      EXPECT_EQ(writes({kControl}), control({{0, 0}, {1, 0}, {2, 0}, {3, 0}}));
    } else {
      EXPECT_EQ(writes({kControl}), control({{0, 0}}));
    }
    APIDisconnect(0);
  }
}

TEST_F(ChannelTest, InstantBerOfErrorsOverNothingIsOne) {
  // Per-channel mode with errors over zero words compared, and a zero gate in shared mode.
  for (uint16_t board : {5208, 5163}) {
    connect_board(board);
    // Channel 2 is forced to 5 errors over nothing and channel 3 to none over nothing. 5 / 0 has
    // to end at the ceiling of 1.0, while 0 / 0 has no meaning and stays not-a-number.
    sim([](auto& m) {
      m.force_next_gated(2, 0, 5);
      m.force_next_gated(3, 0, 0);
    });
    APISetBERCounter(0, 0);
    double ber[4];
    ASSERT_EQ(APIDoInstantBER(0, ber), 1);
    EXPECT_EQ(ber[2], 1.0) << board;
    EXPECT_TRUE(std::isnan(ber[3])) << board;
  }
}

TEST_F(ChannelTest, InstantBerReportsTheLastReadAndNeedsItsArrays) {
  connect_board(5163);
  double ber[4];
  EXPECT_EQ(APIDoInstantBER(0, ber), 1);
  // The connection closes at target 3, after the lower channels have been read, so the call must
  // return 0 even though part of its results had already arrived.
  server().inject({bertsim::Fault::Kind::CloseConnection},
                  [](const bertsim::Request& r) { return r.address == 0x305 && r.target == 3; });
  EXPECT_EQ(APIDoInstantBER(0, ber), 0);
  EXPECT_EQ(APIDoInstantBER(0, nullptr), 0);
  EXPECT_EQ(apiDoInstantBERDetailed(0, ber, nullptr), 0);
}

TEST_F(ChannelTest, UnlockedReceiverCountsHalfTheBits) {
  connect_board(5163);
  bring_up(0, 3);
  bring_up(1, 4);
  // Receiver 0 stays on its own generator and reads 0.0, which shows that the 0.5 comes from the
  // mismatched pattern and not from the gate or the board.
  sim([](auto& m) { m.cable(1, 0); });  // receiver 1 sees a different pattern
  APISetBERCounter(0, 1000);
  double ber[4];
  APIDoInstantBER(0, ber);
  EXPECT_EQ(ber[1], 0.5);
  EXPECT_EQ(ber[0], 0.0);
}

TEST_F(ChannelTest, InsertedErrorBurstsAreCounted) {
  connect_board(5519);
  bring_up(2);
  APISetBERCounter(0, 1000);
  APIErrorInsertionSundrae(0, 2, 1, 3, 2, 0);  // a burst of 1 + 3
  APIErrorInsertion(0, 2, 0);                  // bit 0 clear: nothing
  double ber[4];
  int counts[4];
  apiDoInstantBERDetailed(0, ber, counts);
  // This board counts words: gate 1000 is 390625 words of 64 bits, 25e6 bits, so the burst of 4
  // gives 1.6e-7. The second read must be 0, because inserted errors are used up by the read that
  // counts them.
  EXPECT_DOUBLE_EQ(ber[2], 4 / (390625.0 * 64));
  apiDoInstantBERDetailed(0, ber, counts);
  EXPECT_EQ(ber[2], 0.0);
}

// ---- lock, signal present, sampling point ----

TEST_F(ChannelTest, PatternLockByCablingAndSettings) {
  struct Case {
    const char* what;
    int generator;  // what receiver 1 is cabled to
    std::function<void()> settings;
    int locked;
  } cases[] = {
      {"own generator", 1, [] {}, 1},
      {"receiver off", 1, [] { APIRXEnable(0, 1, 0); }, 0},
      {"transmitter off", 1, [] { APITXEnable(0, 1, 0); }, 0},
      {"same pattern from channel 0", 0, [] {}, 1},
      {"other pattern from channel 0", 0, [] { APISetPRBSPattern(0, 0, 4, 0, 0, 0); }, 0},
      {"other polarity from channel 0", 0, [] { APISetPRBSPattern(0, 0, 3, 0, 1, 0); }, 0},
      {"other option from channel 0", 0, [] { APISetPRBSPattern(0, 0, 3, 0, 0, 9); }, 0},
      {"nothing plugged", -1, [] {}, 0},
      {"nothing plugged, internal loopback", -1, [] { APIEnableInternalLoopbcak(0, 1); }, 1},
      {"user words differ", 0,
       [] {
         APISetPRBSPattern(0, 0, 5, 0, 0, 0);
         APISetPRBSPattern(0, 1, 5, 0, 0, 0);
         APISetTxUserPattern(0, 0, 0x1234);
       },
       0},
  };
  // Connection, bring-up and cabling are repeated for each case because the settings switch off or
  // change the very channels the next case depends on.
  for (const auto& c : cases) {
    connect_board(5163);
    bring_up(0);
    bring_up(1);
    sim([&](auto& m) { m.cable(1, c.generator); });
    c.settings();
    clear_log();
    EXPECT_EQ(APIPRBSVerfication(0, 1), c.locked) << c.what;
    EXPECT_EQ(apiSyncPresent_noLOSync(0, 1), c.locked) << c.what;
    // Both lock calls read 0x21B and then 0x21C, in the locked and the unlocked cases alike, so
    // neither stops after the first register.
    std::vector<std::pair<int, int>> reads;
    for (const auto& f : frames()) reads.emplace_back(f.request.target, f.request.address);
    EXPECT_EQ(reads,
              (std::vector<std::pair<int, int>>{{1, 0x21B}, {1, 0x21C}, {1, 0x21B}, {1, 0x21C}}));
  }
  // A failed read reports 0 whatever the previous reply held.
  server().inject({bertsim::Fault::Kind::CloseConnection},
                  [](const bertsim::Request& r) { return r.address == 0x21C; });
  EXPECT_EQ(APIPRBSVerfication(0, 0), 0);
}

// The detector's target can differ from the channel number, depending on the board and its
// registers. With these values channel 3 of 5793 is served by target 2, for lock reads and phase
// writes alike, and channel 1 of 5968 by target 0.
TEST_F(ChannelTest, DetectorChannelRulesOf5793And5968) {
  connect_board(5793, {{33, 12}});
  APIPRBSVerfication(0, 3);
  APIChangeBERPhase(0, 3, 1, 1);
  for (const Write& w : setting_writes()) EXPECT_EQ(w.target, 2);
  EXPECT_EQ(frames().front().request.target, 2);
  connect_board(5968, {{57, 0x40}});
  APIPRBSVerfication(0, 1);
  EXPECT_EQ(frames().front().request.target, 0);
}

TEST_F(ChannelTest, SignalPresentFromTheFastDiamond) {
  connect_board(5163, {}, 10.0);
  bring_up(0);
  // The opening is given in codes: 0x80 is 128 phase codes of 129 per unit interval, about 99.2 ps
  // at 10 Gb/s, and 0x40 is 64 offset codes of 1.5 mV, 96 mV.
  sim([](auto& m) { m.set_eye_opening(0, 0x80, 0x40); });
  clear_log();
  double width = 0, height = 0;
  ASSERT_EQ(APIFastDiamond(0, 0, &width, &height), 1);
  EXPECT_NEAR(width, 128.0 / 129.0 / 0.01, 1e-9);
  EXPECT_DOUBLE_EQ(height, 96.0);
  EXPECT_EQ(writes(), (std::vector<Write>{{0, 0x30C, 0}}));
  EXPECT_EQ(apiSignalPresent_noLOS(0, 0), 96);
  // With the transmitter off there is no eye to measure, so the same call that returned the height
  // of 96 must now return 0.
  APITXEnable(0, 0, 0);
  EXPECT_EQ(apiSignalPresent_noLOS(0, 0), 0);
  EXPECT_EQ(APIFastDiamond(0, 0, nullptr, &height), 0);
}

// The register takes 7 bits of phase and 8 of offset, but the record keeps 8 bits of both: phase
// 200 is written as 72 and recorded as 200. Negative arguments are cut to their low bits in the
// same way.
TEST_F(ChannelTest, ChangeBerPhaseWritesLowBitsAndRecordsTheArguments) {
  connect_board(5163);
  struct Case {
    int phase, offset;
    uint16_t written;
  } cases[] = {{200, 3, (3 << 8) | 72}, {0x17F, 0x1FF, 0xFF7F}, {-1, -1, 0xFF7F}};
  for (const auto& c : cases) {
    clear_log();
    ASSERT_EQ(APIChangeBERPhase(0, 1, c.phase, c.offset), 1);
    EXPECT_EQ(setting_writes(), (std::vector<Write>{{1, 0x30A, c.written}})) << c.phase;
    EXPECT_EQ(item(1, 19), c.phase & 0xFF);
    EXPECT_EQ(item(1, 20), c.offset & 0xFF);
  }
}

// Results are truncated to whole codes before they are masked. 400 mV is 266 codes, whose low 8
// bits are 10. Converting a not-a-number or an oversized double to an integer is undefined in C++,
// so the last row requires code 0 for both.
TEST_F(ChannelTest, ChangeBerPhaseInPicosecondsAndMillivolts) {
  connect_board(5163);  // 10.3125 Gb/s: 129 phase codes per 96.97 ps, 1.5 mV per code
  struct Case {
    double ps, mv;
    uint16_t written;
  } cases[] = {
      {48.48, 30.0, (20 << 8) | 64},             // 64.49 codes, 20 codes
      {0.0, -3.0, (0xFE << 8) | 0},              // -2 codes: low 8 bits
      {300.0, 400.0, (10 << 8) | (399 & 0x7F)},  // 399 codes -> 143 recorded, 0x0F written
      {std::nan(""), 1e300, 0},                  // not a number and too large: code 0
  };
  for (const auto& c : cases) {
    clear_log();
    ASSERT_EQ(APIChangeBERPhaseAndOffset_pS_mV(0, 2, c.ps, c.mv), 1);
    EXPECT_EQ(setting_writes(), (std::vector<Write>{{2, 0x30A, c.written}})) << c.ps << " " << c.mv;
  }
  // The last row leaves a recorded phase of 0, so the unusable value does not reach the record
  // either.
  EXPECT_EQ(item(2, 19), 0.0);
}

TEST_F(ChannelTest, CalibratedStepBoardsUseTheirCalibratedStep) {
  // The step after connect: the channel's fixed step of 1.0 mV on 5853 and 5968, the eye
  // polynomial of the line rate on 5816 (the calibration defaults).
  const double c[9] = {6.4958869,   4.60994705,   -3.1301138,  0.777132962, -0.095490271,
                       0.006382248, -0.000235087, 4.47347e-06, -3.42852e-08};
  double poly = 0;
  // Evaluates the polynomial from the highest coefficient down, with the line rate in Gb/s as its
  // variable; c[k] belongs to the k-th power.
  for (int k = 8; k >= 0; --k) poly = poly * 10.3125 + c[k];
  struct Case {
    uint16_t board;
    double step, diamond_step;  // the fast diamond halves the step on 5853
  } cases[] = {{5816, poly, poly}, {5853, 1.0, 0.5}, {5968, 1.0, 1.0}};
  for (const auto& k : cases) {
    connect_board(k.board);
    ASSERT_EQ(APIChangeBERPhaseAndOffset_pS_mV(0, 0, 10.0, 30.0), 1) << k.board;
    const auto placed = writes_to(0, 0x30A);
    ASSERT_EQ(placed.size(), 1u) << k.board;
    // The high byte is the offset in calibrated steps: 30 mV at 1.0 mV is code 30. The low 7 bits
    // are the phase, here 10 ps x 10.3125 x 64 / 1000 = 6.6, cut to 6.
    EXPECT_EQ(placed[0] >> 8, static_cast<int>(30.0 / k.step)) << k.board;
    EXPECT_EQ(placed[0] & 0x7F, static_cast<int>(10.0 * 10.3125 * 64 / 1000)) << k.board;
    sim([](bertsim::ChannelModel& m) { m.set_eye_opening(0, 0x20, 0x40); });
    bring_up(0);
    double width = -1, height = -1;
    ASSERT_EQ(APIFastDiamond(0, 0, &width, &height), 1) << k.board;
    EXPECT_GT(width, 0) << k.board;
    EXPECT_GT(height, 0) << k.board;
    // The height is the probe's offset codes times the step.
    EXPECT_NEAR(std::fmod(height / k.diamond_step, 1.0), 0.0, 1e-9) << k.board;
    EXPECT_EQ(apiSignalPresent_noLOS(0, 0), static_cast<int>(height)) << k.board;
    // The code form needs no step.
    EXPECT_EQ(APIChangeBERPhase(0, 0, 32, 0), 1);
  }
}

TEST_F(ChannelTest, PhaseShiftValueAndChannelLimits) {
  connect_board(5163);
  EXPECT_EQ(APIGetPhaseShiftValue(0, 0), 0.0);
  EXPECT_EQ(APIGetPhaseShiftValue(0, 24), 0.0);
  EXPECT_EQ(APIGetPhaseShiftValue(0, -1), 0.0);
  // Real arrays are passed beside each NULL, so the NULL is the one reason such a call can fail.
  uint64_t u[4];
  uint32_t s[4];
  double d[4];
  int n[4];
  struct Case {
    const char* what;
    std::function<int()> call;
  } cases[] = {
      {"lock 16", [] { return APIPRBSVerfication(0, 16); }},
      {"sync -1", [] { return apiSyncPresent_noLOSync(0, -1); }},
      {"phase 16", [] { return APIChangeBERPhase(0, 16, 0, 0); }},
      {"phase mV 16", [] { return APIChangeBERPhaseAndOffset_pS_mV(0, 16, 0, 0); }},
      {"signal 16", [] { return apiSignalPresent_noLOS(0, 16); }},
      {"real-time NULL", [&] { return APIReadRealTimeBER(0, u, nullptr); }},
      {"detailed NULL", [&] { return apiReadRealTimeBERDetailed(0, u, s, u, nullptr, d); }},
      {"FEC NULL", [&] { return APIReadRealTimeBER_FEC(0, nullptr, u, n); }},
      {"index 40", [] { return APISetBERCounter(40, 1); }},
  };
  // Refusal has to come before any request: the call returns 0 and the log stays empty, whether
  // the fault is a channel, a pointer or the index.
  for (const auto& c : cases) {
    clear_log();
    EXPECT_EQ(c.call(), 0) << c.what;
    EXPECT_TRUE(frames().empty()) << c.what;
  }
}

// ---- the simulator's error-ratio option ----

TEST(BertsimOptions, ErrorRatioText) {
  struct Case {
    const char* text;
    bool ok;
    int channel;
    double ratio;
  } cases[] = {
      {"1e-6", true, -1, 1e-6}, {"3=0.5", true, 3, 0.5},  {"15=1", true, 15, 1.0},
      {"0=0", true, 0, 0.0},    {"", false, 0, 0},        {"x", false, 0, 0},
      {"16=0.1", false, 0, 0},  {"-1=0.1", false, 0, 0},  {"2=", false, 0, 0},
      {"=0.1", false, 0, 0},    {"1.5", false, 0, 0},     {"2=abc", false, 0, 0},
      {"nan", false, 0, 0},     {"1=-1e-3", false, 0, 0}, {"1x=0.1", false, 0, 0},
  };
  for (const auto& c : cases) {
    // The 99 cannot come from a valid text, so finding it after a refusal shows that the channel
    // was left alone.
    bertsim::ErrorRatio r{99, 99.0};
    EXPECT_EQ(bertsim::parse_error_ratio(c.text, &r), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(r.channel, c.channel) << c.text;
      EXPECT_EQ(r.ratio, c.ratio) << c.text;
    } else {
      EXPECT_EQ(r.channel, 99) << c.text;
    }
  }
  auto fw = bertsim::make_instrument();
  // The entry for channel 2 follows the one for all channels and prevails on that channel;
  // channels 0 and 15 keep 1e-3.
  bertsim::apply_error_ratios(*fw, {{-1, 1e-3}, {2, 1e-7}});
  auto* m = fw->find<bertsim::ChannelModel>();
  EXPECT_EQ(m->error_ratio(0), 1e-3);
  EXPECT_EQ(m->error_ratio(2), 1e-7);
  EXPECT_EQ(m->error_ratio(15), 1e-3);
}
