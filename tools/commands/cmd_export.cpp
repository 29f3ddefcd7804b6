// bertkit export: one run of the measurement record as JSON (everything, arrays
// included) or as comma-separated sections.
#include <cmath>
#include <cstdio>
#include <memory>

#include "commands/commands.h"
#include "errors.h"
#include "store/replay.h"

namespace bkcli {
namespace {

// Loads one stored run whole and writes it as a JSON document or as sectioned CSV text, to stdout
// or to a file. The registration at the end fills the options that its callback hands to run().
// There the run number is resolved against the store, the run is loaded and the full text is
// built, all before an output file is opened, so a failed lookup leaves an existing file as it
// was. Doubles in the CSV go through exact().
struct ExportOptions {
  std::string store, run, output;
  bool csv = false, json = false;
};

// Every digit a double needs to read back the same; empty for not-a-number.
std::string exact(double v) {
  // An empty field keeps the columns aligned. Only not-a-number is caught here; an infinity goes
  // on to snprintf and prints as inf.
  if (std::isnan(v)) return "";
  char t[40];
  // 17 significant digits identify a double uniquely, so 0.1 comes out as 0.10000000000000001. The
  // longest results have 24 characters, well inside the buffer.
  std::snprintf(t, sizeof t, "%.17g", v);
  return t;
}

std::string csv_text(const store::Run& r) {
  std::string out;
  auto line = [&](const std::string& l) { out += l + "\n"; };
  line("# run " + std::to_string(r.session.id) + ": " + r.session.command + " started " + r.session.started_at);
  if (!r.ber.empty()) {
    line("# ber samples");
    line("channel,taken_at,elapsed_s,locked,errors,bits,interval_errors,interval_bits,ber,gate");
    // The gate is optional: a sample without one ends in a comma, so its row still has ten fields.
    for (const auto& b : r.ber)
      line(std::to_string(b.channel) + "," + b.taken_at + "," + exact(b.elapsed_s) + "," + (b.locked ? "1" : "0") +
           "," + std::to_string(b.errors) + "," + exact(b.bits) + "," + std::to_string(b.interval_errors) + "," +
           exact(b.interval_bits) + "," + exact(b.ber) + "," + (b.gate ? std::to_string(*b.gate) : ""));
  }
  if (!r.lock_events.empty()) {
    line("# lock events");
    line("channel,taken_at,elapsed_s,event");
    for (const auto& e : r.lock_events)
      line(std::to_string(e.channel) + "," + e.taken_at + "," + exact(e.elapsed_s) + "," + e.event);
  }
  // Eyes are numbered from 1 in stored order, not by channel, so two eyes of one channel stay
  // apart.
  for (std::size_t k = 0; k < r.eyes.size(); ++k) {
    const auto& e = r.eyes[k];
    line("# eye " + std::to_string(k + 1) + ": channel " + std::to_string(e.channel));
    line("x_ps,y_mv,error_ratio");
    // Stops at the shortest of the three arrays, so no index runs past an end. A point without a
    // finite x is dropped, while a NaN in the other two columns only leaves its field empty.
    for (std::size_t i = 0; i < e.x_ps.size() && i < e.y_mv.size() && i < e.error_ratio.size(); ++i)
      if (std::isfinite(e.x_ps[i])) line(exact(e.x_ps[i]) + "," + exact(e.y_mv[i]) + "," + exact(e.error_ratio[i]));
  }
  for (std::size_t k = 0; k < r.bathtubs.size(); ++k) {
    const auto& b = r.bathtubs[k];
    line("# bathtub " + std::to_string(k + 1) + ": channel " + std::to_string(b.channel) + ", " + b.kind);
    line(std::string(b.unit == "mV" ? "x_mv" : "x_ps") + ",ber");
    for (const auto& p : b.points) line(exact(p.x) + "," + exact(p.y));
    // Fits follow the points of their own bathtub, each with its own '#' line, header and single
    // row; the repeated number ties them to it.
    for (const auto& f : b.fits) {
      line("# fit " + f.method + " of bathtub " + std::to_string(k + 1));
      // The columns as the JSON keys: units in the names, the figures at at_ber, and TJ
      // (closure) at the reference BER 1e-12 as well.
      line(b.unit == "mV" ? "noise_rms_mv,dj_mv,rho,at_ber,closure_mv,eye_height_mv,reference_at_ber,reference_closure_mv"
                          : "rj_rms_ps,dj_ps,rho,at_ber,tj_ps,eye_width_ps,reference_at_ber,reference_tj_ps");
      // The same fit fields serve both kinds of bathtub: rj holds rms noise in mV when the unit is
      // mV, and random jitter in ps otherwise. Both headers name eight columns in this order, so a
      // new value needs a change in all three places.
      line(exact(f.rj) + "," + exact(f.dj) + "," + exact(f.rho) + "," + exact(b.target_ber) + "," +
           exact(f.tj_at_target) + "," + exact(f.opening_at_target) + "," + exact(1e-12) + "," + exact(f.tj_1e12));
    }
  }
  for (std::size_t k = 0; k < r.pam4.size(); ++k) {
    const auto& p = r.pam4[k];
    line("# pam4 " + std::to_string(k + 1) + ": channel " + std::to_string(p.channel) + ", snr_db " + exact(p.snr_db));
    line("level,count");
    for (std::size_t i = 0; i < p.levels.size() && i < p.counts.size(); ++i) line(exact(p.levels[i]) + "," + exact(p.counts[i]));
  }
  for (std::size_t k = 0; k < r.jtol.size(); ++k) {
    const auto& j = r.jtol[k];
    line("# jtol " + std::to_string(k + 1) + ": channel " + std::to_string(j.channel) + ", ber " + exact(j.target_ber));
    line("frequency_hz,amplitude_ui,mask_ui,pass");
    // pass has three states: 1, 0, or an empty field when the point carries no result.
    for (const auto& p : j.points)
      line(exact(p.frequency_hz) + "," + exact(p.amplitude_ui) + "," + exact(p.mask_ui) + "," +
           (p.pass ? (*p.pass ? "1" : "0") : ""));
  }
  if (!r.verdicts.empty()) {
    line("# verdicts");
    line("channel,quantity,limit,measured,bound,confidence,bits,errors,unit,pass");
    // A negative channel number is written as an empty field.
    for (const auto& v : r.verdicts)
      line((v.channel < 0 ? std::string() : std::to_string(v.channel)) + "," + v.quantity + "," + exact(v.limit) + "," +
           exact(v.measured) + "," + exact(v.bound) + "," + exact(v.confidence) + "," + exact(v.bits) + "," +
           std::to_string(v.errors) + "," + v.unit + "," + (v.pass ? "1" : "0"));
  }
  return out;
}

int run(const ExportOptions& o) {
  // Equal flags mean neither or both were given, so one comparison rejects both cases.
  if (o.csv == o.json) usage_error("export wants one of --csv and --json");
  auto store = open_store_for_reading(o.store);
  const store::Run r = store->load(run_number(*store, o.run));
  // The JSON dump has no final newline and gets one here; each line of the CSV text already ends
  // in one.
  const std::string text = o.json ? run_json(r, true).dump(1) + "\n" : csv_text(r);
  if (o.output.empty()) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    return kExitOk;
  }
  std::FILE* f = std::fopen(o.output.c_str(), "w");
  if (f == nullptr) operation_failed("cannot write " + o.output);
  // The result is kept instead of acted on, so that the file is closed after a short write too.
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // Buffered data may reach the disk only in fclose, so a full disk can show up first here. fclose
  // stands first in the condition because it must run even when ok is already false.
  if (std::fclose(f) != 0 || !ok) operation_failed("cannot write " + o.output);
  return kExitOk;
}

}  // namespace

Command add_export_command(CLI::App& app) {
  // Shared ownership keeps the options alive after this function returns: the parser writes into
  // these fields later, and the callback reads them after that.
  auto o = std::make_shared<ExportOptions>();
  auto* cmd = app.add_subcommand("export", "one run of the measurement record as JSON or CSV, every number as stored");
  cmd->add_option("run", o->run, "the run's number, or last")->required();
  add_store_read_option(cmd, o->store);
  cmd->add_flag("--csv", o->csv, "comma-separated sections, each after a '# ...' line");
  cmd->add_flag("--json", o->json, "one JSON document with every array");
  cmd->add_option("-o,--output", o->output, "write to this file instead of stdout");
  cmd->footer(kExitCodeHelp);
  return {cmd, [o] { return run(*o); }};
}

}  // namespace bkcli
