// `bertkit module` run as a user runs it, against a simulator whose cages hold modules of
// every kind: the fields `ethtool -m` prints, every flag On or Off, the raw pages as bytes,
// a --type that does not reach the module named as such, and every document against the
// schema.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/modules/qsfp_model.h"
#include "sim/modules/sfp_model.h"
#include "support/process.h"
#include "support/sim_fixture.h"

using nlohmann::json;

namespace {

using bktest::Process;
using bktest::Result;

// Runs the command as a separate process against simulated modules and compares its JSON, its
// text, its raw bytes and its refusals with what the modules hold. SetUp fits the modules once per
// test: QSFP-DD in port 1, QSFP28 in port 2, SFP in port 3, and an XFP that answers when no port
// is given. run() points the command at this simulator, and document() builds on it for the tests
// that want parsed JSON. A test that changes a module's bytes does so under the firmware's mutex,
// before it starts the command.
class CliModule : public bktest::SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    std::lock_guard<std::mutex> lock(fw().mutex());
    fw().find<bertsim::QsfpModel>()->plug_qsfpdd(1);
    fw().find<bertsim::QsfpModel>()->plug_qsfp28(2);
    fw().find<bertsim::SfpModel>()->fit_cage(3);
    fw().find<bertsim::XfpModel>()->fit(fw());
  }
  // Takes the arguments by value, so adding --host leaves the caller's list, such as a row of a
  // case table, as it was.
  Result run(std::vector<std::string> args) const {
    args.push_back("--host");
    args.push_back(address_);
    return Process(args).finish();
  }
  // EXPECT and not ASSERT, because gtest's ASSERT macros need a function returning void. After a
  // failed run the code therefore goes on to parse, and json::parse throws if nothing was printed.
  json document(const std::vector<std::string>& args) const {
    const Result r = run(args);
    EXPECT_EQ(r.code, 0) << r.err;
    return json::parse(r.out);
  }
};

}  // namespace

