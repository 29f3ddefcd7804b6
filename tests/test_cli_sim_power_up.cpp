// `bertkit sim` powers its board up as one that restored stored settings (every channel
// on with a pattern) so that a user's first measuring command has a locked channel;
// bertsim, which programs set up explicitly, and `bertkit sim --no-pattern` leave every
// channel off.
#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/process.h"
#include "support/sim_fixture.h"

namespace fs = std::filesystem;
using bktest::Launch;
using bktest::Process;
using bktest::Result;
using nlohmann::json;

namespace {

Result bertkit(const std::vector<std::string>& args) { return Process(args).finish(); }

// A simulator running in the background on a fresh loopback address until destroyed.
class Running {
 public:
  Running(const std::string& program, std::vector<std::string> args)
      : address_(bktest::fresh_loopback_address()),
        process_(Launch{program, with_listen(std::move(args), address_), {}, {}}) {}
  ~Running() { stop(); }
  bool started() { return process_.wait_for_output("Ctrl-C stops"); }
  const std::string& address() const { return address_; }
  std::string output() const { return process_.so_far().out; }
  // Everything it printed, once it has stopped.
  std::string stop() {
    if (!stopped_) {
      process_.signal(SIGINT);
      process_.finish();
      stopped_ = true;
    }
    return output();
  }

 private:
  static std::vector<std::string> with_listen(std::vector<std::string> args,
                                              const std::string& address) {
    args.insert(args.end(), {"--listen", address});
    return args;
  }
  std::string address_;
  Process process_;
  bool stopped_ = false;
};

std::vector<bool> locked_channels(const std::string& address) {
  const Result r = bertkit({"ber", "--json", "--host", address});
  std::vector<bool> locked;
  if (r.out.empty()) return locked;
  const json j = json::parse(r.out);
  for (const json& ch : j["channels"]) locked.push_back(ch["locked"]);
  return locked;
}

TEST(CliSimPowerUp, BathtubEyeAndBerWorkRightAfterStartingTheSimulator) {
  Running sim(BERTKIT_CLI, {"sim", "--ideal", "--rj", "1.5", "--dj", "4"});
  ASSERT_TRUE(sim.started()) << sim.output();
  const fs::path dir = fs::temp_directory_path() / ("bertkit-power-up-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string svg = (dir / "b.svg").string();

  const Result b = bertkit({"bathtub", "0", "--svg", svg, "--json", "--host", sim.address()});
  ASSERT_EQ(b.code, 0) << b.err;
  const json fit = json::parse(b.out)["fit"];
  EXPECT_NEAR(fit["rj_rms_ps"].get<double>(), 1.5, 0.15);
  EXPECT_NEAR(fit["dj_ps"].get<double>(), 4.0, 0.4);
  EXPECT_GT(fs::file_size(svg), 1000u);
  fs::remove_all(dir);

  const Result eye = bertkit({"eye", "0", "--host", sim.address()});
  EXPECT_EQ(eye.code, 0) << eye.err;
  EXPECT_EQ(locked_channels(sim.address()), std::vector<bool>(4, true));
  const std::string printed = sim.stop();
  EXPECT_NE(printed.find("channels 0 to 3 power up sending and checking pattern 3"),
            std::string::npos) << printed;
}

TEST(CliSimPowerUp, WhichSimulatorsPowerUpWithWhichPattern) {
  struct Case {
    const char* program;
    std::vector<std::string> args;
    int pattern;  // the code every channel holds, -1: every channel off
  };
  const Case cases[] = {
      {BERTKIT_CLI, {"sim", "--board", "5968"}, 3},
      {BERTKIT_CLI, {"sim", "--pattern", "7"}, 7},
      {BERTKIT_CLI, {"sim", "--no-pattern"}, -1},
      {BERTKIT_CLI, {"sim", "--pattern", "none"}, -1},
      {BERTSIM_EXE, {}, -1},
  };
  for (const Case& c : cases) {
    const std::string what = std::string(c.program) + " " + (c.args.empty() ? "" : c.args.back());
    Running sim(c.program, c.args);
    ASSERT_TRUE(sim.started()) << what << sim.output();
    const bool on = c.pattern >= 0;
    EXPECT_EQ(locked_channels(sim.address()), std::vector<bool>(4, on)) << what;
    const Result code =
        bertkit({"reg", "read", "--target", "2", "--address", "527", "--json", "--host", sim.address()});
    ASSERT_EQ(code.code, 0) << code.err;
    EXPECT_EQ(json::parse(code.out)["value"], on ? c.pattern : 0) << what;
    if (on) {
      const std::string printed = sim.stop();
      EXPECT_NE(printed.find("pattern " + std::to_string(c.pattern)), std::string::npos) << printed;
      continue;
    }
    // A channel that is off: the measuring commands say how to switch it on.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"bathtub", "0"}, {"eye", "0"}, {"ber"}}) {
      std::vector<std::string> at = args;
      at.insert(at.end(), {"--host", sim.address()});
      const Result r = bertkit(at);
      EXPECT_NE(r.code, 0) << what << " " << args.front();
      EXPECT_NE(r.err.find("--pattern P"), std::string::npos) << what << " " << r.err;
    }
    const std::string printed = sim.stop();
    EXPECT_EQ(printed.find("power up"), std::string::npos) << printed;
  }
}

TEST(CliSimPowerUp, ABadPatternIsRefusedBeforeStarting) {
  const std::string address = bktest::fresh_loopback_address();
  for (const char* bad : {"x", "70000", "-1"}) {
    const Result r = bertkit({"sim", "--pattern", bad, "--listen", address});
    EXPECT_EQ(r.code, 2) << bad;
    EXPECT_EQ(r.err, std::string("bertkit: --pattern wants a pattern code from 0 to 65535 or none, not '") +
                         bad + "'\n");
    EXPECT_EQ(r.out, "");
  }
  // bertsim's channels are set up by the program that drives it: it has no such option.
  const Result r = bktest::run({BERTSIM_EXE, {"--pattern", "3", "--listen", address}, {}, {}});
  EXPECT_EQ(r.code, 2);
}

}  // namespace
