// The line rate through the export that serves the connected board's family (the library
// picks it: bertkit_set_line_rate), for `bertkit rate` and the demo.
#pragma once

#include <string>

#include "session.h"

namespace bkcli {

struct RateRequest {
  double rate1 = 0.0, rate2 = 0.0;  // Gbit/s; rate2 for the second channel group of two-rate boards
  int source = 0;                   // clock source
  int pair = -1;                    // boards set per channel pair: the pair, -1 both
  double ppm = 0.0;                 // planner boards: offset of the planned clock
  std::string profiles;             // clock-profile directory ("" keeps the library's)
};

struct RateResult {
  bool ok = false;
  std::string function;  // the call made, with its arguments
  std::string failure;   // why it failed, in the library's words where it gave them
  int offset_hz = 0;     // the planned clock's offset, from ppm
};

// The boards whose clock the library plans (Si5346 from 156.25 MHz).
bool planner_board(const Session& s);
RateResult set_line_rate(const Session& session, const RateRequest& request);

}  // namespace bkcli
