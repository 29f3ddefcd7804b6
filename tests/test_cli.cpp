// The bertkit command line, run as a user runs it: as a process, against a simulator.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/firmware/channel_model.h"
#include "sim/physics/link_state.h"
#include "sim/modules/qsfp_model.h"
#include "sim/modules/sfp_model.h"
#include "support/process.h"
#include "support/sim_fixture.h"

using bktest::SimTest;
using nlohmann::json;

namespace {

using bktest::Process;
using bktest::Result;

// Starts the program as a child process and blocks until it exits, so output is complete when the
// result is examined. Each call is a new process: whatever a later call still sees must have been
// kept by the board, not by the program.
Result bertkit(const std::vector<std::string>& args) { return Process(args).finish(); }

// For runs that must succeed without a word on stderr, so even a harmless warning fails the test.
// The checks are EXPECT because ASSERT cannot be used in a function that returns a value; after a
// failed run the parse still happens and throws if stdout holds no JSON.
json parse(const Result& r) {
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  return json::parse(r.out);
}

// Adds the simulator's address to command lines. Tests that call bertkit without at() leave out
// the host on purpose or name another one.
class CliTest : public SimTest {
 protected:
  // Takes the arguments by value and appends the host at the end, so command words such as "reg"
  // "read" stay in front and the caller's list is unchanged.
  std::vector<std::string> at(std::vector<std::string> args) const {
    args.push_back("--host");
    args.push_back(address_);
    return args;
  }
};

}  // namespace

TEST_F(CliTest, InfoJsonNamesTheBoard) {
  struct Case {
    uint16_t code;
    int channels;
    const char* name;
  };
  const Case cases[] = {{5891, 16, "16-channel board"}, {5968, 4, "8W board, 4 channels"},
                        {4000, 4, "unknown board type (4 channels assumed)"}};
  for (const auto& c : cases) {
    // The board is swapped before the process starts, because the command learns the board type by
    // asking the simulator.
    use_profile(bertsim::profile_for(c.code));
    const json j = parse(bertkit(at({"info", "--json"})));
    EXPECT_EQ(j["board_type"], c.code);
    EXPECT_EQ(j["board_name"], c.name);
    EXPECT_EQ(j["channels"], c.channels);
    // One line rate is listed per channel: 16 entries for 5891 and 4 for the other two. The cast
    // keeps the comparison between unsigned types.
    EXPECT_EQ(j["line_rates_gbps"].size(), static_cast<std::size_t>(c.channels));
    EXPECT_EQ(j["firmware_revision"], 7.3);
    EXPECT_EQ(j["library_revision"], 7301.0);
    EXPECT_EQ(j["board_serial"], 0x12345);
  }
}

TEST_F(CliTest, InfoDecidesTheEightChannelVariantsAndShowsRevisions) {
  auto p = bertsim::profile_for(5306);
  // Assigning the list replaces all board registers of the profile; the other fields of profile
  // 5306 stay as they were.
  p.board_registers = {{31, 1}, {32, 2}};  // EVB revision 2 ...
  use_profile(p);
  EXPECT_EQ(parse(bertkit(at({"info", "--json"})))["channels"], 4);  // ... but no 8-channel flag
  // 0x0102 is 258, whose low byte is 2, so the whole register value counts here and not just its
  // low byte.
  p.board_registers = {{31, 1}, {32, 0x0102}};
  use_profile(p);
  EXPECT_EQ(parse(bertkit(at({"info", "--json"})))["channels"], 4);  // revision 0x102, not 2
  use_profile(bertsim::profile_for(5793));
  const json rhx = parse(bertkit(at({"info", "--json"})));
  EXPECT_EQ(rhx["revision_check"], "APICheckRHX_Revision");
  EXPECT_EQ(rhx["revisions"]["clean_jitter_revision"], 3);
  EXPECT_EQ(rhx["revisions"]["flag4"], 0);
}

