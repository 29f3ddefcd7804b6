// bertsim: the instrument simulator as a standalone TCP server.
#include <CLI/CLI.hpp>

#include "sim/runner.h"

int main(int argc, char** argv) {
  CLI::App app{"bertsim: a simulated bit-error-rate test instrument on TCP port 6653"};
  bertsim::RunOptions o;
  app.add_option("--listen", o.listen, "IPv4 address to listen on")->capture_default_str();
  app.add_option("--port", o.port, "TCP port")->capture_default_str();
  app.add_option("--board", o.profile.board_type, "board-type code the board reports")->capture_default_str();
  app.add_option("--memory", o.memory_file, "board-memory file: loaded at start, saved on exit");
  app.add_flag("--quiet", o.quiet, "print nothing but errors");
  CLI11_PARSE(app, argc, argv);
  return bertsim::run_foreground(o);
}
