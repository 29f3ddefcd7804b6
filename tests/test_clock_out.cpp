// Clock outputs of every family, the VCO, tuning and the CTLE words: the register
// sequence of each operation, its result and the clock-output status item.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/clock_fixture.h"

namespace bktest {
namespace {

using Seq = std::vector<std::string>;

using Case = SequenceCase;

// Builds the expected writes for a list of CTLE words. A word takes two writes, 38 to register 512
// and then the word itself to 513, so ctle(1, {0x2060}) gives "512@1=38" and "513@1=8288".
Seq ctle(int t, std::initializer_list<int> words) {
  Seq out;
  for (int w : words) {
    out.push_back("512@" + std::to_string(t) + "=38");
    out.push_back("513@" + std::to_string(t) + "=" + std::to_string(w));
  }
  return out;
}

class ClockOutTest : public ClockTest {};

TEST_F(ClockOutTest, EveryOperationSendsItsSequence) {
  // "781@2=8" stands for 8 written to register 781 of target 2, and a leading r, as in "r76@2",
  // marks a read. The last field is the expected clock status item; nullopt means the call must
  // leave it untouched. In the 61K and 5388 rows the item joins three arguments: ClockOut61K(2, 5,
  // 6) gives 6 * 32 + 5 * 4 + 2 = 214, and ClockOut5388(1, 3, 2, 5) gives 5 * 32 + 2 * 4 + 1 =
  // 169.
  const Case cases[] = {
      {"generic, divider on target a", 5163, {}, [](auto& d) { return d.ClockOut(2, 1); }, 1, {"781@2=8"}, {}, 9},
      {"generic off, target 0 boards", 5793, {}, [](auto& d) { return d.ClockOut(0, 0); }, 1, {"259@0=0"}, {}, 0},
      {"generic off, other boards", 5413, {}, [](auto& d) { return d.ClockOut(0, 0); }, 1, {"259@1=0"}, {}, 0},
      {"generic, divider 16", 5163, {}, [](auto& d) { return d.ClockOut(1, 3); }, 1, {"781@1=16"}, {}, 7},
      {"61M", 5816, {}, [](auto& d) { return d.ClockOut61M(2); }, 1, {"259@0=5"}, {}, 2},
      {"61M, no such output", 5816, {}, [](auto& d) { return d.ClockOut61M(4); }, 0, {}, {}, std::nullopt},
      {"5853 undivided", 5853, {}, [](auto& d) { return d.ClockOut5853(1, 0); }, 1, {"259@0=3"}, {}, 1},
      {"5853, no such output", 5853, {}, [](auto& d) { return d.ClockOut5853(-1, 2); }, 0, {}, {}, std::nullopt},
      {"61K mode 2", 5796, {}, [](auto& d) { return d.ClockOut61K(2, 5, 6); }, 1,
       {"259@0=2", "265@0=5", "266@2=6"}, {}, 6 * 32 + 20 + 2},
      {"5388 on target 4", 5388, {}, [](auto& d) { return d.ClockOut5388(1, 3, 2, 5); }, 1,
       {"265@2=0", "266@3=5", "259@4=2"}, {}, 169},
      {"5388, other a", 5388, {}, [](auto& d) { return d.ClockOut5388(2, 3, 2, 5); }, 1, {"265@2=0", "266@3=5"},
       {}, 170},
      {"5413 mode 1", 5413, {}, [](auto& d) { return d.ClockOut5413(1, 3, 9); }, 1, {"260@3=9", "259@1=7"}, {}, 45},
      {"5661 mode to target 0", 5661, {}, [](auto& d) { return d.ClockOut5413(1, 3, 9); }, 1,
       {"259@0=1", "260@3=9"}, {}, 45},
      {"5891", 5891, {}, [](auto& d) { return d.ClockOut5891(2); }, 1, {"259@0=6"}, {}, std::nullopt},
      {"RHX rev B", 5793, {}, [](auto& d) { return d.ClockOutRHXrevB(1, 2, 5); }, 1, {"256@1=0", "259@2=5"}, {}, 53},
      {"rate clock", 5163, {}, [](auto& d) { return d.RateClock(3); }, 1, {"259@0=3"}, {}, std::nullopt},
      {"rate / 8 through the chip", 5793, {}, [](auto& d) { return d.TXClockOut_RateOverEight(); }, 1,
       {"512@0=45", "513@0=32769"}, {}, std::nullopt},
      {"rate / 8", 5163, {}, [](auto& d) { return d.TXClockOut_RateOverEight(); }, 1,
       {"259@0=1", "512@0=60", "513@0=18"}, {}, std::nullopt},
      {"coarse tuning", 5163, {}, [](auto& d) { return d.Tuning(3, 1); }, 1, {"512@3=10", "513@3=1"}, {}, std::nullopt},
      {"VCO on an ordinary board at 25.78125", 5163, {},
       [](auto& d) {
         // The rate goes in first because the expected sequence depends on it: registers 266 and
         // 265 get 2458 and 45324, and 2458 * 65536 + 45324 = 161132812, which is 25.78125e9 / 160
         // without its fraction.
         d.ChannelLineRate[0] = 25.78125;
         // Registers 37 and 36 take the frequency times 100000 as a high and a low word: 238 *
         // 65536 + 27432 = 15625000 for 156.25. The VCO input word row splits its number the same
         // way, 70000.5 becoming 1 and 4464.
         d.SetVCOFrequency(156.25);
         return d.ReadVCOLock();
       },
       1, {"1037@0=1", "266@0=2458", "265@0=45324", "256@0=0", "37@0=238", "36@0=27432", "257@0=8", "517@0=1", "1047@0=27432"},
       {}, std::nullopt},
      {"VCO on the jitter board", 5487, {{33, 12}, {30, 1}}, [](auto& d) { return d.SetVCOFrequency(156.25); }, 1,
       {"1041@0=1", "260@0=1", "37@0=238", "36@0=27432", "1047@0=27432", "261@0=0", "517@0=1"}, {}, std::nullopt},
      {"VCO input word", 5163, {}, [](auto& d) { return int(d.SetVCOFrequencyIn(70000.5)); }, 1,
       {"39@0=1", "40@0=4464"}, {}, std::nullopt},
      {"CTLE at 15.5: three words", 5163, {}, [](auto& d) { return d.SetAvagoCTLEvalue(1, 15.5); }, 1,
       ctle(1, {0x2060, 0x218A, 0x2440}), {}, std::nullopt},
      {"CTLE at 30: five words", 5163, {}, [](auto& d) { return d.SetAvagoCTLEvalue(1, 30); }, 1,
       ctle(1, {0x2060, 0x218A, 0x2440, 0x221F, 0x233C}), {}, std::nullopt},
      {"CTLE at 25.78125", 5163, {}, [](auto& d) { return d.SetAvagoCTLEvalue(0, 25.78125); }, 1,
       ctle(0, {0x2060, 0x218A, 0x2440, 0x2212, 0x2310}), {}, std::nullopt},
      {"FPGA clock divider", 5163, {},
       [](auto& d) {
         uint16_t v = 5;
         // With 1 as second argument the call writes v, with 0 it reads the register back. The
         // results are added, so the row's 2 covers both calls.
         return d.FPGA_Clk_Output_Divider(2, 1, &v) + d.FPGA_Clk_Output_Divider(2, 0, &v);
       },
       2, {"76@2=5", "r76@2"}, {}, std::nullopt},
      {"targets outside the board fail with no traffic", 5163, {},
       [](auto& d) {
         uint16_t v = 0;
         // Both sides of the target range are tried, 16 and -1. The empty sequence shows that a
         // bad target is refused before the first register access, not after a partial write.
         return d.ClockOut(16, 1) + d.Tuning(16, 1) + d.SetAvagoCTLEvalue(-1, 10) + d.FPGA_Clk_Output_Divider(16, 0, &v) +
                d.ClockOut5413(0, 16, 0) + d.ClockOutRHXrevB(0, 16, 0) + d.ClockOut5388(0, 16, 0, 0);
       },
       0, {}, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    board(c.board, c.regs);
    // The status items sit in a different bank on some boards, so the seed and the final check
    // must share this base.
    const uint32_t base = bertkit::board_type_row(c.board).upper_status_bank ? 0x4000 : 0x2000;
    {
      std::lock_guard<std::mutex> lock(fw().mutex());
      // An item is an 8-byte double, which puts item 2 at offset 16. No row expects -1, so the
      // check after the call can tell an untouched item from a stored 0, as in the generic off
      // rows.
      fw().set_memory_double(base + 16, -1.0);  // item 2 of channel 0 before the call
    }
    EXPECT_EQ(c.call(*dev), c.result);
    EXPECT_EQ(sequence(), c.sequence);
    EXPECT_EQ(item(0, 2, base), c.clock_item ? *c.clock_item : -1.0);
  }
}

TEST_F(ClockOutTest, GenericClockOutputIsStoredOnChannelsZeroToThree) {
  board(5163);
  ASSERT_EQ(dev->ClockOut(2, 1), 1);
  // The table above looks at channel 0 alone; here the same call must leave the same 9 on channels
  // 1 to 3 as well.
  for (int ch = 0; ch < 4; ++ch) EXPECT_EQ(item(ch, 2), 9.0) << ch;
}

TEST_F(ClockOutTest, DividedClocksLoadTheirPatterns) {
  board(5968);
  ASSERT_EQ(dev->ClockOut8w(3, 4), 1);
  EXPECT_EQ(item(0, 2), 3.0);
  EXPECT_EQ(writes_to(0, 259), (std::vector<uint16_t>{2}));
  // Item 28 continues in item 6: 00 FF 00 FF 00, then FF 00 FF 00 FF, a square wave of 8 bits low
  // and 8 bits high. A double holds these 40-bit words exactly, so comparing with EXPECT_EQ is
  // sound.
  EXPECT_EQ(item(2, 28), double(0x00FF00FF00ull));  // the two words of channel 2's user pattern
  EXPECT_EQ(item(2, 6), double(0xFF00FF00FFull));

  board(5853);
  // The write list checked next holds 4 without the 2 from board 5968, so the log starts again
  // with the new board. The pattern for this divider is ten ones and ten zeros, repeated.
  EXPECT_EQ(dev->ClockOut5853(2, 3), 1);
  EXPECT_EQ(writes_to(0, 259), (std::vector<uint16_t>{4}));
  // No calibration record and no sub-board on target 7: the default divider, three times.
  EXPECT_EQ(writes_to(7, 517), (std::vector<uint16_t>{66, 66, 66}));
  // Channel 7 is outside the board's channel map: the pattern operation serves it on target 0.
  EXPECT_EQ(item(0, 28), double(0xFFC00FFC00ull));
}

TEST_F(ClockOutTest, TheFmCalibrationDefaultIsTheIdentityClampedTo12Bits) {
  board(5487);
  // Fills all seven numbers with values that differ from the defaults, so an entry or coefficient
  // the loader skips shows up.
  for (auto& e : dev->Calibration.FmPoly) e = {{1, 2, 3, 4, 5}, 6, 7};
  EXPECT_EQ(dev->ClockSource_LoadDefaultCalibration(), 1);
  const double identity[] = {0, 0, 0, 1, 0, 0, 4095};  // c4..c0, then the two limits
  for (const auto& e : dev->Calibration.FmPoly) {
    for (int i = 0; i < 7; ++i) EXPECT_EQ(e.at(i), identity[i]) << i;
    // With c1 = 1 and the other coefficients 0 the polynomial returns its input, and 2000 lies
    // inside the limits 0 and 4095.
    EXPECT_EQ(e.poly(2000.0), 2000.0);
  }
  EXPECT_TRUE(frames().empty());
}

TEST_F(ClockOutTest, DividerCalibrationIsStoredForItsTwoRatesOnly) {
  board(5853);
  EXPECT_EQ(dev->SaveAvagoCalibrationSpecificRates(1, 12.5, 70), 0);
  // Checked before the accepted saves, so that this empty log speaks for the refused 12.5 rate
  // alone.
  EXPECT_TRUE(frames().empty());
  EXPECT_EQ(dev->SaveAvagoCalibrationSpecificRates(1, 25.78125, 70), 1);
  EXPECT_EQ(dev->SaveAvagoCalibrationSpecificRates(0, 10.3125, 42), 1);
  std::lock_guard<std::mutex> lock(fw().mutex());
  EXPECT_EQ(fw().memory_double(344), 70.0);
  EXPECT_EQ(fw().memory_double(256), 42.0);
}

}  // namespace
}  // namespace bktest