TEST_F(CliTest, InfoTextShowsIdentityWithoutTerminalControls) {
  use_board(5163);
  const Result r = bertkit(at({"info"}));
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "");  // no progress line when stderr is not a terminal
  // ESC starts terminal colour and cursor sequences. The output is captured rather than shown on a
  // terminal, so none may appear in it.
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
  EXPECT_NE(r.out.find("5163 (4-channel board)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("10.3125 Gbit/s on every channel"), std::string::npos) << r.out;
}

TEST_F(CliTest, RegisterWriteAndRead) {
  // The address is given in hex here and as decimal 500 in the read below (0x1F4 = 500), so both
  // notations must reach the same register.
  const Result w = bertkit(at({"reg", "write", "--target", "3", "--address", "0x1F4", "--value", "0xBEEF"}));
  EXPECT_EQ(w.code, 0) << w.err;
  {
    // The simulator serves requests from this same process, so its registers are read under the
    // firmware mutex. The inner block releases it before the next command runs; holding it longer
    // could stall the reply to that command.
    std::lock_guard<std::mutex> lock(fw().mutex());
    EXPECT_EQ(fw().reg(3, 500), 0xBEEF);
  }
  const json r = parse(bertkit(at({"reg", "read", "--target", "3", "--address", "500", "--json"})));
  EXPECT_EQ(r["value"], 0xBEEF);
  EXPECT_EQ(r["hex"], "0xBEEF");
  // The text form shows hex with the decimal value in brackets: 0x142B = 5163, the board type of
  // the fixture's default board.
  EXPECT_EQ(bertkit(at({"reg", "read", "--target", "0", "--address", "20"})).out,
            "register 20 of target 0 = 0x142B (5163)\n");
}

TEST_F(CliTest, FailuresGiveOneSentenceAndTheDocumentedCode) {
  // An address where nothing listens, so the connection is refused at once and the test does not
  // have to wait for a time-out.
  const std::string nobody = bktest::fresh_loopback_address();
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string message;
  };
  // Code 3 means the board could not be reached, 2 means the command line was wrong. The numeric
  // cases use the first value past each limit: 16, 2048 and 0x10000 (65536). Messages quote the
  // value as typed, hex included. The bare "info" case needs BERTKIT_HOST to be unset in the
  // environment of the test run.
  const Case cases[] = {
      {{"info", "--host", nobody}, 3,
       "bertkit: cannot connect to " + nobody + ":6653: connection refused\n"},
      {at({"info", "--frobnicate"}), 2,
       "bertkit: unknown option --frobnicate (see 'bertkit info --help')\n"},
      {at({"info", "--hots", "127.0.0.1"}), 2,
       "bertkit: unknown option --hots (see 'bertkit info --help')\n"},
      {{"frobnicate"}, 2, "bertkit: unknown command 'frobnicate' (see 'bertkit --help')\n"},
      {at({"reg", "peek"}), 2, "bertkit: unknown command 'peek' (see 'bertkit reg --help')\n"},
      {{"info", "--host"}, 2, "bertkit: --host wants a value (see 'bertkit info --help')\n"},
      {{"info"}, 2, "bertkit: --host is required when BERTKIT_HOST is not set\n"},
      {at({"reg", "read", "--target", "16", "--address", "0"}), 2,
       "bertkit: --target wants an integer from 0 to 15, not '16'\n"},
      {at({"reg", "read", "--target", "0", "--address", "2048"}), 2,
       "bertkit: --address wants an integer from 0 to 2047, not '2048'\n"},
      {at({"reg", "write", "--target", "0", "--address", "1", "--value", "0x10000"}), 2,
       "bertkit: --value wants an integer from 0 to 65535, not '0x10000'\n"},
      {{}, 2, "bertkit: a command is required (see 'bertkit --help')\n"},
  };
  for (const auto& c : cases) {
    const Result r = bertkit(c.args);
    EXPECT_EQ(r.code, c.code) << c.message;
    // Comparing the whole of stderr also rules out extra lines such as a usage text, and the empty
    // stdout means a script reading it gets no partial answer.
    EXPECT_EQ(r.err, c.message);
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(CliTest, ConnectingGivesUpAfterItsTimeOut) {
  // The server is listening, so the TCP connection itself succeeds and only the answer is late.
  // The time-out therefore has to cover the first exchange as well as the connect, and it ends
  // with the same exit code as a refused connection.
  server().inject({bertsim::Fault::Kind::LateReply, 0, 5000});  // the first request waits
  const Result r = bertkit(at({"info", "--connect-timeout", "0.3"}));
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.err, "bertkit: cannot connect to " + address_ + ":6653: no answer within 0.3 s\n");
}

TEST_F(CliTest, EveryCommandHasHelp) {
  // The loop variable is a copy because "--help" is appended to it. The empty first entry becomes
  // plain "bertkit --help". No host is given, so help has to work without a board.
  for (std::vector<std::string> cmd : std::vector<std::vector<std::string>>{
           {}, {"demo"}, {"sim"}, {"info"}, {"ber"}, {"reg"}, {"reg", "read"}, {"reg", "write"},
           {"module"}, {"tx"}, {"stress"}, {"rx"}, {"cal"}, {"cal", "show"}, {"cal", "save"}}) {
    cmd.push_back("--help");
    const Result r = bertkit(cmd);
    EXPECT_EQ(r.code, 0) << cmd.front();
    EXPECT_NE(r.out.find("Usage: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Exit codes:"), std::string::npos) << r.out;
  }
}

TEST(CliSim, ServesUntilInterrupted) {
  // A fresh address per test keeps simulators apart, since they all listen on port 6653.
  const std::string address = bktest::fresh_loopback_address();
  Process sim({"sim", "--listen", address, "--board", "5968"});
  // The text appears once the simulator is ready. Connecting earlier could be refused, so the test
  // stops here if it does not come.
  ASSERT_TRUE(sim.wait_for_output("Ctrl-C stops")) << "the simulator did not start";
  const Result info = bertkit({"info", "--host", address, "--json"});
  EXPECT_EQ(json::parse(info.out)["board_type"], 5968);
  // The client may exit before the simulator has noticed the closed connection. Waiting for its
  // message means the interrupt arrives when the connection has been dealt with, so the output
  // checked below does not depend on timing.
  ASSERT_TRUE(sim.wait_for_output("closed"));
  sim.signal(SIGINT);
  const Result r = sim.finish();
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("simulating board type 5968 (8W board, 4 channels, SFP+ in its SFP cage) on " + address),
            std::string::npos) << r.out;
  EXPECT_NE(r.out.find("connection 1 from 127.0.0.1:"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("stopped after 1 connection(s)"), std::string::npos) << r.out;
}

TEST(CliSim, AddressInUseIsReported) {
  const std::string address = bktest::fresh_loopback_address();
  // This server lives in the test process and holds the address until the end of the test, so the
  // child's attempt to listen there must fail. That has its own exit code, 4, apart from 3 for a
  // failed connection.
  bertsim::Server taken;
  ASSERT_TRUE(taken.start(address));
  const Result r = bertkit({"sim", "--listen", address});
  EXPECT_EQ(r.code, 4);
  EXPECT_EQ(r.err, "bertkit: cannot start the simulator on " + address +
                       ":6653: address already in use\n");
}

TEST(CliDemo, SummaryShowsTheConfiguredRatios) {
  // A bare ratio applies to every channel and CH=RATIO overrides it for one. Channels 0 and 2 thus
  // keep 1e-6, channel 1 gets 0 and channel 3 gets 2e-5, as listed in the expected values below.
  const Result r = bertkit({"demo", "--json", "--seconds", "1", "--error-ratio", "1e-6",
                            "--error-ratio", "1=0", "--error-ratio", "3=2e-5"});
  ASSERT_EQ(r.code, 0) << r.err;
  const json j = json::parse(r.out);
  EXPECT_EQ(j["identity"]["board_type"], 5163);
  const double expected[] = {1e-6, 0.0, 1e-6, 2e-5};
  // The size must be asserted before the loop, because indexing a const json array past its end is
  // undefined behaviour.
  ASSERT_EQ(j["summary"].size(), 4u);
  for (int ch = 0; ch < 4; ++ch) {
    const json& row = j["summary"][ch];
    EXPECT_EQ(row["locked"], true);
    EXPECT_EQ(row["configured_ratio"], expected[ch]);
    // The simulator counts errors exactly: the longest gate (2.5e10 bits) gives the ratio.
    EXPECT_DOUBLE_EQ(row["instant_ber"].get<double>(), expected[ch]) << ch;
    // The tolerance is 1 % of the ratio: 1e-8 for a ratio of 1e-6. For channel 1 it is zero, so a
    // single error counted there would fail the test.
    EXPECT_NEAR(row["real_time_ber"].get<double>(), expected[ch], expected[ch] * 0.01) << ch;
    // One second at 10.3125 Gbit/s is about 1.03e10 bits, so this bound shows that the counters
    // ran for practically the whole second.
    EXPECT_GT(row["real_time_bits"].get<double>(), 1e10);
  }
  // The output level set in mV comes out of the simulated generator as that swing.
  for (const json& level : j["settings"]["levels"])
    EXPECT_NEAR(level["swing_mv"].get<double>(), level["asked_mv"].get<double>(), 0.5);
}

TEST(CliDemo, TextRunOnASixteenChannelBoard) {
  const Result r = bertkit({"demo", "--board", "5891", "--seconds", "1"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
  EXPECT_NE(r.out.find("16 of 16 checkers locked"), std::string::npos) << r.out;
  // The row is searched for from this position on, so a similar row printed earlier in the run
  // cannot satisfy the check. Channel 15 is the last of the 16, which shows that the table is
  // complete.
  const auto summary = r.out.find("Summary");
  ASSERT_NE(summary, std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n       15        3  yes", summary), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("the simulator is stopped"), std::string::npos);
}

TEST(CliDemo, RatioForAChannelTheBoardLacks) {
  // Two stages of checking are covered. Channel 4 is within the option's own range of 0 to 15 and
  // fails only against the 4-channel board; 20 is outside that range, so the option is refused
  // whatever the board has.
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"demo", "--error-ratio", "4=1e-6"}, "bertkit: channel 4 does not exist on a 4-channel board\n"},
      {{"demo", "--board", "5661", "--error-ratio", "20=1e-6"},
       "bertkit: --error-ratio wants RATIO or CH=RATIO with CH 0..15 and RATIO 0..1, not '20=1e-6'\n"},
  };
  for (const auto& c : cases) {
    const Result r = bertkit(c.args);
    EXPECT_EQ(r.code, 2) << c.message;
    EXPECT_EQ(r.err, c.message);
    EXPECT_EQ(r.out, "");
  }
}

TEST(CliDemo, ABoardWithMoreChannelsThanTheLibraryReachesRunsOnTheReachableOnes) {
  // The ratio is set on channel 15 alone, the highest reachable one. Finding it in row 15 shows
  // that this channel is really measured and not a copy of a lower one.
  const Result r = bertkit({"demo", "--board", "5661", "--json", "--seconds", "1", "--error-ratio", "15=1e-6"});
  ASSERT_EQ(r.code, 0) << r.err;
  const json j = json::parse(r.out);
  ASSERT_EQ(j["summary"].size(), 16u);
  EXPECT_EQ(j["summary"][15]["channel"], 15);
  EXPECT_EQ(j["summary"][15]["configured_ratio"], 1e-6);
  EXPECT_DOUBLE_EQ(j["summary"][15]["instant_ber"].get<double>(), 1e-6);
}

class CliBerTest : public CliTest {
 protected:
  // Sets the ratios by position, starting at channel 0. Channels beyond the end of the list keep
  // what they had, so ratios({1e-4}) touches channel 0 only. The lock is held over the whole list,
  // so they change together.
  void ratios(std::initializer_list<double> r) {
    std::lock_guard<std::mutex> lock(fw().mutex());
    int ch = 0;
    for (double v : r) fw().find<bertsim::ChannelModel>()->set_error_ratio(ch++, v);
  }
};

TEST_F(CliBerTest, InstantBerAfterSettingThePattern) {
  ratios({1e-5, 0.0, 4e-6, 1e-3});
  const json j = parse(bertkit(at({"ber", "--pattern", "7", "--gate", "4000", "--json"})));
  EXPECT_EQ(j["mode"], "instant");
  EXPECT_EQ(j["pattern"], 7);
  EXPECT_EQ(j["gate"], 4000);
  const double expected[] = {1e-5, 0.0, 4e-6, 1e-3};
  ASSERT_EQ(j["channels"].size(), 4u);
  for (int ch = 0; ch < 4; ++ch) {
    const json& c = j["channels"][ch];
    EXPECT_EQ(c["channel"], ch);
    EXPECT_EQ(c["locked"], true);
    // A gate unit is 25000 bits, so 4000 x 25000 = 1e8 bits. The ratios then give 1000, 0, 400 and
    // 100000 errors.
    EXPECT_EQ(c["bits"], 1e8);
    EXPECT_EQ(c["errors"], static_cast<uint64_t>(expected[ch] * 1e8));
    EXPECT_DOUBLE_EQ(c["ber"].get<double>(), expected[ch]);
    // The log holds all values written to the register, so comparing with a one-element list also
    // proves that it was written exactly once.
    EXPECT_EQ(writes_to(ch, 527), std::vector<uint16_t>{7});  // pattern code
    EXPECT_EQ(writes_to(ch, 538), std::vector<uint16_t>{1});  // transmitter on
    EXPECT_EQ(writes_to(ch, 539), std::vector<uint16_t>{1});  // receiver on
  }
}

TEST_F(CliBerTest, OneChannelAndItsText) {
  // The third value belongs to channel 2, the one measured. Gate 40 gives 40 x 25000 = 1e6 bits,
  // and 1e-4 of them is the 100 errors in the table.
  ratios({0.0, 0.0, 1e-4});
  const Result r = bertkit(at({"ber", "--channel", "2", "--pattern", "3", "--gate", "40"}));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "instant BER, gate 40 (gate x 25000 bits)\n"
            "  channel  locked  errors       bits       BER\n"
            "        2  yes        100  1.000e+06  1.00e-04\n");
  EXPECT_TRUE(writes_to(1, 527).empty());  // only the channel asked for was set up
}

