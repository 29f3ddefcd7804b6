// Conversions every area shares: doubles truncated to 32-bit codes, named by what they do
// with a value that does not fit. (The phase codes per unit interval of each measurement
// family are in device/codes_per_ui.h.)
#pragma once

#include <cstdint>
#include <limits>

namespace bertkit {

// Toward zero, saturating: beyond the 32-bit range the nearest end, NaN gives 0.
inline int32_t TruncSaturating(double x) {
  if (!(x > -2147483649.0 && x < 2147483648.0)) return x > 0 ? INT32_MAX : (x < 0 ? INT32_MIN : 0);
  return static_cast<int32_t>(x);
}

// Toward zero as the instrument's host arithmetic does it: a value that is not a number
// or does not fit gives the lowest value (0x80000000).
inline int32_t TruncIndefinite(double x) {
  if (!(x > -2147483649.0 && x < 2147483648.0)) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(x);
}

}  // namespace bertkit
