// bertkit rate: the function that fits each board type, what the simulated board runs at
// afterwards, one sentence naming a missing or malformed profile, and the simulator's own
// profiles from `bertsim --write-profiles`.
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/firmware/clock_model.h"
#include "support/process.h"
#include "support/sim_fixture.h"

using bktest::Launch;
using bktest::Process;
using bktest::Result;
using nlohmann::json;

namespace {

Launch cli(const std::vector<std::string>& args) { return bktest::cli_launch(args); }

// Each test gets its own folder of clock profiles on top of the simulated instrument from the base
// fixture, so a test can add or spoil a profile without touching another test's files.
class CliRate : public bktest::SimTest {
 protected:
  // The process id in the folder name keeps test processes that run at the same time apart, and
  // the removal clears what an earlier process with the same id left behind. If no profile gets
  // written, the fatal assertion ends the set-up and the test body does not run.
  void SetUp() override {
    SimTest::SetUp();
    dir_ = std::filesystem::temp_directory_path() / ("bertkit_cli_rate_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    ASSERT_FALSE(bertsim::write_profiles(dir_.string()).empty());
  }
  void TearDown() override {
    SimTest::TearDown();
    std::filesystem::remove_all(dir_);
  }
  // Puts the subcommand in front and the instrument and profile folder at the end, so a test
  // passes just what differs: {"8.5", "--json"} becomes rate 8.5 --json --host ... --profiles ....
  Result rate(std::vector<std::string> args) const {
    args.insert(args.begin(), "rate");
    args.insert(args.end(), {"--host", address_, "--profiles", dir_.string()});
    return bktest::run(cli(args));
  }
  // Asks the simulator's clock model, not the program's output, so a test can hold what the
  // command reports against what the instrument received.
  double told(int channel) {
    return with_model<bertsim::ClockModel>([&](auto& m) { return m.told_rate(channel); });
  }
  std::filesystem::path dir_;
};

TEST_F(CliRate, EachBoardTypeGetsItsFunctionAndRunsAtTheRate) {
  struct Case {
    uint16_t board;
    std::vector<std::string> args;
    // Compared as a prefix. The 5853 row uses this: its text stops after the rate, leaving the
    // remaining arguments of the call unchecked.
    std::string function;  // how the call begins
    // 0 means that channel 0 is not checked, as in the 5853 row, which sets channel pair 1. The
    // 5388 row gives two rates and expects the first one on channel 0.
    double rate;           // what the simulated channel 0 counts at afterwards
  } cases[] = {
      {5413, {"25.78125"}, "APILineRateConfiguration_5413(25.78125)", 25.78125},
      {5661, {"10.3125"}, "APILineRateConfigurationPPM(10.3125, 0)", 10.3125},
      {5793, {"25.78125"}, "APILineRateConfiguration(25.78125, 0)", 25.78125},
      {5163, {"12.16512", "--source", "1"}, "APILineRateConfiguration(12.16512, 1)", 12.16512},
      {5891, {"28.05"}, "APILineRateConfiguration_5891(28.05)", 28.05},
      {5388, {"10.3125", "25.78125"}, "APILineRateConfiguration_5388(10.3125, 25.78125)", 10.3125},
      {5126, {"14.025"}, "APILineRateConfiguration_04(14.025, 0, 0, 0, 0, 0, 0, 0, 0)", 14.025},
      {5968, {"25.78125"}, "APILineRateConfigurationBert8W(25.78125, 0)", 25.78125},
      {5816, {"8.5"}, "APILineRateConfigurationBert61M(0, 8.5, 8.5, 0, 66, 66)", 8.5},
      {5853, {"--channel-pair", "1", "10.3125"}, "APILineRateConfigurationBert61Mrv2(1, 10.3125", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.board);
    // Must come before the run: the expected function depends on the board type that the new
    // process finds on the instrument.
    use_board(c.board);
    std::vector<std::string> args = c.args;
    args.push_back("--json");
    const Result r = rate(args);
    ASSERT_EQ(r.code, 0) << r.err;
    const json j = json::parse(r.out);
    // With a start position of 0, rfind can match only at the very beginning, so this tests for a
    // prefix.
    EXPECT_EQ(j["function"].get<std::string>().rfind(c.function, 0), 0u) << j["function"];
    // For a row with rate 0 the reported value is compared with itself, which passes whatever
    // number it is; the other rows need the exact rate.
    EXPECT_EQ(j["line_rates_gbps"][0], c.rate == 0 ? j["line_rates_gbps"][0] : json(c.rate));
    if (c.rate > 0) {
      // The tolerance is relative: at 25.78125 Gbit/s it allows about 2.6e-8, room for rounding
      // but not for a neighbouring rate.
      EXPECT_NEAR(told(0), c.rate, c.rate * 1e-9);
    }
  }
}

TEST_F(CliRate, APlannedOffsetIsWhatTheChipMakes) {
  use_board(5413);
  const Result r = rate({"25.78125", "--ppm", "10", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(json::parse(r.out)["offset_hz"], 3125);  // 10 ppm of 312.5 MHz
  const double mhz =
      with_model<bertsim::ClockModel>([](auto& m) { return static_cast<double>(m.si5346(0).a.mhz); });
  // 312.5 MHz plus 3125 Hz is 312.503125 MHz. The tolerance is 0.3125 Hz, a ten-thousandth of the
  // offset, so a clock left at its nominal frequency fails.
  EXPECT_NEAR(mhz, 312.503125, 312.5 * 1e-9);
}

TEST_F(CliRate, AMissingOrMalformedProfileIsNamedWithItsReason) {
  std::ofstream(dir_ / "12.5.clk") << "BertOnly\n1,2\n3,4\n";  // 2 of the 45 entries
  struct Case {
    std::string rate, message;
  } cases[] = {
      {"13.5", "bertkit: clock profile " + dir_.string() + "/13.5.clk refused: file missing or unreadable\n"},
      {"12.5", "bertkit: clock profile " + dir_.string() +
                   "/12.5.clk refused: file ends at line 3, before the reader's count of entries\n"},
  };
  use_board(5163);
  for (const auto& c : cases) {
    const Result r = rate({c.rate});
    EXPECT_EQ(r.code, 1) << c.rate;
    EXPECT_EQ(r.err, c.message);
    EXPECT_EQ(r.out, "");
  }
  // Read after both refusals: a bad profile has to be found before any of it is sent to the clock
  // chip, or the board would be left half configured.
  with_model<bertsim::ClockModel>([](auto& m) { EXPECT_EQ(m.pairs_received(0), 0); });
}

TEST_F(CliRate, BadValuesAreUsageErrors) {
  // The board type is part of the cases: 10 is a good --ppm value and 10.3125 a good rate, and
  // they are refused because of type 5793, which the messages also name.
  use_board(5793);
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"fast"}, "RATE wants a line rate in Gbit/s above 0, such as 25.78125, not 'fast'"},
      {{"-3"}, "RATE wants a line rate in Gbit/s above 0, such as 25.78125, not '-3'"},
      {{"25.78125", "--ppm", "10"}, "--ppm applies to the boards whose clock the library plans (5413, 5546, 5661), not to board type 5793"},
      {{"25.78125", "--source", "16"}, "--source wants an integer from 0 to 15, not '16'"},
      {{"25.78125", "10.3125"}, "board type 5793 takes one RATE; a second is for 5388, 5816 and 5853"},
      {{"25.78125", "--channel-pair", "1"}, "--channel-pair applies to board types 5816 and 5853, not to 5793"},
  };
  for (const auto& c : cases) {
    const Result r = rate(c.args);
    // Exit code 2 marks a bad command line, where a refused clock profile gives 1.
    EXPECT_EQ(r.code, 2) << c.message;
    EXPECT_EQ(r.err, "bertkit: " + c.message + "\n");
  }
}

// Runs the simulator as a separate program rather than through the fixture, so the profiles pass
// through the folder on disk just as they would for a user.
TEST(CliRateStandalone, TheSimulatorsProfilesServeEveryProfileBoard) {
  const auto dir = std::filesystem::temp_directory_path() / ("bertkit_written_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  for (const char* board : {"5793", "5891", "5968"}) {
    const std::string address = bktest::fresh_loopback_address();
    Process sim({BERTSIM_EXE, {"--listen", address, "--board", board, "--write-profiles", dir.string()}, {}, {}});
    // The client may start only once the simulator says it is ready; before that there may be
    // neither a listener nor profiles to read.
    ASSERT_TRUE(sim.wait_for_output("Ctrl-C stops")) << sim.so_far().err;
    const Result r = bktest::run(cli({"rate", "25.78125", "--host", address, "--profiles", dir.string()}));
    EXPECT_EQ(r.code, 0) << board << ": " << r.err;
    EXPECT_NE(r.out.find("25.78125 Gbit/s on every channel"), std::string::npos) << r.out;
    sim.signal(SIGTERM);
    // Collects the output after the signal, so the checks below see what the simulator printed
    // during the client's run. Its clock lines confirm the rate from the instrument's side.
    const Result s = sim.finish();
    EXPECT_NE(s.out.find("simulator images, not clock-chip data"), std::string::npos) << s.out;
    EXPECT_NE(s.out.find("clock: channel"), std::string::npos) << board << s.out;
    EXPECT_NE(s.out.find(" at 25.78125 Gbit/s ("), std::string::npos) << board << s.out;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace

namespace {

TEST(CliRateDemo, TheDemoCountsAtTheRateItChangedTo) {
  const Result r = bktest::run(cli({"demo", "--json", "--seconds", "1"}));
  ASSERT_EQ(r.code, 0) << r.err;
  const json j = json::parse(r.out)["line_rate"];
  EXPECT_EQ(j["from_gbps"], 10.3125);
  EXPECT_EQ(j["to_gbps"], 25.78125);
  EXPECT_EQ(j["function"], "APILineRateConfiguration(25.78125, 0)");
  // Fatal because entry 3 is read next, and indexing a constant JSON array past its end is
  // undefined.
  ASSERT_EQ(j["real_time"].size(), 4u);
  // The simulated channel 3 errs at 1e-5 of the bits it counts at the new rate; counting
  // at the old rate would show 0.4e-5. The margin leaves room for a loaded machine's timing.
  const json& c = j["real_time"][3];
  // The margin accepts 0.8e-5 to 1.2e-5. The old rate would give 10.3125 / 25.78125 = 0.4 times
  // the ratio, well outside it.
  EXPECT_NEAR(c["ber"].get<double>(), 1e-5, 2e-6) << c.dump();
}

}  // namespace
