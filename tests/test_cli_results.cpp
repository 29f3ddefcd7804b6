// The command line never reports a dead link as a pass, keeps what a long run measured,
// and says when its output could not be written.
#include <signal.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/firmware/channel_model.h"
#include "sim/modules/qsfp_model.h"
#include "support/process.h"
#include "support/sim_fixture.h"

using bktest::Launch;
using bktest::Process;
using bktest::Result;
using nlohmann::json;

namespace {

Launch cli(const std::vector<std::string>& args) { return bktest::cli_launch(args); }

std::vector<json> json_lines(const std::string& out) {
  std::vector<json> lines;
  std::size_t start = 0;
  while (start < out.size()) {
    const auto end = out.find('\n', start);
    lines.push_back(json::parse(out.substr(start, end - start)));
    start = end == std::string::npos ? out.size() : end + 1;
  }
  return lines;
}

class CliResults : public bktest::SimTest {
 protected:
  std::vector<std::string> at(std::vector<std::string> args) const {
    args.insert(args.end(), {"--host", address_});
    return args;
  }
  // Channel `ch` receives nothing: its checker cannot lock.
  void unplug(int ch) {
    with_model<bertsim::ChannelModel>([&](auto& m) { m.cable(ch, bertsim::ChannelModel::kNoGenerator); });
  }
  // The instrument gives `fault` to the n-th reading of the real-time counters.
  void fault_at_reading(bertsim::Fault::Kind fault, int n) {
    auto readings = std::make_shared<int>(0);
    server().inject({fault, 0, 0}, [readings, n](const bertsim::Request& r) {
      return r.kind == bertsim::FrameKind::RegisterRead && r.target == 0 && r.address == 0x303 &&
             ++*readings == n;
    });
  }
  // Waits until the instrument has seen `n` readings of the real-time counters.
  bool wait_for_readings(int n) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      const auto all = accesses();
      const auto seen = std::count_if(all.begin(), all.end(), [](const bktest::Access& a) {
        return a.kind == 'r' && a.target == 0 && a.address == 0x303;
      });
      if (seen >= n) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // Waits until the real-time counters were started (command 1 of register 0x302).
  void wait_for_counting() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (writes_to(3, 0x302).empty() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
};

}  // namespace

TEST_F(CliResults, AnUnlockedChannelHasNoBerAndFailsTheRun) {
  unplug(2);
  server().run_clock_in_real_time(true);
  struct Case {
    std::vector<std::string> args;
  };
  const Case cases[] = {{{"ber", "--pattern", "3", "--json"}},
                        {{"ber", "--pattern", "3", "--seconds", "1", "--json"}}};
  for (const auto& c : cases) {
    const Result r = bktest::run(cli(at(c.args)));
    EXPECT_EQ(r.code, 5) << r.err;
    EXPECT_EQ(r.err, "bertkit: no result for channel 2 (not locked to its pattern)\n");
    const json j = json::parse(r.out);
    for (const json& ch : j["channels"]) {
      const bool dead = ch["channel"] == 2;
      EXPECT_EQ(ch["locked"], !dead) << ch.dump();
      EXPECT_EQ(ch["ber"].is_null(), dead) << ch.dump();  // no "ber": 0.0 for a dead link
    }
  }
  // Text: the dead channel shows a dash where the others show their BER.
  const Result text = bktest::run(cli(at({"ber", "--pattern", "3", "--channel", "2"})));
  EXPECT_EQ(text.code, 5);
  EXPECT_NE(text.out.find("2  no "), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("\u2014\n"), std::string::npos) << text.out;
  // A board whose checkers all lock passes.
  const Result good = bktest::run(cli(at({"ber", "--pattern", "3", "--channel", "1"})));
  EXPECT_EQ(good.code, 0) << good.err;
}

TEST_F(CliResults, ReadingsStreamIntoAPipeInEveryFormat) {
  server().run_clock_in_real_time(true);
  const std::vector<std::string> run = {"ber", "--pattern", "3", "--channel", "0", "--seconds", "1", "--interval", "0.25"};
  {
    auto args = run;
    args.push_back("--json");
    const Result r = bktest::run(cli(at(args)));
    ASSERT_EQ(r.code, 0) << r.err;
    const auto lines = json_lines(r.out);
    // A header, one object per reading (0.25, 0.5, 0.75, 1 s), the end.
    ASSERT_EQ(lines.size(), 6u) << r.out;
    EXPECT_EQ(lines.front()["record"], "header");
    EXPECT_EQ(lines.front()["board_type"], 5163);
    EXPECT_EQ(lines.back()["record"], "end");
    double last = 0.0;
    for (std::size_t k = 1; k + 1 < lines.size(); ++k) {
      const json& l = lines[k];
      EXPECT_EQ(l["record"], "reading");
      EXPECT_GT(l["elapsed_s"].get<double>(), last);
      last = l["elapsed_s"].get<double>();
      EXPECT_EQ(l["channels"][0]["locked"], true);
      EXPECT_EQ(l["time"].get<std::string>().size(), 24u);  // 2026-12-26T00:50:01.123Z
    }
  }
  {
    auto args = run;
    args.push_back("--csv");
    const Result r = bktest::run(cli(at(args)));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out.rfind("# bertkit ber log", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\ntime,elapsed_s,channel,locked,errors,bits,ber,"), std::string::npos) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 3 + 1 + 4) << r.out;  // comments, header, 4 rows
    EXPECT_NE(r.out.find(",0,true,0,"), std::string::npos) << r.out;
  }
  {
    const Result r = bktest::run(cli(at(run)));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
    EXPECT_LT(r.out.find("time  elapsed  channel  locked  errors"), r.out.find('\n')) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 5) << r.out;  // header + 4 readings
    EXPECT_NE(r.out.find("        0  yes          0"), std::string::npos) << r.out;
  }
}

TEST_F(CliResults, AFailureMidRunKeepsWhatWasMeasured) {
  server().run_clock_in_real_time(true);
  // The instrument closes the connection at the second reading of the counters.
  fault_at_reading(bertsim::Fault::Kind::CloseConnection, 2);
  const Result r = bktest::run(
      cli(at({"ber", "--pattern", "3", "--channel", "0", "--seconds", "5", "--interval", "0.5", "--json"})));
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("bertkit: reading the real-time counters failed after"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("the counts shown are the last reading, at 0.5 s"), std::string::npos) << r.err;
  const auto lines = json_lines(r.out);
  ASSERT_EQ(lines.size(), 3u) << r.out;  // the reading before the failure is printed
  EXPECT_EQ(lines[1]["channels"][0]["locked"], true);
  EXPECT_EQ(lines[2]["record"], "end");
  EXPECT_FALSE(lines[2]["failure"].is_null());
}

TEST_F(CliResults, SigtermStopsARunWithALastReadingAndStoppedCounters) {
  server().run_clock_in_real_time(true);
  Process ber(cli(at({"ber", "--pattern", "3", "--channel", "0", "--seconds", "600", "--interval", "0.2", "--csv"})));
  wait_for_counting();
  ASSERT_TRUE(ber.wait_for_output(",0,true,"));  // a first reading streamed
  ber.signal(SIGTERM);
  const Result r = ber.finish();
  EXPECT_EQ(r.code, 130) << r.err;
  EXPECT_NE(r.err.find("bertkit: interrupted by SIGTERM after"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("time,elapsed_s,channel"), std::string::npos);
  EXPECT_EQ(writes_to(0, 0x302).back(), 2);  // the counters were stopped
}

TEST_F(CliResults, TheDemoSaysItWasInterrupted) {
  Process demo(cli({"demo", "--seconds", "60"}));
  ASSERT_TRUE(demo.wait_for_output("4. Real-time BER"));
  demo.signal(SIGINT);
  const Result r = demo.finish();
  EXPECT_EQ(r.code, 130) << r.err;
  EXPECT_NE(r.err.find("bertkit: demo interrupted by Ctrl-C"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("Summary"), std::string::npos) << r.out;  // with what it measured
}

TEST_F(CliResults, AnOutputThatCannotBeWrittenIsAFailure) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"info"}, std::vector<std::string>{"info", "--json"},
        std::vector<std::string>{"ber", "--pattern", "3", "--seconds", "1", "--interval", "0.5", "--csv"}}) {
    Launch l = cli(at(args));
    l.stdout_file = "/dev/full";
    const Result r = bktest::run(l);
    EXPECT_EQ(r.code, 1) << args.front();
    EXPECT_NE(r.err.find("cannot write the output"), std::string::npos) << r.err;
  }
  EXPECT_EQ(writes_to(0, 0x302).back(), 2);  // the streaming run stopped its counters
}

