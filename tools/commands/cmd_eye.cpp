// bertkit eye: scan a channel's eye, print its size, draw it.
#include <cstdio>
#include <memory>
#include <optional>

#include "run/ber_run.h"
#include "commands/channel_command.h"
#include "errors.h"
#include "store/recorder.h"
#include "run/eye_run.h"
#include "bertkit/bertkit_ext.h"

namespace bkcli {
namespace {

// Scans one channel's eye, looks for its true centre and packs the results into a report with
// text, JSON, CSV and a picture, plus a verdict when a mask is given. run() hands
// run_channel_command a callback that works on the session it receives. The order inside matters:
// the centre search depends on a valid opening from the scan, and the mask is judged last, on the
// same scan. Problems are noted on the session with channel_failed, and the report is still
// returned.
struct EyeOptions {
  ChannelOptions channel;
  bool parallel = false;
  bool place = false;
  double threshold = 1e-3;
  std::string mask;
};

// The eye's true centre from Q-scale fits of bathtubs across it (bertkit_eye_centre_analysis).
struct Centre {
  // Stays false both when the analysis fails and when it is not run at all.
  bool ok = false;
  bertkit_eye_centre c{};
  bertkit_eye_contour contours[4]{};
};

Json centre_json(const Centre& k) {
  // A failed search yields only found and reason, so a reader of the JSON must test found before
  // using the other keys.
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
    // Only the first c.points entries of the contour's arrays are read; a contour with none gives
    // an empty points list.
    for (int i = 0; i < c.points; ++i)
      pts.push_back({{"x_ps", json_number(c.x_ps[i])}, {"y_mv", json_number(c.y_mv[i])},
                     {"extrapolated", c.extrapolated[i] != 0}});
    contours.push_back({{"ber", c.ber}, {"points", pts}});
  }
  j["contours"] = contours;
  return j;
}

int run(const EyeOptions& o) {
  // The mask file is read before the channel command starts, so its numbers are settled before any
  // scan.
  const std::optional<MaskNumbers> mask =
      o.mask.empty() ? std::nullopt : std::optional<MaskNumbers>(read_mask_file(o.mask));
  const int ch = o.channel.channel;
  // The threshold is passed on even when the option was not given; it is then the default 1e-3.
  const std::vector<store::Setting> given{{-1, "threshold", o.threshold, "", "command"}};
  return run_channel_command("eye", o.channel, given, [&](const Session& session, Progress& progress) {
    // The scan's own placement is always undone; --place then moves the sampling point to
    // the true centre that the bathtubs across the eye find.
    const EyeScan e = scan_eye(session, ch, o.parallel, o.threshold, mask, progress, false);
    // Declared outside the condition so that the code below can read it when the search is
    // skipped; ok is then false.
    Centre centre;
    // The search is left out after a parallel scan, and also when the scan found no valid opening
    // to work across.
    if (!o.parallel && e.opening_valid) {
      progress.show("finding the centre of the eye of channel " + std::to_string(ch) + " ...");
      // Only a return of 1 counts as found. The margin is judged at an error ratio of 1e-12, and
      // the last flag makes the same call move the sampling point, so no separate placing step
      // follows.
      centre.ok = bertkit_eye_centre_analysis(session.index(), ch, nullptr, 0, nullptr, 0, 1e-12,
                                              o.place ? 1 : 0, &centre.c, centre.contours) == 1;
      progress.clear();
    }
    // Without a centre nothing was moved, so a requested placement counts as a failure of the
    // channel. This covers --place with --parallel too, where no centre is sought.
    if (o.place && !centre.ok)
      session.channel_failed(ch, std::string("its centre was not found, so the sampling point "
                                             "was not placed: ") + centre.c.reason);
    // Separate from the check above: with --place and no valid opening, both failures are noted.
    // The report is still built from what was scanned.
    if (!e.opening_valid) session.channel_failed(ch, e.opening_note);
    ChannelReport report;
    // The report outlives this callback's locals, so its functions capture the scan and the mask
    // by value. A reference to e would dangle by the time they are called.
    report.svg = [e, mask] { return svg::render(eye_heat_map(e, mask)); };
    report.csv = [e](const std::string& path) { return write_eye_csv(e, path); };
    report.json = eye_json(e);
    // After a parallel scan the key is absent. After a single-channel scan it is present even when
    // the search was skipped, with found set to false.
    if (!o.parallel) report.json["true_centre"] = centre_json(centre);
    // The centre line has three outcomes: the position and size, the reason it was not found, or
    // no line at all when the scan was parallel or had no valid opening.
    report.text = [e, centre, ch, parallel = o.parallel](const std::string& endpoint) {
      std::printf("eye of channel %d on %s\n", ch, endpoint.c_str());
      print_eye(e, 2);
      if (centre.ok)
        std::printf("  true centre       phase code %d, offset code %d (%.2f ps, %.1f mV): %.2f ps "
                    "wide, %.1f mV high at %.0e%s\n",
                    centre.c.phase_code, centre.c.offset_code, centre.c.phase_ps, centre.c.offset_mv,
                    centre.c.width_ps, centre.c.height_mv, centre.c.ber,
                    centre.c.placed ? "; the sampling point is there now" : "");
      else if (!parallel && e.opening_valid)
        std::printf("  true centre       not found: %s\n", centre.c.reason);
    };
    report.files_label = "heat map";
    // Without a mask the report carries no verdict, and the scan itself is the whole result.
    if (!e.mask_given) return report;
    // The mask's verdict: no point inside it above the threshold.
    std::string why;
    const std::string verdict = mask_verdict(e, &why);
    // An empty verdict means the mask could not be judged. That is noted as a failure of the
    // channel, with the reason from why, and is reported as neither pass nor fail.
    if (verdict.empty()) {
      session.channel_failed(ch, "no mask verdict: " + why);
      return report;
    }
    ChannelVerdict v;
    v.pass = verdict == "pass";
    char line[160];
    // With 12 violations at the default threshold this reads "12 points inside the mask have an
    // error ratio above 1.0e-03". The longest possible text stays below the buffer's 160
    // characters.
    std::snprintf(line, sizeof line, "%lld points inside the mask have an error ratio above %.1e",
                  e.mask_violations, e.threshold);
    v.failure = line;
    v.record.channel = ch, v.record.quantity = "mask";
    // The measured value is the count of violating points, so a pass is recorded as 0.
    v.record.measured = v.pass ? 0 : static_cast<double>(e.mask_violations);
    v.record.pass = v.pass;
    // The comma joins both assignments under the one condition: limit and note are filled in only
    // for a failure, where the limit of 0 says that not one violating point is allowed.
    if (!v.pass) v.record.limit = 0, v.record.note = "points inside the mask above the threshold";
    v.record_pass = true;
    report.verdict = v;
    return report;
  });
}

}  // namespace

