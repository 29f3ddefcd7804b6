// bertsim: the instrument simulator as a standalone TCP server. `bertkit sim` is the same
// program with the same options and exit codes.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>
#include <vector>

#include "sim/options.h"

int main(int argc, char** argv) {
  CLI::App app{"bertsim: a simulated bit-error-rate test instrument on TCP port 6653"};
  app.name("bertsim");
  app.set_version_flag("--version", std::string("bertsim ") + BERTKIT_PACKAGE_VERSION);
  app.footer(
      "Exit codes: 0 stopped by Ctrl-C or SIGTERM; 1 the board memory could not be saved;\n"
      "2 bad option or value; 4 the simulator cannot start (its address is in use).");
  bertsim::SimOptions o;
  bertsim::add_options(&app, o, bertsim::OptionScope::Server);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    std::fprintf(stderr, "bertsim: %s (see 'bertsim --help')\n",
                 bertsim::parse_error_text(app, e, args).c_str());
    return bertsim::kSimExitUsage;
  }
  return bertsim::serve_foreground(o, "bertsim");
}
