// Registers of the clock block and the status items that keep a channel's rate and clock
// source, shared by the line-rate and clock-output operations.
#pragma once

#include <cstdint>

namespace bertkit {

inline constexpr uint16_t kClockControl = 256;
inline constexpr uint16_t kClockInput = 259;
inline constexpr uint16_t kSecondaryClock = 260;
inline constexpr uint16_t kRateBand = 261;
inline constexpr int kItemRate = 1;
inline constexpr int kItemSource = 0;

}  // namespace bertkit
