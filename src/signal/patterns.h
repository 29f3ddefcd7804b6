// State of the patterns area in the device object.
#pragma once

#include <array>
#include <cstdint>

#include "device/slots.h"

namespace bertkit {

// What APISetPRBSPattern last set on each target.
struct PatternSettingsTable {
  std::array<int32_t, kTargets> Code{}, Option1{}, CodeCopy{}, Polarity{}, Option2{};
};

class DODodi_VAZ;

// The 40 bits of a user pattern word the board keeps.
inline constexpr uint64_t kUserPatternBits = 0xFFFFFFFFFFull;

// True when APISetTxUserPattern on `channel` sends the complement of the word it is given
// (the board's rule for the target's stored polarity flag).
bool user_pattern_inverted(const DODodi_VAZ& d, int channel);

}  // namespace bertkit
