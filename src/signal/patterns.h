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

}  // namespace bertkit
