// bertkit plot: draw a stored eye, bathtub, BER trend, PAM4 histogram or jitter-tolerance
// curve again, with the renderer the live commands use; or a soak log that `bertkit ber
// --interval` wrote (JSON lines or CSV), as its BER trend and its table.
#include <cmath>
#include <map>
#include <memory>
#include <set>

#include "commands/commands.h"
#include "errors.h"
#include "run/soak_log.h"
#include "store/replay.h"

namespace bkcli {
namespace {

// Draws a stored measurement again as an SVG file, taken either from a run of the record or from a
// soak log. The form of the run argument alone decides between the two. A run is loaded from the
// store and turned into figures, from which kind and index select one to write. A log is read from
// its file and summed up as a table on the standard output, with its BER trend drawn only if an
// output path is given.
struct PlotOptions {
  std::string store, run, output, what;
  int index = 1;
};

// A run is "last" or its number; anything else is a soak log's file.
bool names_a_run(const std::string& text) {
  // "last" and "12" name runs, while "./12", "12.json" and an empty string go to the soak log
  // path. The test looks only at the text, so a file whose name is all digits needs a path in
  // front of it.
  return text == "last" || (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos);
}

int plot_log(const PlotOptions& o) {
  // Options that choose among the plots of a run have no use with a log. They are refused before
  // the file is read, except for values that agree with its single BER trend.
  if (!o.store.empty()) usage_error("--store reads a run of the record; " + o.run + " is a soak log's file");
  if (!o.what.empty() && o.what != "ber") usage_error("a soak log holds a BER trend, not a " + o.what + " plot");
  if (o.index != 1) usage_error("a soak log holds one BER trend, not " + std::to_string(o.index));
  const SoakLog log = read_soak_log(o.run);
  const store::Run& r = log.run;
  std::printf("soak log %s (%s)", o.run.c_str(), log.format == "json" ? "JSON lines" : "CSV");
  if (r.session.instrument)
    std::printf(": %s, board type %d, board serial %u", r.session.instrument->address.c_str(),
                r.session.instrument->board_type, r.session.instrument->board_serial);
  std::printf("\n");
  if (!r.session.started_at.empty() || std::isfinite(log.interval_s))
    std::printf("started %s, a reading every %s s\n", r.session.started_at.empty() ? "\u2014" : r.session.started_at.c_str(),
                std::isfinite(log.interval_s) && log.interval_s > 0 ? format_exact(log.interval_s).c_str() : "\u2014");
  // The confidence is kept as a fraction, so 0.95 prints as 95 %. If the log gives none, NAN is
  // printed in its place.
  if (log.ber_limit)
    std::printf("claim BER <= %.2e at %g %% confidence\n", *log.ber_limit, log.confidence.value_or(NAN) * 100);
  // Per channel: its readings, the last one's counts, its lock losses and verdict.
  std::map<int, int> readings, losses;
  std::map<int, store::BerSample> last;
  // Each sample overwrites the one before it for its channel, so last ends with the final entry in
  // r.ber; the table relies on the samples being in time order.
  for (const auto& b : r.ber) ++readings[b.channel], last[b.channel] = b;
  // The comparison adds 1 for a "lost" event and 0 for other events.
  for (const auto& e : r.lock_events) losses[e.channel] += e.event == "lost";
  Table t({"channel", "readings", "elapsed s", "locked", "errors", "bits", "BER", "lock losses", "verdict"});
  // Rows come from last, so channels appear in ascending order and one that has lock events but no
  // reading gets no row. Indexing losses for a channel without events yields 0.
  for (const auto& [ch, b] : last) {
    const auto v = log.verdicts.find(ch);
    // If the last reading was not locked, its error and bit counts are shown as dashes instead of
    // numbers.
    t.add({std::to_string(ch), std::to_string(readings[ch]), format_fixed(b.elapsed_s, 1), b.locked ? "yes" : "no",
           b.locked ? format_count(b.errors) : "\u2014", b.locked ? format_bits(b.bits) : "\u2014", format_ber(b.ber),
           std::to_string(losses[ch]), v == log.verdicts.end() || v->second.empty() ? "\u2014" : v->second});
  }
  t.print(2);
  if (log.format == "json") {
    // A missing end record is checked first, because failure, interrupted and decided describe how
    // a finished run ended.
    if (!log.ended)
      std::printf("no end record: the run was killed or is still writing\n");
    else if (!log.failure.empty())
      std::printf("ended by a failure: %s\n", log.failure.c_str());
    else
      std::printf("%s\n", log.interrupted ? "ended: interrupted" : log.decided ? "ended: the claim was decided" : "ended: completed");
  }
  if (log.truncated_last_line) std::printf("the last line was cut off and is left out\n");
  if (!o.output.empty()) {
    if (!svg::write_file(o.output, svg::render(ber_trend_plot(r)))) operation_failed("cannot write " + o.output);
    std::printf("  plot    %s\n", o.output.c_str());
  }
  return kExitOk;
}

int run(const PlotOptions& o) {
  if (!names_a_run(o.run)) return plot_log(o);
  // The parser cannot demand --output by itself, because a soak log does without it; the rule is
  // applied here, once the argument is known to be a run.
  if (o.output.empty()) usage_error("--output is required to draw a run of the record");
  auto store = open_store_for_reading(o.store);
  const store::Run r = store->load(run_number(*store, o.run));
  const auto figures = figures_of(r, false);
  std::set<std::string> kinds;
  // The set removes duplicates and sorts the kinds, so two eyes and one BER trend are listed as
  // "ber, eye".
  for (const auto& f : figures) kinds.insert(f.kind);
  std::string list;
  for (const auto& k : kinds) list += (list.empty() ? "" : ", ") + k;
  // This must stay ahead of the choice of kind below: with no figures the set is empty, and
  // *kinds.begin() would have nothing to refer to.
  if (figures.empty()) operation_failed("run " + o.run + " holds nothing to plot");
  std::string what = o.what;
  if (what.empty()) {
    // A kind is chosen automatically only if the run holds just one; otherwise the user has to
    // name it.
    if (kinds.size() > 1) usage_error("run " + o.run + " holds several kinds of plot (" + list + "); choose one with --what");
    what = *kinds.begin();
  }
  int seen = 0;
  for (const auto& f : figures) {
    // The short circuit raises seen only for figures of the wanted kind. For figures eye, ber, eye
    // and --what eye --index 2, the first makes seen 1, the second is skipped uncounted, and the
    // third makes it 2 and is written.
    if (f.kind != what || ++seen != o.index) continue;
    if (!svg::write_file(o.output, f.svg)) operation_failed("cannot write " + o.output);
    return kExitOk;
  }
  // If the loop ends without a match, seen holds the number of figures of that kind, which
  // separates a missing kind from an index that is too high. Both paths end in usage_error, which
  // must not return, as no return statement follows.
  if (seen == 0) usage_error("run " + o.run + " holds no " + what + " plot (it holds: " + list + ")");
  usage_error("run " + o.run + " holds " + std::to_string(seen) + " " + what + " plots, not " + std::to_string(o.index));
}

}  // namespace

Command add_plot_command(CLI::App& app) {
  auto o = std::make_shared<PlotOptions>();
  auto* cmd = app.add_subcommand("plot", "draw a stored eye, bathtub, BER trend, PAM4 histogram or JTOL curve "
                                         "again as SVG, or a soak log's BER trend and table");
  cmd->add_option("run", o->run,
                  "the run's number in the record, or last; or a soak log's file (bertkit ber --interval "
                  "with --json or --csv; write ./12 for a file named 12)")
      ->required()
      ->type_name("RUN|LOG");
  cmd->add_option("-o,--output", o->output, "the SVG file to write (required for a run; for a log optional)");
  add_store_read_option(cmd, o->store);
  cmd->add_option("--what", o->what, "which plot when the run holds several kinds: eye, bathtub, ber, pam4, jtol")
      ->check(CLI::IsMember({"eye", "bathtub", "ber", "pam4", "jtol"}));
  cmd->add_option("--index", o->index, "the N-th plot of that kind (from 1)")->check(CLI::Range(1, 1000000));
  cmd->footer(kExitCodeHelp);
  return {cmd, [o] { return run(*o); }};
}

}  // namespace bkcli
