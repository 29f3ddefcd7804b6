// The command line's verdicts, option errors and documents, run as a user runs it against
// the simulator: every bad option is named with exit code 2 before anything is sent,
// every --json document matches schemas/bertkit-cli.schema.json, a BER limit passes,
// fails and stays unproven on the bits counted, and measuring leaves the instrument as it
// was.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/firmware/channel_model.h"
#include "sim/modules/qsfp_model.h"
#include "sim/physics/link_state.h"
#include "support/cli_sim_fixture.h"

namespace fs = std::filesystem;
using bktest::Result;
using nlohmann::json;

namespace {

class CliVerdicts : public bktest::CliSimTest {
 protected:
  CliVerdicts() : CliSimTest("cli-verdicts") {}
  void ratio(int ch, double r) {
    with_model<bertsim::ChannelModel>([&](auto& m) {
      m.set_error_ratio(ch, r);
      return 0;
    });
  }
  // The detector's sampling point as the instrument answers a read of its register.
  int sampling_register(int target) {
    const Result r = run({"reg", "read", "--target", std::to_string(target), "--address", "0x30A", "--json"});
    return r.code == 0 ? json::parse(r.out)["value"].get<int>() : -1;
  }
};

TEST_F(CliVerdicts, EveryBadOptionIsNamedWithItsRangeAndNothingIsSent) {
  struct Case {
    std::vector<std::string> args;
    const char* says;  // the sentence starts with the option's name
  };
  const Case cases[] = {
      {{"info", "--timeout", "nan"}, "--timeout wants a number from 0.1 to 600 s, not 'nan'"},
      {{"info", "--connect-timeout", "0"}, "--connect-timeout wants a number from 0.1 to 600 s"},
      {{"ber", "--seconds", "1", "--interval", "nan"}, "--interval wants a number from 0.2"},
      {{"ber", "--limit", "2"}, "--limit wants a number from 1e-18 to 0.5, not '2'"},
      {{"ber", "--limit", "1e-12", "--confidence", "1"}, "--confidence wants a number from 0.5 to 0.999999"},
      {{"ber", "--seconds", "-1"}, "--seconds wants a positive duration"},
      {{"ber", "--duration", "3x"}, "--duration wants a positive duration"},
      {{"ber", "--seconds", "nan"}, "--seconds wants a positive duration"},
      {{"ber", "--gate", "0"}, "--gate wants an integer from 1 to 4294967295, not '0'"},
      {{"ber", "--interval", "1"}, "--interval needs --seconds, --duration or --continuous"},
      {{"eye", "0", "--threshold", "nan"}, "--threshold wants a number from 1e-12 to 1, not 'nan'"},
      {{"eye", "0", "--threshold", "2"}, "--threshold wants a number from 1e-12 to 1, not '2'"},
      {{"bathtub", "0", "--vertical", "--column", "300"}, "--column wants an integer from 0 to 255, not '300'"},
      {{"bathtub", "0", "--ber", "nan"}, "--ber wants a number from 1e-15 to 0.001"},
      {{"bathtub", "0", "--tj-limit", "-1"}, "--tj-limit wants a number from 0.001 to 1000000 ps"},
      {{"bathtub", "0", "--full-sweep", "0"}, "--full-sweep wants an integer from 1"},
      {{"pam4", "0", "--timeout", "0"}, "--timeout wants a number from 0.1 to 600 s, not '0'"},
      {{"pam4", "0", "--inner-level", "-1"}, "--inner-level wants an integer from 0 to 65535"},
      {{"tx", "1", "--level", "nan"}, "--level wants a number from 0 to 2000 mV, not 'nan'"},
      {{"tx", "1", "--pre", "abc"}, "--pre wants an integer"},
      {{"rx", "1", "--sampling-point", "200,1"}, "--sampling-point phase wants an integer from 0 to 127"},
      {{"rx", "1", "--sampling-point", "64"}, "--sampling-point wants PHASE,OFFSET"},
      {{"rx", "1", "--skew", "nan"}, "--skew wants a number from -1 to 1 UI"},
      {{"stress", "1", "--rj", "30"}, "--rj wants a number from 0 to 20 ps rms"},
      {{"cal", "save", "1"}, "--values is required"},
      {{"reg", "read", "--target", "16", "--address", "0"}, "--target wants an integer from 0 to 15"},
      {{"module", "--port", "16"}, "--port wants an integer from 0 to 15, not '16'"},
      {{"module", "--type", "cfp"}, "--type wants qsfp, qsfpdd, sfp or xfp"},
      {{"rate", "0"}, "RATE wants a line rate in Gbit/s above 0"},
      {{"rate", "10", "--ppm", "nan"}, "--ppm wants an offset from -1000 to 1000 ppm"},
      {{"demo", "--seconds", "0"}, "--seconds wants an integer from 1 to 60, not '0'"},
  };
  for (const auto& c : cases) {
    clear_log();
    const Result r = run(c.args);
    EXPECT_EQ(r.code, 2) << c.says << "\n" << r.err;
    EXPECT_EQ(r.err.rfind(std::string("bertkit: ") + c.says, 0), 0u) << r.err;
    EXPECT_EQ(r.out, "") << c.says;
    EXPECT_TRUE(frames().empty()) << c.says << ": something reached the instrument";
  }
  // An option written before its command says where it goes.
  const Result before = bktest::Process({"--host", address_, "info"}).finish();
  EXPECT_EQ(before.code, 2);
  EXPECT_EQ(before.err.rfind("bertkit: --host goes after the command: bertkit info --host", 0), 0u) << before.err;
}

TEST_F(CliVerdicts, EveryJsonDocumentMatchesTheSchema) {
  if (std::system("/usr/bin/python3 -c 'import jsonschema' 2>/dev/null") != 0)
    GTEST_SKIP() << "python3-jsonschema is not installed (./run.sh build installs it)";
  with_model<bertsim::QsfpModel>([](auto& m) {
    m.plug_qsfpdd(1);
    return 0;
  });
  with_model<bertsim::LinkStateModel>([](auto& m) {
    m.at(0).intrinsic.rj_ps = 1.5;
    return 0;
  });
  server().run_clock_in_real_time(true);
  const std::string mask = (dir / "mask.txt").string();
  std::ofstream(mask) << "30 45 55 70 40 60 190 170 210 -1000 1000 180 200\n";
  const std::vector<std::vector<std::string>> commands = {
      {"info"},
      {"reg", "read", "--target", "0", "--address", "20"},
      {"ber", "--pattern", "3"},
      {"ber", "--limit", "1e-9"},
      {"ber", "--channel", "0", "--seconds", "0.6"},
      {"ber", "--channel", "0", "--seconds", "0.6", "--interval", "0.2"},
      {"eye", "0", "--mask", mask},
      {"eye", "0", "--parallel"},
      {"bathtub", "0", "--tj-limit", "40"},
      {"bathtub", "0", "--vertical"},
      {"pam4", "2", "--inner-level", "100"},
      {"tx", "1", "--level", "400", "--pre", "5"},
      {"tx", "1"},
      {"rx", "1", "--dfe", "3", "--sampling-point", "64,120"},
      {"rx", "1"},
      {"stress", "1"},
      {"cal", "show"},
      {"module", "--port", "1", "--raw"},
  };
  std::vector<std::string> files;
  for (std::size_t k = 0; k < commands.size(); ++k) {
    auto args = commands[k];
    args.push_back("--json");
    const Result r = run(args);
    ASSERT_TRUE(r.code == 0 || r.code == 5) << args.front() << ": " << r.err;
    const std::string path = (dir / ("doc" + std::to_string(k) + ".json")).string();
    std::ofstream(path) << r.out;
    files.push_back(path);
  }
  {
    const Result demo = bktest::Process({"demo", "--json", "--seconds", "1"}).finish();
    ASSERT_EQ(demo.code, 0) << demo.err;
    files.push_back((dir / "demo.json").string());
    std::ofstream(files.back()) << demo.out;
  }
  std::string cmd = std::string("/usr/bin/python3 ") + BERTKIT_SOURCE_DIR + "/tests/support/validate_json.py " +
                    BERTKIT_SOURCE_DIR + "/schemas/bertkit-cli.schema.json";
  for (const auto& f : files) cmd += " '" + f + "'";
  cmd += " > '" + (dir / "report.txt").string() + "' 2>&1";
  const int rc = std::system(cmd.c_str());
  std::ifstream in(dir / "report.txt");
  const std::string report((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(rc, 0) << report;
  // A document that breaks the schema is caught: the validator is not a rubber stamp.
  const std::string wrong = (dir / "wrong.json").string();
  std::ofstream(wrong) << R"({"schema": "bertkit-cli/2", "command": "ber", "mode": "instant", "tj_1e-12": 3})";
  const std::string check = std::string("/usr/bin/python3 ") + BERTKIT_SOURCE_DIR + "/tests/support/validate_json.py " +
                            BERTKIT_SOURCE_DIR + "/schemas/bertkit-cli.schema.json '" + wrong + "' >/dev/null";
  EXPECT_NE(std::system(check.c_str()), 0);
}

TEST_F(CliVerdicts, ALimitPassesFailsOrStaysUnprovenOnTheBitsCounted) {
  ratio(1, 1e-11);
  // A clean link: 3.0e12 error-free bits prove 1e-12 at 95 %.
  const Result pass = run({"ber", "--pattern", "3", "--channel", "0", "--limit", "1e-12", "--json"});
  ASSERT_EQ(pass.code, 0) << pass.err;
  const json p = json::parse(pass.out)["channels"][0];
  EXPECT_EQ(p["verdict"], "pass");
  EXPECT_EQ(p["errors"], 0);
  EXPECT_GE(p["bits"].get<double>(), 2.9957e12);
  EXPECT_LT(p["bits"].get<double>(), 2.9957e12 + 4.3e9);  // stopped once proven
  EXPECT_LE(p["ber_upper_bound"].get<double>(), 1e-12);
  // A link at 1e-11 breaks it, with the bound that shows it.
  const Result fail = run({"ber", "--pattern", "3", "--channel", "1", "--limit", "1e-12", "--json"});
  EXPECT_EQ(fail.code, 7) << fail.err;
  const json f = json::parse(fail.out)["channels"][0];
  EXPECT_EQ(f["verdict"], "fail");
  EXPECT_GT(f["ber_lower_bound"].get<double>(), 1e-12);
  EXPECT_NE(fail.err.find("bertkit: fail, BER <= 1.00e-12 is broken: channel 1:"), std::string::npos) << fail.err;
  // Near the limit, a cap on the bits leaves it unproven (exit 9), never a pass.
  const Result open = run({"ber", "--channel", "1", "--limit", "1e-11", "--max-bits", "1e12"});
  EXPECT_EQ(open.code, 9) << open.err;
  EXPECT_NE(open.err.find("not proven"), std::string::npos) << open.err;
  // An unlocked channel has no verdict: exit 5.
  const Result unlocked = run({"ber", "--channel", "2", "--limit", "1e-12", "--json"});
  EXPECT_EQ(unlocked.code, 5) << unlocked.err;
  EXPECT_TRUE(json::parse(unlocked.out)["channels"][0]["verdict"].is_null());
  // Real time stops early once every channel is decided.
  server().run_clock_in_real_time(true);
  const Result early = run({"ber", "--channel", "0", "--seconds", "60", "--limit", "1e-9", "--json"});
  ASSERT_EQ(early.code, 0) << early.err;
  const json e = json::parse(early.out);
  EXPECT_EQ(e["decided"], true);
  EXPECT_LT(e["elapsed_s"].get<double>(), 5.0);
}

TEST_F(CliVerdicts, AnEyeLeavesTheSamplingPointAndTheBerAsTheyWere) {
  // A small, noisy eye: its BER depends on where it is sampled.
  with_model<bertsim::LinkStateModel>([](auto& m) {
    m.at(0).intrinsic.amplitude_mv = 160.0;
    m.at(0).intrinsic.noise_mv = 10.0;
    return 0;
  });
  ASSERT_EQ(run({"ber", "--pattern", "3", "--channel", "0", "--gate", "2000"}).code, 0);
  const int point = sampling_register(0);
  ASSERT_GT(point, 0);
  auto ber = [&] {
    return json::parse(run({"ber", "--channel", "0", "--gate", "200000", "--json"}).out)["channels"][0]["ber"].get<double>();
  };
  const double b0 = ber();
  const Result eye = run({"eye", "0", "--json"});
  ASSERT_EQ(eye.code, 0) << eye.err;
  const json e = json::parse(eye.out);
  EXPECT_EQ(e["sampling_point"]["restored"], true) << eye.out;  // the scan had moved it
  EXPECT_EQ(sampling_register(0), point);
  ASSERT_GT(b0, 1e-8);
  EXPECT_NEAR(ber(), b0, 0.05 * b0);
  // --place moves the sampling point to the eye's true centre (the scan's own placement,
  // a few codes above it, counted more errors on this link): never worse than before; rx
  // --sampling-point puts one back.
  const Result placed = run({"eye", "0", "--place", "--json"});
  ASSERT_EQ(placed.code, 0) << placed.err;
  const json c = json::parse(placed.out)["true_centre"];
  ASSERT_TRUE(c["found"].get<bool>()) << placed.out;
  EXPECT_TRUE(c["placed"].get<bool>());
  EXPECT_EQ(sampling_register(0), (c["offset_code"].get<int>() << 8) | c["phase_code"].get<int>());
  EXPECT_LE(ber(), 1.05 * b0);
  ASSERT_EQ(run({"rx", "0", "--sampling-point", std::to_string(point & 0x7F) + "," + std::to_string(point >> 8)}).code, 0);
  EXPECT_EQ(sampling_register(0), point);
}

TEST_F(CliVerdicts, NoNumberBeyondWhatWasMeasured) {
  ASSERT_EQ(run({"ber", "--pattern", "3", "--channel", "0"}).code, 0);
  // A threshold below the scan's floor (one error of a point) measures no opening.
  const Result deep = run({"eye", "0", "--threshold", "1e-9", "--json"});
  EXPECT_EQ(deep.code, 5) << deep.err;
  const json d = json::parse(deep.out);
  EXPECT_TRUE(d["opening"].is_null());
  EXPECT_NE(d["opening_note"].get<std::string>().find("resolves error ratios down to"), std::string::npos);
  // A mask over the eye's edge fails, counting only points inside its polygon.
  const std::string mask = (dir / "edge.txt").string();
  std::ofstream(mask) << "-10 0 10 20 -5 15 190 100 280 -1000 1000 150 230\n";
  const Result edge = run({"eye", "0", "--mask", mask, "--json"});
  EXPECT_EQ(edge.code, 7) << edge.err;
  EXPECT_EQ(json::parse(edge.out)["mask"]["verdict"], "fail");
  // A receiver that is not in PAM4 mode gives no histogram and no signal-to-noise ratio.
  const Result pam4 = run({"pam4", "1", "--json"});
  EXPECT_EQ(pam4.code, 5) << pam4.err;
  EXPECT_EQ(pam4.out, "");
  EXPECT_NE(pam4.err.find("not in PAM4 mode"), std::string::npos) << pam4.err;
  // The bathtub has no placeholder point and runs in ascending phase.
  const json tub = json::parse(run({"bathtub", "0", "--json"}).out);
  ASSERT_FALSE(tub["points"].empty());
  EXPECT_FALSE(tub["points"][0][0] == 0.0 && tub["points"][0][1] == 0.0);
  for (std::size_t k = 1; k < tub["points"].size(); ++k)
    EXPECT_LT(tub["points"][k - 1][0].get<double>(), tub["points"][k][0].get<double>());
}

TEST_F(CliVerdicts, AnInstrumentThatFailsMidScanIsReportedAsSuch) {
  ASSERT_EQ(run({"ber", "--pattern", "3", "--channel", "0"}).code, 0);
  struct Case {
    bertsim::Fault::Kind fault;
    const char* says;
  } cases[] = {{bertsim::Fault::Kind::CloseConnection, "closed"}, {bertsim::Fault::Kind::NoReply, "timed out"}};
  for (const auto& c : cases) {
    auto blocks = std::make_shared<int>(0);
    server().inject({c.fault, 0, 0}, [blocks](const bertsim::Request& r) {
      return r.kind == bertsim::FrameKind::ScanBlocks && ++*blocks == 40;
    });
    const Result r = run({"eye", "0", "--timeout", "0.5"});
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_EQ(r.err.rfind("bertkit: the eye scan of channel 0 failed: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("no eye is open"), std::string::npos) << r.err;
    server().clear_faults();
  }
}

TEST_F(CliVerdicts, SettingsReadBackFromTheBoard) {
  ASSERT_EQ(run({"tx", "2", "--level", "450"}).code, 0);
  ASSERT_EQ(run({"tx", "2", "--post", "7"}).code, 0);  // emphasis alone keeps the level
  const json tx = json::parse(run({"tx", "2", "--json"}).out);
  EXPECT_EQ(tx["source"], "stored status items");
  EXPECT_EQ(tx["stored"]["level_mv"], 450.0);
  EXPECT_EQ(tx["stored"]["post_emphasis"], 7.0);
  with_model<bertsim::LinkStateModel>([](auto& m) {
    EXPECT_NEAR(m.at(2).tx.amplitude_mv, 450.0, 0.5);
    return 0;
  });
  ASSERT_EQ(run({"rx", "2", "--dfe", "4"}).code, 0);
  const Result rx = run({"rx", "2"});
  ASSERT_EQ(rx.code, 0) << rx.err;
  EXPECT_NE(rx.out.find("as stored on the board"), std::string::npos) << rx.out;
  EXPECT_NE(rx.out.find("sampling point (now)"), std::string::npos) << rx.out;
}

}  // namespace
