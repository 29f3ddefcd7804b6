// The instrument simulator as the command line starts it: in the foreground for
// `bertkit sim`, in-process on a free loopback address for `bertkit demo`.
#pragma once

#include <memory>
#include <string>

#include "sim/firmware.h"
#include "sim/server.h"

namespace bkcli {

struct SimulatorOptions {
  int board_type = 5163;
  std::string memory_file;  // board memory: loaded at start when the file exists
};

bertsim::BoardProfile simulator_profile(const SimulatorOptions& o);

// Starts a simulator on 127.0.0.1 or, when that is taken, on another free loopback
// address; throws a Failure (exit code 4) when none can be had.
std::unique_ptr<bertsim::Server> start_local_simulator(const SimulatorOptions& o);

}  // namespace bkcli
