// The simulator's clocking: the chip image built from 262/263 pairs, the Si5346 decode,
// the rate each channel counts at after the firmware is told one, and the profile images
// the simulator writes for its users.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "clocking/clock_profile.h"
#include "clocking/line_rate.h"
#include "clocking/si5346.h"
#include "sim/firmware/channel_model.h"
#include "sim/firmware/clock_model.h"
#include "sim/firmware/instrument.h"

namespace {

// One simulated instrument of the given board type. Tests drive it through register writes and
// read the outcome from the clock and channel models found on it. They construct a new Board for
// each case, so no image or told rate carries over.
struct Board {
  explicit Board(uint16_t type) : fw(bertsim::make_instrument(bertsim::profile_for(type))) {}
  // The result of find is dereferenced directly, so the board type must be one whose instrument
  // has a ClockModel.
  bertsim::ClockModel& clock() { return *fw->find<bertsim::ClockModel>(); }
  double counting_rate(int channel) { return fw->find<bertsim::ChannelModel>()->line_rate(*fw, channel); }
  // Register 262 carries the address and 263 the value for it, so the address has to go first. The
  // model counts each such call as one received pair.
  void chip_write(int target, uint16_t address, uint16_t value) {
    fw->write_register(target, 262, address);
    fw->write_register(target, 263, value);
  }
  // Plans outputs A and B for the same frequency and loads the result into target 0. The planner
  // options are those of row 5413 whatever type the Board has, so callers use Board(5413). A
  // failed ASSERT leaves only this helper, and the calling test runs on.
  void plan_and_load(double f_out) {
    bertkit::SI5346_API planner;
    double a = 156.25, fa = f_out, b = 156.25, fb = f_out;
    ASSERT_TRUE(planner.PlanFrequencies(&a, &fa, &b, &fb, bertkit::SI5346_API::kModeDirect, bertkit::PlannerOptionsOf(bertkit::board_type_row(5413))));
    // Addresses and values are parallel lists, sent in the order the planner produced them.
    for (std::size_t i = 0; i < planner.RegisterAddresses.size(); ++i)
      chip_write(0, planner.RegisterAddresses[i], planner.RegisterValues[i]);
  }
  // The count is the number of entries to parse: the callers pass 381 for a single-rate image and
  // 378 for a pair. If parsing fails, the helper returns before any register is written.
  void load_file(int target, const std::string& path, std::size_t count) {
    std::ifstream f(path);
    std::stringstream text;
    text << f.rdbuf();
    auto p = bertkit::ParseFixedProfile(text.str(), count);
    ASSERT_TRUE(p.ok()) << path;
    for (const auto& e : p.entries) chip_write(target, e.address, e.value);
  }
  std::shared_ptr<bertsim::Firmware> fw;
};

class ProfileDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep concurrent runs and tests out of each other's
    // directory.
    dir_ = std::filesystem::temp_directory_path() /
           ("bertkit_clk_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // The outcome is only stored here. Each test using the fixture asserts first that error_ is
    // empty.
    names_ = bertsim::write_profiles(dir_.string(), &error_);
  }
  // Removing a path that does not exist is no error for remove_all, so this also works when no
  // directory was made.
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string file(const std::string& name) const { return (dir_ / name).string(); }
  std::filesystem::path dir_;
  std::vector<std::string> names_;
  std::string error_;
};

TEST(ClockSim, PairsOn262And263BuildTheImageOfTheirTarget) {
  Board board(5163);
  // Decimal 2852 is 0x0B24 and 219 is 0xDB, so targets 0 and 3 get the same address and must still
  // keep separate images.
  board.chip_write(0, 2852, 219);
  board.chip_write(3, 0x0B24, 0xD8);
  // The second write to one address replaces 0xD8 by 0xDB, yet both pairs count, which gives 2 for
  // target 3.
  board.chip_write(3, 0x0B24, 0xDB);
  EXPECT_EQ(board.clock().chip(0, 2852), 219);
  EXPECT_EQ(board.clock().chip(3, 0x0B24), 0xDB);
  EXPECT_FALSE(board.clock().chip_written(0, 0x0B25));
  EXPECT_EQ(board.clock().pairs_received(0), 1);
  EXPECT_EQ(board.clock().pairs_received(3), 2);
}

