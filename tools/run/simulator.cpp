/*
 * Builds the simulated instrument from the options and starts it in-process on a loopback address.
 * Option errors thrown by bertsim are turned into bertkit usage errors, so callers meet one kind
 * of failure.
 */
#include "run/simulator.h"

#include <random>

#include "errors.h"

namespace bkcli {

// A changed exit code on either side stops the build here.
static_assert(static_cast<int>(bertsim::kSimExitUsage) == kExitUsage &&
                  static_cast<int>(bertsim::kSimExitCannotStart) == kExitSimulator &&
                  static_cast<int>(bertsim::kSimExitFailed) == kExitFailed,
              "bertsim and bertkit share their exit codes");

std::vector<bertsim::ErrorRatio> parse_error_ratios(const SimulatorOptions& o) {
  try {
    return bertsim::parse_error_ratios(o);
  } catch (const bertsim::OptionError& e) {
    usage_error(e.what());
  }
}

std::shared_ptr<bertsim::Firmware> make_simulated_instrument(const SimulatorOptions& o) {
  try {
    return bertsim::make_instrument(o);
  } catch (const bertsim::OptionError& e) {
    usage_error(e.what());
  }
}

std::unique_ptr<bertsim::Server> start_local_simulator(const SimulatorOptions& o) {
  auto server = std::make_unique<bertsim::Server>(make_simulated_instrument(o));
  std::string error;
  // The port stays the default in each attempt; only the address varies.
  if (server->start("127.0.0.1", bertsim::kDefaultPort, &error)) return server;
  std::random_device seed;
  std::mt19937 rng(seed());
  std::uniform_int_distribution<int> octet(1, 254);
  for (int attempt = 0; attempt < 32; ++attempt) {
    const std::string address = "127." + std::to_string(octet(rng)) + "." +
                                std::to_string(octet(rng)) + "." + std::to_string(octet(rng));
    if (server->start(address, bertsim::kDefaultPort, &error)) return server;
  }
  // The message ends with the error text left by the attempts.
  throw Failure(kExitSimulator, "cannot start the simulator on a loopback address: " + error);
}

}  // namespace bkcli
