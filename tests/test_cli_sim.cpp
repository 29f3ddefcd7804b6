// bertsim and `bertkit sim`: one option set, one set of exit codes, options checked
// before anything listens.
#include <signal.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/wire/server.h"
#include "support/process.h"
#include "support/sim_fixture.h"

using bktest::Launch;
using bktest::Process;
using bktest::Result;
using nlohmann::json;

namespace {

// The two ways to start the simulator, with the same words after the program.
struct Simulator {
  std::string name;     // how it names itself in its messages
  std::string help;     // where a usage message sends the user
  std::string program;
  // Words that go before the options: none for bertsim, the subcommand for bertkit.
  std::vector<std::string> prefix;
};
// The second entry calls itself bertkit in its messages but sends the user to the help of its sim
// subcommand, so the name and the help text can't be derived from each other.
const Simulator kSimulators[] = {
    {"bertsim", "bertsim --help", BERTSIM_EXE, {}},
    {"bertkit", "bertkit sim --help", BERTKIT_CLI, {"sim"}},
};

// The prefix has to stay ahead of the options, because bertkit needs its subcommand first:
// {"--port", "0"} becomes sim --port 0 there and stays --port 0 for bertsim.
Launch launch(const Simulator& s, const std::vector<std::string>& args) {
  Launch l{s.program, s.prefix, {}, {}};
  l.args.insert(l.args.end(), args.begin(), args.end());
  return l;
}

}  // namespace

TEST(SimOptions, BothProgramsRefuseTheSameBadOptionsBeforeStarting) {
  // One address can serve all the runs, since they follow one another and none of them should get
  // as far as listening.
  const std::string address = bktest::fresh_loopback_address();
  struct Case {
    std::vector<std::string> args;
    // Without the program's name, the help hint and the line end, which are added per program so
    // that both are held to the same wording.
    std::string message;
    bool usage;  // a parse error, which points to --help
  };
  const Case cases[] = {
      {{"--memory", "/nonexistent-folder/board.bin"},
       "--memory /nonexistent-folder/board.bin: the folder /nonexistent-folder does not exist", false},
      {{"--line-rate", "-10.3125"}, "--line-rate wants a rate in Gbit/s above 0, not '-10.3125'", false},
      {{"--line-rate", "fast"}, "--line-rate wants a rate in Gbit/s above 0, not 'fast'", false},
      {{"--board", "5126", "--error-ratio", "2=1e-6"}, "channel 2 does not exist on a 2-channel board", false},
      {{"--error-ratio", "2"}, "--error-ratio wants RATIO or CH=RATIO with CH 0..15 and RATIO 0..1, not '2'", false},
      {{"--listen", "1.2.3"}, "--listen wants a dotted IPv4 address such as 127.0.0.1, not '1.2.3'", false},
      {{"--listen", "127.0.0.010"}, "--listen wants a dotted IPv4 address such as 127.0.0.1, not '127.0.0.010'", false},
      {{"--qsfp", "16"}, "--qsfp wants a port from 0 to 15, not 16", false},
      {{"--pam4-levels", "0,2,1,3"},
       "--pam4-levels wants L0,L1,L2,L3 or CH=L0,L1,L2,L3 with CH 0..15 and four rising numbers, not '0,2,1,3'",
       false},
      {{"--board", "5126", "--pam4-levels", "3=-3,-1,1,3"}, "channel 3 does not exist on a 2-channel board", false},
      {{"--qsfp", "1", "--sfp", "1"}, "port 1 is given more than one module", false},
      {{"--register", "2048=1"}, "--register wants ADDR=VALUE with ADDR 0..2047 and VALUE 0..65535, not '2048=1'", false},
      {{"--serial", "0x100000000"}, "--serial wants an integer from 0 to 4294967295, not '0x100000000'", false},
      {{"--port", "0"}, "--port wants a TCP port from 1 to 65535, not 0", false},
      {{"--board", "x"}, "--board wants an integer, not 'x'", true},
      {{"--hots", "1"}, "unknown option --hots", true},
      {{"--memory"}, "--memory wants a value", true},
      {{"--write-profiles", "/proc/no-such-place/clk"},
       "--write-profiles: cannot create the directory /proc/no-such-place/clk", false},
  };
  for (const auto& sim : kSimulators) {
    for (const auto& c : cases) {
      std::vector<std::string> args = c.args;
      // A case that tests --listen itself must not get a second, valid one. For the other cases
      // the address goes last, which also matters for the bare --memory: the next word is then
      // --listen, and the program has to report a missing value instead of taking that option as
      // the file name.
      if (c.args.front() != "--listen") args.insert(args.end(), {"--listen", address});
      const Result r = bktest::run(launch(sim, args));
      // For the --hots row under bertkit this gives: bertkit: unknown option --hots (see 'bertkit
      // sim --help'). Rows with usage false end right after the message.
      const std::string expected = sim.name + ": " + c.message +
                                   (c.usage ? " (see '" + sim.help + "')" : "") + "\n";
      EXPECT_EQ(r.code, 2) << sim.name << " " << c.message;
      EXPECT_EQ(r.err, expected);
      EXPECT_EQ(r.out, "") << "started before its options were checked";
    }
  }
}

