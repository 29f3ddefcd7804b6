// bertkit ber: the instant (gated) BER, or a real-time run with live counts.
#include <cmath>
#include <memory>
#include <string>

#include "ber_run.h"
#include "commands.h"
#include "errors.h"

namespace bkcli {
namespace {

struct BerOptions {
  CommonOptions common;
  std::string channel = "all";
  std::string pattern;  // empty: leave the channels as they are
  std::string gate = "1000";
  int seconds = 0;  // 0: instant BER
};

Json counts_json(const std::vector<ChannelCount>& counts) {
  Json a = Json::array();
  for (const auto& c : counts) a.push_back(count_json(c));
  return a;
}

int run(const BerOptions& o) {
  // Both numbers are parsed before the session is opened, so a bad option is reported without
  // touching the instrument.
  const auto gate = static_cast<uint32_t>(parse_integer(o.gate, "--gate", 1, 0xFFFFFFFFLL));
  // 0 is a valid pattern code, so -1 stands for "not given".
  const int pattern = o.pattern.empty() ? -1 : static_cast<int>(parse_integer(o.pattern, "--pattern", 0, 0xFFFF));
  Progress progress;
  Session session(o.common.host, o.common.timeout_s, progress);
  // The order of this list matters below: counts are matched to channels by position, not by
  // channel number.
  const std::vector<int> channels = session.select_channels(o.channel);
  if (pattern >= 0) set_up_channels(session, channels, pattern, progress);

  Json j;
  j["instrument"] = session.endpoint();
  if (pattern >= 0) j["pattern"] = pattern;
  // The option accepts 1 to 86400 only, so 0 means that --seconds was not given.
  if (o.seconds == 0) {
    progress.show("counting ...");
    const auto counts = instant_ber(session, gate, channels);
    progress.clear();
    if (o.common.json) {
      j["mode"] = "instant";
      j["gate"] = gate;
      j["channels"] = counts_json(counts);
      print_json(j);
    } else {
      std::printf("instant BER, gate %u (gate x 25 000 bits)\n", gate);
      count_table(counts).print(2);
    }
    return 0;
  }

  const auto rates = stored_line_rates(session, progress);
  // No live view with --json, so that redrawn lines do not mix with the document.
  const bool live = !o.common.json && LiveBlock::available();
  const RealTimeRun run = real_time_ber(session, channels, rates, o.seconds, live);
  if (o.common.json) {
    j["mode"] = "real-time";
    // Rounded to whole milliseconds: 4.98765 becomes 4.988.
    j["seconds"] = std::round(run.seconds * 1000) / 1000;
    j["interrupted"] = run.interrupted;
    Json chans = Json::array();
    for (std::size_t i = 0; i < channels.size(); ++i) {
      // Without a single sample, final is empty and must not be indexed; the entry then holds the
      // channel number and an empty sample list.
      Json c = run.final.empty() ? Json{{"channel", channels[i]}} : count_json(run.final[i]);
      Json samples = Json::array();
      for (std::size_t k = 0; k < run.samples.size(); ++k) {
        // Samples are stored by second and then by channel, while the JSON groups them by channel,
        // so the indices swap here.
        Json sample = count_json(run.samples[k][i]);
        // The enclosing object already names the channel.
        sample.erase("channel");
        sample["second"] = k + 1;  // the last one of an interrupted run may come early
        samples.push_back(sample);
      }
      c["samples"] = samples;
      chans.push_back(c);
    }
    j["channels"] = chans;
    print_json(j);
    return 0;
  }
  // With the live view on, the last drawn block already shows the final counts, so the table would
  // only repeat them.
  if (!live && !run.final.empty()) {
    // A full run lasts a whole number of seconds, give or take the reading time; an interrupted
    // one needs the decimal.
    std::printf("real-time BER over %s s\n", format_fixed(run.seconds, run.interrupted ? 1 : 0).c_str());
    count_table(run.final).print(2);
  }
  if (run.interrupted) std::printf("stopped by Ctrl-C after %.1f s\n", run.seconds);
  return 0;
}

}  // namespace

Command add_ber_command(CLI::App& app) {
  // The parser writes into these fields after this function has returned, and the command reads
  // them later still. Shared ownership through the lambda's copy keeps them alive for both.
  auto o = std::make_shared<BerOptions>();
  auto* cmd = app.add_subcommand(
      "ber", "instant (gated) bit-error ratio, or a real-time run updated once a second");
  add_common_options(cmd, o->common, true);
  cmd->add_option("--channel", o->channel, "channel number, or all")->capture_default_str();
  cmd->add_option("--pattern", o->pattern,
                  "set this pattern code on the channels and switch their transmitter and "
                  "receiver on first");
  auto* gate = cmd->add_option("--gate", o->gate, "instant BER gate: G x 25000 bits")
                   ->capture_default_str();
  // The gate has no meaning in a real-time run, so giving both options is refused at parsing
  // instead of one being silently ignored.
  cmd->add_option("--seconds", o->seconds, "count in real time for S seconds instead")
      ->check(CLI::Range(1, 86400))
      ->excludes(gate);
  return {cmd, [o] { return run(*o); }};
}

}  // namespace bkcli
