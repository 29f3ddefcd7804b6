// State of the transmitter and stress areas in the device object.
#pragma once

#include <array>
#include <cstdint>

#include "device/slots.h"

namespace bertkit {

struct TransmitterSettings {
  // Output-driver boards: 50, 100, 150 or 200 per target once APICML_OutputDriver set it.
  std::array<int32_t, kTargets> DriverSetting{};
};

struct StressSettings {
  // 1 after the matching optimise operation, 0 after the un-optimise one.
  std::array<uint8_t, kTargets> SjOptimised{}, PmrjOptimised{}, BujOptimised{};
  uint8_t FmCalibrationEnabled = 0;
  int32_t FmCalibrationMode = 0;
};

}  // namespace bertkit