TEST(SimOptions, BothProgramsServeTheSameInstrumentAndStopOnSignals) {
  for (const auto& sim : kSimulators) {
    const std::string address = bktest::fresh_loopback_address();
    Process p(launch(sim, {"--listen", address, "--board", "5891", "--qsfpdd", "3", "--serial",
                           "0xBEEF", "--line-rate", "25.78125", "--json"}));
    // Waits for the ready message, which is also looked for under --json, because the client below
    // would otherwise race the simulator's start.
    ASSERT_TRUE(p.wait_for_output("Ctrl-C stops")) << sim.name << p.so_far().err;
    const Result info = bktest::run({BERTKIT_CLI, {"info", "--host", address, "--json"}, {}, {}});
    ASSERT_EQ(info.code, 0) << info.err;
    const json j = json::parse(info.out);
    EXPECT_EQ(j["board_type"], 5891);
    // The serial was given in hexadecimal and comes back as a plain JSON number, 48879.
    EXPECT_EQ(j["board_serial"], 0xBEEF);
    // Index 15 is the last of the 16 channels, so this shows that a single --line-rate reaches the
    // far end of the board.
    EXPECT_EQ(j["line_rates_gbps"][15], 25.78125);
    const Result module =
        bktest::run({BERTKIT_CLI, {"module", "--host", address, "--port", "3", "--json"}, {}, {}});
    // Port 3 is where --qsfpdd put the module, so the two numbers have to change together.
    EXPECT_EQ(json::parse(module.out)["standard"], "CMIS") << module.err;
    p.signal(SIGTERM);
    const Result r = p.finish();
    // Stopping on SIGTERM is the simulator's normal end and gives 0, unlike an interrupted
    // measurement, which exits with 130.
    EXPECT_EQ(r.code, 0) << sim.name << r.err;
    // Every line is one JSON event.
    std::size_t start = 0, events = 0;
    while (start < r.out.size()) {
      const auto end = r.out.find('\n', start);
      // A line that isn't JSON makes the parser throw, which fails the test, so plain text mixed
      // into the event output is caught here.
      const json e = json::parse(r.out.substr(start, end - start));
      EXPECT_TRUE(e.contains("event") && e.contains("time")) << e.dump();
      ++events;
      start = end + 1;
    }
    EXPECT_GE(events, 4u) << r.out;  // started, connections opened and closed, stopped
    EXPECT_NE(r.out.find("16-channel board, QSFP-DD in port 3) on " + address + ":6653"),
              std::string::npos) << r.out;
  }
}

TEST(SimOptions, AnAddressInUseIsTheSameExitCodeForBoth) {
  const std::string address = bktest::fresh_loopback_address();
  // Holds the address from inside the test process for as long as the loop runs, so both programs
  // meet the same conflict.
  bertsim::Server taken;
  ASSERT_TRUE(taken.start(address));
  for (const auto& sim : kSimulators) {
    const Result r = bktest::run(launch(sim, {"--listen", address, "--quiet"}));
    // Code 4 is kept apart from the 2 of a bad option: here the options are valid and it is the
    // start that fails.
    EXPECT_EQ(r.code, 4) << sim.name;
    EXPECT_EQ(r.err, sim.name + ": cannot start the simulator on " + address +
                         ":6653: address already in use\n");
  }
}
