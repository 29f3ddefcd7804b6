// bertkit pam4: a channel's PAM4 level histogram and signal-to-noise ratio.
#include <algorithm>
#include <cstdio>
#include <cmath>
#include <memory>
#include <optional>

#include "bertkit/bertkit.h"
#include "commands/channel_command.h"
#include "errors.h"
#include "store/recorder.h"
#include "render/output.h"
#include "session.h"
#include "render/svg.h"

namespace bkcli {
namespace {

// Reads one channel's PAM4 level histogram and signal-to-noise ratio and finds up to four peaks in
// the counts. run parses the eye levels, then passes run_channel_command a callback that does the
// work on an open session. The callback sets the requested levels before it reads the histogram,
// rejects data that cannot be a histogram, and stores the result if a recorder is active. It
// returns a ChannelReport whose JSON is already built and whose plot and text are closures to be
// called later.
struct Pam4Options {
  ChannelOptions channel;
  std::string inner, outer;
};

// Both histogram buffers have this size, and the library call is given no length, so the number
// must match the count of bins it writes.
constexpr int kBins = 160;

int run(const Pam4Options& o) {
  // An unset optional leaves the channel's level alone. A plain number could not say that with 0,
  // which is a level the option accepts.
  std::optional<int> inner, outer;
  if (!o.inner.empty()) inner = static_cast<int>(parse_integer(o.inner, "--inner-level", 0, 0xFFFF));
  if (!o.outer.empty()) outer = static_cast<int>(parse_integer(o.outer, "--outer-level", 0, 0xFFFF));
  const int ch = o.channel.channel;
  const std::string svg_path = o.channel.svg;
  return run_channel_command("pam4", o.channel, {}, [&](const Session& session, Progress&) {
    if (inner) require(APIInnerEyeLevel(session.index(), ch, *inner) == 1, "setting the PAM4 inner eye level");
    if (outer) require(APIOutterEyeLevel(session.index(), ch, *outer) == 1, "setting the PAM4 outer eye level");
    std::vector<double> levels(kBins), counts(kBins);
    double snr = 0;
    require(APIGetPam4Histogram(session.index(), ch, levels.data(), counts.data()) == 1, "reading the PAM4 histogram");
    // A receiver that is not in PAM4 mode answers with something else than a histogram:
    // negative or non-finite counts, or none at all. That is no measurement.
    double sum = 0;
    bool sound = true;
    for (double c : counts) {
      // sound stays false once a single count fails, whatever follows it.
      sound = sound && std::isfinite(c) && c >= 0;
      sum += c;
    }
    // Written as !(sum > 0) rather than sum <= 0, so a sum that is not a number is rejected too.
    if (!sound || !(sum > 0))
      throw Failure(kExitChannel, "channel " + std::to_string(ch) + " gave no PAM4 histogram (" +
                                      (sound ? "no samples" : "negative or non-numeric counts") +
                                      "): it is not in PAM4 mode; --inner-level L and --outer-level L set "
                                      "its PAM4 eye levels");
    require(APIGetPam4SignalToNoiseRatio(session.index(), ch, &snr) == 1, "reading the signal-to-noise ratio");
    // The peaks: bins higher than their neighbours, the four highest in level order.
    std::vector<int> peaks;
    for (int k = 0; k < kBins; ++k) {
      const auto at = static_cast<std::size_t>(k);
      // Beyond either end the neighbour counts as -1, lower than any accepted count, so the first
      // and last bins can be peaks as well.
      const double left = k > 0 ? counts[at - 1] : -1, right = k + 1 < kBins ? counts[at + 1] : -1;
      // Comparing with >= on the left and > on the right makes a flat top yield one peak, its
      // rightmost bin: counts 3, 7, 7, 2 report only the second 7. Empty bins are left out.
      if (counts[at] > 0 && counts[at] >= left && counts[at] > right) peaks.push_back(k);
    }
    auto count = [&](int k) { return counts[static_cast<std::size_t>(k)]; };
    auto level = [&](int k) { return levels[static_cast<std::size_t>(k)]; };
    // Two sorts are needed: by count to keep the four highest, then by bin index to return to
    // level order. Peaks at bins 20, 60, 100, 140 and 150 with counts 6, 9, 7, 8 and 1 lose bin
    // 150 and end as 20, 60, 100, 140.
    std::sort(peaks.begin(), peaks.end(), [&](int a, int b) { return count(a) > count(b); });
    if (peaks.size() > 4) peaks.resize(4);
    std::sort(peaks.begin(), peaks.end());
    {
      store::Pam4Record stored{ch, snr, levels, counts, {}};
      // peaks holds bin indices; the record, the JSON and the text get the levels those bins stand
      // for.
      for (int k : peaks) stored.peaks.push_back(level(k));
      // Without an active recorder the pointer is null and the histogram is only reported.
      if (Recorder* r = Recorder::current()) r->pam4(stored);
    }

    ChannelReport report;
    // The closures capture by copy because they can run after this callback has returned, when
    // levels, counts and the other locals no longer exist.
    report.svg = [=] {
      svg::LinePlot p;
      p.title = "PAM4 level histogram, channel " + std::to_string(ch);
      p.x_label = "level", p.y_label = "count";
      svg::Series s{"counts", {}, true, false, ""};
      for (std::size_t k = 0; k < levels.size(); ++k) s.points.push_back({levels[k], counts[k]});
      p.series.push_back(s);
      return svg::render(p);
    };
    report.json["channel"] = ch;
    report.json["snr_db"] = snr;
    Json bins = Json::array();
    for (std::size_t k = 0; k < levels.size(); ++k) bins.push_back({{"level", levels[k]}, {"count", counts[k]}});
    report.json["histogram"] = bins;
    Json pk = Json::array();
    for (int k : peaks) pk.push_back(level(k));
    report.json["peaks"] = pk;
    report.json_files = false;
    report.files_label.clear();  // the report names the histogram's file itself
    std::string peak_text;
    for (int k : peaks) peak_text += (peak_text.empty() ? "" : ", ") + format_fixed(level(k), 3);
    report.text = [=](const std::string& endpoint) {
      std::printf("PAM4 on channel %d of %s\n", ch, endpoint.c_str());
      Fields f{{"signal to noise", format_fixed(snr, 1) + " dB"},
               {"samples", format_count(static_cast<uint64_t>(sum > 0 ? sum : 0))}};
      f.push_back({"level peaks", peak_text.empty() ? "none" : peak_text});
      if (!svg_path.empty()) f.push_back({"histogram", svg_path});
      print_fields(f, 2);
    };
    return report;
  });
}

}  // namespace

Command add_pam4_command(CLI::App& app) {
  auto o = std::make_shared<Pam4Options>();
  auto* cmd = add_channel_command(app, "pam4", "a channel's PAM4 level histogram and signal-to-noise ratio",
                                  o->channel, "channel to read");
  cmd->add_option("--inner-level", o->inner, "first set the PAM4 inner eye level (0..65535; puts the channel in PAM4 mode)");
  cmd->add_option("--outer-level", o->outer, "first set the PAM4 outer eye level (0..65535)");
  add_channel_outputs(cmd, o->channel, "write the histogram as a plot", "", false);
  // The top level follows from the bin count: the last of 160 bins lies at -5 + 159/16 = 4.9375,
  // shown as 4.94.
  cmd->footer(std::string("The histogram has 160 bins over the levels -5 .. 4.94 (1/16 apart).\n\n") +
              kExitCodeHelp);
  return {cmd, [o] { return run(*o); }};
}

}  // namespace bkcli
