// The identity of a connected board, as `bertkit info` and `bertkit demo` show it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "boards.h"
#include "render/output.h"
#include "progress.h"
#include "session.h"

namespace bkcli {

struct Identity {
  std::string endpoint;
  int board_type = 0;
  std::string board_name;
  int channels = 0;
  uint32_t board_serial = 0;
  uint64_t serial = 0;
  bool serial_valid = false;
  double firmware_revision = 0.0;
  double temperature = 0.0;  // raw reading of the board's sensor (register 16 of target 0)
  Revisions revisions;
  double library_revision = 0.0;
  std::vector<double> line_rates;  // Gbit/s per channel, as stored on the board
  std::vector<int> clock_sources;  // clock source per channel, as stored with its line rate (-1: unread)
};

Identity read_identity(const Session& session, Progress& progress);
Json identity_json(const Identity& id);
void print_identity(const Identity& id, int indent = 0);

}  // namespace bkcli