Command add_eye_command(CLI::App& app) {
  // Held by shared pointer because the option fields are filled during parsing, after this
  // function has returned; the callback's copy keeps them alive until the run.
  auto o = std::make_shared<EyeOptions>();
  auto* cmd = add_channel_command(app, "eye", "scan a channel's eye: its width and height, and a heat map",
                                  o->channel, "channel to scan");
  cmd->add_flag("--parallel", o->parallel, "scan column by column with the parallel scan (channels 0-3)");
  cmd->add_flag("--place", o->place,
                "move the sampling point to the eye's true centre (the point of largest margin, "
                "from Q-scale fits of bathtubs across the eye); without it the point the channel "
                "had is put back");
  // Values outside 1e-12 to 1 are refused while parsing. A value inside the range can still lie
  // below the scan's floor, and the opening is then reported as not measured.
  cmd->add_option("--threshold", o->threshold, "error ratio below which a point counts as open")
      ->check(finite_range(1e-12, 1.0))
      ->capture_default_str();
  cmd->add_option("--mask", o->mask,
                  "a mask file of 13 numbers (ps, mV: left vertex x, inner left x, inner right x, "
                  "right vertex x, left break x, right break x, middle y, bottom y, top y, lower "
                  "limit y, upper limit y, lower break y, upper break y), in the scan's ps and mV: "
                  "drawn on the heat map; a point inside its polygon with an error ratio above "
                  "--threshold is a violation; none: pass (exit 0), any: fail (exit 7)");
  add_channel_outputs(cmd, o->channel, "write a heat map of log10(error ratio) over ps x mV",
                      "write every point: x_ps,y_mv,error_ratio");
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
