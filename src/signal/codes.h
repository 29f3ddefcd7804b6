// Register codes from callers' doubles, for the settings operations: truncation toward
// zero that saturates at the register's range instead of wrapping.
#pragma once

#include <cstdint>

#include "signal/calibration_record.h"

namespace bertkit::codes {

// 0..65535
inline uint16_t unsigned16(double x) { return static_cast<uint16_t>(cal::TruncClamp(x, 0, 65535)); }
// -32768..65535, negative values as two's complement
inline uint16_t signed16(double x) {
  return static_cast<uint16_t>(cal::TruncClamp(x, -32768, 65535) & 0xFFFF);
}
// A 32-bit code limited to lo..hi
inline int32_t limit(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace bertkit::codes