TEST_F(CliBerTest, RealTimeRunCountsAtTheRatio) {
  ratios({2e-6, 2e-6, 2e-6, 2e-6});
  // Ties the simulator's clock to real time, so that the counters advance while the command waits
  // out its second.
  server().run_clock_in_real_time(true);
  const json j = parse(bertkit(at({"ber", "--pattern", "3", "--seconds", "1", "--json"})));
  EXPECT_EQ(j["mode"], "real_time");
  EXPECT_EQ(j["interrupted"], false);
  for (const json& c : j["channels"]) {
    EXPECT_NEAR(c["ber"].get<double>(), 2e-6, 2e-8);
    // At 10.3125 Gbit/s a second brings about 20600 errors at 2e-6. Half of that is enough here,
    // while the ratio itself is held to 1 %.
    EXPECT_GT(c["errors"].get<uint64_t>(), 10000u);
    EXPECT_EQ(c["samples"].size(), 1u);
  }
  // The counters were cleared and started, then stopped: command 1, then 2 on targets 0, 4, ...
  EXPECT_EQ(writes_to(3, 0x302), std::vector<uint16_t>{20});
  // Only the last write is compared, because starting the counters writes to this register too.
  // The last one must be the stop, or the counters would go on after the command has exited.
  EXPECT_EQ(writes_to(0, 0x302).back(), 2);
}

