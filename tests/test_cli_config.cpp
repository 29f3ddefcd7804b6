// bertkit config dump / apply against the simulator: a dump holds what the setting commands
// stored, applying it puts a changed board back (the simulated link says so, not only the
// read-back), a second apply writes nothing, and a file that is not a settings file of
// this board is refused before anything is written.
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/physics/link_state.h"
#include "support/cli_sim_fixture.h"

using bktest::Result;
using nlohmann::json;

namespace {

class CliConfig : public bktest::CliSimTest {
 protected:
  CliConfig() : CliSimTest("cli-config") {}
  std::string path(const std::string& name) const { return (dir / name).string(); }
  static json load(const std::string& file) {
    std::ifstream in(file);
    return json::parse(in);
  }
  // Runs the schema validator on the files; "" when every one is valid.
  static std::string invalid(const std::string& schema, const std::vector<std::string>& files) {
    std::string cmd = std::string("/usr/bin/python3 ") + BERTKIT_SOURCE_DIR + "/tests/support/validate_json.py " +
                      BERTKIT_SOURCE_DIR + "/schemas/" + schema;
    for (const auto& f : files) cmd += " '" + f + "'";
    cmd += " 2>&1";
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
      char buf[512];
      while (std::fgets(buf, sizeof buf, p)) out += buf;
      if (::pclose(p) != 0 && out.empty()) out = "the validator failed";
    }
    return out;
  }
  double swing_mv(int ch) {
    return with_model<bertsim::LinkStateModel>([&](auto& m) { return m.at(ch).tx.amplitude_mv; });
  }
};

TEST_F(CliConfig, ADumpAppliedToAChangedBoardPutsItBack) {
  ASSERT_EQ(run({"tx", "1", "--level", "400", "--pre", "5"}).code, 0);
  ASSERT_EQ(run({"rx", "1", "--dfe", "3"}).code, 0);
  const std::string a = path("a.json"), dumped = path("dump.json");
  const Result dump = run({"config", "dump", a, "--json"});
  ASSERT_EQ(dump.code, 0) << dump.err;
  std::ofstream(dumped) << dump.out;
  const json file = load(a);
  EXPECT_EQ(file["schema"], "bertkit-config/1");
  EXPECT_EQ(file["instrument"]["board_type"], 5163);
  ASSERT_EQ(file["channels"].size(), 4u);
  const json& ch1 = file["channels"][1];
  EXPECT_EQ(ch1["channel"], 1);
  EXPECT_EQ(ch1["tx"]["level_mv"], 400.0);
  EXPECT_EQ(ch1["tx"]["pre_emphasis"], 5.0);
  EXPECT_EQ(ch1["rx"]["dfe"], 3.0);
  EXPECT_EQ(ch1["line_rate"]["line_rate_gbps"], 10.3125);

  // The board changes; applying the file puts back what differs, and only that.
  ASSERT_EQ(run({"tx", "1", "--level", "600", "--pre", "0"}).code, 0);
  ASSERT_EQ(run({"rx", "1", "--dfe", "7"}).code, 0);
  ASSERT_NEAR(swing_mv(1), 600.0, 0.5);
  const std::string applied = path("apply.json");
  const Result apply = run({"config", "apply", a, "--json"});
  ASSERT_EQ(apply.code, 0) << apply.err;
  std::ofstream(applied) << apply.out;
  const json j = json::parse(apply.out);
  EXPECT_EQ(j["verified"], true);
  EXPECT_EQ(j["board_serial_matches"], true);
  std::vector<std::string> written;
  for (const json& w : j["written"]) {
    EXPECT_EQ(w["channel"], 1) << w.dump();
    written.push_back(w["setting"].get<std::string>());
  }
  EXPECT_EQ(written, (std::vector<std::string>{"tx.level_mv", "tx.pre_emphasis", "rx.dfe"}));
  EXPECT_NEAR(swing_mv(1), 400.0, 0.5);  // the generator's swing, not only its stored item
  const std::string b = path("b.json");
  ASSERT_EQ(run({"config", "dump", b}).code, 0);
  EXPECT_EQ(load(b)["channels"], file["channels"]);
  EXPECT_EQ(load(b)["board"], file["board"]);

  // Nothing differs now: a second apply writes nothing.
  const Result again = run({"config", "apply", a, "--json"});
  ASSERT_EQ(again.code, 0) << again.err;
  EXPECT_TRUE(json::parse(again.out)["written"].empty());
  EXPECT_EQ(json::parse(again.out)["unchanged"], 4 * 29 + 4);

  if (std::system("/usr/bin/python3 -c 'import jsonschema' 2>/dev/null") != 0)
    GTEST_SKIP() << "python3-jsonschema is not installed (./run.sh build installs it)";
  EXPECT_EQ(invalid("bertkit-config.schema.json", {a, b}), "");
  EXPECT_EQ(invalid("bertkit-cli.schema.json", {dumped, applied}), "");
}

TEST_F(CliConfig, WhatIsNotASettingsFileOfThisBoardIsRefusedBeforeWriting) {
  const std::string a = path("a.json");
  ASSERT_EQ(run({"config", "dump", a}).code, 0);
  const json good = load(a);
  auto variant = [&](auto change) {
    json j = good;
    change(j);
    return j.dump();
  };
  // The file's own faults are found before the instrument is reached; a channel or board
  // the instrument does not have once connected, before any setting is read or written.
  const struct {
    std::string name, text, says;
    bool before_connecting;
  } cases[] = {
      {"not-json", "{", "is not a bertkit settings file: not JSON", true},
      {"schema", variant([](json& j) { j["schema"] = "bertkit-config/0"; }),
       "its \"schema\" is not \"bertkit-config/1\"", true},
      {"key", variant([](json& j) { j["channels"][0]["tx"]["level_volts"] = 1; }), "unknown setting tx.level_volts",
       true},
      {"group", variant([](json& j) { j["channels"][0]["dsp"] = json::object(); }),
       "unknown group \"dsp\" in channel 0", true},
      {"value", variant([](json& j) { j["channels"][0]["tx"]["level_mv"] = "400"; }),
       "tx.level_mv wants a number or null", true},
      {"twice", variant([](json& j) { j["channels"][1]["channel"] = 0; }), "channel 0 is given twice", true},
      {"channel", variant([](json& j) { j["channels"][1]["channel"] = 9; }),
       "channel 9 does not exist on a 4-channel board", false},
      {"board", variant([](json& j) { j["instrument"]["board_type"] = 5891; }),
       "holds the settings of board type 5891, not of 5163", false},
  };
  ASSERT_EQ(run({"tx", "1", "--level", "600"}).code, 0);
  const std::string before = path("before.json"), after = path("after.json");
  ASSERT_EQ(run({"config", "dump", before}).code, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = path(c.name + ".json");
    std::ofstream(file) << c.text;
    clear_log();
    const Result r = run({"config", "apply", file});
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    if (c.before_connecting) {
      EXPECT_TRUE(frames().empty());
    }
  }
  // Nothing of the board's settings changed.
  ASSERT_EQ(run({"config", "dump", after}).code, 0);
  EXPECT_EQ(load(after)["channels"], load(before)["channels"]);
  EXPECT_NEAR(swing_mv(1), 600.0, 0.5);
  // A dump into a folder that does not exist fails before the instrument is reached.
  clear_log();
  const Result nowhere = run({"config", "dump", path("no/such/folder/a.json")});
  EXPECT_EQ(nowhere.code, 2);
  EXPECT_NE(nowhere.err.find("is not a writable folder"), std::string::npos) << nowhere.err;
  EXPECT_TRUE(frames().empty());
}

}  // namespace
