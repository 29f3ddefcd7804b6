// State of the BER-counting area in the device object.
#pragma once

#include <array>
#include <cstdint>

#include "device/slots.h"

namespace bertkit {

struct BerState {
  uint32_t BerGateCount = 0;       // the gate of the last APISetBERCounter
  uint64_t LastRealTimeCount = 0;  // counter A of the last real-time read
  uint32_t LastRealTimeMs = 0;     // counter B of the last real-time read
  // Eye-centre placement result of each channel's last eye acquisition, in offset codes
  // (written by the eye scan, read by APIGetPhaseShiftValue).
  std::array<double, kChannelSlots> PhaseShiftValue{};
};

}  // namespace bertkit
