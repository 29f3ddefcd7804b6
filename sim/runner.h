// Error ratios as the command lines give them, and the simulator in the foreground until
// SIGINT or SIGTERM (see options.h for serve_foreground).
#pragma once

#include <string>
#include <vector>

#include "sim/firmware/firmware.h"

namespace bertsim {

// Errors per bit of one channel's receiver, or of every channel when channel is -1.
struct ErrorRatio {
  int channel = -1;
  double ratio = 0.0;
};
// Parses "CH=RATIO" (channel 0..15) or "RATIO" (every channel), RATIO in 0..1.
bool parse_error_ratio(const std::string& text, ErrorRatio* out);

// Applies the error ratios to the channel model of `fw`.
void apply_error_ratios(Firmware& fw, const std::vector<ErrorRatio>& ratios);

}  // namespace bertsim
