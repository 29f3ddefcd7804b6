/*
 * Turns an environment override or the system clock into whole seconds plus the leftover
 * milliseconds.
 */
#include "link/wall_clock.h"

#include <chrono>
#include <cstdlib>

namespace bertkit {

WallTime wall_clock_now() {
  int64_t ms = 0;
  const char* fixed = std::getenv("BERTKIT_WALL_CLOCK_MS");
  char* end = nullptr;
  // Empty text, trailing characters ("12x") and negatives fall through to the system clock.
  if (fixed != nullptr && *fixed != '\0' && (ms = std::strtoll(fixed, &end, 10), *end == '\0') &&
      ms >= 0) {
  } else {
    ms = std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
             .count();
  }
  return {static_cast<std::time_t>(ms / 1000), static_cast<int>(ms % 1000)};
}

}  // namespace bertkit
