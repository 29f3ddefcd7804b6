// The wall clock of the result files' timestamps, with a test seam next to the pause seam
// (link/timing.h): when the process environment holds
//   BERTKIT_WALL_CLOCK_MS=N   N milliseconds since 1970-01-01 00:00:00 UTC
// every reading returns that moment instead of the system time, so that tests can check
// file names exactly. The variable is read at every reading. Not set in production.
#pragma once

#include <cstdint>
#include <ctime>

namespace bertkit {

struct WallTime {
  std::time_t seconds = 0;  // calendar time
  int millis = 0;           // 0..999, the millisecond field of the system time
};

WallTime wall_clock_now();

}  // namespace bertkit
