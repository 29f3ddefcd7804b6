// State of the bathtub area in the device object: each channel's stored curves and the
// validity of its two dual-Dirac models. The BERs of the horizontal curve are the device
// object's HorizontalBathtub; its abscissae are kept here.
#pragma once

#include <array>
#include <cstdint>

#include "device/slots.h"

namespace bertkit {

inline constexpr int kVerticalBathtubEntries = 258;
inline constexpr int kHorizontalBathtubEntries = 129;

struct BathtubState {
  // Large buffers: no initializer (the device objects are static and start zeroed).
  std::array<std::array<double, kHorizontalBathtubEntries>, kTargets> HorizontalX;  // ps
  std::array<std::array<double, kVerticalBathtubEntries>, kTargets> VerticalBer;
  std::array<std::array<double, kVerticalBathtubEntries>, kTargets> VerticalX;  // mV
  // A channel's horizontal / vertical model was fitted and is current.
  std::array<uint8_t, kTargets> HorizontalFitValid{};
  std::array<uint8_t, kTargets> VerticalFitValid{};
  // Each target's last horizontal bathtub as acquired, before the clean-up: point i at
  // phase code i (i x RawStep ps), its BER and the bits compared there. RawPoints is 0
  // until a single, parallel or full-sweep acquisition of the target.
  std::array<std::array<double, kHorizontalBathtubEntries>, kTargets> RawBer;
  std::array<std::array<double, kHorizontalBathtubEntries>, kTargets> RawBits;
  std::array<double, kTargets> RawStep;
  std::array<int, kTargets> RawPoints;
  // The instrument's reply to the last bathtub request.
  std::array<uint8_t, 1024> Reply;
};

}  // namespace bertkit
