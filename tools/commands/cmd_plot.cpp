// bertkit plot: draw a stored eye, bathtub, BER trend, PAM4 histogram or jitter-tolerance
// curve again, with the renderer the live commands use.
#include <memory>
#include <set>

#include "commands/commands.h"
#include "errors.h"
#include "store/replay.h"

namespace bkcli {
namespace {

struct PlotOptions {
  std::string store, run, output, what;
  int index = 1;
};

int run(const PlotOptions& o) {
  auto store = open_store_for_reading(o.store);
  const store::Run r = store->load(run_number(*store, o.run));
  const auto figures = figures_of(r, false);
  std::set<std::string> kinds;
  for (const auto& f : figures) kinds.insert(f.kind);
  std::string list;
  for (const auto& k : kinds) list += (list.empty() ? "" : ", ") + k;
  if (figures.empty()) operation_failed("run " + o.run + " holds nothing to plot");
  std::string what = o.what;
  if (what.empty()) {
    if (kinds.size() > 1) usage_error("run " + o.run + " holds several kinds of plot (" + list + "); choose one with --what");
    what = *kinds.begin();
  }
  int seen = 0;
  for (const auto& f : figures) {
    if (f.kind != what || ++seen != o.index) continue;
    if (!svg::write_file(o.output, f.svg)) operation_failed("cannot write " + o.output);
    return kExitOk;
  }
  if (seen == 0) usage_error("run " + o.run + " holds no " + what + " plot (it holds: " + list + ")");
  usage_error("run " + o.run + " holds " + std::to_string(seen) + " " + what + " plots, not " + std::to_string(o.index));
}

}  // namespace

Command add_plot_command(CLI::App& app) {
  auto o = std::make_shared<PlotOptions>();
  auto* cmd = app.add_subcommand("plot", "draw a stored eye, bathtub, BER trend, PAM4 histogram or JTOL curve again as SVG");
  cmd->add_option("run", o->run, "the run's number, or last")->required();
  cmd->add_option("-o,--output", o->output, "the SVG file to write")->required();
  add_store_read_option(cmd, o->store);
  cmd->add_option("--what", o->what, "which plot when the run holds several kinds: eye, bathtub, ber, pam4, jtol")
      ->check(CLI::IsMember({"eye", "bathtub", "ber", "pam4", "jtol"}));
  cmd->add_option("--index", o->index, "the N-th plot of that kind (from 1)")->check(CLI::Range(1, 1000000));
  cmd->footer(kExitCodeHelp);
  return {cmd, [o] { return run(*o); }};
}

}  // namespace bkcli
