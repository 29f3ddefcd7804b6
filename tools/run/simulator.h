// The instrument simulator as the command line starts it: in the foreground for
// `bertkit sim` (the same program as bertsim), in-process on a free loopback address for
// `bertkit demo`.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sim/firmware/firmware.h"
#include "sim/options.h"
#include "sim/wire/server.h"

namespace bkcli {

// The simulator's options, shared with bertsim (sim/options.h).
using SimulatorOptions = bertsim::SimOptions;

// The ratios of error_ratio_texts; a usage failure for a malformed one.
std::vector<bertsim::ErrorRatio> parse_error_ratios(const SimulatorOptions& o);

// The simulated instrument the options describe; a usage failure for a bad option.
std::shared_ptr<bertsim::Firmware> make_simulated_instrument(const SimulatorOptions& o);

// Starts a simulator on 127.0.0.1 or, when that is taken, on another free loopback
// address; throws a Failure (exit code 4) when none can be had.
std::unique_ptr<bertsim::Server> start_local_simulator(const SimulatorOptions& o);

}  // namespace bkcli