TEST_F(CliResults, BertkitHostNamesTheInstrumentAndHostWins) {
  Launch by_env{BERTKIT_CLI, {"info", "--json"}, {"BERTKIT_HOST=" + address_}, {}};
  const Result r = bktest::run(by_env);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(json::parse(r.out)["instrument"], address_ + ":6653");
  // --host over the variable, which names an address where nothing listens.
  Launch both{BERTKIT_CLI, at({"info", "--json"}), {"BERTKIT_HOST=" + bktest::fresh_loopback_address()}, {}};
  EXPECT_EQ(bktest::run(both).code, 0);
}

TEST_F(CliResults, EveryExchangeEndsAfterTheTimeOut) {
  server().run_clock_in_real_time(true);
  // The instrument stops answering at the second reading of the counters; without the
  // tests' short time-outs the library would wait 100 s for it.
  fault_at_reading(bertsim::Fault::Kind::NoReply, 2);
  Launch l = cli(at({"ber", "--pattern", "3", "--channel", "0", "--seconds", "60", "--interval",
                     "0.2", "--csv", "--timeout", "0.4"}));
  l.env.push_back("BERTKIT_IO_TIMEOUT_MS");
  const auto start = std::chrono::steady_clock::now();
  const Result r = bktest::run(l);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("reading the real-time counters failed after"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("exchange timed out after 0.4 s (register 771 of target 0)"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find(",0,true,"), std::string::npos) << r.out;  // the first reading is kept
}

TEST_F(CliResults, InfoReadsEachLineRateOnce) {
  use_board(5891);
  const Result r = bktest::run(cli(at({"info", "--json"})));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(json::parse(r.out)["line_rates_gbps"].size(), 16u);
  // A stored line rate is 8 bytes of board memory, each addressed through register 10:
  // the connect reads the 16 rates, and info shows them without reading them again; it
  // reads only the clock source stored beside each (status item 0).
  std::vector<uint16_t> rate_bytes;
  for (uint16_t a : writes_to(0, 10))
    if ((a - 0x2000) % 768 >= 8 && (a - 0x2000) % 768 < 16) rate_bytes.push_back(a);
  EXPECT_EQ(rate_bytes.size(), 16u * 8u);
  EXPECT_EQ(writes_to(0, 10).size(), 2u * 16u * 8u);
  EXPECT_EQ(json::parse(r.out)["clock_sources"].size(), 16u);
}

TEST_F(CliResults, ATypeThatContradictsTheIdentifierIsRefusedUnlessForced) {
  with_model<bertsim::QsfpModel>([](auto& m) { m.plug_qsfp28(2); });
  const Result refused = bktest::run(cli(at({"module", "--port", "2", "--type", "qsfpdd"})));
  EXPECT_EQ(refused.code, 2);
  EXPECT_EQ(refused.err,
            "bertkit: the module in port 2 is qsfp (identifier 0x11), not qsfpdd; --force decodes it "
            "as qsfpdd anyway\n");
  EXPECT_EQ(refused.out, "");
  const Result forced = bktest::run(cli(at({"module", "--port", "2", "--type", "qsfpdd", "--force", "--json"})));
  ASSERT_EQ(forced.code, 0) << forced.err;
  const json j = json::parse(forced.out);
  EXPECT_EQ(j["standard"], "CMIS");
  EXPECT_EQ(j["notes"][0], "the identifier says qsfp, decoded as qsfpdd as asked");
}

TEST_F(CliResults, TraceWritesEveryFrameWithItsMeaning) {
  const std::string path = ::testing::TempDir() + "bertkit_cli_trace_" + std::to_string(::getpid()) + ".txt";
  std::remove(path.c_str());
  const Result r = bktest::run(cli(at({"reg", "read", "--target", "0", "--address", "20", "--trace", path})));
  ASSERT_EQ(r.code, 0) << r.err;
  std::ifstream in(path);
  const std::string trace((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(trace.find(address_ + ":6653 -> read register 20 of target 0"), std::string::npos) << trace;
  EXPECT_NE(trace.find("value 5163 (0x142B)"), std::string::npos) << trace;
  std::remove(path.c_str());
}

TEST_F(CliResults, CtrlCEndsARunStuckOnASilentInstrument) {
  server().run_clock_in_real_time(true);
  for (int presses : {1, 2}) {
    // The instrument stops answering at the second reading of the counters.
    fault_at_reading(bertsim::Fault::Kind::NoReply, 2);
    server().clear_log();
    Launch l = cli(at({"ber", "--pattern", "3", "--channel", "0", "--seconds", "600", "--interval",
                       "0.2", "--csv", "--timeout", "60"}));
    l.env.push_back("BERTKIT_IO_TIMEOUT_MS");
    Process ber(l);
    ASSERT_TRUE(ber.wait_for_output(",0,true,"));
    ASSERT_TRUE(wait_for_readings(2));  // the second reading waits for its reply
    const auto start = std::chrono::steady_clock::now();
    for (int k = 0; k < presses; ++k) ASSERT_TRUE(ber.signal_taken(SIGINT));  // two presses, not one
    const Result r = ber.finish();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << presses;
    EXPECT_EQ(r.code, 130) << r.err;
    // One press: the run gives up on the silent instrument after a short grace; two: at once.
    EXPECT_NE(r.err.find(presses == 1 ? "interrupted by Ctrl-C; the run did not stop within 1.5 s"
                                      : "interrupted again; leaving at once"),
              std::string::npos) << r.err;
    EXPECT_NE(r.out.find(",0,true,"), std::string::npos);  // the first reading is kept
    server().clear_faults();
  }
}

// Two SVG texts that differ only in their numbers, each by at most `tolerance`.
bool same_drawing(const std::string& a, const std::string& b, double tolerance) {
  static const std::regex number(R"(-?[0-9]+(\.[0-9]+)?)");
  auto numbers = [](const std::string& t) {
    std::vector<double> v;
    for (auto it = std::sregex_iterator(t.begin(), t.end(), number); it != std::sregex_iterator(); ++it)
      v.push_back(std::stod(it->str()));
    return v;
  };
  if (std::regex_replace(a, number, "#") != std::regex_replace(b, number, "#")) return false;
  const auto x = numbers(a), y = numbers(b);
  for (std::size_t k = 0; k < x.size(); ++k)
    if (std::fabs(x[k] - y[k]) > tolerance) return false;
  return true;
}

// A soak log, JSON lines or CSV, is drawn and tabulated again by `bertkit plot LOG`: the
// trend is the one the record draws of the same run (the log's times are to the
// millisecond: within half a pixel), the table counts the lock loss the log holds; a text
// table, a single document or an empty file is refused, a line cut off at the end is left
// out and said so.
TEST_F(CliResults, ASoakLogIsDrawnAndTabulatedAgain) {
  char scratch[] = "/tmp/bertkit-soak-XXXXXX";
  ASSERT_NE(::mkdtemp(scratch), nullptr);
  const std::string dir = scratch;
  auto slurp = [](const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  };
  server().run_clock_in_real_time(true);
  for (const std::string format : {"json", "csv"}) {
    SCOPED_TRACE(format);
    const int lost = format == "json" ? 1 : 2;  // the channel that loses its lock mid-run
    const std::string db = dir + "/record-" + format + ".db";
    Process soak(cli(at({"ber", "--pattern", "3", "--seconds", "1.5", "--interval", "0.25", "--" + format,
                         "--store", db})));
    const auto all = accesses();
    const auto before = std::count_if(all.begin(), all.end(), [](const bktest::Access& a) {
      return a.kind == 'r' && a.target == 0 && a.address == 0x303;
    });
    ASSERT_TRUE(wait_for_readings(static_cast<int>(before) + 2));  // two readings of this run
    unplug(lost);
    const Result r = soak.finish();
    ASSERT_EQ(r.code, 5) << r.err;  // that channel has no result at the end
    const std::string log = dir + "/soak." + format;
    std::ofstream(log) << r.out;
    int readings = 0;
    for (std::size_t at = 0; (at = r.out.find(format == "json" ? "\"record\":\"reading\"" : "\n2", at)) !=
                             std::string::npos;
         ++at)
      ++readings;
    ASSERT_GE(readings, 4);
    const std::string drawn = dir + "/log-" + format + ".svg", kept = dir + "/record-" + format + ".svg";
    const Result again = bktest::run(cli({"plot", log, "-o", drawn}));
    ASSERT_EQ(again.code, 0) << again.err;
    ASSERT_EQ(bktest::run(cli({"plot", "last", "-o", kept, "--store", db})).code, 0);
    EXPECT_TRUE(same_drawing(slurp(drawn), slurp(kept), 0.5)) << "the log's trend differs from the record's";
    EXPECT_NE(slurp(drawn).find("lock lost"), std::string::npos);
    EXPECT_NE(again.out.find("board type 5163"), std::string::npos) << again.out;
    // The row of the channel that lost its lock: unlocked at the last reading, one lock loss.
    const auto row = again.out.find("\n        " + std::to_string(lost) + "  ");
    ASSERT_NE(row, std::string::npos) << again.out;
    const std::string line = again.out.substr(row + 1, again.out.find('\n', row + 1) - row - 1);
    EXPECT_NE(line.find("  no  "), std::string::npos) << line;
    EXPECT_NE(line.find("  1  "), std::string::npos) << line;  // lock losses
    if (format == "json") {
      EXPECT_NE(again.out.find("ended: completed"), std::string::npos) << again.out;
    }
    // The same log cut off in its last line (a killed run) still reads, and says so.
    const std::string cut = dir + "/cut." + format;
    std::ofstream(cut) << r.out.substr(0, r.out.size() - 20);
    const Result partial = bktest::run(cli({"plot", cut}));
    EXPECT_EQ(partial.code, 0) << partial.err;
    EXPECT_NE(partial.out.find("the last line was cut off"), std::string::npos) << partial.out;
  }
  // What is not a soak log is refused with exit 2 and the line that shows it.
  const Result table = bktest::run(cli(at({"ber", "--pattern", "3", "--seconds", "0.5", "--interval", "0.25"})));
  const Result single = bktest::run(cli(at({"ber", "--pattern", "3", "--json"})));
  const struct {
    std::string name, text, says;
  } refused[] = {
      {"table.txt", table.out, "line 1 is not a soak log of bertkit ber: a text table"},
      {"single.json", single.out, "line 1 is not a soak log of bertkit ber: not a JSON line"},
      {"empty.csv", "", "is not a soak log of bertkit ber: it is empty"},
  };
  for (const auto& c : refused) {
    const std::string path = dir + "/" + c.name;
    std::ofstream(path) << c.text;
    const Result r = bktest::run(cli({"plot", path}));
    EXPECT_EQ(r.code, 2) << c.name << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
  if (!HasFailure()) std::filesystem::remove_all(dir);
}
