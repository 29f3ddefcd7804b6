// bertkit bathtub: measure a channel's bathtub, fit the dual-Dirac and the Q-scale models,
// print RJ, DJ and the total jitter of both side by side, draw the curve and both models.
#include <cmath>
#include <cstdio>
#include <memory>

#include "run/bathtub_run.h"
#include "run/ber_run.h"
#include "commands/channel_command.h"
#include "errors.h"
#include "store/recorder.h"

namespace bkcli {
namespace {

// Options as parsed, before run turns them into a BathtubRequest. An empty full_sweep means the
// option was not given, and column only matters to the vertical bathtub.
struct BathtubOptions {
  ChannelOptions channel;
  bool vertical = false;
  std::string full_sweep;  // the gate, when given
  int column = 64;
  double ber = 1e-12;
  double tj_limit = 0;  // 0: no verdict
};

// Builds and checks the request first, so contradictory options end the command before
// run_channel_command connects. When neither --vertical nor --full-sweep is given, the request
// keeps its default kind.
int run(const BathtubOptions& o) {
  BathtubRequest r;
  r.channel = o.channel.channel;
  r.ber = o.ber;
  r.column = o.column;
  if (o.vertical && !o.full_sweep.empty())
    usage_error("--vertical and --full-sweep exclude each other");
  if (o.vertical) r.kind = BathtubKind::Vertical;
  if (!o.full_sweep.empty()) {
    r.kind = BathtubKind::FullSweep;
    // The upper bound is the largest 32-bit value, so the cast to uint32_t loses nothing.
    r.gate = static_cast<uint32_t>(parse_integer(o.full_sweep, "--full-sweep", 1, 0xFFFFFFFFLL));
  }
  // The callback may capture by reference because it is called inside this call, while o and r are
  // still alive.
  return run_channel_command("bathtub", o.channel, {}, [&](const Session& session, Progress& progress) {
    const BathtubRun b = run_bathtub(session, r, progress);
    // A curve is measured when either model fits it (the Q-scale fit takes curves the
    // dual-Dirac one refuses: a floor, a saturated plateau).
    if (!b.fit && !b.qscale) session.channel_failed(r.channel, "its bathtub has no fit");
    ChannelReport report;
    // These closures run after the callback has returned, when the local b no longer exists, so
    // each one holds its own copy of the run.
    report.svg = [b] { return svg::render(bathtub_plot(b)); };
    report.csv = [b](const std::string& path) { return write_bathtub_csv(b, path); };
    report.json = bathtub_json(b);
    report.text = [b, ch = r.channel](const std::string& endpoint) {
      std::printf("%s bathtub of channel %d on %s\n", b.vertical() ? "vertical" : "horizontal", ch,
                  endpoint.c_str());
      print_bathtub(b, 2);
    };
    // The verdict: the fitted total jitter at --ber against --tj-limit.
    std::string verdict;
    // The verdict stays empty without a limit, without a dual-Dirac fit (a curve only the Q-scale
    // model fits) or with a total jitter that is not finite. A value equal to the limit passes:
    // against 30 ps, 30 passes and 30.1 fails.
    if (o.tj_limit > 0 && b.fit && std::isfinite(b.fit->tj_at_ber))
      verdict = b.fit->tj_at_ber <= o.tj_limit ? "pass" : "fail";
    // Written whenever a limit was given, so a reader of the JSON can tell a limit that could not
    // be judged (verdict null) from one that was never asked for.
    if (o.tj_limit > 0)
      report.json["tj_limit"] = {{b.vertical() ? "closure_limit_mv" : "tj_limit_ps", o.tj_limit},
                                 {"at_ber", o.ber},
                                 {"verdict", verdict.empty() ? Json(nullptr) : Json(verdict)}};
    // Past this point b.fit is known to hold a value, which the dereference below relies on.
    // Returning without a verdict leaves the exit code to the session.
    if (verdict.empty()) return report;
    const int d = fit_decimals(b);
    const double tj = b.fit->tj_at_ber;
    char line[256];
    std::snprintf(line, sizeof line,
                  "  %-15s%s (%.*f %s at %.0e against the limit %g %s; from the fit's extrapolation)", "verdict",
                  verdict.c_str(), d, tj, b.unit(), o.ber, o.tj_limit, b.unit());
    // push_back makes a string of the buffer, so line can be reused for the failure text.
    report.text_after.push_back(line);
    ChannelVerdict v;
    v.pass = verdict == "pass";
    std::snprintf(line, sizeof line, "%s %.*f %s at %.0e is above the limit %g %s",
                  b.vertical() ? "the closure" : "TJ", d, tj, b.unit(), o.ber, o.tj_limit, b.unit());
    // Filled for a pass too, but run_channel_command prints it only when pass is false.
    v.failure = line;
    // record_pass keeps its default of false, so run_channel_command hands this record on only for
    // a fail.
    v.record.channel = r.channel, v.record.quantity = "tj", v.record.limit = o.tj_limit, v.record.measured = tj;
    v.record.unit = b.unit(), v.record.pass = v.pass;
    report.verdict = v;
    return report;
  });
}

}  // namespace

Command add_bathtub_command(CLI::App& app) {
  auto o = std::make_shared<BathtubOptions>();
  auto* cmd = add_channel_command(
      app, "bathtub",
      "measure a channel's bathtub: RJ, DJ and total jitter from the dual-Dirac and the Q-scale "
      "fits, and a plot",
      o->channel, "channel to measure");
  cmd->add_flag("--vertical", o->vertical,
                "the vertical bathtub (BER over the voltage offset, mV)");
  cmd->add_option("--column", o->column, "phase column of the vertical bathtub")
      ->check(integer_range(0, 255))
      ->capture_default_str();
  cmd->add_option(
      "--full-sweep", o->full_sweep,
      "the instrument's full sweep of 129 phase points at this BER gate (x 25 000 bits)");
  cmd->add_option("--ber", o->ber, "BER of the extra total-jitter and eye-opening figures")
      ->check(finite_range(1e-15, 1e-3))
      ->capture_default_str();
  // The range starts above 0, so a tj_limit of 0 can only mean that the option was left out.
  cmd->add_option("--tj-limit", o->tj_limit,
                  "pass (exit 0) when the fitted total jitter at --ber is at most this many ps (mV "
                  "of closure with --vertical), fail (exit 7) when above")
      ->check(finite_range(1e-3, 1e6, "ps"));
  add_channel_outputs(cmd, o->channel, "write a plot: the measured points and the model's curve, log-scale BER",
                      "write the measured points: x,ber");
  // As a worked case of the model in this text, DJ of 5 ps and RJ of 1 ps give a total jitter of 5
  // + 14.069 x 1 = 19.069 ps at a BER of 1e-12.
  cmd->footer(
      std::string(
          "The horizontal bathtub has 128 phase points (64 on board types 5816, 5853 and\n"
          "5968), the full sweep 129, the vertical bathtub 256 offset points. The dual-Dirac\n"
          "model TJ(BER) = DJ + alpha(BER) x RJ is fitted to the tails between 3e-2 and 1e-7 and\n"
          "extrapolated to 1e-15; alpha(1e-12) = 14.069. The Q-scale fit takes each tail as a\n"
          "straight line in Q = sqrt(2) erfc^-1(2 BER / rho) with one rho for both tails, fitted\n"
          "by Poisson likelihood on the bits of each point below 1e-4 (higher while the tails\n"
          "are thin), with 95 % intervals; it also fits curves with an error floor. A curve\n"
          "neither model fits is shown and plotted without a model, with exit code 5.\n\n") +
      kExitCodeHelp);
  return {cmd, [o] { return run(*o); }};
}

}  // namespace bkcli