TEST_F(CliBerTest, CtrlCEndsARealTimeRunWithTheCountsSoFar) {
  ratios({1e-4});
  server().run_clock_in_real_time(true);
  // Started without waiting for it, so that the test can signal it midway. With 600 seconds asked
  // for, it cannot end by itself before the interrupt.
  Process ber(at({"ber", "--channel", "0", "--pattern", "3", "--seconds", "600", "--json"}));
  // Once the counters were started, the run is under way.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Polls the register log every 10 ms for up to 20 s. Interrupting earlier would hit the program
  // during start-up, before there are counts to report. The steady clock keeps the limit valid if
  // the system time is changed.
  while (writes_to(3, 0x302).empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_FALSE(writes_to(3, 0x302).empty()) << ber.so_far().err;
  ber.signal(SIGINT);
  const Result r = ber.finish();
  // 130 is 128 + 2, the shell convention for a program ended by SIGINT. The notice goes to stderr,
  // so stdout remains a valid JSON document.
  ASSERT_EQ(r.code, 130) << r.err;  // interrupted is not a pass
  EXPECT_NE(r.err.find("interrupted by Ctrl-C"), std::string::npos) << r.err;
  const json j = json::parse(r.out);
  EXPECT_EQ(j["interrupted"], true);
  EXPECT_LT(j["elapsed_s"].get<double>(), 600);
  EXPECT_EQ(j["channels"][0]["samples"].size(), 1u);
  EXPECT_EQ(writes_to(0, 0x302).back(), 2);  // the counters were stopped
}

TEST_F(CliBerTest, BadChannelsAndOptions) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // The host is added in the loop. Channel 7 is well formed and fails only against the board's
  // channel count, whereas -1 fails as an option value. The upper gate limit is 2^32 - 1.
  const Case cases[] = {
      {{"ber", "--channel", "7"}, "bertkit: channel 7 does not exist on a 4-channel board\n"},
      {{"ber", "--channel", "-1"}, "bertkit: --channel wants a channel number or 'all', not '-1'\n"},
      {{"ber", "--gate", "0"}, "bertkit: --gate wants an integer from 1 to 4294967295, not '0'\n"},
      {{"ber", "--pattern", "x"}, "bertkit: --pattern wants an integer from 0 to 65535, not 'x'\n"},
      {{"ber", "--gate", "5", "--seconds", "1"},
       "bertkit: --gate excludes --seconds (see 'bertkit ber --help')\n"},
  };
  for (const auto& c : cases) {
    const Result r = bertkit(at(c.args));
    EXPECT_EQ(r.code, 2) << c.message;
    EXPECT_EQ(r.err, c.message);
    EXPECT_EQ(r.out, "");
  }
  // Asking for channel 20 by name is an error, but without --channel the command measures the 16
  // channels it can reach and, as parse() demands, says nothing on stderr.
  use_board(5661);  // reports 24 channels; the library reaches 16
  const Result r = bertkit(at({"ber", "--channel", "20"}));
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "bertkit: channel 20 of this 24-channel board cannot be reached: the library "
                   "addresses channels 0 to 15\n");
  EXPECT_EQ(parse(bertkit(at({"ber", "--pattern", "3", "--json"})))["channels"].size(), 16u);
}

