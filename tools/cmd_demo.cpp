// bertkit demo: a whole session against a simulator started in this process.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "ber_run.h"
#include "bertkit/bertkit.h"
#include "commands.h"
#include "errors.h"
#include "identity.h"
#include "simulator.h"

namespace bkcli {
namespace {

// Gates of the instant BER: 2.5e6, 2.5e8 and 2.5e10 bits.
constexpr uint32_t kGates[] = {100, 10000, 1000000};
// The simulated channels' error ratios unless --error-ratio says otherwise, repeating.
constexpr double kDefaultRatios[] = {0.0, 1e-9, 1e-7, 1e-5};

struct DemoOptions {
  CommonOptions common;
  SimulatorOptions sim;
  std::string pattern = "3";
  int seconds = 5;
  bool real_pauses = false;
};

// Flushed so that the heading is visible before the slow step it announces, even when the output
// is a pipe.
void heading(bool text, const std::string& line) {
  if (text) std::printf("\n%s\n", line.c_str());
  std::fflush(stdout);
}

// An exact zero is a configured setting here and not a measured result, so it is printed as a bare
// 0.
std::string ratio_text(double r) { return r == 0.0 ? "0" : format_ber(r); }

int run(const DemoOptions& o) {
  const int pattern = static_cast<int>(parse_integer(o.pattern, "--pattern", 0, 0xFFFF));
  // The library pauses where a real board needs time (80 ms for every status item it
  // stores in board memory, settling waits after clock changes). The simulator needs
  // none, so this process, which talks only to its own simulator, skips them and the
  // demo takes seconds instead of minutes. --real-pauses keeps them.
  if (!o.real_pauses) ::setenv("BERTKIT_NO_PAUSE", "1", 1);
  const bool text = !o.common.json;
  Progress progress;

  progress.show("starting the simulator ...");
  const int board_channels = board_kind(o.sim.board_type).channels;
  std::vector<double> ratios;
  // The defaults repeat every four channels: channel 5 takes entry 5 % 4 = 1, which is 1e-9.
  for (int ch = 0; ch < board_channels; ++ch)
    ratios.push_back(kDefaultRatios[static_cast<std::size_t>(ch) % std::size(kDefaultRatios)]);
  // Overrides apply in the order given, so a later one wins. A negative channel number stands for
  // all channels: a general ratio followed by one for channel 2 changes only channel 2 the second
  // time.
  for (const auto& r : parse_error_ratios(o.sim)) {
    if (r.channel >= board_channels)
      usage_error("channel " + std::to_string(r.channel) + " does not exist on a " +
                  std::to_string(board_channels) + "-channel board");
    for (int ch = 0; ch < board_channels; ++ch)
      if (r.channel < 0 || r.channel == ch) ratios[static_cast<std::size_t>(ch)] = r.ratio;
  }
  // Works on a copy whose texts are cleared, because they have already been merged into ratios.
  // The simulator then gets one explicit ratio per channel, the same values the summary shows as
  // configured.
  SimulatorOptions sim = o.sim;
  sim.error_ratio_texts.clear();
  for (int ch = 0; ch < board_channels; ++ch)
    sim.error_ratios.push_back({ch, ratios[static_cast<std::size_t>(ch)]});
  auto server = start_local_simulator(sim);
  server->run_clock_in_real_time(true);
  progress.clear();

  Json doc;
  doc["simulator"] = {{"address", server->address() + ":6653"}, {"board_type", o.sim.board_type}};
  if (text)
    std::printf("bertkit demo: one session with a simulated instrument, started in this process\n"
                "on %s:6653 (board type %d). Every step goes through the library's C interface.\n",
                server->address().c_str(), o.sim.board_type);
  {
    // The session lives in this inner block so that it is destroyed before server->stop() runs;
    // the simulator has to outlast its client.
    Session session(server->address(), o.common.timeout_s, progress);
    const unsigned char ix = session.index();
    const Identity id = read_identity(session, progress);
    // The document is filled in text mode too, but printed only at the end and only with --json.
    doc["identity"] = identity_json(id);
    heading(text, "1. Identity");
    if (text) print_identity(id, 2);

    std::vector<int> channels;
    for (int ch = 0; ch < session.addressable_channels(); ++ch) channels.push_back(ch);
    set_up_channels(session, channels, pattern, progress);
    doc["pattern"] = pattern;
    int locked = 0;
    // Counted right after the set-up. The summary's locked column comes from the last instant
    // count instead, so the two can differ.
    for (int ch : channels) locked += APIPRBSVerfication(ix, ch) != 0 ? 1 : 0;
    heading(text, "2. Pattern " + std::to_string(pattern) + " on every channel, transmitters and receivers on: " +
                      std::to_string(locked) + " of " + std::to_string(channels.size()) +
                      " checkers locked");

    heading(text, "3. Instant BER at three gates (gate x 25 000 bits)");
    // Indexed by gate first and then by position in channels; the table below turns this round to
    // get one row per channel.
    std::vector<std::vector<ChannelCount>> instant;
    Json instant_json = Json::array();
    for (uint32_t gate : kGates) {
      progress.show("instant BER, gate " + format_count(gate) + " ...");
      instant.push_back(instant_ber(session, gate, channels));
      Json g{{"gate", gate}, {"channels", Json::array()}};
      for (const auto& c : instant.back()) g["channels"].push_back(count_json(c));
      instant_json.push_back(g);
    }
    progress.clear();
    doc["instant"] = instant_json;
    if (text) {
      std::vector<std::string> header{"channel"};
      // The factor is a double on purpose: 1000000 x 25000 = 2.5e10 does not fit in 32 bits.
      for (uint32_t gate : kGates) header.push_back(format_bits(gate * 25000.0) + " bits");
      Table t(header);
      for (std::size_t i = 0; i < channels.size(); ++i) {
        std::vector<std::string> row{std::to_string(channels[i])};
        for (const auto& g : instant) row.push_back(format_ber(g[i].ber));
        t.add(row);
      }
      t.print(2);
    }

    heading(text, "4. Real-time BER for " + std::to_string(o.seconds) + " s");
    // Reuses the rates read with the identity instead of asking the board again. real_time_ber
    // indexes them by channel number, so they must cover every channel in the list.
    const auto rates = id.line_rates;
    const bool live = text && LiveBlock::available();
    const RealTimeRun rt = real_time_ber(session, channels, rates, o.seconds, live);
    // The live view has already left the final counts on the screen, so the table is for output
    // without one.
    if (text && !live && !rt.final.empty()) count_table(rt.final).print(2);
    Json rt_json{{"seconds", std::round(rt.seconds * 1000) / 1000}, {"interrupted", rt.interrupted}, {"channels", Json::array()}};
    for (const auto& c : rt.final) rt_json["channels"].push_back(count_json(c));
    doc["real_time"] = rt_json;

    heading(text, "Summary");
    Table t({"channel", "pattern", "locked", "configured", "instant BER", "RT errors", "RT bits",
             "RT BER"});
    Json summary = Json::array();
    for (std::size_t i = 0; i < channels.size(); ++i) {
      // The last gate is the longest and resolves the smallest ratios: at 1e-9 its 2.5e10 bits
      // should hold about 25 errors, while the first gate's 2.5e6 bits would nearly always show
      // none.
      const ChannelCount& in = instant.back()[i];
      // If the real-time run gave no sample, the row still appears, with zero counts and a NaN
      // ratio. The initialiser is positional, so it depends on the field order of ChannelCount.
      const ChannelCount rt_c = i < rt.final.size() ? rt.final[i] : ChannelCount{channels[i], in.locked, 0, 0.0, NAN};
      // ratios is indexed by channel number, unlike the count lists, which go by position.
      const double configured = ratios[static_cast<std::size_t>(channels[i])];
      t.add({std::to_string(channels[i]), std::to_string(pattern), in.locked ? "yes" : "no",
             ratio_text(configured), format_ber(in.ber), format_count(rt_c.errors),
             format_bits(rt_c.bits), format_ber(rt_c.ber)});
      summary.push_back({{"channel", channels[i]},
                         {"pattern", pattern},
                         {"locked", in.locked},
                         {"configured_ratio", configured},
                         {"instant_ber", json_number(in.ber)},
                         {"instant_bits", json_number(in.bits)},
                         {"real_time_errors", rt_c.errors},
                         {"real_time_bits", json_number(rt_c.bits)},
                         {"real_time_ber", json_number(rt_c.ber)}});
    }
    doc["summary"] = summary;
    if (text) t.print(2);
  }
  // Reached only after the block above has closed the session, which is what the closing text
  // tells the user.
  server->stop();
  if (text)
    std::printf("  (configured: the error ratio the simulator was given; instant BER: the last\n"
                "  gate, %s bits; RT: the real-time run)\n\n"
                "Disconnected; the simulator is stopped.\n",
                format_bits(kGates[std::size(kGates) - 1] * 25000.0).c_str());
  else
    print_json(doc);
  return 0;
}

}  // namespace

Command add_demo_command(CLI::App& app) {
  // Held by shared_ptr because the parser fills the fields, and the returned lambda reads them,
  // after this function has ended.
  auto o = std::make_shared<DemoOptions>();
  auto* cmd = app.add_subcommand(
      "demo", "a short session against a simulator started in this process: identity, "
              "patterns, instant and real-time BER, summary");
  add_common_options(cmd, o->common, false);
  add_simulator_options(cmd, o->sim, false);
  cmd->add_option("--pattern", o->pattern, "pattern code set on every channel")->capture_default_str();
  // Limited to a minute, and never 0, so the demo always includes a real-time part.
  cmd->add_option("--seconds", o->seconds, "length of the real-time run")
      ->capture_default_str()
      ->check(CLI::Range(1, 60));
  cmd->add_flag("--real-pauses", o->real_pauses,
                "keep the pauses a real board needs (slower; the simulator needs none)");
  return {cmd, [o] { return run(*o); }};
}

}  // namespace bkcli
