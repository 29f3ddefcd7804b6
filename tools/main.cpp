// bertkit: the command line on top of the public C API.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>

#include "bertkit/bertkit.h"
#include "sim/runner.h"
#include "sim/instrument.h"
#include "sim/server.h"

namespace {

int demo(int board) {
  bertsim::BoardProfile profile;
  profile.board_type = static_cast<uint16_t>(board);
  bertsim::Server server(bertsim::make_instrument(profile));
  std::string error;
  std::string address = "127.0.0.1";
  if (!server.start(address, bertsim::kDefaultPort, &error)) {
    address = "127.77.0.1";
    if (!server.start(address, bertsim::kDefaultPort, &error)) {
      std::fprintf(stderr, "cannot start the simulator: %s\n", error.c_str());
      return 3;
    }
  }
  if (APIConnect(0, address.c_str()) != 1) {
    std::fprintf(stderr, "cannot connect to %s:6653\n", address.c_str());
    return 2;
  }
  std::printf("connected to the simulated instrument at %s:6653\n", address.c_str());
  std::printf("board type  %d\n", APIReadBoardID(0));
  std::printf("library     %.0f\n", APIGetAPIRev());
  APIDisconnect(0);
  server.stop();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"bertkit: drive networked bit-error-rate test instruments"};
  app.require_subcommand(1);
  int board = 5163;
  auto* d = app.add_subcommand("demo", "run a short session against the embedded simulator");
  d->add_option("--board", board, "simulated board-type code")->capture_default_str();
  bertsim::RunOptions sim;
  auto* s = app.add_subcommand("sim", "run the simulator in the foreground");
  s->add_option("--listen", sim.listen, "IPv4 address")->capture_default_str();
  s->add_option("--board", sim.profile.board_type, "board-type code")->capture_default_str();
  s->add_option("--memory", sim.memory_file, "board-memory file");
  CLI11_PARSE(app, argc, argv);
  if (d->parsed()) return demo(board);
  if (s->parsed()) return bertsim::run_foreground(sim);
  return 1;
}