TEST_F(CliTest, ModuleDecodesEveryKindOfCage) {
  {
    // The modules are plugged in under the lock, which is released before any command starts to
    // read them.
    std::lock_guard<std::mutex> lock(fw().mutex());
    bertsim::QsfpDdSettings dd;
    dd.vendor_name = "ACME OPTICS";
    dd.temperature_c = -12.5;
    auto& module = fw().find<bertsim::QsfpModel>()->plug_qsfpdd(1, dd);
    // RX power is not among the advertised monitors, which is why it must come out as null further
    // down.
    module.poke(0x01, 0, 160, 0x0B);   // bias and TX power monitors advertised, bias x2
    module.poke(0x11, 0, 172, 0x0E);   // lane 2 bias: 3750 x 2 uA x 2 = 15 mA
    // Low byte of the same value: 0x0EA6 = 3750, with the high byte at the lower address.
    module.poke(0x11, 0, 173, 0xA6);
    fw().find<bertsim::QsfpModel>()->plug_qsfp28(2);
    fw().find<bertsim::SfpModel>()->fit_cage(3);
    fw().find<bertsim::XfpModel>()->fit(fw());
  }
  struct Case {
    std::string port, type, standard, vendor, part, serial;
    double temperature;
    std::size_t lanes;
  };
  // Port 0 stands for the XFP cage, which has no port number. The temperatures include a negative
  // one, so a reading taken as unsigned would show up.
  const Case cases[] = {
      {"1", "qsfpdd", "CMIS", "ACME OPTICS", "QDD-400G-SIM", "SIMDD0000001", -12.5, 8},
      {"2", "qsfp", "SFF-8636", "BERTSIM", "QSFP28-SR4-SIM", "SIM28000001", 35.0, 4},
      {"3", "sfp", "SFF-8472", "BERTSIM", "BSIM-SFP10G-SR", "SIMSFP0001", 30.5, 1},
      {"0", "xfp", "INF-8077i", "BERTSIM", "BSIM-XFP10G-LR", "SIMXFP0001", 35.0, 1},
  };
  for (const auto& c : cases) {
    // Each module is read twice: first the command has to find out the type itself, then it is
    // told. Both ways must give the same answer.
    for (bool given : {false, true}) {
      std::vector<std::string> args{"module", "--port", c.port, "--json"};
      if (given) args.insert(args.end(), {"--type", c.type});
      const json j = parse(bertkit(at(args)));
      EXPECT_EQ(j["type"], c.type);
      EXPECT_EQ(j["standard"], c.standard);
      EXPECT_EQ(j["vendor_name"], c.vendor);
      EXPECT_EQ(j["part_number"], c.part);
      EXPECT_EQ(j["serial_number"], c.serial);
      EXPECT_EQ(j["temperature_c"], c.temperature);
      EXPECT_EQ(j["lanes"].size(), c.lanes);
    }
  }
  const json dd = parse(bertkit(at({"module", "--port", "1", "--json"})));
  // Lanes count from 0 in the array, so index 1 is the lane 2 whose bias was set above.
  EXPECT_EQ(dd["lanes"][1]["tx_bias_ma"], 15.0);
  // Null lets a reader tell a value that is not monitored from a measured power of 0 mW.
  EXPECT_TRUE(dd["lanes"][1]["rx_power_mw"].is_null());  // not advertised
  const json qsfp = parse(bertkit(at({"module", "--port", "2", "--json"})));
  EXPECT_EQ(qsfp["date_code"], "2024-01-15");
  EXPECT_EQ(qsfp["lot"], "01");
  EXPECT_EQ(qsfp["supply_v"], 3.3);
  EXPECT_EQ(qsfp["lanes"][1]["tx_bias_ma"], 7.6);
  EXPECT_EQ(qsfp["lanes"][3]["rx_power_mw"], 0.72);
  const json sfp = parse(bertkit(at({"module", "--port", "3", "--json"})));
  EXPECT_EQ(sfp["lanes"][0]["tx_bias_ma"], 6.0);
  EXPECT_EQ(sfp["lanes"][0]["tx_power_mw"], 0.5);
}

