// Clock profiles on the wire: each reader's file name and shape, the selector header,
// the 262/263 pairs, missing and malformed files that apply nothing, the profile the
// system plans and stores itself, and the planner line rates end to end.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <future>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "support/clock_fixture.h"
#include "clocking/clock_profile.h"
#include "sim/firmware/channel_model.h"

namespace bktest {
namespace {

using bertkit::ProfileError;

// A profile text: the header, then `n` entries "1000+i,i" each ended by "\n".
std::string profile_text(std::size_t n, const std::string& header = "BertOnly") {
  std::string s = header + "\n";
  for (std::size_t i = 0; i < n; ++i) s += std::to_string(1000 + i) + "," + std::to_string(i % 256) + "\n";
  return s;
}

class ProfileLoadTest : public ClockTest {};

TEST_F(ProfileLoadTest, EntriesReachTheChipAsAddressThenValue) {
  board(5891);
  write_file("25.78125.clk", "BertOnly\n2852,219\n0x0B24,0xD8\n\n5,6\n");  // the fourth line ends it
  ASSERT_EQ(dev->LineRateConfiguration_5891(25.78125), 1);
  EXPECT_EQ(chip_pairs(0), (std::vector<std::pair<uint16_t, uint16_t>>{{2852, 219}, {2852, 216}}));
  const auto t = texts();
  ASSERT_GE(t.size(), 2u);
  EXPECT_EQ(t[0], "wrote 2852 to register 262 of target 0");
  EXPECT_EQ(t[1], "wrote 219 to register 263 of target 0");
  EXPECT_EQ(dev->LineRate.LastProfileError, ProfileError::kNone);
}

TEST_F(ProfileLoadTest, EachReaderLooksForItsNameAndTakesItsCount) {
  struct Case {
    const char* name;
    uint16_t board;
    std::function<int(bertkit::DODodi_VAZ&)> call;
    const char* file;
    std::size_t count;  // 0: variable length
    int target;
  } cases[] = {
      {"pair", 5388, [](auto& d) { return d.LoadPairProfile(10.3125, 25.78125); }, "10.3125_25.78125.clk", 378, 0},
      {"pair at target", 5816, [](auto& d) { return d.LoadPairProfileAt(1, 28.05, 14.025); }, "28.05_14.025.clk", 378, 1},
      {"short pair", 5816, [](auto& d) { return d.LoadShortPairProfile(3, 8.5, 8.5); }, "8.5_8.5.clk", 45, 3},
      {"selector", 5796, [](auto& d) { return d.LoadSelectorProfile(12.16512); }, "12.16512.clk", 379, 0},
      {"selector with 381", 5793, [](auto& d) { return d.LoadSelectorProfile(28); }, "28.clk", 381, 0},
      {"variable", 5891, [](auto& d) { return d.LoadProfile(14.025); }, "14.025.clk", 0, 0},
      {"short", 5163, [](auto& d) { return d.LoadShortProfile(10.3125); }, "10.3125.clk", 45, 0},
      {"full", 5163, [](auto& d) { return d.LoadFullProfile(10.3125); }, "10.3125.clk", 378, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(c.file, profile_text(420));  // more lines than any fixed reader takes
    board(c.board);
    EXPECT_EQ(c.call(*dev), 1);
    EXPECT_EQ(dev->LineRate.LastProfileFile, clock_dir() + c.file);
    EXPECT_EQ(chip_pairs(c.target).size(), c.count == 0 ? 420u : c.count);
  }
}

TEST_F(ProfileLoadTest, TheSelectorHeaderPicksTheClockInput) {
  struct Case {
    uint16_t board;
    const char* header;
    const char* write;  // the one write to register 259
  } cases[] = {
      {5793, "BertOnly", "259@1=1"}, {5793, "0", "259@1=1"}, {5793, "1", "259@1=1"}, {5793, "2", "259@3=0"},
      {5796, "BertOnly", "259@1=0"}, {5796, "1", "259@1=1"}, {5796, "7", "259@3=2"}, {5798, "0x2", "259@3=2"},
  };
  for (const auto& c : cases) {
    write_file("25.78125.clk", profile_text(381, c.header));
    board(c.board);
    ASSERT_EQ(dev->LoadSelectorProfile(25.78125), 1) << c.header;
    EXPECT_EQ(sequence().at(0), c.write) << c.board << " " << c.header;
  }
}

TEST_F(ProfileLoadTest, MissingAndMalformedProfilesApplyNothing) {
  const std::string long_line = "1," + std::string(120, '0') + "\n";
  struct Case {
    const char* name;
    uint16_t board;
    const char* file;
    std::string text;  // empty: no file at all
    std::function<int(bertkit::DODodi_VAZ&)> call;
    ProfileError error;
    std::vector<std::string> sequence;  // what is written before the profile is read
  } cases[] = {
      {"missing short profile", 5163, "12.5.clk", "", [](auto& d) { return d.LineRateConfiguration(12.5, 0); },
       ProfileError::kMissing, {"256@0=0", "260@0=0"}},
      {"short of the short reader", 5163, "12.5.clk", profile_text(44),
       [](auto& d) { return d.LineRateConfiguration(12.5, 0); }, ProfileError::kTooShort, {"256@0=0", "260@0=0"}},
      {"selector file of 378 entries: no input selected", 5796, "12.5.clk", profile_text(378),
       [](auto& d) { return d.LineRateConfiguration(12.5, 0); }, ProfileError::kTooShort, {"256@0=0", "260@0=0"}},
      {"501 entries", 5891, "12.5.clk", profile_text(501), [](auto& d) { return d.LineRateConfiguration_5891(12.5); },
       ProfileError::kTooLong, {}},
      {"a line of 122 characters", 5891, "12.5.clk", profile_text(3) + long_line,
       [](auto& d) { return d.LineRateConfiguration_5891(12.5); }, ProfileError::kLineTooLong, {}},
      {"an entry that does not parse", 5388, "12.5_12.5.clk", profile_text(200) + "12,x\n" + profile_text(200, "1000,0"),
       [](auto& d) { return d.LineRateConfiguration_5388(12.5, 12.5); }, ProfileError::kBadEntry, {}},
      {"missing pair profile of the 61M", 5816, "12.5_14.clk", "",
       [](auto& d) { return d.LineRateConfigurationBert61M(0, 12.5, 14, 1, 66, 66); }, ProfileError::kMissing, {"256@1=0"}},
      {"_04 keeps the writes before its load", 5126, "12.5.clk", "",
       [](auto& d) { return d.LineRateConfiguration_04(12.5, 0, 0, 0, 0, 0, 0, 0, 0); }, ProfileError::kMissing,
       {"256@0=0", "259@0=1", "261@0=16"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(profile_path(c.file));
    if (!c.text.empty()) write_file(c.file, c.text);
    board(c.board);
    EXPECT_EQ(c.call(*dev), 0);
    EXPECT_EQ(chip_pairs(0).size() + chip_pairs(1).size(), 0u);
    EXPECT_EQ(sequence(), c.sequence);
    EXPECT_EQ(dev->LineRate.LastProfileError, c.error);
    EXPECT_EQ(dev->LineRate.LastProfileFile, clock_dir() + c.file);
  }
}

TEST_F(ProfileLoadTest, APlannedProfileIsStoredWholeThenWritten) {
  struct Case {
    uint16_t r57;      // first 8W revision value in bits 0-1
    double rate;
    double f_out;      // MHz planned for the rate
  } cases[] = {{0, 25.78125, 257.8125}, {0, 15.5, 155.0}, {1, 15.5, 242.1875}, {1, 4, 125.0}, {0, 2.5, 156.25}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    board(5968, {{57, c.r57}});
    double a = 50, f = 0, b = 156.25, g = 156.25;
    ASSERT_EQ(dev->RHXLineRateConfigurationBert8W(c.rate, 0, &a, &f, &b, &g), 1);
    EXPECT_NEAR(f, c.f_out, c.f_out * 1e-9);
    std::ifstream in(profile_path(bertkit::ProfileRateText(c.rate) + ".clk"));
    std::stringstream text;
    text << in.rdbuf();
    auto stored = bertkit::ParseFixedProfile(text.str(), 378);
    ASSERT_TRUE(stored.ok());
    EXPECT_EQ(stored.header, "BertOnly");
    const auto pairs = chip_pairs(0);
    ASSERT_EQ(pairs.size(), 378u);
    for (std::size_t i = 0; i < pairs.size(); ++i)
      ASSERT_EQ(pairs[i], std::make_pair(stored.entries[i].address, stored.entries[i].value)) << i;
    EXPECT_EQ(writes_to(0, 256), (std::vector<uint16_t>{0}));
  }
  for (const auto& entry : std::filesystem::directory_iterator(dir_))
    EXPECT_EQ(entry.path().extension(), ".clk") << entry.path();  // no temporary left behind
}

TEST_F(ProfileLoadTest, AFailedPlanWritesNoChipNoFileAndNoStatusItem) {
  board(5968);
  double a = 50, f = 900, b = 156.25, g = 900;  // 40 Gbit/s leaves F as given: no divider reaches 710..1420
  EXPECT_EQ(dev->RHXLineRateConfigurationBert8W(40, 0, &a, &f, &b, &g), 0);
  EXPECT_EQ(sequence(), (std::vector<std::string>{"256@0=0"}));
  EXPECT_TRUE(chip_pairs(0).empty());
  EXPECT_FALSE(std::filesystem::exists(profile_path("40.clk")));
  EXPECT_EQ(dev->LineRate.LastProfileError, ProfileError::kNoPlan);
  EXPECT_EQ(f, 900);

  board(5968);
  dev->ClockDirectory = "/proc/no-such-place/clk/";
  EXPECT_EQ(dev->RHXLineRateConfigurationBert8W(25.78125, 0, &a, &f, &b, &g), 0);
  EXPECT_TRUE(chip_pairs(0).empty());
}

// The planner boards end to end: what the simulated chip synthesises from its 156.25 MHz
// reference after the library's line-rate change, and the rate the channels count at.
TEST_F(ProfileLoadTest, ThePlannedChipSynthesisesTheRequestedFrequency) {
  struct Case {
    const char* name;
    std::function<int()> call;
    double f_mhz, rate;
  } cases[] = {
      {"APILineRateConfiguration_5413", [] { return APILineRateConfiguration_5413(0, 25.78125); }, 312.5, 25.78125},
      {"APILineRateConfigurationPPM +1000 Hz", [] { return APILineRateConfigurationPPM(0, 25.78125, 1000); },
       312.501, 312.501 * 82.5 / 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    use_board(5413);
    connect(0);
    ASSERT_EQ(c.call(), 1);
    {
      std::lock_guard<std::mutex> lock(fw().mutex());
      const auto out = clock().si5346(0);
      ASSERT_TRUE(out.a.valid && out.b.valid);
      EXPECT_NEAR(static_cast<double>(out.a.mhz), c.f_mhz, c.f_mhz * 1e-9);
      EXPECT_NEAR(static_cast<double>(out.b.mhz), c.f_mhz, c.f_mhz * 1e-9);
      for (int ch : {0, 11})
        EXPECT_NEAR(fw().find<bertsim::ChannelModel>()->line_rate(fw(), ch), c.rate, c.rate * 1e-9) << ch;
    }
    APIDisconnect(0);
    connected_.clear();
  }
}

// Between 17.5 and 20 Gbit/s the chip runs at rate / 82.5 while bit 6 of register 261 is
// still clear, and 7-8 Gbit/s at rate / 33 gives the same chip output: the channels must
// still count at the rate the host set, in every band (to the hertz the output is planned
// to).
TEST_F(ProfileLoadTest, PlannerChannelsCountAtTheRateSetInEveryBand) {
  for (double rate : {7.5, 10.3125, 17.5, 17.6, 18.75, 19.99, 20.0, 25.78125}) {
    for (bool ppm : {false, true}) {
      SCOPED_TRACE(std::to_string(rate) + (ppm ? " ppm" : " 5413"));
      use_board(5413);
      connect(0);
      ASSERT_EQ(ppm ? APILineRateConfigurationPPM(0, rate, 0) : APILineRateConfiguration_5413(0, rate), 1);
      {
        std::lock_guard<std::mutex> lock(fw().mutex());
        for (int ch : {0, 11})
          EXPECT_NEAR(fw().find<bertsim::ChannelModel>()->line_rate(fw(), ch), rate, rate * 1e-8) << ch;
      }
      APIDisconnect(0);
      connected_.clear();
    }
  }
}

}  // namespace
}  // namespace bktest

namespace bktest {
namespace {

// A profile that is not a regular file applies nothing and does not wait: a FIFO (whose
// plain open waits for a writer for ever), a directory, a device.
TEST_F(ProfileLoadTest, OnlyARegularFileIsAProfile) {
  const std::string fifo = profile_path("12.5.clk");
  const struct {
    const char* name;
    std::function<void()> make;
  } cases[] = {
      {"fifo", [&] { ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0); }},
      {"directory", [&] { std::filesystem::create_directory(fifo); }},
      {"device", [&] { std::filesystem::create_symlink("/dev/zero", fifo); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(fifo);
    c.make();
    board(5163);
    auto done = std::async(std::launch::async, [&] { return dev->LineRateConfiguration(12.5, 0); });
    if (done.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      ADD_FAILURE() << "the line-rate call still waits on the " << c.name;
      const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);  // lets the open return
      done.wait();
      if (writer >= 0) ::close(writer);
    }
    EXPECT_EQ(done.get(), 0);
    EXPECT_EQ(chip_pairs(0).size(), 0u);
    EXPECT_EQ(dev->LineRate.LastProfileError, ProfileError::kMissing);
  }
  std::filesystem::remove_all(fifo);
}

}  // namespace
}  // namespace bktest
