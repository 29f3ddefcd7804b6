// bertkit jtol against the simulator: the measured jitter tolerance follows the closed form
// of the simulated CDR within 10 % at every frequency, masks pass and fail by exit code,
// and the files it writes are whole.
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "sim/physics/link_state.h"
#include "sim/physics/scan_model.h"
#include "sim/physics/stat_eye.h"
#include "support/cli_sim_fixture.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr double kBer = 1e-6;

class CliJtolTest : public bktest::CliSimTest {
 protected:
  CliJtolTest() : CliSimTest("cli-jtol") {}
  void SetUp() override {
    CliSimTest::SetUp();
    use_profile(bertsim::profile_for(5452));  // a board with its SJ calibration stored
  }

  // The SJ (p-p, untracked) that brings the sampling point's error ratio to kBer, from the
  // simulator's own model: the margin of the tolerance's closed form.
  double untracked_margin_ps() {
    return with_model<bertsim::LinkStateModel>([&](bertsim::LinkStateModel& links) {
      auto* scans = fw().find<bertsim::ScanModel>();
      bertsim::StressState& st = links.at(0).stress;
      const bertsim::StressState saved = st;
      auto ratio = [&](double pp) {
        st.sj_on = pp > 0;
        st.sj_pp_ps = pp;
        st.sj_hz = 0;  // untracked
        return scans->sampling_point_ratio(fw(), 0);
      };
      double lo = 0, hi = 200;
      for (int i = 0; i < 60; ++i) {
        const double mid = 0.5 * (lo + hi);
        (ratio(mid) <= kBer ? lo : hi) = mid;
      }
      st = saved;
      return lo;
    });
  }
  double cdr_bandwidth_hz() {
    return with_model<bertsim::LinkStateModel>(
        [](bertsim::LinkStateModel& m) { return m.at(0).rx.cdr_bandwidth_mhz * 1e6; });
  }
};

TEST_F(CliJtolTest, TheToleranceFollowsTheCdrClosedForm) {
  const std::string svg = (dir / "j.svg").string(), csv = (dir / "j.csv").string();
  const auto r = run({"jtol", "0", "--pattern", "3", "--ber", "1e-6", "--frequencies",
                      "2e6,4e6,8e6,20e6,60e6", "--svg", svg, "--csv", csv, "--json"});
  ASSERT_EQ(r.code, 0) << r.err << r.out;
  const json j = json::parse(r.out);
  const double margin = untracked_margin_ps(), bw = cdr_bandwidth_hz();
  ASSERT_GT(margin, 1.0);
  int compared = 0;
  for (const json& p : j["points"]) {
    const double f = p["frequency_hz"].get<double>();
    const double closed = bertsim::physics::cdr_jitter_tolerance_pp_ps(f, bw, margin);
    SCOPED_TRACE(testing::Message() << f << " Hz: closed form " << closed << " ps");
    if (p["at_least"].get<bool>()) {
      EXPECT_GT(closed, 0.9 * 200.0);
      continue;
    }
    EXPECT_NEAR(p["tolerance_ps"].get<double>(), closed, 0.1 * closed);
    ++compared;
  }
  EXPECT_GE(compared, 3);
  // The document follows the command line's one schema.
  const std::string doc = (dir / "j.json").string();
  std::ofstream(doc) << r.out;
  const std::string check = std::string("/usr/bin/python3 ") + BERTKIT_SOURCE_DIR +
                            "/tests/support/validate_json.py " + BERTKIT_SOURCE_DIR +
                            "/schemas/bertkit-cli.schema.json '" + doc + "'";
  EXPECT_EQ(std::system(check.c_str()), 0);
  std::ifstream lines(csv);
  std::string line;
  int n = 0;
  while (std::getline(lines, line)) ++n;
  EXPECT_EQ(n, 6);
  EXPECT_GT(fs::file_size(svg), 1000u);
  if (std::system("command -v rsvg-convert >/dev/null 2>&1") == 0) {
    const std::string cmd = "rsvg-convert -o '" + (dir / "j.png").string() + "' '" + svg + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
  }
}