TEST_F(CliTest, ModuleTextAndHexDump) {
  {
    std::lock_guard<std::mutex> lock(fw().mutex());
    fw().find<bertsim::QsfpModel>()->plug_qsfpdd(5);
  }
  const Result r = bertkit(at({"module", "--port", "5", "--raw"}));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("vendor name                BERTSIM\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("module temperature         40.00 degrees C\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("lower memory\n  0x0000: 18 50"), std::string::npos) << r.out;
  // Lower memory covers bytes 0 to 127, so the dump of page 00h starts at 0x80 = 128.
  EXPECT_NE(r.out.find("page 00h\n  0x0080: 18 42 45 52 54 53 49 4d"), std::string::npos) << r.out;
  {
    // The command has exited, but the simulator still runs in this process, so the module is
    // looked at under the lock again.
    std::lock_guard<std::mutex> lock(fw().mutex());
    const auto* m = fw().find<bertsim::QsfpModel>()->module(5);
    EXPECT_EQ(m->page(), 0);  // the selection the module had before is put back
  }
}

TEST_F(CliTest, ModuleFailures) {
  {
    std::lock_guard<std::mutex> lock(fw().mutex());
    fw().find<bertsim::QsfpModel>()->fit_cage(4);  // an empty cage
  }
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string message;
  };
  // The same empty cage gives two messages: without a type the command only knows that nothing
  // answered, with a type it can say that no module is plugged in. Both end with 6, while a wrong
  // option ends with 2 as elsewhere.
  const Case cases[] = {
      {{"module", "--port", "4"}, 6, "bertkit: no module answers in port 4\n"},
      {{"module", "--port", "4", "--type", "qsfpdd"}, 6, "bertkit: no module is plugged in port 4\n"},
      {{"module", "--port", "16"}, 2, "bertkit: --port wants an integer from 0 to 15, not '16'\n"},
      {{"module", "--type", "cfp"}, 2, "bertkit: --type wants qsfp, qsfpdd, sfp or xfp, not 'cfp'\n"},
      {{"module", "--port", "2", "--type", "xfp"}, 2,
       "bertkit: the XFP cage has no port number; leave --port at 0\n"},
  };
  for (const auto& c : cases) {
    const Result r = bertkit(at(c.args));
    EXPECT_EQ(r.code, c.code) << c.message;
    EXPECT_EQ(r.err, c.message);
  }
}