TEST(ClockSim, DecodesThePlannedSi5346ImageToItsOutputFrequencies) {
  for (double f : {312.5, 312.501, 128.90625, 156.25, 400.0}) {
    Board board(5413);
    board.plan_and_load(f);
    const auto out = board.clock().si5346(0);
    ASSERT_TRUE(out.a.valid && out.b.valid) << f;
    // The tolerance is relative: at 312.5 MHz it allows about 3e-10 MHz, so the decoded dividers
    // must reproduce the planned ratio almost exactly.
    EXPECT_NEAR(static_cast<double>(out.a.mhz), f, f * 1e-12) << f;
    EXPECT_NEAR(static_cast<double>(out.b.mhz), f, f * 1e-12) << f;
  }
  Board blank(5413);
  EXPECT_FALSE(blank.clock().si5346(0).a.valid);
}

TEST(ClockSim, APlannerBoardCountsAtTheRateItsChipSynthesises) {
  struct Case {
    double f_out;
    uint16_t band;  // register 261: bit 6 at 20 Gbit/s and above
    // In Gbit/s: 312.5 MHz x 82.5 is 25.78125 with bit 6 set (69 = 64 + 5), and 312.5 x 33 is
    // 10.3125 with it clear.
    double rate;
  } cases[] = {{312.5, 69, 25.78125}, {312.5, 5, 10.3125}, {312.501, 69, 25.7813325}};
  for (const auto& c : cases) {
    Board board(5413);
    board.plan_and_load(c.f_out);
    EXPECT_EQ(board.clock().told_rate(0), 0.0);  // not told until register 517
    board.fw->write_register(0, 261, c.band);
    board.fw->write_register(0, 517, 1);
    // One write to target 0 tells the rate to channels 0, 3 and 7 alike.
    for (int ch : {0, 3, 7}) {
      EXPECT_NEAR(board.clock().told_rate(ch), c.rate, c.rate * 1e-12) << c.f_out;
      EXPECT_NEAR(board.counting_rate(ch), c.rate, c.rate * 1e-12) << c.f_out;
    }
  }
}

// 227.27 MHz with bit 6 of register 261 clear is 7.5 Gbit/s at x 33 or 18.75 at x 82.5:
// the stored line rate of channel 0, written byte by byte after register 517, decides.
TEST(ClockSim, TheStoredLineRateTellsTheTwoReadingsOfOnePlannerOutputApart) {
  struct Case {
    double stored;
    double rate;
  } cases[] = {{7.5, 7.5}, {18.75, 18.75}, {25.0, 18.75}};  // 25 names neither: x 82.5 stays
  for (const auto& c : cases) {
    Board board(5413);
    // 7500 / 33 is 227.27 MHz; x 33 it gives 7.5 Gbit/s and x 82.5 it gives 18.75.
    board.plan_and_load(7500.0 / 33);
    board.fw->write_register(0, 261, 5);
    board.fw->write_register(0, 517, 1);
    // With no line rate stored yet, the x 82.5 reading applies.
    EXPECT_NEAR(board.counting_rate(0), 18.75, 1e-9);
    uint8_t bytes[8];
    std::memcpy(bytes, &c.stored, 8);
    for (uint16_t i = 0; i < 8; ++i) {
      // Register 10 takes the byte's address and register 11 its value, so the double fills 0x2008
      // to 0x200F in the host's byte order.
      board.fw->write_register(0, 10, static_cast<uint16_t>(0x2008 + i));
      board.fw->write_register(0, 11, bytes[i]);
    }
    // Channel 9 follows too, although only channel 0's stored rate was written.
    for (int ch : {0, 9}) EXPECT_NEAR(board.counting_rate(ch), c.rate, 1e-9) << c.stored;
  }
}

TEST(ClockSim, EachChangeIsOneEventLinePerRunOfChannels) {
  Board board(5413);
  std::vector<std::string> events;
  // Installed before the image is loaded, so the two expected lines also show that neither the
  // chip pairs nor the band write raises an event.
  board.clock().on_event = [&](const std::string& line) { events.push_back(line); };
  board.plan_and_load(312.5);
  board.fw->write_register(0, 261, 69);
  board.fw->write_register(0, 517, 1);
  board.fw->write_register(0, 517, 1);  // told again: nothing changed
  board.fw->write_register(5, 519, 10);
  board.fw->write_register(5, 520, 0);
  EXPECT_EQ(events, (std::vector<std::string>{
                        "clock: channels 0-15 count at 25.78125 Gbit/s (Si5346 A 312.5 MHz, B 312.5 MHz)",
                        "clock: channel 5 counts at 10 Gbit/s (registers 519/520 of target 5)"}));
}

