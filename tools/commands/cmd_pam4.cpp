// bertkit pam4: a channel's PAM4 level histogram and signal-to-noise ratio.
#include <algorithm>
#include <cstdio>
#include <cmath>
#include <memory>
#include <optional>

#include "bertkit/bertkit.h"
#include "commands/commands.h"
#include "errors.h"
#include "store/recorder.h"
#include "render/output.h"
#include "session.h"
#include "render/svg.h"

namespace bkcli {
namespace {

struct Pam4Options {
  CommonOptions common;
  int channel = 0;
  std::string svg, inner, outer;
  StoreOptions store;
};

constexpr int kBins = 160;

int run(const Pam4Options& o) {
  std::optional<int> inner, outer;
  if (!o.inner.empty()) inner = static_cast<int>(parse_integer(o.inner, "--inner-level", 0, 0xFFFF));
  if (!o.outer.empty()) outer = static_cast<int>(parse_integer(o.outer, "--outer-level", 0, 0xFFFF));
  Progress progress;
  Recorder record(o.store, "pam4");
  Session session(o.common.host, o.common.timeout_s, progress);
  session.check_channel(o.channel);
  record.begin(session, {o.channel});
  if (inner) require(APIInnerEyeLevel(session.index(), o.channel, *inner) == 1, "setting the PAM4 inner eye level");
  if (outer) require(APIOutterEyeLevel(session.index(), o.channel, *outer) == 1, "setting the PAM4 outer eye level");
  double levels[kBins], counts[kBins], snr = 0;
  require(APIGetPam4Histogram(session.index(), o.channel, levels, counts) == 1, "reading the PAM4 histogram");
  // A receiver that is not in PAM4 mode answers with something else than a histogram:
  // negative or non-finite counts, or none at all. That is no measurement.
  double sum = 0;
  bool sound = true;
  for (double c : counts) {
    sound = sound && std::isfinite(c) && c >= 0;
    sum += c;
  }
  if (!sound || !(sum > 0))
    throw Failure(kExitChannel, "channel " + std::to_string(o.channel) + " gave no PAM4 histogram (" +
                                    (sound ? "no samples" : "negative or non-numeric counts") +
                                    "): it is not in PAM4 mode; --inner-level L and --outer-level L set "
                                    "its PAM4 eye levels");
  require(APIGetPam4SignalToNoiseRatio(session.index(), o.channel, &snr) == 1, "reading the signal-to-noise ratio");
  // The peaks: bins higher than their neighbours, the four highest in level order.
  std::vector<int> peaks;
  for (int k = 0; k < kBins; ++k) {
    const double left = k > 0 ? counts[k - 1] : -1, right = k + 1 < kBins ? counts[k + 1] : -1;
    if (counts[k] > 0 && counts[k] >= left && counts[k] > right) peaks.push_back(k);
  }
  std::sort(peaks.begin(), peaks.end(), [&](int a, int b) { return counts[a] > counts[b]; });
  if (peaks.size() > 4) peaks.resize(4);
  std::sort(peaks.begin(), peaks.end());
  double total = 0;
  for (double c : counts) total += c;
  {
    store::Pam4Record stored{o.channel, snr, {levels, levels + kBins}, {counts, counts + kBins}, {}};
    for (int k : peaks) stored.peaks.push_back(levels[k]);
    record.pam4(stored);
  }

  if (!o.svg.empty()) {
    svg::LinePlot p;
    p.title = "PAM4 level histogram, channel " + std::to_string(o.channel);
    p.x_label = "level", p.y_label = "count";
    svg::Series s{"counts", {}, true, false, ""};
    for (int k = 0; k < kBins; ++k) s.points.push_back({levels[k], counts[k]});
    p.series.push_back(s);
    if (!svg::write_file(o.svg, svg::render(p))) operation_failed("cannot write " + o.svg);
  }
  if (o.common.json) {
    Json j = new_document("pam4");
    j["instrument"] = session.endpoint();
    j["channel"] = o.channel;
    j["snr_db"] = snr;
    Json bins = Json::array();
    for (int k = 0; k < kBins; ++k) bins.push_back({{"level", levels[k]}, {"count", counts[k]}});
    j["histogram"] = bins;
    Json pk = Json::array();
    for (int k : peaks) pk.push_back(levels[k]);
    j["peaks"] = pk;
    print_json(j);
    return record.done(kExitOk);
  }
  std::printf("PAM4 on channel %d of %s\n", o.channel, session.endpoint().c_str());
  Fields f{{"signal to noise", format_fixed(snr, 1) + " dB"},
           {"samples", format_count(static_cast<uint64_t>(total > 0 ? total : 0))}};
  std::string peak_text;
  for (int k : peaks) peak_text += (peak_text.empty() ? "" : ", ") + format_fixed(levels[k], 3);
  f.push_back({"level peaks", peak_text.empty() ? "none" : peak_text});
  if (!o.svg.empty()) f.push_back({"histogram", o.svg});
  print_fields(f, 2);
  return record.done(kExitOk);
}

}  // namespace

Command add_pam4_command(CLI::App& app) {
  auto o = std::make_shared<Pam4Options>();
  auto* cmd = app.add_subcommand("pam4", "a channel's PAM4 level histogram and signal-to-noise ratio");
  add_common_options(cmd, o->common, true);
  cmd->add_option("channel", o->channel, "channel to read")->required();
  cmd->add_option("--svg", o->svg, "write the histogram as a plot");
  cmd->add_option("--inner-level", o->inner, "first set the PAM4 inner eye level (0..65535; puts the channel in PAM4 mode)");
  cmd->add_option("--outer-level", o->outer, "first set the PAM4 outer eye level (0..65535)");
  add_store_options(cmd, o->store);
  cmd->footer(std::string("The histogram has 160 bins over the levels -5 .. 4.94 (1/16 apart).\n\n") +
              kExitCodeHelp);
  return {cmd, [o] { return run(*o); }};
}

}  // namespace bkcli
