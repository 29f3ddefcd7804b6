// bertkit demo: a whole session against a simulator started in this process.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "run/ber_run.h"
#include "bertkit/bertkit.h"
#include "commands/commands.h"
#include "run/demo_bathtub.h"
#include "run/demo_eye.h"
#include "run/demo_rate.h"
#include "run/demo_settings.h"
#include "errors.h"
#include "store/recorder.h"
#include "run/identity.h"
#include "interrupt.h"
#include "run/simulator.h"
#include "sim/board_profiles.h"

namespace bkcli {
namespace {

// Gates of the instant BER: 2.5e6, 2.5e8 and 2.5e10 bits.
constexpr uint32_t kGates[] = {100, 10000, 1000000};
constexpr double kBitsPerGate = 25000.0;
// The simulated channels' error ratios unless --error-ratio says otherwise, repeating.
constexpr double kDefaultRatios[] = {0.0, 1e-9, 1e-7, 1e-5};
// Random jitter of the simulated links, ps rms, unless --rj is given.
constexpr const char* kDemoRjPs = "1.5";

struct DemoOptions {
  CommonOptions common;
  SimulatorOptions sim;
  std::string pattern = "3";
  int seconds = 5;
  bool real_pauses = false;
  StoreOptions store;
};

// What the demo prints as it goes (text), or collects into one document (--json).
class Report {
 public:
  explicit Report(bool json) : doc(new_document("demo")), json_(json) {}
  bool text() const { return !json_; }
  void heading(const std::string& line) const {
    if (text()) std::printf("\n%s\n", line.c_str());
    std::fflush(stdout);
  }
  Json doc;