TEST(ClockSim, RatesInMbitPerSecondAndIntegerRatesReachTheirChannels) {
  Board b5388(5388);
  // The value is in Mbit/s: 25781 becomes 25.781. The write to target 0 reaches channels 0 and 3,
  // the one to target 4 reaches channels 4 and 7.
  b5388.fw->write_register(0, 517, 25781);
  b5388.fw->write_register(4, 517, 10312);
  EXPECT_DOUBLE_EQ(b5388.counting_rate(0), 25.781);
  EXPECT_DOUBLE_EQ(b5388.counting_rate(3), 25.781);
  EXPECT_DOUBLE_EQ(b5388.counting_rate(4), 10.312);
  EXPECT_DOUBLE_EQ(b5388.counting_rate(7), 10.312);

  Board b8w(5968);
  b8w.fw->write_register(2, 517, 100);  // a divider tells no rate
  EXPECT_EQ(b8w.clock().told_rate(2), 0.0);
  b8w.fw->write_register(2, 519, 14);
  b8w.fw->write_register(2, 520, 0);
  EXPECT_DOUBLE_EQ(b8w.counting_rate(2), 14.0);
  EXPECT_DOUBLE_EQ(b8w.counting_rate(1), b8w.fw->profile().line_rate);  // untold channels keep theirs
}

TEST_F(ProfileDir, ImagesCarryTheirRatesSoChannelsCountExactly) {
  ASSERT_TRUE(error_.empty()) << error_;
  Board board(5793);
  board.load_file(0, file("25.78125.clk"), 381);
  board.fw->write_register(0, 517, 25781);  // the rate in Mbit/s, truncated
  // The register alone would give 25.781, as on the 5388 above; the missing 0.00025 comes from the
  // rate carried by the loaded image.
  EXPECT_DOUBLE_EQ(board.counting_rate(2), 25.78125);

  Board variable(5891);
  variable.load_file(0, file("28.05.clk"), 381);
  variable.fw->write_register(0, 517, 1);  // the firmware takes the rate from its clock
  EXPECT_DOUBLE_EQ(variable.counting_rate(15), 28.05);

  Board pair(5816);
  pair.load_file(1, file("14.025_28.05.clk"), 378);
  EXPECT_EQ(pair.clock().image_rates(1), (std::vector<double>{14.025, 28.05}));
  // Only the whole number 28 is told, to target 3. The channel counts at 28.05 because the pair
  // image loaded through target 1 carries that rate.
  pair.fw->write_register(3, 519, 28);
  pair.fw->write_register(3, 520, 0);
  EXPECT_DOUBLE_EQ(pair.counting_rate(3), 28.05);
}

TEST_F(ProfileDir, WritesEveryReadersShapeForTheUsualRates) {
  ASSERT_TRUE(error_.empty()) << error_;
  const double rates[] = {8.5, 10.3125, 12.16512, 14.025, 25.78125, 28.05};
  // Six single-rate files plus one for each ordered pair of the six rates, a rate paired with
  // itself included.
  EXPECT_EQ(names_.size(), 6u + 36u);
  auto text_of = [](const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  };
  for (double r : rates) {
    const std::string single = text_of(bertkit::ProfileFileName(dir_.string() + "/", r));
    // One single-rate text has to satisfy the fixed reader at four different entry counts.
    for (std::size_t count : {45u, 378u, 379u, 381u}) EXPECT_TRUE(bertkit::ParseFixedProfile(single, count).ok()) << r;
    auto variable = bertkit::ParseVariableProfile(single);
    ASSERT_TRUE(variable.ok()) << r;
    EXPECT_EQ(variable.entries.size(), 381u);
    EXPECT_EQ(variable.header, "BertOnly");
    for (double r2 : rates) {
      const std::string pair = text_of(bertkit::ProfileFileName(dir_.string() + "/", r, r2));
      EXPECT_TRUE(bertkit::ParseFixedProfile(pair, 378).ok()) << r << "_" << r2;
      EXPECT_TRUE(bertkit::ParseFixedProfile(pair, 45).ok()) << r << "_" << r2;
    }
  }
}

TEST(ClockSimProfiles, ADirectoryThatCannotBeMadeIsReported) {
  std::string error;
  // Linux does not let directories be created under /proc, even by root, so the failure does not
  // depend on the user running the test.
  EXPECT_TRUE(bertsim::write_profiles("/proc/no_such_place/clk", &error).empty());
  EXPECT_FALSE(error.empty());
}

}  // namespace
