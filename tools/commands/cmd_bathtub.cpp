// bertkit bathtub: measure a channel's bathtub, fit the dual-Dirac and the Q-scale models,
// print RJ, DJ and the total jitter of both side by side, draw the curve and both models.
#include <cmath>
#include <cstdio>
#include <memory>

#include "run/bathtub_run.h"
#include "run/ber_run.h"
#include "commands/commands.h"
#include "errors.h"
#include "store/recorder.h"

namespace bkcli {
namespace {

struct BathtubOptions {
  CommonOptions common;
  int channel = 0;
  bool vertical = false;
  std::string full_sweep;  // the gate, when given
  int column = 64;
  double ber = 1e-12;
  double tj_limit = 0;  // 0: no verdict
  std::string svg, csv, pattern;
  StoreOptions store;
};

int run(const BathtubOptions& o) {
  BathtubRequest r;
  r.channel = o.channel;
  r.ber = o.ber;
  r.column = o.column;
  if (o.vertical && !o.full_sweep.empty())
    usage_error("--vertical and --full-sweep exclude each other");
  if (o.vertical) r.kind = BathtubKind::Vertical;
  if (!o.full_sweep.empty()) {
    r.kind = BathtubKind::FullSweep;
    r.gate = static_cast<uint32_t>(parse_integer(o.full_sweep, "--full-sweep", 1, 0xFFFFFFFFLL));
  }
  const int pattern =
      o.pattern.empty() ? -1 : static_cast<int>(parse_integer(o.pattern, "--pattern", 0, 0xFFFF));
  Progress progress;
  Recorder record(o.store, "bathtub");
  Session session(o.common.host, o.common.timeout_s, progress);
  session.check_channel(o.channel);
  record.begin(session, {o.channel});
  if (pattern >= 0) set_up_channels(session, {o.channel}, pattern, progress);
  const BathtubRun b = run_bathtub(session, r, progress);
  if (!o.svg.empty() && !svg::write_file(o.svg, svg::render(bathtub_plot(b))))
    operation_failed("cannot write " + o.svg);
  if (!o.csv.empty() && !write_bathtub_csv(b, o.csv)) operation_failed("cannot write " + o.csv);
  // A curve is measured when either model fits it (the Q-scale fit takes curves the
  // dual-Dirac one refuses: a floor, a saturated plateau).
  if (!b.fit && !b.qscale) session.channel_failed(o.channel, "its bathtub has no fit");
  // The verdict: the fitted total jitter at --ber against --tj-limit.
  std::string verdict;
  if (o.tj_limit > 0 && b.fit && std::isfinite(b.fit->tj_at_ber))
    verdict = b.fit->tj_at_ber <= o.tj_limit ? "pass" : "fail";
  if (o.common.json) {
    Json j = new_document("bathtub");
    j["instrument"] = session.endpoint();
    const Json body = bathtub_json(b);
    for (const auto& [k, v] : body.items()) j[k] = v;
    if (o.tj_limit > 0)
      j["tj_limit"] = {{b.vertical() ? "closure_limit_mv" : "tj_limit_ps", o.tj_limit},
                       {"at_ber", o.ber},
                       {"verdict", verdict.empty() ? Json(nullptr) : Json(verdict)}};
    add_written_files(j, o.svg, o.csv);
    print_json(j);
  } else {
    std::printf("%s bathtub of channel %d on %s\n", b.vertical() ? "vertical" : "horizontal",
                o.channel, session.endpoint().c_str());
    print_bathtub(b, 2);
    print_written_files("plot", o.svg, o.csv);
    if (!verdict.empty())
      std::printf("  %-15s%s (%.*f %s at %.0e against the limit %g %s; from the fit's extrapolation)\n", "verdict",
                  verdict.c_str(), fit_decimals(b), b.fit->tj_at_ber, b.unit(), o.ber, o.tj_limit, b.unit());
  }
  if (verdict == "fail") {
    if (Recorder* r = Recorder::current()) {
      store::Verdict v;
      v.channel = o.channel, v.quantity = "tj", v.limit = o.tj_limit, v.measured = b.fit->tj_at_ber;
      v.unit = b.unit(), v.pass = false;
      r->verdict(v);
    }
    std::fflush(stdout);
    std::fprintf(stderr, "bertkit: fail, %s %.*f %s at %.0e is above the limit %g %s\n",
                 b.vertical() ? "the closure" : "TJ", fit_decimals(b), b.fit->tj_at_ber, b.unit(), o.ber, o.tj_limit,
                 b.unit());
    session.verdict();
    return record.done(kExitFail);
  }
  return record.done(session.verdict());
}

}  // namespace

Command add_bathtub_command(CLI::App& app) {
  auto o = std::make_shared<BathtubOptions>();
  auto* cmd = app.add_subcommand(
      "bathtub",
      "measure a channel's bathtub: RJ, DJ and total jitter from the dual-Dirac and the Q-scale "
      "fits, and a plot");
  add_common_options(cmd, o->common, true);
  cmd->add_option("channel", o->channel, "channel to measure")->required();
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
  cmd->add_option("--tj-limit", o->tj_limit,
                  "pass (exit 0) when the fitted total jitter at --ber is at most this many ps (mV "
                  "of closure with --vertical), fail (exit 7) when above")
      ->check(finite_range(1e-3, 1e6, "ps"));
  cmd->add_option("--svg", o->svg,
                  "write a plot: the measured points and the model's curve, log-scale BER");
  cmd->add_option("--csv", o->csv, "write the measured points: x,ber");
  add_store_options(cmd, o->store);
  cmd->add_option(
      "--pattern", o->pattern,
      "set this pattern code on the channel and switch its transmitter and receiver on first");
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