 private:
  bool json_;
};

// The error ratio of every channel the library reaches on the simulated board (a board
// with more channels than the library addresses has only its first ones simulated): the
// defaults, then the --error-ratio options in order. The board is the simulator's, so its
// channels are the simulator's row (the most the board type has).
std::vector<double> channel_ratios(const SimulatorOptions& sim) {
  const int board = bertsim::board_row(sim.board_type).channels;
  const int channels = std::min(board, Session::kMaxChannels);
  std::vector<double> ratios;
  for (int ch = 0; ch < channels; ++ch)
    ratios.push_back(kDefaultRatios[static_cast<std::size_t>(ch) % std::size(kDefaultRatios)]);
  for (const auto& r : bkcli::parse_error_ratios(sim)) {
    if (r.channel >= channels)  // (the option takes channels 0..15 only)
      usage_error("channel " + std::to_string(r.channel) + " does not exist on a " +
                  std::to_string(board) + "-channel board");
    for (int ch = 0; ch < channels; ++ch)
      if (r.channel < 0 || r.channel == ch) ratios[static_cast<std::size_t>(ch)] = r.ratio;
  }
  return ratios;
}

std::vector<std::vector<ChannelCount>> instant_step(const Session& session,
                                                    const std::vector<int>& channels,
                                                    Report& report, Progress& progress) {
  report.heading("3. Instant BER at three gates (gate x 25 000 bits)");
  std::vector<std::vector<ChannelCount>> instant;
  Json all = Json::array();
  for (uint32_t gate : kGates) {
    progress.show("instant BER, gate " + format_count(gate) + " ...");
    instant.push_back(instant_ber(session, gate, channels));
    Json g{{"gate", gate}, {"channels", Json::array()}};
    for (const auto& c : instant.back()) g["channels"].push_back(count_json(c));
    all.push_back(g);
  }
  progress.clear();
  report.doc["instant"] = all;
  if (report.text()) {
    std::vector<std::string> header{"channel"};
    for (uint32_t gate : kGates) header.push_back(format_bits(gate * kBitsPerGate) + " bits");
    Table t(header);
    for (std::size_t i = 0; i < channels.size(); ++i) {
      std::vector<std::string> row{std::to_string(channels[i])};
      for (const auto& g : instant) row.push_back(format_ber(g[i].ber));
      t.add(row);
    }
    t.print(2);
  }
  return instant;
}

RealTimeRun real_time_step(const Session& session, const std::vector<int>& channels,
                           const std::vector<double>& rates, int seconds, Report& report) {
  report.heading("4. Real-time BER for " + std::to_string(seconds) + " s");
  RealTimeView view;
  view.seconds = seconds;
  view.live = report.text() && LiveBlock::available();
  RealTimeRun rt = real_time_ber(session, channels, rates, view);
  note_unlocked(session, rt.samples);
  if (report.text() && !view.live && !rt.final.empty()) count_table(rt.final).print(2);
  Json j{{"seconds", std::round(rt.seconds * 1000) / 1000},
         {"interrupted", rt.interrupted},
         {"failure", rt.failure.empty() ? Json(nullptr) : Json(rt.failure)},
         {"channels", Json::array()}};
  for (const auto& c : rt.final) j["channels"].push_back(count_json(c));
  report.doc["real_time"] = j;
  return rt;
}

void summary_step(const std::vector<int>& channels, int pattern, const std::vector<double>& ratios,
                  const std::vector<ChannelCount>& instant, const RealTimeRun& rt, Report& report) {
  report.heading("Summary");
  Table t({"channel", "pattern", "locked", "configured", "instant BER", "RT errors", "RT bits",
           "RT BER"});
  Json summary = Json::array();
  for (std::size_t i = 0; i < channels.size(); ++i) {
    const ChannelCount& in = instant[i];
    const ChannelCount none{channels[i], in.locked, 0, 0.0, NAN};  // stopped before 1 s
    const ChannelCount& real = i < rt.final.size() ? rt.final[i] : none;
    const double configured = ratios[static_cast<std::size_t>(channels[i])];
    t.add({std::to_string(channels[i]), std::to_string(pattern), in.locked ? "yes" : "no",
           configured == 0.0 ? "0" : format_ber(configured), format_ber(in.ber),
           format_count(real.errors), format_bits(real.bits), format_ber(real.ber)});
    summary.push_back({{"channel", channels[i]},
                       {"pattern", pattern},
                       {"locked", in.locked},
                       {"configured_ratio", configured},
                       {"instant_ber", json_number(in.ber)},
                       {"instant_bits", json_number(in.bits)},
                       {"real_time_errors", real.errors},
                       {"real_time_bits", json_number(real.bits)},
                       {"real_time_ber", json_number(real.ber)}});
  }
  report.doc["summary"] = summary;
  if (!report.text()) return;
  t.print(2);
  std::printf("  (configured: the error ratio the simulator was given; instant BER: the last\n"
              "  gate, %s bits; RT: the real-time run)\n",
              format_bits(kGates[std::size(kGates) - 1] * kBitsPerGate).c_str());
}

int run(const DemoOptions& o) {
  const int pattern = static_cast<int>(parse_integer(o.pattern, "--pattern", 0, 0xFFFF));
  // The library pauses where a real board needs time (80 ms for every status item it
  // stores in board memory, settling waits after clock changes). The simulator needs
  // none, so this process, which talks only to its own simulator, skips them and the
  // demo takes seconds instead of minutes. --real-pauses keeps them.
  if (!o.real_pauses) ::setenv("BERTKIT_NO_PAUSE", "1", 1);
  Report report(o.common.json);
  Progress progress;

  progress.show("starting the simulator ...");
  const std::vector<double> ratios = channel_ratios(o.sim);
  SimulatorOptions sim = o.sim;
  sim.error_ratio_texts.clear();
  for (std::size_t ch = 0; ch < ratios.size(); ++ch)
    sim.error_ratios.push_back({static_cast<int>(ch), ratios[ch]});
  // The demo's links carry 1.5 ps rms of random jitter unless --rj says otherwise: enough
  // for the bathtub's tails to span several phase steps, so the fit can resolve it.
  if (sim.signal.rj.empty()) sim.signal.rj.push_back(kDemoRjPs);
  Recorder record(o.store, "demo");
  auto server = start_local_simulator(sim);
  server->run_clock_in_real_time(true);
  progress.clear();
  const std::string address = server->address();
  report.doc["simulator"] = {{"address", address + ":6653"}, {"board_type", o.sim.board_type}};
  if (report.text())
    std::printf("bertkit demo: one session with a simulated instrument, started in this process\n"
                "on %s:6653 (board type %d). Every step goes through the library's C interface.\n",
                address.c_str(), o.sim.board_type);
  RealTimeRun rt;
  int verdict = kExitOk;
  StopScope stop;  // Ctrl-C ends the demo after the step under way, with a summary
  {
    Session session(address, o.common.timeout_s, progress);
    std::vector<int> all;
    for (int ch = 0; ch < session.addressable_channels(); ++ch) all.push_back(ch);
    record.begin(session, all, {{-1, "pattern", static_cast<double>(pattern), "", "command"}});
    const Identity id = read_identity(session, progress);
    report.doc["identity"] = identity_json(id);
    report.heading("1. Identity");
    if (report.text()) print_identity(id, 2);

    std::vector<int> channels;
    for (int ch = 0; ch < session.addressable_channels(); ++ch) channels.push_back(ch);
    set_up_channels(session, channels, pattern, progress);
    report.doc["pattern"] = pattern;
    int locked = 0;
    for (int ch : channels) locked += APIPRBSVerfication(session.index(), ch) != 0 ? 1 : 0;
    report.heading("2. Pattern " + std::to_string(pattern) +
                   " on every channel, transmitters and receivers on: " + std::to_string(locked) +
                   " of " + std::to_string(channels.size()) + " checkers locked");

    const auto instant = instant_step(session, channels, report, progress);
    for (const auto& gate : instant) note_unlocked(session, {gate});
    if (!stop_requested()) rt = real_time_step(session, channels, id.line_rates, o.seconds, report);
    if (!stop_requested()) demo_eye_step(session, channels.front(), report.text(), report.doc, progress);
    if (!stop_requested()) demo_bathtub_step(session, *server, channels.front(), report.text(), report.doc, progress);
    if (!stop_requested()) demo_rate_step(session, channels, report.text(), report.doc, progress);
    if (!stop_requested()) demo_settings_step(session, *server, channels.front(), report.text(), report.doc, progress);
    rt.interrupted = stop_requested();
    if (rt.interrupted) rt.interrupted_by = stop_reason();
    summary_step(channels, pattern, ratios, instant.back(), rt, report);
    verdict = session.verdict();
    const int code = !rt.failure.empty() ? kExitFailed : rt.interrupted ? kExitInterrupted : verdict;
    if (record.done(code) == kExitStore) verdict = kExitStore;
  }
  server->stop();
  if (report.text())
    std::printf("\nDisconnected; the simulator is stopped.\n");
  else
    print_json(report.doc);
  if (!rt.failure.empty()) operation_failed(rt.failure + " in the real-time run");
  if (rt.interrupted) {
    std::fflush(stdout);
    std::fprintf(stderr, "bertkit: demo interrupted by %s; the summary shows what was measured\n",
                 rt.interrupted_by.c_str());
    return kExitInterrupted;
  }
  return verdict;
}

}  // namespace

Command add_demo_command(CLI::App& app) {
  auto o = std::make_shared<DemoOptions>();
  auto* cmd = app.add_subcommand(
      "demo", "a short session against a simulator started in this process: identity, "
              "patterns, instant and real-time BER, an eye, a bathtub with its dual-Dirac fit, "
              "a line-rate change, output levels, summary (the simulated links carry 1.5 ps "
              "rms of random jitter unless --rj is given)");
  add_common_options(cmd, o->common, false);
  bertsim::add_options(cmd, o->sim, bertsim::OptionScope::InProcess);
  // The demo's own default, not the simulator's.
  if (auto* rj = cmd->get_option_no_throw("--rj"))
    rj->description("random jitter of every link (PS) or of one receiver's (CH=PS), ps rms (default " +
                    std::string(kDemoRjPs) + " in the demo); repeatable");
  cmd->add_option("--pattern", o->pattern, "pattern code set on every channel")->capture_default_str();
  cmd->add_option("--seconds", o->seconds, "length of the real-time run")
      ->capture_default_str()
      ->check(integer_range(1, 60));
  cmd->add_flag("--real-pauses", o->real_pauses,
                "keep the pauses a real board needs (slower; the simulator needs none)");
  add_store_options(cmd, o->store);
  return {cmd, [o] { return run(*o); }};
}

}  // namespace bkcli
