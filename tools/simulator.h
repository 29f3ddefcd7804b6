// The instrument simulator as the command line starts it: in the foreground for
// `bertkit sim`, in-process on a free loopback address for `bertkit demo`.
#pragma once

#include <CLI/CLI.hpp>

#include <memory>
#include <string>
#include <vector>

#include "sim/firmware.h"
#include "sim/runner.h"
#include "sim/server.h"

namespace bkcli {

struct SimulatorOptions {
  int board_type = 5163;
  std::string memory_file;  // board memory: loaded at start when the file exists
  // Ports with a plugged module of each kind.
  std::vector<int> qsfp, qsfpdd, sfp;
  bool xfp = false;
  // "RATIO" (every channel) or "CH=RATIO", applied in order, then error_ratios.
  std::vector<std::string> error_ratio_texts;
  std::vector<bertsim::ErrorRatio> error_ratios;
};

// The ratios of error_ratio_texts; a usage failure for a malformed one.
std::vector<bertsim::ErrorRatio> parse_error_ratios(const SimulatorOptions& o);

// Adds --board and --error-ratio, and --qsfp, --qsfpdd, --sfp and --xfp when `modules` is set.
void add_simulator_options(CLI::App* command, SimulatorOptions& o, bool modules);

// "QSFP-DD in port 1, SFP in port 2", or "no modules".
std::string modules_text(const SimulatorOptions& o);

// The simulated instrument the options describe: board profile and plugged modules.
std::shared_ptr<bertsim::Firmware> make_simulated_instrument(const SimulatorOptions& o);

// Starts a simulator on 127.0.0.1 or, when that is taken, on another free loopback
// address; throws a Failure (exit code 4) when none can be had.
std::unique_ptr<bertsim::Server> start_local_simulator(const SimulatorOptions& o);

}  // namespace bkcli