// ---- tx, stress, rx, cal ----

namespace {

class CliSettingsTest : public CliTest {
 protected:
  // Returns a copy of the channel's state, so each check sees the values at the moment of its call
  // and keeps no reference into the model. It has to be called again after every command.
  bertsim::LinkState link(int channel) {
    return with_model<bertsim::LinkStateModel>([&](auto& m) { return m.at(channel); });
  }
};

}  // namespace

TEST_F(CliSettingsTest, SettingsArriveAsPhysicalValues) {
  use_profile(bertsim::profile_for(5452));
  const json tx = parse(bertkit(at({"tx", "1", "--level", "480", "--pre", "10", "--json"})));
  EXPECT_EQ(tx["level_mv"], 480.0);
  EXPECT_EQ(tx["codes"]["524"], 10);
  EXPECT_GT(tx["codes"]["1024"].get<int>(), 0);
  // The level in mV is turned into a register code, so the simulated swing may differ slightly
  // from 480. Half a millivolt is allowed for that.
  EXPECT_NEAR(link(1).tx.amplitude_mv, 480.0, 0.5);
  const json st = parse(bertkit(at({"stress", "1", "--sj", "10@25e6", "--rj", "1.5", "--json"})));
  EXPECT_EQ(st["codes"]["1026"], 381);
  EXPECT_NEAR(link(1).stress.sj_pp_ps, 10.0, 0.05);
  EXPECT_NEAR(link(1).stress.rj_rms_ps, 1.5, 0.005);
  // Both jitter sources were switched on by the previous process and stay on in the board, so
  // --off has something to switch off.
  const Result off = bertkit(at({"stress", "1", "--off"}));
  EXPECT_EQ(off.code, 0) << off.err;
  EXPECT_FALSE(link(1).stress.sj_on);
  EXPECT_FALSE(link(1).stress.rj_on);
  const json rx = parse(bertkit(at({"rx", "2", "--dfe", "7", "--cdr-bw", "12", "--ctle", "6", "--json"})));
  EXPECT_EQ(rx["codes"]["542"], 7);
  EXPECT_EQ(rx["codes"]["equaliser_3"], 6);
  EXPECT_EQ(link(2).rx.dfe_value, 7);
  // Setting 6 has to arrive at the receiver as 3.0 dB, so the physical effect is checked and not
  // just the code.
  EXPECT_DOUBLE_EQ(link(2).rx.ctle_db, 3.0);
}

