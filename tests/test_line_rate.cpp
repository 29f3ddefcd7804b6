// Line-rate configuration of every board family: the register sequence of each operation
// on one board of its family, the clock-chip pairs it sends, the status items it leaves
// in board memory, and the device fields the measurements read afterwards.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/clock_fixture.h"

namespace bktest {
namespace {

using Seq = std::vector<std::string>;

// 519/520 of targets first..last for integer rate n (APISaveLineRatetoFW of each channel).
Seq firmware_rates(int first, int last, int n) {
  // The rate is split into a low byte for 519 and a high byte for 520: 25 gives 25 and 0, 300
  // gives 44 and 1. Both ends of first..last are included, and the order matters because callers
  // compare whole sequences.
  Seq out;
  for (int k = first; k <= last; ++k) {
    out.push_back("519@" + std::to_string(k) + "=" + std::to_string(n % 256));
    out.push_back("520@" + std::to_string(k) + "=" + std::to_string(n / 256));
  }
  return out;
}
// The sub-board probe of target t; a fitted sub-board answers.
Seq probe(int t) {
  // The r prefix marks a register read. Rows place this probe right after the write of 517 on the
  // same target; when the probe gets no answer that write is repeated, as the test with the three
  // writes shows.
  const std::string s = std::to_string(t);
  return {"512@" + s + "=0", "513@" + s + "=0", "r513@" + s};
}
// Taking the left side by value lets a row chain several pieces without changing any of them. Seq
// is only an alias of a std type, so the operator is found because the tests sit in the same
// namespace.
Seq operator+(Seq a, const Seq& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

using Case = SequenceCase;

// Adds nothing to the clock fixture; it only gives these tests a suite name of their own.
class LineRateTest : public ClockTest {};

TEST_F(LineRateTest, EveryFamilySendsItsSequence) {
  // The copy gives 25.9524 a profile, so the revision 1 row gets as far as sending its 45 pairs
  // and register 261 before it is refused. copy_file throws when the target exists, so the profile
  // directory must not already hold this name.
  std::filesystem::copy_file(profile_path("25.78125.clk"), profile_path("25.9524.clk"));  // for the EVB
  // Expected values can be worked out from the arguments. Where 517 or 552 carries a rate it is in
  // thousandths, cut to an integer: 25.78125 becomes 25781 and 10.3125 becomes 10312. In the
  // QSFP-DD row 9729 is 38 x 256 + 1, band 38 plus the mode bit. In the _04 rows 149 contains 16
  // because 10.3125 lies in 9.4..15, while 106 does not. Pair 1 of the 61M uses targets 2 and 3,
  // pair 0 of the 61Mrv2 targets 0 and 1, but a fixed reference is written to all four.
  const Case cases[] = {
      {"generic, short profile", 5163, {}, [](auto& d) { return d.LineRateConfiguration(25.78125, 1); }, 1,
       Seq{"256@1=0", "260@0=0", "261@0=64", "517@0=1"} + firmware_rates(0, 7, 25), {{0, 45}}},
      {"generic, selector profile, second selector values", 5796, {},
       [](auto& d) { return d.LineRateConfiguration(25.78125, 0); }, 1,
       Seq{"256@0=0", "260@0=0", "259@1=0", "261@0=64", "517@0=25781", "517@1=25781"} + firmware_rates(0, 7, 25),
       {{0, 379}}},
      {"generic, selector profile with the input pulse", 5793, {},
       [](auto& d) { return d.LineRateConfiguration(10.3125, 0); }, 1,
       Seq{"256@0=0", "260@0=0", "259@1=1", "r2@0", "2@0=0", "2@0=2", "261@0=0", "517@0=10312"} +
           firmware_rates(0, 7, 10),
       {{0, 381}}},
      {"generic, own clock on source 2", 5487, {{30, 1}},
       [](auto& d) { return d.LineRateConfiguration(19.99, 2); }, 1,
       Seq{"260@0=1", "261@0=0", "517@0=1"} + firmware_rates(0, 7, 19), {}},
      {"61EVB, rate index in the target field", 5163, {},
       [](auto& d) { return d.LineRateConfiguration61EVB(25.78125, 0); }, 1,
       Seq{"256@0=0", "260@0=0", "517@6=1"} + firmware_rates(0, 3, 25), {}},
      {"61EVB, an unlisted rate is index 0", 5163, {},
       [](auto& d) { return d.LineRateConfiguration61EVB(27.9524, 0); }, 1,
       Seq{"256@0=0", "260@0=0", "517@0=1"} + firmware_rates(0, 3, 27), {}},
      {"61EVB, EVB revision 1 refuses a rate outside its list", 5306, {{31, 1}, {32, 1}},
       [](auto& d) { return d.LineRateConfiguration61EVB(25.9524, 0); }, 0, Seq{"256@0=0", "260@0=0", "261@0=65"},
       {{0, 45}}},
      {"planner, 5413", 5413, {}, [](auto& d) { return d.LineRateConfiguration_5413(25.78125); }, 1,
       Seq{"261@0=69", "517@0=1"}, {{0, 378}}},
      {"planner with an offset", 5413, {}, [](auto& d) { return d.LineRateConfigurationPPM(10.3125, 1000); }, 1,
       Seq{"261@0=5", "517@0=1"}, {{0, 378}}},
      {"5413 QSFP-DD, band code", 5413, {},
       [](auto& d) { return d.LineRateConfiguration_5413QDD(25.78125, 0, 1, 0, 0, 0, 0); }, 1,
       firmware_rates(0, 11, 25) + Seq{"256@0=1", "259@0=2", "261@0=9729", "517@0=1"}, {}},
      {"5388, one pair profile", 5388, {}, [](auto& d) { return d.LineRateConfiguration_5388(10.3125, 25.78125); }, 1,
       Seq{"517@0=10312", "517@4=25781"}, {{0, 378}}},
      {"5891, variable profile", 5891, {}, [](auto& d) { return d.LineRateConfiguration_5891(25.78125); }, 1,
       Seq{"261@0=69", "517@0=1"}, {{0, 381}}},
      {"_04 on 5925, source 1", 5925, {},
       [](auto& d) { return d.LineRateConfiguration_04(10.3125, 1, 0, 1, 0, 1, 0, 0, 1); }, 1,
       Seq{"256@1=0", "260@0=1", "260@1=1", "259@0=2", "261@0=149", "517@0=1"} + firmware_rates(0, 3, 10),
       {{0, 381}}},
      {"_04 on 5126, source 0, outside 9.4..15", 5126, {},
       [](auto& d) { return d.LineRateConfiguration_04(25.78125, 0, 1, 0, 1, 0, 1, 1, 0); }, 1,
       Seq{"256@0=0", "259@0=1", "261@0=106", "517@0=1"} + firmware_rates(0, 1, 25), {{0, 381}}},
      {"Sundrae, eight-channel build", 5519, {{34, 1}},
       [](auto& d) { return d.LineRateConfiguration_Sundrae(14.025, 1, 1, 0, 1, 0, 0, 7, 0, 0); }, 1,
       Seq{"256@0=0", "259@0=1", "259@4=0", "260@4=7", "261@0=41", "261@4=41", "517@0=1", "517@4=1"} +
           firmware_rates(0, 7, 14),
       {{0, 381}}},
      {"Sundrae, four channels, bit 1 above 14.3", 5519, {},
       [](auto& d) { return d.LineRateConfiguration_Sundrae(25.78125, 1, 0, 1, 0, 1, 2, 7, 1, 0); }, 1,
       Seq{"256@1=0", "259@0=2", "261@0=83", "517@0=1"} + firmware_rates(0, 3, 25), {{0, 381}}},
      {"VCO calibration", 5798, {}, [](auto& d) { return d.LineRateConfiguration_VCOCalibration(25.78125, 2); }, 1,
       Seq{"259@1=0", "517@2=25781"} + firmware_rates(0, 7, 25), {{0, 379}}},
      {"8W, default dividers where no calibration answers", 5968, {},
       [](auto& d) { return d.LineRateConfigurationBert8W(25.78125, 0); }, 1,
       Seq{"256@0=0", "552@0=25781", "r555@0", "517@0=64"} + probe(0) + Seq{"517@2=64"} + probe(2) +
           firmware_rates(0, 3, 25),
       {{0, 381}}},
      {"61M, pair 1 with the caller's dividers", 5816, {},
       [](auto& d) { return d.LineRateConfigurationBert61M(1, 10.3125, 25.78125, 1, 66, 100); }, 1,
       Seq{"256@1=0", "261@2=0", "517@2=66", "261@3=64", "517@3=100"} + firmware_rates(2, 2, 10) +
           firmware_rates(3, 3, 25),
       {{1, 378}}},
      {"61Mrv2, pair 0, calibration records empty", 5853, {},
       [](auto& d) { return d.LineRateConfigurationBert61Mrv2(0, 10.3125, 25.78125, 0, 0); }, 1,
       Seq{"256@0=0", "517@0=66"} + probe(0) + Seq{"517@1=100"} + probe(1) + firmware_rates(0, 0, 10) +
           firmware_rates(1, 1, 25),
       {{0, 378}}},
      {"61Mrv2, fixed reference", 5853, {},
       [](auto& d) { return d.LineRateConfigurationBert61Mrv2(0, 25, 25, 2, 0); }, 1,
       Seq{"256@0=0", "517@0=40"} + probe(0) + Seq{"517@1=40"} + probe(1) + Seq{"517@2=40"} + probe(2) +
           Seq{"517@3=40"} + probe(3),
       {}},
  };
  // The comparison is exact, so an extra, lost or reordered access fails the row. Clock-chip
  // traffic is not in the sequence: the first row sends 45 pairs that its list does not show,
  // hence the separate count.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    board(c.board, c.regs);
    EXPECT_EQ(c.call(*dev), c.result);
    EXPECT_EQ(sequence(), c.sequence);
    // A target missing from the row's map must have received no pairs at all, so a profile sent to
    // the wrong chip fails here.
    for (int t = 0; t < 2; ++t) {
      const auto it = c.pairs.find(t);
      EXPECT_EQ(chip_pairs(t).size(), it == c.pairs.end() ? 0u : it->second) << "target " << t;
    }
  }
}


TEST_F(LineRateTest, StatusItemsAndDeviceFieldsDescribeTheNewRate) {
  // Operations that take two rates get the same one twice, so the checks on channel 0's items and
  // on index 1 of the device fields can share one expected rate.
  struct Fields {
    const char* name;
    uint16_t board;
    std::function<int(bertkit::DODodi_VAZ&)> call;
    double rate;            // item 1 of channel 0 and ChannelLineRate of every channel
    double source;          // item 0 of channel 0
    // At 25.78125 the step is about 0.301 ps with 129 codes and about 0.597 ps with 65, so a wrong
    // family doubles or halves every time derived from it.
    double codes_per_ui;    // PhaseStepPs = 1000 / (rate x codes): 65 on the calibrated-
                            // step family, the figure its eye conversions divide by
    double vertical_step;   // VerticalStepMv
    // The generic rows sit on both sides of the limit: 1 at 20, 0 at 19.99. The 8W row expects 0
    // even at 25.78125. The rows at 15 and 15.01 do the same for the vertical step, 1.5 up to 15
    // and 1.73 above.
    int high_rate;          // HighRateFlag
    uint32_t base;          // status-item area of the board
  } cases[] = {
      {"generic at 20", 5163, [](auto& d) { return d.LineRateConfiguration(20, 1); }, 20, 1, 129, 1.73, 1, 0x2000},
      {"generic at 19.99", 5163, [](auto& d) { return d.LineRateConfiguration(19.99, 1); }, 19.99, 1, 129, 1.73, 0, 0x2000},
      {"generic at 15", 5163, [](auto& d) { return d.LineRateConfiguration(15, 0); }, 15, 0, 129, 1.5, 0, 0x2000},
      {"generic at 15.01", 5163, [](auto& d) { return d.LineRateConfiguration(15.01, 0); }, 15.01, 0, 129, 1.73, 0, 0x2000},
      {"planner", 5413, [](auto& d) { return d.LineRateConfigurationPPM(25.78125, 0); }, 25.78125, 1, 129, 1.73, 1, 0x2000},
      {"5388", 5388, [](auto& d) { return d.LineRateConfiguration_5388(10.3125, 10.3125); }, 10.3125, 1, 129, 1.5, 0, 0x4000},
      {"8W", 5968, [](auto& d) { return d.LineRateConfigurationBert8W(25.78125, 1); }, 25.78125, 1, 65, 1.5, 0, 0x2000},
      {"61Mrv2", 5853, [](auto& d) { return d.LineRateConfigurationBert61Mrv2(0, 10.3125, 10.3125, 1, 0); }, 10.3125, 1, 65, 1.5, 0, 0x2000},
  };
  // The file name is the rate as plain text, "20" and not "20.0". The contents do not matter here,
  // since this test counts no pairs.
  for (const char* rate : {"20", "19.99", "15", "15.01"})
    std::filesystem::copy_file(profile_path("25.78125.clk"), profile_path(std::string(rate) + ".clk"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    board(c.board);
    ASSERT_EQ(c.call(*dev), 1);
    EXPECT_EQ(item(0, 1, c.base), c.rate);
    EXPECT_EQ(item(0, 0, c.base), c.source);
    // The step is a quotient and is compared within rounding; the rate itself is stored without
    // arithmetic and must match exactly.
    EXPECT_DOUBLE_EQ(dev->PhaseStepPs[1], 1000.0 / (c.rate * c.codes_per_ui));
    EXPECT_EQ(dev->ChannelLineRate[1], c.rate);
    EXPECT_EQ(dev->LineRate.ChannelClockSource[1], int(c.source));
    EXPECT_EQ(dev->VerticalStepMv, c.vertical_step);
    EXPECT_EQ(dev->LineRate.HighRateFlag, c.high_rate);
  }
}

TEST_F(LineRateTest, OptionTakingOperationsStoreTheirOptions) {
  board(5413);
  ASSERT_EQ(dev->LineRateConfiguration_5413QDD(28.0, 1, 1, 1, 0, 1, 2), 1);
  // Channels 0 and 11 are the first and last of the twelve this operation sends rates for.
  for (int ch : {0, 11}) {
    EXPECT_EQ(item(ch, 1), 28.0);
    EXPECT_EQ(item(ch, 0), 1.0);
    // Of the options passed only the fifth argument is 0 and only the last is 2, so items 33 and
    // 45 would reveal a swap with the others.
    EXPECT_EQ((std::vector<double>{item(ch, 32), item(ch, 33), item(ch, 34), item(ch, 35), item(ch, 45)}),
              (std::vector<double>{1, 0, 1, 1, 2}));
    EXPECT_EQ(dev->LineRate.ChannelModeFlag[static_cast<std::size_t>(ch)], 1);
  }
  // mode 1, rate >= 27, c, e, f = 2, band 38
  EXPECT_EQ(writes_to(0, 261), (std::vector<uint16_t>{1 + 2 + 4 + 32 + 128 + 38 * 256}));

  // Setting the board up again separates the two calls: the check below expects a single write of
  // 261.
  board(5413);
  dev->LineRateConfiguration_5413QDD(30, 0, 0, 0, 0, 0, 0);
  EXPECT_EQ(writes_to(0, 261), (std::vector<uint16_t>{2}));  // no band holds 30: rate bit only

  board(5126);
  ASSERT_EQ(dev->LineRateConfiguration_04(10.3125, 1, 0, 1, 1, 0, 0, 1, 1), 1);
  EXPECT_EQ(dev->RateOption04D, 1);
  // Channel 1 is the last of the two channels that the 5126 row above sends rates for.
  EXPECT_EQ((std::vector<double>{item(1, 32), item(1, 33), item(1, 34), item(1, 35), item(1, 44), item(1, 46)}),
            (std::vector<double>{1, 0, 1, 1, 1, 1}));
  // Both limits belong to the range: 9.4 and 15.0 set the bit, 9.39 and 15.01 do not. With all
  // other options 0, the bit is the whole register value.
  for (double r : {9.39, 15.01, 9.4, 15.0}) {
    board(5126);
    dev->LineRateConfiguration_04(r, 0, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(writes_to(0, 261), (std::vector<uint16_t>{uint16_t(r >= 9.4 && r <= 15 ? 16 : 0)})) << r;
  }
}

TEST_F(LineRateTest, TheFirmwareTakesTheIntegerRate) {
  // Fractions are cut, not rounded: 300.7 is sent as 300 = 1 x 256 + 44, and 0.5 as 0. 65535.9
  // gives 65535, the largest value two bytes hold.
  board(5163);
  struct {
    double rate;
    uint16_t low, high;
  } cases[] = {{300.7, 44, 1}, {25.78125, 25, 0}, {0.5, 0, 0}, {65535.9, 255, 255}};
  for (const auto& c : cases) {
    // One board serves all the rates, so the log is emptied before each to leave just that call's
    // two writes.
    clear_log();
    EXPECT_EQ(dev->SaveLineRatetoFW(3, c.rate), 1);
    EXPECT_EQ(sequence(), (Seq{"519@3=" + std::to_string(c.low), "520@3=" + std::to_string(c.high)})) << c.rate;
  }
  clear_log();
  EXPECT_EQ(dev->SaveLineRatetoFW(16, 10.3125), 0);  // no such target
  EXPECT_TRUE(frames().empty());
}

TEST_F(LineRateTest, DividerCalibrationIsUsedOnlyWhenValid) {
  struct {
    uint16_t stored;
    uint16_t divider;  // what reaches register 517 of target 0
  } cases[] = {{0, 100}, {166, 100}, {165, 165}, {1, 1}};
  // A stored divider counts from 1 to 165; 0 and 166 fall just outside and give the default, which
  // is 100 with register 57 at 0.
  for (const auto& c : cases) {
    board(5968, {{57, 0}});  // first 8W revision value 0
    {
      // The block releases the mutex before the rate call, which needs the simulated firmware to
      // answer its frames.
      std::lock_guard<std::mutex> lock(fw().mutex());
      fw().set_reg(0, 555, c.stored);  // what the board answers for the calibrated divider
    }
    ASSERT_EQ(dev->LineRateConfigurationBert8W(25.78125, 0), 1);
    EXPECT_EQ(writes_to(0, 517), (std::vector<uint16_t>{c.divider})) << c.stored;
    // Only target 0 was given a stored value, yet target 2 must get the same divider: it is read
    // once and used for both.
    EXPECT_EQ(writes_to(2, 517), (std::vector<uint16_t>{c.divider})) << c.stored;
  }
}

TEST_F(LineRateTest, AnUnansweredDividerIsWrittenThreeTimesAtMost) {
  // The fixture's setup is done by hand because the profile must be changed before the device
  // connects.
  auto p = bertsim::profile_for(5968);
  p.sub_boards = {0};  // nothing answers on target 2
  use_profile(p);
  dev = std::make_unique<bertkit::DODodi_VAZ>();
  connect_device();
  dev->ClockDirectory = clock_dir();
  EXPECT_EQ(dev->LineRateConfigurationBert8W(10.3125, 0), 1);  // not an error
  EXPECT_EQ(writes_to(0, 517).size(), 1u);
  // Target 0 answers its probe, so one write is enough; silent target 2 uses up all three tries
  // and the operation still returns 1.
  EXPECT_EQ(writes_to(2, 517).size(), 3u);
}

TEST_F(LineRateTest, The5853ReadsItsCalibrationRecordsFromBoardMemory) {
  // The addresses follow no single stride: channel 1 lies 80 above channel 0, but channel 3 is at
  // 600 and channel 5 at 272, between them. Each has to be listed.
  struct {
    int channel;
    double rate;
    uint32_t address;
  } cases[] = {{0, 10.3125, 256}, {0, 25.78125, 264}, {1, 10.3125, 336}, {3, 25.78125, 600}, {5, 10.3125, 272}};
  for (const auto& c : cases) {
    board(5853);
    {
      std::lock_guard<std::mutex> lock(fw().mutex());
      fw().set_memory_double(c.address, 42.9);
    }
    // The record is a double and the divider an integer, so 42.9 comes back as 42.
    EXPECT_EQ(dev->ReadAvogoDividerCalibration(c.channel, c.rate), 42) << c.address;
    std::vector<uint16_t> expected;
    // The eight bytes of the double are fetched one at a time, each address going to register 10
    // of target 0 in ascending order.
    for (uint16_t a = 0; a < 8; ++a) expected.push_back(static_cast<uint16_t>(c.address + a));
    EXPECT_EQ(writes_to(0, 10), expected);
    EXPECT_EQ(dev->LineRate.DividerCalibrationOk, 1);
  }
  // Other rates ask the board.
  board(5853);
  // Only 10.3125 and 25.78125 have records in this table; 14.025 goes out in thousandths on 552
  // and the answer is read from 555, as on the 8W.
  dev->ReadAvogoDividerCalibration(2, 14.025);
  EXPECT_EQ(sequence(), (Seq{"552@2=14025", "r555@2"}));
}

TEST_F(LineRateTest, AReferenceIndexBeyondTheChoicesWritesNothing) {
  board(5853);
  EXPECT_EQ(dev->LineRateConfigurationBert61Mrv2(0, 25, 25, 2, 2), 0);  // 25 Gbit/s has two choices
  EXPECT_EQ(dev->LineRateConfigurationBert61Mrv2(0, 25, 25, 3, 0), 0);  // no such clock source
  // Checked before the valid call, so it proves that both refusals came before any frame was sent.
  // Index 1 then selects 80, where index 0 gave 40 in the table of sequences.
  EXPECT_TRUE(frames().empty());
  EXPECT_EQ(dev->LineRateConfigurationBert61Mrv2(0, 25, 25, 2, 1), 1);
  EXPECT_EQ(writes_to(3, 517), (std::vector<uint16_t>{80}));
}

TEST_F(LineRateTest, PairsOutsideZeroAndOneChangeNothingButTheClockControl) {
  board(5816);
  // The clock control goes out before the pair is looked at, so 2 and -1, the neighbours of the
  // valid range, still leave one write of 256. The two operations differ in their result: 1 here,
  // 0 on the 5853.
  EXPECT_EQ(dev->LineRateConfigurationBert61M(2, 10.3125, 10.3125, 1, 66, 66), 1);  // the 256 write's result
  EXPECT_EQ(sequence(), (Seq{"256@1=0"}));
  board(5853);
  EXPECT_EQ(dev->LineRateConfigurationBert61Mrv2(-1, 10.3125, 10.3125, 1, 0), 0);
  EXPECT_EQ(sequence(), (Seq{"256@1=0"}));
}

}  // namespace
}  // namespace bktest
