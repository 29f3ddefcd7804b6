// bertkit sim: the simulated instrument in the foreground until Ctrl-C; the same program,
// options and exit codes as bertsim.
#include <memory>

#include "commands.h"
#include "errors.h"
#include "simulator.h"

namespace bkcli {

Command add_sim_command(CLI::App& app) {
  auto o = std::make_shared<SimulatorOptions>();
  auto* cmd = app.add_subcommand(
      "sim", "run the instrument simulator in the foreground on port 6653 until Ctrl-C "
             "(the same program as bertsim)");
  bertsim::add_options(cmd, *o, bertsim::OptionScope::Server);
  cmd->footer(std::string("It serves until Ctrl-C or SIGTERM, one line per connection.\n\n") +
              kExitCodeHelp);
  return {cmd, [o] { return bertsim::serve_foreground(*o, "bertkit"); }};
}

}  // namespace bkcli
