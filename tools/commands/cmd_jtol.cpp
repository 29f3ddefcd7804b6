// bertkit jtol: jitter tolerance of a channel: per SJ frequency the largest sinusoidal
// jitter at which its BER stays below a target, against a mask; pass or fail as the exit
// code.
#include <cmath>
#include <cstdio>
#include <memory>
#include <sstream>

#include "commands/commands.h"
#include "errors.h"
#include "options.h"
#include "run/ber_run.h"
#include "run/jtol_run.h"
#include "store/recorder.h"

namespace bkcli {
namespace {

// Measures the jitter tolerance of one channel and reports it against an optional mask. The parsed
// options become a JtolRequest, and the single JtolRun that run_jtol returns feeds the record, the
// SVG and CSV files and the JSON or text output. Mask, frequency list and pattern code are parsed
// before the session opens, so a mistake in them costs no connection. The exit code comes from the
// session's own verdict first and from the tolerance result only when that verdict is zero.
struct JtolOptions {
  CommonOptions common;
  int channel = 0;
  double ber = 1e-12, confidence = 0.95, max_sj = 200.0;
  std::string mask, frequencies, svg, csv, pattern;
  StoreOptions store;
};

// The curve as the record keeps it: amplitudes in UI peak-to-peak.
store::JtolRecord jtol_record(const JtolRun& j) {
  store::JtolRecord r;
  r.channel = j.request.channel;
  r.target_ber = j.request.ber;
  r.confidence = j.request.confidence;
  if (j.request.mask) r.mask_name = j.request.mask->name;
  // The pass value is assigned only with a mask; without one there is nothing to judge the curve
  // against.
  if (j.request.mask) r.pass = j.pass();
  for (const JtolPoint& p : j.points) {
    store::JtolPoint q;
    q.frequency_hz = p.frequency_hz;
    // Dividing picoseconds by the length of one UI gives UI: 20 ps at a UI of 100 ps is stored as
    // 0.2. A tolerance of zero, or a UI length that is not positive, becomes NAN, which marks the
    // point as having no amplitude and avoids a division by zero.
    q.amplitude_ui = p.tolerance_ps > 0 && j.ui_ps > 0 ? p.tolerance_ps / j.ui_ps : NAN;
    q.mask_ui = j.request.mask && j.ui_ps > 0 ? p.mask_ps / j.ui_ps : NAN;
    if (j.request.mask) q.pass = p.pass;
    r.points.push_back(q);
  }
  return r;
}

// Splits the text at commas and checks each item on its own against 1 kHz to 500 MHz, keeping the
// order and any duplicates. "1e6,4e6" gives {1000000, 4000000}. Empty text yields no item at all
// and so reaches the usage error below the loop.
std::vector<double> parse_frequencies(const std::string& text) {
  std::vector<double> out;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ','))
    out.push_back(parse_number(item, "--frequencies", 1e3, 500e6, "Hz"));
  if (out.empty()) usage_error("--frequencies wants a list of Hz, for example 1e6,4e6,20e6");
  return out;
}

int run(const JtolOptions& o) {
  JtolRequest r;
  r.channel = o.channel;
  r.ber = o.ber;
  r.confidence = o.confidence;
  r.max_sj_ps = o.max_sj;
  if (!o.mask.empty()) r.mask = load_jtol_mask(o.mask);
  if (!o.frequencies.empty()) r.frequencies_hz = parse_frequencies(o.frequencies);
  // -1 means that no pattern was asked for. It cannot collide with a real code, because the
  // accepted range starts at 0.
  const int pattern =
      o.pattern.empty() ? -1 : static_cast<int>(parse_integer(o.pattern, "--pattern", 0, 0xFFFF));
  Progress progress;
  Recorder record(o.store, "jtol");
  Session session(o.common.host, o.common.timeout_s, progress);
  // The channel number is checked against the connected board before the record begins and before
  // any channel is set up.
  session.check_channel(o.channel);
  std::vector<store::Setting> given = {{-1, "ber", o.ber, "", "command"},
                                       {-1, "confidence", o.confidence, "", "command"},
                                       {-1, "max_sj_ps", o.max_sj, "", "command"}};
  // A mask is known by its name and has no number, so NAN fills the numeric place.
  if (r.mask) given.push_back({-1, "mask", NAN, r.mask->name, "command"});
  if (pattern >= 0) given.push_back({-1, "pattern", static_cast<double>(pattern), "", "command"});
  record.begin(session, {o.channel}, given);
  // The set-up has to come before the measurement. Without --pattern it is skipped, and the
  // channel is measured as it already stands.
  if (pattern >= 0) set_up_channels(session, {o.channel}, pattern, progress);
  const JtolRun j = run_jtol(session, r, progress);
  // The curve goes to the recorder before the plot and CSV are written, so an unwritable path does
  // not keep a long measurement from reaching it.
  record.jtol(jtol_record(j));
  if (!o.svg.empty() && !svg::write_file(o.svg, svg::render(jtol_plot(j))))
    operation_failed("cannot write " + o.svg);
  if (!o.csv.empty() && !write_jtol_csv(j, o.csv)) operation_failed("cannot write " + o.csv);
  if (o.common.json) {
    Json doc = jtol_json(j);
    doc["instrument"] = session.endpoint();
    add_written_files(doc, o.svg, o.csv);
    print_json(doc);
  } else {
    std::printf("jitter tolerance of channel %d on %s (%.5g Gbit/s, UI %.3f ps)\n", o.channel,
                session.endpoint().c_str(), j.line_rate_gbps, j.ui_ps);
    print_jtol(j, 2);
    print_written_files("plot", o.svg, o.csv);
  }
  const int verdict = session.verdict();
  // A nonzero session verdict wins over the mask: the run ends with that code and no mask verdict
  // is recorded.
  if (verdict != 0) return record.done(verdict);
  if (r.mask) {
    store::Verdict v;
    int below = 0;
    // Each failed point adds 1, so eight points of which two miss the mask give a measured value
    // of 2 against the limit of 0.
    for (const JtolPoint& p : j.points) below += !p.pass;
    v.channel = o.channel, v.quantity = "jtol", v.measured = below, v.unit = "points below the mask";
    v.limit = 0, v.confidence = o.confidence, v.pass = j.pass(), v.note = "mask " + r.mask->name;
    record.verdict(v);
  }
  return record.done(j.pass() ? kExitOk : kExitFail);
}

}  // namespace

