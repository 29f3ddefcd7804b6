// bertkit ber: the instant (gated) BER, or a real-time run with live counts.
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "run/ber_run.h"
#include "commands/commands.h"
#include "errors.h"
#include "store/recorder.h"

namespace bkcli {
namespace {

struct BerOptions {
  CommonOptions common;
  std::string channel = "all";
  std::string pattern;  // empty: leave the channels as they are
  std::string gate = "1000";
  int seconds = 0;  // 0: instant BER
  double interval = 0.0;  // 0: no stream of readings
  bool csv = false;
  StoreOptions store;
};

Json counts_json(const std::vector<ChannelCount>& counts) {
  Json a = Json::array();
  for (const auto& c : counts) a.push_back(count_json(c));
  return a;
}

// Did everything printed so far reach stdout?
bool output_ok() { return std::fflush(stdout) == 0 && std::ferror(stdout) == 0; }

std::string csv_row(double seconds, const ChannelCount& c) {
  char line[160];
  std::snprintf(line, sizeof line, "%.3f,%d,%s,%llu,%.0f,%s", seconds, c.channel,
                c.locked ? "yes" : "no", static_cast<unsigned long long>(c.errors), c.bits,
                std::isnan(c.ber) ? "" : format_exact(c.ber).c_str());
  return line;
}
constexpr const char* kCsvHeader = "seconds,channel,locked,errors,bits,ber";

// One line per channel and reading as the run goes: text, CSV or (--json) one JSON
// object per reading.
std::function<bool(double, const std::vector<ChannelCount>&)> stream_for(const BerOptions& o) {
  auto first = std::make_shared<bool>(true);
  return [&o, first](double seconds, const std::vector<ChannelCount>& reading) {
    if (o.common.json) {
      Json j{{"seconds", std::round(seconds * 1000) / 1000}, {"channels", counts_json(reading)}};
      std::printf("%s\n", j.dump().c_str());
    } else if (o.csv) {
      if (*first) std::printf("%s\n", kCsvHeader);
      for (const auto& c : reading) std::printf("%s\n", csv_row(seconds, c).c_str());
    } else {
      Table t({"seconds", "channel", "locked", "errors", "bits", "BER"});
      for (const auto& c : reading)
        t.add({format_fixed(seconds, 2), std::to_string(c.channel), c.locked ? "yes" : "no",
               format_count(c.errors), format_bits(c.bits), format_ber(c.ber)});
      auto lines = t.lines();
      // The header once; the columns keep the widths of the first reading's rows.
      for (std::size_t k = *first ? 0 : 1; k < lines.size(); ++k) std::printf("  %s\n", lines[k].c_str());
    }
    *first = false;
    return output_ok();
  };
}

int instant(const BerOptions& o, const Session& session, const std::vector<int>& channels,
            uint32_t gate, Json j, Progress& progress) {
  progress.show("counting ...");
  const auto counts = instant_ber(session, gate, channels);
  progress.clear();
  note_unlocked(session, {counts}, o.pattern.empty());
  if (o.common.json) {
    j["mode"] = "instant";
    j["gate"] = gate;
    j["channels"] = counts_json(counts);
    print_json(j);
  } else if (o.csv) {
    std::printf("%s\n", kCsvHeader);
    for (const auto& c : counts) std::printf("%s\n", csv_row(0.0, c).c_str());
  } else {
    std::printf("instant BER, gate %u (gate x 25 000 bits)\n", gate);
    count_table(counts).print(2);
  }
  return session.verdict();
}

// What the run was asked to do, for the record.
std::vector<store::Setting> given_settings(const BerOptions& o, uint32_t gate, int pattern) {
  std::vector<store::Setting> s;
  if (pattern >= 0) s.push_back({-1, "pattern", static_cast<double>(pattern), "", "command"});
  if (o.seconds == 0) s.push_back({-1, "gate", static_cast<double>(gate), "", "command"});
  if (o.seconds > 0) s.push_back({-1, "seconds", static_cast<double>(o.seconds), "", "command"});
  if (o.interval > 0) s.push_back({-1, "interval_s", o.interval, "", "command"});
  return s;
}

int run(const BerOptions& o) {
  const auto gate = static_cast<uint32_t>(parse_integer(o.gate, "--gate", 1, 0xFFFFFFFFLL));
  const int pattern = o.pattern.empty() ? -1 : static_cast<int>(parse_integer(o.pattern, "--pattern", 0, 0xFFFF));
  if (o.interval > 0 && o.seconds == 0) usage_error("--interval needs --seconds");
  if (o.csv && o.common.json) usage_error("--csv and --json exclude each other");
  Progress progress;
  Session session(o.common.host, o.common.timeout_s, progress);
  const std::vector<int> channels = session.select_channels(o.channel);
  Recorder record(o.store, "ber", session, channels, given_settings(o, gate, pattern));
  if (pattern >= 0) set_up_channels(session, channels, pattern, progress);

  Json j;
  j["instrument"] = session.endpoint();
  if (pattern >= 0) j["pattern"] = pattern;
  if (o.seconds == 0) return record.done(instant(o, session, channels, gate, j, progress));

  const auto rates = stored_line_rates(session, progress);
  RealTimeView view;
  view.seconds = o.seconds;
  view.interval = o.interval > 0 ? o.interval : 1.0;
  const bool streaming = o.interval > 0;
  view.live = !streaming && !o.common.json && !o.csv && LiveBlock::available();
  if (streaming) view.on_reading = stream_for(o);
  const RealTimeRun run = real_time_ber(session, channels, rates, view);
  note_unlocked(session, run.samples, o.pattern.empty());

  if (!streaming && o.common.json) {
    j["mode"] = "real-time";
    j["seconds"] = std::round(run.seconds * 1000) / 1000;
    j["interrupted"] = run.interrupted;
    j["failure"] = run.failure.empty() ? Json(nullptr) : Json(run.failure);
    Json chans = Json::array();
    for (std::size_t i = 0; i < channels.size(); ++i) {
      Json c = run.final.empty() ? Json{{"channel", channels[i]}} : count_json(run.final[i]);
      Json samples = Json::array();
      for (std::size_t k = 0; k < run.samples.size(); ++k) {
        Json sample = count_json(run.samples[k][i]);
        sample.erase("channel");
        sample["second"] = k + 1;  // the last one of an interrupted run may come early
        sample["seconds"] = std::round(run.sample_seconds[k] * 1000) / 1000;
        samples.push_back(sample);
      }
      c["samples"] = samples;
      chans.push_back(c);
    }
    j["channels"] = chans;
    print_json(j);
  } else if (!streaming && o.csv) {
    std::printf("%s\n", kCsvHeader);
    for (const auto& c : run.final) std::printf("%s\n", csv_row(run.seconds, c).c_str());
  } else if (!streaming && !view.live && !run.final.empty()) {
    std::printf("real-time BER over %s s\n", format_fixed(run.seconds, run.interrupted ? 1 : 0).c_str());
    count_table(run.final).print(2);
  }
  if (!run.failure.empty()) {
    const std::string kept = run.samples.empty()
                                 ? "nothing was measured"
                                 : "the counts shown are the last reading, at " +
                                       format_fixed(run.sample_seconds.back(), 1) + " s";
    operation_failed(run.failure + "; " + kept);
  }
  if (run.interrupted) {
    std::fflush(stdout);
    std::fprintf(stderr, "bertkit: interrupted by %s after %.1f s; the counters are stopped\n",
                 run.interrupted_by.c_str(), run.seconds);
    return record.done(kExitInterrupted);
  }
  return record.done(session.verdict());
}

}  // namespace

Command add_ber_command(CLI::App& app) {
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
  cmd->add_option("--seconds", o->seconds, "count in real time for S seconds instead")
      ->check(CLI::Range(1, 86400))
      ->excludes(gate);
  cmd->add_option("--interval", o->interval,
                  "with --seconds: print a reading every S seconds as it is taken (text, "
                  "--csv rows or --json lines), also into a pipe or a file")
      ->check(CLI::Range(0.2, 86400.0));
  cmd->add_flag("--csv", o->csv, "print comma-separated rows instead of a table");
  add_store_options(cmd, o->store);
  cmd->footer(std::string(
      "A channel that is not locked to its pattern has no BER (shown as \u2014, null in JSON)\n"
      "and makes the exit code 5. Ctrl-C or SIGTERM ends a real-time run at once with a\n"
      "last reading, stops the counters and exits with 130.\n\n"
      "Where the time goes: connecting reads the board type and every channel's stored\n"
      "line rate; --pattern stores six settings per channel in the board's memory (pattern,\n"
      "two option words, polarity, transmitter and receiver on) and the board takes 80 ms\n"
      "for each: about 0.5 s per channel; the instant BER counts gate x 25000 bits at the\n"
      "line rate (gate 1000: 2.4 ms at 10.3125 Gbit/s) and then reads the counters (a few\n"
      "exchanges per channel, well under 1 ms each on a local network); a real-time run\n"
      "takes --seconds.\n\n") + kExitCodeHelp);
  return {cmd, [o] { return run(*o); }};
}

}  // namespace bkcli
