// bertkit eye and bertkit pam4, run as a user runs them, against the simulator.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

#include <nlohmann/json.hpp>

#include "support/cli_sim_fixture.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Each test starts the command through the fixture's run() and judges it by exit code, by the JSON
// or message it prints and by the files it leaves in dir. Code 0 goes with a finished measurement,
// 1 with an eye that is not open, 2 with a request that cannot be served. Where a test needs a
// PAM4 channel or another board, it prepares the simulator first. The lower bounds on width and
// height are loose: they tell an open eye from none.
class CliEyeTest : public bktest::CliSimTest {
 protected:
  CliEyeTest() : CliSimTest("cli-eye") {}
};

}  // namespace

TEST_F(CliEyeTest, EyeWithMaskSvgAndCsv) {
  const std::string svg = (dir / "e.svg").string(), csv = (dir / "e.csv").string();
  const std::string mask = (dir / "mask.txt").string();
  // A small hexagon in the middle of the eye (ps, mV).
  std::ofstream(mask) << "30 45 55 70 40 60 190 170 210 -1000 1000 180 200\n";
  const auto r = run({"eye", "0", "--pattern", "3", "--svg", svg, "--csv", csv, "--mask", mask, "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  const json j = json::parse(r.out);
  EXPECT_EQ(j["columns"], 128);
  EXPECT_GT(j["opening"]["width_ps"].get<double>(), 10.0);
  EXPECT_GT(j["opening"]["height_mv"].get<double>(), 10.0);
  EXPECT_GT(j["fast_diamond"]["width_ps"].get<double>(), 10.0);
  EXPECT_EQ(j["mask"]["violations"], 0);  // inside the polygon only: the limit lines count no point
  EXPECT_EQ(j["mask"]["verdict"], "pass");
  EXPECT_GT(j["mask"]["points_inside"].get<int>(), 50);
  EXPECT_GT(fs::file_size(svg), 1000u);
  std::ifstream points(csv);
  std::string line;
  std::size_t lines = 0;
  while (std::getline(points, line)) ++lines;
  // One line more than the 256 x 128 = 32768 points, 128 being the column count the JSON reports;
  // a lost or doubled row changes the total.
  EXPECT_EQ(lines, 1u + 256 * 128);
  if (std::system("command -v rsvg-convert >/dev/null 2>&1") == 0) {
    const std::string cmd = "rsvg-convert -o '" + (dir / "e.png").string() + "' '" + svg + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
  }
}

TEST_F(CliEyeTest, UsageErrors) {
  const std::string bad = (dir / "bad.txt").string();
  std::ofstream(bad) << "1 2 3\n";
  struct Case {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"eye", "0", "--mask", bad}, "has 3 numbers"},
      {{"eye", "0", "--mask", (dir / "none.txt").string()}, "cannot read the mask file"},
      {{"eye", "9"}, "channel 9"},
      {{"eye", "5", "--parallel"}, "channel 5"},
  };
  for (const auto& c : cases) {
    const auto r = run(c.args);
    EXPECT_EQ(r.code, 2) << c.says;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
}

TEST_F(CliEyeTest, ClosedEyeIsAFailure) {
  // The receiver is off: the fast-eye probe reads 0 and there is no eye.
  const auto r = run({"eye", "1"});
  // Code 1 and not 2: the request itself is valid, so a script can tell a dead link from a
  // mistyped command.
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("no eye is open on channel 1"), std::string::npos) << r.err;
}

TEST_F(CliEyeTest, Pam4HistogramAndSignalToNoise) {
  ASSERT_EQ(APIConnect(0, address_.c_str()), 1);
  ASSERT_EQ(APIInnerEyeLevel(0, 0, 100), 1);  // the channel works in PAM4 from here on
  ASSERT_EQ(APITXEnable(0, 0, 1), 1);
  ASSERT_EQ(APIRXEnable(0, 0, 1), 1);
  // The API session ends before the command opens its own. The settings stay in the simulator, so
  // the command finds channel 0 in PAM4 and switched on.
  APIDisconnect(0);
  const auto r = run({"pam4", "0", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  const json j = json::parse(r.out);
  EXPECT_EQ(j["histogram"].size(), 160u);
  // Of the bins 0 to 159, 80 lie below the one at level zero; a level axis shifted by one bin
  // fails here.
  EXPECT_EQ(j["histogram"][80]["level"], 0.0);
  EXPECT_GT(j["snr_db"].get<double>(), 0.0);
  EXPECT_EQ(j["peaks"].size(), 4u);  // four levels
}

TEST_F(CliEyeTest, ParallelScanAndCalibratedStepBoard) {
  struct Case {
    uint16_t board;
    bool parallel;
    int columns;
  } cases[] = {{5163, true, 128}, {5853, false, 64}, {5968, true, 64}};
  for (const auto& c : cases) {
    use_board(c.board);
    const std::string svg = (dir / ("e" + std::to_string(c.board) + ".svg")).string();
    std::vector<std::string> args{"eye", "0", "--pattern", "3", "--svg", svg, "--json"};
    if (c.parallel) args.push_back("--parallel");
    const auto r = run(args);
    ASSERT_EQ(r.code, 0) << c.board << ": " << r.err;
    const json j = json::parse(r.out);
    EXPECT_EQ(j["columns"], c.columns) << c.board;
    EXPECT_EQ(j["parallel"], c.parallel) << c.board;
    EXPECT_GT(j["opening"]["width_ps"].get<double>(), 10.0) << c.board;
    EXPECT_GT(fs::file_size(svg), 1000u) << c.board;
    // The heat map's cells fill the plot frame (x 80..610): no empty column at either side.
    std::ifstream in(svg);
    const std::string doc((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::regex cell("<rect x=\"([0-9.]+)\" y=\"[0-9.]+\" width=\"([0-9.]+)\" height=\"[0-9.]+\" fill=\"#");
    // If the pattern matches no cell, these start values survive and fail both checks below.
    double left = 1e9, right = 0;
    for (std::sregex_iterator it(doc.begin(), doc.end(), cell), end; it != end; ++it) {
      const double x = std::stod((*it)[1]), w = std::stod((*it)[2]);
      if (x < 80 || x > 610) continue;  // the colour bar and legend
      // The right end is x + w, since the last column begins one cell before the frame ends. With
      // 128 even columns a cell is 530 / 128, about 4.14 wide, so one empty column is far outside
      // the 0.05 allowed.
      left = std::min(left, x), right = std::max(right, x + w);
    }
    EXPECT_NEAR(left, 80, 0.05) << c.board;
    EXPECT_NEAR(right, 610, 0.05) << c.board;
  }
}
