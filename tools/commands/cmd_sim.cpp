// bertkit sim: the simulated instrument in the foreground until Ctrl-C; the same program,
// options and exit codes as bertsim, but its board powers up with every channel sending
// and checking a pattern (bertsim's stay off until a program switches them on), so that
// a user's first bathtub, eye or BER command has a locked channel to measure.
#include <memory>

#include "commands/commands.h"
#include "errors.h"
#include "run/simulator.h"

namespace bkcli {

Command add_sim_command(CLI::App& app) {
  auto o = std::make_shared<SimulatorOptions>();
  o->power_up_pattern = "3";
  auto* cmd = app.add_subcommand(
      "sim", "run the instrument simulator in the foreground on port 6653 until Ctrl-C "
             "(bertsim's simulator, with every channel powered up on a pattern)");
  bertsim::add_options(cmd, *o, bertsim::OptionScope::Server);
  bertsim::add_power_up_option(cmd, *o);
  cmd->footer(
      std::string(
          "It serves until Ctrl-C or SIGTERM, one line per connection.\n\n"
          "The board powers up as one that restored its stored settings: every channel's\n"
          "generator and receiver on with pattern 3 (--pattern CODE picks another), so\n"
          "'bertkit bathtub 0', 'bertkit eye 0' and 'bertkit ber' measure right away.\n"
          "--no-pattern (or --pattern none) powers up with every channel off, as bertsim\n"
          "does; the measuring commands then need --pattern P to switch a channel on.\n\n") +
      kExitCodeHelp);
  return {cmd, [o] { return bertsim::serve_foreground(*o, "bertkit"); }};
}

}  // namespace bkcli
