#include "simulator.h"

#include <random>

#include "errors.h"
#include "sim/instrument.h"

namespace bkcli {

bertsim::BoardProfile simulator_profile(const SimulatorOptions& o) {
  if (o.board_type < 1 || o.board_type > 0xFFFF)
    usage_error("--board wants a board-type code from 1 to 65535, not " + std::to_string(o.board_type));
  return bertsim::profile_for(static_cast<uint16_t>(o.board_type));
}

std::unique_ptr<bertsim::Server> start_local_simulator(const SimulatorOptions& o) {
  auto server = std::make_unique<bertsim::Server>(bertsim::make_instrument(simulator_profile(o)));
  std::string error;
  if (server->start("127.0.0.1", bertsim::kDefaultPort, &error)) return server;
  std::random_device seed;
  std::mt19937 rng(seed());
  std::uniform_int_distribution<int> octet(1, 254);
  for (int attempt = 0; attempt < 32; ++attempt) {
    const std::string address = "127." + std::to_string(octet(rng)) + "." +
                                std::to_string(octet(rng)) + "." + std::to_string(octet(rng));
    if (server->start(address, bertsim::kDefaultPort, &error)) return server;
  }
  throw Failure(kExitSimulator, "cannot start the simulator on a loopback address: " + error);
}

}  // namespace bkcli
