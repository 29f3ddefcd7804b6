// Runs a simulator in the foreground until SIGINT or SIGTERM: the standalone server.
#pragma once

#include <string>
#include <vector>

#include "sim/firmware.h"

namespace bertsim {

// Errors per bit of one channel's receiver, or of every channel when channel is -1.
struct ErrorRatio {
  int channel = -1;
  double ratio = 0.0;
};
// Parses "CH=RATIO" (channel 0..15) or "RATIO" (every channel), RATIO in 0..1.
bool parse_error_ratio(const std::string& text, ErrorRatio* out);

struct RunOptions {
  std::string listen = "127.0.0.1";
  int port = 6653;
  BoardProfile profile;
  std::string memory_file;  // loaded at start when it exists, saved on exit
  bool quiet = false;
  std::vector<ErrorRatio> error_ratios;  // applied in order
};

// Applies the error ratios to the channel model of `fw`.
void apply_error_ratios(Firmware& fw, const std::vector<ErrorRatio>& ratios);

// Returns the process exit code: 0 after a clean stop, 2 when the address cannot be used.
int run_foreground(const RunOptions& options);

}  // namespace bertsim
