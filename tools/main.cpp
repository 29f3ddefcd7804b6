// bertkit: the command line on top of the public C interface of the library.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <vector>

#include "bertkit/bertkit_ext.h"
#include "commands/commands.h"
#include "errors.h"
#include "interrupt.h"
#include "options.h"
#include "sim/options.h"

namespace {

// A command's exit code once its output is out: a command whose output could not be
// written (a full disk, a closed pipe) has not done its job.
int output_written(int code) {
  // The flush pushes buffered bytes out so that a late failure shows here; ferror also catches an
  // earlier write that failed although this flush succeeds.
  if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return code;
  // EIO stands in when errno is 0, so that strerror does not report a success.
  const int error = errno != 0 ? errno : EIO;
  std::fprintf(stderr, "bertkit: cannot write the output: %s\n", std::strerror(error));
  // A failing command keeps its own code; only a success is turned into kExitFailed.
  return code != 0 ? code : bkcli::kExitFailed;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace bkcli;
  CLI::App app{"bertkit: drive networked bit-error-rate test instruments (TCP port 6653)"};
  app.name("bertkit");
  app.require_subcommand(1);
  app.footer(kExitCodeHelp);
  app.set_version_flag("--version", std::string("bertkit ") + bertkit_version());

  // Built before the parse, since the parser matches only subcommands already attached to `app`.
  // Braced initialisers run left to right, so they are registered in this order.
  const std::vector<Command> commands = {
      add_demo_command(app), add_info_command(app),   add_ber_command(app),
      add_reg_command(app),  add_module_command(app), add_sim_command(app),
      add_eye_command(app),  add_pam4_command(app),
      add_bathtub_command(app),
      add_jtol_command(app),
      add_tx_command(app),   add_stress_command(app), add_rx_command(app), add_cal_command(app),
      add_rate_command(app),
      add_config_command(app),
      add_serve_command(app),
      add_history_command(app), add_show_command(app), add_plot_command(app),  // the record
      add_export_command(app), add_report_command(app),
  };

  // CLI11 reports help and version requests as exceptions derived from ParseError, so their
  // handlers must stand before the ParseError one or they would end as usage errors.
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    std::string where = "bertkit";
    // Follows the subcommands parsed before the error, so that the hint names the deepest one
    // reached.
    for (const auto* sub = &app; !sub->get_subcommands().empty();) {
      sub = sub->get_subcommands().front();
      where += " " + sub->get_name();
    }
    std::fprintf(stderr, "bertkit: %s (see '%s --help')\n",
                 usage_text(app, e, args).c_str(), where.c_str());
    return kExitUsage;
  }

  // SIGPIPE must be ignored before a command writes, or a closed pipe would kill the process
  // before output_written can report it.
  install_stop_signals();
  try {
    for (const auto& c : commands)
      if (c.app->parsed()) return output_written(c.run());
    return kExitUsage;
  } catch (const Failure& f) {
    // Partial output goes out first, so that it precedes the error message when both streams share
    // a terminal.
    std::fflush(stdout);
    std::fprintf(stderr, "bertkit: %s\n", f.what());
    return f.code();
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "bertkit: %s\n", e.what());
    return kExitFailed;
  }
}
