// bertkit eye: scan a channel's eye, print its size, draw it.
#include <cstdio>
#include <memory>
#include <optional>

#include "run/ber_run.h"
#include "commands/commands.h"
#include "errors.h"
#include "store/recorder.h"
#include "run/eye_run.h"

namespace bkcli {
namespace {

struct EyeOptions {
  CommonOptions common;
  int channel = 0;
  bool parallel = false;
  double threshold = 1e-3;
  std::string svg, csv, mask, pattern;
  StoreOptions store;
};

int run(const EyeOptions& o) {
  const std::optional<MaskNumbers> mask =
      o.mask.empty() ? std::nullopt : std::optional<MaskNumbers>(read_mask_file(o.mask));
  const int pattern =
      o.pattern.empty() ? -1 : static_cast<int>(parse_integer(o.pattern, "--pattern", 0, 0xFFFF));
  Progress progress;
  Session session(o.common.host, o.common.timeout_s, progress);
  session.check_channel(o.channel);
  Recorder record(o.store, "eye", session, {o.channel},
                  {{-1, "threshold", o.threshold, "", "command"}});
  if (pattern >= 0) set_up_channels(session, {o.channel}, pattern, progress);
  const EyeScan e = scan_eye(session, o.channel, o.parallel, o.threshold, mask, progress);
  if (!o.svg.empty() && !svg::write_file(o.svg, svg::render(eye_heat_map(e, mask))))
    operation_failed("cannot write " + o.svg);
  if (!o.csv.empty() && !write_eye_csv(e, o.csv)) operation_failed("cannot write " + o.csv);
  if (o.common.json) {
    Json j = eye_json(e);
    j["instrument"] = session.endpoint();
    add_written_files(j, o.svg, o.csv);
    print_json(j);
  } else {
    std::printf("eye of channel %d on %s\n", o.channel, session.endpoint().c_str());
    print_eye(e, 2);
    print_written_files("heat map", o.svg, o.csv);
  }
  return record.done(kExitOk);
}

}  // namespace

Command add_eye_command(CLI::App& app) {
  auto o = std::make_shared<EyeOptions>();
  auto* cmd = app.add_subcommand("eye", "scan a channel's eye: its width and height, and a heat map");
  add_common_options(cmd, o->common, true);
  cmd->add_option("channel", o->channel, "channel to scan")->required();
  cmd->add_flag("--parallel", o->parallel, "scan column by column with the parallel scan (channels 0-3)");
  cmd->add_option("--threshold", o->threshold, "error ratio below which a point counts as open")
      ->check(CLI::Range(1e-12, 1.0))
      ->capture_default_str();
  cmd->add_option("--svg", o->svg, "write a heat map of log10(error ratio) over ps x mV");
  cmd->add_option("--csv", o->csv, "write every point: x_ps,y_mv,error_ratio");
  cmd->add_option("--mask", o->mask,
                  "a mask file of 13 numbers (ps, mV: left vertex x, inner left x, inner right x, "
                  "right vertex x, left break x, right break x, middle y, bottom y, top y, lower "
                  "limit y, upper limit y, lower break y, upper break y): drawn on the heat map, "
                  "its violations counted");
  cmd->add_option("--pattern", o->pattern,
                  "set this pattern code on the channel and switch its transmitter and receiver on first");
  add_store_options(cmd, o->store);
  cmd->footer(std::string(
      "The eye is scanned over 256 voltage offsets x 128 phase steps (64 on board types\n"
      "5816, 5853 and 5968). Its size is shown three ways: the opening where the error\n"
      "ratio stays below --threshold, the instrument's fast-diamond probe, and where the\n"
      "scan placed the BER sampling point (the vertical centre of the eye's contour: its\n"
      "grid cells of about 10 offset codes each keep their highest point, so it lies a few\n"
      "codes above the middle of the opening). A single-channel scan takes 256 exchanges\n"
      "(64 on the calibrated-step boards); the parallel scan one call per column.\n\n") + kExitCodeHelp);
  return {cmd, [o] { return run(*o); }};
}

}  // namespace bkcli