TEST_F(CliModule, EthtoolFieldsAsTheModulesHoldThem) {
  // The simulated modules' bytes (sim/modules): SFF-8636 encoding 0x05, 850 nm VCSEL,
  // tolerance 200 x 0.005 nm; SFP extended identifier 0x04, encoding 0x06, options 0x00 0x1a.
  const json qsfp = document({"module", "--port", "2", "--json"});
  EXPECT_EQ(qsfp["encoding"], 5);
  EXPECT_EQ(qsfp["encoding_name"], "64B/66B");
  EXPECT_EQ(qsfp["transmitter_technology"], "850 nm VCSEL");
  EXPECT_EQ(qsfp["wavelength_tolerance_nm"], 1.0);
  EXPECT_EQ(qsfp["power_class"], 1);
  EXPECT_EQ(qsfp["max_power_w"], 1.5);
  EXPECT_EQ(qsfp["cdr"], (json{{"tx", false}, {"rx", false}}));
  const json sfp = document({"module", "--port", "3", "--json"});
  EXPECT_EQ(sfp["extended_identifier"], 4);
  EXPECT_EQ(sfp["encoding_name"], "64B/66B");
  EXPECT_EQ(sfp["option_values"], "0x00 0x1a");
  // 0x1a is 0001 1010 in binary: bit 1 is RX_LOS, bit 3 TX_FAULT and bit 4 TX_DISABLE, which gives
  // these three names in ascending bit order.
  EXPECT_EQ(sfp["options"], (json{"RX_LOS implemented", "TX_FAULT implemented", "TX_DISABLE implemented"}));
  EXPECT_EQ(sfp["bit_rate_margin_max_pct"], 0);
  // 0x68 is 0110 1000; bit 3 is set, which means average power, where a clear bit would mean OMA.
  EXPECT_EQ(sfp["rx_power_measurement"], "average");  // A0h byte 92 0x68
  const json dd = document({"module", "--port", "1", "--json"});
  EXPECT_EQ(dd["module_state_name"], "ModuleReady");
  // The key has to be present and hold null: dd is const, so operator[] cannot add a missing key.
  EXPECT_TRUE(dd["extended_identifier"].is_null());  // CMIS has none
  EXPECT_TRUE(dd["encoding"].is_null());

  // Text: every flag On or Off, the raised one On.
  {
    // The inner block gives the mutex back before the command starts, so the test holds nothing
    // the simulator could need to answer it.
    std::lock_guard<std::mutex> lock(fw().mutex());
    fw().find<bertsim::QsfpModel>()->module(2)->poke(0, 0, 9, 0x80);  // lane 1 RX power high alarm
  }
  const Result text = run({"module", "--port", "2"});
  ASSERT_EQ(text.code, 0) << text.err;
  // The spacing is part of the check: names are padded to 27 characters, as in "transmitter
  // technology", 22 characters and 5 spaces. The flag rows below are matched by pattern and accept
  // any number of spaces.
  EXPECT_NE(text.out.find("encoding                   0x05 (64B/66B)\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("transmitter technology     850 nm VCSEL\n"), std::string::npos) << text.out;
  // 0x80 sets only the top bit of byte 9. Lane 1 has the upper four bits (high alarm, low alarm,
  // high warning, low warning) and lane 2 the lower four, so lane 1 shows one On and lane 2, from
  // the same byte, none.
  EXPECT_TRUE(std::regex_search(text.out, std::regex("\nlane 1 receive power +On +Off +Off +Off\n"))) << text.out;
  EXPECT_TRUE(std::regex_search(text.out, std::regex("\nlane 2 receive power +Off +Off +Off +Off\n"))) << text.out;
  EXPECT_TRUE(std::regex_search(text.out, std::regex("\ntemperature +Off +Off +Off +Off\n"))) << text.out;
  EXPECT_NE(text.out.find("alarm and warning flags    lane 1 receive power high alarm\n"), std::string::npos);
}

TEST_F(CliModule, ThresholdsTheModuleNeverSetAreNotPrintedAsZero) {
  // The simulated XFP module keeps no thresholds (its bytes 2-41 read 0).
  const json xfp = document({"module", "--json"});
  ASSERT_EQ(xfp["type"], "xfp");
  // The supply thresholds must be null as well, although the note checked next names only the
  // other four quantities.
  for (const char* m : {"temperature_c", "supply_v", "tx_bias_ma", "tx_power_mw", "rx_power_mw"})
    EXPECT_TRUE(xfp["thresholds"][m].is_null()) << m;
  // Braces around a single string build an array of one element, so this note must be the only
  // one.
  EXPECT_EQ(xfp["notes"], (json{"the module sets no thresholds of temperature, laser bias, transmit power, "
                                "receive power (all four read 0)"}));
  const Result text = run({"module"});
  ASSERT_EQ(text.code, 0) << text.err;
  EXPECT_EQ(text.out.find("0.00 to 0.00"), std::string::npos) << text.out;
  // The two spaces match the padded row name and not the word inside a sentence, such as "no
  // thresholds of" in the note.
  EXPECT_EQ(text.out.find("thresholds  "), std::string::npos) << text.out;
}

TEST_F(CliModule, RawBinaryIsThePagesAsRead) {
  for (const char* port : {"1", "2", "3"}) {
    const json j = document({"module", "--port", port, "--json", "--raw"});
    // Joins the pages in the order the document lists them, which is the order the binary output
    // must keep. A std::string carries its length, so zero bytes count in the comparison too.
    std::string expected;
    for (const auto& page : j["pages"])
      for (const auto& b : page["bytes"]) expected += static_cast<char>(b.get<int>());
    const Result bin = run({"module", "--port", port, "--raw", "--format", "bin"});
    ASSERT_EQ(bin.code, 0) << bin.err;
    EXPECT_EQ(bin.err, "");
    EXPECT_EQ(bin.out, expected) << "port " << port;
    // The cast to uint8_t keeps a byte of 0x80 or more from comparing as a negative number where
    // char is signed.
    EXPECT_EQ(static_cast<uint8_t>(bin.out.at(0)), j["identifier"].get<int>());
  }
  // QSFP28: lower page, upper 00h and 03h; SFP: A0h 0-255 and A2h 0-127.
  EXPECT_EQ(run({"module", "--port", "2", "--raw", "--format", "bin"}).out.size(), 384u);
  // The two sizes agree by different sums: 3 x 128 for the QSFP28, 256 + 128 for the SFP.
  EXPECT_EQ(run({"module", "--port", "3", "--raw", "--format", "bin"}).out.size(), 384u);
}

TEST_F(CliModule, ATypeOrFormatThatCannotServeIsNamed) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string message;
  };
  // The first two rows name a type that cannot reach the module, so the advice is to change or
  // drop --type. In the third the module is reached and only the decoding is in question, so
  // --force is offered.
  const Case cases[] = {
      {{"module", "--port", "1", "--type", "sfp"}, 2,
       "bertkit: the module in port 1 is qsfpdd (identifier 0x18), which --type sfp does not reach; "
       "leave out --type or give --type qsfpdd\n"},
      {{"module", "--port", "3", "--type", "qsfp"}, 2,
       "bertkit: the module in port 3 is sfp (identifier 0x03), which --type qsfp does not reach; "
       "leave out --type or give --type sfp\n"},
      {{"module", "--port", "2", "--type", "qsfpdd"}, 2,
       "bertkit: the module in port 2 is qsfp (identifier 0x11), not qsfpdd; --force decodes it as qsfpdd anyway\n"},
      {{"module", "--format", "bin"}, 2, "bertkit: --format bin writes the raw pages: give it with --raw\n"},
      {{"module", "--raw", "--format", "bin", "--json"}, 2,
       "bertkit: --format bin writes bytes, not JSON: leave out --json\n"},
      {{"module", "--raw", "--format", "octal"}, 2, "bertkit: --format wants hex or bin, not 'octal'\n"},
  };
  for (const auto& c : cases) {
    const Result r = run(c.args);
    EXPECT_EQ(r.code, c.code) << c.message;
    // The whole of standard error is compared, so an extra warning or a missing newline fails as
    // well.
    EXPECT_EQ(r.err, c.message);
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(CliModule, EveryModuleDocumentMatchesTheSchema) {
  if (std::system("/usr/bin/python3 -c 'import jsonschema' 2>/dev/null") != 0)
    GTEST_SKIP() << "python3-jsonschema is not installed (./run.sh build installs it)";
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("bertkit-module-" + address_);
  std::filesystem::create_directories(dir);
  const std::string schema = std::string(BERTKIT_SOURCE_DIR) + "/schemas/bertkit-cli.schema.json";
  const std::string validator = std::string("/usr/bin/python3 ") + BERTKIT_SOURCE_DIR + "/tests/support/validate_json.py ";
  std::string files;
  int k = 0;
  for (const char* port : {"0", "1", "2", "3"})
    for (bool raw : {false, true}) {
      std::vector<std::string> args{"module", "--port", port, "--json"};
      if (raw) args.push_back("--raw");
      const Result r = run(args);
      ASSERT_EQ(r.code, 0) << r.err;
      const std::string path = (dir / ("module" + std::to_string(k++) + ".json")).string();
      // The unnamed stream closes at the end of the statement, so the file is complete before the
      // validator opens it.
      std::ofstream(path) << r.out;
      files += " '" + path + "'";
    }
  const std::string report = (dir / "report.txt").string();
  // std::system returns only a status, so the validator's output goes to a file, which is read
  // back only if the check fails.
  EXPECT_EQ(std::system((validator + schema + files + " > '" + report + "' 2>&1").c_str()), 0)
      << std::string(std::istreambuf_iterator<char>(std::ifstream(report).rdbuf()), {});
  // A key the schema does not know is caught: the module's keys are all listed.
  json extra = json::parse(std::ifstream(dir / "module0.json"));
  // module0.json is port 0 without --raw and has just passed, so the added key is the only thing
  // left to object to.
  extra["tx_power_dbm"] = 1.0;
  std::ofstream(dir / "extra.json") << extra.dump();
  EXPECT_NE(std::system((validator + schema + " '" + (dir / "extra.json").string() + "' >/dev/null 2>&1").c_str()), 0);
  std::filesystem::remove_all(dir);
}