Command add_jtol_command(CLI::App& app) {
  auto o = std::make_shared<JtolOptions>();
  auto* cmd = app.add_subcommand(
      "jtol", "jitter tolerance: the largest sinusoidal jitter per frequency at a BER, against a mask");
  add_common_options(cmd, o->common, true);
  cmd->add_option("channel", o->channel, "channel to measure")->required();
  cmd->add_option("--ber", o->ber, "the BER the channel must stay below")
      ->check(CLI::Range(1e-15, 1e-3))
      ->capture_default_str();
  cmd->add_option("--confidence", o->confidence, "confidence of each pass or fail")
      ->check(CLI::Range(0.5, 0.9999))
      ->capture_default_str();
  std::string folder;
  std::string names;
  // The mask names are looked up while the command is being registered, not when it runs, because
  // the help text of --mask lists them. The same call fills in the folder that the footer names.
  for (const std::string& n : jtol_mask_names(&folder)) names += (names.empty() ? "" : ", ") + n;
  cmd->add_option("--mask", o->mask,
                  "a mask of bertkit's (" + (names.empty() ? std::string("none found") : names) +
                      ") or a mask file: lines \"F/BAUD UI_PP\"");
  cmd->add_option("--frequencies", o->frequencies,
                  "SJ frequencies in Hz, comma-separated (default: eight across the mask, or "
                  "100 kHz to 80 MHz)");
  cmd->add_option("--max-sj", o->max_sj, "the largest SJ the search sets, ps peak-to-peak")
      ->check(CLI::Range(0.1, 2000.0))
      ->capture_default_str();
  cmd->add_option("--svg", o->svg, "write a plot: the measured tolerance and the mask");
  cmd->add_option("--csv", o->csv, "write the points: frequency_hz,tolerance_ps,...");
  cmd->add_option("--pattern", o->pattern,
                  "set this pattern code on the channel and switch its transmitter and receiver on first");
  add_store_options(cmd, o->store);
  // The bit count in the text follows from N = -ln(1 - confidence) / BER for a count without
  // errors: -ln(0.05) / 1e-12 is about 3.0e12 bits, which takes 300 s at 10 Gbit/s.
  cmd->footer(std::string(
      "Per frequency the SJ amplitude is bisected between 0 and --max-sj to 2 % of its value.\n"
      "Each step counts the bits that prove BER <= --ber at --confidence with no error\n"
      "(3.0e12 bits for 1e-12 at 95 %: about 5 minutes at 10 Gbit/s), in gates that grow,\n"
      "and stops as soon as the errors break it. The SJ is set through the board's SJ\n"
      "calibration (needed) and switched off at the end. A tolerance at --max-sj is a lower\n"
      "bound (\">=\"). Masks give SJ in UI peak-to-peak over the frequency as a fraction of\n"
      "the baud rate, log-log interpolated" + (folder.empty() ? std::string() : "; bertkit's are in " + folder) +
      ".\nExit code 7 when a point falls below the mask.\n\n") + kExitCodeHelp);
  return {cmd, [o] { return run(*o); }};
}

}  // namespace bkcli