TEST_F(CliJtolTest, MasksPassAndFailByExitCode) {
  // A mask far below the link's tolerance passes; one far above fails with exit code 7.
  const std::string low = (dir / "low.mask").string(), high = (dir / "high.mask").string();
  std::ofstream(low) << "# low\n1e-4 0.01\n1e-2 0.01\n";
  std::ofstream(high) << "name high\n1e-4 3.0\n1e-2 3.0\n";
  // The passing run goes into the record (--store): the curve and the verdict read back.
  const std::string db = (dir / "record.db").string();
  const auto pass = run({"jtol", "0", "--pattern", "3", "--ber", "1e-6", "--mask", low,
                         "--frequencies", "20e6,60e6", "--json", "--store", db});
  ASSERT_EQ(pass.code, 0) << pass.err << pass.out;
  const json live = json::parse(pass.out);
  EXPECT_TRUE(live["pass"].get<bool>());
  const auto exported = bktest::Process({"export", "last", "--json", "--store", db}).finish();
  ASSERT_EQ(exported.code, 0) << exported.err;
  const json kept = json::parse(exported.out);
  ASSERT_EQ(kept["jtol"].size(), 1u);
  const json& curve = kept["jtol"][0];
  EXPECT_EQ(curve["channel"], 0);
  EXPECT_EQ(curve["target_ber"], 1e-6);
  EXPECT_EQ(curve["mask"], "low");
  EXPECT_EQ(curve["pass"], true);
  ASSERT_EQ(curve["points"].size(), live["points"].size());
  for (std::size_t k = 0; k < live["points"].size(); ++k) {
    const json &a = live["points"][k], &b = curve["points"][k];
    EXPECT_EQ(b["frequency_hz"], a["frequency_hz"]);
    EXPECT_DOUBLE_EQ(b["amplitude_ui"].get<double>(), a["tolerance_ui"].get<double>());
    EXPECT_DOUBLE_EQ(b["mask_ui"].get<double>(), a["mask_ui"].get<double>());
    EXPECT_EQ(b["pass"], a["pass"]);
  }
  ASSERT_EQ(kept["verdicts"].size(), 1u);
  EXPECT_EQ(kept["verdicts"][0]["quantity"], "jtol");
  EXPECT_EQ(kept["verdicts"][0]["pass"], true);
  const std::string again = (dir / "again.svg").string();
  EXPECT_EQ(bktest::Process({"plot", "last", "-o", again, "--store", db}).finish().code, 0);
  EXPECT_GT(fs::file_size(again), 1000u);
  const auto fail = run({"jtol", "0", "--ber", "1e-6", "--mask", high, "--frequencies", "60e6", "--json"});
  EXPECT_EQ(fail.code, 7) << fail.err << fail.out;
  EXPECT_FALSE(json::parse(fail.out)["pass"].get<bool>());
  // bertkit's own masks load by name; a bad file or name is a usage error.
  const auto named = run({"jtol", "0", "--ber", "1e-6", "--mask", "corner", "--frequencies", "60e6", "--json"});
  EXPECT_EQ(json::parse(named.out)["mask"], "corner") << named.err;
  const std::string bad = (dir / "bad.mask").string();
  std::ofstream(bad) << "1e-4 0.1\n1e-5 0.2\n";
  for (const std::string& m : {bad, std::string("no-such-mask")}) {
    const auto r = run({"jtol", "0", "--mask", m});
    EXPECT_EQ(r.code, 2) << m << r.err;
  }
  const auto unlocked = run({"jtol", "1", "--ber", "1e-6", "--frequencies", "60e6"});
  EXPECT_NE(unlocked.code, 0);
  EXPECT_NE(unlocked.err.find("not locked"), std::string::npos) << unlocked.err;
}

}  // namespace
