// bertkit eye: scan a channel's eye, print its size, draw it.
#include <cstdio>
#include <memory>
#include <optional>

#include "run/ber_run.h"
#include "commands/commands.h"
#include "errors.h"
#include "store/recorder.h"
#include "run/eye_run.h"
#include "bertkit/bertkit_ext.h"

namespace bkcli {
namespace {

struct EyeOptions {
  CommonOptions common;
  int channel = 0;
  bool parallel = false;
  bool place = false;
  double threshold = 1e-3;
  std::string svg, csv, mask, pattern;
  StoreOptions store;
};

// The eye's true centre from Q-scale fits of bathtubs across it (bertkit_eye_centre_analysis).
struct Centre {
  bool ok = false;
  bertkit_eye_centre c{};
  bertkit_eye_contour contours[4]{};
};

Json centre_json(const Centre& k) {
  if (!k.ok) return Json{{"found", false}, {"reason", k.c.reason}};
  Json j{{"found", true},
         {"phase_code", k.c.phase_code},
         {"offset_code", k.c.offset_code},
         {"phase_ps", json_number(k.c.phase_ps)},
         {"offset_mv", json_number(k.c.offset_mv)},
         {"ber", k.c.ber},
         {"width_ps", json_number(k.c.width_ps)},
         {"height_mv", json_number(k.c.height_mv)},
         {"placed", k.c.placed != 0}};
  Json contours = Json::array();
  for (const bertkit_eye_contour& c : k.contours) {
    Json pts = Json::array();
    for (int i = 0; i < c.points; ++i)
      pts.push_back({{"x_ps", json_number(c.x_ps[i])}, {"y_mv", json_number(c.y_mv[i])},
                     {"extrapolated", c.extrapolated[i] != 0}});
    contours.push_back({{"ber", c.ber}, {"points", pts}});
  }
  j["contours"] = contours;
  return j;
}

std::string* nullptr_reason() {
  static std::string ignored;
  return &ignored;
}

int run(const EyeOptions& o) {
  const std::optional<MaskNumbers> mask =
      o.mask.empty() ? std::nullopt : std::optional<MaskNumbers>(read_mask_file(o.mask));
  const int pattern =
      o.pattern.empty() ? -1 : static_cast<int>(parse_integer(o.pattern, "--pattern", 0, 0xFFFF));
  Progress progress;
  Recorder record(o.store, "eye");
  Session session(o.common.host, o.common.timeout_s, progress);
  session.check_channel(o.channel);
  record.begin(session, {o.channel}, {{-1, "threshold", o.threshold, "", "command"}});
  if (pattern >= 0) set_up_channels(session, {o.channel}, pattern, progress);
  // The scan's own placement is always undone; --place then moves the sampling point to the
  // true centre that the bathtubs across the eye find.
  const EyeScan e = scan_eye(session, o.channel, o.parallel, o.threshold, mask, progress, false);
  Centre centre;
  if (!o.parallel && e.opening_valid) {
    progress.show("finding the centre of the eye of channel " + std::to_string(o.channel) + " ...");
    centre.ok = bertkit_eye_centre_analysis(session.index(), o.channel, nullptr, 0, nullptr, 0,
                                            1e-12, o.place ? 1 : 0, &centre.c, centre.contours) == 1;
    progress.clear();
  }
  if (o.place && !centre.ok)
    session.channel_failed(o.channel, std::string("its centre was not found, so the sampling point "
                                                  "was not placed: ") + centre.c.reason);
  if (!e.opening_valid) session.channel_failed(o.channel, e.opening_note);
  if (!o.svg.empty() && !svg::write_file(o.svg, svg::render(eye_heat_map(e, mask))))
    operation_failed("cannot write " + o.svg);
  if (!o.csv.empty() && !write_eye_csv(e, o.csv)) operation_failed("cannot write " + o.csv);
  if (o.common.json) {
    Json j = new_document("eye");
    j["instrument"] = session.endpoint();
    const Json body = eye_json(e);
    for (const auto& [k, v] : body.items()) j[k] = v;
    if (!o.parallel) j["true_centre"] = centre_json(centre);
    add_written_files(j, o.svg, o.csv);
    print_json(j);
  } else {
    std::printf("eye of channel %d on %s\n", o.channel, session.endpoint().c_str());
    print_eye(e, 2);
    if (centre.ok)
      std::printf("  true centre       phase code %d, offset code %d (%.2f ps, %.1f mV): %.2f ps "
                  "wide, %.1f mV high at %.0e%s\n",
                  centre.c.phase_code, centre.c.offset_code, centre.c.phase_ps, centre.c.offset_mv,
                  centre.c.width_ps, centre.c.height_mv, centre.c.ber,
                  centre.c.placed ? "; the sampling point is there now" : "");
    else if (!o.parallel && e.opening_valid)
      std::printf("  true centre       not found: %s\n", centre.c.reason);
    print_written_files("heat map", o.svg, o.csv);
  }
  if (e.mask_given) {
    std::string why;
    const std::string verdict = mask_verdict(e, &why);
    if (verdict == "fail") {
      std::fflush(stdout);
      std::fprintf(stderr, "bertkit: fail, %lld points inside the mask have an error ratio above %.1e\n",
                   e.mask_violations, e.threshold);
      session.verdict();  // also names a channel without an opening
      if (Recorder* r = Recorder::current()) {
        store::Verdict v;
        v.channel = o.channel, v.quantity = "mask", v.limit = 0, v.measured = static_cast<double>(e.mask_violations);
        v.pass = false, v.note = "points inside the mask above the threshold";
        r->verdict(v);
      }
      return record.done(kExitFail);
    }
    if (verdict.empty()) session.channel_failed(o.channel, "no mask verdict: " + why);
  }
  if (e.mask_given && mask_verdict(e, nullptr_reason()) == "pass")
    if (Recorder* r = Recorder::current()) {
      store::Verdict v;
      v.channel = o.channel, v.quantity = "mask", v.measured = 0, v.pass = true;
      r->verdict(v);
    }
  return record.done(session.verdict());
}

}  // namespace

Command add_eye_command(CLI::App& app) {
  auto o = std::make_shared<EyeOptions>();
  auto* cmd = app.add_subcommand("eye", "scan a channel's eye: its width and height, and a heat map");
  add_common_options(cmd, o->common, true);
  cmd->add_option("channel", o->channel, "channel to scan")->required();
  cmd->add_flag("--parallel", o->parallel, "scan column by column with the parallel scan (channels 0-3)");
  cmd->add_flag("--place", o->place,
                "move the sampling point to the eye's true centre (the point of largest margin, "
                "from Q-scale fits of bathtubs across the eye); without it the point the channel "
                "had is put back");
  cmd->add_option("--threshold", o->threshold, "error ratio below which a point counts as open")
      ->check(finite_range(1e-12, 1.0))
      ->capture_default_str();
  cmd->add_option("--svg", o->svg, "write a heat map of log10(error ratio) over ps x mV");
  cmd->add_option("--csv", o->csv, "write every point: x_ps,y_mv,error_ratio");
  cmd->add_option("--mask", o->mask,
                  "a mask file of 13 numbers (ps, mV: left vertex x, inner left x, inner right x, "
                  "right vertex x, left break x, right break x, middle y, bottom y, top y, lower "
                  "limit y, upper limit y, lower break y, upper break y), in the scan's ps and mV: "
                  "drawn on the heat map; a point inside its polygon with an error ratio above "
                  "--threshold is a violation; none: pass (exit 0), any: fail (exit 7)");
  cmd->add_option("--pattern", o->pattern,
                  "set this pattern code on the channel and switch its transmitter and receiver on first");
  add_store_options(cmd, o->store);
  cmd->footer(std::string(
      "The eye is scanned over 256 voltage offsets x 128 phase steps (64 on board types\n"
      "5816, 5853 and 5968). Its size is shown three ways: the opening where the error\n"
      "ratio stays below --threshold, the instrument's fast-diamond probe, and where the\n"
      "scan placed the BER sampling point (the vertical centre of the eye's contour: its\n"
      "grid cells of about 10 offset codes each keep their highest point, so it lies a few\n"
      "codes above the middle of the opening); that point is always put back. The true\n"
      "centre then comes from 7 horizontal bathtubs at offsets and 7 vertical ones at phases\n"
      "across the opening, each fitted in Q-scale: the point of largest margin at 1e-12 (or\n"
      "just above an error floor), with the contours at 1e-6, 1e-9, 1e-12 and 1e-15 in\n"
      "--json (extrapolated points marked); --place moves the sampling point there.\n"
      "The picture's axes are around the eye's centre (the opening's middle).\n"
      "A threshold below the scan's floor (one error of a point: 4e-5 or 1e-4 on most\n"
      "boards) measures nothing: the opening is not measured, exit 5. A single-channel scan takes 256 exchanges\n"
      "(64 on the calibrated-step boards); the parallel scan one call per column.\n\n") + kExitCodeHelp);
  return {cmd, [o] { return run(*o); }};
}

}  // namespace bkcli