// A bad value is one line naming the range, exit code 2, and nothing reaches the board.
TEST_F(CliSettingsTest, BadValuesAreRefusedBeforeAnythingIsSent) {
  use_profile(bertsim::profile_for(5452));
  // "nan" and "inf" are texts that the usual number parsers accept. A NaN also makes every
  // comparison false, so a test for "below the minimum or above the maximum" would let it through.
  const struct { std::vector<std::string> args; const char* says; } cases[] = {
      {{"tx", "1", "--level", "nan"}, "--level wants a number from 0 to 2000 mV, not 'nan'"},
      {{"tx", "1", "--level", "2500"}, "--level wants a number from 0 to 2000 mV"},
      {{"tx", "1", "--level", "400", "--pre", "abc"}, "--pre wants an integer"},
      {{"stress", "1", "--sj", "10"}, "--sj wants PS@HZ"},
      {{"stress", "1", "--sj", "inf@25e6"}, "--sj amplitude wants a number from 0 to 200 ps"},
      {{"stress", "1", "--rj", "-1"}, "--rj wants a number from 0 to 20 ps rms"},
      {{"rx", "1", "--cdr-bw", "32"}, "--cdr-bw wants an integer from 0 to 31"},
      {{"rx", "1", "--skew", "NaN"}, "--skew wants a number from -1 to 1 UI"},
      {{"cal", "save", "1", "--values", "1,2"}, "--values wants 5 or 6"},
  };
  for (const auto& c : cases) {
    // Empties the request log for each case, so the frames counted below belong to this run alone.
    clear_log();
    const Result r = bertkit(at(c.args));
    EXPECT_EQ(r.code, 2) << c.says;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    // No frame at all may arrive, not even one asking for the board type: these values are judged
    // before the board is contacted.
    EXPECT_TRUE(frames().empty()) << c.says;
  }
  // The board's own emphasis range is checked once the board is known, before any setting.
  clear_log();
  const Result r = bertkit(at({"tx", "1", "--level", "400", "--pre", "-5"}));
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("from 0 to 100 on board type 5452"), std::string::npos) << r.err;
  // Requests are expected here, because the board type has to be read to know the range. Reads
  // pass, as do writes to addresses 10 and 11; a write to another address counts as a setting and
  // fails.
  for (const auto& f : frames()) {
    const bool setting = f.request.kind == bertsim::FrameKind::RegisterWrite &&
                         f.request.address != 10 && f.request.address != 11;
    EXPECT_FALSE(setting) << f.text;
  }
}

TEST_F(CliSettingsTest, CalibrationShowAndSave) {
  use_profile(bertsim::profile_for(5163));
  const json shown = parse(bertkit(at({"cal", "show", "--json"})));
  ASSERT_EQ(shown["tables"].size(), 8u);  // four channels, low and high
  // The tables come as low then high for each channel, so index 2 is the low table of channel 1.
  // It is the one that "--table 1" replaces below.
  EXPECT_EQ(shown["tables"][2]["table"], "low");
  EXPECT_EQ(shown["tables"][2]["channel"], 1);
  const Result saved = bertkit(at({"cal", "save", "1", "--table", "1", "--values", "0,0,0,3.3,40"}));
  EXPECT_EQ(saved.code, 0) << saved.err;
  // Shown by a new process, so the coefficients must have been stored in the board and read back
  // from it.
  const json again = parse(bertkit(at({"cal", "show", "--json"})));
  EXPECT_EQ(again["tables"][2]["coefficients"], json::array({0, 0, 0, 3.3, 40}));
  const Result stress = bertkit(at({"stress", "0", "--sj", "5@1e6"}));  // no SJ calibration
  // Code 1 and not 2: the option is well formed, but this board has no calibration to turn 5 ps
  // into a code.
  EXPECT_EQ(stress.code, 1);
  EXPECT_NE(stress.err.find("has no SJ calibration"), std::string::npos) << stress.err;
}

TEST(CliSim, PrintsTheLinkStateWhenAConnectionCloses) {
  const std::string address = bktest::fresh_loopback_address();
  Process sim({"sim", "--listen", address, "--board", "5452", "--link-state"});
  ASSERT_TRUE(sim.wait_for_output("Ctrl-C stops"));
  EXPECT_EQ(bertkit({"tx", "2", "--level", "600", "--host", address}).code, 0);
  // Waits for the line of a channel after the one under test, so that channel 2 has been printed
  // before the interrupt arrives.
  ASSERT_TRUE(sim.wait_for_output("channel 3: swing"));
  sim.signal(SIGINT);
  const Result r = sim.finish();
  // Accepts 599.5 to 600.4 as printed with one decimal, about the same half millivolt that the
  // other level checks allow.
  EXPECT_TRUE(std::regex_search(r.out, std::regex("channel 2: swing (599\\.[5-9]|600\\.[0-4]) mV \\(main")))
      << r.out;
}
