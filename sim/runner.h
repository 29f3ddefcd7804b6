// Runs a simulator in the foreground until SIGINT or SIGTERM: the standalone server.
#pragma once

#include <string>

#include "sim/firmware.h"

namespace bertsim {

struct RunOptions {
  std::string listen = "127.0.0.1";
  int port = 6653;
  BoardProfile profile;
  std::string memory_file;  // loaded at start when it exists, saved on exit
  bool quiet = false;
};

// Returns the process exit code: 0 after a clean stop, 2 when the address cannot be used.
int run_foreground(const RunOptions& options);

}  // namespace bertsim
