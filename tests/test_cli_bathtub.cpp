// bertkit bathtub, run as a user runs it, against the simulator with a jittery link.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "sim/physics/link_state.h"
#include "support/cli_sim_fixture.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

class CliBathtubTest : public bktest::CliSimTest {
 protected:
  CliBathtubTest() : CliSimTest("cli-bathtub") {}
  void SetUp() override {
    CliSimTest::SetUp();
    use_ideal_model();  // the fit is checked against the ideal model's RJ and DJ
    with_model<bertsim::LinkStateModel>([](bertsim::LinkStateModel& m) {
      m.at(0).intrinsic.rj_ps = 1.5;
      m.at(0).intrinsic.dj_ps = 4.0;
      return 0;
    });
  }
};

// The picture of a bathtub document `j`: the dual-Dirac model drawn as a dense curve that
// opens at the target BER as wide as the fit says; its figures printed at one decimal (a
// tenth of the 0.76 ps phase step), the Q-scale ones to the last digit of their interval.
void check_picture(const std::string& path, const json& j) {
  std::ifstream in(path);
  const std::string doc((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The measured points' circles map pixels back to picoseconds.
  std::vector<double> cx;
  const std::regex circle(R"re(<circle cx="([-0-9.]+)")re");
  for (auto it = std::sregex_iterator(doc.begin(), doc.end(), circle); it != std::sregex_iterator(); ++it)
    cx.push_back(std::stod((*it)[1]));
  std::vector<double> counted;  // the points with errors (a log axis has no BER 0)
  for (const json& p : j["points"])
    if (p[1].get<double>() > 0) counted.push_back(p[0].get<double>());
  ASSERT_EQ(cx.size(), counted.size());
  const double x0 = counted.front(), x1 = counted.back();
  auto ps = [&](double px) { return x0 + (px - cx.front()) / (cx.back() - cx.front()) * (x1 - x0); };
  // Where a model polyline crosses the target BER (the plot spans 1e-16 .. 1 over 420 px from y 40).
  const double target_y = 40 + 420 - (std::log10(j["fit"]["at_ber"].get<double>()) + 16) / 16 * 420;
  auto crossing = [&](const std::string& id, std::size_t* vertices) {
    const std::smatch m = [&] {
      std::smatch r;
      std::regex_search(doc, r, std::regex("id=\"" + id + "\" points=\"([^\"]*)\""));
      return r;
    }();
    std::vector<std::pair<double, double>> pts;
    std::istringstream list(m[1].str());
    std::string xy;
    while (list >> xy) pts.push_back({std::stod(xy), std::stod(xy.substr(xy.find(',') + 1))});
    *vertices = pts.size();
    for (std::size_t i = 1; i < pts.size(); ++i) {
      const auto [xa, ya] = pts[i - 1];
      const auto [xb, yb] = pts[i];
      if ((ya - target_y) * (yb - target_y) <= 0 && ya != yb) return xa + (xb - xa) * (target_y - ya) / (yb - ya);
    }
    return std::nan("");
  };
  std::size_t left_n = 0, right_n = 0;
  const double l = crossing("dual-dirac-left", &left_n), r = crossing("dual-dirac-right", &right_n);
  EXPECT_GT(left_n, 100u);
  EXPECT_GT(right_n, 100u);
  EXPECT_NEAR(ps(r) - ps(l), j["fit"]["eye_width_ps"].get<double>(), 0.1);
  // The figures.
  auto one = [](double v) {
    char t[32];
    std::snprintf(t, sizeof t, "%.1f", v);
    return std::string(t);
  };
  for (const std::string& note : {" RJ " + one(j["fit"]["rj_rms_ps"]), " DJ " + one(j["fit"]["dj_ps"]),
                                   " TJ @ 1e-09 " + one(j["fit"]["tj_ps"]),
                                   "dual-Dirac: TJ " + one(j["fit"]["tj_ps"]) + " ps, width " + one(j["fit"]["eye_width_ps"]) + " ps"})
    EXPECT_NE(doc.find(note + "<"), std::string::npos) << note;
  const std::regex interval("([0-9]+)(?:\\.([0-9]+))? \u00b1 ([0-9]+)(?:\\.([0-9]+))?");
  int intervals = 0;
  for (auto it = std::sregex_iterator(doc.begin(), doc.end(), interval); it != std::sregex_iterator(); ++it) {
    const std::smatch& m = *it;
    ++intervals;
    EXPECT_EQ(m[2].length(), m[4].length()) << m[0];  // the value ends where its interval does
    const std::string ci = std::to_string(std::stoll(m[3].str() + m[4].str()));  // its significant digits
    EXPECT_LE(ci.size(), 2u) << m[0];
  }
  EXPECT_GE(intervals, 6);
}

TEST_F(CliBathtubTest, FitReadsTheSimulatedJitterAndPlotsIt) {
  const std::string svg = (dir / "b.svg").string(), csv = (dir / "b.csv").string();
  const auto r = run(
      {"bathtub", "0", "--pattern", "3", "--svg", svg, "--csv", csv, "--ber", "1e-9", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  const json j = json::parse(r.out);
  EXPECT_EQ(j["points"].size(), 127u);  // the clean-up's (0, 0) placeholder is no point
  const json& f = j["fit"];
  EXPECT_NEAR(f["rj_rms_ps"].get<double>(), 1.5, 0.15);
  EXPECT_NEAR(f["dj_ps"].get<double>(), 4.0, 0.4);
  EXPECT_EQ(f["at_ber"], 1e-9);
  EXPECT_NEAR(f["tj_ps"].get<double>(), 4.0 + 11.996 * 1.5, 0.05 * 22.0);
  EXPECT_NEAR(f["eye_width_ps"].get<double>(), 1000 / 10.3125 - f["tj_ps"].get<double>(), 1e-9);
  // Both fits travel in the document; the Q-scale one reads the link exactly.
  const json& q = j["qscale_fit"];
  EXPECT_EQ(q["method"], "qscale");
  EXPECT_NEAR(q["dj_ps"].get<double>(), 4.0, 0.05);
  EXPECT_NEAR(q["rj_rms_ps"].get<double>(), 1.5, 0.02);
  EXPECT_NEAR(q["rho"].get<double>(), 1.0, 0.05);
  EXPECT_GT(q["dj_ci95_ps"].get<double>(), 0.0);
  EXPECT_EQ(q["at_ber"], f["at_ber"]);
  EXPECT_NEAR(q["eye_width_ps"].get<double>(), 1000 / 10.3125 - q["tj_ps"].get<double>(), 1e-9);
  EXPECT_EQ(q["reference"]["at_ber"], 1e-12);
  EXPECT_GT(q["reference"]["tj_ps"].get<double>(), q["tj_ps"].get<double>());
  std::ifstream points(csv);
  std::string line;
  std::size_t lines = 0;
  while (std::getline(points, line)) ++lines;
  EXPECT_EQ(lines, 128u);
  EXPECT_GT(fs::file_size(svg), 1000u);
  check_picture(svg, j);
  if (std::system("command -v rsvg-convert >/dev/null 2>&1") == 0) {
    const std::string cmd = "rsvg-convert -o '" + (dir / "b.png").string() + "' '" + svg + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
  }
  // The text form names the figures.
  const auto t = run({"bathtub", "0"});
  ASSERT_EQ(t.code, 0) << t.err;
  for (const char* word : {"RJ (rms)", "DJ", "TJ @ 1e-12", "eye width @ 1e-12", "dual-Dirac",
                           "Q-scale", "rho"})
    EXPECT_NE(t.out.find(word), std::string::npos) << word << "\n" << t.out;
}

// A calibrated-step bathtub counts against the session's gate, 0 (nothing counted) in a
// fresh session: the command sets one, so the bathtub shows its tails and fits.
TEST_F(CliBathtubTest, CalibratedStepBoardGetsAGateWhenNoneIsSet) {
  use_board(5968);
  use_ideal_model();
  with_model<bertsim::LinkStateModel>([](bertsim::LinkStateModel& m) {
    m.at(0).intrinsic.rj_ps = 1.5;
    m.at(0).intrinsic.dj_ps = 4.0;
    return 0;
  });
  const auto r = run({"bathtub", "0", "--pattern", "3", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  const json j = json::parse(r.out);
  ASSERT_EQ(j["points"].size(), 63u);  // no placeholder
  int counted = 0;
  for (const json& p : j["points"]) counted += p[1].get<double>() > 0 ? 1 : 0;
  EXPECT_GE(counted, 8);  // both tails
  ASSERT_TRUE(j["fit"].is_object()) << r.out;
  EXPECT_NEAR(j["fit"]["dj_ps"].get<double>(), 4.0, 1000 / 10.3125 / 65);  // one phase step
  EXPECT_EQ(fw().reg(0, 0x300) | (fw().reg(0, 0x301) << 16), 40000);
}

TEST_F(CliBathtubTest, NoLockNoFitAndUsageErrors) {
  // An eye of 200 mV leaves some 60 offset codes beyond each rail where every bit errs:
  // no bathtub to the shape check, so the vertical fit is refused.
  with_model<bertsim::LinkStateModel>([](bertsim::LinkStateModel& m) {
    m.at(0).intrinsic.amplitude_mv = 200.0;
    return 0;
  });
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* says;
  };
  const Case cases[] = {
      {{"bathtub", "1"}, 1, "not locked"},  // receiver off
      {{"bathtub", "9"}, 2, "channel 9"},   // not on the board
      {{"bathtub", "0", "--vertical", "--full-sweep", "4"}, 2, "exclude each other"},
      {{"bathtub", "0", "--full-sweep", "0"}, 2, "--full-sweep"},
      // The dual-Dirac fit refuses the saturated rails; the Q-scale fit takes them, so the
      // curve is measured (exit 0) and the refusal is said.
      {{"bathtub", "0", "--pattern", "3", "--vertical"}, 0, "no dual-Dirac fit"},
  };
  for (const Case& c : cases) {
    const auto r = run(c.args);
    EXPECT_EQ(r.code, c.code) << c.args.back() << "\n" << r.err;
    EXPECT_NE((r.err + r.out).find(c.says), std::string::npos) << r.err << r.out;
  }
  // An eye closed everywhere (RJ of 40 ps in a 97 ps unit interval): neither model fits.
  with_model<bertsim::LinkStateModel>([](bertsim::LinkStateModel& m) {
    m.at(0).intrinsic.rj_ps = 40.0;
    return 0;
  });
  const auto r = run({"bathtub", "0", "--pattern", "3"});
  EXPECT_EQ(r.code, 5) << r.err << r.out;
  EXPECT_NE(r.out.find("no Q-scale fit"), std::string::npos) << r.out;
}

}  // namespace
